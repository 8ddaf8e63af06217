#include "tests/support/url_reading.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tovr::testing {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// RFC 3986, 3.1: a scheme is a letter and then letters, digits, "+", "-" or ".", before a ":".
// A relative path's first name that holds a ":" is read so.
bool HasScheme(std::string_view reference) {
  const std::size_t colon = reference.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(reference[0])) return false;
  for (const char c : reference.substr(0, colon))
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  return colon < reference.find_first_of("/?#");
}

// RFC 3986, 5.2.4: the path with its "." and ".." names taken out; a "." or ".." that ends it
// leaves a "/" at its end.
std::string WithoutDotNames(const std::string& path) {
  std::vector<std::string> names;
  std::size_t at = 1;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string name = path.substr(at, slash - at);
    const bool last = slash == path.size();
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      if (last) names.emplace_back();
    } else if (name == ".") {
      if (last) names.emplace_back();
    } else {
      names.push_back(name);
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string& name : names) out += "/" + name;
  return out.empty() ? "/" : out;
}

}  // namespace

std::string ResolveAgainst(const std::string& base, const std::string& reference) {
  if (HasScheme(reference)) return reference;
  const std::string path = reference.substr(0, reference.find_first_of("?#"));
  const std::size_t path_start = base.find('/', base.find("://") + 3);
  const std::string authority = base.substr(0, path_start);
  if (path.starts_with("/")) return authority + WithoutDotNames(path);
  // 5.2.3: the base's path up to its last "/", then the reference.
  return authority +
         WithoutDotNames(base.substr(path_start, base.rfind('/') + 1 - path_start) + path);
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string FileUrl(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // A Windows path's drive ("C:") stays as it is, after a "/" of its own.
  const bool drive = path.size() >= 2 && IsAlpha(path[0]) && path[1] == ':';
  std::string url = drive ? "file:///" : "file://";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') {
      url += '/';
    } else if (IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
               (drive && i == 1)) {
      url += c;
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 15];
    }
  }
  return url;
}

}  // namespace tovr::testing
