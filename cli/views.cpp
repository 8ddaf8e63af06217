/*
 * Prints a run's results for the command line. StdoutView writes each result line to standard
 * output. JsonView turns each ResultLine into one JSON object and hands it to that same line
 * writer. DiffView moves the lines to standard error so that the patch alone reaches standard
 * output. PlanningView records each previewed rewrite in its plan before passing it on.
 * SummaryLine and SummaryRecord turn a run's Totals into its closing line or record.
 */
#include "cli/views.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "engine/unified_diff.h"

namespace tovr::cli {

// Writes the bytes unchanged through fwrite, so a '%' in a name is never read as a format
// directive and no newline is added.
void PrintTo(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

namespace {

// The length of the UTF-8 character at the start of `text`, or 0 when there is none.
std::size_t Utf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Precondition: text is non-empty, which holds because PutName only calls this while bytes
  // remain.
  const unsigned char lead = byte(0);
  // The lead byte chooses the length: 0xC0 and 0xC1 could only start over-long forms, 0xF5 and up
  // would pass U+10FFFF, and 0x80 to 0xBF are continuations, so all of these give 0; for example,
  // 0xCE gives 2.
  std::size_t length = lead < 0x80                   ? 1
                       : lead >= 0xC2 && lead < 0xE0 ? 2
                       : lead >= 0xE0 && lead < 0xF0 ? 3
                       : lead >= 0xF0 && lead < 0xF5 ? 4
                                                     : 0;
  // A sequence cut off by the end of the text is no character either.
  if (length == 0 || length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  // Over-long forms, surrogates and code points past U+10FFFF are no characters.
  if (length == 3 && ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0)))
    return 0;
  // For example, F0 8F would start an over-long form of a code point below U+10000, and F4 90
  // would pass U+10FFFF.
  if (length == 4 && ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90)))
    return 0;
  return length;
}

// A name as JSON holds it. Names are bytes and JSON is UTF-8: a name that is not UTF-8 is shown
// with each stray byte as \xNN (and each backslash of its own doubled), and its exact bytes follow
// under `<key>_bytes`, so that no name is ever reported as another.
void PutName(nlohmann::json& object, const char* key, std::string_view name) {
  std::string shown;
  bool exact = true;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = Utf8Length(name.substr(at));
    // A byte that starts no valid character becomes four characters (0xFF gives \xff) and marks
    // the name as inexact.
    if (length == 0) {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto stray = static_cast<unsigned char>(name[at++]);
      shown += "\\x";
      shown += kHex[stray >> 4];
      shown += kHex[stray & 15];
      exact = false;
      continue;
    }
    // Doubling the backslash means a name holding a literal \x41 shows as \\x41, so it cannot pass
    // for an escaped byte.
    if (name[at] == '\\') shown += '\\';
    shown.append(name.substr(at, length));
    at += length;
  }
  // A name that is all valid UTF-8 is stored as it is, with no backslash doubled and no _bytes
  // key.
  if (exact) {
    object[key] = name;
    return;
  }
  object[key] = shown;
  // For example, the name "a" followed by byte 0xFF gives the shown text a\xff and the bytes [97,
  // 255].
  std::vector<unsigned> bytes;
  for (const char c : name) bytes.push_back(static_cast<unsigned char>(c));
  object[std::string(key) + "_bytes"] = bytes;
}

}  // namespace

void StdoutView::AppendResultLine(std::string_view line) {
  // Each line ends in LF alone, and nothing is flushed here; the stdio buffer decides when the
  // line is written.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void SayCannotList(std::string_view target, const std::error_code& error) {
  PrintTo(stderr, std::string(kProgramName) + ": cannot list " + EscapeName(target) + ": " +
                      error.message() + "\n");
}

void StdoutView::ShowWaiting() {
  PrintTo(stderr, std::string(kProgramName) +
                      ": another run over this folder is under way; waiting for it to end\n");
}

void JsonView::AppendResult(const ResultLine& line) {
  nlohmann::json object;
  // Any kind that is not Header, File or Notice is written as "failure".
  object["kind"] = line.Kind == ResultKind::Header   ? "header"
                   : line.Kind == ResultKind::File   ? "file"
                   : line.Kind == ResultKind::Notice ? "notice"
                                                     : "failure";
  PutName(object, "folder", line.Folder);
  if (line.Kind != ResultKind::Header) PutName(object, "name", line.Name);
  if (line.Kind == ResultKind::Failure || line.Kind == ResultKind::Notice)
    object["reason"] = line.Reason;
  if (line.Kind == ResultKind::File) object["replacements"] = line.Replacements;
  // Per-pair counts appear only when the engine gave them and SetPairs was called, and each
  // count.Pair must be an index into that vector.
  if (line.Kind == ResultKind::File && line.PairCounts != nullptr && pairs_ != nullptr) {
    nlohmann::json pairs = nlohmann::json::array();
    for (const PairCount& count : *line.PairCounts)
      pairs.push_back({{"line", (*pairs_)[count.Pair].Line}, {"replacements", count.Count}});
    object["pairs"] = std::move(pairs);
  }
  // An indent of -1 keeps the object on one line, and replace turns any invalid UTF-8 left (in
  // Reason, say) into U+FFFD instead of throwing.
  AppendResultLine(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void PlanningView::PreviewRewrite(std::string_view path, std::string_view old_bytes,
                                  std::string_view new_bytes) {
  // The collector takes the rewrite before the inner view previews it, so the plan holds every
  // file the dry run would change.
  collector_.Add(path, old_bytes, new_bytes);
  inner_.PreviewRewrite(path, old_bytes, new_bytes);
}

std::string SummaryLine(const Totals& totals) {
  const RunCounts& c = totals.Counts;
  // The singular is used only for exactly 1, so 0 gives "0 files".
  const auto many = [](std::uint64_t count, const char* one, const char* more) {
    return std::to_string(count) + " " + (count == 1 ? one : more);
  };
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", totals.Seconds);
  // For a dry run of 2 folders, 5 files, 1 rewritten and 3 replacements, this gives "2 folders and
  // 5 files looked at, 1 file would be rewritten, 3 occurrences would be replaced, 0 "!" lines,
  // 0.50 s".
  const char* would = totals.DryRun ? " would be" : "";
  const std::string said =
      many(c.Failures, "\"!\" line", "\"!\" lines") +
      (c.Notices > 0 ? ", " + many(c.Notices, "\"?\" line", "\"?\" lines") : std::string()) + ", " +
      seconds;
  // An undo goes through its run's files, not through folders, and replaces no occurrence.
  if (totals.Undo)
    return many(c.Files, "file", "files") + " looked at, " + many(c.Rewritten, "file", "files") +
           " put back, " + said;
  // With 2 pairs, " (of 2 pairs)" follows the occurrence count.
  const std::string of_pairs = totals.Pairs.empty()
                                   ? std::string()
                                   : " (of " + many(totals.Pairs.size(), "pair", "pairs") + ")";
  return many(c.Folders, "folder", "folders") + " and " + many(c.Files, "file", "files") +
         " looked at, " + many(c.Rewritten, "file", "files") + would + " rewritten, " +
         many(c.Replacements, "occurrence", "occurrences") + of_pairs + would + " replaced, " +
         said;
}

std::string SummaryRecord(const Totals& totals) {
  const RunCounts& c = totals.Counts;
  // ordered_json keeps insertion order, so "kind" is always the first key.
  nlohmann::ordered_json object = {
      {"kind", "summary"},      {"dry_run", totals.DryRun}, {"folders", c.Folders},
      {"files", c.Files},       {"rewritten", c.Rewritten}, {"replacements", c.Replacements},
      {"failures", c.Failures}, {"notices", c.Notices},     {"seconds", totals.Seconds}};
  // "undo" and "run_id" appear only when they are set.
  if (totals.Undo) object["undo"] = true;
  if (!totals.RunId.empty()) object["run_id"] = totals.RunId;
  // Each pair by its line in the pairs file, with its texts, as bytes shown in UTF-8.
  if (!totals.Pairs.empty()) {
    nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < totals.Pairs.size(); ++i) {
      // A pair with no matching PairTotals entry reports zero files and zero replacements.
      const ExchangeSummary::PairTotal total =
          i < totals.PairTotals.size() ? totals.PairTotals[i] : ExchangeSummary::PairTotal{};
      pairs.push_back({{"line", totals.Pairs[i].Line},
                       {"from", totals.Pairs[i].From},
                       {"to", totals.Pairs[i].To},
                       {"files", total.Files},
                       {"replacements", total.Replacements}});
    }
    object["pairs"] = std::move(pairs);
  }
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void DiffView::AppendResultLine(std::string_view line) {
  // The result lines go to standard error, which keeps standard output for the patch alone.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

void DiffView::PreviewRewrite(std::string_view path, std::string_view old_bytes,
                              std::string_view new_bytes) {
  // Only the diff built by UnifiedDiff reaches standard output, with nothing added around it.
  const std::string diff = UnifiedDiff(path, old_bytes, new_bytes);
  std::fwrite(diff.data(), 1, diff.size(), stdout);
}

}  // namespace tovr::cli
