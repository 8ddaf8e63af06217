// A seam for tests: makes the file layer's system calls fail on cue, for the failures that cannot
// be produced for real (tests run as root). Disarmed, it costs a count and a test of a flag per
// call, and no lock.
#pragma once

#include <functional>
#include <string>

namespace tovr {

enum class FaultPoint {
  OpenFile,        // opening a file to read it
  ReadFile,        // reading its bytes
  OpenFolder,      // starting a folder listing
  CreateTemp,      // creating the file that receives the new text
  WriteTemp,       // writing the new text (into the temporary file, or in place)
  SetOwner,        // giving the new file the original's owner and group
  SetMode,         // giving it the original's permission bits
  CopyAttribute,   // copying an extended attribute (ACLs among them)
  Flush,           // flushing data to disk
  CloseTemp,       // closing the written file
  Replace,         // putting the new file in place of the original
  Truncate,        // cutting a file written in place to its new length
  ResolveBeneath,  // the kernel's resolution below a folder (failed with ENOSYS: the run's own)
};

// The `skip`+1-th call at `point` whose path contains `path_part` fails with `error` (an errno
// value); later calls succeed again. One fault is armed at a time.
void InjectFault(FaultPoint point, int error, int skip = 0, std::string path_part = {});
void ClearFaults();
// How many calls at `point` the file layer made since the last InjectFault or ClearFaults.
int FaultPointCalls(FaultPoint point);

// Called with the path of each file just before the run checks it and replaces it (or writes it in
// place): a test swaps the file or its folder for a link there, or edits the file, to make a race
// with another program happen every time. Empty to remove.
void SetBeforeReplaceHook(std::function<void(const std::string& path)> hook);
// Called with the path of each file just before its new file is renamed over it, after its last
// look, and just after that rename: a test edits the file there, as another program whose write
// lands in the moment between would.
void SetBeforeRenameHook(std::function<void(const std::string& path)> hook);
void SetAfterRenameHook(std::function<void(const std::string& path)> hook);
// Called with the name of each folder a link's chase is about to open, between its look at the
// name and the open: a test swaps the folder for a link there.
void SetChaseStepHook(std::function<void(const std::string& name)> hook);
// Called with the path of each file the run has opened and looked at, before it reads its bytes,
// and with the name alone of each file the look-ahead opens: a test makes the file grow in the
// middle of its read there.
void SetAfterOpenHook(std::function<void(const std::string& path)> hook);

}  // namespace tovr
