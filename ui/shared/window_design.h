// The update window Aggio as designed, independent of any toolkit: the
// window's frame, its twelve controls with their places, texts and looks, the
// tab cycle and the load step's values. The Qt window (ui/aggio.cc) and the
// Win32 window (ui/win32/) are both built from these tables.
//
// Places are twips (1/1440 inch) from the top left of the containing client
// area; at 96 dots per inch 15 twips make a pixel and every value here is a
// whole number of pixels at that density.
#pragma once

#include <cstddef>
#include <string_view>

#include "update/program_title.h"

namespace aggiornamento::design {

struct Rgb {
  unsigned char red, green, blue;
};

inline constexpr Rgb kBackground{192, 192, 255};  // window, VisTas, Label2
inline constexpr Rgb kBannerBlue{0, 64, 128};     // the field of Titolo and Logo
inline constexpr Rgb kWhite{255, 255, 255};       // Label21's text

inline constexpr int kClientWidth = 8625;   // twips
inline constexpr int kClientHeight = 2400;  // twips

// The path box's text after the load step.
inline constexpr char kDefaultInstallationFolder[] = "C:\\Programmi\\Tarvigo";
// The program's exit status after a setup failure.
inline constexpr int kSetupFailedExit = 1;

// Twips to pixels at `dpi` dots per inch; exact at 96.
constexpr int Pixels(int twips, int dpi = 96) { return twips * dpi / 1440; }

// Fonts. Sizes are pixels at 96 dpi (the design's 8.25 pt and 14.25 pt, and
// the classic 8 pt dialog font), so that text fits controls sized in pixels.
enum class Font { kDefault, kVerdana8, kVerdana14 };
inline constexpr int kDefaultFontPixels = 11;
inline constexpr int kVerdana8Pixels = 11;
inline constexpr int kVerdana14Pixels = 19;
// Verdana where the system has it; otherwise DejaVu Sans, a wide humanist
// sans-serif with a large x-height like Verdana's.
inline constexpr const char* kVerdanaFamilies[] = {"Verdana", "DejaVu Sans"};

enum class Kind { kTextBox, kPanel, kPicture, kLabel, kCommandButton };
enum class Container { kWindow, kVisTas };
enum class Align { kLeft, kCentre };
// What a click on the control does; kNone: it has no click handler.
enum class Action { kNone, kEsegui, kAnnulla };
// The pictures, compiled from ui/assets.
enum class Picture { kNone, kConferma, kAnnulla, kLogo, kTitolo };

struct Control {
  const char* name;
  Kind kind;
  Container in;
  int left, top, width, height;  // twips
  const char* text;              // caption, label text; "" for none
  Font font;
  Align align;
  bool opaque;          // labels: background RGB kBackground, else transparent
  bool white_text;      // labels: white, else the system window-text colour
  Picture picture;      // pictures: which one
  bool stretched;       // pictures: stretched to the control, else own size
  bool hand_pointer;    // the custom pointer mano.cur
  Action click;         // pictures and labels; buttons: their own click
  const char* tooltip;  // the short text attached to a picture; "" for none
};

// Every control, each container's rows from the top of its stacking order
// down: where two overlap, the one listed first is drawn over the other and
// takes the mouse.
inline constexpr Control kControls[] = {
    {"Text1", Kind::kTextBox, Container::kWindow, 120, 1200, 8415, 285, "", Font::kDefault,
     Align::kLeft, true, false, Picture::kNone, false, false, Action::kNone, ""},
    {"VisTas", Kind::kPanel, Container::kWindow, 2280, 1680, 3615, 615, "", Font::kDefault,
     Align::kLeft, true, false, Picture::kNone, false, false, Action::kNone, ""},
    {"Image3", Kind::kPicture, Container::kVisTas, 2880, 0, 480, 480, "", Font::kDefault,
     Align::kLeft, false, false, Picture::kAnnulla, false, true, Action::kAnnulla, "Annulla"},
    {"Label7", Kind::kLabel, Container::kVisTas, 2280, 120, 735, 255, "Annulla", Font::kDefault,
     Align::kLeft, false, false, Picture::kNone, false, true, Action::kAnnulla, ""},
    {"Label6", Kind::kLabel, Container::kVisTas, 0, 120, 855, 375, "Conferma", Font::kDefault,
     Align::kCentre, false, false, Picture::kNone, false, true, Action::kEsegui, ""},
    {"Image2", Kind::kPicture, Container::kVisTas, 840, 0, 480, 480, "", Font::kDefault,
     Align::kLeft, false, false, Picture::kConferma, false, true, Action::kEsegui, "Conferma"},
    {"SSEsegui", Kind::kCommandButton, Container::kWindow, 2640, 1800, 1095, 495, "Esegui",
     Font::kVerdana8, Align::kCentre, true, false, Picture::kNone, false, false, Action::kEsegui,
     ""},
    {"SSAnnulla", Kind::kCommandButton, Container::kWindow, 4560, 1800, 1095, 495, "Annulla",
     Font::kDefault, Align::kCentre, true, false, Picture::kNone, false, false, Action::kAnnulla,
     ""},
    {"Label2", Kind::kLabel, Container::kWindow, 120, 840, 2175, 255, "Percorso :", Font::kDefault,
     Align::kLeft, true, false, Picture::kNone, false, false, Action::kNone, ""},
    {"Logo", Kind::kPicture, Container::kWindow, 7320, 0, 1320, 780, "", Font::kDefault,
     Align::kLeft, false, false, Picture::kLogo, false, false, Action::kNone, "Logo"},
    {"Label21", Kind::kLabel, Container::kWindow, 240, 240, 4335, 375, kProgramTitle,
     Font::kVerdana14, Align::kLeft, false, true, Picture::kNone, false, false, Action::kNone, ""},
    {"Titolo", Kind::kPicture, Container::kWindow, 0, 0, 7320, 780, "", Font::kDefault,
     Align::kLeft, false, false, Picture::kTitolo, true, false, Action::kNone, "Titolo"},
};

// The control named `name`; the name must be one of kControls.
constexpr const Control& Find(std::string_view name) {
  for (const Control& c : kControls) {
    if (name == c.name) return c;
  }
  throw "no such control";
}

// The controls that take the focus, in tab order; the first has the focus
// when the window is first shown. Labels, pictures and the panel take none.
inline constexpr const char* kTabCycle[] = {"SSAnnulla", "SSEsegui", "Text1"};

// The load step's buttons.
inline constexpr char kDefaultButton[] = "SSEsegui";
inline constexpr char kCancelButton[] = "SSAnnulla";

// Every value above is a whole number of pixels at 96 dpi.
consteval bool WholePixels() {
  for (const Control& c : kControls) {
    for (int v : {c.left, c.top, c.width, c.height}) {
      if (v % 15 != 0) return false;
    }
  }
  return kClientWidth % 15 == 0 && kClientHeight % 15 == 0;
}
static_assert(WholePixels());

}  // namespace aggiornamento::design
