// The platform seam: the few whole tasks the engine asks of the operating system.
//
// Everything that needs <dirent.h>, <unistd.h> or <windows.h> lives in the platform halves of
// file_system.cpp; this header uses standard types only. Errors are values (std::error_code); no
// exception leaves these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tovr {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// What a listing says an entry is, so that nothing but a regular file is ever opened as text.
enum class EntryKind : unsigned char {
  Regular,
  Link,     // a symbolic link: followed only to a file below the target folder
  Special,  // a pipe, socket or device: never opened
  Unknown,  // the listing did not say; asked of the file system without following links
};

// One folder's entries in the order the system lists them. Only real folders are subfolders;
// links, pipes and everything else are files, so a link to a folder is never walked into.
struct FolderListing {
  std::vector<std::string> Files;
  std::vector<EntryKind> FileKinds;  // one for each of Files
  std::vector<std::string> Subfolders;
  // Files named as one of the run's own temporary files: never pages, whatever the pattern.
  std::vector<std::string> Temporaries;

  // Empties it, keeping its storage for the next folder.
  void Clear() {
    Files.clear();
    FileKinds.clear();
    Subfolders.clear();
    Temporaries.clear();
  }
};

// Lists `path` (which carries no trailing separator; the empty path is the file-system root).
// `out` is emptied first and its storage reused.
std::error_code ListFolder(const std::string& path, FolderListing& out);

// Which file a path leads to, after links: two paths with equal ids are the same file.
struct FileId {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileIdHash {
  std::size_t operator()(const FileId& id) const {
    return std::hash<std::uint64_t>()(id.Inode * 0x9E3779B97F4A7C15ull ^ id.Device);
  }
};

// A file as it was read: any change by another program since shows in one of these.
struct FileStamp {
  FileId Id;
  std::uint64_t Size = 0;
  std::int64_t ModifiedNs = 0;
  std::int64_t ChangedNs = 0;
  std::uint64_t Links = 1;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The reasons a run gives of its own, beside the system's.
enum class RunError {
  OutsideTarget = 1,     // a link that leads out of the target folder
  ChangedDuringRun,      // another program kept changing the file while the run read it
  NotText,               // a file that is not text in the narrow code page
  LeftByInterruptedRun,  // one of our own temporary files, from a run that was killed
  NotEnoughMemory,
  CannotRemoveOwnFiles,  // a folder where our temporary files could not be removed again
  CannotKeepOldText,     // the run journal could not take the file's old text
  NotOwned,              // a folder or file of the tool's own that another user owns
  WritableByOthers,      // a folder or file of the tool's own that another user may write
  InUse,                 // a run or an undo holds it
  InJournal,             // the run journal's own folder, or a link into it
  TooFewOpenFiles,       // the limit on open files is too low for a run
  ForeignLinks,          // other names of a file that its folder's owner could not have made
  CapabilityNotKept,     // a file capability that an in-place write would drop
  BadExclusion,          // a "!" piece of the pattern list that is no glob to leave files out by
  LeftOut,               // a folder or file the run leaves out, reached by a link or a listed path
  HalfWritten,           // a page an interrupted run was writing in place when it was killed
};
const std::error_category& RunErrorCategory();
inline std::error_code MakeError(RunError error) {
  return std::error_code(static_cast<int>(error), RunErrorCategory());
}

// An open file, held by the engine (engine/platform.h).
class FileHandle;

// What a run leaves out below its target folder (engine/target_patterns.h).
struct Exclusions;

// A folder held open by the run (platform-defined). Shared by the files read from it, so that a
// file is replaced in the very folder it was read from, whatever happens to the folder's path.
struct FolderRef;

// Where a file that was read lives: the folder it was found in after links, and its name there.
struct FileSpot {
  std::shared_ptr<FolderRef> Folder;
  std::string Name;
  std::string Path;  // the path the run reached it by, for messages
};

// A growable byte buffer that, unlike std::string, does not zero what it is about to overwrite.
class ByteBuffer {
 public:
  // At least `size` bytes; the first `keep` bytes are kept, the rest is not initialised.
  char* Reserve(std::size_t size, std::size_t keep = 0);
  char* data() { return data_.get(); }
  std::size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

enum class ReadStatus {
  Ok,          // the bytes are in the buffer
  NotRegular,  // a folder, pipe, device, socket or a link leading nowhere: never treated as text
  Failed,      // the file could not be read; see `Error` (a link leading outside among them)
};

struct FileRead {
  ReadStatus Status = ReadStatus::Failed;
  std::error_code Error;
  FileId Id;
  FileStamp Stamp;
  FileSpot Spot;
  std::string_view Bytes;  // points into the caller's buffer
};

// The folders of one tree: its root (the target folder, opened by the path given: opening that is
// the job) and the folders below it, each reached from a folder the run holds, never by a path
// looked up again from the root of the file system, and never through a link. A file read is
// the file its folder holds under that name; a link among the files is followed only when it
// leads to a file below the root.
struct LinkEnd;

class OpenFolder {
 public:
  OpenFolder();
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  // Opens the tree's root `path` (no trailing separator; empty for the file-system root).
  std::error_code OpenRoot(const std::string& path);
  // Opens `path`, the root or a folder below it, and unless `listing` is null lists it there. On
  // an error the folder is not open.
  std::error_code Open(const std::string& path, FolderListing* listing);
  bool IsOpen() const;
  // The open folder, for work on it while this object goes on to other folders.
  std::shared_ptr<FolderRef> Held() const { return open_; }
  // The tree's root, held.
  std::shared_ptr<FolderRef> Root() const { return root_; }
  // A folder that is never listed or read from (the run journal's own, wherever the target is):
  // opening it gives RunError::InJournal, and so does reading a file through a link into it.
  void LeaveOut(std::shared_ptr<FolderRef> folder);
  // What the run leaves out below the root (kept by the caller while this object is used): a
  // folder left out is never opened, and a file in one, or left out itself, is never read, by
  // whatever path or link the run reached it (RunError::LeftOut).
  void LeaveOut(const Exclusions* exclusions) { exclusions_ = exclusions; }
  // Makes `folder`, held since it was opened as `path` by this object, the open folder again.
  void Use(const std::string& path, std::shared_ptr<FolderRef> folder) {
    open_ = std::move(folder);
    path_ = path;
  }
  // Reads the entry `name` of the open folder, of the kind its listing gave; `path` is its full
  // path.
  FileRead ReadFile(const std::string& name, EntryKind kind, const std::string& path,
                    ByteBuffer& buffer);
  void Close();

  // How many folders below the root the walk keeps open on its way down, from the process's limit
  // on open files: a low limit costs speed, never files.
  std::size_t KeptDepth() const;

 private:
  // What the system needs besides (on POSIX, the folders kept open on the way down).
  struct State;
  std::unique_ptr<State> state_;
  std::shared_ptr<FolderRef> root_;
  std::string root_path_;
  std::shared_ptr<FolderRef> open_;
  std::string path_;
  std::shared_ptr<FolderRef> left_out_;
  FileId left_out_id_;
  // Where the link `name` of the open folder leads, when that is a regular file below the root:
  // each system follows it its own way, and the shared ReadFile judges the end.
  std::error_code FollowLink(const std::string& name, const std::string& path, LinkEnd& end) const;
  // Whether `folder`, opened just now, is the one left out.
  bool IsLeftOut(const FolderRef& folder) const;
  // Whether `folder`, which a link leads into, is the one left out or below it.
  bool LeadsIntoLeftOut(const FolderRef& folder) const;
  // Whether `below`, a path below the root as the system names its folders ("/" between them),
  // lies in what the exclusions leave out; the names before byte `from` are known to be in. The
  // last name is a folder's when `folder`.
  bool LeftOutBelow(std::string_view below, std::size_t from, bool folder) const;
  const Exclusions* exclusions_ = nullptr;
};

// ---- A quick look through a file, ahead of the run ----

enum class LookStatus {
  Done,        // every byte was seen
  Stopped,     // `see` asked to stop
  NotRegular,  // not a regular file: never read
  Failed,      // anything else (a link, an error, a file that grew): the run reads it itself
};

// Reads the regular file `name` of `folder` (opened without following a link), up to the size it
// had when opened, handing it to `see` piece by piece, each piece beginning with the last
// `overlap` bytes of the one before, so that no text of up to `overlap` + 1 bytes can fall
// between two; `last` is set for the piece that ends where the file ends. The memory taken is a
// piece's, whatever the file's size. No fault of the test seam reaches it: a look only ever rules
// a file out, and everything else is left to the run.
LookStatus LookThroughFile(const FolderRef& folder, const std::string& name, ByteBuffer& buffer,
                           std::size_t overlap, FileId& id,
                           const std::function<bool(std::string_view piece, bool last)>& see);

// The processor time the calling thread has used, in nanoseconds: set against the time that
// passed, it tells a thread that waits on the disk from one that works.
std::int64_t ThreadCpuNs();

// Reads a whole file by its path, its folder taken as the root.
FileRead ReadWholeFile(const std::string& path, ByteBuffer& buffer);
// Writes `bytes` as the file `path`, readable by the user alone: flushed beside it and put in
// place whole. The folder is reached as the user named it; the name itself is replaced, never
// followed (a link there is replaced, not written through).
std::error_code WriteWholeFile(const std::string& path, std::string_view bytes);

// Builds a file's new text again from its current bytes, for a file another program changed
// after the run read it. True with `out` filled when the file is still to be rewritten.
// `path` is the path the run reached the file by.
using TextRebuild =
    std::function<bool(const std::string& path, std::string_view current, std::string& out)>;

// A file's old text just before a replacer puts new text in its place: the entry `Name` of
// `Folder` holds it (the original itself, or the flushed copy made beside a file written in place),
// and when `BytesKnown`, `Bytes` are that text.
struct OldText {
  const FolderRef* Folder = nullptr;
  std::string_view Name;
  std::string_view Path;  // the path the run reached the file by
  std::string_view Bytes;
  bool BytesKnown = false;
  // The file that holds it, as the replacer last looked at it: a second name made for it must name
  // that very file, never one put under its name since (a link among them).
  FileId Id;
};

// Called with each file's old text just before it is replaced; an error keeps that file as it is,
// so that no file is replaced before its old text is kept.
using OldTextKeeper = std::function<std::error_code(const OldText& old)>;

// What one of the run's own files beside a page is for.
enum class OwnFileRole {
  NewText,      // the new text, until it is renamed into the page's place
  OldTextCopy,  // a flushed copy of the old text while the page is written in place
  SecondName,   // a second name of the page's old file, held across the rename (older Windows)
};

// One of the run's own files beside a page, about to be made. Every member has an initializer, so
// that a caller names only the ones it sets.
struct MadeOwnFile {
  OwnFileRole Role = OwnFileRole::NewText;
  std::string_view Name{};  // its name beside the page
  std::string_view Path{};  // the page's path, as the run reached it
  std::string_view Page{};  // the page's name in the folder that holds both
  // Of a copy: the texts the page holds before and after its write in place, one of which a page
  // written whole holds.
  std::string_view OldBytes{};
  std::string_view NewBytes{};
};

// Where a replacer notes its own files as it makes them and lets go of them, so that those a killed
// run leaves behind can be proved its own by a later one (engine/leftovers.h). Thread-safe: new
// files are made on the flusher's threads.
class OwnFileNotes {
 public:
  virtual ~OwnFileNotes() = default;
  // Noted by the name it is to have, just before it is made: the number to go on by, or 0 when it
  // could not be noted (a later run then only reports it, as it always did).
  virtual std::uint64_t Making(const MadeOwnFile& made) = 0;
  // It exists now, as the file `id`, and nothing is written to it yet.
  virtual void Made(std::uint64_t noted, const FileId& id) = 0;
  // Renamed into the page's place, or removed (or never made).
  virtual void Gone(std::uint64_t noted) = 0;
};

// The outcome of one staged file.
struct ReplaceResult {
  std::error_code Error;  // set: the original is as it was (or as another program left it)
  bool Replaced = false;  // false without an error: the file no longer needed rewriting
  FileId NewId;           // the file that now holds the new text
};

// New contents for files, put in place so that a failure at any step leaves the original byte for
// byte as it was. `Stage` writes the new text beside the original (or, where a new file cannot be
// the old one in every respect, in place from a flushed copy); `Commit` flushes every staged file
// to disk at once and only then lets each replace its original, provided the original is still
// the file that was read, as it was read. Flushing a batch together is far cheaper than flushing
// file by file, and no original is replaced before its new text is on disk.
class ContentReplacer {
 public:
  explicit ContentReplacer(TextRebuild rebuild = {});
  // Whatever was staged must have been put in place (Commit) or removed (Discard) by then.
  ~ContentReplacer();
  ContentReplacer(const ContentReplacer&) = delete;
  ContentReplacer& operator=(const ContentReplacer&) = delete;

  // Entries are numbered in staging order from 0 after each Commit. On an error nothing is left
  // behind and the original is untouched; RunError::ChangedDuringRun means the file is no longer
  // as `read` found it, and is to be read again.
  // `modified_ns`, when not 0, is the modification time the new text is to have.
  std::error_code Stage(const FileRead& read, std::string_view new_bytes,
                        std::int64_t modified_ns = 0);
  // The outcome of each staged entry, in staging order.
  std::vector<ReplaceResult> Commit();
  // Removes every staged new file and leaves each original as it is (a file already written in
  // place stays written).
  void Discard();
  std::size_t Staged() const;
  // Folders the staged files hold open.
  std::size_t HeldFolders() const;
  bool Holds(FileId id) const;
  const std::unordered_set<FileId, FileIdHash>& StagedIds() const { return staged_ids_; }
  // Set before the first Stage; called from whichever thread commits.
  void SetOldTextKeeper(OldTextKeeper keeper) { keeper_ = std::move(keeper); }
  // Set before the first Stage; kept by the caller while this replacer lives.
  void SetOwnFileNotes(OwnFileNotes* notes) { notes_ = notes; }
  // Set before the first Stage: each new file is written, given its identity and flushed on the
  // flusher's threads, for several files at once, while the caller reads and builds the next.
  // Every check that decides whether a file may be replaced is made as it is without.
  void WriteOnThreads(bool on) { write_on_threads_ = on; }
  // Set before Commit; called on the committing thread with each new file's identity just before
  // it takes the original's name, so that a link read from then on is known to reach it.
  void SetRenaming(std::function<void(const FileId&)> renaming) { renaming_ = std::move(renaming); }

 private:
  struct Entry;
  struct Beside;
  enum class Look { Renamed, Changed, Failed };
  enum class Rebuilt { Staged, Done };
  void WriteOnThread(Entry& entry, FileHandle original, std::string_view new_bytes);
  void TakeBeside(Entry& entry, ReplaceResult& result);
  Look CatchEditAtRename(Entry& entry, ReplaceResult& result, FileHandle original,
                         const FileStamp& now, FileHandle& source, bool& from_replaced);
  Look LookAndRename(Entry& entry, ReplaceResult& result, FileHandle& source, bool& from_replaced,
                     std::vector<std::shared_ptr<FolderRef>>& renamed);
  Rebuilt RebuildFrom(Entry& entry, ReplaceResult& result, FileHandle& source, bool from_replaced);
  // The steps of a Commit, in order.
  void TakeFlushed(std::vector<ReplaceResult>& results);
  void SettleAll(std::vector<ReplaceResult>& results,
                 std::vector<std::shared_ptr<FolderRef>>& renamed);
  void TakeOverLateEdits(std::vector<ReplaceResult>& results);
  void CloseReplaced();
  void Settle(Entry& entry, ReplaceResult& result, FileHandle source, bool from_replaced,
              std::vector<std::shared_ptr<FolderRef>>& renamed);

  TextRebuild rebuild_;
  OldTextKeeper keeper_;
  OwnFileNotes* notes_ = nullptr;
  bool write_on_threads_ = false;
  std::function<void(const FileId&)> renaming_;
  std::vector<Entry> entries_;
  std::unordered_set<FileId, FileIdHash> staged_ids_;
  std::size_t held_folders_ = 0;
  std::size_t held_replaced_ = 0;  // replaced files held open for a last look, this commit
  std::size_t most_replaced_ = 0;
};

}  // namespace tovr

// ---- Text in the system's narrow code page ----

namespace tovr {

// How many bytes the C1 control character (U+0080 to U+009F) at the start of `text` takes in the
// system's narrow code page, or 0 when `text` does not start with one: a terminal obeys these as it
// obeys the ASCII control characters.
std::size_t C1ControlAt(std::string_view text);

// Converts `text`, in the system's narrow code page, to UTF-16 code units. False when the code page
// cannot carry it into UTF-16 (bytes that are no character of it).
bool NarrowToUtf16(std::string_view text, std::u16string& out);

}  // namespace tovr

#ifdef _WIN32
namespace tovr {

// Windows: the engine's texts are in the narrow (ANSI) code page, the system's names and a
// window's boxes are wide. These convert exactly or not at all, never to a look-alike ("best
// fit"). NarrowFromWide is false when the code page lacks a character of `wide`; `out` then holds
// a readable stand-in with each such character written as <U+XXXX>, which no Windows name can
// contain. WideFromNarrow is false when `narrow` is not text in the code page.
bool NarrowFromWide(std::wstring_view wide, std::string& out);
bool WideFromNarrow(std::string_view narrow, std::wstring& out);
// The same between the code page and UTF-8, in which JSON (plans, the journal) holds names and
// texts: NarrowFromUtf8 gives the stand-in of each character the code page lacks, as a listed name
// gets it, and is false then; Utf8FromNarrow is false when `narrow` is not text in the code page.
bool NarrowFromUtf8(std::string_view utf8, std::string& out);
bool Utf8FromNarrow(std::string_view narrow, std::string& out);

}  // namespace tovr
#endif

// ---- The run journal's own folder ----

namespace tovr {

// The folder that keeps the journal of runs ($XDG_STATE_HOME/tovr/runs, by default
// ~/.local/state/tovr/runs; %LOCALAPPDATA%\tovr\runs on Windows, in UTF-8). An error when the
// system gives no such place.
// `passed_over` gets the place the environment named when it belongs to another user (sudo -E,
// su -m): the journal is then kept in the user's own place instead, never made or taken over there.
std::error_code DefaultJournalFolder(std::string& out, std::string& passed_over);
// Opens `path`, with `create` creating it and the folders above it as needed, the new ones readable
// by the user alone. It is held, as a run's folders are, so that the journal is written where it
// was opened. The path is the program's own, not a user's text: on Windows it is UTF-8, whatever
// the code page, so that a profile folder with any character in its name holds a journal.
std::error_code OpenPrivateFolder(const std::string& path, bool create,
                                  std::shared_ptr<FolderRef>& out);
// Writes `bytes` as `name` in `folder`, readable by the user alone, flushed and put in place whole
// (replacing an older file of that name).
std::error_code WritePrivateFile(const FolderRef& folder, const std::string& name,
                                 std::string_view bytes);
// Lists the folder `folder` holds (its files and its subfolders).
std::error_code ListHeldFolder(const FolderRef& folder, FolderListing& out);
// Opens the folder `name` of `parent`, never through a link; with `create`, makes it first,
// readable by the user alone.
std::error_code OpenPrivateSubfolder(const FolderRef& parent, const std::string& name, bool create,
                                     std::shared_ptr<FolderRef>& out);
// Removes the folder `name` of `parent` and the files in it.
std::error_code RemovePrivateFolder(const FolderRef& parent, const std::string& name);
// Reads the file `name` of `folder` whole (never through a link).
FileRead ReadHeldFile(const FolderRef& folder, const std::string& name, ByteBuffer& buffer);
// The user's own files that choose what a run does (the window's values), kept where the user's
// environment says: taken only where no other user could have chosen their text. The folder is
// reached as the path names it, links and all, and held; it and the file, opened from it without
// following a link, must be the user's and writable by no one else, as the journal's own folder
// must (RunError::NotOwned, RunError::WritableByOthers); the bytes are read from the very file that
// was checked. A link at the file's name is not followed (too_many_symbolic_link_levels), nor
// is anything but a regular file (invalid_argument) or one above kOwnFileLimit (file_too_large)
// read.
// A file read once and judged on what was opened needs no trusted folder: `check_folder` false
// judges the file alone (a plan the user keeps in a shared folder), and `limit` bounds its size.
inline constexpr std::uint64_t kOwnFileLimit = std::uint64_t{1} << 20;
std::error_code ReadOwnFile(const std::string& path, std::string& bytes,
                            std::uint64_t limit = kOwnFileLimit, bool check_folder = true);
// Writes `bytes` as the file `path`, readable by the user alone, through the folder held and
// checked as ReadOwnFile's, made with those above it when missing: flushed beside it and renamed
// over it. A file of that name that fails the check is left as it is, with its error; a link of
// that name is replaced, never written through.
std::error_code WriteOwnFile(const std::string& path, std::string_view bytes);
// Keeps `old`'s text as `name` in `journal`: as a second name of the very file where the two
// share a file system (no copy, no cost), else as a flushed copy. `size` gets the text's size.
std::error_code KeepOldTextIn(const FolderRef& journal, const std::string& name, const OldText& old,
                              std::uint64_t& size);

}  // namespace tovr
