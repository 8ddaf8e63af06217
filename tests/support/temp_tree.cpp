/*
 * Makes a uniquely named temporary folder for one test and reads and writes files under it by
 * relative path. It also turns program output into lines, reads a file whole and runs an exchange
 * request into a recording view. A TempTree made by its default constructor owns its folder and
 * removes it whole when destroyed. One given a path made elsewhere leaves that path in place.
 */
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "engine/file_system.h"

namespace tovr::testing {
namespace fs = std::filesystem;

TempTree::TempTree() {
  std::random_device random;
  // Two random numbers make each name; the constructor throws only when all 100 names were already
  // taken.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = fs::temp_directory_path() /
                               ("tovr-test-" + std::to_string(random()) + std::to_string(random()));
    // create_directory says false when the folder was already there, so the tree is ours alone.
    if (fs::create_directory(candidate)) {
      root_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempTree::~TempTree() {
  // Removal ignores errors, so the destructor never throws.
  if (!owned_) return;
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string TempTree::Path(std::string_view relative) const {
  if (relative.empty()) return root_;
  std::string path = root_ + kPathSeparator + std::string(relative);
  // Every '/' in the whole path, the root included, becomes the system separator.
  for (char& c : path)
    if (c == '/') c = kPathSeparator;
  return path;
}

void TempTree::Write(std::string_view relative, std::string_view bytes) const {
  const fs::path path = Path(relative);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // This one check also covers a failed open, because writing to a stream that did not open sets
  // its failure state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void TempTree::MakeFolder(std::string_view relative) const {
  fs::create_directories(Path(relative));
}

std::string TempTree::Read(std::string_view relative) const { return ReadBytes(Path(relative)); }

#ifndef _WIN32
unsigned TempTree::Mode(std::string_view relative) const {
  struct stat st {};
  if (stat(Path(relative).c_str(), &st) != 0) throw std::runtime_error("cannot stat");
  // Permission, set-id and sticky bits are kept; the file type bits are dropped.
  return st.st_mode & 07777;
}
#endif

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  // Example: "a\n\nb" gives "a", "" and "b<no newline>"; an empty text gives no lines.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at) + "<no newline>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string ReadBytes(const std::string& path) {
  // A pipe where a page should be (a run that renamed the wrong file) would hold the test in its
  // open until the suite's timeout: said at once instead.
  std::error_code error;
  const auto type = std::filesystem::status(path, error).type();
  // A path whose status cannot be read, such as a missing one, is not refused here; the open below
  // then fails with "cannot read".
  if (!error && type != std::filesystem::file_type::regular)
    throw std::runtime_error("not a regular file: " + path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

RunOutcome RunRequest(const ExchangeRequest& request, const ExchangeOptions& options) {
  RunOutcome outcome;
  // The outcome's own view and count are handed to the run, so what the view recorded stays next
  // to the summary.
  outcome.summary = ExchangeRun(request, outcome.view, outcome.changed, options);
  return outcome;
}

}  // namespace tovr::testing
