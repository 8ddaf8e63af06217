// tovr-bench-run: one exchange run with no window, so the benchmark measures the engine alone.
//
//   tovr-bench-run --target DIR (--find TEXT --replace TEXT | --pairs FILE) [--patterns LIST]
//                  [--no-subfolders] [--lines FILE|-] [--repeat N] [--expect-changed N]
//                  [--journal DIR] [--look-ahead N]
//                  [--dry-run [--diff]]
//   tovr-bench-run --undo --journal DIR [--expect-changed N]
//
// Prints one line to stderr: "changed=N lines=N failures=N seconds=S", where S is the median time
// of ExchangeRun over the repeats, measured inside the process so that start-up does not blur the
// cost of walking small trees. Exits 1 when the target could not be listed, a line reports a
// failure, or the changed count is not the expected one: a benchmark of a run that went wrong
// would measure the wrong work.
//
// --look-ahead N sets the threads that look through the selected files ahead of the run: 0 is the
// plain single-thread engine, so that one invocation of the benchmark can set the two against
// each other; left out, the engine chooses for the machine.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/run_journal.h"
#include "engine/text_pairs.h"
#include "engine/undo_run.h"
#include "engine/unified_diff.h"

namespace {

// Counts the lines as a window would receive them; writes them only when asked, so that the
// measured run does no more than a front end must.
class CountingView final : public tovr::ExchangeView {
 public:
  explicit CountingView(std::FILE* out) : out_(out) {}
  void AppendResultLine(std::string_view line) override {
    ++lines_;
    if (out_ != nullptr) {
      std::fwrite(line.data(), 1, line.size(), out_);
      std::fputc('\n', out_);
    }
  }
  void ClearResultList() override { lines_ = 0; }
  void SetClearEnabled(bool) override {}
  // A dry run with --diff: each file's diff made, as tovr-cli --dry-run --diff makes it, and
  // written where the lines go (nowhere, unless asked).
  void PreviewRewrite(std::string_view path, std::string_view old_bytes,
                      std::string_view new_bytes) override {
    if (!diffs_) return;
    const std::string diff = tovr::UnifiedDiff(path, old_bytes, new_bytes);
    diff_bytes_ += diff.size();
    if (out_ != nullptr) std::fwrite(diff.data(), 1, diff.size(), out_);
  }
  std::uint64_t lines() const { return lines_; }
  void MakeDiffs() { diffs_ = true; }

 private:
  std::FILE* out_;
  std::uint64_t lines_ = 0;
  bool diffs_ = false;
  std::uint64_t diff_bytes_ = 0;
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "tovr-bench-run: %s\n"
               "usage: tovr-bench-run --target DIR --find TEXT --replace TEXT [--patterns LIST]\n"
               "                      [--no-subfolders] [--lines FILE|-] [--repeat N]\n"
               "                      [--expect-changed N] [--journal DIR] [--look-ahead N]\n"
               "  --look-ahead N  threads that look through the files ahead of the run:\n"
               "                  0 = none (the plain engine), -1 = as the machine allows\n"
               "                  (the default)\n",
               why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  tovr::ExchangeRequest request;
  request.PatternList = "*.html | *.js | *.vbs";
  request.IncludeSubfolders = true;
  bool have_target = false, have_find = false;
  std::string lines_path;
  tovr::JournalPlace journal;  // none unless --journal names its folder
  bool undo = false;           // the newest run of the journal undone, instead of a run
  bool diffs = false;          // with --dry-run, each file's diff made
  long repeat = 1;
  long long expect_changed = -1;
  tovr::ExchangeOptions options;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage("a value is missing");
      return argv[++i];
    };
    if (arg == "--target") {
      request.TargetText = value();
      have_target = true;
    } else if (arg == "--find") {
      request.FindText = value();
      have_find = true;
    } else if (arg == "--replace") {
      request.ReplaceText = value();
    } else if (arg == "--pairs") {
      // Many pairs in one run, from a pairs file, in place of --find and --replace.
      std::ifstream file(value(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
      tovr::PairsProblem problem;
      if (!file || !tovr::ParsePairs(text, request.Pairs, problem))
        Usage(("the pairs file: " + tovr::PairsProblemText(problem)).c_str());
      have_find = true;
    } else if (arg == "--patterns") {
      request.PatternList = value();
    } else if (arg == "--no-subfolders") {
      request.IncludeSubfolders = false;
    } else if (arg == "--lines") {
      lines_path = value();
    } else if (arg == "--repeat") {
      repeat = std::strtol(value(), nullptr, 10);
    } else if (arg == "--dry-run") {
      options.DryRun = true;
    } else if (arg == "--diff") {
      diffs = true;
    } else if (arg == "--undo") {
      undo = true;
    } else if (arg == "--journal") {
      journal.Folder = value();
    } else if (arg == "--look-ahead") {
      const char* text = value();
      char* end = nullptr;
      const long threads = std::strtol(text, &end, 10);
      if (end == text || *end != '\0' || threads < -1 || threads > 1024)
        Usage("--look-ahead needs a count of threads, or -1");
      options.LookAheadThreads = static_cast<int>(threads);
    } else if (arg == "--expect-changed") {
      expect_changed = std::strtoll(value(), nullptr, 10);
    } else {
      Usage("unknown argument");
    }
  }
  if (undo) {
    // The undo of the newest run, timed as a run is: what a user waits for after --undo.
    if (journal.Folder.empty()) Usage("--undo needs --journal");
    CountingView view(nullptr);
    std::error_code error;
    const auto start = std::chrono::steady_clock::now();
    const tovr::UndoSummary summary = tovr::UndoRun(journal, {}, view, error);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "changed=%d lines=%llu failures=%d seconds=%.6f\n", summary.RestoredCount,
                 static_cast<unsigned long long>(view.lines()), summary.FailureLines, seconds);
    if (error || !summary.Found || summary.FailureLines != 0) return 1;
    if (expect_changed >= 0 && summary.RestoredCount != expect_changed) return 1;
    return 0;
  }
  if (!have_target || !have_find) Usage("--target and --find are needed");
  if (repeat < 1) Usage("--repeat needs a positive count");

  std::FILE* out = nullptr;
  if (lines_path == "-") {
    out = stdout;
  } else if (!lines_path.empty()) {
    out = std::fopen(lines_path.c_str(), "w");
    if (out == nullptr) Usage("cannot create the lines file");
  }

  CountingView view(out);
  if (diffs) view.MakeDiffs();
  std::int32_t changed = 0;
  if (!journal.Folder.empty()) options.Journal = &journal;
  tovr::ExchangeSummary summary;
  std::vector<double> seconds;
  for (long i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    summary = tovr::ExchangeRun(request, view, changed, options);
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (out != nullptr && out != stdout) std::fclose(out);
  std::sort(seconds.begin(), seconds.end());

  std::fprintf(stderr, "changed=%d lines=%llu failures=%d seconds=%.6f\n", changed,
               static_cast<unsigned long long>(view.lines()), summary.FailureLines,
               seconds[seconds.size() / 2]);
  if (summary.TargetError || summary.FailureLines != 0) return 1;
  if (expect_changed >= 0 && changed != expect_changed) {
    std::fprintf(stderr, "tovr-bench-run: expected %lld changed files\n", expect_changed);
    return 1;
  }
  return 0;
}
