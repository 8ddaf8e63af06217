// tovr-cli.exe takes its arguments as typed: one the code page cannot represent stops it before
// anything is read or written, instead of becoming a look-alike.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "engine/file_system.h"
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

Outcome RunCli(const std::wstring& arguments, const TempTree& tree) {
  Outcome outcome;
  const std::wstring errors_path = Wide(tree.Path("errors.log"));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE errors = CreateFileW(errors_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(errors, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = errors;
  startup.hStdError = errors;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + ProgramPath() + L"\" " + arguments;
  // The program's run journal is kept in the test's own tree, never in the user's.
  wchar_t local[4096];
  const DWORD local_size = GetEnvironmentVariableW(L"LOCALAPPDATA", local, 4096);
  SetEnvironmentVariableW(L"LOCALAPPDATA", Wide(tree.Path("local")).c_str());
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  SetEnvironmentVariableW(L"LOCALAPPDATA", local_size > 0 && local_size < 4096 ? local : nullptr);
  if (!started) {
    ADD_FAILURE() << "cannot start tovr-cli: " << GetLastError();
    CloseHandle(errors);
    return outcome;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &outcome.status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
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

}  // namespace
}  // namespace tovr
