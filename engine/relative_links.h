// Texts that differ from page to page: the relative path from each page's folder to one folder,
// put in as the "to" text or looked for as the "from" text, so that a link made relative still
// leads to the same place at every depth of the tree, and the way back finds it there.
//
// Paths are worked out lexically, from the absolute path of the target folder (made so against the
// current folder) and the folders below it, never by resolving links: a page reached through a
// linked folder gets the path that its place below the target calls for, which is the place a
// browser sees it at when the tree is served.
#pragma once

#include <string>
#include <string_view>

namespace tovr {

// The relative link from the folder `from` to the folder `to` (both absolute, in the system's
// form), as a page holds it: "/" between parts, a final "/", "./" for the folder itself, and the
// characters a URL would read as something else ("%", "#", "?", a space...) percent-encoded.
// False when no relative path leads there (on Windows, another drive or share).
bool RelativeLink(std::string_view from, std::string_view to, std::string& out);

// An absolute, lexically normal form of `path` against the current folder, without a trailing
// separator; empty when it cannot be had.
std::string AbsoluteFolder(std::string_view path);

// What a relative `folder` is read against: the current folder (a command line's), or the target
// folder, where it must then be (a window's, which has no current folder a user could know).
enum class FolderBase { CurrentFolder, Target };

// Why `folder` cannot be the folder that links are made relative to (or looked for relative to) in
// a run over `target` ("" when it can): `absolute` gets it made absolute, and `text` the path the
// target's own pages get, which is what the run's journal shows as its text.
std::string RelativeFolderProblem(const std::string& folder, const std::string& target,
                                  std::string& absolute, std::string& text,
                                  FolderBase base = FolderBase::CurrentFolder);

// The texts of a run for the pages of each folder below the target.
class PageTexts {
 public:
  // `target` is the run's root; `to_relative` and `from_relative` absolute folders, or empty for
  // the fixed texts `find` and `replace`.
  PageTexts(std::string_view target, std::string_view find, std::string_view replace,
            std::string_view to_relative, std::string_view from_relative);

  bool Varies() const { return !to_relative_.empty() || !from_relative_.empty(); }
  // The texts for the pages of `folder_below` ("/" between folders, empty for the target itself).
  // False when a relative path cannot be made for it.
  bool For(std::string_view folder_below, std::string& find, std::string& replace) const;

 private:
  std::string target_;
  std::string find_;
  std::string replace_;
  std::string to_relative_;
  std::string from_relative_;
};

}  // namespace tovr
