#include "engine/undo_run.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/result_lines.h"

namespace tovr {
namespace {

// The undo's lines, as a run shows its own.
class UndoLines {
 public:
  explicit UndoLines(ExchangeView& view) : view_(view) {}

  void Folder(const std::string& folder) {
    if (folder == folder_) return;
    folder_ = folder;
    if (folder.empty()) return;
    std::string shown = std::string(1, kPathSeparator) + folder;
    if (kPathSeparator != '/') std::replace(shown.begin(), shown.end(), '/', kPathSeparator);
    const std::string text = HeaderLine(shown);
    view_.AppendResult({ResultKind::Header, text, folder_, {}, {}, 0});
  }
  void File(const std::string& name) {
    const std::string text = FileLine(name);
    view_.AppendResult({ResultKind::File, text, folder_, name, {}, 0});
  }
  void Failure(const std::string& name, const std::string& reason) {
    const std::string text = FailureLine(name, reason);
    view_.AppendResult({ResultKind::Failure, text, folder_, name, reason, 0});
  }

 private:
  ExchangeView& view_;
  std::string folder_;
};

std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != kPathSeparator) path += kPathSeparator;
  path.append(name);
  return path;
}

void Split(const std::string& path, std::string& below, std::string& name) {
  const std::size_t slash = path.rfind('/');
  below = slash == std::string::npos ? "" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

UndoSummary UndoRun(const JournalPlace& place, std::string_view id, ExchangeView& view,
                    std::error_code& error) {
  UndoSummary summary;
  error.clear();
  std::vector<JournalRun> runs;
  if ((error = ListJournalRuns(place, runs))) return summary;
  const auto found = std::find_if(
      runs.begin(), runs.end(), [&](const JournalRun& run) { return id.empty() || run.Id == id; });
  if (found == runs.end()) return summary;
  JournalRun run = std::move(*found);
  summary.Found = true;
  summary.RunId = run.Id;
  if (!run.Undone.empty()) {
    summary.AlreadyUndone = true;
    return summary;
  }
  std::shared_ptr<FolderRef> journal;
  std::shared_ptr<FolderRef> run_folder;
  if ((error = OpenPrivateFolder(place.Folder, journal))) return summary;
  if ((error = OpenPrivateSubfolder(*journal, run.Id, false, run_folder))) return summary;

  view.ClearResultList();
  UndoLines lines(view);
  const std::string root = RootPath(run.Target);
  OpenFolder tree;
  const std::error_code root_error = tree.OpenRoot(root);
  ByteBuffer buffer;
  ByteBuffer old_buffer;
  // Puts one file back: an empty reason, or why it was left as it is.
  auto restore = [&](const JournalFile& file, const std::string& below,
                     const std::string& name) -> std::string {
    std::string folder = root;
    if (!below.empty()) {
      std::string native = below;
      if (kPathSeparator != '/') std::replace(native.begin(), native.end(), '/', kPathSeparator);
      folder = JoinPath(root, native);
    }
    std::error_code open_error = root_error ? root_error : tree.Open(folder, nullptr);
    FileRead read;
    if (!open_error) {
      read = tree.ReadFile(name, EntryKind::Unknown, JoinPath(folder, name), buffer);
      tree.Close();
    }
    const bool gone = open_error == std::errc::no_such_file_or_directory ||
                      (!open_error && read.Status == ReadStatus::Failed &&
                       read.Error == std::errc::no_such_file_or_directory);
    if (gone) return "no longer there";
    if (open_error) return open_error.message();
    if (read.Status == ReadStatus::Failed) return read.Error.message();
    if (read.Status != ReadStatus::Ok) return "not a regular file any more";
    if (HashText(read.Bytes) != file.NewHash) return "changed since the run";
    const FileRead old = ReadHeldFile(*run_folder, file.Kept, old_buffer);
    if (old.Status != ReadStatus::Ok || HashText(old.Bytes) != file.OldHash)
      return "its old text is missing from the journal";
    ContentReplacer replacer;
    std::error_code replace_error = replacer.Stage(read, old.Bytes);
    if (!replace_error) {
      const ReplaceResult result = replacer.Commit().front();
      replace_error = result.Error;
      if (!replace_error && !result.Replaced) replace_error = MakeError(RunError::ChangedDuringRun);
    }
    if (replace_error == MakeError(RunError::ChangedDuringRun)) return "changed since the run";
    return replace_error ? replace_error.message() : std::string();
  };
  // Last replaced first: a file the run reached twice (by two names, one pattern after another)
  // goes back step by step to its text from before the run.
  std::vector<std::string> reasons(run.Files.size());
  std::string below;
  std::string name;
  for (std::size_t i = run.Files.size(); i-- > 0;) {
    Split(run.Files[i].Path, below, name);
    reasons[i] = restore(run.Files[i], below, name);
  }
  // The lines in the run's order, as the run showed them.
  for (std::size_t i = 0; i < run.Files.size(); ++i) {
    Split(run.Files[i].Path, below, name);
    lines.Folder(below);
    if (reasons[i].empty()) {
      ++summary.RestoredCount;
      lines.File(name);
    } else {
      ++summary.FailureLines;
      lines.Failure(name, reasons[i]);
    }
  }
  run.Undone = NowShown();
  error = WritePrivateFile(*run_folder, std::string(kManifestName), ManifestText(run));
  return summary;
}

}  // namespace tovr
