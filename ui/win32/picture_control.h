// PictureControl: the window class of the design's labels and pictures.
//
// A control shows its text (labels) or its icon or bitmap (pictures), drawn
// to fill its client area; at 96 dpi that is the picture's own size, except
// for a stretched one. A transparent control shows what lies beneath it: the
// container's background and the controls of this class below it in the
// stacking order. Over a control with the hand pointer the pointer is the
// hand. A left press and release over the control is a click, reported to
// the top-level window as WM_COMMAND with the control's id and
// kPictureClicked; the second press of a double click is a double click,
// which is not reported.
#pragma once

#include <windows.h>

#include "ui/shared/window_design.h"

namespace aggiornamento::win32 {

inline constexpr WORD kPictureClicked = 0;  // STN_CLICKED's value

// How one control looks; owned by the caller, kept for the control's life.
struct PictureLook {
  const design::Control* design = nullptr;
  HICON icon = nullptr;      // pictures: an icon, or
  HBITMAP bitmap = nullptr;  // a bitmap
  HFONT font = nullptr;      // labels; may change (WM_DPICHANGED), then repaint
  HCURSOR hand = nullptr;    // used when design->hand_pointer
};

// Registers the class once for `instance`.
void RegisterPictureClass(HINSTANCE instance);

// A child of `parent` with `id`, placed later by the caller.
HWND CreatePictureControl(HINSTANCE instance, HWND parent, int id, const PictureLook* look);

}  // namespace aggiornamento::win32
