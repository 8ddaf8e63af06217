// Windows half: the primitives of putting a new text in place of an old one (the policy is
// engine/safe_replace.cpp).
#include "engine/win32/win32.h"
// windows.h first.
#include <aclapi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/own_files.h"

namespace tovr {

using win32::Checked;
using win32::kOpenLinkItself;
using win32::kShareAll;
using win32::SystemCode;

namespace {

// The attributes a new file takes over from the one it replaces.
constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;

bool IsRefusal(const std::error_code& error) {
  const DWORD code = SystemCode(error);
  return code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_OWNER ||
         code == ERROR_PRIVILEGE_NOT_HELD || error == std::errc::permission_denied ||
         error == std::errc::operation_not_permitted;
}

// The new file must look to every user and program like the old one: same owner, same access
// rules (whether its own or taken from the folder), same attributes and creation time. What an
// ordinary user cannot give a new file (another owner), the old one keeps by being written in
// place.
// Whether a DACL holds an entry its file took from its folder.
bool HasInheritedEntry(PACL dacl) {
  if (dacl == nullptr) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (::GetAce(dacl, i, &entry) &&
        (static_cast<ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE) != 0)
      return true;
  }
  return false;
}

// Whether two DACLs hold the same entries, in the same order, inherited flags and all.
bool SameEntries(PACL a, PACL b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->AceCount != b->AceCount) return false;
  for (DWORD i = 0; i < a->AceCount; ++i) {
    void* x = nullptr;
    void* y = nullptr;
    if (!::GetAce(a, i, &x) || !::GetAce(b, i, &y)) return false;
    const WORD size = static_cast<ACE_HEADER*>(x)->AceSize;
    if (size != static_cast<ACE_HEADER*>(y)->AceSize || std::memcmp(x, y, size) != 0) return false;
  }
  return true;
}

// Whether files' access rules are kept as Linux permission bits (Wine): a rule list set on a file
// is turned back into bits by a coarser map (the group gets the owner's bits, and leave to read
// brings leave to run), so that any list set, even the one the file has, widens its mode.
bool RulesAreModeBits() {
  static const bool wine =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// Whether the file open as `file` has a named data stream besides its data.
bool HasDataStreams(HANDLE file) {
  const std::wstring path = win32::FinalPath(file);
  if (path.empty()) return false;
  WIN32_FIND_STREAM_DATA stream{};
  HANDLE find = ::FindFirstStreamW(path.c_str(), FindStreamInfoStandard, &stream, 0);
  // No streams to find (FAT, or a system that cannot list them): none to keep.
  if (find == INVALID_HANDLE_VALUE) return false;
  bool named = false;
  do {
    if (std::wstring_view(stream.cStreamName) != L"::$DATA") named = true;
  } while (!named && ::FindNextStreamW(find, &stream));
  ::FindClose(find);
  return named;
}

}  // namespace

std::error_code platform::CopyIdentity(const FileHandle& original_file,
                                       const FileHandle& fresh_file, const std::string& path,
                                       Identity& outcome) {
  const HANDLE original = original_file.get();
  const HANDLE fresh = fresh_file.get();
  outcome = Identity::Kept;
  auto refused = [&](std::error_code error) {
    if (!IsRefusal(error)) return error;
    outcome = Identity::Refused;
    return std::error_code{};
  };
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD code = ::GetSecurityInfo(
      original, SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
      &group, &dacl, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return win32::SystemError(code);
  std::unique_ptr<void, decltype(&::LocalFree)> free_descriptor(descriptor, &::LocalFree);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);

  PSID fresh_owner = nullptr;
  PACL fresh_dacl = nullptr;
  PSECURITY_DESCRIPTOR fresh_descriptor = nullptr;
  code = ::GetSecurityInfo(fresh, SE_FILE_OBJECT,
                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &fresh_owner,
                           nullptr, &fresh_dacl, nullptr, &fresh_descriptor);
  if (code != ERROR_SUCCESS) return win32::SystemError(code);
  std::unique_ptr<void, decltype(&::LocalFree)> free_fresh(fresh_descriptor, &::LocalFree);
  SECURITY_DESCRIPTOR_CONTROL fresh_control = 0;
  ::GetSecurityDescriptorControl(fresh_descriptor, &fresh_control, &revision);
  if (owner != nullptr && (fresh_owner == nullptr || !::EqualSid(owner, fresh_owner))) {
    code = Checked(FaultPoint::SetOwner, path, static_cast<DWORD>(ERROR_ACCESS_DENIED), [&] {
      return ::SetSecurityInfo(fresh, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr,
                               nullptr, nullptr);
    });
    if (code != ERROR_SUCCESS) {
      return refused(win32::g_injected_error != 0 ? platform::LastError()
                                                  : win32::SystemError(code));
    }
  }
  // The primary group means nothing to Windows' own access checks; it is kept where it can be.
  if (group != nullptr)
    ::SetSecurityInfo(fresh, SE_FILE_OBJECT, GROUP_SECURITY_INFORMATION, nullptr, group, nullptr,
                      nullptr);
  // A new file that already has the old one's rules is left as it is: setting them again is no
  // change on Windows, and on Wine it is one (see RulesAreModeBits).
  const bool same_rules = (control & SE_DACL_PRESENT) == (fresh_control & SE_DACL_PRESENT) &&
                          (control & SE_DACL_PROTECTED) == (fresh_control & SE_DACL_PROTECTED) &&
                          SameEntries(dacl, fresh_dacl);
  if ((control & SE_DACL_PRESENT) != 0 && !same_rules) {
    // Where the rules are bits, other rules cannot be given exactly: the old file keeps its own by
    // being written in place.
    if (RulesAreModeBits()) {
      outcome = Identity::Refused;
      return {};
    }
    // A file that takes some of its rules from its folder goes on doing so; one that holds no rule
    // from its folder (protected or not) keeps exactly its own, and takes none of the folder's
    // inheritable ones, which would widen who may read it.
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 || !HasInheritedEntry(dacl)
                                         ? PROTECTED_DACL_SECURITY_INFORMATION
                                         : UNPROTECTED_DACL_SECURITY_INFORMATION);
    code = Checked(FaultPoint::CopyAttribute, path, static_cast<DWORD>(ERROR_ACCESS_DENIED), [&] {
      return ::SetSecurityInfo(fresh, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
    });
    if (code != ERROR_SUCCESS) {
      return refused(win32::g_injected_error != 0 ? platform::LastError()
                                                  : win32::SystemError(code));
    }
    // The system may still have made the rules differ (a folder's rules inherited otherwise): the
    // new file's are compared, entry by entry, and where they differ the old file keeps its own by
    // being written in place.
    PACL set = nullptr;
    PSECURITY_DESCRIPTOR set_descriptor = nullptr;
    code = ::GetSecurityInfo(fresh, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                             &set, nullptr, &set_descriptor);
    if (code != ERROR_SUCCESS) return win32::SystemError(code);
    const bool same = SameEntries(dacl, set);
    ::LocalFree(set_descriptor);
    if (!same) {
      outcome = Identity::Refused;
      return {};
    }
  }
  // Alternate data streams (where a browser marks a download, among others) do not follow a new
  // file: a file that has any keeps them by being written in place.
  if (HasDataStreams(original)) {
    outcome = Identity::Refused;
    return {};
  }
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(original, FileBasicInfo, &basic, sizeof basic))
    return platform::LastError();
  FILE_BASIC_INFO wanted{};
  wanted.CreationTime = basic.CreationTime;
  wanted.FileAttributes = basic.FileAttributes & kCopiedAttributes;
  if (wanted.FileAttributes == 0) wanted.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!Checked(FaultPoint::CopyAttribute, path, FALSE, [&] {
        return ::SetFileInformationByHandle(fresh, FileBasicInfo, &wanted, sizeof wanted);
      }))
    return platform::LastError();
  return {};
}

std::error_code platform::CreateExclusive(const FolderRef& folder, const std::string& name,
                                          const std::string& path, FileHandle& out) {
  std::wstring wide;
  if (std::error_code error = win32::EntryPath(folder, name, wide)) return error;
  // Renamed, removed and given its identity through this handle.
  HANDLE file = Checked(FaultPoint::CreateTemp, path, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileW(
        wide.c_str(),
        GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER,
        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  });
  if (file == INVALID_HANDLE_VALUE) return LastError();
  out = FileHandle(file);
  return {};
}

void platform::RemoveOwn(const FolderRef& folder, const std::string& name, FileHandle& file) {
  if (file) {
    FILE_DISPOSITION_INFO gone{TRUE};
    const bool removed =
        ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone) != FALSE;
    file.Reset();
    if (removed) return;
  }
  std::wstring wide;
  if (!win32::EntryPath(folder, name, wide)) ::DeleteFileW(wide.c_str());
}

bool platform::StillOurs(const FolderRef&, const std::string&, const FileId&) { return true; }

bool platform::CanRemoveOwnFiles(FolderRef&) { return true; }

std::error_code platform::WriteAll(const FileHandle& file, std::string_view bytes,
                                   const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!Checked(FaultPoint::WriteTemp, path, FALSE, [&] {
          return ::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr);
        }))
      return LastError();
    done += written;
  }
  return {};
}

std::error_code platform::Rewind(const FileHandle& file) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) return LastError();
  return {};
}

std::error_code platform::Truncate(const FileHandle& file, std::uint64_t size,
                                   const std::string& path) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) return LastError();
  if (!Checked(FaultPoint::Truncate, path, FALSE, [&] { return ::SetEndOfFile(file.get()); }))
    return LastError();
  return {};
}

std::error_code platform::CloseChecked(FileHandle& file, const std::string& path) {
  const HANDLE handle = file.Release();
  if (!Checked(FaultPoint::CloseTemp, path, FALSE, [&] { return ::CloseHandle(handle); })) {
    const std::error_code error = LastError();
    if (error.category() == std::generic_category()) ::CloseHandle(handle);  // a test's fault
    return error;
  }
  return {};
}

namespace {

// Lifts the read-only attribute of the file at `path` for as long as it lives, unless told the
// file has been replaced: a read-only file can be neither replaced nor written, yet is to keep its
// attributes.
class ReadOnlyLift {
 public:
  ReadOnlyLift(const std::wstring& path, DWORD attributes) : path_(path), attributes_(attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return;
    FileHandle file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | kOpenLinkItself,
                                  nullptr));
    lifted_ = file && !win32::SetAttributes(file.get(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  ~ReadOnlyLift() {
    if (!lifted_) return;
    FileHandle file(::CreateFileW(path_.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | kOpenLinkItself,
                                  nullptr));
    if (file) win32::SetAttributes(file.get(), attributes_);
  }
  bool Lifted() const { return lifted_; }
  void Replaced() { lifted_ = false; }
  ReadOnlyLift(const ReadOnlyLift&) = delete;
  ReadOnlyLift& operator=(const ReadOnlyLift&) = delete;

 private:
  std::wstring path_;
  DWORD attributes_;
  bool lifted_ = false;
};

bool Unsupported(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_FUNCTION || code == ERROR_CALL_NOT_IMPLEMENTED;
}

std::vector<unsigned char> RenameInfo(const std::wstring& target, DWORD flags) {
  const std::size_t bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, target.data(), bytes);
  // The first word is ReplaceIfExists for the older call and Flags for the newer.
  std::memcpy(buffer.data(), &flags, sizeof flags);
  return buffer;
}

// Windows 10 1709 on: replaces even a file that is open (with delete sharing), which its holders
// then go on reading as the old file; the run holds the original so, to look at it once more.
std::error_code RenameHeld(HANDLE file, const std::wstring& target, const std::string& path) {
  std::vector<unsigned char> info = RenameInfo(target, 0x1 /* replace */ | 0x2 /* POSIX */);
  constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  if (Checked(FaultPoint::Replace, path, FALSE, [&] {
        return ::SetFileInformationByHandle(file, kRenameInfoEx, info.data(),
                                            static_cast<DWORD>(info.size()));
      }))
    return {};
  return platform::LastError();
}

// The older rename, which refuses to replace a file anyone holds open; where even it is missing,
// MoveFileEx by the new file's name.
std::error_code RenameLetGo(HANDLE file, const std::wstring& from, const std::wstring& target) {
  std::vector<unsigned char> info = RenameInfo(target, TRUE);
  if (::SetFileInformationByHandle(file, FileRenameInfo, info.data(),
                                   static_cast<DWORD>(info.size())))
    return {};
  std::error_code error = platform::LastError();
  if (!Unsupported(SystemCode(error))) return error;
  if (::MoveFileExW(from.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return {};
  return platform::LastError();
}

// Gives the original, open as `original`, a second name of our own beside it, so that it can be
// let go of for the older rename and held again after it. Empty when it cannot have one.
std::string KeepUnderOwnName(const std::wstring& folder, const std::string& name,
                             const FileHandle& original, std::wstring& kept) {
  FileStamp stamp;
  DWORD attributes = 0;
  if (!original || win32::StampOfHandle(original.get(), stamp, attributes)) return {};
  const std::string kept_name = OwnFileName(name, OwnFileKind::Backup, UniquePart());
  std::wstring wide_name;
  if (win32::WideName(kept_name, wide_name)) return {};
  kept = win32::Join(folder, wide_name);
  std::wstring target;
  std::wstring wide_original;
  if (win32::WideName(name, wide_original)) return {};
  target = win32::Join(folder, wide_original);
  if (!::CreateHardLinkW(kept.c_str(), target.c_str(), nullptr)) return {};
  NoteTemporary(kept_name, true);
  // The name may have been given another file since the look: the second name must be of ours.
  FileHandle check(::CreateFileW(kept.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | kOpenLinkItself,
                                 nullptr));
  FileStamp linked;
  if (!check || win32::StampOfHandle(check.get(), linked, attributes) || linked.Id != stamp.Id) {
    check.Reset();
    ::DeleteFileW(kept.c_str());
    NoteTemporary(kept_name, false);
    return {};
  }
  return kept_name;
}

}  // namespace

std::error_code platform::RenameOver(const FolderRef& folder, const std::string& own_name,
                                     FileHandle& own_file, const std::string& name,
                                     FileHandle& original, std::string& kept_name,
                                     const std::string& path) {
  std::wstring from;
  std::wstring target;
  if (std::error_code error = win32::EntryPath(folder, own_name, from)) return error;
  if (std::error_code error = win32::EntryPath(folder, name, target)) return error;
  FileStamp stamp;
  DWORD attributes = 0;
  if (original) win32::StampOfHandle(original.get(), stamp, attributes);
  ReadOnlyLift lift(target, attributes);
  std::error_code error = RenameHeld(own_file.get(), target, path);
  if (Unsupported(SystemCode(error))) {
    std::wstring kept;
    kept_name = KeepUnderOwnName(folder.path, name, original, kept);
    original.Reset();
    for (int tries = 0;; ++tries) {
      error = RenameLetGo(own_file.get(), from, target);
      const DWORD code = SystemCode(error);
      // Another program holding the file may let go in a moment.
      const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
                        code == ERROR_ACCESS_DENIED;
      if (!held || tries == 10) break;
      ::Sleep(50);
    }
    if (!error && !kept_name.empty()) {
      original = FileHandle(::CreateFileW(kept.c_str(), GENERIC_READ, kShareAll, nullptr,
                                          OPEN_EXISTING, kOpenLinkItself, nullptr));
    }
  } else {
    for (int tries = 0; error && tries < 10; ++tries) {
      const DWORD code = SystemCode(error);
      if (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION) break;
      ::Sleep(50);
      error = RenameHeld(own_file.get(), target, path);
    }
  }
  if (!error) lift.Replaced();
  return error;
}

// Windows has no such rule: a hard link is made by whoever may write the file.
bool platform::FolderOwnerMayHaveLinked(const FolderRef&, const FileHandle&) { return true; }

std::error_code platform::OpenInPlace(const FolderRef& folder, const std::string& name,
                                      const FileHandle& original, const FileId& id,
                                      const std::string&, FileHandle& out, InPlaceState& state) {
  std::wstring wide;
  if (std::error_code error = win32::EntryPath(folder, name, wide)) return error;
  FileStamp stamp;
  DWORD attributes = 0;
  if (std::error_code error = win32::StampOfHandle(original.get(), stamp, attributes)) return error;
  state.Protection = attributes;
  state.Lifted = false;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FileHandle lift(::CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | kOpenLinkItself,
                                  nullptr));
    state.Lifted = lift && !win32::SetAttributes(lift.get(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  out = FileHandle(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, kOpenLinkItself, nullptr));
  FileStamp opened;
  if (!out || win32::StampOfHandle(out.get(), opened, attributes) || opened.Id != id) {
    const std::error_code error = out ? MakeError(RunError::ChangedDuringRun) : LastError();
    if (state.Lifted) {
      FileHandle back(::CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | kOpenLinkItself,
                                    nullptr));
      if (back) win32::SetAttributes(back.get(), state.Protection);
    }
    out.Reset();
    return error;
  }
  return {};
}

void platform::AfterInPlace(const FileHandle&, const FileHandle& written,
                            const InPlaceState& state) {
  if (state.Lifted) win32::SetAttributes(written.get(), state.Protection);
}

}  // namespace tovr
