// The ways tovr-cli prints a run: the window's lines, one JSON object a line, or a patch.
#pragma once

#include <cstdio>
#include <string_view>

#include "engine/exchange_run.h"

namespace tovr::cli {

// Writes each result line as the window's list would show it. stdio's buffer (full when the output
// is a file or a pipe) keeps a run over a large tree from costing a system call per line.
class StdoutView : public ExchangeView {
 public:
  void AppendResultLine(std::string_view line) override;
  // The engine empties the list before its first line; standard output starts empty anyway.
  void ClearResultList() override {}
  void SetClearEnabled(bool) override {}
};

// One JSON object a line, for scripts. Names are bytes and JSON is UTF-8: a byte that is no part
// of a UTF-8 character shows as U+FFFD.
class JsonView : public StdoutView {
 public:
  void AppendResult(const ResultLine& line) override;
};

// A dry run as a patch: the diffs alone on standard output, the result lines on standard error.
class DiffView : public StdoutView {
 public:
  void AppendResultLine(std::string_view line) override;
  void PreviewRewrite(std::string_view path, std::string_view old_bytes,
                      std::string_view new_bytes) override;
};

void PrintTo(std::FILE* stream, std::string_view text);

}  // namespace tovr::cli
