// tovr-cli.exe takes its arguments as typed: one the code page cannot represent stops it before
// anything is read or written, instead of becoming a look-alike. And every way into the tree
// judges a path by what it is on Windows too: names in another case or by their short names,
// folders swapped for links, two runs over one folder, a plan another user owns.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first.
#include <winioctl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/file_system.h"
#include "engine/platform.h"
#include "tests/support/temp_tree.h"

namespace tovr {
namespace {

using testing::TempTree;

std::wstring Wide(const std::string& narrow) {
  std::wstring wide;
  EXPECT_TRUE(WideFromNarrow(narrow, wide)) << narrow;
  return wide;
}

// The program as built; under Wine the build's path is a Linux one, which drive Z: shows.
std::wstring ProgramPath() {
  std::string path = TOVR_CLI_PATH;
  if (!path.empty() && path.front() == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return Wide(path);
}

struct Outcome {
  DWORD status = 0;
  std::string errors;  // what it wrote to standard error
};

// The command line of tovr-cli.exe with `arguments`, and the environment it is started with: its
// run journal is kept in the test's own tree, never in the user's.
class CliStart {
 public:
  CliStart(const std::wstring& arguments, const TempTree& tree)
      : command_(L"\"" + ProgramPath() + L"\" " + arguments) {
    wchar_t local[4096];
    const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", local, 4096);
    if (size > 0 && size < 4096) old_local_ = local;
    had_local_ = size > 0 && size < 4096;
    SetEnvironmentVariableW(L"LOCALAPPDATA", Wide(tree.Path("local")).c_str());
  }
  ~CliStart() {
    SetEnvironmentVariableW(L"LOCALAPPDATA", had_local_ ? old_local_.c_str() : nullptr);
  }
  CliStart(const CliStart&) = delete;
  CliStart& operator=(const CliStart&) = delete;
  wchar_t* Command() { return command_.data(); }

 private:
  std::wstring command_;
  std::wstring old_local_;
  bool had_local_ = false;
};

Outcome RunCli(const std::wstring& arguments, const TempTree& tree) {
  Outcome outcome;
  const std::wstring errors_path = Wide(tree.Path("errors.log"));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE errors = CreateFileW(errors_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(errors, INVALID_HANDLE_VALUE) << GetLastError();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // Nothing to read, and no console: the test's own console may be one that a test attached to and
  // let go, and a child without one would be given a console of its own, which outlives it a moment
  // holding the child's handles (errors.log among them).
  HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  startup.hStdInput = nothing;
  startup.hStdOutput = errors;
  startup.hStdError = errors;
  PROCESS_INFORMATION process{};
  BOOL started = FALSE;
  {
    CliStart start(arguments, tree);
    started = CreateProcessW(nullptr, start.Command(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                             nullptr, nullptr, &startup, &process);
  }
  if (!started) {
    ADD_FAILURE() << "cannot start tovr-cli: " << GetLastError();
    CloseHandle(nothing);
    CloseHandle(errors);
    return outcome;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &outcome.status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(nothing);
  CloseHandle(errors);
  outcome.errors = tree.Read("errors.log");
  return outcome;
}

TEST(WindowsCli, ATextOrTargetTheCodePageLacksStopsTheRunWithStatus2) {
  if (GetACP() != 1252) GTEST_SKIP() << "the table is for code page 1252";
  struct Case {
    std::wstring arguments;  // before the target folder
    std::string shown;       // the argument as the message shows it
  };
  const Case cases[] = {
      {L"--from \x03b1 --to X", "<U+03B1>"},
      {L"--from a --to \x03ba\x03ad\x03bb\x03b2", "<U+03BA><U+03AD><U+03BB><U+03B2>"},
      {L"--from a --to b --files *.\xff48tml", "*.<U+FF48>tml"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    tree.Write("site/a.html", "a b\r\n");
    const Outcome outcome = RunCli(c.arguments + L" \"" + Wide(tree.Path("site")) + L"\"", tree);
    EXPECT_EQ(outcome.status, 2u) << c.shown;
    EXPECT_EQ(outcome.errors, "tovr-cli: the argument \"" + c.shown +
                                  "\" has characters that code page 1252 cannot represent (shown "
                                  "as <U+...>); nothing was done\r\n");
    EXPECT_EQ(tree.Read("site/a.html"), "a b\r\n") << c.shown;
  }
  // A target folder whose name the code page lacks a character of.
  TempTree tree;
  const std::wstring site = L"\\\\?\\" + Wide(tree.Root()) + L"\\\x03a3ite";
  ASSERT_TRUE(CreateDirectoryW(site.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((Wide(tree.Root()) + L"\\Site").c_str(), nullptr));
  tree.Write("Site/a.html", "a\r\n");
  const Outcome outcome =
      RunCli(L"--from a --to b \"" + Wide(tree.Root()) + L"\\\x03a3ite\"", tree);
  RemoveDirectoryW(site.c_str());
  EXPECT_EQ(outcome.status, 2u);
  EXPECT_EQ(tree.Read("Site/a.html"), "a\r\n");
}

TEST(WindowsCli, ATextInTheCodePageIsTakenExactly) {
  if (GetACP() != 1252) GTEST_SKIP() << "the text is in code page 1252";
  TempTree tree;
  tree.Write("a.html", "caf\xe9 cafe\r\n");
  const Outcome outcome =
      RunCli(L"--from caf\x00e9 --to th\x00e9 \"" + Wide(tree.Root()) + L"\"", tree);
  EXPECT_EQ(outcome.status, 0u) << outcome.errors;
  EXPECT_EQ(tree.Read("a.html"), "th\xe9 cafe\r\n");
}

// The journal below %LOCALAPPDATA%: a run is listed, and undone back to its very bytes.
TEST(WindowsCli, UndoPutsBackEveryFileOfTheRunByteForByte) {
  TempTree tree;
  const std::string page = "<a href=\"file:///C:/Program%20Files/kelv/a.html\">\nline\r\n";
  tree.Write("site/a.html", page);
  tree.Write("site/sub/b.js", "var u = \"file:///C:/Program%20Files/kelv/\";");
  const std::wstring site = L"\"" + Wide(tree.Path("site")) + L"\"";
  Outcome outcome = RunCli(L"--network " + site, tree);
  ASSERT_EQ(outcome.status, 0u) << outcome.errors;
  ASSERT_NE(tree.Read("site/a.html"), page);
  outcome = RunCli(L"--runs", tree);
  EXPECT_EQ(outcome.status, 0u) << outcome.errors;
  EXPECT_NE(outcome.errors.find("2 files"), std::string::npos) << outcome.errors;
  outcome = RunCli(L"--undo", tree);
  EXPECT_EQ(outcome.status, 0u) << outcome.errors;
  EXPECT_EQ(outcome.errors, "    a.html\r\n*\\sub\r\n    b.js\r\n");
  EXPECT_EQ(tree.Read("site/a.html"), page);
  EXPECT_EQ(tree.Read("site/sub/b.js"), "var u = \"file:///C:/Program%20Files/kelv/\";");
  outcome = RunCli(L"--runs", tree);
  EXPECT_NE(outcome.errors.find("undone"), std::string::npos) << outcome.errors;
}

// ---- Every way in, judged by what a path is

const std::string kInstall = "file:///C:/Program%20Files/kelv/";
const std::string kRelative = "../../kelv/";

bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The Linux path of `path` under Wine ("" elsewhere), for the Linux programs that make what Wine
// cannot: links, and files of other users.
std::string LinuxPathOf(const std::string& path) {
  using ToLinux = char*(CDECL*)(const wchar_t*);
  const auto to_linux = reinterpret_cast<ToLinux>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_linux == nullptr) return {};
  char* linux_path = to_linux(Wide(path).c_str());
  if (linux_path == nullptr) return {};
  std::string out = linux_path;
  HeapFree(GetProcessHeap(), 0, linux_path);
  return out;
}

// Runs the Linux shell command `command` under Wine, which starts a Linux program as it is. Wine
// gives no handle to wait on for it, so it marks its end with a file of the tree's, looked for.
void RunLinux(const TempTree& tree, const std::string& command) {
  ASSERT_EQ(command.find('"'), std::string::npos) << command;
  static int runs = 0;
  const std::string done = "linux-done-" + std::to_string(++runs);
  const std::wstring shell = L"Z:\\bin\\sh";
  std::wstring line = L"sh -c \"" + Wide(command) + L"; touch " +
                      Wide(LinuxPathOf(tree.Root()) + "/" + done) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &process))
      << command << ": " << GetLastError();
  // A bound for a machine that has stopped, not a measure of time.
  for (int polls = 0; polls < 1200; ++polls) {
    if (GetFileAttributesA(tree.Path(done).c_str()) != INVALID_FILE_ATTRIBUTES) {
      DeleteFileA(tree.Path(done).c_str());
      return;
    }
    Sleep(50);
  }
  ADD_FAILURE() << command << " did not end";
}

// Makes `link` a link to the folder `target`: a junction on Windows, a Linux link under Wine, which
// shows it as a plain folder and cannot make one itself. False where neither can be made.
bool MakeFolderLink(const TempTree& tree, const std::string& link, const std::string& target) {
  if (UnderWine()) {
    RunLinux(tree, "ln -s " + LinuxPathOf(tree.Path(target)) + " " + LinuxPathOf(tree.Root()) +
                       "/" + link);
    return GetFileAttributesA(tree.Path(link).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  if (!CreateDirectoryA(tree.Path(link).c_str(), nullptr)) return false;
  HANDLE folder = CreateFileA(tree.Path(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  // A mount point's reparse data: the target's NT path, then an empty name to print.
  const std::wstring nt_target = L"\\??\\" + Wide(tree.Path(target));
  const WORD name_bytes = static_cast<WORD>(nt_target.size() * sizeof(wchar_t));
  std::vector<unsigned char> data(8 + 8 + name_bytes + 2 * sizeof(wchar_t), 0);
  const auto put16 = [&](std::size_t at, WORD value) { std::memcpy(&data[at], &value, 2); };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&data[0], &tag, 4);
  put16(4, static_cast<WORD>(data.size() - 8));
  put16(8, 0);
  put16(10, name_bytes);
  put16(12, static_cast<WORD>(name_bytes + sizeof(wchar_t)));
  put16(14, 0);
  std::memcpy(&data[16], nt_target.data(), name_bytes);
  DWORD returned = 0;
  const BOOL made =
      DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                      nullptr, 0, &returned, nullptr);
  CloseHandle(folder);
  if (!made) RemoveDirectoryA(tree.Path(link).c_str());
  return made != FALSE;
}

void RemoveFolderLink(const TempTree& tree, const std::string& link) {
  if (UnderWine()) {
    RunLinux(tree, "rm " + LinuxPathOf(tree.Root()) + "/" + link);
  } else {
    RemoveDirectoryA(tree.Path(link).c_str());
  }
}

// The short (8.3) name the system gives the entry `path`, or "" where it gives none.
std::string ShortNameOf(const std::string& path) {
  char short_path[MAX_PATH];
  const DWORD size = GetShortPathNameA(path.c_str(), short_path, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return {};
  const std::string whole(short_path, size);
  const std::string name = whole.substr(whole.rfind('\\') + 1);
  return name == path.substr(path.rfind('\\') + 1) ? std::string() : name;
}

std::wstring Quoted(const std::string& path) { return L"\"" + Wide(path) + L"\""; }

// Names are judged as the system resolves them: what a run leaves out, named in a plan in another
// case or by its short name, is refused before anything is written, as the same paths are on Linux.
TEST(WindowsCli, WhatARunLeavesOutIsLeftOutHoweverAPlanSpellsIt) {
  TempTree tree;
  const std::string text = "url=" + kInstall + "\r\n";
  const std::vector<std::string> pages = {"page.html", ".GIT/config.html", "OLD/p.html",
                                          "oldfolder/q.html", "secret.html"};
  for (const std::string& page : pages) tree.Write("site/" + page, text);
  const std::wstring patterns = L"-p \"*.html | !old | !oldfolder | !secret.html\" ";
  const Outcome dry = RunCli(L"--dry-run --plan " + Quoted(tree.Path("plan.json")) + L" " +
                                 patterns + Quoted(tree.Path("site")),
                             tree);
  ASSERT_EQ(dry.status, 0u) << dry.errors;
  EXPECT_EQ(dry.errors, "    page.html\r\n");
  const nlohmann::json plan = nlohmann::json::parse(tree.Read("plan.json"));
  ASSERT_EQ(plan["files"].size(), 1u) << plan.dump(1);
  const nlohmann::json& planned = plan["files"][0];
  ASSERT_EQ(planned["path"], "page.html");

  struct Case {
    std::string path;  // added to the plan
    std::string why;
  };
  const std::string short_folder = ShortNameOf(tree.Path("site/oldfolder"));
  const std::string short_file = ShortNameOf(tree.Path("site/secret.html"));
  std::vector<Case> cases = {
      {".GIT/config.html", "is in what the plan's run leaves out"},
      {"OLD/p.html", "is in what the plan's run leaves out"},
      {"OLDFOLDER/q.html", "is in what the plan's run leaves out"},
      {"SECRET.HTML", "is in what the plan's run leaves out"},
  };
  if (!short_folder.empty())
    cases.push_back({short_folder + "/q.html", "leads into what the plan's run leaves out"});
  if (!short_file.empty())
    cases.push_back({short_file, "leads into what the plan's run leaves out"});
  EXPECT_EQ(cases.size(), 6u) << "the system gives no short names here";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    nlohmann::json edited = plan;
    edited["files"].push_back({{"path", c.path}, {"old", planned["old"]}, {"new", planned["new"]}});
    const std::string file = "plan-" + std::to_string(i) + ".json";
    tree.Write(file, edited.dump(1));
    const Outcome applied = RunCli(L"--apply " + Quoted(tree.Path(file)), tree);
    EXPECT_EQ(applied.status, 2u) << c.path << ": " << applied.errors;
    EXPECT_NE(applied.errors.find("\"" + c.path + "\" " + c.why), std::string::npos)
        << c.path << ": " << applied.errors;
    for (const std::string& page : pages) EXPECT_EQ(tree.Read("site/" + page), text) << c.path;
  }
  // The plan as it was made is applied.
  const Outcome applied = RunCli(L"--apply " + Quoted(tree.Path("plan.json")), tree);
  EXPECT_EQ(applied.status, 0u) << applied.errors;
  EXPECT_EQ(tree.Read("site/page.html"), "url=" + kRelative + "\r\n");
  for (std::size_t i = 1; i < pages.size(); ++i)
    EXPECT_EQ(tree.Read("site/" + pages[i]), text) << pages[i];
}

// A folder below the target swapped for a link after the plan or the run: the apply and the undo
// reach files below the target as the run does, and write nothing where the link leads.
TEST(WindowsCli, AFolderSwappedForALinkLeadsNeitherAnApplyNorAnUndoOutside) {
  TempTree tree;
  const std::string text = "a=" + kInstall + "\r\n";
  const std::string rewritten = "a=" + kRelative + "\r\n";
  tree.Write("site/sub/a.html", text);
  tree.Write("outside/a.html", text);
  const std::wstring site = Quoted(tree.Path("site"));
  const std::wstring plan = Quoted(tree.Path("plan.json"));
  ASSERT_EQ(RunCli(L"--dry-run --plan " + plan + L" " + site, tree).status, 0u);
  ASSERT_TRUE(MoveFileA(tree.Path("site/sub").c_str(), tree.Path("site/sub.old").c_str()));
  if (!MakeFolderLink(tree, "site/sub", "outside")) GTEST_SKIP() << "no folder links here";
  const Outcome applied = RunCli(L"--apply " + plan, tree);
  EXPECT_EQ(applied.status, 2u) << applied.errors;
  EXPECT_NE(applied.errors.find("\"sub/a.html\" does not stay inside the target folder"),
            std::string::npos)
      << applied.errors;
  EXPECT_EQ(tree.Read("outside/a.html"), text);

  // Put back, run, and swapped again for a link to a copy of what the run wrote.
  RemoveFolderLink(tree, "site/sub");
  ASSERT_TRUE(MoveFileA(tree.Path("site/sub.old").c_str(), tree.Path("site/sub").c_str()));
  const Outcome run = RunCli(site, tree);
  ASSERT_EQ(run.status, 0u) << run.errors;
  ASSERT_EQ(tree.Read("site/sub/a.html"), rewritten);
  tree.Write("outside/a.html", rewritten);
  ASSERT_TRUE(MoveFileA(tree.Path("site/sub").c_str(), tree.Path("site/sub.old").c_str()));
  ASSERT_TRUE(MakeFolderLink(tree, "site/sub", "outside"));
  const Outcome undone = RunCli(L"--undo", tree);
  EXPECT_NE(undone.status, 0u) << undone.errors;
  EXPECT_EQ(tree.Read("outside/a.html"), rewritten);
  RemoveFolderLink(tree, "site/sub");
}

// tovr-cli.exe on a console of its own, as a user at a console starts it: what it writes there
// shows at once, and the test reads it back.
class ConsoleCli {
 public:
  ConsoleCli(const std::wstring& arguments, const TempTree& tree) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    CliStart start(arguments, tree);
    started_ = CreateProcessW(nullptr, start.Command(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                              nullptr, nullptr, &startup, &process_) != FALSE;
  }
  ~ConsoleCli() {
    if (!started_) return;
    if (!Ended()) TerminateProcess(process_.hProcess, 1);
    WaitForSingleObject(process_.hProcess, INFINITE);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  ConsoleCli(const ConsoleCli&) = delete;
  ConsoleCli& operator=(const ConsoleCli&) = delete;

  bool Started() const { return started_; }
  bool Ended() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0; }
  // The text on its console now.
  std::string Shown() const {
    FreeConsole();
    if (!AttachConsole(process_.dwProcessId)) return {};
    std::string text;
    HANDLE out =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info)) {
      std::vector<char> cells(static_cast<std::size_t>(info.dwSize.X) * info.dwSize.Y);
      DWORD got = 0;
      ReadConsoleOutputCharacterA(out, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, 0},
                                  &got);
      text.assign(cells.data(), got);
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    FreeConsole();
    return text;
  }
  // Waits until its console shows `text`, or it ends: true when it shows it while still running.
  bool WaitsSaying(const std::string& text) const {
    // A bound for a machine that has stopped, not a measure of time: a run that waits waits for
    // good.
    for (int polls = 0; polls < 2400; ++polls) {
      if (Shown().find(text) != std::string::npos) return !Ended();
      if (Ended()) return false;
      Sleep(50);
    }
    return false;
  }
  DWORD Wait() const {
    WaitForSingleObject(process_.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process_.hProcess, &status);
    return status;
  }

 private:
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

// Another run holds the folder: a run that writes waits for any other, a dry run only for one
// that writes. The one that waits says so, and runs once the folder is let go.
TEST(WindowsCli, ASecondRunOverAFolderWaitsForTheFirst) {
  struct Case {
    bool held_for_writing;
    bool dry_run;
    bool waits;
  };
  const Case cases[] = {
      {true, false, true},
      {true, true, true},
      {false, false, true},
      {false, true, false},
  };
  const std::string text = "a=" + kInstall + "\r\n";
  for (const Case& c : cases) {
    const std::string what =
        std::string(c.held_for_writing ? "held by a run" : "held by a dry run") +
        (c.dry_run ? ", a dry run" : ", a run");
    TempTree tree;
    tree.Write("site/a.html", text);
    OpenFolder held;
    ASSERT_FALSE(held.OpenRoot(tree.Path("site")));
    std::vector<FileHandle> locks;
    ASSERT_FALSE(platform::TryLockTree(*held.Root(), c.held_for_writing, locks));
    ConsoleCli cli((c.dry_run ? L"--dry-run " : L"") + Quoted(tree.Path("site")), tree);
    ASSERT_TRUE(cli.Started()) << GetLastError();
    if (c.waits) {
      EXPECT_TRUE(cli.WaitsSaying(
          "tovr-cli: another run over this folder is under way; waiting for it to end"))
          << what;
      EXPECT_EQ(tree.Read("site/a.html"), text) << what;
      locks.clear();
    }
    EXPECT_EQ(cli.Wait(), 0u) << what;
    EXPECT_EQ(tree.Read("site/a.html"), c.dry_run ? text : "a=" + kRelative + "\r\n") << what;
  }
}

// A plan written with --plan is applied; one another user owns is refused whole, as the journal
// would be. Wine shows a file of another Linux user as another user's.
TEST(WindowsCli, APlanIsAppliedOnlyFromAFileOfTheUsersOwn) {
  if (!UnderWine()) GTEST_SKIP() << "another user's file is made on Wine's Linux side";
  TempTree tree;
  const std::string text = "a=" + kInstall + "\r\n";
  tree.Write("site/a.html", text);
  ASSERT_EQ(RunCli(L"--dry-run --plan " + Quoted(tree.Path("plan.json")) + L" " +
                       Quoted(tree.Path("site")),
                   tree)
                .status,
            0u);
  tree.Write("other.json", tree.Read("plan.json"));
  RunLinux(tree, "chown 65534:65534 " + LinuxPathOf(tree.Path("other.json")));
  const Outcome refused = RunCli(L"--apply " + Quoted(tree.Path("other.json")), tree);
  EXPECT_EQ(refused.status, 2u) << refused.errors;
  EXPECT_NE(refused.errors.find("it belongs to another user"), std::string::npos) << refused.errors;
  EXPECT_EQ(tree.Read("site/a.html"), text);
  const Outcome applied = RunCli(L"--apply " + Quoted(tree.Path("plan.json")), tree);
  EXPECT_EQ(applied.status, 0u) << applied.errors;
  EXPECT_EQ(tree.Read("site/a.html"), "a=" + kRelative + "\r\n");
}

// The Linux modes of the files `names` of the folder `folder`, as "name mode" lines in the order
// given: read on Wine's Linux side, which Windows' own calls cannot show.
std::string LinuxModes(const TempTree& tree, const std::string& folder,
                       const std::vector<std::string>& names) {
  std::string command = "cd '" + LinuxPathOf(tree.Path(folder)) + "' && stat -c '%n %a'";
  for (const std::string& name : names) command += " " + name;
  RunLinux(tree, command + " > '" + LinuxPathOf(tree.Path("modes.txt")) + "'");
  std::string modes = tree.Read("modes.txt");
  DeleteFileA(tree.Path("modes.txt").c_str());
  return modes;
}

// Wine keeps a file's access rules as its Linux mode, and turns any rules set on a file back into
// a wider mode (the group gets the owner's bits, leave to read brings leave to run): a page keeps
// the mode it had through a run and through its undo, whether a new file would have the same
// rules or other ones.
TEST(WindowsCli, APageKeepsItsLinuxModeThroughARunAndItsUndo) {
  if (!UnderWine()) GTEST_SKIP() << "the mode is set and read on Wine's Linux side";
  TempTree tree;
  const std::string text = "a=" + kInstall + "\r\n";
  const std::vector<std::string> modes = {"644", "666", "640", "600"};
  std::vector<std::string> names;
  std::string chmod = "cd '" + LinuxPathOf(tree.Path("site")) + "'";
  std::string expected;
  for (const std::string& mode : modes) {
    names.push_back("m" + mode + ".html");
    tree.Write("site/" + names.back(), text);
    chmod += " && chmod " + mode + " " + names.back();
    expected += names.back() + " " + mode + "\n";
  }
  RunLinux(tree, chmod);
  ASSERT_EQ(LinuxModes(tree, "site", names), expected);

  const Outcome run = RunCli(Quoted(tree.Path("site")), tree);
  ASSERT_EQ(run.status, 0u) << run.errors;
  for (const std::string& name : names)
    EXPECT_EQ(tree.Read("site/" + name), "a=" + kRelative + "\r\n") << name;
  EXPECT_EQ(LinuxModes(tree, "site", names), expected) << "after the run";

  const Outcome undone = RunCli(L"--undo", tree);
  ASSERT_EQ(undone.status, 0u) << undone.errors;
  for (const std::string& name : names) EXPECT_EQ(tree.Read("site/" + name), text) << name;
  EXPECT_EQ(LinuxModes(tree, "site", names), expected) << "after the undo";
}

// The folder to make links relative to is on the target's drive however its drive is written (in
// either case, or in the long-path form), and on another one when it is a share.
TEST(WindowsCli, ARelativeFolderOnTheTargetsDriveIsTakenAndAShareIsRefused) {
  struct Case {
    std::string folder;  // given to --to-relative
    DWORD status;
    std::string page;  // what a.html holds after the run
  };
  const std::string text = "<a href=\"" + kInstall + "\">\r\n";
  TempTree tree;
  std::string lower_drive = tree.Path("kelv");
  lower_drive[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower_drive[0])));
  std::string upper_drive = tree.Path("kelv");
  upper_drive[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper_drive[0])));
  const Case cases[] = {
      {lower_drive, 0, "<a href=\"../kelv/\">\r\n"},
      {upper_drive, 0, "<a href=\"../kelv/\">\r\n"},
      {"\\\\?\\" + tree.Path("kelv"), 0, "<a href=\"../kelv/\">\r\n"},
      {"\\\\server\\share\\kelv", 2, text},
      {"\\\\?\\UNC\\server\\share\\kelv", 2, text},
  };
  for (const Case& c : cases) {
    tree.Write("site/a.html", text);
    const Outcome outcome =
        RunCli(L"--to-relative " + Quoted(c.folder) + L" " + Quoted(tree.Path("site")), tree);
    EXPECT_EQ(outcome.status, c.status) << c.folder << ": " << outcome.errors;
    EXPECT_EQ(tree.Read("site/a.html"), c.page) << c.folder;
    if (c.status == 2) {
      EXPECT_NE(outcome.errors.find("--to-relative \"" + c.folder +
                                    "\": no relative path leads there from FOLDER (another "
                                    "drive or share)"),
                std::string::npos)
          << outcome.errors;
    }
  }
}

// A plan's names are characters (JSON is UTF-8): a name with one the code page lacks is shown as
// every such name is, "<U+03A3>", and opens nothing, neither the file of that name nor the one
// its UTF-8 bytes would name in the code page.
TEST(WindowsCli, APlannedNameTheCodePageLacksIsShownByItsNumberAndLeftAlone) {
  if (GetACP() != 1252) GTEST_SKIP() << "the look-alike is one of code page 1252";
  TempTree tree;
  const std::string text = "a=" + kInstall + "\r\n";
  tree.Write("site/a.html", text);
  ASSERT_EQ(RunCli(L"--dry-run --plan " + Quoted(tree.Path("plan.json")) + L" " +
                       Quoted(tree.Path("site")),
                   tree)
                .status,
            0u);
  const nlohmann::json plan = nlohmann::json::parse(tree.Read("plan.json"));
  const nlohmann::json& planned = plan["files"][0];
  ASSERT_EQ(planned["path"], "a.html");
  // Made since the plan: the file of the name, and one named by its UTF-8 bytes in code page 1252.
  const std::wstring sigma = Wide(tree.Path("site")) + L"\\\x03a3.html";
  HANDLE file = CreateFileW(sigma.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  const std::string look_alike = "\xce\xa3.html";
  tree.Write("site/" + look_alike, text);

  struct Case {
    std::string path;  // added to the plan, in UTF-8
    DWORD status;
    std::string errors;  // all that tovr-cli says
  };
  const Case cases[] = {
      {"\xce\xa3.html", 1,
       "    a.html\r\n!   <U+03A3>.html : the name has characters that code page 1252 cannot "
       "represent, so it is left alone\r\n"},
      {"../\xce\xa3.html", 2,
       "tovr-cli: the plan " + tree.Path("plan-1.json") +
           " cannot be applied: the path \"../<U+03A3>.html\" is not a plain path below the "
           "target folder; nothing was written\r\n"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    tree.Write("site/a.html", text);
    nlohmann::json edited = plan;
    edited["files"].push_back({{"path", c.path}, {"old", planned["old"]}, {"new", planned["new"]}});
    const std::string name = "plan-" + std::to_string(i) + ".json";
    tree.Write(name, edited.dump(1));
    const Outcome applied = RunCli(L"--apply " + Quoted(tree.Path(name)), tree);
    EXPECT_EQ(applied.status, c.status) << c.path << ": " << applied.errors;
    EXPECT_EQ(applied.errors, c.errors) << c.path;
    EXPECT_EQ(tree.Read("site/" + look_alike), text) << c.path;
  }
}

}  // namespace
}  // namespace tovr
