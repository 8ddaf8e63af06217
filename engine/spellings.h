// The other spellings of a URL: texts that name the same location as the "from" text but are
// written differently.
//
// Two texts are spellings of each other when, unit by unit, they are equal after these rules:
// - "%XX" (hex digits in either case) stands for its byte; a byte that is a letter, a digit, "-",
//   ".", "_", "~" or a space is the same as that byte written out ("%20" is " ", "%41" is "A");
//   any other encoded byte ("%2F", "%25") stays encoded and is never the same as the byte itself,
//   whose meaning in a URL differs.
// - When the text is a file URL: the scheme in any case, "file://localhost/" for "file:///", and
//   a drive written "C|" for "C:".
// - When the text is a file URL of a Windows path ("file:///X:/..."): letters after "file:///" in
//   either ASCII case, since Windows paths ignore case.
// A spelling of a file URL is only found where a URL can begin: not right after a letter, a digit,
// "+", "-" or ".", which would make it part of a longer scheme ("myfile:///"). No spelling starts
// in the middle of a "%XX".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovr {

class Spellings {
 public:
  explicit Spellings(std::string_view text);

  // The length of a spelling of the text at `at` of `haystack`, 0 when there is none.
  std::size_t MatchAt(std::string_view haystack, std::size_t at) const;
  // `haystack` with every spelling of the text that is not the text itself replaced by the text;
  // the number of such spellings.
  std::size_t Normalize(std::string_view haystack, std::string& out) const;
  // How many spellings of the text other than itself `haystack` holds.
  std::size_t CountOthers(std::string_view haystack) const;

  // Whether the text is a file URL, every spelling of which begins "file:" in some case.
  bool IsFileUrl() const { return file_url_; }
  // The most bytes a spelling of a file URL can take: the longer prefix, and each unit of the
  // body encoded.
  std::size_t Longest() const { return 17 + 3 * body_.size(); }
  // How many bytes of the piece before a look's later piece begins with: the longest spelling,
  // and the two bytes before it that say whether a URL may begin there.
  std::size_t LookOverlap() const { return Longest() + 2; }
  // For the looks that rule pages out of a run of the exact file URL: whether `piece` of a page
  // holds the text itself (wherever it stands, as the rewrite finds it) or another spelling of it
  // (as the run counts them), decided on the piece's bytes alone. Every spelling and the text
  // begin "file:" in some case, so the search goes from colon to colon at the speed of memchr.
  // Each spelling is decided in one piece: what begins in the last Longest() bytes of a piece
  // that is not the page's `last` is left to the next, and a piece that is not the `first` leaves
  // its first two bytes, decided in the piece before, to say where a URL may begin.
  bool HoldsAnyIn(std::string_view piece, bool first, bool last) const;
  // Whether `piece` holds "file:" in any case: without it, it holds no spelling of a file URL.
  static bool MayHoldFileUrl(std::string_view piece);

 private:
  std::string text_;
  bool file_url_ = false;  // text_ starts with "file:///" (localhost taken out)
  bool windows_ = false;   // and goes on with a drive, "X:/"
  std::string body_;       // after "file:///" for a file URL, else the whole text
  bool starts_[256] = {};  // the bytes a spelling can begin with
};

// A page's bytes for a run that takes every spelling of `find`: each other spelling made `find`
// itself (in `spelled`, whose storage is reused), so that the line rules and the count of
// replacements are those of any run; a UTF-16 page, or one with no other spelling, as it is.
std::string_view WithOneSpelling(std::string_view find, std::string_view bytes,
                                 std::string& spelled);

}  // namespace tovr
