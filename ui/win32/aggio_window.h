// AggioWindow: the update window in the Win32 API, built from the design's
// tables (ui/shared/window_design.h) like the Qt window.
//
// Twelve child windows as the design lists them, in its stacking order:
// Text1 an edit box, SSEsegui and SSAnnulla push buttons, VisTas a panel,
// the labels and pictures of class AggioPicture (picture_control.h). The
// mouse reaches the picture buttons only; the command buttons lie under
// VisTas. The keyboard is routed by the message loop through RouteKey():
// Enter clicks the focused command button, else the default button SSEsegui;
// Esc clicks the cancel button SSAnnulla; Tab and Shift+Tab move the focus
// along the design's tab cycle; Space is the push buttons' own. The focus
// starts on SSAnnulla and comes back to where it was when the window is
// activated again.
//
// The Esegui action runs the update on this thread and never yields; input
// given meanwhile is dropped when the run turns the busy pointer off, before
// its message is shown.
// A setup failure is shown as an error box, and the window is destroyed with
// exit code design::kSetupFailedExit; the Annulla action and a close from the
// title bar destroy it with exit code 0. Destroying it ends the message loop.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <string_view>

#include "ui/shared/esegui_action.h"
#include "ui/shared/window_design.h"
#include "ui/win32/picture_control.h"
#include "update/run_host.h"

namespace aggiornamento::win32 {

class AggioWindow : public RunHost {
 public:
  AggioWindow(HINSTANCE instance, RunFunction run);
  ~AggioWindow() override;
  AggioWindow(const AggioWindow&) = delete;
  AggioWindow& operator=(const AggioWindow&) = delete;

  // Creates the window and its controls and runs the load step; not shown.
  bool Create();
  // Shows the window at the system's default place, the focus on SSAnnulla.
  void Show(int show_command);

  // For the message loop, before translating and dispatching `message`:
  // true when it was a key of the window's own routes and has been used.
  bool RouteKey(const MSG& message);

  int exit_code() const { return exit_code_; }
  HWND hwnd() const { return hwnd_; }

  // What the window offers the run.
  std::string InstallationFolder() override;
  void SetBusy(bool busy) override;
  void ShowMessage(const std::string& text) override;

  // The window's event handlers, as the design names them.
  void SSEsegui_Click();
  void SSAnnulla_Click();
  void Image2_Click();
  void Image3_Click();
  void Label6_Click();
  void Label7_Click();

 private:
  static constexpr size_t kCount = std::size(design::kControls);

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void RegisterClasses();
  void LoadPictures();
  void CreateControls();
  HWND CreateControl(size_t index, HWND container);
  void MakeFonts(int dpi);
  void Layout(int dpi);
  void Form_Load();
  void OnCommand(int id, int code);
  void Click(HWND button);
  void MoveFocus(bool forward);
  void DropPendingInput();
  void Unload(int exit_code);
  HWND Control(std::string_view name) const;

  HINSTANCE instance_;
  EseguiAction esegui_;
  HWND hwnd_ = nullptr;
  int dpi_ = 96;
  bool busy_ = false;
  int exit_code_ = 0;
  HWND focus_ = nullptr;  // the focused control while the window is inactive

  std::array<HWND, kCount> controls_{};  // as design::kControls
  std::array<PictureLook, kCount> looks_{};
  HFONT default_font_ = nullptr;
  HFONT verdana8_ = nullptr;
  HFONT verdana14_ = nullptr;
  HBRUSH background_ = nullptr;
  HICON icon_ = nullptr;
  HICON small_icon_ = nullptr;
  HICON conferma_ = nullptr;
  HICON annulla_ = nullptr;
  HBITMAP logo_ = nullptr;
  HBITMAP titolo_ = nullptr;
  HCURSOR hand_ = nullptr;

  // Set by the load step.
  HWND default_button_ = nullptr;
  HWND cancel_button_ = nullptr;
};

}  // namespace aggiornamento::win32
