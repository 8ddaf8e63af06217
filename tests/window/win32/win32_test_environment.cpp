// The window tests need what tovr.exe's WinMain sets up before it makes the window: the common
// controls that its manifest asks for.
#include <windows.h>
// The other Windows headers build on the types windows.h declares.
#include <commctrl.h>
#include <gtest/gtest.h>

namespace {

class Win32Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
  }
};

// gtest_main owns main(); an environment registered before it runs is set up before any test.
[[maybe_unused]] ::testing::Environment* const kWin32Environment =
    ::testing::AddGlobalTestEnvironment(new Win32Environment);

}  // namespace
