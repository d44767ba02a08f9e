/*
 * Builds the native window from kControls and turns its messages into two actions, running the
 * update or closing. Create() loads pictures, registers classes and makes fonts before it creates
 * the window, its controls and their layout, because later steps use handles from earlier ones.
 * One index ties together a control's table row, its handle in controls_, its entry in looks_ and
 * its id. Mouse clicks come in through OnCommand() and routed keys through RouteKey(); both end in
 * SSEsegui_Click() or SSAnnulla_Click(). The run gets this object as its RunHost and works on the
 * window's own thread.
 */
#include "ui/win32/aggio_window.h"

#include "ui/win32/resources.h"
#include "db/wide_text.h"
#include "update/program_title.h"

namespace aggiornamento::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"Aggio";
constexpr wchar_t kPanelClass[] = L"AggioPanel";
// A fixed single border with caption, control menu, minimize and close box.
constexpr DWORD kWindowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// With twelve controls the ids run from 100 to 111; SSEsegui, at index 6, has id 106. OnCommand()
// subtracts the base to get back to the table row.
constexpr int kFirstId = 100;  // control i has the id kFirstId + i

// The platform's default dialog font where the design names none.
constexpr wchar_t kDialogFace[] = L"MS Shell Dlg";

COLORREF Ref(design::Rgb rgb) { return RGB(rgb.red, rgb.green, rgb.blue); }

// Called once for each match; the first one settles the question, and returning 0 ends the
// enumeration.
int CALLBACK FoundFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool HasFamily(const std::wstring& family) {
  LOGFONTW query = {};
  // DEFAULT_CHARSET with a face name matches the family in whatever character sets it has. The
  // copy below cuts the name to LF_FACESIZE, terminator included.
  query.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(query.lfFaceName, family.c_str(), LF_FACESIZE);
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &query, FoundFamily, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

std::wstring VerdanaFace() {
  for (const char* family : design::kVerdanaFamilies) {
    if (HasFamily(jet::WideFromUtf8(family))) return jet::WideFromUtf8(family);
  }
  return kDialogFace;
}

// The negative height asks for the character height without internal leading, which is what a
// font's pixel size means; a positive one would give smaller text. MulDiv rounds to nearest: 11
// pixels at 144 dpi is 16.5, so the font gets 17.
HFONT MakeFont(const std::wstring& face, int pixels, int dpi) {
  return CreateFontW(-MulDiv(pixels, dpi, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, face.c_str());
}

}  // namespace

AggioWindow::AggioWindow(HINSTANCE instance, RunFunction run)
    : instance_(instance), esegui_(std::move(run)) {}

// After Unload() or a close from the title bar, WM_DESTROY has already cleared hwnd_, so the
// window is not destroyed twice. The window goes before the fonts and pictures that its controls
// use. hand_ is not released, since LoadCursorW returns a shared cursor.
AggioWindow::~AggioWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(default_font_), static_cast<HGDIOBJ>(verdana8_),
                         static_cast<HGDIOBJ>(verdana14_), static_cast<HGDIOBJ>(background_),
                         static_cast<HGDIOBJ>(logo_), static_cast<HGDIOBJ>(titolo_)}) {
    if (object != nullptr) DeleteObject(object);
  }
  for (HICON icon : {icon_, small_icon_, conferma_, annulla_}) {
    if (icon != nullptr) DestroyIcon(icon);
  }
}

// Needs icon_ and small_icon_, so LoadPictures() must have run.
void AggioWindow::RegisterClasses() {
  background_ = CreateSolidBrush(Ref(design::kBackground));
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance_;
  wc.hIcon = icon_;
  wc.hIconSm = small_icon_;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = background_;
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);

  // The panel reuses the structure with the same brush and arrow, but has no behaviour of its own
  // and therefore takes the default procedure.
  wc.lpfnWndProc = DefWindowProcW;
  wc.hIcon = nullptr;
  wc.hIconSm = nullptr;
  wc.lpszClassName = kPanelClass;
  RegisterClassExW(&wc);
  RegisterPictureClass(instance_);
}

// LoadImageW is called without LR_SHARED, so these icons and bitmaps belong to the window and the
// destructor frees them. For bitmaps, the zero sizes mean the resource's own size.
void AggioWindow::LoadPictures() {
  auto icon = [this](int id, int size) {
    return static_cast<HICON>(
        LoadImageW(instance_, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
  };
  auto bitmap = [this](int id) {
    return static_cast<HBITMAP>(LoadImageW(instance_, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0));
  };
  icon_ = icon(IDI_AGGIO, 32);
  small_icon_ = icon(IDI_AGGIO, GetSystemMetrics(SM_CXSMICON));
  conferma_ = icon(IDI_CONFERMA, 32);
  annulla_ = icon(IDI_ANNULLA, 32);
  logo_ = bitmap(IDB_LOGO);
  titolo_ = bitmap(IDB_TITOLO);
  hand_ = LoadCursorW(instance_, MAKEINTRESOURCEW(IDC_MANO));
}

bool AggioWindow::Create() {
  HDC screen = GetDC(nullptr);
  dpi_ = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  LoadPictures();
  RegisterClasses();
  MakeFonts(dpi_);

  // The design gives the client area, 575 by 160 pixels at 96 dpi, while CreateWindowExW wants the
  // outer size; AdjustWindowRectEx adds the border and caption. Its left and top become negative,
  // hence the subtractions below.
  RECT frame = {0, 0, design::Pixels(design::kClientWidth, dpi_),
                design::Pixels(design::kClientHeight, dpi_)};
  AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
  std::wstring title = jet::WideFromUtf8(kProgramTitle);
  // Passing `this` lets WindowProc() tie the handle to the object during WM_NCCREATE, before this
  // call returns.
  hwnd_ = CreateWindowExW(0, kWindowClass, title.c_str(), kWindowStyle, CW_USEDEFAULT,
                          CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                          nullptr, nullptr, instance_, this);
  if (hwnd_ == nullptr) return false;
  CreateControls();
  Layout(dpi_);
  Form_Load();
  return true;
}

// Rows of each container from the top of its stacking order down: each new
// control goes just below the one made before it in the same container.
void AggioWindow::CreateControls() {
  HWND above_in_window = HWND_TOP;
  HWND above_in_panel = HWND_TOP;
  HWND panel = nullptr;
  for (size_t i = 0; i < kCount; ++i) {
    const design::Control& d = design::kControls[i];
    const bool in_panel = d.in == design::Container::kVisTas;
    // VisTas comes before its children in kControls, so `panel` is already set when the first of
    // them is created. A child listed ahead of it would get a null parent.
    HWND control = CreateControl(i, in_panel ? panel : hwnd_);
    // A reference, so that the assignment after SetWindowPos moves the marker of the right
    // container. Windows puts a new child on top of its siblings; without the reordering the
    // table's stacking order would come out reversed.
    HWND& above = in_panel ? above_in_panel : above_in_window;
    SetWindowPos(control, above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    above = control;
    controls_[i] = control;
    if (d.kind == design::Kind::kPanel) panel = control;
  }
}

// Controls start with no size and no font; Layout() supplies both, here and after a change of dpi.
// The control's id travels in the menu parameter, as the API has it for child windows.
HWND AggioWindow::CreateControl(size_t index, HWND container) {
  const design::Control& d = design::kControls[index];
  const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstId + index));
  const DWORD child = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  std::wstring text = jet::WideFromUtf8(d.text);
  switch (d.kind) {
    case design::Kind::kTextBox:
      return CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", child | WS_TABSTOP | ES_AUTOHSCROLL, 0,
                             0, 0, 0, container, id, instance_, nullptr);
    case design::Kind::kCommandButton:
      return CreateWindowExW(0, L"BUTTON", text.c_str(), child | WS_TABSTOP | BS_PUSHBUTTON, 0, 0,
                             0, 0, container, id, instance_, nullptr);
    case design::Kind::kPanel:
      return CreateWindowExW(0, kPanelClass, L"", child | WS_CLIPCHILDREN, 0, 0, 0, 0, container,
                             id, instance_, nullptr);
    case design::Kind::kPicture:
    case design::Kind::kLabel: {
      // The control is given the address of this entry, and Layout() later writes the font into
      // the same entry. The array is a member of an object that can't be copied, so the address
      // holds as long as the window object does.
      PictureLook& look = looks_[index];
      look.design = &d;
      look.hand = hand_;
      switch (d.picture) {
        case design::Picture::kConferma: look.icon = conferma_; break;
        case design::Picture::kAnnulla: look.icon = annulla_; break;
        case design::Picture::kLogo: look.bitmap = logo_; break;
        case design::Picture::kTitolo: look.bitmap = titolo_; break;
        case design::Picture::kNone: break;
      }
      return CreatePictureControl(instance_, container, static_cast<int>(kFirstId + index), &look);
    }
  }
  return nullptr;
}

// Also called when the dpi changes, so the previous set is deleted first. Layout() must follow,
// because until then the controls still hold the deleted handles.
void AggioWindow::MakeFonts(int dpi) {
  for (HFONT font : {default_font_, verdana8_, verdana14_}) {
    if (font != nullptr) DeleteObject(font);
  }
  const std::wstring verdana = VerdanaFace();
  default_font_ = MakeFont(kDialogFace, design::kDefaultFontPixels, dpi);
  verdana8_ = MakeFont(verdana, design::kVerdana8Pixels, dpi);
  verdana14_ = MakeFont(verdana, design::kVerdana14Pixels, dpi);
}

// Places every control and gives it its font, at `dpi`.
void AggioWindow::Layout(int dpi) {
  for (size_t i = 0; i < kCount; ++i) {
    const design::Control& d = design::kControls[i];
    HFONT font = d.font == design::Font::kVerdana8    ? verdana8_
                 : d.font == design::Font::kVerdana14 ? verdana14_
                                                      : default_font_;
    looks_[i].font = font;
    SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Positions are relative to the parent, so controls in VisTas are placed from the panel's
    // corner. Text1's left edge of 120 twips is 8 pixels at 96 dpi and 12 at 144.
    SetWindowPos(controls_[i], nullptr, design::Pixels(d.left, dpi), design::Pixels(d.top, dpi),
                 design::Pixels(d.width, dpi), design::Pixels(d.height, dpi),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void AggioWindow::Form_Load() {
  std::wstring folder = jet::WideFromUtf8(design::kDefaultInstallationFolder);
  SetWindowTextW(Control("Text1"), folder.c_str());
  default_button_ = Control(design::kDefaultButton);
  // This only gives the button the default look. Enter reaches it because RouteKey() uses
  // default_button_.
  SendMessageW(default_button_, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  cancel_button_ = Control(design::kCancelButton);
}

void AggioWindow::Show(int show_command) {
  ShowWindow(hwnd_, show_command);
  UpdateWindow(hwnd_);
  SetFocus(Control(design::kTabCycle[0]));
}

// Returns null for a name that is not in the table, and also for a control that has not been
// created yet.
HWND AggioWindow::Control(std::string_view name) const {
  for (size_t i = 0; i < kCount; ++i) {
    if (name == design::kControls[i].name) return controls_[i];
  }
  return nullptr;
}

bool AggioWindow::RouteKey(const MSG& message) {
  if (message.message != WM_KEYDOWN) return false;
  // Keys for other windows of the thread, such as a message box, are left alone.
  if (message.hwnd != hwnd_ && !IsChild(hwnd_, message.hwnd)) return false;
  switch (message.wParam) {
    case VK_RETURN: {
      HWND focus = GetFocus();
      // A focused command button takes Enter for itself; from Text1, or with no focus, Enter goes
      // to the default button.
      const bool on_button = focus == Control("SSEsegui") || focus == Control("SSAnnulla");
      Click(on_button ? focus : default_button_);
      return true;
    }
    case VK_ESCAPE: Click(cancel_button_); return true;
    case VK_TAB: MoveFocus((GetKeyState(VK_SHIFT) & 0x8000) == 0); return true;
    default: return false;
  }
}

void AggioWindow::MoveFocus(bool forward) {
  constexpr int n = static_cast<int>(std::size(design::kTabCycle));
  HWND focus = GetFocus();
  int at = -1;
  for (int i = 0; i < n; ++i) {
    if (Control(design::kTabCycle[i]) == focus) at = i;
  }
  // Going back adds n - 1 instead of subtracting 1, so the remainder never turns negative: from
  // SSAnnulla at 0, (0 + 2) % 3 gives 2, Text1. When the focus is outside the cycle, forward
  // starts at the first entry and backward at the last.
  const int next = at < 0 ? (forward ? 0 : n - 1) : (at + (forward ? 1 : n - 1)) % n;
  HWND target = Control(design::kTabCycle[next]);
  SetFocus(target);
  // Selects the whole path, as a dialog does when Tab enters an edit box, so that typing replaces
  // it.
  if (target == Control("Text1")) SendMessageW(target, EM_SETSEL, 0, -1);
}

// A click of a command button, as a press of it would give.
void AggioWindow::Click(HWND button) {
  if (button == Control("SSEsegui")) SSEsegui_Click();
  if (button == Control("SSAnnulla")) SSAnnulla_Click();
}

void AggioWindow::OnCommand(int id, int code) {
  // Other notifications, such as those the edit box sends while its text changes, stop here; the
  // range check keeps the table index valid.
  if (code != BN_CLICKED || id < kFirstId || id >= kFirstId + static_cast<int>(kCount)) return;
  const std::string_view name = design::kControls[id - kFirstId].name;
  if (name == "SSEsegui") SSEsegui_Click();
  if (name == "SSAnnulla") SSAnnulla_Click();
  if (name == "Image2") Image2_Click();
  if (name == "Label6") Label6_Click();
  if (name == "Image3") Image3_Click();
  if (name == "Label7") Label7_Click();
}

void AggioWindow::SSEsegui_Click() {
  std::string failure;
  // Perform() has turned the busy state off by the time it returns, so leftover keys can't answer
  // the error box.
  if (!esegui_.Perform(*this, &failure)) {
    std::wstring text = jet::WideFromUtf8(failure);
    std::wstring title = jet::WideFromUtf8(kProgramTitle);
    MessageBoxW(hwnd_, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_APPLMODAL);
    Unload(design::kSetupFailedExit);
  }
}

void AggioWindow::SSAnnulla_Click() { Unload(0); }

void AggioWindow::Image2_Click() { SSEsegui_Click(); }
void AggioWindow::Label6_Click() { SSEsegui_Click(); }
void AggioWindow::Image3_Click() { SSAnnulla_Click(); }
void AggioWindow::Label7_Click() { SSAnnulla_Click(); }

void AggioWindow::Unload(int exit_code) {
  // DestroyWindow sends WM_DESTROY before it returns, and that handler posts exit_code_; the code
  // must therefore be stored first.
  exit_code_ = exit_code;
  DestroyWindow(hwnd_);
}

// Keys and clicks that arrived while the run held the thread were meant for
// a window that looked alive but was not: they are dropped, not replayed.
void AggioWindow::DropPendingInput() {
  MSG message;
  for (auto [first, last] : {std::pair<UINT, UINT>{WM_KEYFIRST, WM_KEYLAST},
                             {WM_MOUSEFIRST, WM_MOUSELAST},
                             {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK}}) {
    // The empty body is intended: PM_REMOVE takes each message out of the queue, and the loop ends
    // when none is left in the range. The null window covers the child controls too.
    while (PeekMessageW(&message, nullptr, first, last, PM_REMOVE)) {
    }
  }
}

std::string AggioWindow::InstallationFolder() {
  HWND text1 = Control("Text1");
  // The extra character makes room for the terminator that GetWindowTextW writes. The resize then
  // cuts the string to the count actually copied, so an empty box gives an empty string.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(text1)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(text1, text.data(), static_cast<int>(text.size()))));
  return jet::Utf8FromWide(text);
}

// The pointer is set at once: the run gives the window no chance to answer
// WM_SETCURSOR until it is over. Turned off, at the end of a run and before
// its message (completion or setup failure), it drops the run's input, so
// that none of it answers the message or starts another action.
void AggioWindow::SetBusy(bool busy) {
  // Perform() turns the state off after every run, even if the run has already done so. This check
  // makes the repeat harmless: input given after the completion message is not dropped.
  if (busy == busy_) return;
  busy_ = busy;
  if (!busy) DropPendingInput();
  SetCursor(LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

void AggioWindow::ShowMessage(const std::string& text) {
  std::wstring wide = jet::WideFromUtf8(text);
  std::wstring title = jet::WideFromUtf8(kProgramTitle);
  MessageBoxW(hwnd_, wide.c_str(), title.c_str(), MB_OK | MB_APPLMODAL);
}

LRESULT CALLBACK AggioWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<AggioWindow*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<AggioWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages arrive before WM_NCCREATE has stored the pointer, and others after WM_DESTROY
  // has cleared it; both get default handling.
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

LRESULT AggioWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: OnCommand(LOWORD(wparam), HIWORD(wparam)); return 0;
    case WM_SETCURSOR:
      if (busy_) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      // Children pass WM_SETCURSOR to their parent first. FALSE lets the child choose, such as the
      // hand pointer, whereas TRUE above keeps the wait pointer over the controls as well.
      if (reinterpret_cast<HWND>(wparam) != hwnd_) return FALSE;  // a control decides
      break;
    case WM_ACTIVATE:
      // Like a dialog: the focus leaves with the window and comes back.
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(hwnd_, focus)) focus_ = focus;
      } else {
        // Nothing is remembered before the first deactivation, so the tab cycle's first control is
        // used. Returning 0 without the default handling matters, since that would put the focus
        // on the window itself.
        SetFocus(focus_ != nullptr ? focus_ : Control(design::kTabCycle[0]));
      }
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wparam);
      MakeFonts(dpi_);
      Layout(dpi_);
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // The system's suggested rectangle keeps the window in place under the pointer while it is
      // dragged between screens of different density.
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CTLCOLORBTN: return reinterpret_cast<LRESULT>(background_);
    case WM_DESTROY:
      // Unset first, so that nothing reaches a window being torn down.
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      // Tells the destructor that the window is gone. The quit message below carries the exit code
      // to the message loop; after a title-bar close it is still the initial 0.
      hwnd_ = nullptr;
      PostQuitMessage(exit_code_);
      return 0;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace aggiornamento::win32
