// The run journal's manifest: what one run replaced, as a JSON document in the run's folder. Names
// and texts are bytes; one that is not UTF-8 is kept as an array of its bytes, so that undo finds
// the very file again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovr {

struct JournalFile {
  std::string Path;     // below the target folder, "/" between folders
  std::string OldHash;  // XXH3-128 of the old and the new text, in hexadecimal
  std::string NewHash;
  std::string Kept;  // the name of the old text in the run's folder
};

struct JournalRun {
  std::string Id;  // the run's folder name
  std::string Started;
  std::string Ended;   // empty for a run that never ended (the process was killed)
  std::string Undone;  // when it was undone, or empty
  std::string Target;
  std::string FindText;
  std::string ReplaceText;
  std::string PatternList;
  bool IncludeSubfolders = true;
  bool KeepLineEndings = false;
  std::vector<JournalFile> Files;
};

inline constexpr std::string_view kManifestName = "manifest.json";

// The text hash the journal keeps of a file's bytes.
std::string HashText(std::string_view bytes);

std::string ManifestText(const JournalRun& run);
// False when `text` is no manifest (damaged, or of the wrong shape).
bool ParseManifest(std::string_view text, JournalRun& run);

// The time now as the journal shows it ("2025-06-13 09:15:02Z"), and as a run's id begins
// ("20250613T091502.318204Z"): UTC to the microsecond, so that ids sort as runs started.
void Now(std::string& id_part, std::string& shown);
std::string NowShown();

}  // namespace tovr
