#include "update/update_run.h"

#include <utility>
#include <vector>

#include "db/dao.h"
#include "update/deploy.h"
#include "update/failure_log.h"
#include "update/file_system.h"
#include "update/name_order.h"
#include "update/report_registration.h"
#include "update/settings_file.h"

namespace aggiornamento {

namespace {

using jet::Status;

constexpr char kCatalogueDatabase[] = "Reports.mdb";
constexpr char kSettingsDatabase[] = "\\Impostazioni.mdb";
constexpr char kCleanupDelete[] = "Delete * from Stampe where Nome like '3stgiacacq*'";
constexpr char kReportPattern[] = ".\\3*.rpt";
constexpr char kPackageFolder[] = ".\\";
constexpr char kReportsFolder[] = "\\Reports\\";
constexpr char kTemplate[] = "TempTarvigo.mdb";
constexpr char kUpgradeFolder[] = "\\Upgrade\\";

Status OpenDatabase(FileSystem& fs, const std::string& path, std::unique_ptr<jet::Database>* out) {
  std::string host;
  JET_RETURN_IF_ERROR(fs.HostPath(path, &host));
  return jet::Database::Open(host, out);
}

// One run's steps after the setup phase: every failure is logged and the
// run goes on with the step that follows.
class UpdatePhase {
 public:
  UpdatePhase(FileSystem& fs, std::string data_folder, std::unique_ptr<jet::Database> catalogue,
              std::unique_ptr<jet::Database> settings)
      : fs_(fs),
        data_folder_(std::move(data_folder)),
        catalogue_(std::move(catalogue)),
        settings_(std::move(settings)) {}

  void Run() {
    CleanUp();
    ReportLoop();
    catalogue_->Close();
    settings_->Close();
    Deploy(kPackageFolder + std::string(kTemplate), data_folder_ + kUpgradeFolder + kTemplate,
           "Copia di " + std::string(kTemplate) + " in " + data_folder_ + "\\Upgrade");
  }

  const FailureLog& log() const { return log_; }

 private:
  void CleanUp() {
    Status s = settings_->Execute(kCleanupDelete);
    if (!s.ok()) log_.Add("Eliminazione delle stampe 3stgiacacq* da Stampe", s);
  }

  // The reports in the order an NTFS listing gives them, whatever order
  // this file system lists them in: the same package gives the same Stampe
  // rows and Ids on every platform. A listing that fails part way gives
  // the names it had listed; its failure is logged after their steps.
  void ReportLoop() {
    std::vector<std::string> names;
    Status failure = ListReports(&names);
    SortInNtfsOrder(&names);
    for (const std::string& name : names) Report(name);
    if (!failure.ok()) log_.Add(std::string("Elenco dei report ") + kReportPattern, failure);
  }

  Status ListReports(std::vector<std::string>* names) {
    std::unique_ptr<Listing> listing;
    JET_RETURN_IF_ERROR(fs_.StartListing(kReportPattern, &listing));
    for (;;) {
      DirEntry entry;
      bool done = false;
      // A listing that cannot advance would give the same name forever.
      JET_RETURN_IF_ERROR(listing->Next(&entry, &done));
      if (done) return Status::OK();
      if (!entry.is_folder) names->push_back(entry.name);
    }
  }

  void Report(const std::string& name) {
    RegisterReport(*catalogue_, *settings_, name, &log_);
    Deploy(kPackageFolder + name, data_folder_ + kReportsFolder + name,
           "Copia di " + name + " in " + data_folder_ + "\\Reports");
  }

  void Deploy(const std::string& from, const std::string& to, const std::string& what) {
    Status leftover;
    Status s = DeployFile(fs_, from, to, &leftover);
    if (!s.ok()) log_.Add(what, s);
    if (!leftover.ok()) log_.Add("Eliminazione di " + to + kTemporarySuffix, leftover);
  }

  FileSystem& fs_;
  std::string data_folder_;
  std::unique_ptr<jet::Database> catalogue_;
  std::unique_ptr<jet::Database> settings_;
  FailureLog log_;
};

// Steps 2 to 4: the data folder and both databases, or the failure that
// ends the program.
Status Setup(FileSystem& fs, const std::string& installation_folder, std::string* data_folder,
             std::unique_ptr<jet::Database>* catalogue, std::unique_ptr<jet::Database>* settings) {
  JET_RETURN_IF_ERROR(ReadDataFolder(fs, installation_folder, data_folder));
  JET_RETURN_IF_ERROR(OpenDatabase(fs, kCatalogueDatabase, catalogue));
  return OpenDatabase(fs, *data_folder + kSettingsDatabase, settings);
}

}  // namespace

UpdateRun::UpdateRun() : owned_fs_(NewHostFileSystem()), fs_(owned_fs_.get()) {}

UpdateRun::UpdateRun(FileSystem* fs) : fs_(fs) {}

UpdateRun::~UpdateRun() = default;

Status UpdateRun::Run(RunHost& host) {
  host.SetBusy(true);
  std::string data_folder;
  std::unique_ptr<jet::Database> catalogue, settings;
  Status s = Setup(*fs_, host.InstallationFolder(), &data_folder, &catalogue, &settings);
  if (!s.ok()) {
    host.SetBusy(false);
    return s;
  }
  UpdatePhase phase(*fs_, std::move(data_folder), std::move(catalogue), std::move(settings));
  phase.Run();
  host.SetBusy(false);
  host.ShowMessage(phase.log().CompletionMessage());
  return Status::OK();
}

}  // namespace aggiornamento
