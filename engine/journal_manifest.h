// The run journal's manifest: what one run replaced, in the run's folder, as lines of JSON that
// are only ever appended to. A header first; then, for each file, a record written and flushed
// before the file is replaced; then whatever happens to the run later (its end, an undo). So the
// manifest costs the same per file at any size, and a run killed at any point can be undone as far
// as it went.
//
// A manifest is input from outside like any file (another user may have written it): every line is
// checked, names are plain, paths stay below the target folder, and a damaged one is said, never
// guessed at.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_system.h"

namespace tovr {

inline constexpr std::string_view kManifestName = "journal.jsonl";
// The manifest of runs before this format: one JSON document, written whole after each batch.
inline constexpr std::string_view kOlderManifestName = "manifest.json";

// One replaced file, as its record says.
struct JournalFile {
  std::uint64_t Number = 0;
  std::string Path;     // below the target folder, "/" between folders
  std::string OldHash;  // XXH3-128 of the old and the new text, in hexadecimal
  std::string NewHash;
  std::string Kept;             // the name of the old text in the run's folder ("old-N")
  std::int64_t ModifiedNs = 0;  // the file's modification time before the run (0: not known)
};

// What `--runs` shows of a run, and what undo checks first.
struct JournalRun {
  std::string Id;  // the run's folder name
  std::string Started;
  std::string Ended;         // empty for a run that never ended (the process was killed)
  std::string Undone;        // when it was undone, or empty
  bool UndoStarted = false;  // an undo began (and, without Undone, did not finish)
  std::string Target;
  FileId TargetId;
  std::string FindText;
  std::string ReplaceText;
  std::uint64_t Pairs = 0;  // a run of many pairs: how many, in place of the two texts
  std::string PatternList;
  bool IncludeSubfolders = true;
  bool KeepLineEndings = false;
  std::uint64_t FileCount = 0;
  bool Damaged = false;      // a line of the manifest is not what this program writes
  bool OlderFormat = false;  // a manifest of an earlier version of the program
};

// The name under which a run's folder keeps the old text of its record `number` ("old-N"), and
// whether `name` is one (its number in `number`).
std::string KeptName(std::uint64_t number);
bool IsKeptName(std::string_view name, std::uint64_t* number = nullptr);

// The text hash the journal keeps of a file's bytes.
std::string HashText(std::string_view bytes);

// The lines of a manifest, each ending in "\n".
std::string HeaderLine(const JournalRun& run);
std::string FileRecordLine(const JournalFile& file);
// Whether a record of a file by `path` can be read back: a system that allows any byte but NUL and
// "/" in a name, and paths of any length, can still give a path no record line holds.
bool IsRecordablePath(std::string_view path);
// A later rewrite of a file the run had already replaced (by a later pattern), or a file rebuilt
// from another program's edit: its record's hashes from now on. An empty hash stays as it was.
std::string AmendLine(std::uint64_t number, std::string_view old_hash, std::string_view new_hash);
std::string EndLine(std::string_view ended, std::uint64_t files);
std::string UndoStartLine(std::string_view started);
std::string UndoneLine(std::string_view undone, std::uint64_t restored);

// Reads a manifest a line at a time, never holding it whole.
class ManifestReader {
 public:
  // `bytes` is read in pieces through `read(to, count, offset)` (bytes read, 0 at the end, -1 on
  // an error).
  using Read = std::function<long long(char* to, std::size_t count, std::uint64_t offset)>;
  explicit ManifestReader(Read read) : read_(std::move(read)) {}

  enum class Line { File, Amend, Other, End };
  // Told of each file record and each amendment as the summary goes by.
  using Seen = std::function<void(Line line, const JournalFile& file)>;
  // The header, then the whole manifest summed up; false when it cannot be read. `run.Damaged`
  // tells a manifest with a line that is not ours.
  bool ReadSummary(JournalRun& run, const Seen& seen = {});
  // From the start again: each file's record, with the amendments that follow it applied by the
  // caller. False at the end (or on a damaged line: `Damaged()`).
  void Rewind();
  Line Next(JournalFile& file);
  bool Damaged() const { return damaged_; }

 private:
  bool NextLine(std::string_view& line);

  Read read_;
  std::string buffer_;
  std::size_t at_ = 0;
  std::uint64_t offset_ = 0;
  bool eof_ = false;
  bool damaged_ = false;
  bool header_read_ = false;
};

// A manifest of the earlier format, read whole (it was bounded by the runs it belongs to): its
// summary and its files. False when it is damaged.
bool ParseOlderManifest(std::string_view text, JournalRun& run, std::vector<JournalFile>* files);

// Whether `path` is a plain path below a folder: names separated by "/", none empty, "." or "..",
// no NUL, not absolute.
bool IsPlainRelativePath(std::string_view path);

// The time now as the journal shows it ("2025-06-13 09:15:02Z"), and as a run's id begins
// ("20250613T091502.318204Z"): UTC to the microsecond, so that ids sort as runs started.
void Now(std::string& id_part, std::string& shown);
std::string NowShown();

}  // namespace tovr
