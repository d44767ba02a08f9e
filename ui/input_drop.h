// InputDrop: while a run works, whatever the user does to the program is
// dropped, not kept for later.
//
// The run never yields, so the window system queues the user's keys, clicks
// and close requests meanwhile; left queued, they would act once the run
// lets events through again (an Esc closing the window before the completion
// message, typing into the path box). Start() drops them from then on;
// Stop() first takes in everything the window system holds for the program,
// up to that moment, and drops its input too, then lets input through again.
#pragma once

#include <QObject>

namespace aggiornamento {

class InputDrop : public QObject {
 public:
  void Start();
  void Stop();
  bool active() const { return active_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool active_ = false;
};

}  // namespace aggiornamento
