// tovr.exe: shows its one window and waits for the user; closing the window ends the program.
#include <windows.h>
// The other Windows headers build on the types windows.h declares.
#include <commctrl.h>
#include <objbase.h>

#include "engine/run_journal.h"
#include "window/win32/frm_tovr_win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  // The folder chooser is a shell object and needs COM on this, the window's only, thread.
  const HRESULT com = CoInitialize(nullptr);
  // The manifest asks for the common controls' current look; they must be loaded for it.
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  int exit_code = 1;
  {
    // The values set up are kept for the next start, in the user's own registry.
    tovr::FrmTovrWin32 window(instance, tovr::kFrmTovrValuesKey);
    // Every run from the window keeps its journal, so that tovr-cli --undo can take it back.
    tovr::JournalPlace place;
    // Without a local application data folder the place stays empty, and each run's first line
    // says so.
    tovr::DefaultJournalPlace(place);
    window.Form().SetJournal(place);
    if (window.Handle() != nullptr) {
      ShowWindow(window.Handle(), show);
      UpdateWindow(window.Handle());
      exit_code = tovr::FrmTovrWin32::RunMessageLoop(window.Handle());
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return exit_code;
}
