/*
 * Finds and rewrites the other spellings of one URL text in page bytes. The constructor splits the
 * text into an optional file prefix and a body, notes a Windows drive, and marks in starts_ the
 * bytes a spelling may begin with. MatchAt compares a stretch of a page with the body one unit at
 * a time, where a unit is one byte or one "%XX". Normalize, CountOthers and HoldsAnyIn all find
 * spellings through MatchAt.
 */
#include "engine/spellings.h"

#include <algorithm>
#include <cstring>

#include "engine/rewrite_file.h"

namespace tovr {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == ' ';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One unit of a URL as compared: its byte, whether it stays encoded, and its length in the text.
struct Unit {
  unsigned char Byte = 0;
  bool Encoded = false;
  std::size_t Length = 0;
};

// A "%" is an escape only when two hex digits follow it; otherwise it is a plain one-byte unit.
// Example: "%41" gives 'A', not encoded, length 3, while "%2F" gives '/', encoded, length 3.
Unit UnitAt(std::string_view s, std::size_t at) {
  if (s[at] == '%' && at + 2 < s.size() && HexValue(s[at + 1]) >= 0 && HexValue(s[at + 2]) >= 0) {
    const auto byte = static_cast<unsigned char>(HexValue(s[at + 1]) * 16 + HexValue(s[at + 2]));
    return {byte, !Unreserved(byte), 3};
  }
  return {static_cast<unsigned char>(s[at]), false, 1};
}

// The prefix must be lowercase, since only the bytes of s are folded; every call here passes at no
// greater than s.size(), so the subtraction does not wrap.
bool StartsWithNoCase(std::string_view s, std::size_t at, std::string_view prefix) {
  if (s.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Lower(s[at + i]) != prefix[i]) return false;
  return true;
}

// The length of the file URL prefix at `at` ("file:///" or "file://localhost/", scheme and host in
// any case), 0 when there is none.
std::size_t FilePrefixAt(std::string_view s, std::size_t at) {
  if (!StartsWithNoCase(s, at, "file://")) return 0;
  std::size_t end = at + 7;
  if (StartsWithNoCase(s, end, "localhost")) end += 9;
  return end < s.size() && s[end] == '/' ? end + 1 - at : 0;
}

bool SchemeByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

Spellings::Spellings(std::string_view text) : text_(text) {
  const std::size_t prefix = text.empty() ? 0 : FilePrefixAt(text, 0);
  file_url_ = prefix > 0;
  body_ = text.substr(prefix);
  if (file_url_ && body_.size() >= 3 &&
      ((body_[0] >= 'a' && body_[0] <= 'z') || (body_[0] >= 'A' && body_[0] <= 'Z')) &&
      (body_[1] == ':' || body_[1] == '|') && body_[2] == '/') {
    windows_ = true;
    // The drive separator in body_ is made ":" so texts written with "C|" and "C:" have the same
    // spellings; MatchAt maps a "|" in s to ":" in the same way.
    body_[1] = ':';
  }
  // Where no spelling can begin, none is tried: most bytes of a page are passed over at once.
  if (file_url_) {
    starts_[static_cast<unsigned char>('f')] = starts_[static_cast<unsigned char>('F')] = true;
  } else if (!body_.empty()) {
    // A spelling of another text starts either with its first unit written out or with a "%XX". An
    // encoded first unit can only appear as "%XX", so only "%" is marked for it.
    const Unit first = UnitAt(body_, 0);
    starts_[static_cast<unsigned char>('%')] = true;
    if (!first.Encoded) starts_[first.Byte] = true;
  }
}

bool Spellings::MayHoldFileUrl(std::string_view piece) {
  const char* const begin = piece.data();
  const char* const end = begin + piece.size();
  // Starting four bytes in gives each colon found four bytes before it to compare with "file"; a
  // piece under five bytes returns false at once.
  for (const char* colon = begin + 4; colon < end;) {
    colon =
        static_cast<const char*>(std::memchr(colon, ':', static_cast<std::size_t>(end - colon)));
    if (colon == nullptr) return false;
    if (StartsWithNoCase(std::string_view(colon - 4, 4), 0, "file")) return true;
    ++colon;
  }
  return false;
}

std::size_t Spellings::MatchAt(std::string_view s, std::size_t at) const {
  if (text_.empty() || at >= s.size()) return 0;
  // Never from the middle of a "%XX".
  if ((at >= 1 && s[at - 1] == '%') || (at >= 2 && s[at - 2] == '%' && HexValue(s[at - 1]) >= 0))
    return 0;
  std::size_t i = at;
  if (file_url_) {
    // A scheme byte just before the match means "file" ends a longer scheme, such as "myfile:".
    if (at > 0 && SchemeByte(s[at - 1])) return 0;
    const std::size_t prefix = FilePrefixAt(s, at);
    if (prefix == 0) return 0;
    i += prefix;
  }
  // n counts units, so n == 1 is the drive separator of a Windows body. Each side advances by its
  // own unit length, so "%41" in s lines up with "A" in the body.
  for (std::size_t b = 0, n = 0; b < body_.size(); b += UnitAt(body_, b).Length, ++n) {
    if (i >= s.size()) return 0;
    const Unit want = UnitAt(body_, b);
    Unit got = UnitAt(s, i);
    if (windows_ && n == 1 && !got.Encoded && got.Byte == '|') got.Byte = ':';
    if (got.Encoded != want.Encoded) return 0;
    const bool same = windows_ && !got.Encoded ? Lower(static_cast<char>(got.Byte)) ==
                                                     Lower(static_cast<char>(want.Byte))
                                               : got.Byte == want.Byte;
    if (!same) return 0;
    i += got.Length;
  }
  return i - at;
}

std::size_t Spellings::Normalize(std::string_view s, std::string& out) const {
  out.clear();
  std::size_t count = 0;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < s.size();) {
    if (!starts_[static_cast<unsigned char>(s[at])]) {
      ++at;
      continue;
    }
    const std::size_t length = MatchAt(s, at);
    if (length == 0) {
      ++at;
      continue;
    }
    // A stretch already equal to the text is left as it is and not counted. Either way the scan
    // goes on past the match, so matches never overlap.
    if (s.substr(at, length) != text_) {
      out.append(s.substr(copied, at - copied));
      out.append(text_);
      ++count;
      copied = at + length;
    }
    at += length;
  }
  out.append(s.substr(copied));
  return count;
}

bool Spellings::HoldsAnyIn(std::string_view piece, bool first, bool last) const {
  if (!file_url_) return true;
  // A later piece skips its first two bytes, which serve only as context for MatchAt's scheme
  // check. A piece that is not last stops Longest() bytes short of its end, leaving those starts
  // to the next piece.
  const std::size_t from =
      first ? 0 : std::min<std::size_t>(piece.size(), LookOverlap() - Longest());
  const std::size_t to = last ? piece.size() : piece.size() - std::min(piece.size(), Longest());
  if (from >= to) return false;
  // Every spelling has its ":" four bytes in.
  const char* const begin = piece.data();
  const char* const end = begin + std::min(piece.size(), to + 4);
  for (const char* colon = begin + from + 4; colon < end;) {
    colon =
        static_cast<const char*>(std::memchr(colon, ':', static_cast<std::size_t>(end - colon)));
    if (colon == nullptr) return false;
    const auto at = static_cast<std::size_t>(colon - 4 - begin);
    // The raw text counts wherever it stands, even after a scheme byte; any other spelling must
    // pass MatchAt.
    if (StartsWithNoCase(piece, at, "file") &&
        (piece.substr(at, text_.size()) == text_ || MatchAt(piece, at) > 0))
      return true;
    ++colon;
  }
  return false;
}

std::size_t Spellings::CountOthers(std::string_view s) const {
  std::size_t count = 0;
  if (file_url_) {
    // Every spelling of a file URL has a ":" five bytes in, after "file": the search goes from
    // colon to colon at the speed of memchr, since every page the run rewrites is counted.
    std::size_t from = 4;
    while (from < s.size()) {
      const void* found = std::memchr(s.data() + from, ':', s.size() - from);
      if (found == nullptr) break;
      const std::size_t at =
          static_cast<std::size_t>(static_cast<const char*>(found) - s.data()) - 4;
      const std::size_t length = StartsWithNoCase(s, at, "file") ? MatchAt(s, at) : 0;
      if (length == 0) {
        from = at + 5;
        continue;
      }
      if (s.substr(at, length) != text_) ++count;
      // Resuming four bytes past the match makes the next candidate "file" begin at or after the
      // match's end.
      from = at + length + 4;
    }
    return count;
  }
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t length = starts_[static_cast<unsigned char>(s[at])] ? MatchAt(s, at) : 0;
    if (length == 0) {
      ++at;
      continue;
    }
    if (s.substr(at, length) != text_) ++count;
    at += length;
  }
  return count;
}

std::string_view WithOneSpelling(std::string_view find, std::string_view bytes,
                                 std::string& spelled) {
  if (StartsWithUtf16Mark(bytes)) return bytes;
  // spelled is returned only when a replacement was made; otherwise the caller gets the original
  // bytes back.
  return Spellings(find).Normalize(bytes, spelled) > 0 ? std::string_view(spelled) : bytes;
}

}  // namespace tovr
