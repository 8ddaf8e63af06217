#include "engine/undo_run.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/exchange_runner.h"
#include "engine/journal_manifest.h"
#include "engine/listed_folders.h"
#include "engine/platform.h"
#include "engine/result_lines.h"
#include "engine/run_session.h"

namespace tovr {
namespace {

// A later record's hashes for an earlier one: a file a later pattern rewrote again, or one rebuilt
// from another program's edit.
struct Amend {
  std::string OldHash;
  std::string NewHash;
};

// Putting back: a file that still holds what the run wrote gets the old text the journal kept.
class UndoRule : public ReplayRule<JournalFile> {
 public:
  explicit UndoRule(const FolderRef& run_folder) : run_folder_(run_folder) {}

  RewriteResult Unreadable(const FileRead& read) override {
    if (read.Status == ReadStatus::NotRegular)
      return {RewriteStatus::Failed, MakeError(JournalError::NotRegularAnyMore)};
    if (read.Error == std::errc::no_such_file_or_directory)
      return {RewriteStatus::Failed, MakeError(JournalError::NoLongerThere)};
    return {RewriteStatus::Failed, read.Error};
  }

  std::int64_t ModifiedTime(std::size_t index) const override { return RecordAt(index).ModifiedNs; }

 protected:
  RewriteResult BuildFrom(const JournalFile& record, std::string_view bytes,
                          std::string& out) override {
    const std::string hash = HashText(bytes);
    // Already as it was before the run (put back by an undo that was stopped, or never replaced
    // by a run that was cut short): nothing to do, and nothing to say.
    if (hash == record.OldHash) return {};
    if (hash != record.NewHash)
      return {RewriteStatus::Failed, MakeError(JournalError::ChangedSinceRun)};
    if (std::error_code error = KeptText(record, out)) return {RewriteStatus::Failed, error};
    return {RewriteStatus::Rewritten, {}, 0};
  }

  bool RebuildFrom(const JournalFile& record, std::string_view current, std::string& out) override {
    return HashText(current) == record.NewHash && !KeptText(record, out);
  }

 private:
  // The old text the record names, as it was kept: a copy damaged since is never written back.
  std::error_code KeptText(const JournalFile& record, std::string& out) const {
    ByteBuffer buffer;
    const FileRead kept = ReadHeldFile(run_folder_, record.Kept, buffer);
    if (kept.Status != ReadStatus::Ok) return MakeError(JournalError::KeptTextMissing);
    if (HashText(kept.Bytes) != record.OldHash) return MakeError(JournalError::KeptTextDamaged);
    out.assign(kept.Bytes);
    return {};
  }

  const FolderRef& run_folder_;
};

// The kept old texts of the run folder ("old-N"), by number.
std::vector<std::uint64_t> KeptNumbers(const FolderRef& run_folder) {
  FolderListing listing;
  std::vector<std::uint64_t> numbers;
  if (ListHeldFolder(run_folder, listing)) return numbers;
  for (const std::string& name : listing.Files) {
    std::uint64_t number = 0;
    if (IsKeptName(name, &number)) numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace

UndoSummary UndoRun(const JournalPlace& place, std::string_view run, ExchangeView& view,
                    std::error_code& error, const ExchangeOptions& options,
                    std::string_view folder) {
  UndoSummary summary;
  error = FindRun(place, std::string(run), std::string(folder), summary.RunId);
  if (error == MakeError(JournalError::NoRun)) {
    error.clear();
    return summary;
  }
  summary.Found = !summary.RunId.empty();
  if (error) return summary;

  std::shared_ptr<FolderRef> journal;
  std::shared_ptr<FolderRef> run_folder;
  FileHandle lock;
  RunManifest manifest;
  if ((error = OpenJournal(place, false, journal))) return summary;
  if ((error = OpenPrivateSubfolder(*journal, summary.RunId, false, run_folder))) return summary;
  // One undo at a time, and never of a run still going.
  if ((error = platform::TryLock(*run_folder, lock))) return summary;
  if ((error = manifest.Open(run_folder))) return summary;
  // One pass gives the summary, the amendments (they follow the records they amend) and the
  // highest record.
  std::unordered_map<std::uint64_t, Amend> amends;
  std::uint64_t last = 0;
  const JournalRun recorded =
      manifest.Summary(summary.RunId, [&](ManifestReader::Line line, const JournalFile& file) {
        if (line == ManifestReader::Line::File) last = std::max(last, file.Number);
        if (line != ManifestReader::Line::Amend) return;
        Amend& amend = amends[file.Number];
        if (!file.OldHash.empty()) amend.OldHash = file.OldHash;
        if (!file.NewHash.empty()) amend.NewHash = file.NewHash;
      });
  if (recorded.Damaged) {
    error = MakeError(JournalError::Damaged);
    return summary;
  }
  if (!recorded.Undone.empty()) {
    summary.AlreadyUndone = true;
    return summary;
  }

  const std::string root = RootPath(recorded.Target);
  ExchangeRequest request{recorded.Target, {}, {}, {}, recorded.IncludeSubfolders};
  UndoRule rule(*run_folder);
  std::int32_t restored = 0;
  view.ClearResultList();
  RunSession session(request, view, restored, options, &rule);
  ExchangeRunner& runner = session.Runner();
  if (!session.EnoughOpenFiles()) {
    summary.FailureLines = runner.FailureLines();
    return summary;
  }
  if (!session.OpenTarget(root)) {
    error = session.Summary().TargetError;
    return summary;
  }
  // The run's target is opened by its path as a run opens it; it must be the very folder the run
  // changed, not another one put at that path since.
  if (!manifest.OlderFormat() && session.Summary().TargetId != recorded.TargetId) {
    error = MakeError(JournalError::NotTheFolder);
    return summary;
  }
  // What a killed undo of this run, or the killed run itself, left beside the pages goes first, as
  // far as the journal proves it theirs; this undo's own files are noted in the run's folder too.
  const std::int32_t leftovers = session.ClearLeftovers(place, summary.RunId, run_folder);
  session.NoteOwnFilesIn(run_folder);
  // A run cut short between keeping an old text and writing its record down cannot have happened
  // (the record comes first), but a journal is input from outside: what no record names is said.
  std::int32_t unrecorded = 0;
  for (const std::uint64_t number : KeptNumbers(*run_folder)) {
    if (number > last) {
      runner.ShowRunFailure(KeptName(number), MakeError(JournalError::Unrecorded));
      ++unrecorded;
    }
  }
  FileHandle appended;
  const bool writable = !manifest.OlderFormat() &&
                        !platform::OpenAppend(*run_folder, std::string(kManifestName), appended);
  auto append = [&](const std::string& line) {
    if (!writable) return std::error_code(MakeError(RunError::CannotKeepOldText));
    std::error_code failed = platform::WriteAll(appended, line, std::string(kManifestName));
    if (!failed) failed = platform::FlushData(appended.get(), std::string(kManifestName));
    return failed;
  };
  if (writable) append(UndoStartLine(NowShown()));

  // The run's records, a folder at a time, in the order the run wrote them, each amended.
  std::size_t older_at = 0;
  if (!manifest.OlderFormat()) manifest.Reader().Rewind();
  ListedFolders<JournalFile> folders(
      [&](JournalFile& record) {
        if (manifest.OlderFormat()) {
          if (older_at >= manifest.OlderFiles().size()) return false;
          record = manifest.OlderFiles()[older_at++];
        } else {
          for (;;) {
            const ManifestReader::Line line = manifest.Reader().Next(record);
            if (line == ManifestReader::Line::End) return false;
            if (line == ManifestReader::Line::File) break;
          }
        }
        const auto amended = amends.find(record.Number);
        if (amended != amends.end()) {
          if (!amended->second.OldHash.empty()) record.OldHash = amended->second.OldHash;
          if (!amended->second.NewHash.empty()) record.NewHash = amended->second.NewHash;
        }
        return true;
      },
      [](const JournalFile& record) -> const std::string& { return record.Path; }, root);
  rule.SetRecords(&folders.Records());
  runner.StepThrough(folders, root);
  const ExchangeSummary ended = session.Finish();
  summary.RestoredCount = restored;
  summary.FailureLines = ended.FailureLines;
  summary.Counts = ended.Counts;
  summary.Stopped = ended.Stopped;
  if (summary.Stopped) return summary;
  // Undone: marked so, and, when every file went back, its old texts are given back at once.
  if (manifest.OlderFormat()) {
    // The older manifest is one document, never rewritten: a mark beside it says it is undone.
    error = WritePrivateFile(*run_folder, "undone", NowShown());
    return summary;
  }
  // A file refused keeps the run to be undone, as the undo's start line without its end says, and
  // keeps its old text: once the user takes the edit back, another undo puts the file back.
  summary.Refused = summary.FailureLines - unrecorded - leftovers;
  if (summary.Refused > 0) return summary;
  error = append(UndoneLine(NowShown(), static_cast<std::uint64_t>(restored)));
  if (!error && summary.FailureLines == 0) {
    for (const std::uint64_t number : KeptNumbers(*run_folder))
      platform::RemoveFile(*run_folder, KeptName(number));
    (void)WritePrivateFile(*run_folder, "size", "4096");
  }
  return summary;
}

}  // namespace tovr
