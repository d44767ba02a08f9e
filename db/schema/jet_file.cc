#include "db/schema/jet_file.h"

#include "db/schema/schema_cache.h"

namespace jet {
namespace {
constexpr size_t kMaxNamesKept = 64;
}  // namespace

Status JetFile::Open(const std::string& path, const FileOptions& options,
                     std::unique_ptr<JetFile>* out, const LockOptions& lock_options) {
  std::unique_ptr<PageFile> file;
  JET_RETURN_IF_ERROR(OpenPageFile(path, options, &file));
  std::unique_ptr<JetFile> f(new JetFile());
  f->pager_ = std::make_unique<Pager>(std::move(file));
  JET_RETURN_IF_ERROR(f->JoinUsers(path, options, lock_options));
  // A journal left by a stopped change is undone here, before anything is
  // read (its owner judged by the user locks just joined).
  JET_RETURN_IF_ERROR(f->Init());
  JET_RETURN_IF_ERROR(f->RefuseIfSuspect(path));
  *out = std::move(f);
  return Status::OK();
}

// A read-only open of a file in a folder no one may write goes on without
// an .ldb: no one can change the file there.
Status JetFile::JoinUsers(const std::string& path, const FileOptions& options,
                          const LockOptions& lock_options) {
  std::unique_ptr<LockFile> users;
  JET_RETURN_IF_ERROR(LockFile::Open(path, options.exclusive, pager_->read_only(), &users));
  if (!users) return Status::OK();
  JET_RETURN_IF_ERROR(users->WriteEntry());
  locks_ = std::make_unique<JetLocks>(std::move(users), pager_->file(), lock_options);
  pager_->set_locks(locks_.get());
  return Status::OK();
}

// Judged by the header as stored, once it is known to be a Jet 3 one.
Status JetFile::RefuseIfSuspect(const std::string& path) {
  std::shared_ptr<const PageBytes> page0;
  JET_RETURN_IF_ERROR(pager_->Get(0, &page0));
  std::vector<int> suspect;
  if (locks_) {
    suspect = SuspectSlots(*page0, [&](int u) { return locks_->UserConnected(u); });
  } else {
    suspect = SuspectSlotsOnDisk(path, *page0);
  }
  return suspect.empty() ? Status::OK() : SuspectError(path);
}

Status JetFile::Open(std::unique_ptr<PageFile> file, std::unique_ptr<JetFile>* out) {
  std::unique_ptr<JetFile> f(new JetFile());
  f->pager_ = std::make_unique<Pager>(std::move(file));
  JET_RETURN_IF_ERROR(f->Init());
  *out = std::move(f);
  return Status::OK();
}

Status JetFile::Init() {
  std::shared_ptr<const PageBytes> page0;
  JET_RETURN_IF_ERROR(pager_->Get(0, &page0));
  JET_RETURN_IF_ERROR(DatabaseHeader::Parse(pager_->name(), *page0, &header_));
  Status s = CodePage::ForNumber(header_.code_page(), &code_page_);
  if (!s.ok()) {
    return Status::Error(err::kUnrecognizedFormat, "'" + pager_->name() + "' uses code page " +
                                                       std::to_string(header_.code_page()) +
                                                       ", which is not supported.");
  }
  return Status::OK();
}

Status JetFile::GetCatalog(const Catalog** out) {
  if (!catalog_loaded_) {
    JET_RETURN_IF_ERROR(Catalog::Read(pager_.get(), code_page_, &catalog_));
    catalog_loaded_ = true;
  }
  *out = &catalog_;
  return Status::OK();
}

SchemaCache& JetFile::schema_cache() {
  if (!schema_cache_) schema_cache_ = std::make_shared<SchemaCache>();
  return *schema_cache_;
}

Status JetFile::OpenTable(std::string_view utf8_name, std::unique_ptr<Table>* out) {
  const Catalog* catalog = nullptr;
  JET_RETURN_IF_ERROR(GetCatalog(&catalog));
  const CatalogObject* object = nullptr;
  auto known = tables_by_name_.find(utf8_name);
  if (known != tables_by_name_.end()) {
    object = known->second;
  } else {
    JET_RETURN_IF_ERROR(catalog->FindTable(utf8_name, &object));
    // Bounded: a caller asking for ever new names costs only a fresh lookup.
    if (tables_by_name_.size() >= kMaxNamesKept) tables_by_name_.clear();
    tables_by_name_.emplace(std::string(utf8_name), object);
  }
  const uint32_t page = object->tdef_page();
  std::shared_ptr<TableDefHome>& home = table_defs_[page];
  if (!home) home = std::make_shared<TableDefHome>();
  if (home->lent) return Table::Open(pager_.get(), code_page_, page, object->name, out);
  JET_RETURN_IF_ERROR(home->def.Refresh(pager_.get(), page, code_page_));
  return Table::Open(pager_.get(), code_page_, home, object->name, out);
}

}  // namespace jet
