// A stand-in for the update run and the message box, so that tests drive the
// window without the engine and without blocking on a modal message.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "db/status.h"
#include "ui/aggio.h"

namespace agg::testing {

// What the fake run did, one entry per run.
struct RunLog {
  struct Run {
    std::string folder;             // InstallationFolder() as the run read it
    bool busy_cursor = false;       // the hourglass was on, app-wide, while it worked
    bool on_window_thread = false;  // it ran on the window's thread
  };
  std::vector<Run> runs;
  jet::Status result;  // what every run returns; non-OK = a setup failure
};

struct MessageLog {
  struct Message {
    QWidget* owner = nullptr;
    QString title;
    QString text;
    bool cursor_overridden = false;  // some override pointer was still on
  };
  std::vector<Message> messages;
};

inline constexpr char kCompletion[] = "Aggiornamento Completato!!";

// A window whose run behaves like the real one from the window's side:
// hourglass on, read the path, then either fail (setup phase, hourglass left
// on) or hourglass off and the completion message.
std::unique_ptr<aggiornamento::Aggio> MakeWindow(RunLog& runs, MessageLog& messages);

// Shows the window and waits until it is active and has its initial focus.
bool ShowAndActivate(aggiornamento::Aggio& window);

// The named control of the window.
QWidget* Control(aggiornamento::Aggio& window, const char* name);

}  // namespace agg::testing
