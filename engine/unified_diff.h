// The preview of a run: a file's change as a unified diff, which patch and git apply accept.
#pragma once

#include <string>
#include <string_view>

namespace tovr {

// The diff from `old_bytes` to `new_bytes` of the file `path` (below the target folder, "/"
// between folders), with three lines of context. Lines end at LF; a CR is part of its line, so a
// changed line ending shows as a changed line. A UTF-16 file (one with a byte order mark) is shown
// in UTF-8, which its header line says; such a diff is for reading, not for applying.
std::string UnifiedDiff(std::string_view path, std::string_view old_bytes,
                        std::string_view new_bytes);

}  // namespace tovr
