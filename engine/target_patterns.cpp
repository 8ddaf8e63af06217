#include "engine/target_patterns.h"

#include <algorithm>

namespace tovr {
namespace {

std::string_view ExtPartView(std::string_view s) {
  const auto dot = s.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : s.substr(dot);
}

std::string_view NamePartView(std::string_view s) {
  const auto dot = s.rfind('.');
  return dot == std::string_view::npos ? s : s.substr(0, dot);
}

}  // namespace

std::string GetExtPart(std::string_view s) { return std::string(ExtPartView(s)); }

std::string GetNamePart(std::string_view s) { return std::string(NamePartView(s)); }

MatchMode MatchModeOf(std::string_view pattern) {
  if (pattern.empty() || pattern == "*.*") return MatchMode::AllFiles;
  const bool any_name = NamePartView(pattern) == "*";
  const bool any_ext = ExtPartView(pattern) == ".*";
  if (any_name && !any_ext) return MatchMode::ByExtension;
  if (!any_name && any_ext) return MatchMode::ByBaseName;
  // Anything else ("index.html", "a*.js", ".js") is not a form the tool understands; it has always
  // meant every file, and users' pattern lists may rely on that.
  return MatchMode::AllFiles;
}

bool Selects(MatchMode mode, std::string_view pattern, std::string_view file_name) {
  switch (mode) {
    case MatchMode::ByExtension:
      return ExtPartView(file_name) == ExtPartView(pattern);
    case MatchMode::ByBaseName:
      return NamePartView(file_name) == NamePartView(pattern);
    case MatchMode::AllFiles:
      break;
  }
  return true;
}

}  // namespace tovr

namespace tovr {
namespace {

// A glob as it is compared: the leading "/" that only says "from the target folder" and the
// trailing "/" that says "folders only" taken off.
struct GlobParts {
  std::string_view Body;
  bool FoldersOnly = false;
  bool OnPaths = false;
};

GlobParts PartsOf(std::string_view glob) {
  GlobParts parts;
  if (glob.size() > 1 && glob.back() == '/') {
    parts.FoldersOnly = true;
    glob.remove_suffix(1);
  }
  if (glob.starts_with('/')) {
    parts.OnPaths = true;
    glob.remove_prefix(1);
  }
  parts.OnPaths = parts.OnPaths || glob.find('/') != std::string_view::npos;
  parts.Body = glob;
  return parts;
}

// The end of the set that starts at `at` (just past its "]"), or npos when it is not closed.
std::size_t SetEnd(std::string_view glob, std::size_t at) {
  std::size_t i = at + 1;
  if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) ++i;
  // A "]" right after the opening (or its negation) is a member, as in every shell.
  if (i < glob.size() && glob[i] == ']') ++i;
  for (; i < glob.size(); ++i) {
    if (glob[i] == '/') return std::string_view::npos;
    if (glob[i] == ']') return i + 1;
  }
  return std::string_view::npos;
}

bool InSet(std::string_view set, char c) {
  // `set` is "[...]" whole.
  std::size_t i = 1;
  const bool negated = set[i] == '!' || set[i] == '^';
  if (negated) ++i;
  bool found = false;
  for (bool first = true; i + 1 < set.size(); ++i, first = false) {
    if (set[i] == ']' && !first) break;
    if (i + 2 < set.size() - 1 && set[i + 1] == '-') {
      const auto low = static_cast<unsigned char>(set[i]);
      const auto high = static_cast<unsigned char>(set[i + 2]);
      const auto byte = static_cast<unsigned char>(c);
      if (low <= byte && byte <= high) found = true;
      i += 2;
      continue;
    }
    if (set[i] == c) found = true;
  }
  return found != negated;
}

}  // namespace

std::vector<std::string> ExcludesOfPatternList(std::string_view list) {
  const auto trim = [](std::string_view s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::string_view{};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
  };
  std::vector<std::string> globs;
  for (std::size_t at = 0; at < list.size() || at == 0;) {
    const std::size_t bar = std::min(list.find('|', at), list.size());
    const std::string_view piece = trim(list.substr(at, bar - at));
    if (piece.starts_with(kExcludeMark)) globs.emplace_back(trim(piece.substr(1)));
    if (bar == list.size()) break;
    at = bar + 1;
  }
  return globs;
}

std::string ExclusionProblem(std::string_view glob) {
  if (glob.empty() || glob == "/") return "it is empty";
  const GlobParts parts = PartsOf(glob);
  if (parts.Body.empty()) return "it is empty";
  for (std::size_t at = 0; at <= parts.Body.size();) {
    const std::size_t slash = std::min(parts.Body.find('/', at), parts.Body.size());
    const std::string_view part = parts.Body.substr(at, slash - at);
    if (part.empty()) return "it has an empty part between two \"/\"";
    if (part == "." || part == "..")
      return "a part of it is \"" + std::string(part) +
             "\", which names no folder below the target";
    at = slash + 1;
  }
  for (std::size_t i = 0; i < parts.Body.size(); ++i) {
    if (parts.Body[i] != '[') continue;
    const std::size_t end = SetEnd(parts.Body, i);
    if (end == std::string_view::npos)
      return "its \"[\" at position " + std::to_string(i + 1) + " is not closed by \"]\"";
    i = end - 1;
  }
  return {};
}

namespace {

// The classic matcher: on a mismatch, go back to the last "*" and let it take one more character.
bool MatchesExactly(std::string_view glob, std::string_view text) {
  std::size_t g = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (g < glob.size()) {
      const char c = glob[g];
      if (c == '*') {
        star = g++;
        star_text = t;
        continue;
      }
      if (c == '[') {
        const std::size_t end = SetEnd(glob, g);
        if (end != std::string_view::npos) {
          if (text[t] != '/' && InSet(glob.substr(g, end - g), text[t])) {
            g = end;
            ++t;
            continue;
          }
        } else if (text[t] == '[') {
          ++g;
          ++t;
          continue;
        }
      } else if (c == '?' ? text[t] != '/' : c == text[t]) {
        ++g;
        ++t;
        continue;
      }
    }
    // A star never takes a "/": the glob's parts stay with the path's parts.
    if (star == std::string_view::npos || text[star_text] == '/') return false;
    g = star + 1;
    t = ++star_text;
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

// `text` as names are compared (kNamesIgnoreCase), in `room` where it must be changed for that.
std::string_view Compared(std::string_view text, std::string& room) {
#ifdef _WIN32
  FoldCase(text, room);
  return room;
#else
  (void)room;
  return text;
#endif
}

}  // namespace

bool MatchesGlob(std::string_view glob, std::string_view text) {
  std::string glob_room;
  std::string text_room;
  return MatchesExactly(Compared(glob, glob_room), Compared(text, text_room));
}

bool IsLeftOut(const Exclusions& exclusions, std::string_view path, std::string_view name,
               bool folder) {
  // Rooms of this call's own, only filled where names are folded (Windows): a thread_local string
  // would be destroyed at a thread's exit, which the Windows toolchain's runtime gets wrong (a
  // worker thread of the window crashed there).
  std::string name_room;
  std::string path_room;
  std::string glob_room;
  const std::string_view compared_name = Compared(name, name_room);
  if (folder && !exclusions.IncludeVcs) {
    for (std::string_view vcs : kVersionControlFolders)
      if (compared_name == Compared(vcs, glob_room)) return true;
  }
  std::string_view compared_path;
  bool path_compared = false;
  for (const std::string& glob : exclusions.Globs) {
    const GlobParts parts = PartsOf(glob);
    if (parts.FoldersOnly && !folder) continue;
    if (parts.OnPaths && !path_compared) {
      compared_path = Compared(path, path_room);
      path_compared = true;
    }
    if (MatchesExactly(Compared(parts.Body, glob_room),
                       parts.OnPaths ? compared_path : compared_name))
      return true;
  }
  return false;
}

bool IsPathLeftOut(const Exclusions& exclusions, std::string_view path, std::size_t from,
                   bool last_is_folder) {
  for (std::size_t at = std::min(from, path.size());;) {
    const std::size_t slash = path.find('/', at);
    const bool last = slash == std::string_view::npos;
    const std::string_view below = last ? path : path.substr(0, slash);
    if (IsLeftOut(exclusions, below, below.substr(at), !last || last_is_folder)) return true;
    if (last) return false;
    at = slash + 1;
  }
}

bool NeedsPaths(const Exclusions& exclusions) {
  for (const std::string& glob : exclusions.Globs)
    if (PartsOf(glob).OnPaths) return true;
  return false;
}

}  // namespace tovr
