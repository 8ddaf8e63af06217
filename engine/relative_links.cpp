#include "engine/relative_links.h"

#include <filesystem>
#include <system_error>

#include "engine/target_patterns.h"

namespace tovr {
namespace {

namespace fs = std::filesystem;

// Without its trailing separators, which lexical comparison would take for an empty last part.
fs::path Trimmed(fs::path path) {
  path = path.lexically_normal();
  while (!path.empty() && !path.has_filename() && path.has_relative_path())
    path = path.parent_path();
  return path;
}

#ifdef _WIN32
constexpr bool kRootNames = true;
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
#else
constexpr bool kRootNames = false;
bool IsSeparator(char c) { return c == '/'; }
#endif

// A path parted where no relative path can lead across: its root (on Windows a drive, "C:", or a
// share, "\\server\share"; empty elsewhere) and the rest, from the separator after the root on.
struct RootedPath {
  std::string Root;
  std::string Rest;
  // Whether the path names a folder whatever the current folder is.
  bool Absolute() const {
    return Root.empty() != kRootNames && !Rest.empty() && IsSeparator(Rest.front());
  }
};

// Windows names one drive "C:" or "c:", and one share in any case: drives and shares are compared
// as Windows compares names, and "\\?\C:\x" and "\\?\UNC\server\share\x" (the same folders, named
// past the length limit of a path) as "C:\x" and "\\server\share\x". A share is another root
// than any drive, and than any other share.
RootedPath SplitRoot(std::string_view path) {
#ifdef _WIN32
  std::string unc;
  if (path.starts_with("\\\\?\\")) {
    path.remove_prefix(4);
    std::string head;
    FoldCase(path.substr(0, 4), head);
    if (head == "UNC\\") {
      unc = "\\\\" + std::string(path.substr(4));
      path = unc;
    }
  }
  RootedPath rooted;
  std::size_t end = 0;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    end = 2;
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // "\\server\share": the server's name and the share's.
    end = 2;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (end < path.size()) ++end;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    rooted.Root.assign(path.substr(0, end));
    for (char& c : rooted.Root)
      if (c == '/') c = '\\';
    if (end == path.size()) {
      rooted.Rest = "\\";
      return rooted;
    }
  }
  if (rooted.Root.empty()) rooted.Root.assign(path.substr(0, end));
  // One separator after the root: a second one would start a share of its own.
  while (end + 1 < path.size() && IsSeparator(path[end]) && IsSeparator(path[end + 1])) ++end;
  rooted.Rest.assign(path.substr(end));
  return rooted;
#else
  return {{}, std::string(path)};
#endif
}

// The root as roots are told apart.
std::string ComparedRoot(const std::string& root) {
#ifdef _WIN32
  std::string folded;
  FoldCase(root, folded);
  return folded;
#else
  return root;
#endif
}

// A name as a URL path holds it: bytes a browser would read as a separator, a query, a fragment
// or an escape, and controls and spaces, are percent-encoded; everything else stays as it is (a
// page is in the encoding of its names).
void AppendUrlPart(std::string_view name, std::string& out) {
  static constexpr std::string_view kReserved = " \"#%<>?\\^`{|}";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || kReserved.find(c) != std::string_view::npos) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
}

}  // namespace

bool RelativeLink(std::string_view from, std::string_view to, std::string& out) {
  out.clear();
  const RootedPath from_rooted = SplitRoot(from);
  const RootedPath to_rooted = SplitRoot(to);
  if (ComparedRoot(from_rooted.Root) != ComparedRoot(to_rooted.Root)) return false;
  const fs::path from_path = Trimmed(fs::path(from_rooted.Rest));
  const fs::path to_path = Trimmed(fs::path(to_rooted.Rest));
  const fs::path relative = to_path.lexically_relative(from_path);
  if (relative.empty()) return false;
  for (const fs::path& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    AppendUrlPart(name, out);
    out += '/';
  }
  // A first name with a ":" would be read as a URL's scheme ("c:kelv/" is an address of its own).
  const std::size_t colon = out.find(':');
  if (out.empty() || (colon != std::string::npos && colon < out.find('/'))) out.insert(0, "./");
  return true;
}

std::string AbsoluteFolder(std::string_view path) {
  if (path.empty()) return {};
  RootedPath rooted = SplitRoot(path);
  if (!rooted.Absolute()) {
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::path(std::string(path)), error);
    if (error) return {};
    rooted = SplitRoot(absolute.string());
    if (!rooted.Absolute()) return {};
  }
  return rooted.Root + Trimmed(fs::path(rooted.Rest)).string();
}

PageTexts::PageTexts(std::string_view target, std::string_view find, std::string_view replace,
                     std::string_view to_relative, std::string_view from_relative)
    : find_(find), replace_(replace), to_relative_(to_relative), from_relative_(from_relative) {
  if (Varies()) target_ = AbsoluteFolder(target);
}

bool PageTexts::For(std::string_view folder_below, std::string& find, std::string& replace) const {
  find = find_;
  replace = replace_;
  if (!Varies()) return true;
  fs::path folder(target_);
  if (!folder_below.empty()) folder /= fs::path(std::string(folder_below)).make_preferred();
  const std::string page_folder = folder.string();
  if (!to_relative_.empty() && !RelativeLink(page_folder, to_relative_, replace)) return false;
  if (!from_relative_.empty() && !RelativeLink(page_folder, from_relative_, find)) return false;
  return true;
}

// An absolute, lexically normal form of `path`, a relative path read against the folder `base`;
// empty when it cannot be had.
static std::string AbsoluteFolderAgainst(std::string_view path, std::string_view base) {
  if (path.empty()) return {};
  const RootedPath given = SplitRoot(path);
  if (given.Absolute() || !given.Root.empty()) return AbsoluteFolder(path);
  const std::string absolute_base = AbsoluteFolder(base);
  if (absolute_base.empty()) return {};
  const RootedPath rooted = SplitRoot(absolute_base);
  // A path from the root of the base's drive, or below the base.
  const fs::path rest = IsSeparator(given.Rest.front())
                            ? fs::path(given.Rest)
                            : fs::path(rooted.Rest) / fs::path(given.Rest);
  return rooted.Root + Trimmed(rest).string();
}

std::string RelativeFolderProblem(const std::string& folder, const std::string& target,
                                  std::string& absolute, std::string& text, FolderBase base) {
  if (folder.empty()) return "the folder must not be empty";
  absolute =
      base == FolderBase::Target ? AbsoluteFolderAgainst(folder, target) : AbsoluteFolder(folder);
  if (absolute.empty()) return "it cannot be made an absolute path";
  std::error_code error;
  const bool exists = std::filesystem::exists(absolute, error);
  if (exists && !std::filesystem::is_directory(absolute, error))
    return "it is a file, not a folder";
  if (!exists && base == FolderBase::Target)
    return "there is no such folder (a relative path is read from the target folder)";
  if (!RelativeLink(AbsoluteFolder(target), absolute, text))
    return "no relative path leads there from FOLDER (another drive or share)";
  return {};
}

}  // namespace tovr
