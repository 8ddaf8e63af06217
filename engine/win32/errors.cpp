// Windows half: the system's errors, and the tool's own about names.
#include <string>

#include "engine/win32/win32.h"

namespace tovr {
namespace win32 {
namespace {

// The Windows category: its messages come from the system's own text for a code, and a few codes
// map onto portable conditions.
class WindowsErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  // FormatMessageW allocates the text itself, which is narrowed; when the system has no text, the
  // message is "error " and the number, e.g. "error 1234".
  std::string message(int code) const override {
    wchar_t* text = nullptr;
    const DWORD size = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (size != 0 && text != nullptr) {
      NarrowFromWide(std::wstring_view(text, size), message);
    } else {
      message = "error " + std::to_string(code);
    }
    // The buffer is freed whenever one was allocated, even if narrowing was skipped.
    if (text != nullptr) ::LocalFree(text);
    // System messages end in a line break and sometimes a space, which would break a one-line
    // report.
    while (!message.empty() &&
           (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
      message.pop_back();
    return message;
  }
  // The conditions the shared code tells apart are the same on every system: a missing file or
  // folder (the journal and its undo), a name already taken (a new file of our own).
  std::error_condition default_error_condition(int code) const noexcept override {
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
      return std::errc::no_such_file_or_directory;
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::errc::file_exists;
    if (code == ERROR_TOO_MANY_OPEN_FILES) return std::errc::too_many_files_open;
    // Any other code keeps this category, so it equals only the same Windows code.
    return std::error_condition(code, *this);
  }
};

// Any value other than NotInCodePage gets the "not text" message; both name the current narrow
// code page.
class NameErrors : public std::error_category {
 public:
  const char* name() const noexcept override { return "tovr-names"; }
  std::string message(int value) const override {
    const std::string page = std::to_string(NarrowCodePage());
    if (value == static_cast<int>(NameError::NotInCodePage))
      return "the name has characters that code page " + page +
             " cannot represent, so it is left alone";
    return "not text in code page " + page;
  }
};

}  // namespace

// When nonzero, the next LastError on this thread reports this value once, in the generic
// category, instead of the system's.
thread_local int g_injected_error = 0;

const std::error_category& WindowsCategory() {
  // One instance, so SystemCode can compare categories by identity.
  static const WindowsErrorCategory category;
  return category;
}

std::error_code SystemError(DWORD code) {
  return std::error_code(static_cast<int>(code), WindowsCategory());
}

DWORD SystemCode(const std::error_code& error) {
  // A code of any other category, injected ones included, gives 0.
  return error.category() == WindowsCategory() ? static_cast<DWORD>(error.value()) : 0;
}

std::error_code MakeError(NameError error) {
  static const NameErrors category;
  return std::error_code(static_cast<int>(error), category);
}

}  // namespace win32

std::error_code platform::LastError() {
  if (win32::g_injected_error != 0) {
    // exchange clears the value, so it is reported only once.
    return std::error_code(std::exchange(win32::g_injected_error, 0), std::generic_category());
  }
  return win32::SystemError(::GetLastError());
}

}  // namespace tovr
