// The preview of a run: a file's change as a unified diff, which patch and git apply accept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/text_pairs.h"

namespace tovr {

// The diff from `old_bytes` to `new_bytes` of the file `path` (below the target folder, "/"
// between folders), with three lines of context. Lines end at LF; a CR is part of its line, so a
// changed line ending shows as a changed line. A UTF-16 file (one with a byte order mark) is shown
// in UTF-8, which its header line says; such a diff is for reading, not for applying.
std::string UnifiedDiff(std::string_view path, std::string_view old_bytes,
                        std::string_view new_bytes);

// Where `find` occurs on the removed lines of a one-file `diff` and `replace` on its added ones, as
// byte ranges [first, second) of `diff`, in order: the places a reader's eye is to go.
std::vector<std::pair<std::size_t, std::size_t>> OccurrencesInDiff(std::string_view diff,
                                                                   std::string_view find,
                                                                   std::string_view replace);
// The same for a run of many pairs: each FROM where a run would find it on the removed lines, and
// each TO on the added ones.
std::vector<std::pair<std::size_t, std::size_t>> OccurrencesInDiff(
    std::string_view diff, const std::vector<TextPair>& pairs);

}  // namespace tovr
