#include "engine/rewrite_file.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace tovr {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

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
    const std::size_t found = kCommonBytes.find(needle[i]);
    // Rarer is a lower rank: unlisted bytes rank lowest of all.
    const std::size_t rank = found == std::string_view::npos ? 0 : kCommonBytes.size() - found;
    if (rank < best_rank) {
      best_rank = rank;
      best = i;
    }
  }
  return best;
}

}  // namespace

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

// The lines of the file joined with CR LF: a bare CR ends a line like CR LF does; an LF alone is an
// ordinary character.
void JoinLines(std::string_view bytes, std::string& content) {
  content.clear();
  content.reserve(bytes.size() + 2);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto cr = bytes.find('\r', at);
    if (cr == std::string_view::npos) {
      content.append(bytes.substr(at));
      break;
    }
    content.append(bytes.substr(at, cr - at));
    content.append(kLineEnd);
    at = cr + 1;
    if (at < bytes.size() && bytes[at] == '\n') ++at;
  }
  // The ending of the last line is not part of the content; the writer adds one back.
  if (content.ends_with(kLineEnd)) content.resize(content.size() - kLineEnd.size());
}

}  // namespace

bool BuildRewrittenText(std::string_view file_bytes, std::string_view find,
                        std::string_view replace, std::string& out) {
  // Without CR or LF in the text, it occurs in the raw bytes exactly when it occurs in the joined
  // lines (joining only touches line endings), so most files are dismissed without building them.
  if (!find.empty() && find.find_first_of(kLineEnd) == std::string_view::npos &&
      !ContainsText(file_bytes, find))
    return false;

  std::string content;
  JoinLines(file_bytes, content);
  if (content.empty()) return false;

  out.clear();
  if (find.empty()) {
    out.reserve(content.size() + kLineEnd.size());
    out.append(content);
  } else {
    std::size_t at = content.find(find);
    if (at == std::string::npos) return false;
    out.reserve(content.size() + kLineEnd.size());
    std::size_t copied = 0;
    for (; at != std::string::npos; at = content.find(find, copied)) {
      out.append(content, copied, at - copied);
      out.append(replace);
      copied = at + find.size();
    }
    out.append(content, copied);
  }
  out.append(kLineEnd);
  return true;
}

RewriteResult RewriteFile(const std::string& path, std::string_view find_text,
                          std::string_view replace_text) {
  ByteBuffer buffer;
  const FileRead read = ReadWholeFile(path, buffer);
  if (read.Status == ReadStatus::NotRegular) return {RewriteStatus::NotRegular, {}};
  if (read.Status == ReadStatus::Failed) return {RewriteStatus::Failed, read.Error};
  std::string new_text;
  if (!BuildRewrittenText(read.Bytes, find_text, replace_text, new_text)) return {};
  ContentReplacer replacer;
  std::error_code error = replacer.Stage(path, read.Id, read.Bytes, new_text);
  if (!error) error = replacer.Commit().front();
  if (error) return {RewriteStatus::Failed, error};
  return {RewriteStatus::Rewritten, {}};
}

}  // namespace tovr
