/*
 * Builds the text a failed expectation prints about one program run. Describe puts together, in
 * order, the command line from CommandLine, a note on any BeforeExec step, how the run ended, a
 * report on each output stream and one on the watched tree. ShellQuoted and Assignment make each
 * word read back from a shell as it was given. StreamReport bounds a long captured stream to its
 * head and tail, cut at line ends where it can.
 */
#include "tests/support/run_report.h"

#include <cstring>

namespace tovr::testing {
namespace {

// A stream longer than this shows its start and its end: a usage text or a failure's reason is at
// one or the other, and a message of some thousand lines hides the expectation it belongs to.
constexpr std::size_t kStreamHead = 1024;
// With kStreamHead this makes a 4096-byte limit: a stream up to that size is shown whole.
constexpr std::size_t kStreamTail = 3072;

// What the status of a child that never became the program means (tests/support/process.h).
const char* StartFailure(int code) {
  // A program that itself exits with one of these codes gets the same hint.
  switch (code) {
    case 125:
      return " (the child could not be set up)";
    case 126:
      return " (the step before exec failed)";
    case 127:
      return " (exec failed: no such program?)";
    default:
      return "";
  }
}

std::string HowItEnded(const ProgramEnd& end) {
  // Hung is tested first, so a program the test killed is reported by its wait rather than as an
  // end by signal.
  if (end.Hung)
    return "killed by the test after " + std::to_string(end.Start.WaitSeconds) +
           " s: it did not end\n";
  // The status shown is 128 plus the signal: signal 9 gives 137.
  if (!end.Exited())
    return "ended by signal " + std::to_string(end.Signal) + " (" + strsignal(end.Signal) +
           "), status " + std::to_string(end.Status()) + "\n";
  return "exit status " + std::to_string(end.ExitCode) + StartFailure(end.ExitCode) + "\n";
}

std::string StreamReport(const char* name, Sink sink, const std::string& text) {
  // Only a captured stream has text to show; any other sink is reported by where it went.
  switch (sink) {
    case Sink::Capture:
      break;
    case Sink::Inherit:
      return std::string(name) + ": not kept, it went to the test's own\n";
    case Sink::Discard:
    case Sink::FullDisk:
    case Sink::ClosedPipe:
      return std::string(name) + ": not kept\n";
  }
  if (text.empty()) return std::string(name) + ": empty\n";
  std::string shown;
  if (text.size() <= kStreamHead + kStreamTail) {
    shown = Printable(text, false);
  } else {
    // Cut where lines end, unless a single line is longer than what is shown.
    std::size_t head = text.rfind('\n', kStreamHead - 1) + 1;
    // When no line end falls in the first 1024 bytes, rfind gives npos and npos + 1 wraps to 0, so
    // the head is cut mid-line at 1024. Example: in a 5000-byte text whose last early line end is
    // at 700, head is 701.
    if (head == 0) head = kStreamHead;
    // The tail starts after the first line end in the last 3072 bytes, or is those 3072 bytes as
    // they are when there is none or only the final one. In the example, a line end at 2000 gives
    // tail 2001, so 1300 bytes are left out.
    std::size_t tail = text.find('\n', text.size() - kStreamTail);
    tail =
        tail == std::string::npos || tail + 1 == text.size() ? text.size() - kStreamTail : tail + 1;
    shown = Printable(std::string_view(text).substr(0, head), false);
    // A head cut mid-line gets a line end, so the marker stands on a line of its own.
    if (!shown.ends_with('\n')) shown += '\n';
    shown += "... " + std::to_string(tail - head) + " bytes left out ...\n" +
             Printable(std::string_view(text).substr(tail), false);
  }
  std::string report = std::string(name) + ", " + std::to_string(text.size()) + " bytes:\n";
  std::size_t at = 0;
  // Each shown line is indented four spaces; text that does not end with a line end gets a marker
  // line saying so.
  while (at < shown.size()) {
    const std::size_t cut = shown.find('\n', at);
    report += "    " + shown.substr(at, cut - at) + "\n";
    if (cut == std::string::npos) {
      report += "    <no line end>\n";
      break;
    }
    at = cut + 1;
  }
  return report;
}

std::string TreeReport(const ProgramEnd& end) {
  const std::string& root = end.Start.WatchedTree;
  if (root.empty()) return {};
  if (!end.TreeBefore)
    return "the tree " + ShellQuoted(root) + " could not be read before the run\n";
  std::string report = "the tree " + ShellQuoted(root) + " before the run, " +
                       std::to_string(end.TreeBefore->size()) + " entries:\n" +
                       TreeListing(*end.TreeBefore);
  if (!end.TreeAfter) return report + "it could not be read after the run\n";
  const std::string changes = TreeChanges(*end.TreeBefore, *end.TreeAfter);
  return report + (changes.empty() ? "the run changed nothing in it\n"
                                   : "what the run changed in it:\n" + changes);
}

// "NAME=VALUE" with its value quoted: the whole word quoted would be taken for a command.
std::string Assignment(const std::string& entry) {
  const std::size_t equals = entry.find('=');
  if (equals == std::string::npos) return ShellQuoted(entry);
  // Example: A=it's becomes A='it'\''s'.
  return entry.substr(0, equals + 1) + ShellQuoted(std::string_view(entry).substr(equals + 1));
}

}  // namespace

std::string ShellQuoted(std::string_view word) {
  static constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=:,./@%";
  // An empty word is quoted as '' so that it still counts as an argument.
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos)
    return std::string(word);
  std::string quoted = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens it, since nothing is
  // escaped inside single quotes.
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string CommandLine(const ProgramStart& start) {
  std::string line;
  if (!start.WorkingDirectory.empty()) line += "cd " + ShellQuoted(start.WorkingDirectory) + " && ";
  // env -i keeps the shell's own environment out; the SetEnvironment entries follow, so they are
  // set over it.
  if (start.Environment) {
    line += "env -i";
    for (const std::string& entry : *start.Environment) line += " " + Assignment(entry);
    line += " ";
  }
  for (const std::string& entry : start.SetEnvironment) line += Assignment(entry) + " ";
  line += ShellQuoted(start.Program);
  for (const std::string& arg : start.Args) line += " " + ShellQuoted(arg);
  // This names only the size of the standard input, not its bytes.
  if (start.Input) line += " < (" + std::to_string(start.Input->size()) + " bytes)";
  for (const auto& [descriptor, sink] :
       {std::pair{"", start.Output}, std::pair{"2", start.Errors}}) {
    if (sink == Sink::Discard) line += std::string(" ") + descriptor + ">/dev/null";
    if (sink == Sink::FullDisk) line += std::string(" ") + descriptor + ">/dev/full";
    if (sink == Sink::ClosedPipe) line += std::string(" ") + descriptor + ">(a pipe nobody reads)";
  }
  return line;
}

std::string Describe(const ProgramEnd& end) {
  std::string report = "$ " + CommandLine(end.Start) + "\n";
  // A BeforeExec step has no shell spelling, so only its presence is noted.
  if (end.Start.BeforeExec) report += "(with a step of the test's own before exec)\n";
  report += HowItEnded(end);
  report += StreamReport("standard output", end.Start.Output, end.Out);
  report += StreamReport("standard error", end.Start.Errors, end.Err);
  return report + TreeReport(end);
}

}  // namespace tovr::testing
