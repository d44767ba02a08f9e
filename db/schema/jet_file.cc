#include "db/schema/jet_file.h"

#include "db/schema/schema_cache.h"

namespace jet {
namespace {
constexpr size_t kMaxNamesKept = 64;

// A read-only open undoes a journal through a writable handle of its own.
Status RecoverReadOnly(const std::string& path, const FileOptions& options,
                       const ChangeOptions& changes, PageFile* file) {
  NoLocks none;
  ChangeLocks* locks = changes.locks ? changes.locks : &none;
  if (!JournalIsHot(*file, changes.journal, locks)) return Status::OK();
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
  JET_RETURN_IF_ERROR(RecoverJournal(w.get(), changes.journal, locks, &recovered));
  w.reset();
  return file->Refresh();
}

// Under the writer lock: a journal is never undone while its change is
// being made.
Status Recover(Pager* pager) {
  PageFile* file = pager->file();
  JET_RETURN_IF_ERROR(file->LockForWrite());
  Status s = pager->locks()->LockWriter();
  bool recovered = false;
  if (s.ok()) {
    s = RecoverJournal(file, pager->journal_fs(), pager->locks(), &recovered);
    pager->locks()->UnlockWriter();
  }
  file->UnlockWrite();
  return s;
}

}  // namespace

Status JetFile::Open(const std::string& path, const FileOptions& options,
                     std::unique_ptr<JetFile>* out) {
  ChangeOptions changes;
  changes.journal = OsJournalFs();
  return Open(path, options, changes, out);
}

Status JetFile::Open(const std::string& path, const FileOptions& options,
                     const ChangeOptions& changes, std::unique_ptr<JetFile>* out) {
  std::unique_ptr<PageFile> file;
  JET_RETURN_IF_ERROR(OpenPageFile(path, options, &file));
  if (changes.journal && file->read_only()) {
    JET_RETURN_IF_ERROR(RecoverReadOnly(path, options, changes, file.get()));
  }
  ChangeOptions shared = changes;
  // Without the multi-user locks no one can tell whether another process
  // has the file open, whose epoch a journal of ours would share: each
  // change of a shared open is an epoch of its own.
  if (!changes.locks && !options.exclusive) shared.sync_each_change = true;
  return Open(std::move(file), shared, out);
}

Status JetFile::Open(std::unique_ptr<PageFile> file, std::unique_ptr<JetFile>* out) {
  return Open(std::move(file), ChangeOptions(), out);
}

Status JetFile::Open(std::unique_ptr<PageFile> file, const ChangeOptions& changes,
                     std::unique_ptr<JetFile>* out) {
  std::unique_ptr<JetFile> f(new JetFile());
  f->pager_ = std::make_unique<Pager>(std::move(file));
  Pager* pager = f->pager_.get();
  pager->set_locks(changes.locks);
  pager->set_journal(changes.journal);
  pager->set_sync_each_change(changes.sync_each_change);
  if (changes.journal && !pager->read_only()) JET_RETURN_IF_ERROR(Recover(pager));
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
