// The one policy of replacing a file, against the system's half it runs on: the same table on Linux
// and, built for Windows, under Wine. Another program's edits and the system's failures are made
// at the step where they would hurt most.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/fault_injection.h"
#include "engine/own_files.h"
#include "engine/rewrite_file.h"
#include "tests/support/temp_tree.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#endif

namespace tovr::testing {
namespace {

// Another program holding a page open to append to it: on Windows, as editors do, letting others
// rename and remove the file meanwhile.
class Appender {
 public:
  explicit Appender(const std::string& path) {
#ifdef _WIN32
    std::wstring wide(path.begin(), path.end());
    file_ = ::CreateFileW(wide.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
    file_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
#endif
  }
  ~Appender() {
#ifdef _WIN32
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
#else
    if (file_ >= 0) ::close(file_);
#endif
  }
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  bool Append(const std::string& text) { return WriteAt(text, true); }

  // Writes `text` over the file's first bytes, as an editor that saves a text of the same length
  // in place does, and moves its time on: a second later, past any clock's coarse tick.
  bool Overwrite(const std::string& text) {
    if (!WriteAt(text, false)) return false;
#ifdef _WIN32
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER later{{now.dwLowDateTime, now.dwHighDateTime}};
    later.QuadPart += 20'000'000;
    now.dwLowDateTime = later.LowPart;
    now.dwHighDateTime = later.HighPart;
    return ::SetFileTime(file_, nullptr, nullptr, &now) != 0;
#else
    struct timespec times[2]{};
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    times[1].tv_sec += 2;
    times[0] = times[1];
    return ::futimens(file_, times) == 0;
#endif
  }

 private:
  bool WriteAt(const std::string& text, bool at_end) {
#ifdef _WIN32
    DWORD written = 0;
    OVERLAPPED at{};
    at.Offset = at_end ? 0xFFFFFFFF : 0;
    at.OffsetHigh = at_end ? 0xFFFFFFFF : 0;
    return file_ != INVALID_HANDLE_VALUE &&
           ::WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, &at) &&
           written == text.size();
#else
    const off_t at = at_end ? ::lseek(file_, 0, SEEK_END) : 0;
    return file_ >= 0 && at >= 0 &&
           ::pwrite(file_, text.data(), text.size(), at) == static_cast<ssize_t>(text.size());
#endif
  }

#ifdef _WIN32
  HANDLE file_;
#else
  int file_;
#endif
};

void AppendTo(const std::string& path, const std::string& text) {
  Appender appender(path);
  ASSERT_TRUE(appender.Append(text)) << path;
}

std::vector<std::string> OwnFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (IsTemporaryName(name)) names.push_back(name);
  }
  return names;
}

enum class Step { None, BeforeLastLook, BeforeRename, AfterRename };

// Whether this system can replace a file another program holds open (Windows 10 1709 on, and every
// POSIX system); Wine and older Windows refuse, so that the page is left whole, with its edit.
bool ReplacesOpenFiles(const TempTree& tree) {
#ifdef _WIN32
  tree.Write("probe-old", "old");
  tree.Write("probe-new", "new");
  const std::string old_narrow = tree.Path("probe-old");
  const std::string new_narrow = tree.Path("probe-new");
  const std::wstring old_path(old_narrow.begin(), old_narrow.end());
  const std::wstring new_path(new_narrow.begin(), new_narrow.end());
  auto held = std::make_unique<Appender>(old_narrow);
  HANDLE file = ::CreateFileW(new_path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::vector<unsigned char> info(sizeof(FILE_RENAME_INFO) + old_path.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
  const DWORD flags = 0x1 | 0x2;
  std::memcpy(info.data(), &flags, sizeof flags);
  rename->FileNameLength = static_cast<DWORD>(old_path.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, old_path.data(), rename->FileNameLength);
  const bool replaced =
      ::SetFileInformationByHandle(file, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22), info.data(),
                                   static_cast<DWORD>(info.size()));
  ::CloseHandle(file);
  held.reset();
  std::error_code ignored;
  std::filesystem::remove(old_narrow, ignored);
  std::filesystem::remove(new_narrow, ignored);
  return replaced;
#else
  (void)tree;
  return true;
#endif
}

struct ReplaceCase {
  const char* what;
  Step step;        // where the other program acts, the first time the run passes there
  bool every_time;  // or every time
  std::function<void(const std::string& page, std::unique_ptr<Appender>& held)> act;
  bool hard_linked;
  bool fails;            // the page gets a failure line
  const char* expected;  // the page's bytes after, or null when it is gone
  // Where the system cannot replace a file another program holds open: the page is left whole,
  // with that program's edit, and gets a failure line. Null when that makes no difference.
  const char* left_whole = nullptr;
  // What the file held open writes over its first bytes just after the rename, in place of "+AB"
  // at its end.
  const char* written_over = nullptr;
};

void PrintTo(const ReplaceCase& c, std::ostream* out) { *out << c.what; }

class SafeReplace : public ::testing::TestWithParam<ReplaceCase> {
 protected:
  void TearDown() override {
    SetBeforeReplaceHook({});
    SetBeforeRenameHook({});
    SetAfterRenameHook({});
    ClearFaults();
  }
};

TEST_P(SafeReplace, EveryPageIsWhollyOldOrWhollyNewAndNoEditIsLost) {
  const ReplaceCase& c = GetParam();
  TempTree tree;
  tree.Write("page.html", "xABx");
  if (c.hard_linked) {
    std::error_code error;
    std::filesystem::create_hard_link(tree.Path("page.html"), tree.Path("twin.txt"), error);
    if (error) GTEST_SKIP() << "no hard links here: " << error.message();
  }
  const std::string page = tree.Path("page.html");
  std::unique_ptr<Appender> held;
  int acted = 0;
  auto hook = [&](const std::string& path) {
    if (path != page || (acted > 0 && !c.every_time)) return;
    ++acted;
    c.act(page, held);
  };
  if (c.step == Step::BeforeLastLook) SetBeforeReplaceHook(hook);
  // The descriptor of the last case is opened before the rename and written through after it.
  if (c.step == Step::BeforeRename || c.step == Step::AfterRename) SetBeforeRenameHook(hook);
  if (c.step == Step::AfterRename) {
    SetAfterRenameHook([&](const std::string& path) {
      if (path == page && held) {
        ASSERT_TRUE(c.written_over != nullptr ? held->Overwrite(c.written_over)
                                              : held->Append("+AB"));
      }
    });
  }

  const bool refused = c.left_whole != nullptr && !ReplacesOpenFiles(tree);
  const RewriteResult result = RewriteFile(page, "AB", "CD", TextRules{true});
  held.reset();
  if (c.step != Step::None) {
    EXPECT_GT(acted, 0) << c.what << ": the step was never reached";
  }
  EXPECT_EQ(result.Status == RewriteStatus::Failed, c.fails || refused)
      << c.what << ": " << result.Error.message();
  if (c.expected == nullptr) {
    EXPECT_FALSE(std::filesystem::exists(page)) << c.what;
  } else {
    EXPECT_EQ(tree.Read("page.html"), refused ? c.left_whole : c.expected) << c.what;
  }
  if (c.hard_linked) {
    EXPECT_EQ(tree.Read("twin.txt"), c.expected) << c.what;
  }
  EXPECT_EQ(OwnFilesIn(tree.Root()), std::vector<std::string>{}) << c.what;
}

void Nothing(const std::string&, std::unique_ptr<Appender>&) {}

INSTANTIATE_TEST_SUITE_P(
    Policy, SafeReplace,
    ::testing::Values(
        ReplaceCase{"no other program", Step::None, false, Nothing, false, false, "xCDx"},
        ReplaceCase{"an edit before the last look is built on", Step::BeforeLastLook, false,
                    [](const std::string& page, auto&) { AppendTo(page, "+AB"); }, false, false,
                    "xCDx+CD"},
        ReplaceCase{"an edit of the same size, with a new time, is built on", Step::BeforeLastLook,
                    false,
                    [](const std::string& page, auto&) {
                      const auto then = std::filesystem::last_write_time(page);
                      { std::ofstream(page, std::ios::binary | std::ios::trunc) << "yABy"; }
                      std::filesystem::last_write_time(page, then + std::chrono::seconds(2));
                    },
                    false, false, "yCDy"},
        ReplaceCase{
            "an edit between the last look and the rename is taken over", Step::BeforeRename, false,
            [](const std::string& page, auto&) { AppendTo(page, "+AB"); }, false, false, "xCDx+CD"},
        ReplaceCase{
            "an edit through a file held open, landing just after the rename, is taken over",
            Step::AfterRename, false,
            [](const std::string& page, std::unique_ptr<Appender>& held) {
              held = std::make_unique<Appender>(page);
            },
            false, false, "xCDx+CD", "xABx"},
        ReplaceCase{"an edit of the same size through a file held open, landing just after the "
                    "rename, is taken over",
                    Step::AfterRename, false,
                    [](const std::string& page, std::unique_ptr<Appender>& held) {
                      held = std::make_unique<Appender>(page);
                    },
                    false, false, "yCDy", "xABx", "yABy"},
        ReplaceCase{"a page removed before the last look stays removed", Step::BeforeLastLook,
                    false, [](const std::string& page, auto&) { std::filesystem::remove(page); },
                    false, true, nullptr},
        ReplaceCase{"a page that keeps changing is left with every edit", Step::BeforeLastLook,
                    true, [](const std::string& page, auto&) { AppendTo(page, "+"); }, false, true,
                    "xABx+++"},
        ReplaceCase{"a hard-linked page is written in place and stays one file", Step::None, false,
                    Nothing, true, false, "xCDx"},
        ReplaceCase{"an edit of a hard-linked page before its write is built on",
                    Step::BeforeLastLook, false,
                    [](const std::string& page, auto&) { AppendTo(page, "+AB"); }, true, false,
                    "xCDx+CD"}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

struct FaultCase {
  const char* what;
  FaultPoint point;
  bool hard_linked;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.what; }

class SafeReplaceFault : public ::testing::TestWithParam<FaultCase> {
 protected:
  void TearDown() override { ClearFaults(); }
};

TEST_P(SafeReplaceFault, AFailingStepLeavesThePageAsItWasAndNothingOfOurs) {
  const FaultCase& c = GetParam();
  TempTree tree;
  tree.Write("page.html", "xABx");
  if (c.hard_linked) {
    std::error_code error;
    std::filesystem::create_hard_link(tree.Path("page.html"), tree.Path("twin.txt"), error);
    if (error) GTEST_SKIP() << "no hard links here: " << error.message();
  }
  InjectFault(c.point, EIO, 0, "page.html");
  const RewriteResult result = RewriteFile(tree.Path("page.html"), "AB", "CD", TextRules{true});
  EXPECT_GT(FaultPointCalls(c.point), 0) << c.what << ": the step was never reached";
  EXPECT_EQ(result.Status, RewriteStatus::Failed) << c.what;
  EXPECT_EQ(tree.Read("page.html"), "xABx") << c.what;
  EXPECT_EQ(OwnFilesIn(tree.Root()), std::vector<std::string>{}) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Steps, SafeReplaceFault,
                         ::testing::Values(FaultCase{"create", FaultPoint::CreateTemp, false},
                                           FaultCase{"write", FaultPoint::WriteTemp, false},
                                           FaultCase{"flush", FaultPoint::Flush, false},
                                           FaultCase{"rename", FaultPoint::Replace, false},
                                           FaultCase{"in place: backup", FaultPoint::CreateTemp,
                                                     true},
                                           FaultCase{"in place: cut", FaultPoint::Truncate, true}),
                         [](const auto& info) {
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Our own files are named and recognised by one rule on every system, so that what a killed run
// of either build left is never taken for a page by a run of either.
TEST(OwnFiles, NamesOfEitherBuildAreRecognisedAndNothingElse) {
  const std::string made = OwnFileName("index.html", OwnFileKind::New, UniquePart());
  EXPECT_TRUE(IsTemporaryName(made)) << made;
  EXPECT_TRUE(IsTemporaryName(OwnFileName("a b.js", OwnFileKind::Backup, "Ab12Cd")));
  struct Case {
    const char* name;
    bool ours;
  };
  for (const Case& c :
       {Case{".index.html.tovr-new-Ab12Cd", true}, Case{".index.html.tovr-backup-000000", true},
        Case{".index.html.tovr-new-0123456789ab", true},  // older Windows builds
        Case{".index.html.tovr-new-Ab12C", false}, Case{".index.html.tovr-new-Ab12Cd!", false},
        Case{".index.html.tovr-new-0123456789AB", false}, Case{"index.html.tovr-new-Ab12Cd", false},
        Case{".index.html.tovr-old-Ab12Cd", false}, Case{"index.html", false}}) {
    EXPECT_EQ(IsTemporaryName(c.name), c.ours) << c.name;
  }
  // A long name is cut, never in the middle of a character, and still recognised.
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "\xC3\xA9";  // é, two bytes
  const std::string cut = OwnFileName(long_name, OwnFileKind::New, "Ab12Cd");
  EXPECT_LE(cut.size(), 255u);
  EXPECT_TRUE(IsTemporaryName(cut));
  EXPECT_EQ(cut.substr(1, 200), long_name.substr(0, 200));
}

// A page whose name takes the whole limit of 255 bytes still gets its own files beside it, of
// either kind: a name one byte too long is refused by the file system, and the page could then
// never be rewritten (a hard-linked page is written in place only by way of its kept copy).
TEST(OwnFiles, EitherKindFitsBesideAPageOfTheLongestName) {
  TempTree tree;
  const std::string page = std::string(250, 'p') + ".html";
  for (const OwnFileKind kind : {OwnFileKind::New, OwnFileKind::Backup}) {
    const std::string name = OwnFileName(page, kind, UniquePart());
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_TRUE(IsTemporaryName(name)) << name;
    std::ofstream(tree.Path(name), std::ios::binary) << "x";
    EXPECT_EQ(tree.Read(name), "x") << name;
  }
}

}  // namespace
}  // namespace tovr::testing
