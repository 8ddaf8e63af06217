// Windows half: the run journal's own folder and files.
#include "engine/win32/win32.h"
// windows.h first.
#include <aclapi.h>
#include <shlobj.h>

#include <new>
#include <vector>

namespace tovr {

using win32::FolderOfWide;
using win32::Join;
using win32::kOpenLinkItself;
using win32::kShareAll;
using win32::Utf8FromWide;
using win32::WideFromUtf8;
using win32::WideName;

namespace {

// FOLDERID_LocalAppData, spelled out so that no GUID library need be linked.
constexpr GUID kLocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

bool IsFullWide(const std::wstring& path) {
  const bool drive = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
  const bool unc = path.size() > 2 && path[0] == L'\\' && path[1] == L'\\';
  return drive || unc;
}

// The user's own folder for local application data: %LOCALAPPDATA% as the user's environment has
// it (so that a user or a test can move it), else where the system keeps it.
std::error_code LocalAppData(std::wstring& out) {
  out.clear();
  const DWORD size = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (size > 1) {
    out.resize(size);
    const DWORD got = ::GetEnvironmentVariableW(L"LOCALAPPDATA", out.data(), size);
    out.resize(got < size ? got : 0);
    // A relative value would put the journal below whatever folder the run started in.
    if (IsFullWide(out)) return {};
    out.clear();
  }
  PWSTR known = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(kLocalAppData, KF_FLAG_DEFAULT, nullptr, &known);
  if (SUCCEEDED(result) && known != nullptr) out = known;
  ::CoTaskMemFree(known);
  if (!SUCCEEDED(result)) return win32::SystemError(HRESULT_CODE(result));
  if (!IsFullWide(out)) return std::make_error_code(std::errc::no_such_file_or_directory);
  return {};
}

// The access rules of the journal's folders and files: the user's alone, and the system's (which
// backs up and indexes what a profile holds), protected, so that none of the rules of the folder
// above are taken over: the journal keeps the old texts of pages other users may not read, and
// %LOCALAPPDATA% may be moved to a place others can read. A folder's rules pass to what is made in
// it. Wine keeps them as the Linux mode (the user's and the group's bits).
class PrivateRules {
 public:
  PrivateRules() = default;
  PrivateRules(const PrivateRules&) = delete;
  PrivateRules& operator=(const PrivateRules&) = delete;

  std::error_code Make(bool folder) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
      return platform::LastError();
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool got = size != 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
    ::CloseHandle(token);
    if (!got) return platform::LastError();
    const PSID user_sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    DWORD system_size = SECURITY_MAX_SID_SIZE;
    system_.resize(system_size);
    if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_.data(), &system_size))
      return platform::LastError();
    const DWORD ace = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    acl_.resize(sizeof(ACL) + 2 * ace + ::GetLengthSid(user_sid) + system_size);
    const DWORD inherit = folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, user_sid) ||
        !::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system_.data()) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return platform::LastError();
    attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, &descriptor_, FALSE};
    return {};
  }
  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  std::vector<unsigned char> system_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// Makes the folder `wide` as the user's own.
bool CreatePrivateFolder(const std::wstring& wide, DWORD& code) {
  PrivateRules rules;
  if (std::error_code error = rules.Make(true)) {
    code = win32::SystemCode(error);
    if (code == 0) code = ERROR_ACCESS_DENIED;
    return false;
  }
  if (::CreateDirectoryW(wide.c_str(), rules.Attributes())) return true;
  code = ::GetLastError();
  return false;
}

// Creates the file `wide` as the user's own, as CreateFileW with `access`, `share` and
// `disposition` would.
FileHandle NewPrivateFile(const std::wstring& wide, DWORD access, DWORD share, DWORD disposition) {
  PrivateRules rules;
  if (const std::error_code error = rules.Make(false)) {
    const DWORD code = win32::SystemCode(error);
    ::SetLastError(code != 0 ? code : ERROR_ACCESS_DENIED);
    return FileHandle();
  }
  return FileHandle(::CreateFileW(wide.c_str(), access, share, rules.Attributes(), disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Makes the folder `wide` ("\\?\" form) and those above it as needed.
std::error_code MakeFolders(const std::wstring& wide) {
  DWORD code = 0;
  if (CreatePrivateFolder(wide, code)) return {};
  if (code == ERROR_ALREADY_EXISTS) return {};
  const std::wstring parent = FolderOfWide(wide);
  // Reached the volume itself ("\\?\C:" or a share): nothing above it can be made.
  if (code != ERROR_PATH_NOT_FOUND || parent.size() >= wide.size() ||
      parent.find(L'\\', 4) == std::wstring::npos)
    return win32::SystemError(code);
  if (auto error = MakeFolders(parent)) return error;
  if (CreatePrivateFolder(wide, code) || code == ERROR_ALREADY_EXISTS) return {};
  return win32::SystemError(code);
}

// Removes what is under `wide` before a new file of that name is made; nothing there is fine.
std::error_code RemoveOld(const std::wstring& wide) {
  if (::DeleteFileW(wide.c_str())) return {};
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND) return {};
  return win32::SystemError(code);
}

}  // namespace

std::error_code DefaultJournalFolder(std::string& out, std::string& passed_over) {
  out.clear();
  // The profile's own folder is the user's whoever started the program.
  passed_over.clear();
  std::wstring local;
  if (auto error = LocalAppData(local)) return error;
  if (local.rfind(L"\\\\?\\", 0) == 0) local.erase(0, 4);
  while (local.size() > 3 && local.back() == L'\\') local.pop_back();
  // The journal is the program's own store, named in UTF-8: any character of a profile folder's
  // name is kept, whatever the code page.
  if (auto error = Utf8FromWide(local, out)) return error;
  if (out.back() != '\\') out += '\\';
  out += "tovr\\runs";
  return {};
}

std::error_code OpenPrivateFolder(const std::string& path, bool create,
                                  std::shared_ptr<FolderRef>& out) {
  out.reset();
  std::wstring wide;
  if (auto error = WideFromUtf8(path, wide)) return error;
  if (wide.rfind(L"\\\\?\\", 0) != 0) wide = L"\\\\?\\" + wide;
  // A folder made here is the user's alone, whatever the rules of the one it is made in.
  if (create) {
    if (auto error = MakeFolders(wide)) return error;
  }
  try {
    return win32::HoldFolder(wide, path, false, out);
  } catch (const std::bad_alloc&) {
    return MakeError(RunError::NotEnoughMemory);
  }
}

std::error_code WritePrivateFile(const FolderRef& folder, const std::string& name,
                                 std::string_view bytes) {
  std::wstring wide_name;
  if (auto error = WideName(name, wide_name)) return error;
  const std::wstring target = Join(folder.path, wide_name);
  const std::wstring temp_path = Join(folder.path, L"." + wide_name + L".new");
  FileHandle temp = NewPrivateFile(temp_path, GENERIC_WRITE | DELETE, 0, CREATE_ALWAYS);
  if (!temp) return platform::LastError();
  std::error_code error = platform::WriteAll(temp, bytes, name);
  if (!error) error = platform::FlushData(temp.get(), name);
  if (!error && !platform::CloseFile(temp.Release())) error = platform::LastError();
  if (!error && !::MoveFileExW(temp_path.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = platform::LastError();
  if (error) {
    temp.Reset();
    ::DeleteFileW(temp_path.c_str());
  }
  return error;
}

std::error_code platform::KeptSizeOf(const OldText& old, std::uint64_t& size, bool& may_link) {
  std::wstring source;
  if (auto error = win32::EntryPath(*old.Folder, std::string(old.Name), source)) return error;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(source.c_str(), GetFileExInfoStandard, &data)) return LastError();
  // In clusters.
  const std::uint64_t bytes =
      (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  size = (bytes + 4095) / 4096 * 4096;
  may_link = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  return {};
}

std::error_code platform::LinkOldFile(const OldText& old, const FolderRef& journal,
                                      const std::string& name, bool& copy_instead) {
  copy_instead = false;
  std::wstring source;
  std::wstring kept;
  if (auto error = win32::EntryPath(*old.Folder, std::string(old.Name), source)) return error;
  if (auto error = win32::EntryPath(journal, name, kept)) return error;
  if (::CreateHardLinkW(kept.c_str(), source.c_str(), nullptr)) return {};
  const DWORD code = ::GetLastError();
  copy_instead = code == ERROR_NOT_SAME_DEVICE || code == ERROR_INVALID_FUNCTION ||
                 code == ERROR_NOT_SUPPORTED || code == ERROR_ACCESS_DENIED ||
                 code == ERROR_TOO_MANY_LINKS || code == ERROR_INVALID_PARAMETER;
  return win32::SystemError(code);
}

bool platform::NamesFile(const FolderRef& folder, const std::string& name, const FileId& id) {
  std::wstring wide;
  if (win32::EntryPath(folder, name, wide)) return false;
  FileHandle check(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, kOpenLinkItself, nullptr));
  FileStamp stamp;
  DWORD attributes = 0;
  return check && !win32::StampOfHandle(check.get(), stamp, attributes) &&
         stamp.Id.Inode == id.Inode;
}

std::error_code platform::CreatePrivateFile(const FolderRef& folder, const std::string& name,
                                            FileHandle& out) {
  std::wstring wide;
  if (auto error = win32::EntryPath(folder, name, wide)) return error;
  if (auto error = RemoveOld(wide)) return error;
  out = NewPrivateFile(wide, GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW);
  return out ? std::error_code() : LastError();
}

}  // namespace tovr

namespace tovr {

std::error_code ListHeldFolder(const FolderRef& folder, FolderListing& out) {
  out.Clear();
  return win32::ListEntries(folder.path, out);
}

std::error_code OpenPrivateSubfolder(const FolderRef& parent, const std::string& name, bool create,
                                     std::shared_ptr<FolderRef>& out) {
  out.reset();
  std::wstring wide;
  if (std::error_code error = win32::EntryPath(parent, name, wide)) return error;
  DWORD code = 0;
  if (create && !CreatePrivateFolder(wide, code) && code != ERROR_ALREADY_EXISTS)
    return win32::SystemError(code);
  return win32::HoldFolder(wide, name, false, out);
}

std::error_code RemovePrivateFolder(const FolderRef& parent, const std::string& name) {
  std::wstring wide;
  if (std::error_code error = win32::EntryPath(parent, name, wide)) return error;
  FolderListing listing;
  if (std::error_code error = win32::ListEntries(wide, listing)) return error;
  for (const auto* names : {&listing.Files, &listing.Temporaries}) {
    for (const std::string& file : *names) {
      std::wstring wide_file;
      if (WideName(file, wide_file)) continue;
      const std::wstring path = Join(wide, wide_file);
      // A kept copy of a read-only file is read-only too.
      ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(path.c_str());
    }
  }
  if (!::RemoveDirectoryW(wide.c_str())) return platform::LastError();
  return {};
}

}  // namespace tovr

namespace tovr {
namespace {

// The user this process runs as, and the owner its new files get (an administrator's may be the
// Administrators group).
bool IsOurs(PSID owner) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  bool ours = false;
  for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    ::GetTokenInformation(token, which, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, which, buffer.data(), size, &size)) continue;
    const PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                        : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    if (::EqualSid(owner, sid)) ours = true;
  }
  ::CloseHandle(token);
  return ours;
}

}  // namespace

namespace {

std::error_code CheckOwn(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                       nullptr, nullptr, nullptr, &descriptor);
  // A file system without owners (FAT) has nobody else's folders either.
  if (code != ERROR_SUCCESS || owner == nullptr) return {};
  const bool ours = IsOurs(owner);
  ::LocalFree(descriptor);
  return ours ? std::error_code() : MakeError(RunError::NotOwned);
}

}  // namespace

std::error_code platform::CheckOwnFolder(const FolderRef& folder) {
  return CheckOwn(folder.handle);
}

std::error_code platform::CheckOwnFile(const FileHandle& file) { return CheckOwn(file.get()); }

std::error_code platform::MakeFolders(const std::string& path) {
  std::wstring wide;
  if (std::error_code error = win32::FullWidePath(path, wide)) return error;
  return tovr::MakeFolders(wide);
}

std::error_code platform::TryLock(const FolderRef& folder, FileHandle& lock) {
  lock = NewPrivateFile(Join(folder.path, L"lock"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
  if (lock) return {};
  const DWORD code = ::GetLastError();
  return code == ERROR_SHARING_VIOLATION ? MakeError(RunError::InUse) : win32::SystemError(code);
}

std::error_code platform::OpenAppend(const FolderRef& folder, const std::string& name,
                                     FileHandle& out) {
  std::wstring wide;
  if (std::error_code error = win32::EntryPath(folder, name, wide)) return error;
  out = NewPrivateFile(wide, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, OPEN_ALWAYS);
  return out ? std::error_code() : LastError();
}

std::error_code platform::RemoveFile(const FolderRef& folder, const std::string& name) {
  std::wstring wide;
  if (std::error_code error = win32::EntryPath(folder, name, wide)) return error;
  ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!::DeleteFileW(wide.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) return LastError();
  return {};
}

std::error_code platform::FolderIdOf(const FolderRef& folder, FileId& id) {
  FileStamp stamp;
  DWORD attributes = 0;
  if (std::error_code error = win32::StampOfHandle(folder.handle, stamp, attributes)) return error;
  id = stamp.Id;
  return {};
}

bool platform::IsWithin(const FolderRef& inner, const FolderRef& outer) {
  const std::wstring inside = win32::FinalPath(inner.handle);
  const std::wstring outside = win32::FinalPath(outer.handle);
  if (inside.empty() || outside.empty() || inside.size() < outside.size()) return false;
  if (::CompareStringOrdinal(inside.data(), static_cast<int>(outside.size()), outside.data(),
                             static_cast<int>(outside.size()), TRUE) != CSTR_EQUAL)
    return false;
  return inside.size() == outside.size() || inside[outside.size()] == L'\\' ||
         outside.back() == L'\\';
}

std::error_code platform::SetModifiedTime(const FileHandle& file, std::int64_t time) {
  FILE_BASIC_INFO basic{};
  basic.LastWriteTime.QuadPart = time;
  if (!::SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic))
    return LastError();
  return {};
}

}  // namespace tovr
