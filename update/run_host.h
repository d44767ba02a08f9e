// RunHost: what the update window offers the update run.
#pragma once

#include <string>

namespace aggiornamento {

class RunHost {
 public:
  virtual ~RunHost() = default;
  // The installation folder: the path box's text exactly as typed.
  virtual std::string InstallationFolder() = 0;
  // The window-wide busy (hourglass) pointer on or off.
  virtual void SetBusy(bool busy) = 0;
  // A modal message with an OK button only, no icon, owned by the window and
  // titled with the program's title. Returns when the user has closed it.
  virtual void ShowMessage(const std::string& text) = 0;
};

}  // namespace aggiornamento
