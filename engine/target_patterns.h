// Which files of a folder a target-file pattern selects.
//
// Patterns are deliberately not wildcards: a pattern is cut at its last dot into a name part and an
// extension part, and selects every file, the files with its extension part, or the files with its
// name part. Everything is compared byte for byte, case-sensitively.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// ---- Folders and files left out ----
//
// Unlike the target-file patterns these are globs: "*" any run of characters, "?" one character,
// "[abc]", "[a-z]" and "[!abc]" (or "[^abc]") one of a set, none of them across a "/"; there is no
// escape ("[*]" is a literal star). A glob without "/" is compared with the name of each folder
// and file; one with "/" with its path below the target folder ("/" between folders, one leading
// "/" allowed), and one that ends in "/" leaves out folders only. Names are compared as the
// system's file systems compare them (kNamesIgnoreCase).

// Windows finds ".GIT" when ".git" is asked for, and so a folder that a glob or the version-control
// rule names is left out however its name is cased there; Linux compares names byte for byte.
#ifdef _WIN32
inline constexpr bool kNamesIgnoreCase = true;
// `name`, in the narrow code page, with each character upper-cased as the system compares names
// (engine/win32/text.cpp): two names the file systems take for one compare equal once folded.
void FoldCase(std::string_view name, std::string& out);
#else
inline constexpr bool kNamesIgnoreCase = false;
#endif

// The folders of version control: their files are the repository's own, which a rewrite would
// damage, so no pattern reaches into them unless asked.
inline constexpr std::string_view kVersionControlFolders[] = {".git", ".hg", ".svn"};

// In a "Target files" list, a piece starting with this is a glob to leave out, not a pattern.
inline constexpr char kExcludeMark = '!';

struct Exclusions {
  std::vector<std::string> Globs;  // each one that ExclusionProblem accepts
  bool IncludeVcs = false;         // walk the folders of version control like any other
};

// The "!" pieces of a "Target files" list, each trimmed of spaces and without its mark.
std::vector<std::string> ExcludesOfPatternList(std::string_view list);
// Why `glob` cannot be used to leave anything out ("" when it can).
std::string ExclusionProblem(std::string_view glob);
// Whether `text` matches `glob` whole, "*", "?" and sets never matching a "/".
bool MatchesGlob(std::string_view glob, std::string_view text);
// Whether the entry `name`, whose path below the target folder is `path` ("/" between folders),
// is left out. A folder left out is never listed, and nothing below it is seen.
bool IsLeftOut(const Exclusions& exclusions, std::string_view path, std::string_view name,
               bool folder);
// Whether a folder on the way to `path` (below the target folder, "/" between names) is left out,
// or its last name, a folder's when `last_is_folder`; the names before byte `from` are known to be
// in already.
bool IsPathLeftOut(const Exclusions& exclusions, std::string_view path, std::size_t from = 0,
                   bool last_is_folder = false);
// Whether some glob compares paths, so that a caller need only make the path when it does.
bool NeedsPaths(const Exclusions& exclusions);

}  // namespace tovr
