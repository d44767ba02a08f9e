// Another process holding a database open exclusively, as a second user of
// the file would: opened at construction, released at destruction.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace agg::testing {

class ExclusiveHolder {
 public:
  // Starts the process and waits until it holds `path` (or failed to).
  explicit ExclusiveHolder(const std::string& path);
  // Lets it close the database and end, and waits for that.
  ~ExclusiveHolder();

  // Whether the process opened the database exclusively; if not, why.
  bool holds() const { return holds_; }
  const std::string& why_not() const { return why_not_; }

  // Releases it now; its exit status (0: it held and closed the database).
  int Release();

 private:
  TempDir signals_;
  std::unique_ptr<BackgroundProgram> program_;
  bool holds_ = false;
  bool released_ = false;
  std::string why_not_;
};

}  // namespace agg::testing
