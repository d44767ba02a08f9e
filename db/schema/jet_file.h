// JetFile: an open Jet 3 database file: page file, pager, header, catalog,
// and its tables by name.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "db/schema/catalog.h"
#include "db/codepage.h"
#include "db/page/header.h"
#include "db/page/jet_locks.h"
#include "db/page/page_file.h"
#include "db/page/pager.h"
#include "db/status.h"
#include "db/record/table.h"

namespace jet {

struct SchemaCache;  // db/schema_cache.h

class JetFile {
 public:
  // Opens the file at `path` (relative to the current directory) and checks
  // its header; errors name the file. It joins the file's users through its
  // .ldb (db/page/lock_file.h): a shared open takes a user lock and writes
  // its entry, an exclusive one the whole user range (3045 while anyone else
  // is in). A header whose commit slots say a user stopped while writing is
  // refused with 3049 (db/page/jet_locks.h). The last to close deletes the
  // .ldb.
  static Status Open(const std::string& path, const FileOptions& options,
                     std::unique_ptr<JetFile>* out, const LockOptions& lock_options = {});
  // The same over any PageFile (in-memory files for tests and fuzzing).
  static Status Open(std::unique_ptr<PageFile> file, std::unique_ptr<JetFile>* out);

  const std::string& name() const { return pager_->name(); }
  Pager* pager() { return pager_.get(); }
  // Null for files no one else sees (in memory) and read-only opens where no
  // .ldb can be made.
  JetLocks* locks() { return locks_.get(); }
  const DatabaseHeader& header() const { return header_; }
  const CodePage& code_page() const { return code_page_; }

  // MSysObjects, read on first use and kept until ReloadCatalog.
  Status GetCatalog(const Catalog** out);
  // Also drops the schema cache (relationships, column properties).
  void ReloadCatalog() {
    catalog_loaded_ = false;
    schema_cache_.reset();
    tables_by_name_.clear();
  }
  // Created empty on first use; see db/schema_cache.h.
  SchemaCache& schema_cache();

  // A table by name (case ignored), system tables included. Its definition
  // is read each time, but parsed only when it changed since a Table opened
  // here last held it (TableDef::Refresh); a second Table open on the same
  // table at once reads its own.
  Status OpenTable(std::string_view utf8_name, std::unique_ptr<Table>* out);

 private:
  JetFile() = default;
  Status Init();
  Status JoinUsers(const std::string& path, const FileOptions& options,
                   const LockOptions& lock_options);
  Status RefuseIfSuspect(const std::string& path);
  // Before the pager: it calls on the locks until its end.
  std::unique_ptr<JetLocks> locks_;
  std::unique_ptr<Pager> pager_;
  DatabaseHeader header_;
  CodePage code_page_;
  Catalog catalog_;
  bool catalog_loaded_ = false;
  // By TDEF page: each table's definition as last read or written, lent to
  // the Table opened on it (see TableDefHome).
  std::map<uint32_t, std::shared_ptr<TableDefHome>> table_defs_;
  // Catalog lookups by the exact name asked (catalog_ owns the objects), so
  // a name asked again is not compared with every object's again.
  std::map<std::string, const CatalogObject*, std::less<>> tables_by_name_;
  std::shared_ptr<SchemaCache> schema_cache_;  // shared_ptr: the type is incomplete here
};

}  // namespace jet
