// aggiorna-cli [INSTALLATION_FOLDER]: runs the update in the current folder
// (the package folder) with a console in place of the window. For use
// until the window exists and in scripts; not part of the product.
//
// Exit status: 0 completed, 2 completed with errors, 1 setup failure.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/program_io.h"
#include "update/failure_log.h"
#include "update/program_title.h"
#include "update/run_host.h"
#include "update/update_run.h"

namespace {

class ConsoleHost : public aggiornamento::RunHost {
 public:
  explicit ConsoleHost(std::string folder) : folder_(std::move(folder)) {}
  std::string InstallationFolder() override { return folder_; }
  void SetBusy(bool) override {}
  void ShowMessage(const std::string& text) override {
    message_ = text;
    std::printf("[%s]\n%s\n", aggiornamento::kProgramTitle, text.c_str());
  }
  const std::string& message() const { return message_; }

 private:
  std::string folder_;
  std::string message_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = agg::ProgramArguments(argc, argv);
  agg::UseBinaryStandardStreams();
  if (args.size() > 1) {
    std::fprintf(stderr, "usage: aggiorna-cli [INSTALLATION_FOLDER]\n");
    return 2;
  }
  ConsoleHost host(args.size() == 1 ? args[0] : "C:\\Programmi\\Tarvigo");
  aggiornamento::UpdateRun run;
  jet::Status s = run.Run(host);
  if (!s.ok()) {
    std::fprintf(stderr, "[%s]\n%s\n", aggiornamento::kProgramTitle,
                 aggiornamento::SetupFailureMessage(s).c_str());
    return 1;
  }
  return host.message() == aggiornamento::kCompletedMessage ? 0 : 2;
}
