#include "engine/rewrite_file.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/link_positions.h"

namespace tovr {
namespace {

bool GeneralSearch(std::string_view haystack, std::string_view needle) {
#ifdef __GLIBC__
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
#else
  return std::search(haystack.begin(), haystack.end(),
                     std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) !=
         haystack.end();
#endif
}

// Roughly how common each byte is in web pages and scripts, most common first; bytes not listed
// are rare. Only the order matters.
constexpr std::string_view kCommonBytes =
    " etaoinsrhldcupmfgw/y<>=\".b-v\nk:_;,()'{}\r0123456789xSTCAEIPDLRMNOBFHjqWUGzVY#!&$KJXQZ|";

std::size_t RarestByteAt(std::string_view needle) {
  std::size_t best = 0;
  std::size_t best_rank = std::string_view::npos;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    const std::size_t rank = CommonnessOf(needle[i]);
    if (rank < best_rank) {
      best_rank = rank;
      best = i;
    }
  }
  return best;
}

}  // namespace

std::size_t CommonnessOf(char byte) {
  const std::size_t found = kCommonBytes.find(byte);
  return found == std::string_view::npos ? 0 : kCommonBytes.size() - found;
}

bool StartsWithUtf16Mark(std::string_view bytes) {
  return bytes.size() >= 2 &&
         ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

// This runs over every selected byte of a run, so it jumps between occurrences of the needle's
// rarest byte with memchr, which is much faster than a general search on text; text where that
// byte turns out to be common goes to the general search.
bool ContainsText(std::string_view haystack, std::string_view needle) {
  if (haystack.size() < needle.size()) return false;
  const std::size_t at = RarestByteAt(needle);
  const char rare = needle[at];
  const char* const begin = haystack.data();
  const char* candidate = begin + at;
  const char* const last = begin + (haystack.size() - needle.size()) + at;
  std::size_t misses = 0;
  while (candidate <= last) {
    candidate = static_cast<const char*>(
        std::memchr(candidate, rare, static_cast<std::size_t>(last - candidate) + 1));
    if (candidate == nullptr) return false;
    const char* start = candidate - at;
    if (std::memcmp(start, needle.data(), needle.size()) == 0) return true;
    ++candidate;
    if (++misses > 32 && misses * 64 > static_cast<std::size_t>(candidate - begin)) {
      // Every start up to this one is ruled out, and no later one: a start just after it may
      // begin with the rare byte too (a run of "%" before "%%b").
      const auto next = static_cast<std::size_t>(start - begin) + 1;
      return GeneralSearch(haystack.substr(next), needle);
    }
  }
  return false;
}

namespace {

// The line rules work alike on bytes and on UTF-16 code units.
template <typename Unit>
constexpr Unit kCr = Unit(0x0D);
template <typename Unit>
constexpr Unit kLf = Unit(0x0A);
template <typename Unit>
constexpr Unit kLineEnd[] = {kCr<Unit>, kLf<Unit>};

template <typename Unit>
using View = std::basic_string_view<Unit>;

// The lines of the file joined with CR LF: a bare CR ends a line like CR LF does; an LF alone is an
// ordinary character.
template <typename Unit>
void JoinLines(View<Unit> text, std::basic_string<Unit>& content) {
  const View<Unit> line_end(kLineEnd<Unit>, 2);
  content.clear();
  content.reserve(text.size() + 2);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto cr = text.find(kCr<Unit>, at);
    if (cr == View<Unit>::npos) {
      content.append(text.substr(at));
      break;
    }
    content.append(text.substr(at, cr - at));
    content.append(line_end);
    at = cr + 1;
    if (at < text.size() && text[at] == kLf<Unit>) ++at;
  }
  // The ending of the last line is not part of the content; the writer adds one back.
  if (content.ends_with(line_end)) content.resize(content.size() - line_end.size());
}

// Appends `text` with every occurrence of `find` (not empty) replaced, left to right, without
// overlaps, the inserted text not searched again.
template <typename Unit>
std::size_t AppendReplaced(View<Unit> text, View<Unit> find, View<Unit> replace,
                           std::basic_string<Unit>& out) {
  std::size_t copied = 0;
  std::size_t count = 0;
  for (std::size_t at = text.find(find); at != View<Unit>::npos; at = text.find(find, copied)) {
    out.append(text.substr(copied, at - copied));
    out.append(replace);
    copied = at + find.size();
    ++count;
  }
  out.append(text.substr(copied));
  return count;
}

// Appends the lines of `text` joined with CR LF, each as `append_line` appends it, without the
// joined content as a copy of its own, which for a large file would be a third copy in memory.
// The ending of the last line is not part of the content; the writer adds one back. It goes
// before the lines are appended: a last line that a replace leaves empty is still a line.
template <typename Unit, typename AppendLine>
void AppendJoinedLines(View<Unit> text, std::basic_string<Unit>& out,
                       const AppendLine& append_line) {
  if (text.ends_with(View<Unit>(kLineEnd<Unit>, 2))) {
    text.remove_suffix(2);
  } else if (text.ends_with(kCr<Unit>)) {
    text.remove_suffix(1);
  }
  std::size_t at = 0;
  while (at < text.size()) {
    const auto cr = text.find(kCr<Unit>, at);
    append_line(text.substr(at, cr == View<Unit>::npos ? cr : cr - at));
    if (cr == View<Unit>::npos) break;
    out.append(View<Unit>(kLineEnd<Unit>, 2));
    at = cr + 1;
    if (at < text.size() && text[at] == kLf<Unit>) ++at;
  }
}

// The joined lines with every occurrence of `find` replaced, in one pass. Valid when `find` holds
// no CR or LF: then no occurrence can span a line end, and each line is searched on its own.
template <typename Unit>
std::size_t AppendJoinedReplaced(View<Unit> text, View<Unit> find, View<Unit> replace,
                                 std::basic_string<Unit>& out) {
  std::size_t count = 0;
  AppendJoinedLines(text, out, [&](View<Unit> line) {
    if (find.empty()) {
      out.append(line);
    } else {
      count += AppendReplaced(line, find, replace, out);
    }
  });
  return count;
}

// The rules on text already in code units, with no quick dismissal. `replace` is asked for only
// once the file is known to be rewritten, since it may need converting. Returns whether `out` is to
// be written.
template <typename Unit, typename GetReplace>
bool ApplyRules(View<Unit> text, View<Unit> find, GetReplace get_replace, const TextRules& rules,
                std::basic_string<Unit>& out, std::error_code& error, std::size_t& count) {
  out.clear();
  count = 0;
  if (rules.KeepLineEndings) {
    if (find.empty() || text.find(find) == View<Unit>::npos) return false;
    View<Unit> replace;
    if (!get_replace(replace, error)) return true;
    out.reserve(text.size());
    count = AppendReplaced(text, find, replace, out);
    return true;
  }
  if (find.find_first_of(View<Unit>(kLineEnd<Unit>, 2)) == View<Unit>::npos) {
    // The joined content is empty only for a file that is empty or one line ending alone.
    const View<Unit> cr(kLineEnd<Unit>, 1);
    const View<Unit> line_end(kLineEnd<Unit>, 2);
    if (text.empty() || text == cr || text == line_end) return false;
    if (!find.empty() && text.find(find) == View<Unit>::npos) return false;
    View<Unit> replace;
    if (!find.empty() && !get_replace(replace, error)) return true;
    out.reserve(text.size() + 2);
    count = AppendJoinedReplaced(text, find, replace, out);
    out.append(line_end);
    return true;
  }
  std::basic_string<Unit> content;
  JoinLines(text, content);
  if (content.empty()) return false;
  const View<Unit> joined(content);
  if (!find.empty() && joined.find(find) == View<Unit>::npos) return false;
  out.reserve(content.size() + 2);
  if (find.empty()) {
    out.append(joined);
  } else {
    View<Unit> replace;
    if (!get_replace(replace, error)) return true;
    count = AppendReplaced(joined, find, replace, out);
  }
  out.append(View<Unit>(kLineEnd<Unit>, 2));
  return true;
}

// Appends `text` with each leftmost-longest FROM replaced by its TO; `hits` gets the pair of each.
template <typename Unit, typename ToOf>
void AppendPairsReplaced(View<Unit> text, const PairMatcher<Unit>& matcher, const ToOf& to_of,
                         std::basic_string<Unit>& out, std::vector<std::uint32_t>& hits) {
  std::size_t copied = 0;
  for (auto found = matcher.Find(text, 0); found.At != View<Unit>::npos;
       found = matcher.Find(text, copied)) {
    out.append(text.substr(copied, found.At - copied));
    out.append(to_of(found.Pair));
    copied = found.At + found.Length;
    hits.push_back(static_cast<std::uint32_t>(found.Pair));
  }
  out.append(text.substr(copied));
}

// The rules of ApplyRules for many pairs. No FROM holds a CR or an LF, so a FROM occurs in the
// bytes as they are exactly where it occurs in the joined lines, and never across a line end.
template <typename Unit, typename ToOf>
bool ApplyPairRules(View<Unit> text, const PairMatcher<Unit>& matcher, const ToOf& to_of,
                    const TextRules& rules, std::basic_string<Unit>& out,
                    std::vector<std::uint32_t>& hits) {
  out.clear();
  hits.clear();
  if (!matcher.HoldsAny(text)) return false;
  if (rules.KeepLineEndings) {
    out.reserve(text.size());
    AppendPairsReplaced(text, matcher, to_of, out, hits);
    return true;
  }
  out.reserve(text.size() + 2);
  AppendJoinedLines(text, out,
                    [&](View<Unit> line) { AppendPairsReplaced(line, matcher, to_of, out, hits); });
  out.append(View<Unit>(kLineEnd<Unit>, 2));
  return true;
}

// The pairs that occurred, each with its count, in the order of the pairs.
std::vector<PairCount> CountsOf(std::vector<std::uint32_t>& hits) {
  std::sort(hits.begin(), hits.end());
  std::vector<PairCount> counts;
  for (const std::uint32_t pair : hits) {
    if (counts.empty() || counts.back().Pair != pair) counts.push_back({pair, 0});
    ++counts.back().Count;
  }
  return counts;
}

class TextErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "tovr text"; }
  std::string message(int code) const override {
    return code == kNotText ? "not a text file" : "text cannot be converted to UTF-16";
  }
  static constexpr int kNotText = 1;
  static constexpr int kNotConvertible = 2;
};

const std::error_category& TextCategory() {
  static const TextErrorCategory category;
  return category;
}

RewriteResult NotText() {
  return {RewriteStatus::NotText, {TextErrorCategory::kNotText, TextCategory()}};
}

RewriteResult NotConvertible() {
  return {RewriteStatus::Failed, {TextErrorCategory::kNotConvertible, TextCategory()}};
}

// A UTF-16 file's code units, read in the mark's byte order.
std::u16string Utf16Units(std::string_view body, bool big_endian) {
  std::u16string units(body.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto first = static_cast<unsigned char>(body[2 * i]);
    const auto second = static_cast<unsigned char>(body[2 * i + 1]);
    units[i] = big_endian ? char16_t(first << 8 | second) : char16_t(second << 8 | first);
  }
  return units;
}

void AppendUtf16Bytes(std::u16string_view units, bool big_endian, std::string& out) {
  for (const char16_t unit : units) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out.push_back(big_endian ? high : low);
    out.push_back(big_endian ? low : high);
  }
}

// A UTF-16 file's new units written back behind its mark, in its byte order; or NotText where it
// was not UTF-16 text after all, though it begins with what looks like its mark: a stray last
// byte, or a unit of zero (as a NUL byte in narrow text).
RewriteResult Utf16Written(std::string_view file_bytes, std::u16string_view units,
                           std::u16string_view new_units, std::string& out, std::size_t count) {
  if ((file_bytes.size() - 2) % 2 != 0 || units.find(u'\0') != std::u16string_view::npos)
    return NotText();
  out.clear();
  out.reserve(2 + 2 * new_units.size());
  out.append(file_bytes.substr(0, 2));
  AppendUtf16Bytes(new_units, file_bytes[0] == '\xFE', out);
  return {RewriteStatus::Rewritten, {}, count};
}

// A file with a UTF-16 mark: its code units are read in the mark's byte order and written back in
// it, so the file keeps its order whatever the machine's.
RewriteResult BuildRewrittenUtf16(std::string_view file_bytes, std::string_view find,
                                  std::string_view replace, std::string& out,
                                  const TextRules& rules) {
  const bool big_endian = file_bytes[0] == '\xFE';
  const std::string_view body = file_bytes.substr(2);
  const std::u16string units = Utf16Units(body, big_endian);
  std::u16string find16;
  if (!NarrowToUtf16(find, find16)) return NotConvertible();
  std::u16string replace16;
  const auto get_replace = [&](View<char16_t>& converted, std::error_code& error) {
    if (!NarrowToUtf16(replace, replace16)) {
      error = NotConvertible().Error;
      return false;
    }
    converted = replace16;
    return true;
  };
  std::u16string new_units;
  std::error_code error;
  std::size_t count = 0;
  if (!ApplyRules(View<char16_t>(units), View<char16_t>(find16), get_replace, rules, new_units,
                  error, count))
    return {};
  if (error) return {RewriteStatus::Failed, error};
  return Utf16Written(file_bytes, units, new_units, out, count);
}

RewriteResult BuildRewrittenPairsUtf16(std::string_view file_bytes, const PairSet& pairs,
                                       std::string& out, const TextRules& rules) {
  const PairMatcher<char16_t>* matcher = pairs.Units();
  if (matcher == nullptr) return NotConvertible();
  const bool big_endian = file_bytes[0] == '\xFE';
  const std::string_view body = file_bytes.substr(2);
  const std::u16string units = Utf16Units(body, big_endian);
  const auto to_of = [&pairs](std::size_t pair) { return View<char16_t>(pairs.UnitTos()[pair]); };
  std::u16string new_units;
  std::vector<std::uint32_t> hits;
  if (!ApplyPairRules(View<char16_t>(units), *matcher, to_of, rules, new_units, hits)) return {};
  RewriteResult result = Utf16Written(file_bytes, units, new_units, out, hits.size());
  if (result.Status == RewriteStatus::Rewritten) result.PairCounts = CountsOf(hits);
  return result;
}

}  // namespace

RewriteResult BuildRewrittenText(std::string_view file_bytes, std::string_view find,
                                 std::string_view replace, std::string& out,
                                 const TextRules& rules) {
  if (StartsWithUtf16Mark(file_bytes))
    return BuildRewrittenUtf16(file_bytes, find, replace, out, rules);

  // Without CR or LF in the text, it occurs in the raw bytes exactly when it occurs in the joined
  // lines (joining only touches line endings); with line endings kept, the raw bytes are all there
  // is. So most files are dismissed without building anything.
  if (!find.empty() &&
      (rules.KeepLineEndings || find.find_first_of("\r\n") == std::string_view::npos) &&
      !ContainsText(file_bytes, find))
    return {};

  const auto get_replace = [replace](std::string_view& text, std::error_code&) {
    text = replace;
    return true;
  };
  std::error_code unused;
  std::size_t count = 0;
  if (!ApplyRules(file_bytes, find, get_replace, rules, out, unused, count)) return {};
  // Only a file about to be rewritten is checked, so the scan of pages without the text costs
  // nothing more.
  if (std::memchr(file_bytes.data(), '\0', file_bytes.size()) != nullptr) return NotText();
  return {RewriteStatus::Rewritten, {}, count};
}

RewriteResult BuildRewrittenPairs(std::string_view file_bytes, const PairSet& pairs,
                                  std::string& out, const TextRules& rules) {
  if (StartsWithUtf16Mark(file_bytes))
    return BuildRewrittenPairsUtf16(file_bytes, pairs, out, rules);
  const auto to_of = [&pairs](std::size_t pair) {
    return std::string_view(pairs.Pairs()[pair].To);
  };
  std::vector<std::uint32_t> hits;
  if (!ApplyPairRules(file_bytes, pairs.Bytes(), to_of, rules, out, hits)) return {};
  if (std::memchr(file_bytes.data(), '\0', file_bytes.size()) != nullptr) return NotText();
  RewriteResult result{RewriteStatus::Rewritten, {}, hits.size()};
  result.PairCounts = CountsOf(hits);
  return result;
}

RewriteResult BuildRewrittenLinks(std::string_view name, std::string_view file_bytes,
                                  std::string_view find, std::string_view replace, std::string& out,
                                  const TextRules& rules) {
  if (find.empty()) return BuildRewrittenText(file_bytes, find, replace, out, rules);
  if (StartsWithUtf16Mark(file_bytes)) {
    RewriteResult all = BuildRewrittenText(file_bytes, find, replace, out, rules);
    if (all.Status != RewriteStatus::Rewritten) return all;
    return {RewriteStatus::Unchanged, {}, 0, all.Replacements};
  }
  RewriteResult result;
  const std::vector<std::size_t> links =
      LinkOccurrences(file_bytes, find, PageKindOf(name), result.NotLinks);
  if (links.empty()) return result;
  if (std::memchr(file_bytes.data(), '\0', file_bytes.size()) != nullptr) return NotText();
  std::string replaced;
  replaced.reserve(file_bytes.size() + links.size() * replace.size());
  std::size_t copied = 0;
  for (const std::size_t at : links) {
    replaced.append(file_bytes.substr(copied, at - copied));
    replaced.append(replace);
    copied = at + find.size();
  }
  replaced.append(file_bytes.substr(copied));
  if (rules.KeepLineEndings) {
    out = std::move(replaced);
  } else {
    // The line rules of any run, over the text with its links rewritten.
    const RewriteResult lines = BuildRewrittenText(replaced, {}, {}, out, rules);
    if (lines.Status != RewriteStatus::Rewritten) return lines;
  }
  result.Status = RewriteStatus::Rewritten;
  result.Replacements = links.size();
  return result;
}

RewriteResult RewriteFile(const std::string& path, std::string_view find_text,
                          std::string_view replace_text, const TextRules& rules) {
  ContentReplacer replacer([&](const std::string&, std::string_view bytes, std::string& out) {
    std::string rebuilt;
    const bool again = BuildRewrittenText(bytes, find_text, replace_text, rebuilt, rules).Status ==
                       RewriteStatus::Rewritten;
    out = std::move(rebuilt);
    return again;
  });
  ByteBuffer buffer;
  std::string new_text;
  // Another program changed the file since it was read: read it again, a few times at most, as a
  // run does.
  for (int attempt = 0;; ++attempt) {
    const FileRead read = ReadWholeFile(path, buffer);
    if (read.Status == ReadStatus::NotRegular) return {RewriteStatus::NotRegular, {}};
    if (read.Status == ReadStatus::Failed) return {RewriteStatus::Failed, read.Error};
    const RewriteResult built =
        BuildRewrittenText(read.Bytes, find_text, replace_text, new_text, rules);
    if (built.Status != RewriteStatus::Rewritten) return built;
    const std::error_code error = replacer.Stage(read, new_text);
    if (!error) break;
    if (error != MakeError(RunError::ChangedDuringRun) || attempt == 2)
      return {RewriteStatus::Failed, error};
  }
  const ReplaceResult result = replacer.Commit().front();
  if (result.Error) return {RewriteStatus::Failed, result.Error};
  return {result.Replaced ? RewriteStatus::Rewritten : RewriteStatus::Unchanged, {}};
}

}  // namespace tovr
