// POSIX half: text in the system's narrow code page.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <string>

#include "engine/file_system.h"

namespace tovr {
namespace {

// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG), read without touching the
// process's own locale, which belongs to the program. The C locale's plain ASCII is what services,
// cron jobs and build machines get by default, and it would refuse every accented text; there, as
// on most systems anyway, names and pages are UTF-8, so UTF-8 stands in for it.
const std::string& NarrowCharset() {
  static const std::string charset = [] {
    std::string name;
    if (const locale_t user = ::newlocale(LC_CTYPE_MASK, "", locale_t{})) {
      name = ::nl_langinfo_l(CODESET, user);
      ::freelocale(user);
    }
    if (name.empty() || name == "ANSI_X3.4-1968") name = "UTF-8";
    return name;
  }();
  return charset;
}

}  // namespace

bool NarrowToUtf16(std::string_view text, std::u16string& out) {
  out.clear();
  if (text.empty()) return true;
  const iconv_t converter = ::iconv_open("UTF-16LE", NarrowCharset().c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  // Every byte is at most one character, and a character at most two code units.
  std::string units(4 * text.size(), '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* to = units.data();
  std::size_t to_left = units.size();
  const std::size_t done = ::iconv(converter, &in, &in_left, &to, &to_left);
  ::iconv_close(converter);
  // Incomplete, invalid or only approximately convertible: anything but an exact conversion.
  if (done != 0 || in_left != 0) return false;
  units.resize(units.size() - to_left);
  out.resize(units.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(units[2 * i + 1]) << 8 |
                                   static_cast<unsigned char>(units[2 * i]));
  }
  return true;
}

}  // namespace tovr
