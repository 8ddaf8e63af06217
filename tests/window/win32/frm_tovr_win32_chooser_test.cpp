// The folder button: the shell's item dialog, held to folders of the file system and owned by the
// window, opening at Text1's folder or the profile folder; the older folder browser where the item
// dialog cannot be had. The dialogs are scripted here, so that no test waits for a real one.
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/file_system.h"
#include "tests/support/temp_tree.h"
#include "tests/window/win32/list_box_lines.h"
#include "window/win32/frm_tovr_win32.h"

namespace tovr {
namespace {

using ::tovr::testing::TempTree;
using Lines = std::vector<std::string>;

std::wstring Wide(const std::string& narrow) {
  std::wstring wide;
  EXPECT_TRUE(WideFromNarrow(narrow, wide)) << narrow;
  return wide;
}

std::wstring WideText(HWND control) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

// A CoTaskMem copy, as the shell hands out names.
PWSTR ShellString(const std::wstring& text) {
  auto* copy = static_cast<PWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  return copy;
}

// Counts its references, so that a test sees every one the window took given back.
template <typename Interface>
class Counted : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (id == __uuidof(IUnknown) || id == __uuidof(Interface)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG references = 1;  // the test's own
};

// An item whose file-system path is `path`, or that has none.
class FakeItem : public Counted<IShellItem> {
 public:
  explicit FakeItem(std::optional<std::wstring> path) : path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN kind, LPWSTR* name) override {
    *name = nullptr;
    if (kind != SIGDN_FILESYSPATH || !path_) return E_INVALIDARG;
    *name = ShellString(*path_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetParent(IShellItem**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAttributes(SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Compare(IShellItem*, SICHINTF, int*) override { return E_NOTIMPL; }

 private:
  std::optional<std::wstring> path_;
};

// The item dialog as a script: what the window asked of it, and what the user "chose".
class FakeDialog : public Counted<IFileOpenDialog> {
 public:
  HRESULT SetOptionsResult = S_OK;
  HRESULT ShowResult = S_OK;
  FakeItem Result{std::nullopt};

  FILEOPENDIALOGOPTIONS Options = 0;
  std::optional<std::wstring> StartFolder;  // the path of the item given to SetFolder
  std::vector<HWND> Owners;                 // one per Show

  HRESULT STDMETHODCALLTYPE Show(HWND owner) override {
    Owners.push_back(owner);
    return ShowResult;
  }
  HRESULT STDMETHODCALLTYPE GetOptions(FILEOPENDIALOGOPTIONS* options) override {
    // What a new open dialog starts with.
    *options = FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST | FOS_NOCHANGEDIR;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOptions(FILEOPENDIALOGOPTIONS options) override {
    if (SUCCEEDED(SetOptionsResult)) Options = options;
    return SetOptionsResult;
  }
  HRESULT STDMETHODCALLTYPE SetFolder(IShellItem* folder) override {
    PWSTR path = nullptr;
    if (SUCCEEDED(folder->GetDisplayName(SIGDN_FILESYSPATH, &path))) StartFolder = path;
    CoTaskMemFree(path);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResult(IShellItem** item) override {
    Result.AddRef();
    *item = &Result;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetFileTypes(UINT, const COMDLG_FILTERSPEC*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetFileTypeIndex(UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFileTypeIndex(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Advise(IFileDialogEvents*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDefaultFolder(IShellItem*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFolder(IShellItem**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentSelection(IShellItem**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFileName(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFileName(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTitle(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOkButtonLabel(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFileNameLabel(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddPlace(IShellItem*, FDAP) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDefaultExtension(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Close(HRESULT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetClientGuid(REFGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ClearClientData() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFilter(IShellItemFilter*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetResults(IShellItemArray**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSelectedItems(IShellItemArray**) override { return E_NOTIMPL; }
};

const HRESULT kCancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

// The window with both of the shell's choosers scripted.
class ScriptedWindow : public FrmTovrWin32 {
 public:
  ScriptedWindow() : FrmTovrWin32(GetModuleHandleA(nullptr)) {}
  HRESULT MakeResult = S_OK;  // what making the item dialog gives
  FakeDialog Dialog;
  std::optional<std::wstring> BrowserAnswer;
  int BrowserCalls = 0;

 protected:
  HRESULT NewFolderDialog(IFileOpenDialog** dialog) override {
    *dialog = nullptr;
    if (FAILED(MakeResult)) return MakeResult;
    Dialog.AddRef();
    *dialog = &Dialog;
    return S_OK;
  }
  std::optional<std::wstring> BrowseForFolder() override {
    ++BrowserCalls;
    return BrowserAnswer;
  }
};

class Win32FolderChooserTest : public ::testing::Test {
 protected:
  // As tovr.exe's WinMain does, for the shell's items the window makes.
  Win32FolderChooserTest() : com_(CoInitialize(nullptr)) {}
  ~Win32FolderChooserTest() override {
    if (SUCCEEDED(com_)) CoUninitialize();
  }

  HWND Item(int id) { return GetDlgItem(window.Handle(), id); }
  void Click(int id) { SendMessageA(Item(id), BM_CLICK, 0, 0); }
  Lines List1() { return ::tovr::testing::ListBoxLines(Item(kList1)); }
  void Start() {
    Click(kCmdStart);
    MSG message{};
    while (window.Form().State() != RunState::Idle && GetMessageW(&message, nullptr, 0, 0) > 0)
      FrmTovrWin32::Dispatch(window.Handle(), message);
  }
  // Every reference the window took of the scripted dialog and its result, given back.
  void ExpectReferencesReturned() {
    EXPECT_EQ(window.Dialog.references, 1u);
    EXPECT_EQ(window.Dialog.Result.references, 1u);
  }

  HRESULT com_;
  ScriptedWindow window;
};

std::wstring Profile() {
  wchar_t profile[MAX_PATH] = {};
  GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
  return profile;
}

TEST_F(Win32FolderChooserTest, TheDialogPicksFoldersForTheWindowFromText1sFolderOrTheProfile) {
  TempTree tree;
  tree.Write("Site/a.html", "a\r\n");
  const std::wstring root = Wide(tree.Root());
  const std::wstring lodz = root + L"\\\u0141\u00f3d\u017a";
  ASSERT_TRUE(CreateDirectoryW(lodz.c_str(), nullptr));
  ASSERT_FALSE(Profile().empty());
  struct Case {
    std::wstring text1;
    std::wstring start;  // "" stands for the user's profile folder
  };
  const Case cases[] = {
      {root, root},
      {root + L"\\Site", root + L"\\Site"},
      // A folder the code page lacks characters of, which Text1 holds as the user typed it.
      {lodz, lodz},
      {root + L"\\Site\\a.html", L""},
      {root + L"\\missing", L""},
      {L"", L""},
      // The stand-in of a folder the older chooser gave.
      {root + L"\\<U+0141>\u00f3d<U+017A>", L""},
  };
  const DWORD wanted = FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
  for (const Case& c : cases) {
    std::string trace;
    NarrowFromWide(c.text1, trace);
    SCOPED_TRACE(trace);
    window.Dialog = {};
    window.Dialog.ShowResult = kCancelled;
    SetWindowTextW(Item(kText1), c.text1.c_str());
    const std::string before = window.Form().Text(TextBox::Text1);

    Click(kCmdSetFold);
    EXPECT_EQ(window.Dialog.Owners, std::vector<HWND>{window.Handle()});
    EXPECT_EQ(window.Dialog.Options & wanted, wanted);
    // What a new dialog starts with is kept.
    EXPECT_EQ(window.Dialog.Options & FOS_NOCHANGEDIR, static_cast<DWORD>(FOS_NOCHANGEDIR));
    ASSERT_TRUE(window.Dialog.StartFolder.has_value());
    EXPECT_EQ(*window.Dialog.StartFolder, c.start.empty() ? Profile() : c.start);
    // A cancel leaves Text1 as it was and does not fall back to the older chooser.
    EXPECT_EQ(WideText(Item(kText1)), c.text1);
    EXPECT_EQ(window.Form().Text(TextBox::Text1), before);
    EXPECT_EQ(window.BrowserCalls, 0);
    ExpectReferencesReturned();
  }
}

TEST_F(Win32FolderChooserTest, TheChosenFolderReachesText1ExactlyOrAsItsStandIn) {
  if (GetACP() != 1252) GTEST_SKIP() << "the table is for code page 1252";
  // Deeper than the 260 characters the older chooser's buffers hold.
  std::wstring deep = L"C:\\web";
  for (int level = 0; level < 4; ++level) deep += L"\\" + std::wstring(80, L'a' + level);
  std::string deep_narrow;
  ASSERT_TRUE(NarrowFromWide(deep, deep_narrow));
  struct Case {
    std::optional<std::wstring> path;  // nothing: an item without a file-system path
    std::string text1;
    bool start_enabled;
  };
  const Case cases[] = {
      {L"C:\\web", "C:\\web", true},
      {L"C:\\caf\x00e9", "C:\\caf\xe9", true},
      {deep, deep_narrow, true},
      // Refused at START, as any text the code page cannot carry ("\363", in octal, is U+00F3).
      {L"C:\\\u0141\u00f3d\u017a", "C:\\<U+0141>\363d<U+017A>", true},
      {std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text1);
    window.Dialog = {};
    window.Dialog.Result = FakeItem(c.path);
    SetWindowTextA(Item(kText1), "C:\\before");
    Click(kCmdSetFold);
    ASSERT_EQ(window.Dialog.Owners.size(), 1u);
    EXPECT_EQ(window.Form().Text(TextBox::Text1), c.text1);
    EXPECT_EQ(WideText(Item(kText1)), Wide(c.text1));
    EXPECT_EQ(IsWindowEnabled(Item(kCmdStart)) != FALSE, c.start_enabled);
    EXPECT_EQ(window.BrowserCalls, 0);
    ExpectReferencesReturned();
  }
}

TEST_F(Win32FolderChooserTest, TheOlderChooserServesWhereTheDialogCannotBeHadOrShown) {
  struct Case {
    const char* what;
    HRESULT make, set_options, show;
    std::optional<std::wstring> answer;
    std::string text1;  // "before" stands for Text1 left as it was
  };
  const Case cases[] = {
      {"no COM on the thread", CO_E_NOTINITIALIZED, S_OK, S_OK, L"C:\\web\\page.html",
       "C:\\web\\page.html"},
      {"no item dialog on the system", REGDB_E_CLASSNOTREG, S_OK, S_OK, L"C:\\web", "C:\\web"},
      {"no folder picking", S_OK, E_INVALIDARG, S_OK, L"C:\\\x03a3ite", "C:\\<U+03A3>ite"},
      {"a dialog that cannot show", S_OK, S_OK, E_FAIL, L"", ""},
      {"cancelled in the older chooser", REGDB_E_CLASSNOTREG, S_OK, S_OK, std::nullopt, "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window.Dialog = {};
    window.MakeResult = c.make;
    window.Dialog.SetOptionsResult = c.set_options;
    window.Dialog.ShowResult = c.show;
    window.BrowserAnswer = c.answer;
    window.BrowserCalls = 0;
    SetWindowTextA(Item(kText1), "before");
    Click(kCmdSetFold);
    EXPECT_EQ(window.BrowserCalls, 1);
    EXPECT_EQ(window.Form().Text(TextBox::Text1), c.text1);
    // Never shown once it could not be held to folders.
    EXPECT_EQ(window.Dialog.Owners.size(), FAILED(c.make) || FAILED(c.set_options) ? 0u : 1u);
    ExpectReferencesReturned();
  }
}

TEST_F(Win32FolderChooserTest, AFolderDeeperThan260CharactersIsChosenWholeAndRunOver) {
  TempTree tree;
  std::wstring folder = Wide(tree.Root());
  for (int level = 0; level < 3; ++level) {
    folder += L"\\" + std::wstring(100, L'p');
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) << GetLastError();
  }
  ASSERT_GT(folder.size(), 300u);
  const std::string old_text = "file:///C:/Program%20Files/kelv/\r\n";
  const std::wstring page = L"\\\\?\\" + folder + L"\\a.html";
  HANDLE file = CreateFileW(page.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, old_text.data(), static_cast<DWORD>(old_text.size()), &written, nullptr);
  CloseHandle(file);

  window.Dialog.Result = FakeItem(folder);
  Click(kCmdSetFold);
  std::string chosen;
  ASSERT_TRUE(NarrowFromWide(folder, chosen));
  ASSERT_EQ(window.Form().Text(TextBox::Text1), chosen);
  ExpectReferencesReturned();

  // The whole path is the target: its file is rewritten, and nothing above it is looked at.
  Start();
  EXPECT_EQ(List1(), Lines{"    a.html"});
  file =
      CreateFileW(page.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char text[64] = {};
  DWORD read = 0;
  ReadFile(file, text, sizeof text, &read, nullptr);
  CloseHandle(file);
  EXPECT_EQ(std::string(text, read), "../../kelv/\r\n");
}

}  // namespace
}  // namespace tovr
