# Packages made by "cpack" in the build folder from what "cmake --install" puts in place: a .deb
# on Linux, a zip of the two programs and a README from the mingw build.
set(CPACK_PACKAGE_NAME tovr)
set(CPACK_PACKAGE_VENDOR "The tovr developers")
# The same version "tovr-cli --version" shows.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL https://github.com/tovr/tovr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rewrite path text in the web pages below a folder")
set(CPACK_PACKAGE_DESCRIPTION "\
tovr rewrites one piece of path text into another inside the text files below
a folder. Its everyday job: product pages that point into the install folder
by an absolute file address become pages with a relative path, so that they
work when served over the network, and back again for local use.

The package holds the window (tovr) and the same run for scripts (tovr-cli).
A file is either fully rewritten or left exactly as it was.")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tovr-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TOVR_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the programs link (Qt, the C++ runtime) become dependencies with the versions
  # the build saw, as Debian's own packages get them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The completion file for tovr-cli is read only where bash-completion is there.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
endif()

include(CPack)
