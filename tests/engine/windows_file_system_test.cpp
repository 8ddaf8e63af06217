// What only Windows has: folders' attribute bits, read-only, hidden and system files, files held
// open by another program, the ANSI code page, and messages in the system's words.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "engine/exchange_run.h"
#include "engine/file_system.h"
#include "tests/support/temp_tree.h"

namespace tovr {
namespace {

using testing::RecordingView;
using testing::TempTree;
using Lines = std::vector<std::string>;

// Runs one exchange of find for replace over the patterns below target and returns only the lines
// the recording view received; the changed count is discarded.
Lines RunLines(const std::string& target, const std::string& patterns,
               const std::string& find = "AB", const std::string& replace = "CD") {
  RecordingView view;
  std::int32_t changed = 0;
  ExchangeRun({target, patterns, find, replace, true}, view, changed);
  return view.Lines;
}

std::string SystemMessage(DWORD code) {
  char text[512] = {};
  // FormatMessageA returns the number of characters it stored, so the string is cut to that length
  // before trailing carriage returns, line feeds and spaces are trimmed off; the result then
  // matches the reason text the engine prints after a file's name.
  const DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, 0, text, sizeof text, nullptr);
  std::string message(text, size);
  while (!message.empty() &&
         (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
    message.pop_back();
  return message;
}

TEST(WindowsFolders, EveryFolderIsWalkedWhateverItsAttributes) {
  TempTree tree;
  struct Case {
    const char* name;
    DWORD attributes;
    bool walked;
  };
  const Case cases[] = {
      {"plain", FILE_ATTRIBUTE_DIRECTORY, true},
      {"hidden", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, true},
      {"readonly", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, true},
      {"archived", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE, true},
      // Windows marks a folder with a custom icon as a system folder.
      {"system", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM, true},
      {"hidden system", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
       true},
  };
  for (const Case& c : cases) {
    tree.Write(std::string(c.name) + "/f.html", "AB");
    // The directory bit is masked off, so only the extra bits are applied; the table keeps it so
    // that the printed attribute value still reads as a folder's.
    ASSERT_TRUE(
        SetFileAttributesA(tree.Path(c.name).c_str(), c.attributes & ~FILE_ATTRIBUTE_DIRECTORY))
        << c.name;
  }
  FolderListing listing;
  // ListFolder returns a falsy error on success; the root holds nothing but the case folders.
  ASSERT_FALSE(ListFolder(tree.Root(), listing));
  EXPECT_TRUE(listing.Files.empty());
  // The expected output is one header per folder followed by its single file, in the order
  // ListFolder returned the folders.
  Lines expected;
  for (const std::string& name : listing.Subfolders) {
    expected.push_back("*\\" + name);
    expected.push_back("    f.html");
  }
  std::vector<std::string> walked;
  for (const Case& c : cases) {
    const DWORD attributes = GetFileAttributesA(tree.Path(c.name).c_str());
    const bool listed = std::find(listing.Subfolders.begin(), listing.Subfolders.end(), c.name) !=
                        listing.Subfolders.end();
    EXPECT_EQ(listed, c.walked) << c.name << " attributes " << attributes;
  }
  EXPECT_EQ(RunLines(tree.Root(), "*.html"), expected);
  for (const Case& c : cases)
    EXPECT_EQ(tree.Read(std::string(c.name) + "/f.html"), c.walked ? "CD\r\n" : "AB") << c.name;
}

TEST(WindowsFolders, LinksToFoldersAreNeitherWalkedNorRead) {
  TempTree tree;
  tree.Write("real/f.html", "AB");
  // Developer mode or an administrator may make links; elsewhere the test has nothing to check.
  if (!CreateSymbolicLinkA(tree.Path("link").c_str(), tree.Path("real").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* allow unprivileged */))
    GTEST_SKIP() << "cannot make a folder link here (error " << GetLastError() << ")";
  // Checking the reparse bit makes sure the entry really is a link, so the expected output is not
  // merely that of a second copy.
  const DWORD attributes = GetFileAttributesA(tree.Path("link").c_str());
  ASSERT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << attributes;
  // Only the real folder appears; the link gets no line at all, not even a failure line.
  EXPECT_EQ(RunLines(tree.Root(), "*.*"), (Lines{"*\\real", "    f.html"}));
}

TEST(WindowsFiles, AttributesAreKeptThroughARewrite) {
  TempTree tree;
  const DWORD kinds[] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_ARCHIVE,
                         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE};
  for (const DWORD attributes : kinds) {
    // Each attribute set gets its own file, named after its value: read-only alone (1) gives
    // "f1.html", all three (1|2|32) give "f35.html".
    const std::string name = "f" + std::to_string(attributes) + ".html";
    tree.Write(name, "x AB\r\n");
    ASSERT_TRUE(SetFileAttributesA(tree.Path(name).c_str(), attributes));
    // Compared later with what the system reports now, not with the bits that were requested.
    const DWORD before = GetFileAttributesA(tree.Path(name).c_str());
    // The pattern is the exact name, so only this file is touched while earlier cases stay in the
    // folder.
    EXPECT_EQ(RunLines(tree.Root(), name), Lines{"    " + name});
    EXPECT_EQ(tree.Read(name), "x CD\r\n") << name;
    EXPECT_EQ(GetFileAttributesA(tree.Path(name).c_str()), before) << name;
  }
  // No file whose name contains ".tovr-" may remain beside the rewritten ones.
  for (const auto& entry : std::filesystem::directory_iterator(tree.Root()))
    EXPECT_EQ(entry.path().filename().string().find(".tovr-"), std::string::npos);
}

TEST(WindowsFiles, AnsiNamesAndTextAreComparedAsBytes) {
  TempTree tree;
  const std::string name = "caf\xe9.html";  // é in code page 1252
  // The narrow call makes the system read the name's 0xE9 byte in the ANSI code page.
  HANDLE file = CreateFileA(tree.Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const char text[] = "le caf\xe9 AB\r\n";
  DWORD written = 0;
  WriteFile(file, text, sizeof text - 1, &written, nullptr);
  CloseHandle(file);
  // The find text differs from "AB", so only the bytes "caf\xe9" are exchanged and "AB" is left as
  // it is.
  EXPECT_EQ(RunLines(tree.Root(), "*.html", "caf\xe9", "cafe"), Lines{"    " + name});
  EXPECT_EQ(tree.Read(name), "le cafe AB\r\n");
}

TEST(WindowsFiles, FileHeldByAnotherProgramGetsTheSystemsReason) {
  TempTree tree;
  tree.Write("held.html", "AB\r\n");
  tree.Write("free.html", "AB\r\n");
  // Opened with no sharing, as an editor holding the file would.
  HANDLE held = CreateFileA(tree.Path("held.html").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The run happens while the handle is open; it is closed right after so the checks below can
  // read the file.
  const Lines lines = RunLines(tree.Root(), "*.html");
  CloseHandle(held);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    free.html"), lines.end());
  // A held file gets a line of the form "!   name : reason", where the reason is the system's own
  // text for the sharing error.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "!   held.html : " + SystemMessage(ERROR_SHARING_VIOLATION)),
            lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_EQ(tree.Read("held.html"), "AB\r\n");
}

TEST(WindowsFiles, HardLinkedFileStaysOneFile) {
  TempTree tree;
  tree.Write("a.html", "AB\r\n");
  if (!CreateHardLinkA(tree.Path("b.html").c_str(), tree.Path("a.html").c_str(), nullptr))
    GTEST_SKIP() << "no hard links here";
  // Only a.html is matched by the pattern, so b.html can change only through the file the two
  // names share.
  RunLines(tree.Root(), "a.html|");
  EXPECT_EQ(tree.Read("b.html"), "CD\r\n");
}

}  // namespace
}  // namespace tovr

#include <aclapi.h>
#include <sddl.h>

namespace tovr {
namespace {

// Each byte becomes one wide character of the same value.
std::wstring WidePath(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// A file's access rules, as SDDL.
std::wstring RulesOf(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  // Any failure to read the rules yields "?", which then compares unequal to real rules.
  if (GetNamedSecurityInfoW(WidePath(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return L"?";
  wchar_t* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                       DACL_SECURITY_INFORMATION, &text, nullptr);
  std::wstring rules = text != nullptr ? text : L"?";
  // Both the SDDL text and the descriptor are allocated by the system and freed with LocalFree.
  LocalFree(text);
  LocalFree(descriptor);
  return rules;
}

bool SetRules(const std::string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Returns false when the SDDL text does not parse or the rules cannot be applied.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return false;
  const bool set = SetFileSecurityW(WidePath(path).c_str(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  return set;
}

// Who may read a file stays exactly as it was, entry for entry: a file that holds none of its
// folder's rules takes none of them from a run, even where the folder has rules to give.
TEST(WindowsFiles, AccessRulesStayEntryForEntry) {
  TempTree tree;
  tree.Write("own.html", "AB\r\n");
  tree.Write("protected.html", "AB\r\n");
  // The root gets rules its children inherit (OICI); own.html gets one explicit entry, and
  // protected.html's rules are marked protected (P) from inheritance.
  if (!SetRules(tree.Root(), L"D:(A;OICI;FA;;;BA)(A;OICI;FR;;;WD)") ||
      !SetRules(tree.Path("own.html"), L"D:(A;;FA;;;BA)") ||
      !SetRules(tree.Path("protected.html"), L"D:P(A;;FA;;;BA)(A;;FR;;;SY)"))
    GTEST_SKIP() << "no access rules here (error " << GetLastError() << ")";
  const std::wstring own = RulesOf(tree.Path("own.html"));
  const std::wstring kept = RulesOf(tree.Path("protected.html"));
  // own.html must not yet hold the folder's everyone (WD) entry, so if that entry showed up later
  // it could only have come from the run.
  ASSERT_EQ(own.find(L"WD"), std::wstring::npos);
  const testing::RunOutcome outcome =
      testing::RunRequest({tree.Root(), "*.html", "AB", "CD", true});
  // Both files are rewritten, so each one went through the replace whose rules are checked below.
  EXPECT_EQ(outcome.changed, 2);
  EXPECT_EQ(tree.Read("own.html"), "CD\r\n");
  // Whole SDDL strings are compared, so any entry that was added, dropped or reordered fails the
  // test.
  EXPECT_EQ(RulesOf(tree.Path("own.html")), own);
  EXPECT_EQ(RulesOf(tree.Path("protected.html")), kept);
}

}  // namespace
}  // namespace tovr
