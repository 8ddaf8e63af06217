// Windows half: the folders a run holds, their listings, and reading a file without following it
// out of the tree.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "engine/win32/win32.h"
// windows.h first.
#include <sddl.h>

namespace tovr {

using win32::Checked;
using win32::kOpenLinkItself;
using win32::kShareAll;

NativeFile platform::NoFile() { return INVALID_HANDLE_VALUE; }

bool platform::CloseFile(NativeFile file) { return ::CloseHandle(file) != FALSE; }

FolderRef::FolderRef(std::wstring path, HANDLE handle)
    : path(std::move(path)), handle(handle), final_path(win32::FinalPath(handle)) {}

std::wstring win32::Join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'\\') return folder + name;
  return folder + L'\\' + name;
}

std::wstring win32::FolderOfWide(const std::wstring& path) {
  const auto slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? path : path.substr(0, slash);
}

std::wstring win32::NameOfWide(const std::wstring& path) {
  const auto slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The "\\?\" form of a path typed or chosen by the user. A full path is taken as it stands, so
// that a folder whose name ends in a dot or a space is the folder meant; anything else (a
// relative path, "." or "..", "/") is made whole by the system's usual rules first.
std::error_code win32::FullWidePath(const std::string& path, std::wstring& out) {
  if (win32::HasStandIn(path)) return win32::MakeError(win32::NameError::NotInCodePage);
  std::wstring wide;
  if (!WideFromNarrow(path, wide)) return win32::MakeError(win32::NameError::TextNotInCodePage);
  if (wide.rfind(L"\\\\?\\", 0) == 0) {
    out = wide;
    return {};
  }
  const bool drive = wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\';
  const bool unc = wide.size() > 2 && wide[0] == L'\\' && wide[1] == L'\\' && wide[2] != L'.';
  bool plain = (drive || unc) && wide.find(L'/') == std::wstring::npos;
  for (std::size_t at = 0; plain && at < wide.size();) {
    std::size_t end = wide.find(L'\\', at);
    if (end == std::wstring::npos) end = wide.size();
    const std::wstring_view part = std::wstring_view(wide).substr(at, end - at);
    if (part == L"." || part == L"..") plain = false;
    at = end + 1;
  }
  std::wstring full;
  if (plain) {
    full = wide;
  } else {
    // "C:" alone is the drive's root, not its current folder.
    const std::wstring asked = wide.empty() || wide.back() == L'\\' || wide.back() == L'/'
                                   ? (wide.empty() ? L"\\" : wide)
                                   : wide + L'\\';
    const DWORD size = ::GetFullPathNameW(asked.c_str(), 0, nullptr, nullptr);
    if (size == 0) return platform::LastError();
    full.resize(size);
    const DWORD got = ::GetFullPathNameW(asked.c_str(), size, full.data(), nullptr);
    if (got == 0 || got >= size) return platform::LastError();
    full.resize(got);
    if (full.size() > 3 && full.back() == L'\\') full.pop_back();
  }
  if (full.size() == 2 && full[1] == L':') full += L'\\';
  if (full.rfind(L"\\\\", 0) == 0) {
    out = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    out = L"\\\\?\\" + full;
  }
  return {};
}

std::wstring win32::FinalPath(HANDLE handle) {
  std::wstring path(512, L'\0');
  for (;;) {
    const DWORD size =
        ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0) return {};
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    path.resize(size + 1);
  }
}

namespace {

// Both paths are the system's resolution of an open handle, which spells each folder as it is
// named on disk: compared exactly, since a case-sensitive folder (or Wine, over Linux) may hold
// "SITE" beside the target "site".
bool IsBelowWide(const std::wstring& ancestor, const std::wstring& path) {
  if (ancestor.empty() || path.size() <= ancestor.size()) return false;
  const bool separated = ancestor.back() == L'\\' || path[ancestor.size()] == L'\\';
  return separated && path.compare(0, ancestor.size(), ancestor) == 0;
}

// The path of the open `handle` on its volume ("\\site\\sub"), where the system resolves it, or
// empty.
std::wstring PathOnVolume(HANDLE handle) {
  // Room for most paths first, and for the longest a path can be when that is too little.
  for (const std::size_t characters : {std::size_t{1024}, std::size_t{32768}}) {
    std::vector<DWORD> room((sizeof(FILE_NAME_INFO) + characters * sizeof(wchar_t)) /
                            sizeof(DWORD));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(room.data());
    if (::GetFileInformationByHandleEx(handle, FileNameInfo, info,
                                       static_cast<DWORD>(room.size() * sizeof(DWORD))))
      return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
    if (::GetLastError() != ERROR_MORE_DATA) break;
  }
  return {};
}

DWORD VolumeOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle, &info) ? info.dwVolumeSerialNumber : 0;
}

enum class Where { Below, Elsewhere, Unknown };

// Where the open `handle`, whose final path is `final` (empty when the system gave none), lies
// from `folder`: below it, with `rest` the names that lead there ("\\" between them), or elsewhere.
// Final paths are compared where both are to be had; Wine gives none past 260 characters, and the
// paths on the volume (which Wine resolves as far) are compared instead, on one volume.
Where LiesBelow(const FolderRef& folder, HANDLE handle, const std::wstring& final,
                std::wstring& rest) {
  std::wstring above = folder.final_path;
  std::wstring path = final;
  if (above.empty() || path.empty()) {
    above = PathOnVolume(folder.handle);
    path = PathOnVolume(handle);
    if (above.empty() || path.empty()) return Where::Unknown;
    if (VolumeOf(folder.handle) != VolumeOf(handle)) return Where::Elsewhere;
  }
  if (!IsBelowWide(above, path)) return Where::Elsewhere;
  rest = path.substr(above.size() + (above.back() == L'\\' ? 0 : 1));
  return Where::Below;
}

// The names `rest` below the root as the exclusions compare paths, "/" between them. A name the
// code page lacks a character of keeps its stand-in, which no glob matches.
std::string BelowAsExcluded(std::wstring rest) {
  std::replace(rest.begin(), rest.end(), L'\\', L'/');
  std::string below;
  NarrowFromWide(rest, below);
  return below;
}

bool SameNameIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether `child`, opened as the entry `name` of `parent`, is that entry where the system resolves
// it: a folder of `parent`'s own, named `name` in any case or by its short (8.3) name. A link or
// junction the attributes did not show (Wine shows a link to a folder as a plain folder, and its
// open follows it) resolves elsewhere.
bool IsNamedChild(const FolderRef& parent, const FolderRef& child, std::wstring name) {
  std::wstring real;
  if (LiesBelow(parent, child.handle, child.final_path, real) != Where::Below ||
      real.find(L'\\') != std::wstring::npos)
    return false;
  if (SameNameIgnoringCase(real, name)) return true;
  // The short name the system made for the real one.
  const std::wstring real_path = win32::Join(parent.path, real);
  std::wstring short_path(real_path.size() + 1, L'\0');
  const DWORD size = ::GetShortPathNameW(real_path.c_str(), short_path.data(),
                                         static_cast<DWORD>(short_path.size()));
  if (size > 0 && size < short_path.size()) {
    short_path.resize(size);
    if (SameNameIgnoringCase(win32::NameOfWide(short_path), name)) return true;
  }
  // A name's trailing dots and spaces are the folder's own, but Wine leaves them out of a resolved
  // path.
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  return !name.empty() && SameNameIgnoringCase(real, name);
}

std::int64_t Ticks(const LARGE_INTEGER& time) { return static_cast<std::int64_t>(time.QuadPart); }

// Whether `real`, the name an open file has in its folder where the system resolves it, is the
// name `name` it was opened by. A name's trailing dots and spaces are the file's own, but some
// systems (Wine) leave them out of a resolved path.
bool IsEntryName(const std::wstring& real, std::wstring name) {
  if (real == name) return true;
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  return !name.empty() && real == name;
}

}  // namespace

std::error_code win32::EntryPath(const FolderRef& folder, std::string_view name,
                                 std::wstring& out) {
  std::wstring wide_name;
  if (std::error_code error = WideName(name, wide_name)) return error;
  out = Join(folder.path, wide_name);
  return {};
}

std::error_code win32::StampOfHandle(HANDLE file, FileStamp& stamp, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return platform::LastError();
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
    return platform::LastError();
  stamp = FileStamp{};
  stamp.Id = FileId{info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  stamp.Size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.ModifiedNs = Ticks(basic.LastWriteTime);
  stamp.ChangedNs = Ticks(basic.ChangeTime);
  stamp.Links = info.nNumberOfLinks;
  attributes = info.dwFileAttributes;
  return {};
}

std::error_code win32::SetAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (!::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic))
    return platform::LastError();
  return {};
}

// Opens a folder to hold it: while held, no other program can rename or remove it, so it cannot
// be swapped for another (or for a link) under the run's feet. A link is refused below the root.
std::error_code win32::HoldFolder(const std::wstring& wide, const std::string& path, bool root,
                                  std::shared_ptr<FolderRef>& out) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (root ? 0 : kOpenLinkItself);
  const DWORD access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  HANDLE handle = Checked(FaultPoint::OpenFolder, path, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  });
  // Another program holds it with the right to remove it: it is then held as others hold it.
  if (handle == INVALID_HANDLE_VALUE && g_injected_error == 0 &&
      ::GetLastError() == ERROR_SHARING_VIOLATION)
    handle = ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return platform::LastError();
  auto folder = std::make_shared<FolderRef>(wide, handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return platform::LastError();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return SystemError(ERROR_DIRECTORY);
  if (!root && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return tovr::MakeError(RunError::OutsideTarget);
  out = std::move(folder);
  return {};
}

std::error_code platform::StampOfFile(const FileHandle& file, FileStamp& stamp, bool& regular) {
  regular = false;
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return {};
  DWORD attributes = 0;
  if (std::error_code error = win32::StampOfHandle(file.get(), stamp, attributes)) return error;
  regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  return {};
}

std::error_code platform::OpenEntry(const FolderRef& folder, const std::string& name,
                                    const std::string&, FileHandle& out, FileStamp& stamp,
                                    EntryKind& kind) {
  std::wstring wide;
  if (std::error_code error = win32::EntryPath(folder, name, wide)) return error;
  out = FileHandle(::CreateFileW(
      wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS | kOpenLinkItself, nullptr));
  if (!out) return LastError();
  if (::GetFileType(out.get()) != FILE_TYPE_DISK) {
    kind = EntryKind::Special;
    return {};
  }
  DWORD attributes = 0;
  if (std::error_code error = win32::StampOfHandle(out.get(), stamp, attributes)) return error;
  kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0       ? EntryKind::Special
         : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::Link
                                                            : EntryKind::Regular;
  // Not every link shows in the attributes (Wine shows a link to a file as a plain file, and its
  // open follows it): the file open must be the folder's own entry of that name, where the system
  // resolves it, or it is taken for the link it is.
  if (kind == EntryKind::Regular) {
    std::wstring wide_name;
    win32::WideName(name, wide_name);
    std::wstring real;
    const Where where = LiesBelow(folder, out.get(), win32::FinalPath(out.get()), real);
    if (where == Where::Elsewhere || (where == Where::Below && !IsEntryName(real, wide_name)))
      kind = EntryKind::Link;
  }
  return {};
}

long long platform::ReadAt(const FileHandle& file, char* to, std::size_t count,
                           std::uint64_t offset, const std::string& path) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
  if (!Checked(FaultPoint::ReadFile, path, FALSE,
               [&] { return ::ReadFile(file.get(), to, asked, &got, &at); })) {
    if (win32::g_injected_error == 0 && ::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return -1;
  }
  return got;
}

std::int64_t ThreadCpuNs() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  const auto ns = [](const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                     t.dwLowDateTime) *
           100;
  };
  return ns(kernel) + ns(user);
}

std::error_code win32::ListEntries(const std::wstring& folder, FolderListing& listing) {
  const std::wstring pattern = Join(folder, L"*");
  WIN32_FIND_DATAW entry{};
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    // An empty drive root has not even "." to list.
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) return platform::LastError();
    return {};
  }
  std::string name;
  do {
    const std::wstring_view wide_name(entry.cFileName);
    const DWORD attributes = entry.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (wide_name == L"." || wide_name == L".."))
      continue;
    // A name the code page lacks a character of gets its stand-in, under which the run reports it
    // and never opens anything.
    NarrowFromWide(wide_name, name);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      AddListedFile(
          listing, name,
          (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::Link : EntryKind::Regular);
      continue;
    }
    // Every folder is walked whatever its other attribute bits (read-only, hidden, system: Windows
    // marks a folder with a custom icon as a system folder); links and junctions to folders are not
    // followed, so there are no loops, and none is ever read as a file.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) listing.Subfolders.push_back(name);
  } while (::FindNextFileW(find, &entry));
  const DWORD end = ::GetLastError();
  ::FindClose(find);
  if (end != ERROR_NO_MORE_FILES) return SystemError(end);
  return {};
}

// The folders held on the way down to `trail_path`, each with the length of its path, which is
// where the names of the ones after it start. A folder held cannot be renamed or removed, so the
// name of the next one down is still looked up in the very folder that was checked.
struct OpenFolder::State {
  HeldTrail trail;
  std::string trail_path;
};

OpenFolder::OpenFolder() : state_(std::make_unique<State>()) {}

OpenFolder::~OpenFolder() { Close(); }

std::size_t OpenFolder::KeptDepth() const { return 128; }

std::error_code OpenFolder::OpenRoot(const std::string& path) {
  Close();
  state_->trail.clear();
  root_.reset();
  root_path_ = path;
  std::wstring wide;
  if (auto error = win32::FullWidePath(path, wide)) return error;
  return win32::HoldFolder(wide, path, true, root_);
}

std::error_code OpenFolder::Open(const std::string& path, FolderListing* listing) {
  Close();
  if (!root_) return win32::SystemError(ERROR_INVALID_HANDLE);
  std::shared_ptr<FolderRef> folder;
  auto& trail = state_->trail;
  if (path == root_path_) {
    folder = root_;
  } else if (path.size() <= root_path_.size() ||
             path.compare(0, root_path_.size(), root_path_) != 0 ||
             path[root_path_.size()] != '\\') {
    return MakeError(RunError::OutsideTarget);
  } else {
    KeepTrailAbove(trail, state_->trail_path, path, '\\');
    state_->trail_path.assign(path);
    std::size_t at = trail.empty() ? root_path_.size() : trail.back().first;
    folder = trail.empty() ? root_ : trail.back().second;
    // Then a folder at a time, each one judged by what it is: the named folder of the one above it
    // where the system resolves it, and left out by its real path below the root, whatever spelling
    // (another case, a short name) the path gave it.
    while (at < path.size()) {
      const std::size_t end = std::min(path.find('\\', at + 1), path.size());
      const std::string step = path.substr(0, end);
      std::wstring name;
      if (auto error = win32::WideName(std::string_view(path).substr(at + 1, end - at - 1), name))
        return error;
      std::shared_ptr<FolderRef> next;
      if (auto error = win32::HoldFolder(win32::Join(folder->path, name), step, false, next))
        return error;
      std::wstring rest;
      if (!IsNamedChild(*folder, *next, name) ||
          LiesBelow(*root_, next->handle, next->final_path, rest) != Where::Below)
        return MakeError(RunError::OutsideTarget);
      if (IsLeftOut(*next)) return MakeError(RunError::InJournal);
      const std::string below = BelowAsExcluded(rest);
      const std::size_t last = below.rfind('/');
      if (LeftOutBelow(below, last == std::string::npos ? 0 : last + 1, true))
        return MakeError(RunError::LeftOut);
      if (trail.size() == KeptDepth()) trail.pop_front();
      trail.emplace_back(end, next);
      folder = std::move(next);
      at = end;
    }
  }
  if (listing != nullptr) {
    listing->Clear();
    if (std::error_code error = win32::ListEntries(folder->path, *listing)) return error;
  }
  open_ = std::move(folder);
  path_ = path;
  return {};
}

bool OpenFolder::IsOpen() const { return open_ != nullptr; }

std::error_code platform::KindWithoutOpening(const FolderRef&, const std::string&, EntryKind&) {
  return {};
}

std::error_code OpenFolder::FollowLink(const std::string& name, const std::string& path,
                                       LinkEnd& end) const {
  std::wstring wide;
  if (std::error_code error = win32::EntryPath(*open_, name, wide)) return error;
  end.File = FileHandle(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!end.File) {
    const DWORD code = ::GetLastError();
    // A link leading nowhere is no file to read.
    end.NotRegular = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return platform::LastError();
  }
  std::wstring rest;
  const Where where = LiesBelow(*root_, end.File.get(), win32::FinalPath(end.File.get()), rest);
  if (where != Where::Below) {
    return where == Where::Elsewhere ? MakeError(RunError::OutsideTarget)
                                     : win32::SystemError(ERROR_PATH_NOT_FOUND);
  }
  // Held where the file really is, reached from the root by its real names.
  const std::wstring target =
      win32::Join(root_->final_path.empty() ? root_->path : root_->final_path, rest);
  end.Folder = root_;
  if (rest.find(L'\\') != std::wstring::npos) {
    if (auto error = win32::HoldFolder(win32::FolderOfWide(target), path, false, end.Folder))
      return error;
  }
  end.Below = BelowAsExcluded(rest);
  if (!NarrowFromWide(win32::NameOfWide(target), end.Name))
    return win32::MakeError(win32::NameError::NotInCodePage);
  return {};
}

void OpenFolder::Close() {
  open_.reset();
  path_.clear();
}

namespace {

// A run's hold on a tree is a named event that exists for as long as a handle to it is open, so
// that a run that ends, however it ends, lets go: a name of the namespace all sessions share,
// after the folder's volume and file index. Runs that write hold one name, runs that only read
// another.
std::wstring TreeHoldName(const FileId& id, bool writes) {
  wchar_t name[80];
  std::swprintf(name, sizeof name / sizeof name[0], L"Global\\tovr-tree-%08llx-%016llx-%ls",
                static_cast<unsigned long long>(id.Device),
                static_cast<unsigned long long>(id.Inode), writes ? L"write" : L"read");
  return name;
}

// Holds the name `name`: `existed` when another run holds it too. Every user's run may open it
// for waiting, which is all a run asks of it, so that runs of two users see each other.
std::error_code HoldTreeName(const std::wstring& name, FileHandle& out, bool& existed) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:(A;;0x00100000;;;WD)", SDDL_REVISION_1, &descriptor, nullptr))
    return platform::LastError();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE event =
      ::CreateEventExW(&attributes, name.c_str(), CREATE_EVENT_MANUAL_RESET, SYNCHRONIZE);
  const DWORD code = ::GetLastError();
  ::LocalFree(descriptor);
  if (event == nullptr)
    return code == ERROR_ACCESS_DENIED ? MakeError(RunError::InUse) : win32::SystemError(code);
  out = FileHandle(event);
  existed = code == ERROR_ALREADY_EXISTS;
  return {};
}

bool TreeNameHeld(const std::wstring& name) {
  HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
  if (event == nullptr) return ::GetLastError() != ERROR_FILE_NOT_FOUND;
  ::CloseHandle(event);
  return true;
}

}  // namespace

// A run that writes holds its name alone and finds no reader's; a run that only reads holds the
// readers' name with any others and finds no writer's. Each takes its own name before it looks
// for the other, so of two that start together at least one sees the other and waits.
std::error_code platform::TryLockTree(const FolderRef& root, bool exclusive,
                                      std::vector<FileHandle>& locks) {
  locks.clear();
  FileId id;
  if (std::error_code error = FolderIdOf(root, id)) return error;
  FileHandle held;
  bool existed = false;
  if (std::error_code error = HoldTreeName(TreeHoldName(id, exclusive), held, existed))
    return error;
  if ((exclusive && existed) || TreeNameHeld(TreeHoldName(id, !exclusive)))
    return MakeError(RunError::InUse);
  locks.push_back(std::move(held));
  return {};
}

}  // namespace tovr
