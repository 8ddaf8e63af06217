// Test fixtures: a temporary folder tree removed after the test, and a view that records what a run
// shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/exchange_run.h"

namespace tovr::testing {

class TempTree {
 public:
  TempTree();
  // The tree another process made (the test that started a child body): used as it is, and left
  // in place for its maker to remove.
  explicit TempTree(std::string made_elsewhere) : root_(std::move(made_elsewhere)), owned_(false) {}
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The root, without a trailing separator.
  const std::string& Root() const { return root_; }
  // Root + separator + relative path, "/" in it standing for the system's separator ("" gives the
  // root).
  std::string Path(std::string_view relative) const;
  // Creates the folders above `relative` as needed.
  void Write(std::string_view relative, std::string_view bytes) const;
  void MakeFolder(std::string_view relative) const;
  std::string Read(std::string_view relative) const;
#ifndef _WIN32
  // Permission bits (07777) of the entry, following links.
  unsigned Mode(std::string_view relative) const;
#endif

 private:
  std::string root_;
  bool owned_ = true;
};

// Result lines as a program prints them, each followed by "\n": one string to compare, whose
// failure message shows the lines as they would read.
std::string Joined(const std::vector<std::string>& lines);

// A program's output as its lines, without their "\n"; a last line without its "\n" is a fault, and
// shows as "<no newline>" after its text.
std::vector<std::string> SplitLines(const std::string& text);

// Reads a whole file as bytes; aborts the test when it cannot.
std::string ReadBytes(const std::string& path);

class RecordingView : public ExchangeView {
 public:
  void AppendResultLine(std::string_view line) override { Lines.emplace_back(line); }
  void ClearResultList() override {
    Lines.clear();
    ++Clears;
  }
  void SetClearEnabled(bool enabled) override { ClearEnabled = enabled; }

  std::vector<std::string> Lines;
  int Clears = 0;
  std::optional<bool> ClearEnabled;  // empty until the run sets it
};

// What a whole run showed and did.
struct RunOutcome {
  RecordingView view;
  std::int32_t changed = -1;
  ExchangeSummary summary;
};

RunOutcome RunRequest(const ExchangeRequest& request, const ExchangeOptions& options = {});

}  // namespace tovr::testing
