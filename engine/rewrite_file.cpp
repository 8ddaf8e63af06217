#include "engine/rewrite_file.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace tovr {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool Contains(std::string_view haystack, std::string_view needle) {
#ifdef __GLIBC__
  // glibc's memmem is markedly faster than a first-character scan on text where that character is
  // common, and this check runs over every selected byte.
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
#else
  return std::search(haystack.begin(), haystack.end(),
                     std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) !=
         haystack.end();
#endif
}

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
      !Contains(file_bytes, find))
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
