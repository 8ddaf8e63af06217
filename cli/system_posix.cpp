// tovr-cli on POSIX systems: signals, and arguments that are already the bytes typed.
#include <csignal>

#include "cli/system.h"

namespace tovr::cli {
namespace {

// The first signal is the one the status reports. Atomic, as any of the run's threads may take it.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void StopOnSignal(int signal) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
  g_stop.store(true);
}

}  // namespace

std::atomic<bool> g_stop{false};

void StopOnSignals() {
  struct sigaction action {};
  action.sa_handler = StopOnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void PrepareOutput(bool) { std::signal(SIGPIPE, SIG_IGN); }

int StopSignal() { return g_signal.load(); }

void RunEnded() {}

bool ExactArguments(std::vector<std::string>&, std::string&) { return true; }

std::string RefusedArgumentReason() { return {}; }

}  // namespace tovr::cli
