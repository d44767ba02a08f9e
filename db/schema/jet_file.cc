#include "db/schema/jet_file.h"

#include "db/schema/schema_cache.h"

namespace jet {
namespace {
constexpr size_t kMaxNamesKept = 64;

Status UndoReadOnly(const std::string& path, const FileOptions& options, JournalFs* journal,
                    ChangeLocks* locks, PageFile* file) {
  if (!JournalIsHot(*file, journal, locks)) return Status::OK();
  FileOptions writable = options;
  writable.read_only = false;
  writable.map_pages = false;
  std::unique_ptr<PageFile> w;
  Status s = OpenPageFile(path, writable, &w);
  if (!s.ok() || w->read_only()) {
    return Status::Error(err::kReadOnly, "'" + path + "' has an unfinished change in '" +
                                             JournalPathFor(path) +
                                             "' that needs write access to undo.");
  }
  bool recovered = false;
  JET_RETURN_IF_ERROR(RecoverJournal(w.get(), journal, locks, &recovered));
  w.reset();
  return file->Refresh();
}

// A read-only open undoes a journal through a writable handle of its own,
// under the writer lock as every recovery: a journal that looks hot may be
// a live writer's being made, and is judged again once that writer is done.
Status RecoverReadOnly(const std::string& path, const FileOptions& options,
                       const ChangeOptions& changes, PageFile* file) {
  NoLocks none;
  ChangeLocks* locks = changes.locks ? changes.locks : &none;
  if (!JournalIsHot(*file, changes.journal, locks)) return Status::OK();
  JET_RETURN_IF_ERROR(locks->LockWriter());
  Status s = UndoReadOnly(path, options, changes.journal, locks, file);
  locks->UnlockWriter();
  return s;
}

// Under the writer lock: a journal is never undone while its change is
// being made.
Status Recover(Pager* pager) {
  PageFile* file = pager->file();
  // Most opens find no journal, or a live user's: no need to wait for a
  // writer busy with change after change. One that looks hot is judged
  // again under the lock.
  if (!JournalIsHot(*file, pager->journal_fs(), pager->locks())) return Status::OK();
  JET_RETURN_IF_ERROR(pager->locks()->LockWriter());
  bool recovered = false;
  Status s = RecoverJournal(file, pager->journal_fs(), pager->locks(), &recovered);
  pager->locks()->UnlockWriter();
  return s;
}

}  // namespace

Status JetFile::Open(const std::string& path, const FileOptions& options,
                     std::unique_ptr<JetFile>* out, const LockOptions& lock_options) {
  ChangeOptions changes;
  changes.journal = OsJournalFs();
  return Open(path, options, changes, out, lock_options);
}

// Users first, so that a journal's owner can be told alive from stopped;
// then the journal undone; then the header read and judged.
Status JetFile::Open(const std::string& path, const FileOptions& options,
                     const ChangeOptions& changes, std::unique_ptr<JetFile>* out,
                     const LockOptions& lock_options) {
  std::unique_ptr<PageFile> file;
  JET_RETURN_IF_ERROR(OpenPageFile(path, options, &file));
  std::unique_ptr<JetFile> f(new JetFile());
  f->pager_ = std::make_unique<Pager>(std::move(file));
  JET_RETURN_IF_ERROR(f->JoinUsers(path, options, lock_options));
  Pager* pager = f->pager_.get();
  ChangeOptions mine = changes;
  if (f->locks_) mine.locks = f->locks_.get();
  if (mine.journal && pager->read_only()) {
    JET_RETURN_IF_ERROR(RecoverReadOnly(path, options, mine, pager->file()));
  }
  // Without the users' locks (a read-only folder) no one can tell whether
  // another process has the file open, whose epoch a journal of ours would
  // share: each change of a shared open is an epoch of its own.
  if (!mine.locks && !options.exclusive) mine.sync_each_change = true;
  JET_RETURN_IF_ERROR(f->Start(mine));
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
  return Open(std::move(file), ChangeOptions(), out);
}

Status JetFile::Open(std::unique_ptr<PageFile> file, const ChangeOptions& changes,
                     std::unique_ptr<JetFile>* out) {
  std::unique_ptr<JetFile> f(new JetFile());
  f->pager_ = std::make_unique<Pager>(std::move(file));
  JET_RETURN_IF_ERROR(f->Start(changes));
  *out = std::move(f);
  return Status::OK();
}

// The pager told how changes are made, a journal left by a stop undone,
// then the header read.
Status JetFile::Start(const ChangeOptions& changes) {
  Pager* pager = pager_.get();
  pager->set_locks(changes.locks);
  pager->set_journal(changes.journal);
  pager->set_sync_each_change(changes.sync_each_change);
  if (changes.journal && !pager->read_only()) JET_RETURN_IF_ERROR(Recover(pager));
  return Init();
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
    // On failure the flag stays false, and the next call tries to read the catalog again.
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
  // The pointers kept here lead into catalog_, so ReloadCatalog must clear this map whenever it
  // marks the catalog for rereading.
  auto known = tables_by_name_.find(utf8_name);
  if (known != tables_by_name_.end()) {
    object = known->second;
  } else {
    // A name that is not found returns here and is not remembered.
    JET_RETURN_IF_ERROR(catalog->FindTable(utf8_name, &object));
    // Bounded: a caller asking for ever new names costs only a fresh lookup.
    if (tables_by_name_.size() >= kMaxNamesKept) tables_by_name_.clear();
    tables_by_name_.emplace(std::string(utf8_name), object);
  }
  const uint32_t page = object->tdef_page();
  std::shared_ptr<TableDefHome>& home = table_defs_[page];
  if (!home) home = std::make_shared<TableDefHome>();
  // The shared definition is in use by another Table, so it must not be refreshed under it; this
  // Table reads a separate one.
  if (home->lent) return Table::Open(pager_.get(), code_page_, page, object->name, out);
  JET_RETURN_IF_ERROR(home->def.Refresh(pager_.get(), page, code_page_));
  return Table::Open(pager_.get(), code_page_, home, object->name, out);
}

}  // namespace jet
