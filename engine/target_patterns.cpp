#include "engine/target_patterns.h"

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
