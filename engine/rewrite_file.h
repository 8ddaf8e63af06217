// The text rewrite of one file.
//
// A file is read as lines: a line ends at CR LF or at a CR on its own, while an LF alone is an
// ordinary character (so a file with LF endings is one long line). The content is the lines joined
// with CR LF. When the find text occurs in it, the file is written back as the content with every
// occurrence replaced, left to right and without overlaps, followed by one CR LF. A file without
// the text is never written, whatever its line endings.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "engine/file_system.h"

namespace tovr {

// Applies the line rules to a file's bytes. Returns true and fills `out` with the bytes to write
// when the file is to be rewritten; false when it is to be left alone (empty content, or the text
// does not occur). An empty `find` counts as found in any non-empty content.
bool BuildRewrittenText(std::string_view file_bytes, std::string_view find,
                        std::string_view replace, std::string& out);

// Whether `needle` (not empty) occurs in `haystack`: the search BuildRewrittenText dismisses most
// files with, before it builds any lines.
bool ContainsText(std::string_view haystack, std::string_view needle);

enum class RewriteStatus {
  Unchanged,   // the text does not occur (or the file is empty): not touched
  NotRegular,  // not a regular file after links: never opened as text
  Rewritten,   // written back (or, in a batch, staged to be)
  Failed,      // could not be read or written; the original is as it was
};

struct RewriteResult {
  RewriteStatus Status = RewriteStatus::Unchanged;
  std::error_code Error;
};

// Rewrites one file on its own, its new text flushed to disk before the call returns.
RewriteResult RewriteFile(const std::string& path, std::string_view find_text,
                          std::string_view replace_text);

}  // namespace tovr
