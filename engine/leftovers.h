// What a run or an undo leaves beside its pages when it is killed (its new texts, the copies of old
// texts it writes pages in place from, the second names of replaced files), proved its own and
// removed by the next session over the same target folder.
//
// A name proves nothing: whoever may write a folder may give a file our form of name, or put a link
// or another file's second name under it. What proves a file ours is a note in the journal, whose
// folders only their user may write: each own file is noted by its folder and its name just before
// it is made, and by its identity as soon as it exists, and the note is let go of once the file is
// renamed or removed (OwnFileLog). A later session removes a file only when the session that noted
// it is over (its run folder's lock is free, or is the later session's own) and the file under
// that name is still the very one noted: a regular file, reached without a link, of that identity,
// and, for a new text, with no other name. One the session was killed in the middle of making,
// before its identity was noted, goes only as it was made: empty, with one name, the user's alone.
// A copy of an old text goes only while its page holds one of its two texts whole: otherwise it may
// be the only whole old text left, and it stays, said.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "engine/file_system.h"
#include "engine/platform.h"

namespace tovr {

struct JournalPlace;

// The own files of one session, noted in the log of a run folder of the journal while they are
// there (one session at a time: each holds the folder, and takes over the notes the one before it
// left). A note is a line written just before its file is made and another as soon as it exists,
// each kept by the system once written (lost only with the machine, never with the process); what
// is let go of is dropped from the log when it has grown, so that the log stays the size of a few
// batches at any size of run.
class OwnFileLog final : public OwnFileNotes {
 public:
  // A new log in the run folder `run`, held by the session, of a session over the target folder
  // `target` whose path is `root_size` bytes long. Null, with `error`, when it cannot be written;
  // the session then goes on, and what a kill leaves of it is only reported.
  static std::unique_ptr<OwnFileLog> Begin(std::shared_ptr<FolderRef> run, const FileId& target,
                                           std::size_t root_size, std::error_code& error);
  ~OwnFileLog() override;
  OwnFileLog(const OwnFileLog&) = delete;
  OwnFileLog& operator=(const OwnFileLog&) = delete;

  std::uint64_t Making(const MadeOwnFile& made) override;
  void Made(std::uint64_t noted, const FileId& id) override;
  void Gone(std::uint64_t noted) override;
  // The session's end: the log goes when every file it noted is gone; the notes of files still
  // there stay.
  void End();

 private:
  OwnFileLog() = default;
  // Appends `line`, a note of the file `number`; false when the log cannot be written any more.
  bool Append(std::uint64_t number, std::string line);
  // The log rewritten with the notes of the files still there, and open to be written on.
  std::error_code Rewrite();

  std::mutex mutex_;
  std::shared_ptr<FolderRef> run_;
  FileHandle file_;
  std::string header_;
  std::size_t root_size_ = 0;
  std::uint64_t last_ = 0;
  std::map<std::uint64_t, std::string> live_;  // the notes of the files there, by number
  std::size_t live_bytes_ = 0;
  std::size_t written_ = 0;  // the log's size
  bool broken_ = false;      // it could not be written: nothing more is noted
};

// One own file a session noted, as its log gives it.
struct NotedOwnFile {
  OwnFileRole Role = OwnFileRole::NewText;
  std::string Folder;  // below the target folder, "/" between folders; empty for the folder itself
  std::string Name;    // its name there, of the run's own form
  // The file it was made as; not known of one that the session was killed in the middle of making.
  bool Identified = false;
  FileId Id;
  // Of a copy of an old text: its page's name in that folder, and the hashes of the page's texts.
  std::string Page;
  std::string OldHash;
  std::string NewHash;
};

// What became of one noted file.
enum class Leftover {
  Removed,      // it was the very file noted, and is removed
  NotOurs,      // nothing of that name, or not the file noted: what is there is someone else's
  HalfWritten,  // a copy that holds the only whole old text of a page left half written: it stays
  Stays,        // it could not be looked at or removed now: noted still, for a later session
};

// Removes the entry `noted.Name` of the held folder `folder` when it is still the file noted,
// never following a link and never opening anything but a regular file.
Leftover RemoveLeftover(const FolderRef& folder, const NotedOwnFile& noted);

// Hands each own file that a killed session over the target folder `target` noted to `settle`,
// which says whether its note is done with: the logs of the run folders of the journal at `place`
// that no session holds, and of `held`, the run folder `held_id` that the caller holds (an undo's),
// if any. Each log then keeps only what is not done with, and goes when nothing is left.
void SettleLeftovers(const JournalPlace& place, const FileId& target, const std::string& held_id,
                     const std::shared_ptr<FolderRef>& held,
                     const std::function<bool(const NotedOwnFile& noted)>& settle);

}  // namespace tovr
