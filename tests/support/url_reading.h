// Links read the way a browser reads them, so that a test checks a relative text by the place it
// leads to rather than by spelling out again the rules that made it.
#pragma once

#include <string>
#include <string_view>

namespace tovr::testing {

// RFC 3986, 5.2: `reference` read against the URL `base` ("scheme://authority/path"), as a browser
// reads a link against its page's own address. A reference with a scheme of its own is taken as it
// is; a query or a fragment in it ends its path, and is dropped.
std::string ResolveAgainst(const std::string& base, const std::string& reference);

// Every "%HH" made its byte again.
std::string PercentDecoded(std::string_view text);

// The file URL of an absolute path as an address bar shows it: "/" between names (a Windows path
// gets a "/" before its drive) and every byte but the unreserved ones percent-encoded.
std::string FileUrl(std::string_view path);

}  // namespace tovr::testing
