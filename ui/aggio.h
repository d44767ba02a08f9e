// Aggio: the program's only window, the update window.
//
// It shows the title banner, the installation folder in the path box Text1
// and two picture buttons, "Conferma" (the Esegui action: one update run) and
// "Annulla" (closes the window, which ends the program). Two command buttons,
// SSEsegui and SSAnnulla, lie under the panel VisTas that holds the picture
// buttons; the mouse cannot reach them, but they carry the keyboard: Enter
// runs SSEsegui unless the focus is on a command button (then Enter clicks
// that one), Esc runs SSAnnulla, Space clicks the focused command button.
//
// The run is injected, so that tests can drive the window with a fake one; so
// is the message box, so that tests are not blocked by it. The run executes on
// the window's thread and never yields: the window takes no input while it
// works, and what the user does meanwhile is dropped (input_drop.h), from
// the busy pointer on until it is off again, before the completion message. A run that fails (setup
// phase) has its error shown, and the window is unloaded with exit code kSetupFailedExit.
#pragma once

#include <functional>
#include <string>

#include <QWidget>

#include "db/status.h"
#include "ui/shared/esegui_action.h"
#include "ui/shared/window_design.h"
#include "update/program_title.h"
#include "ui/input_drop.h"
#include "update/run_host.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace aggiornamento {

class ClickLabel;

// kProgramTitle heads the window and every message it shows.
// The program's exit status after a setup failure.
inline constexpr int kSetupFailedExit = design::kSetupFailedExit;

class Aggio : public QWidget, public RunHost {
  Q_OBJECT

 public:
  using RunFunction = aggiornamento::RunFunction;
  using MessageFunction =
      std::function<void(QWidget* owner, const QString& title, const QString& text)>;

  // The window as the design has it, after its load step; not yet shown.
  explicit Aggio(RunFunction run, MessageFunction message = nullptr);
  ~Aggio() override;

  // 0, or kSetupFailedExit once a run has failed in its setup phase.
  int exit_code() const { return exit_code_; }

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

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Form_Load();
  void CreateBanner();
  void CreatePath();
  void CreateCommandButtons();
  void CreatePictureButtons();
  void SetTabOrder();
  void Unload(int exit_code);

  EseguiAction esegui_;
  MessageFunction message_;
  bool busy_ = false;
  InputDrop input_drop_;  // on while the pointer is busy
  int exit_code_ = 0;

  // The controls, named as in the design.
  QLabel* Titolo = nullptr;
  QLabel* Label21 = nullptr;
  QLabel* Logo = nullptr;
  QLabel* Label2 = nullptr;
  QPushButton* SSAnnulla = nullptr;
  QPushButton* SSEsegui = nullptr;
  QWidget* VisTas = nullptr;
  ClickLabel* Image2 = nullptr;
  ClickLabel* Label6 = nullptr;
  ClickLabel* Label7 = nullptr;
  ClickLabel* Image3 = nullptr;
  QLineEdit* Text1 = nullptr;

  // Set by the load step.
  QPushButton* default_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
};

}  // namespace aggiornamento
