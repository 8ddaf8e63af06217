// On Windows a name is the file it names: names the narrow code page lacks a character of, names
// ending in a dot or a space, device-like names, long paths and case-sensitive folders, each
// made through the wide functions as Wine shows names made on the Linux side.
#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/fault_injection.h"
#include "engine/file_system.h"
#include "engine/json_values.h"
#include "tests/support/temp_tree.h"

namespace tovr {
namespace {

using testing::RecordingView;
using testing::TempTree;
using Lines = std::vector<std::string>;

std::wstring Wide(const std::string& narrow) {
  std::wstring wide;
  EXPECT_TRUE(WideFromNarrow(narrow, wide)) << narrow;
  return wide;
}

// A path below the tree in the "\\?\" form, so that nothing in it is changed by the system.
std::wstring LongPath(const TempTree& tree, const std::wstring& relative) {
  return L"\\\\?\\" + Wide(tree.Root()) + (relative.empty() ? L"" : L"\\" + relative);
}

void MakeFolder(const std::wstring& path) {
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
}

// Made with the case of its name kept: in a case-sensitive folder, beside a name that differs
// only in case.
bool WriteNew(const std::wstring& path, std::string_view bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_POSIX_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool done =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE &&
      written == bytes.size();
  CloseHandle(file);
  return done;
}

// Creates a file by its exact name, case and all, as a program that does not fold case would:
// in a case-sensitive folder (or under Wine) beside a name that differs only in case.
bool WriteCaseExact(const std::wstring& dos_path, std::string_view bytes) {
  using CreateFunction = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                      PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
  const auto create = reinterpret_cast<CreateFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtCreateFile")));
  if (create == nullptr) return false;
  // "\\?\C:\..." is "\??\C:\..." to the system underneath.
  std::wstring nt = L"\\??\\" + dos_path.substr(4);
  UNICODE_STRING name{static_cast<USHORT>(nt.size() * sizeof(wchar_t)),
                      static_cast<USHORT>(nt.size() * sizeof(wchar_t)), nt.data()};
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.ObjectName = &name;  // and no OBJ_CASE_INSENSITIVE among its Attributes
  IO_STATUS_BLOCK status{};
  HANDLE file = nullptr;
  constexpr ULONG kCreate = 2;                  // FILE_CREATE
  constexpr ULONG kSynchronousNonAlert = 0x20;  // FILE_SYNCHRONOUS_IO_NONALERT
  constexpr ULONG kNonDirectory = 0x40;         // FILE_NON_DIRECTORY_FILE
  if (create(&file, GENERIC_WRITE | SYNCHRONIZE, &attributes, &status, nullptr,
             FILE_ATTRIBUTE_NORMAL, 0, kCreate, kSynchronousNonAlert | kNonDirectory, nullptr,
             0) != 0)
    return false;
  DWORD written = 0;
  const bool done =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE &&
      written == bytes.size();
  CloseHandle(file);
  return done;
}

std::string ReadExact(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_POSIX_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<cannot open: " + std::to_string(GetLastError()) + ">";
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got != 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

// Every name in a folder, as the system lists it.
std::vector<std::wstring> Names(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry{};
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

// Removes what the tree holds through "\\?\" paths before the tree itself goes: the narrow
// functions a plain removal uses cannot even name a file called "b.html ".
void RemoveBelow(const std::wstring& folder) {
  WIN32_FIND_DATAW entry{};
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      RemoveBelow(path);
      RemoveDirectoryW(path.c_str());
    } else {
      DeleteFileW(path.c_str());
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

struct OddTree : TempTree {
  ~OddTree() { RemoveBelow(L"\\\\?\\" + Wide(Root())); }
};

bool HasOwnFiles(const std::wstring& folder) {
  for (const std::wstring& name : Names(folder))
    if (name.find(L".tovr-") != std::wstring::npos) return true;
  return false;
}

// "ABx" for "AB": a file rewritten twice would read "ABxx".
Lines RunSorted(const std::string& target, const std::string& patterns) {
  RecordingView view;
  std::int32_t changed = 0;
  ExchangeRun({target, patterns, "AB", "ABx", true}, view, changed);
  std::sort(view.Lines.begin(), view.Lines.end());
  return view.Lines;
}

Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string LeftAlone() {
  return " : the name has characters that code page " + std::to_string(GetACP()) +
         " cannot represent, so it is left alone";
}

TEST(WindowsNames, ConvertExactlyOrGiveAReadableStandIn) {
  if (GetACP() != 1252) GTEST_SKIP() << "the table is for code page 1252";
  struct Case {
    std::wstring wide;
    bool exact;
    std::string narrow;
  };
  const Case cases[] = {
      {L"index.html", true, "index.html"},
      {L"caf\x00e9.html", true, "caf\xe9.html"},
      {L"\x20ac", true, "\x80"},
      {L"..\xff3cvictim.html", false, "..<U+FF3C>victim.html"},
      {L"\x03a3", false, "<U+03A3>"},
      {L"\xff49\xff4e.html", false, "<U+FF49><U+FF4E>.html"},
      {L"a\xd83d\xde00z", false, "a<U+1F600>z"},  // a character beyond 16 bits
      {L"a\xd800z", false, "a<U+D800>z"},         // half of one, as a broken name may hold
  };
  for (const Case& c : cases) {
    std::string narrow;
    EXPECT_EQ(NarrowFromWide(c.wide, narrow), c.exact) << c.narrow;
    EXPECT_EQ(narrow, c.narrow);
    if (!c.exact) continue;
    std::wstring back;
    EXPECT_TRUE(WideFromNarrow(narrow, back)) << c.narrow;
    EXPECT_EQ(back, c.wide) << c.narrow;
  }
}

// Plans and the journal hold names and texts as JSON, which is UTF-8: a name of the code page is
// written as its characters and read back as the same bytes; a JSON name with a character the
// code page lacks is read as its stand-in, never as the look-alike its UTF-8 bytes make there.
TEST(WindowsNames, JsonHoldsANameAsItsCharacters) {
  if (GetACP() != 1252) GTEST_SKIP() << "the table is for code page 1252";
  struct Case {
    std::string narrow;  // the name in the engine
    nlohmann::json json;
    bool written;  // whether NameToJson writes the name so
  };
  const Case cases[] = {
      {"index.html", "index.html", true},
      {"caf\xe9.html", "caf\xc3\xa9.html", true},
      // Two characters of code page 1252 that make a UTF-8 one.
      {"\xc3\xa9.html", "\xc3\x83\xc2\xa9.html", true},
      {"\x80", "\xe2\x82\xac", true},
      {"<U+03A3>.html", "\xce\xa3.html", false},
      {"a<U+1F600>z", "a\xf0\x9f\x98\x80z", false},
      {"caf\xe9.html", nlohmann::json::parse(R"({"bytes":[99,97,102,233,46,104,116,109,108]})"),
       false},
  };
  for (const Case& c : cases) {
    if (c.written) {
      EXPECT_EQ(NameToJson(c.narrow), c.json) << c.narrow;
    }
    std::string read;
    EXPECT_TRUE(NameFromJson(c.json, read)) << c.json.dump();
    EXPECT_EQ(read, c.narrow) << c.json.dump();
  }
}

TEST(WindowsNames, LookAlikesOfSeparatorsNeverLeadOutOfTheTarget) {
  OddTree tree;
  tree.Write("victim.html", "AB\r\n");
  tree.Write("outside/o.html", "AB\r\n");
  tree.Write("site/own.html", "AB\r\n");
  const std::wstring site = LongPath(tree, L"site");
  const std::wstring odd_files[] = {L"..\xff3cvictim.html", L"..\xff0fvictim.html",
                                    L"c\xff1a..\xff3cvictim.html"};
  for (const std::wstring& name : odd_files) ASSERT_TRUE(WriteNew(site + L"\\" + name, "AB\r\n"));
  MakeFolder(site + L"\\..\xff3coutside");
  ASSERT_TRUE(WriteNew(site + L"\\..\xff3coutside\\in.html", "AB\r\n"));

  EXPECT_EQ(RunSorted(tree.Path("site"), "*.html"),
            Sorted({"    own.html", "!   ..<U+FF3C>victim.html" + LeftAlone(),
                    "!   ..<U+FF0F>victim.html" + LeftAlone(),
                    "!   c<U+FF1A>..<U+FF3C>victim.html" + LeftAlone(),
                    "!   \\..<U+FF3C>outside" + LeftAlone()}));
  EXPECT_EQ(tree.Read("site/own.html"), "ABx\r\n");
  EXPECT_EQ(tree.Read("victim.html"), "AB\r\n");
  EXPECT_EQ(tree.Read("outside/o.html"), "AB\r\n");
  for (const std::wstring& name : odd_files) EXPECT_EQ(ReadExact(site + L"\\" + name), "AB\r\n");
  EXPECT_EQ(ReadExact(site + L"\\..\xff3coutside\\in.html"), "AB\r\n");
}

TEST(WindowsNames, ANameIsNeverOpenedByItsLookAlike) {
  OddTree tree;
  const std::wstring root = LongPath(tree, L"");
  ASSERT_TRUE(WriteNew(root + L"\\index.html", "AB\r\n"));
  ASSERT_TRUE(WriteNew(root + L"\\\xff49\xff4e\xff44\xff45\xff58.html", "AB\r\n"));
  MakeFolder(root + L"\\S");
  MakeFolder(root + L"\\\x03a3");
  ASSERT_TRUE(WriteNew(root + L"\\S\\f.html", "AB\r\n"));
  ASSERT_TRUE(WriteNew(root + L"\\\x03a3\\f.html", "AB\r\n"));

  EXPECT_EQ(
      RunSorted(tree.Root(), "*.html"),
      Sorted({"    index.html", "!   <U+FF49><U+FF4E><U+FF44><U+FF45><U+FF58>.html" + LeftAlone(),
              "*\\S", "    f.html", "!   \\<U+03A3>" + LeftAlone()}));
  EXPECT_EQ(ReadExact(root + L"\\index.html"), "ABx\r\n");
  EXPECT_EQ(ReadExact(root + L"\\S\\f.html"), "ABx\r\n");
  EXPECT_EQ(ReadExact(root + L"\\\xff49\xff4e\xff44\xff45\xff58.html"), "AB\r\n");
  EXPECT_EQ(ReadExact(root + L"\\\x03a3\\f.html"), "AB\r\n");
  EXPECT_FALSE(HasOwnFiles(root));
}

TEST(WindowsNames, TrailingDotsSpacesAndDeviceNamesArePlainNames) {
  OddTree tree;
  const std::wstring root = LongPath(tree, L"");
  const std::wstring names[] = {L"b.html",   L"b.html ",   L"c.html.",  L"d.js. ",  L"NUL.js",
                                L"aux.html", L"com1.html", L"con.html", L"lpt1.txt"};
  Lines expected;
  for (const std::wstring& name : names) {
    ASSERT_TRUE(WriteNew(root + L"\\" + name, "AB\r\n"));
    std::string narrow;
    NarrowFromWide(name, narrow);
    expected.push_back("    " + narrow);
  }
  MakeFolder(root + L"\\dots.");
  ASSERT_TRUE(WriteNew(root + L"\\dots.\\e.html", "AB\r\n"));
  expected.push_back("*\\dots.");
  expected.push_back("    e.html");

  EXPECT_EQ(RunSorted(tree.Root(), "*.*"), Sorted(expected));
  for (const std::wstring& name : names) EXPECT_EQ(ReadExact(root + L"\\" + name), "ABx\r\n");
  EXPECT_EQ(ReadExact(root + L"\\dots.\\e.html"), "ABx\r\n");
  EXPECT_FALSE(HasOwnFiles(root));
  EXPECT_EQ(Names(root).size(), std::size(names) + 1);
}

TEST(WindowsNames, PathsLongerThan260CharactersAreRewritten) {
  OddTree tree;
  const std::wstring part(100, L'p');
  std::wstring folder = LongPath(tree, L"");
  std::string header = "*";
  for (int level = 0; level < 3; ++level) {
    folder += L"\\" + part;
    header += "\\" + std::string(100, 'p');
    MakeFolder(folder);
  }
  // A name near the limit of one name, whose new text waits under a longer name still.
  const std::wstring name = std::wstring(240, L'n') + L".html";
  ASSERT_TRUE(WriteNew(folder + L"\\" + name, "AB\r\n"));
  ASSERT_TRUE(WriteNew(folder + L"\\short.html", "AB\r\n"));

  EXPECT_EQ(RunSorted(tree.Root(), "*.html"),
            Sorted({header, "    " + std::string(240, 'n') + ".html", "    short.html"}));
  EXPECT_EQ(ReadExact(folder + L"\\" + name), "ABx\r\n");
  EXPECT_EQ(ReadExact(folder + L"\\short.html"), "ABx\r\n");
  EXPECT_FALSE(HasOwnFiles(folder));
}

TEST(WindowsNames, NamesDifferingOnlyInCaseEachKeepTheirOwnText) {
  OddTree tree;
  std::string target = tree.Root();
  std::wstring root = LongPath(tree, L"");
  ASSERT_TRUE(WriteNew(root + L"\\Page.html", "AB upper\r\n"));
  if (!WriteCaseExact(root + L"\\page.html", "AB lower\r\n")) {
    // Wine folds case even then; tools/test-windows makes the pair on the Linux side instead.
    char made[1024] = {};
    const DWORD size = GetEnvironmentVariableA("TOVR_CASE_PAIR_FOLDER", made, sizeof made);
    if (size == 0 || size >= sizeof made) GTEST_SKIP() << "no case-sensitive folder here";
    target = made;
    root = L"\\\\?\\" + Wide(target);
    ASSERT_EQ(ReadExact(root + L"\\page.html"), "AB lower\r\n");
    ASSERT_EQ(ReadExact(root + L"\\Page.html"), "AB upper\r\n");
  }

  EXPECT_EQ(RunSorted(target, "*.html"), Sorted({"    Page.html", "    page.html"}));
  EXPECT_EQ(ReadExact(root + L"\\Page.html"), "ABx upper\r\n");
  EXPECT_EQ(ReadExact(root + L"\\page.html"), "ABx lower\r\n");
  EXPECT_FALSE(HasOwnFiles(root));
}

TEST(WindowsReplace, AFailedReplaceLeavesTheOldTextUnderItsName) {
  OddTree tree;
  tree.Write("a.html", "AB a\r\n");
  tree.Write("b.html", "AB b\r\n");
  InjectFault(FaultPoint::Replace, EACCES, 0, "a.html");
  const Lines lines = RunSorted(tree.Root(), "*.html");
  ClearFaults();
  EXPECT_EQ(lines,
            Sorted({"!   a.html : " + std::generic_category().message(EACCES), "    b.html"}));
  EXPECT_EQ(tree.Read("a.html"), "AB a\r\n");
  EXPECT_EQ(tree.Read("b.html"), "ABx b\r\n");
  EXPECT_FALSE(HasOwnFiles(LongPath(tree, L"")));
}

TEST(WindowsReplace, AnEditByAnotherProgramJustBeforeTheReplaceIsKept) {
  struct Case {
    const char* name;
    int edits;  // how many times the other program writes just before the replace
    Lines lines;
    std::string text;
  };
  const Case cases[] = {
      {"once", 1, {"    f.html"}, "ABx edited 1\r\n"},
      {"every time",
       100,
       {"!   f.html : " + MakeError(RunError::ChangedDuringRun).message()},
       "AB edited 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OddTree tree;
    tree.Write("f.html", "AB\r\n");
    int edits = 0;
    const std::string path = tree.Path("f.html");
    SetBeforeReplaceHook([&](const std::string& replaced) {
      if (replaced != path || edits == c.edits) return;
      ++edits;
      // A later modification time as well, however coarse the clock.
      tree.Write("f.html", "AB edited " + std::to_string(edits) + (c.edits == 1 ? "\r\n" : ""));
      HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
      FILETIME later{};
      GetSystemTimeAsFileTime(&later);
      later.dwHighDateTime += static_cast<DWORD>(edits);
      SetFileTime(file, nullptr, nullptr, &later);
      CloseHandle(file);
    });
    const Lines lines = RunSorted(tree.Root(), "*.html");
    SetBeforeReplaceHook({});
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(tree.Read("f.html"), c.text);
    EXPECT_FALSE(HasOwnFiles(LongPath(tree, L"")));
  }
}

TEST(WindowsFolders, AFolderThatCannotBeListedGetsItsLineAndTheWalkGoesOn) {
  OddTree tree;
  tree.Write("a.html", "AB\r\n");
  tree.Write("locked/b.html", "AB\r\n");
  tree.Write("open/c.html", "AB\r\n");
  InjectFault(FaultPoint::OpenFolder, EACCES, 0, "\\locked");
  const Lines lines = RunSorted(tree.Root(), "*.html");
  ClearFaults();
  EXPECT_EQ(lines,
            Sorted({"    a.html", "!   \\locked : " + std::generic_category().message(EACCES),
                    "*\\open", "    c.html"}));
  EXPECT_EQ(tree.Read("locked/b.html"), "AB\r\n");
  EXPECT_EQ(tree.Read("open/c.html"), "ABx\r\n");
}

}  // namespace
}  // namespace tovr
