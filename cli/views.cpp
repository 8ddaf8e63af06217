#include "cli/views.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/unified_diff.h"

namespace tovr::cli {

void PrintTo(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

void StdoutView::AppendResultLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void JsonView::AppendResult(const ResultLine& line) {
  nlohmann::json object;
  object["kind"] = line.Kind == ResultKind::Header ? "header"
                   : line.Kind == ResultKind::File ? "file"
                                                   : "failure";
  object["folder"] = line.Folder;
  if (line.Kind != ResultKind::Header) object["name"] = line.Name;
  if (line.Kind == ResultKind::Failure) object["reason"] = line.Reason;
  if (line.Kind == ResultKind::File) object["replacements"] = line.Replacements;
  AppendResultLine(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void DiffView::AppendResultLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

void DiffView::PreviewRewrite(std::string_view path, std::string_view old_bytes,
                              std::string_view new_bytes) {
  const std::string diff = UnifiedDiff(path, old_bytes, new_bytes);
  std::fwrite(diff.data(), 1, diff.size(), stdout);
}

}  // namespace tovr::cli
