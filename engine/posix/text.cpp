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

std::size_t C1ControlAt(std::string_view text) {
  if (text.empty()) return 0;
  const auto first = static_cast<unsigned char>(text[0]);
  static const bool utf8 = NarrowCharset() == "UTF-8";
  if (utf8) {
    return text.size() >= 2 && first == 0xC2 && static_cast<unsigned char>(text[1]) >= 0x80 &&
                   static_cast<unsigned char>(text[1]) <= 0x9F
               ? 2
               : 0;
  }
  // The ISO 8859 sets, and others alike, hold the C1 controls as single bytes.
  static const bool iso = NarrowCharset().rfind("ISO-8859", 0) == 0;
  return iso && first >= 0x80 && first <= 0x9F ? 1 : 0;
}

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
