// Which files of a folder a target-file pattern selects.
//
// Patterns are deliberately not wildcards: a pattern is cut at its last dot into a name part and an
// extension part, and selects every file, the files with its extension part, or the files with its
// name part. Everything is compared byte for byte, case-sensitively.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovr {

enum class MatchMode : std::uint8_t {
  AllFiles = 1,
  ByExtension = 2,
  ByBaseName = 3,
};

// The text from the last "." to the end, dot included; empty when there is no ".".
std::string GetExtPart(std::string_view s);
// The text before the last "."; the whole text when there is no ".".
std::string GetNamePart(std::string_view s);

MatchMode MatchModeOf(std::string_view pattern);
bool Selects(MatchMode mode, std::string_view pattern, std::string_view file_name);

}  // namespace tovr
