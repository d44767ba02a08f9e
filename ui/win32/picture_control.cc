/*
 * Paints the update window's labels and pictures and turns a press and release on one of them into
 * a click message. CreatePictureControl passes a PictureLook to the new window, WM_NCCREATE wraps
 * it in a heap State kept in GWLP_USERDATA, and the handlers read it from there until WM_NCDESTROY
 * frees it. Paint lays the surroundings under a control that is not opaque before drawing its own
 * content. RegisterPictureClass has to run before the first CreatePictureControl.
 */
#include "ui/win32/picture_control.h"

#include <vector>

#include "db/wide_text.h"

namespace aggiornamento::win32 {
namespace {

constexpr wchar_t kClassName[] = L"AggioPicture";

// Per control: its look and whether a press is under way.
struct State {
  const PictureLook* look;
  bool pressed = false;
};

// Null until WM_NCCREATE has stored the State and again once WM_NCDESTROY has cleared it, so a
// handler that can run outside that span must test the result.
State* StateOf(HWND hwnd) {
  return reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

COLORREF Ref(design::Rgb rgb) { return RGB(rgb.red, rgb.green, rgb.blue); }

// The control's own content into `dc`, whose origin is the control's top left.
void PaintOwn(HDC dc, HWND hwnd, const PictureLook& look) {
  RECT rect;
  GetClientRect(hwnd, &rect);
  const design::Control& d = *look.design;
  if (d.kind == design::Kind::kLabel) {
    if (d.opaque) {
      HBRUSH brush = CreateSolidBrush(Ref(design::kBackground));
      FillRect(dc, &rect, brush);
      DeleteObject(brush);
    }
    HGDIOBJ old = SelectObject(dc, look.font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, d.white_text ? Ref(design::kWhite) : GetSysColor(COLOR_WINDOWTEXT));
    const UINT align = d.align == design::Align::kCentre ? DT_CENTER : DT_LEFT;
    std::wstring text = jet::WideFromUtf8(d.text);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
              align | DT_TOP | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
  } else if (look.icon != nullptr) {
    DrawIconEx(dc, 0, 0, look.icon, rect.right, rect.bottom, 0, nullptr, DI_NORMAL);
  } else if (look.bitmap != nullptr) {
    // Reached when there is no icon, so an icon wins if both are set; with neither, nothing is
    // drawn.
    BITMAP info;
    GetObjectW(look.bitmap, sizeof info, &info);
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, look.bitmap);
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, 0, 0, rect.right, rect.bottom, source, 0, 0, info.bmWidth, info.bmHeight,
               SRCCOPY);
    // The look's bitmap is taken out of the DC again because GDI will not delete a bitmap that is
    // still selected, and its owner has to be able to.
    SelectObject(source, old);
    DeleteDC(source);
  }
}

// Under a transparent control: the container's background, then the
// siblings of this class below it that it overlaps, bottom first.
void PaintBeneath(HDC dc, HWND hwnd) {
  HWND parent = GetParent(hwnd);
  RECT mine;
  GetWindowRect(hwnd, &mine);
  RECT client = {0, 0, mine.right - mine.left, mine.bottom - mine.top};
  auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(parent, GCLP_HBRBACKGROUND));
  if (brush != nullptr) FillRect(dc, &client, brush);

  std::vector<HWND> below;
  // GW_HWNDNEXT walks down the stacking order, so `below` runs from the nearest sibling to the
  // lowest; the painting loop goes through it backwards to let nearer ones cover deeper ones.
  for (HWND s = GetWindow(hwnd, GW_HWNDNEXT); s != nullptr; s = GetWindow(s, GW_HWNDNEXT)) {
    wchar_t name[32];
    RECT theirs, common;
    // StateOf is meaningful just for windows of this class; another class may keep anything, or
    // nothing, in GWLP_USERDATA.
    if (GetClassNameW(s, name, 32) == 0 || lstrcmpW(name, kClassName) != 0) continue;
    GetWindowRect(s, &theirs);
    if (IsWindowVisible(s) && IntersectRect(&common, &mine, &theirs)) below.push_back(s);
  }
  for (auto it = below.rbegin(); it != below.rend(); ++it) {
    RECT theirs;
    GetWindowRect(*it, &theirs);
    POINT old;
    // PaintOwn draws from (0, 0), so the origin moves to where the sibling starts relative to this
    // control: with its left edge at 80 and ours at 100, the shift is -20. The old origin is put
    // back before the next sibling, or the shifts would add up.
    OffsetViewportOrgEx(dc, theirs.left - mine.left, theirs.top - mine.top, &old);
    PaintOwn(dc, *it, *StateOf(*it)->look);
    SetViewportOrgEx(dc, old.x, old.y, nullptr);
  }
}

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  const PictureLook& look = *StateOf(hwnd)->look;
  if (!look.design->opaque) PaintBeneath(dc, hwnd);
  PaintOwn(dc, hwnd, look);
  EndPaint(hwnd, &ps);
}

void ReportClick(HWND hwnd) {
  SendMessageW(GetAncestor(hwnd, GA_ROOT), WM_COMMAND,
               MAKEWPARAM(GetDlgCtrlID(hwnd), kPictureClicked), reinterpret_cast<LPARAM>(hwnd));
}

LRESULT CALLBACK PictureProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  State* state = StateOf(hwnd);
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      auto* look = static_cast<const PictureLook*>(create->lpCreateParams);
      // The break leads to DefWindowProcW, whose nonzero result lets creation go on; returning 0
      // here would make CreateWindowExW fail.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new State{look}));
      break;
    }
    case WM_NCDESTROY:
      delete state;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    case WM_ERASEBKGND: return 1;  // all in WM_PAINT, so that nothing flickers through
    case WM_PAINT: Paint(hwnd); return 0;
    case WM_SETCURSOR:
      // The top-level window decides first (the busy pointer is the
      // window's); the panel between would put up its own arrow.
      if (SendMessageW(GetAncestor(hwnd, GA_ROOT), message, wparam, lparam)) return TRUE;
      if (LOWORD(lparam) == HTCLIENT && state->look->design->hand_pointer) {
        SetCursor(state->look->hand);
        return TRUE;
      }
      break;
    case WM_LBUTTONDOWN:
      if (state->look->design->click == design::Action::kNone) break;
      state->pressed = true;
      // Capture brings the release here even when the pointer has left the control by then.
      SetCapture(hwnd);
      return 0;
    // The second press of a double click arrives as this message in place of WM_LBUTTONDOWN; with
    // `pressed` false, the release that follows reports nothing.
    case WM_LBUTTONDBLCLK: state->pressed = false; return 0;
    case WM_LBUTTONUP: {
      if (!state->pressed) return 0;
      state->pressed = false;
      ReleaseCapture();
      RECT rect;
      GetClientRect(hwnd, &rect);
      // Under capture the pointer may be left of or above the control, so the halves are read as
      // signed: 65531 becomes -5, which PtInRect rejects.
      const POINT at = {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      // Nothing may use `state` after this call: the window handles the message before it returns
      // and could destroy the control in doing so.
      if (PtInRect(&rect, at)) ReportClick(hwnd);
      return 0;
    }
    case WM_CAPTURECHANGED:
      if (state != nullptr) state->pressed = false;
      return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

void RegisterPictureClass(HINSTANCE instance) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  // Without this style Windows sends no WM_LBUTTONDBLCLK, and a double click would count as two
  // clicks.
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = PictureProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);
}

HWND CreatePictureControl(HINSTANCE instance, HWND parent, int id, const PictureLook* look) {
  const design::Control& d = *look->design;
  std::wstring name = jet::WideFromUtf8(d.kind == design::Kind::kLabel ? d.text : d.tooltip);
  // WS_CLIPSIBLINGS keeps this control's painting off the siblings stacked above it. Size and
  // position start at zero, so nothing shows until the caller places it.
  return CreateWindowExW(0, kClassName, name.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                         0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                         const_cast<PictureLook*>(look));
}

}  // namespace aggiornamento::win32
