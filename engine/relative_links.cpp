#include "engine/relative_links.h"

#include <filesystem>
#include <system_error>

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
  const fs::path from_path = Trimmed(fs::path(std::string(from)));
  const fs::path to_path = Trimmed(fs::path(std::string(to)));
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
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::path(std::string(path)), error);
  if (error) return {};
  return Trimmed(absolute).string();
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
  const fs::path given{std::string(path)};
  if (given.is_absolute()) return AbsoluteFolder(path);
  const std::string absolute_base = AbsoluteFolder(base);
  if (absolute_base.empty()) return {};
  return Trimmed((fs::path(absolute_base) / given).lexically_normal()).string();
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
    return "no relative path leads there from FOLDER (another drive)";
  return {};
}

}  // namespace tovr
