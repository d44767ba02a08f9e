// Aggiornamento.exe: creates and shows the update window, and ends when the
// window is destroyed. Nothing else runs before the window is shown.
#include <windows.h>
#include <commctrl.h>

#include "ui/shared/esegui_action.h"
#include "ui/win32/aggio_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  // Version 6 of the common controls, as the manifest asks, for the buttons
  // and the edit box.
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  aggiornamento::win32::AggioWindow window(instance, aggiornamento::TheUpdateRun());
  if (!window.Create()) return GetLastError() != 0 ? static_cast<int>(GetLastError()) : 1;
  window.Show(show_command);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (window.RouteKey(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return window.exit_code();
}
