/*
 * Loads the object catalog into memory and answers table lookups from that copy. Read parses the
 * catalog's own definition from its fixed page, locates the five columns it needs, then scans the
 * rows and turns each into a CatalogObject. FindTable and UserTables walk the resulting list and
 * hand out pointers into it, so those pointers last only as long as the Catalog keeps that list.
 */
#include "db/schema/catalog.h"

#include "db/text/collation.h"
#include "db/record/row.h"
#include "db/record/table_def.h"
#include "db/record/table_scan.h"

namespace jet {
namespace {

// Positions in TableDef::columns; FindColumns takes a negative one to mean that the column is
// absent.
struct CatalogColumns {
  int id = -1, parent_id = -1, name = -1, type = -1, flags = -1;
};

// Looks the columns up by name, so Read does not depend on their order in the file.
Status FindColumns(const TableDef& def, const std::string& file, CatalogColumns* c) {
  c->id = def.FindColumn("Id");
  c->parent_id = def.FindColumn("ParentId");
  c->name = def.FindColumn("Name");
  c->type = def.FindColumn("Type");
  c->flags = def.FindColumn("Flags");
  if (c->id < 0 || c->parent_id < 0 || c->name < 0 || c->type < 0 || c->flags < 0) {
    return Status::Error(err::kCorrupt, "'" + file +
                                            "' is damaged: its object catalog lacks "
                                            "the Id, ParentId, Name, Type or Flags column.");
  }
  return Status::OK();
}

// Integer-typed catalog values, whatever width the column has.
int64_t AsInt(const Variant& v) {
  if (auto* p = std::get_if<int32_t>(&v)) return *p;
  if (auto* p = std::get_if<int16_t>(&v)) return *p;
  if (auto* p = std::get_if<uint8_t>(&v)) return *p;
  // Null and types other than these three count as 0, so a row without Flags has no system marker.
  return 0;
}

}  // namespace

Status Catalog::Read(Pager* pager, const CodePage& code_page, Catalog* out) {
  TableDef def;
  JET_RETURN_IF_ERROR(TableDef::Read(pager, kCatalogTdefPage, code_page, &def));
  CatalogColumns cols;
  JET_RETURN_IF_ERROR(FindColumns(def, pager->name(), &cols));
  Catalog cat;
  cat.code_page_ = code_page;
  DecodeContext ctx{pager, &code_page};
  TableScan scan(pager, &def);
  std::vector<RawValue> raw;
  const std::string where = "'" + pager->name() + "' object catalog row";
  while (true) {
    bool has_row = false;
    JET_RETURN_IF_ERROR(scan.Next(&has_row));
    if (!has_row) break;
    JET_RETURN_IF_ERROR(CrackRow(def, scan.row().bytes, where, &raw));
    CatalogObject o;
    Variant v;
    JET_RETURN_IF_ERROR(DecodeValue(def.columns[cols.id], raw[cols.id], ctx, &v));
    o.id = static_cast<int32_t>(AsInt(v));
    JET_RETURN_IF_ERROR(DecodeValue(def.columns[cols.parent_id], raw[cols.parent_id], ctx, &v));
    o.parent_id = static_cast<int32_t>(AsInt(v));
    JET_RETURN_IF_ERROR(DecodeValue(def.columns[cols.type], raw[cols.type], ctx, &v));
    o.type = static_cast<int16_t>(AsInt(v));
    JET_RETURN_IF_ERROR(DecodeValue(def.columns[cols.flags], raw[cols.flags], ctx, &v));
    // The column is signed: a stored 0x80000000 arrives as -2147483648, and the cast restores the
    // bit pattern that is_system tests.
    o.flags = static_cast<uint32_t>(AsInt(v));
    const RawValue& name = raw[cols.name];
    if (name.present) o.name_bytes.assign(name.bytes);
    o.name = code_page.ToUtf8(o.name_bytes);
    o.row = scan.row_id();
    cat.objects_.push_back(std::move(o));
  }
  *out = std::move(cat);
  return Status::OK();
}

Status Catalog::FindTable(std::string_view utf8_name, const CatalogObject** out) const {
  std::string bytes;
  // A name the code page cannot express matches no stored name, so it ends as not found, not as a
  // conversion error.
  if (code_page_.FromUtf8(utf8_name, &bytes).ok()) {
    for (const auto& o : objects_) {
      if (o.is_table() && TextEquals(o.name_bytes, bytes)) {
        *out = &o;
        return Status::OK();
      }
    }
  }
  return Status::Error(err::kTableNotFound,
                       "Could not find table or query '" + std::string(utf8_name) +
                           "'. Make sure it exists and that its name is spelled correctly.");
}

std::vector<const CatalogObject*> Catalog::UserTables() const {
  std::vector<const CatalogObject*> out;
  for (const auto& o : objects_) {
    if (o.is_user_table()) out.push_back(&o);
  }
  return out;
}

}  // namespace jet
