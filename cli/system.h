// What tovr-cli needs of the system it runs on, one file a system: the stop signals, and the
// arguments exactly as typed.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace tovr::cli {

// Set by Ctrl+C, a closed terminal or a service stop: the run ends between two files.
extern std::atomic<bool> g_stop;

// From now on the stop signals set g_stop instead of ending the process. A second signal while
// stopping changes nothing, so the clean-up is never cut short.
void StopOnSignals();
// The first stop signal's number, or 0.
int StopSignal();
// The run has ended and its files are whole: a closing console may now end the process.
void RunEnded();

// Standard output as the run writes it: a reader that goes away (a pager closed early) must not
// stop a conversion halfway through the tree; the run finishes, and the failed write is reported
// at the end. With `bytes` (a diff prints pages' own bytes), nothing is added to what is written:
// Windows would otherwise turn each LF into CR LF, and a CR LF of a page into CR CR LF.
void PrepareOutput(bool bytes);

// Replaces `args` by the arguments as typed where the system passed them through a lossy
// conversion. False, with `refused` the readable stand-in of the argument, when one cannot be
// represented exactly.
bool ExactArguments(std::vector<std::string>& args, std::string& refused);
// Why an argument was refused, for the message.
std::string RefusedArgumentReason();

}  // namespace tovr::cli
