// The run journal on Windows: its place below the user's local application data, the old texts it
// keeps (as second names where it can), and undo giving back every file byte for byte.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/exchange_run.h"
#include "engine/file_system.h"
#include "engine/leftovers.h"
#include "engine/platform.h"
#include "engine/run_journal.h"
#include "engine/undo_run.h"
#include "tests/support/temp_tree.h"

namespace tovr {
namespace {

using testing::RecordingView;
using testing::TempTree;
using Lines = std::vector<std::string>;

constexpr char kNetwork[] = "file:///C:/Program%20Files/kelv/";

// Sets LOCALAPPDATA for as long as it lives, as a user's environment would have it.
class LocalAppDataAs {
 public:
  explicit LocalAppDataAs(const wchar_t* value) {
    wchar_t old[4096];
    const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", old, 4096);
    had_ = size > 0 && size < 4096;
    if (had_) old_ = old;
    SetEnvironmentVariableW(L"LOCALAPPDATA", value);
  }
  ~LocalAppDataAs() { SetEnvironmentVariableW(L"LOCALAPPDATA", had_ ? old_.c_str() : nullptr); }
  LocalAppDataAs(const LocalAppDataAs&) = delete;
  LocalAppDataAs& operator=(const LocalAppDataAs&) = delete;

 private:
  bool had_ = false;
  std::wstring old_;
};

std::wstring Wide(const std::string& narrow) {
  std::wstring wide;
  EXPECT_TRUE(WideFromNarrow(narrow, wide)) << narrow;
  return wide;
}

// The volume and index of the file under `path`: equal for two names of one file.
std::pair<DWORD, std::uint64_t> FileIndex(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  BY_HANDLE_FILE_INFORMATION info{};
  GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::string SystemMessage(DWORD code) {
  char text[512] = {};
  const DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, 0, text, sizeof text, nullptr);
  std::string message(text, size);
  while (!message.empty() &&
         (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
    message.pop_back();
  return message;
}

Lines RunWithJournal(const TempTree& tree, const JournalPlace& place,
                     const std::string& patterns = "*.html") {
  RecordingView view;
  std::int32_t changed = 0;
  ExchangeOptions options;
  options.Journal = &place;
  ExchangeRun({tree.Root(), patterns, kNetwork, "../../kelv/", true}, view, changed, options);
  return view.Lines;
}

// The file records of the run `id`, as undo reads them.
std::vector<JournalFile> RecordsOf(const JournalPlace& place, const std::string& id) {
  std::shared_ptr<FolderRef> journal;
  std::shared_ptr<FolderRef> run;
  RunManifest manifest;
  std::vector<JournalFile> files;
  EXPECT_FALSE(OpenJournal(place, false, journal));
  EXPECT_FALSE(OpenPrivateSubfolder(*journal, id, false, run));
  EXPECT_FALSE(manifest.Open(run));
  JournalFile file;
  for (ManifestReader::Line line;
       (line = manifest.Reader().Next(file)) != ManifestReader::Line::End;)
    if (line == ManifestReader::Line::File) files.push_back(file);
  return files;
}

TEST(WindowsJournalPlace, IsTovrRunsBelowTheUsersLocalApplicationData) {
  TempTree local;
  {
    const LocalAppDataAs moved(Wide(local.Root()).c_str());
    JournalPlace place;
    ASSERT_FALSE(DefaultJournalPlace(place));
    EXPECT_EQ(place.Folder, local.Path("tovr/runs"));
  }
  // A relative value would put the journal below whatever folder a run starts in: the system's
  // own folder is taken instead.
  const LocalAppDataAs relative(L"relative\\folder");
  JournalPlace place;
  ASSERT_FALSE(DefaultJournalPlace(place));
  EXPECT_EQ(place.Folder.find("relative"), std::string::npos) << place.Folder;
  EXPECT_TRUE(std::filesystem::path(place.Folder).is_absolute()) << place.Folder;
  EXPECT_EQ(place.Folder.substr(place.Folder.size() - 10), "\\tovr\\runs");
}

// A profile folder named with characters code page 1252 lacks (a user called Łucja Dvořák): the
// journal is the program's own store, kept through wide paths whatever the code page.
TEST(WindowsJournalPlace, AProfileFolderWithAnyCharacterHoldsTheJournal) {
  TempTree local;
  TempTree tree;
  tree.Write("page.html", std::string(kNetwork) + "\r\n");
  const std::wstring profile = Wide(local.Root()) + L"\\\x0141ucja Dvo\x0159\x00e1k";
  ASSERT_TRUE(CreateDirectoryW(profile.c_str(), nullptr));
  const LocalAppDataAs moved(profile.c_str());
  JournalPlace place;
  ASSERT_FALSE(DefaultJournalPlace(place));
  EXPECT_EQ(RunWithJournal(tree, place), Lines{"    page.html"});
  std::vector<JournalRun> runs;
  ASSERT_FALSE(ListJournalRuns(place, runs));
  ASSERT_EQ(runs.size(), 1u);
  RecordingView view;
  std::error_code error;
  EXPECT_EQ(UndoRun(place, {}, view, error).RestoredCount, 1) << error.message();
  EXPECT_EQ(tree.Read("page.html"), std::string(kNetwork) + "\r\n");
}

struct Planted {
  const char* name;
  std::string bytes;
  DWORD attributes;  // 0: as made
};

// Files of every kind the run replaces differently: a new file renamed over the old (whose old
// text the journal keeps as a second name), a read-only or hidden one, one with a second name
// (written in place from a flushed copy), line endings the run changes, one below a subfolder.
std::vector<Planted> PlantedFiles() {
  const std::string link = "<a href=\"" + std::string(kNetwork) + "x.html\">";
  return {
      {"plain.html", link + "\r\n", 0},
      {"bare-lf.html", "var u = \"" + std::string(kNetwork) + "\";\nvar n = 1;\n", 0},
      {"read-only.html", link + "\r\n", FILE_ATTRIBUTE_READONLY},
      {"hidden.html", link + "\r\n", FILE_ATTRIBUTE_HIDDEN},
      {"linked.html", link + "\r\nsecond\r\n", 0},
      {"sub/deep/page.html", link + std::string(70000, '.') + "\r\n", 0},
      {"untouched.html", "nothing to change\r\n", 0},
  };
}

std::vector<Planted> Plant(const TempTree& tree) {
  std::vector<Planted> files = PlantedFiles();
  for (const Planted& file : files) {
    tree.Write(file.name, file.bytes);
    if (file.attributes != 0) SetFileAttributesA(tree.Path(file.name).c_str(), file.attributes);
  }
  return files;
}

TEST(WindowsJournal, UndoGivesEveryFileBackByteForByteWithItsAttributes) {
  TempTree tree;
  TempTree local;
  const std::vector<Planted> files = Plant(tree);
  const bool linked = CreateHardLinkA(tree.Path("second-name.txt").c_str(),
                                      tree.Path("linked.html").c_str(), nullptr) != FALSE;
  std::vector<DWORD> attributes;
  for (const Planted& file : files)
    attributes.push_back(GetFileAttributesA(tree.Path(file.name).c_str()));
  const auto plain_index = FileIndex(tree.Path("plain.html"));

  const LocalAppDataAs moved(Wide(local.Root()).c_str());
  JournalPlace place;
  ASSERT_FALSE(DefaultJournalPlace(place));
  const Lines run_lines = RunWithJournal(tree, place);
  const Lines expected{"    bare-lf.html",   "    hidden.html", "    linked.html", "    plain.html",
                       "    read-only.html", "*\\sub\\deep",    "    page.html"};
  ASSERT_EQ(run_lines, expected);
  for (const Planted& file : files) {
    if (std::string(file.name) != "untouched.html") {
      ASSERT_NE(tree.Read(file.name), file.bytes) << file.name;
    }
  }

  std::vector<JournalRun> runs;
  ASSERT_FALSE(ListJournalRuns(place, runs));
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].FileCount, 6u);
  for (const JournalFile& kept : RecordsOf(place, runs[0].Id)) {
    const auto planted = std::find_if(files.begin(), files.end(),
                                      [&](const Planted& file) { return kept.Path == file.name; });
    ASSERT_NE(planted, files.end()) << kept.Path;
    EXPECT_EQ(local.Read("tovr/runs/" + runs[0].Id + "/" + kept.Kept), planted->bytes) << kept.Path;
    EXPECT_EQ(kept.OldHash, HashText(planted->bytes)) << kept.Path;
    EXPECT_EQ(kept.NewHash, HashText(tree.Read(planted->name))) << kept.Path;
    // The old file itself, under a second name: kept at no cost.
    if (kept.Path == "plain.html") {
      EXPECT_EQ(FileIndex(local.Path("tovr/runs/" + runs[0].Id + "/" + kept.Kept)), plain_index);
    }
  }

  RecordingView view;
  std::error_code error;
  const UndoSummary summary = UndoRun(place, {}, view, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(summary.Found);
  EXPECT_EQ(summary.RestoredCount, 6);
  EXPECT_EQ(summary.FailureLines, 0);
  EXPECT_EQ(view.Lines, expected);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(tree.Read(files[i].name), files[i].bytes) << files[i].name;
    EXPECT_EQ(GetFileAttributesA(tree.Path(files[i].name).c_str()), attributes[i]) << files[i].name;
  }
  if (linked) {
    EXPECT_EQ(tree.Read("second-name.txt"), files[4].bytes);
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.Root()))
    EXPECT_EQ(entry.path().filename().string().find(".tovr-"), std::string::npos)
        << entry.path().string();

  // Undone once, for good: a second undo changes nothing.
  RecordingView again;
  const UndoSummary twice = UndoRun(place, {}, again, error);
  EXPECT_TRUE(twice.AlreadyUndone);
  EXPECT_TRUE(again.Lines.empty());
  ASSERT_FALSE(ListJournalRuns(place, runs));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].Undone.empty());
}

TEST(WindowsJournal, AFileEditedOrRemovedSinceTheRunIsLeftAsItIs) {
  TempTree tree;
  TempTree state;
  const std::string old_text = "<a href=\"" + std::string(kNetwork) + "x.html\">\r\n";
  for (const char* name : {"a.html", "edited.html", "gone.html", "z.html"})
    tree.Write(name, old_text);
  const JournalPlace place{state.Path("runs")};
  ASSERT_EQ(RunWithJournal(tree, place),
            (Lines{"    a.html", "    edited.html", "    gone.html", "    z.html"}));
  tree.Write("edited.html", "edited by hand\r\n");
  ASSERT_TRUE(DeleteFileA(tree.Path("gone.html").c_str()));

  RecordingView view;
  std::error_code error;
  const UndoSummary summary = UndoRun(place, {}, view, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(view.Lines, (Lines{"    a.html", "!   edited.html : changed since the run",
                               "!   gone.html : no longer there", "    z.html"}));
  EXPECT_EQ(summary.RestoredCount, 2);
  EXPECT_EQ(summary.FailureLines, 2);
  EXPECT_EQ(tree.Read("a.html"), old_text);
  EXPECT_EQ(tree.Read("z.html"), old_text);
  EXPECT_EQ(tree.Read("edited.html"), "edited by hand\r\n");
  EXPECT_FALSE(std::filesystem::exists(tree.Path("gone.html")));
}

// What a killed run leaves beside a page as its journal notes it: the next run removes that file,
// judged by its volume and index, and only reports one that merely has such a name.
TEST(WindowsJournal, AFileAKilledRunNotedIsRemovedAndALookAlikeIsNot) {
  TempTree tree;
  TempTree state;
  const std::string old_text = "<a href=\"" + std::string(kNetwork) + "x.html\">\r\n";
  tree.Write("page.html", old_text);
  const JournalPlace place{state.Path("runs")};
  ASSERT_EQ(RunWithJournal(tree, place), Lines{"    page.html"});
  std::vector<JournalRun> runs;
  ASSERT_FALSE(ListJournalRuns(place, runs));
  ASSERT_EQ(runs.size(), 1u);

  const std::string ours = ".page.html.tovr-new-Ab12Cd";
  const std::string look_alike = ".page.html.tovr-new-Zz99Zz";
  tree.Write(ours, "half a new text");
  tree.Write(look_alike, "mine");
  OpenFolder open;
  ASSERT_FALSE(open.OpenRoot(tree.Root()));
  ASSERT_FALSE(open.Open(tree.Root(), nullptr));
  FileId target;
  ASSERT_FALSE(platform::FolderIdOf(*open.Held(), target));
  FileHandle file;
  FileStamp stamp;
  EntryKind kind = EntryKind::Unknown;
  ASSERT_FALSE(platform::OpenEntry(*open.Held(), ours, ours, file, stamp, kind));
  file.Reset();
  std::shared_ptr<FolderRef> journal;
  std::shared_ptr<FolderRef> run;
  ASSERT_FALSE(OpenJournal(place, false, journal));
  ASSERT_FALSE(OpenPrivateSubfolder(*journal, runs[0].Id, false, run));
  {
    // Noted, and never let go of: the run that noted it was killed.
    std::error_code error;
    std::unique_ptr<OwnFileLog> log = OwnFileLog::Begin(run, target, tree.Root().size(), error);
    ASSERT_NE(log, nullptr) << error.message();
    const std::string page = tree.Path("page.html");
    const std::uint64_t noted = log->Making({.Name = ours, .Path = page, .Page = "page.html"});
    ASSERT_NE(noted, 0u);
    log->Made(noted, stamp.Id);
  }
  run.reset();
  journal.reset();
  open.Close();

  tree.Write("page.html", old_text);
  Lines lines = RunWithJournal(tree, place);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (Lines{"    page.html", "!   " + look_alike + " : left by an interrupted run",
                          "?   " + ours + " : left by an interrupted run; removed"}));
  EXPECT_FALSE(std::filesystem::exists(tree.Path(ours)));
  EXPECT_EQ(tree.Read(look_alike), "mine");
}

// A read-only file's old text is copied rather than given a second name, which would be read-only
// too: the journal can then still drop the run when it grows old.
TEST(WindowsJournal, OldRunsAreDroppedEvenWithReadOnlyFilesInThem) {
  TempTree tree;
  TempTree state;
  // The newest run before a run is never dropped: at the third run, the first goes.
  const JournalPlace place{state.Path("runs"), 1};
  for (const char* round : {"1", "2", "3"}) {
    const std::string name = std::string("r") + round + ".html";
    tree.Write(name, std::string(kNetwork) + "\r\n");
    ASSERT_TRUE(SetFileAttributesA(tree.Path(name).c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(RunWithJournal(tree, place, name), Lines{"    " + name});
  }
  std::vector<JournalRun> runs;
  ASSERT_FALSE(ListJournalRuns(place, runs));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].PatternList, "r3.html");
  EXPECT_EQ(runs[1].PatternList, "r2.html");
  std::size_t folders = 0;
  for (const auto& entry : std::filesystem::directory_iterator(state.Path("runs")))
    folders += entry.is_directory() ? 1 : 0;
  EXPECT_EQ(folders, 2u);
  for (const char* name : {"r1.html", "r2.html", "r3.html"})
    SetFileAttributesA(tree.Path(name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Whom the access rules of `path` let in: the SID of each entry that allows anything.
std::vector<std::wstring> AllowedBy(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL rules = nullptr;
  if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &rules, nullptr, &descriptor) != ERROR_SUCCESS)
    return {L"(the rules cannot be read)"};
  std::vector<std::wstring> allowed;
  if (rules == nullptr) allowed.push_back(L"everyone (no rules at all)");
  for (DWORD i = 0; rules != nullptr && i < rules->AceCount; ++i) {
    ACE_HEADER* entry = nullptr;
    if (!GetAce(rules, i, reinterpret_cast<void**>(&entry))) continue;
    if (entry->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      if (entry->AceType != ACCESS_DENIED_ACE_TYPE)
        allowed.push_back(L"(an entry of another kind)");
      continue;
    }
    const auto* allow = reinterpret_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (allow->Mask == 0) continue;
    wchar_t* sid = nullptr;
    ConvertSidToStringSidW(const_cast<DWORD*>(&allow->SidStart), &sid);
    allowed.push_back(sid != nullptr ? sid : L"?");
    LocalFree(sid);
  }
  LocalFree(descriptor);
  return allowed;
}

std::wstring UserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char buffer[256];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  wchar_t* sid = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid);
  std::wstring text = sid != nullptr ? sid : L"";
  LocalFree(sid);
  return text;
}

// A folder on another volume than the test's trees, so that the journal copies old texts rather
// than give them second names: under Wine, Linux's shared-memory file system; elsewhere none.
class FolderOnAnotherVolume {
 public:
  FolderOnAnotherVolume() {
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) return;
    const std::string path = "Z:\\dev\\shm\\tovr-test-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(GetTickCount64());
    if (CreateDirectoryA(path.c_str(), nullptr)) path_ = path;
  }
  ~FolderOnAnotherVolume() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  FolderOnAnotherVolume(const FolderOnAnotherVolume&) = delete;
  FolderOnAnotherVolume& operator=(const FolderOnAnotherVolume&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The journal keeps the old texts of pages other users may not read: its folders, its records and
// the copies it makes are the user's and the system's alone, whatever the rules of the folder they
// are made in (a second name is the page's old file itself, with the page's own rules). Wine keeps
// the rules as the Linux mode, and shows that mode when they are read back.
TEST(WindowsJournal, ItsFoldersRecordsAndCopiesAreTheUsersAlone) {
  TempTree tree;
  TempTree local_tree;
  const FolderOnAnotherVolume other_volume;
  const std::string local = other_volume.Path().empty() ? local_tree.Root() : other_volume.Path();
  tree.Write("page.html", std::string(kNetwork) + "\r\n");
  tree.Write("sub/other.html", std::string(kNetwork) + "\r\n");
  const std::vector<std::pair<DWORD, std::uint64_t>> old_files = {
      FileIndex(tree.Path("page.html")), FileIndex(tree.Path("sub/other.html"))};
  // A place every user may read and write, as a %LOCALAPPDATA% moved to a shared folder may be.
  PSECURITY_DESCRIPTOR open_to_all = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open_to_all, nullptr));
  SetFileSecurityW(Wide(local).c_str(), DACL_SECURITY_INFORMATION, open_to_all);
  LocalFree(open_to_all);

  const LocalAppDataAs moved(Wide(local).c_str());
  JournalPlace place;
  ASSERT_FALSE(DefaultJournalPlace(place));
  ASSERT_EQ(RunWithJournal(tree, place), (Lines{"    page.html", "*\\sub", "    other.html"}));
  std::vector<JournalRun> runs;
  ASSERT_FALSE(ListJournalRuns(place, runs));
  ASSERT_EQ(runs.size(), 1u);
  const std::string run = local + "\\tovr\\runs\\" + runs[0].Id;
  std::vector<std::string> journal_paths = {local + "\\tovr", local + "\\tovr\\runs", run};
  std::size_t copies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(run)) {
    const std::string path = entry.path().string();
    if (std::find(old_files.begin(), old_files.end(), FileIndex(path)) != old_files.end()) continue;
    journal_paths.push_back(path);
    copies += entry.path().filename().string().rfind("old-", 0) == 0 ? 1 : 0;
  }
  if (!other_volume.Path().empty()) {
    EXPECT_EQ(copies, 2u);
  }

  const std::vector<std::wstring> own = {UserSid(), L"S-1-5-18"};
  for (const std::string& path : journal_paths) {
    const std::vector<std::wstring> allowed = AllowedBy(path);
    EXPECT_FALSE(allowed.empty()) << path;
    for (const std::wstring& who : allowed)
      EXPECT_NE(std::find(own.begin(), own.end(), who), own.end())
          << path << " lets in " << std::string(who.begin(), who.end());
  }
}

TEST(WindowsJournal, ARunWhoseJournalCannotBeWrittenStillRunsAndSaysSo) {
  TempTree tree;
  TempTree state;
  state.Write("runs", "a file where the journal's folder would be");
  tree.Write("a.html", std::string(kNetwork) + "\r\n");
  const Lines lines = RunWithJournal(tree, JournalPlace{state.Path("runs")});
  EXPECT_EQ(lines, (Lines{"!   journal : " + SystemMessage(ERROR_DIRECTORY), "    a.html"}));
  EXPECT_EQ(tree.Read("a.html"), "../../kelv/\r\n");
}

}  // namespace
}  // namespace tovr
