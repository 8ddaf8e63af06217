// The Windows half's own header: what its files share. Included by engine/win32/*.cpp only.
//
// The engine's names, paths and texts are bytes in the narrow (ANSI) code page; the system's are
// wide. Every name crosses between the two exactly or not at all: the ANSI functions would turn a
// character the code page lacks into a look-alike ("best fit": a fullwidth backslash into "\", Σ
// into "S"), and a run would then open, rewrite or walk another file than the one listed. So
// everything here lists and opens through the wide functions with "\\?\" paths, which also keep a
// name's trailing dots and spaces, take NUL.js or con.html as the plain names they are, and are
// not held to 260 characters. A name the code page cannot represent is never opened; the run
// reports it under a readable stand-in.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/platform.h"

namespace tovr {

// An open folder, held without letting others rename or remove it while the run works in it.
struct FolderRef {
  FolderRef(std::wstring path, HANDLE handle);
  ~FolderRef() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  FolderRef(const FolderRef&) = delete;
  FolderRef& operator=(const FolderRef&) = delete;
  std::wstring path;  // "\\?\" and the full path
  HANDLE handle;
  // Where the system resolves the folder, links and all: a file opened in it must be found there
  // under its own name, or a link took the open elsewhere.
  std::wstring final_path;
};

namespace win32 {

// ---- Errors (errors.cpp)

// Messages are the system's own text, as FormatMessage gives it.
const std::error_category& WindowsCategory();
std::error_code SystemError(DWORD code);
// The Windows error code of `error`, or 0 when it is not one.
DWORD SystemCode(const std::error_code& error);

enum class NameError {
  NotInCodePage = 1,  // a listed name with characters the narrow code page lacks
  TextNotInCodePage,  // a path given in bytes that are not text in the code page
};
std::error_code MakeError(NameError error);

// A fault injected by a test, reported by the next LastError() in place of the system's error.
extern thread_local int g_injected_error;

// Runs `call` unless a fault is injected at `point`, in which case `failed` is returned.
template <typename Result, typename Call>
Result Checked(FaultPoint point, const std::string& path, Result failed, Call&& call) {
  if (const int injected = InjectedError(point, path)) {
    g_injected_error = injected;
    return failed;
  }
  g_injected_error = 0;
  return call();
}

// ---- Names (text.cpp)

UINT NarrowCodePage();
// Whether a name holds the stand-in of a character the code page lacks ("<U+"): "<" can be in no
// Windows name, so a stand-in is never taken for a real name.
bool HasStandIn(std::string_view text);
// The wide form of a name listed or given in the code page, or the reason it has none.
std::error_code WideName(std::string_view name, std::wstring& out);
// Between UTF-16 and UTF-8, exactly or with the system's error.
std::error_code WideFromUtf8(std::string_view text, std::wstring& out);
std::error_code Utf8FromWide(std::wstring_view text, std::string& out);

// ---- Paths and folders (folders.cpp)

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A link met among the files is looked at itself, never silently followed.
constexpr DWORD kOpenLinkItself = FILE_FLAG_OPEN_REPARSE_POINT;

std::wstring Join(const std::wstring& folder, const std::wstring& name);
std::wstring FolderOfWide(const std::wstring& path);
std::wstring NameOfWide(const std::wstring& path);
// The "\\?\" form of a path typed or chosen by the user.
std::error_code FullWidePath(const std::string& path, std::wstring& out);
// The full wide path of the entry `name` of `folder`.
std::error_code EntryPath(const FolderRef& folder, std::string_view name, std::wstring& out);
// Opens a folder to hold it; a link is refused unless `root`.
std::error_code HoldFolder(const std::wstring& wide, const std::string& path, bool root,
                           std::shared_ptr<FolderRef>& out);
// The entries of the folder at the wide path `folder`, in the system's order.
std::error_code ListEntries(const std::wstring& folder, FolderListing& listing);
// The path the system resolves an open file or folder to, links and all ("\\?\C:\..."), or empty.
std::wstring FinalPath(HANDLE handle);
// What a file open as `file` is now, with its attribute word.
std::error_code StampOfHandle(HANDLE file, FileStamp& stamp, DWORD& attributes);
std::error_code SetAttributes(HANDLE file, DWORD attributes);

}  // namespace win32
}  // namespace tovr
