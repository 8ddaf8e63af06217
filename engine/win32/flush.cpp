// Windows half: putting the run's own files on disk.
#include "engine/win32/win32.h"

namespace tovr {

std::error_code platform::FlushData(NativeFile file, const std::string& path) {
  if (!win32::Checked(FaultPoint::Flush, path, FALSE, [&] { return ::FlushFileBuffers(file); }))
    return LastError();
  return {};
}

// NTFS logs a rename as part of the volume's own metadata, and an ordinary program cannot flush a
// folder: nothing to do.
std::error_code platform::FlushFolder(const FolderRef&) { return {}; }

// No fork on Windows.
void platform::OnForkInChild(void (*)()) {}

// Windows has no small limit on open handles.
std::size_t platform::OpenFileLimit(std::size_t) { return 1 << 24; }

}  // namespace tovr
