// Windows half: text and names in the system's narrow (ANSI) code page.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "engine/target_patterns.h"
#include "engine/win32/win32.h"

namespace tovr {
namespace {

bool WideExactly(std::string_view narrow, std::wstring& out) {
  out.clear();
  if (narrow.empty()) return true;
  if (narrow.size() > 0x7fffffff) return false;
  const int length = static_cast<int>(narrow.size());
  const UINT page = win32::NarrowCodePage();
  const int size =
      ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, narrow.data(), length, nullptr, 0);
  if (size <= 0) return false;
  out.resize(static_cast<std::size_t>(size));
  return ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, narrow.data(), length, out.data(),
                               size) == size;
}

// One conversion without look-alikes or the default character, checked by converting back.
bool NarrowOnce(std::wstring_view wide, std::string& out) {
  out.clear();
  if (wide.empty()) return true;
  if (wide.size() > 0x7fffffff) return false;
  const UINT page = win32::NarrowCodePage();
  const int length = static_cast<int>(wide.size());
  // UTF-8 takes neither flag nor default character; it refuses a lone surrogate instead.
  const bool utf8 = page == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  const int size = ::WideCharToMultiByte(page, flags, wide.data(), length, nullptr, 0, nullptr,
                                         utf8 ? nullptr : &used_default);
  if (size <= 0 || used_default) return false;
  out.resize(static_cast<std::size_t>(size));
  if (::WideCharToMultiByte(page, flags, wide.data(), length, out.data(), size, nullptr,
                            utf8 ? nullptr : &used_default) != size ||
      used_default)
    return false;
  std::wstring back;
  return WideExactly(out, back) && back == wide;
}

constexpr char kStandInStart[] = "<U+";

}  // namespace

UINT win32::NarrowCodePage() { return ::GetACP(); }

bool win32::HasStandIn(std::string_view text) {
  return text.find(kStandInStart) != std::string_view::npos;
}

std::error_code win32::WideName(std::string_view name, std::wstring& out) {
  if (HasStandIn(name)) return MakeError(NameError::NotInCodePage);
  if (!WideFromNarrow(name, out)) return MakeError(NameError::TextNotInCodePage);
  return {};
}

std::error_code win32::WideFromUtf8(std::string_view text, std::wstring& out) {
  out.clear();
  if (text.empty()) return {};
  if (text.size() > 0x7fffffff) return std::make_error_code(std::errc::value_too_large);
  const int length = static_cast<int>(text.size());
  const int size =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (size <= 0) return platform::LastError();
  out.resize(static_cast<std::size_t>(size));
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), size) !=
      size)
    return platform::LastError();
  return {};
}

std::error_code win32::Utf8FromWide(std::wstring_view text, std::string& out) {
  out.clear();
  if (text.empty()) return {};
  if (text.size() > 0x7fffffff) return std::make_error_code(std::errc::value_too_large);
  const int length = static_cast<int>(text.size());
  const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                                         nullptr, 0, nullptr, nullptr);
  if (size <= 0) return platform::LastError();
  out.resize(static_cast<std::size_t>(size));
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out.data(), size,
                            nullptr, nullptr) != size)
    return platform::LastError();
  return {};
}

bool NarrowFromUtf8(std::string_view utf8, std::string& out) {
  std::wstring wide;
  if (win32::WideFromUtf8(utf8, wide)) {
    // Not UTF-8 (which a parsed JSON string always is): nothing to stand in for.
    out.clear();
    return false;
  }
  return NarrowFromWide(wide, out);
}

bool Utf8FromNarrow(std::string_view narrow, std::string& out) {
  std::wstring wide;
  out.clear();
  return WideFromNarrow(narrow, wide) && !win32::Utf8FromWide(wide, out);
}

bool NarrowFromWide(std::wstring_view wide, std::string& out) {
  if (NarrowOnce(wide, out)) return true;
  // Character by character, each one the code page lacks written as its number.
  out.clear();
  std::string piece;
  for (std::size_t at = 0; at < wide.size();) {
    std::size_t length = 1;
    if (at + 1 < wide.size() && wide[at] >= 0xD800 && wide[at] <= 0xDBFF &&
        wide[at + 1] >= 0xDC00 && wide[at + 1] <= 0xDFFF)
      length = 2;
    const std::wstring_view one = wide.substr(at, length);
    if (NarrowOnce(one, piece)) {
      out += piece;
    } else {
      const unsigned code = length == 2 ? 0x10000u + ((one[0] - 0xD800u) << 10) + (one[1] - 0xDC00u)
                                        : static_cast<unsigned>(one[0]);
      char number[16];
      std::snprintf(number, sizeof number, "%s%04X>", kStandInStart, code);
      out += number;
    }
    at += length;
  }
  return false;
}

bool WideFromNarrow(std::string_view narrow, std::wstring& out) {
  if (!WideExactly(narrow, out)) return false;
  std::string back;
  return NarrowOnce(out, back) && back == narrow;
}

void FoldCase(std::string_view name, std::string& out) {
  const auto fold_ascii = [&] {
    out.assign(name);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  };
  // Most names are ASCII, whose letters every code page has in both cases, at the same bytes.
  if (std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; })) {
    fold_ascii();
    return;
  }
  std::wstring wide;
  if (!WideFromNarrow(name, wide) || wide.size() > 0x7fffffff) {
    fold_ascii();
    return;
  }
  // The system's own upper case of each character, one for one, as its file systems compare names.
  const int length = static_cast<int>(wide.size());
  std::wstring upper(wide.size(), L'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), length, upper.data(),
                      length, nullptr, nullptr, 0) != length) {
    fold_ascii();
    return;
  }
  // An upper case the code page lacks (1252 has µ but not its capital) leaves the character as it
  // is: both names of a comparison are folded alike, and no character becomes a look-alike.
  std::string piece;
  for (std::size_t at = 0; at < wide.size(); ++at) {
    if (upper[at] != wide[at] && !NarrowOnce(std::wstring_view(&upper[at], 1), piece))
      upper[at] = wide[at];
  }
  if (!NarrowOnce(upper, out)) fold_ascii();
}

std::size_t C1ControlAt(std::string_view text) {
  // Code page 1252 leaves five bytes undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D), which Windows turns
  // into the C1 controls of those numbers; other single-byte pages alike.
  if (text.empty()) return 0;
  wchar_t wide = 0;
  if (::MultiByteToWideChar(win32::NarrowCodePage(), 0, text.data(), 1, &wide, 1) != 1) return 0;
  return wide >= 0x80 && wide <= 0x9F ? 1 : 0;
}

bool NarrowToUtf16(std::string_view text, std::u16string& out) {
  out.clear();
  if (text.empty()) return true;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const int size = static_cast<int>(text.size());
  // Without MB_ERR_INVALID_CHARS a byte that is no character of the code page would silently
  // become a replacement character in the file.
  const int count =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (count <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), count) !=
      count)
    return false;
  out.assign(wide.begin(), wide.end());
  return true;
}

}  // namespace tovr
