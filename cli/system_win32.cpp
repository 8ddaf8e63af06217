// tovr-cli on Windows: console events, and the arguments taken wide.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <csignal>
#include <cstdio>

#include "cli/system.h"
#include "engine/file_system.h"

namespace tovr::cli {
namespace {

std::atomic<int> g_signal{0};
HANDLE g_run_ended = nullptr;

void NoteSignal(int signal) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
}

BOOL WINAPI StopOnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      NoteSignal(SIGINT);
      break;
    case CTRL_BREAK_EVENT:
      NoteSignal(SIGBREAK);
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      NoteSignal(SIGTERM);
      g_stop = true;
      // The process ends when this returns: the run is given the few seconds the system allows to
      // finish its current file and put its staged files in place.
      if (g_run_ended != nullptr) ::WaitForSingleObject(g_run_ended, 4500);
      return TRUE;
    default:
      return FALSE;
  }
  g_stop = true;
  return TRUE;
}

}  // namespace

std::atomic<bool> g_stop{false};

void StopOnSignals() {
  g_run_ended = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(StopOnConsoleEvent, TRUE);
}

int StopSignal() { return g_signal.load(); }

void PrepareOutput(bool bytes) {
  if (bytes) _setmode(_fileno(stdout), _O_BINARY);
  // The C runtime buffers a redirected standard error: a word said while the run waits (for
  // another run over its folder) would reach a log only when the program ends.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void RunEnded() {
  if (g_run_ended != nullptr) ::SetEvent(g_run_ended);
}

// The narrow argv has already been through a "best fit" conversion, which turns a character the
// code page lacks into a look-alike: "--from α" would replace every "a". Taken wide and converted
// exactly, such an argument is refused instead.
bool ExactArguments(std::vector<std::string>& args, std::string& refused) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return true;  // the narrow ones stand, as nothing better is to be had
  args.clear();
  bool exact = true;
  for (int i = 1; i < count; ++i) {
    std::string arg;
    if (!tovr::NarrowFromWide(wide[i], arg) && exact) {
      exact = false;
      refused = arg;
    }
    args.push_back(std::move(arg));
  }
  ::LocalFree(wide);
  return exact;
}

std::string RefusedArgumentReason() {
  return "has characters that code page " + std::to_string(::GetACP()) +
         " cannot represent (shown as <U+...>)";
}

}  // namespace tovr::cli
