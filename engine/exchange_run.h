// The exchange run: what START sets going.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/file_system.h"
#include "engine/result_lines.h"
#include "engine/text_pairs.h"

namespace tovr {

// The five values a run takes from the window.
struct ExchangeRequest {
  std::string TargetText;   // the target folder, exactly as typed or chosen
  std::string PatternList;  // target-file patterns separated by "|"
  std::string FindText;     // "Exchange from"
  std::string ReplaceText;  // "to"
  bool IncludeSubfolders = true;
  // Many pairs replaced in one pass, in place of the two texts, which are then not used.
  std::vector<TextPair> Pairs{};
};

enum class ResultKind : unsigned char {
  Header,   // "*" and a folder below the target, before the first line of that folder
  File,     // a rewritten file
  Failure,  // a file or folder that could not be handled, or a word about the run itself
  Notice,   // "?   ": a file holding another spelling of the text, left as it is
};

// One result line with its parts, for front ends that show more than the line (JSON lines).
struct ResultLine {
  ResultKind Kind = ResultKind::Failure;
  std::string_view Text;         // the line as the list shows it
  std::string_view Folder;       // below the target folder, unescaped; empty for the target itself
  std::string_view Name;         // the file's name (or the failing folder's path, or "journal")
  std::string_view Reason;       // of a failure
  std::size_t Replacements = 0;  // of a file: occurrences replaced
  // Of a file in a run of many pairs: the pairs replaced in it, each with its count.
  const std::vector<PairCount>* PairCounts = nullptr;
};

// How far a run has got, as it goes and at its end.
struct RunCounts {
  std::uint64_t Folders = 0;       // folders stepped through
  std::uint64_t Files = 0;         // selected files looked at
  std::uint64_t Rewritten = 0;     // files rewritten (or, in a dry run, that would be)
  std::uint64_t Replacements = 0;  // occurrences replaced in them
  std::uint64_t Failures = 0;      // "!   " lines
  std::uint64_t Notices = 0;       // "?   " lines
};

// What the run needs of the window (or of any other front end): the result list and the Clear
// button. Lines arrive in the order the user is to see them.
class ExchangeView {
 public:
  virtual ~ExchangeView() = default;
  virtual void AppendResultLine(std::string_view line) = 0;
  virtual void ClearResultList() = 0;
  virtual void SetClearEnabled(bool enabled) = 0;
  // Each line reaches the view here; a view that wants only the text needs nothing more.
  virtual void AppendResult(const ResultLine& line) { AppendResultLine(line.Text); }
  // In a dry run, each file that would be rewritten with its bytes before and after, just before
  // its line: `path` is below the target folder, "/" between folders.
  virtual void PreviewRewrite(std::string_view /*path*/, std::string_view /*old_bytes*/,
                              std::string_view /*new_bytes*/) {}
  // How far the run has got, after each folder: a view shows it a few times a second at most.
  virtual void ShowProgress(const RunCounts& /*counts*/) {}
  // Another run over the target folder (or a folder around it) is under way: this one waits for
  // it, once said.
  virtual void ShowWaiting() {}
};

// The two presets every front end offers ("for Network use", "for local use"): the text looked
// for and the one put in its place. The window's Option1 fills its boxes with them; tovr-cli runs
// the first unless told --local, so that a run typed there gives what the window's gives.
struct Preset {
  std::string_view FindText;
  std::string_view ReplaceText;
};
inline constexpr Preset kNetworkPreset{"file:///C:/Program%20Files/kelv/", "../../kelv/"};
inline constexpr Preset kLocalPreset{"../../kelv/", "file:///C:/Program%20Files/kelv/"};
// The pattern list the window's "Target files" box and tovr-cli start with.
inline constexpr std::string_view kDefaultPatternList = "*.html | *.js | *.vbs";

struct JournalPlace;

// Whether a run keeps line endings unless told otherwise: on Windows pages end their lines with
// CR LF, which the line rules write; elsewhere pages end them with LF, to which those rules would
// add a stray CR LF. "Keep line endings" in the window starts so, and tovr-cli follows it.
#ifdef _WIN32
inline constexpr bool kKeepLineEndingsByDefault = false;
#else
inline constexpr bool kKeepLineEndingsByDefault = true;
#endif

struct ExchangeOptions {
  // Read everything a real run reads and report the same lines, but write nothing: later patterns
  // see the text earlier ones would have written, which is kept in memory instead.
  bool DryRun = false;
  // Change only the bytes of each occurrence, found in the file's bytes as they are, instead of
  // writing the file's lines back with CR LF endings.
  bool KeepLineEndings = false;
  // Set from another thread (a STOP button, a signal) to end the run between two files: what is
  // staged is then put in place, each file whole, and the lines of what was done are still shown.
  const std::atomic<bool>* StopRequested = nullptr;
  // Where a real run keeps the old text of what it replaces, so that it can be undone; none when
  // null. A journal that cannot be written is said once, as the first line, and the run goes on.
  const JournalPlace* Journal = nullptr;
  // Threads that look through the selected files ahead of the run, so that the files that surely
  // need nothing are dismissed on every core while the run lists folders and rewrites. -1: one
  // for each core but one (none on a single core); 0: none, every file is looked at in turn by
  // the run itself (the plain engine).
  int LookAheadThreads = -1;
  // Globs of folders and files to leave out (see engine/target_patterns.h), beside the "!" pieces
  // of the pattern list. The caller has checked them with ExclusionProblem.
  std::vector<std::string> Excludes{};
  // Walk the folders of version control (.git, .hg, .svn) like any other.
  bool IncludeVcs = false;
  // Put in each page, instead of the "to" text, the relative path from the page's folder to this
  // folder (absolute; see engine/relative_links.h); empty: the "to" text.
  std::string ToRelative{};
  // Look in each page, instead of for the "from" text, for the relative path from the page's
  // folder to this folder (absolute); empty: the "from" text.
  std::string FromRelative{};
  // Also find the other spellings of the "from" text as a URL (engine/spellings.h), in files
  // other than UTF-16 ones, and replace each of them.
  bool AnySpelling = false;
};

// What a front end without a window needs to know afterwards.
struct ExchangeSummary {
  std::error_code TargetError;    // why the target folder could not be opened or listed
  std::int32_t FailureLines = 0;  // "!   " lines: files or subfolders that could not be handled
  bool Stopped = false;           // the run ended early on StopRequested
  std::string JournalRunId;       // the run's journal, for undo; empty when none was kept
  RunCounts Counts;               // its totals
  FileId TargetId;                // the target folder the run opened (zero when it opened none)
  // A run of many pairs: for each pair, in the order of the request's, the files it was replaced
  // in and how often.
  struct PairTotal {
    std::uint64_t Files = 0;
    std::uint64_t Replacements = 0;
  };
  std::vector<PairTotal> PairTotals;
};

// How many passes a run of `pattern_list` makes: one for each of its patterns ("!" pieces leave
// out, and make none).
std::size_t PassesOf(std::string_view pattern_list);

// `changed_count` is the window's ChangedCount: set to 0, then counts every rewritten file.
ExchangeSummary ExchangeRun(const ExchangeRequest& request, ExchangeView& view,
                            std::int32_t& changed_count, const ExchangeOptions& options = {});

}  // namespace tovr
