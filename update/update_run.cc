#include "update/update_run.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "db/dao.h"
#include "update/database_errors.h"
#include "update/deploy.h"
#include "update/failure_log.h"
#include "update/file_status.h"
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
constexpr char kReportNames[] = "3*.rpt";
constexpr char kReportPattern[] = ".\\3*.rpt";
constexpr char kPackageFolder[] = ".\\";
constexpr char kReportsFolder[] = "\\Reports\\";
constexpr char kTemplate[] = "TempTarvigo.mdb";
constexpr char kUpgradeFolder[] = "\\Upgrade\\";

// The engine's failure is described in Italian, with `path` as the run
// formed it.
Status OpenDatabase(FileSystem& fs, const std::string& path, std::unique_ptr<jet::Database>* out) {
  std::string host;
  JET_RETURN_IF_ERROR(fs.HostPath(path, &host));
  JET_RETURN_IF_ERROR(fs.CheckRegularOrAbsent(path));
  return InItalian(jet::Database::Open(host, out), path);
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
        settings_(std::move(settings)) {
    log_.NameDatabase(catalogue_->path(), kCatalogueDatabase);
    log_.NameDatabase(settings_->path(), data_folder_ + kSettingsDatabase);
  }

  void Run() {
    if (std::unique_ptr<FolderLock> lock;
        Lock("Eliminazione delle stampe 3stgiacacq* da Stampe", &lock)) {
      RemoveLeftovers();
      RefreshSettings();
      CleanUp();
    }
    ReportLoop();
    catalogue_->Close();
    settings_->Close();
    const std::string what =
        "Copia di " + std::string(kTemplate) + " in " + data_folder_ + "\\Upgrade";
    if (std::unique_ptr<FolderLock> lock; Lock(what, &lock)) {
      Deploy(kPackageFolder + std::string(kTemplate), data_folder_ + kUpgradeFolder + kTemplate,
             what);
    }
  }

  const FailureLog& log() const { return log_; }

 private:
  // The temporary copies (deploy.h) that an earlier run stopped in the
  // middle of a copy left behind: only names this program makes.
  void RemoveLeftovers() {
    const std::pair<const char*, const char*> kinds[] = {{kReportsFolder, kReportNames},
                                                         {kUpgradeFolder, kTemplate}};
    for (const auto& [subfolder, names] : kinds) {
      const std::string folder = data_folder_ + subfolder;
      const std::string pattern = folder + names + kTemporarySuffix;
      std::unique_ptr<Listing> listing;
      Status s = fs_.StartListing(pattern, &listing);
      if (s.number() == fserr::kPathNotFound) continue;  // the copies into it will say so
      if (!s.ok()) {
        log_.Add("Elenco delle copie temporanee " + pattern, s);
        continue;
      }
      DirEntry entry;
      bool done = false;
      while ((s = listing->Next(&entry, &done)).ok() && !done) {
        if (entry.is_folder) continue;
        Status removed = fs_.DeleteTemporary(folder + entry.name);
        if (!removed.ok()) log_.Add("Eliminazione di " + folder + entry.name, removed);
      }
      if (!s.ok()) log_.Add("Elenco delle copie temporanee " + pattern, s);
    }
  }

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
    for (size_t first = 0; first < names.size(); first += kReportsPerBatch) {
      const size_t count = std::min(kReportsPerBatch, names.size() - first);
      ReportBatch(std::span<const std::string>(names).subspan(first, count));
    }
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

  // Registered and deployed while no other run works on the installation:
  // the lookup and write of each Stampe row see the other run's rows, and
  // the two never share a temporary copy. A batch of reports takes the
  // installation's lock once; a lock not had is each report's failure.
  void ReportBatch(std::span<const std::string> names) {
    std::unique_ptr<FolderLock> lock;
    Status s = LockInstallation(&lock);
    if (!s.ok()) {
      for (const std::string& name : names) log_.Add(CopyOfReport(name), s);
      return;
    }
    RefreshSettings();
    RegisterBatch(names);
    for (const std::string& name : names)
      Deploy(kPackageFolder + name, data_folder_ + kReportsFolder + name, CopyOfReport(name));
  }

  // The batch's registrations are one transaction of the settings
  // database, so one journal epoch and one commit, not one per row; a
  // statement or Update that fails inside it still undoes only itself.
  // Where no transaction can begin (a read-only file), each row is its own
  // change and its failure is listed as it happens. A commit that fails
  // leaves none of the batch's rows written: each report is listed.
  void RegisterBatch(std::span<const std::string> names) {
    const bool in_transaction = settings_->BeginTrans().ok();
    for (const std::string& name : names) RegisterReport(*catalogue_, *settings_, name, &log_);
    if (!in_transaction) return;
    Status s = settings_->CommitTrans();
    if (s.ok()) return;
    for (const std::string& name : names)
      log_.Add("Registrazione del report " + ReportName(name) + ", salvataggio in Stampe", s);
  }

  std::string CopyOfReport(const std::string& name) const {
    return "Copia di " + name + " in " + data_folder_ + "\\Reports";
  }

  // What another run wrote to the settings database since this one last
  // read it is read anew.
  void RefreshSettings() {
    Status s = settings_->RefreshCache();
    if (!s.ok()) log_.Add("Lettura di " + data_folder_ + kSettingsDatabase, s);
  }

  // The installation's lock (the data folder's), which every run of the
  // program takes for each step that changes the installation. After one
  // wait in vain (another run that does not go on), the next steps do not
  // wait, until the lock is had again.
  Status LockInstallation(std::unique_ptr<FolderLock>* lock) {
    Status s = fs_.LockFolder(data_folder_, lock_wait_ms_, lock);
    lock_wait_ms_ = s.ok() ? kLockWaitMs : 0;
    return s;
  }

  bool Lock(const std::string& what, std::unique_ptr<FolderLock>* lock) {
    Status s = LockInstallation(lock);
    if (!s.ok()) log_.Add(what, s);
    return s.ok();
  }

  void Deploy(const std::string& from, const std::string& to, const std::string& what) {
    Status leftover;
    Status s = DeployFile(fs_, from, to, &leftover);
    if (!s.ok()) log_.Add(what, s);
    if (!leftover.ok()) log_.Add("Eliminazione di " + to + kTemporarySuffix, leftover);
  }

  static constexpr int kLockWaitMs = 30000;
  // Reports registered in one transaction and deployed under one lock:
  // past this the run gains little, and the installed application waits
  // for Stampe no longer than one batch's registrations.
  static constexpr size_t kReportsPerBatch = 100;

  FileSystem& fs_;
  int lock_wait_ms_ = kLockWaitMs;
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
