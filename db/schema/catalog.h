// Catalog: the objects listed in MSysObjects (its TDEF is page 2).
//
// A user table is an object of type 1 whose parent is the Tables container
// (0x0F000001) and whose flags have neither system marker (0x80000000,
// 0x00000002). A table's TDEF page is its Id & 0x00FFFFFF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/codepage.h"
#include "db/page/pager.h"
#include "db/page/row_id.h"
#include "db/status.h"

namespace jet {

// The system tables' TDEF pages, fixed in every Jet 3 file (MSysObjects,
// MSysACEs, MSysQueries, MSysRelationships); their Ids are the same numbers.
inline constexpr uint32_t kCatalogTdefPage = 2;
inline constexpr uint32_t kAcesTdefPage = 3;
inline constexpr uint32_t kQueriesTdefPage = 4;
inline constexpr uint32_t kRelationshipsTdefPage = 5;
inline constexpr int32_t kTablesContainerId = 0x0F000001;
inline constexpr int16_t kObjectTypeTable = 1;
inline constexpr uint32_t kObjectFlagSystem = 0x80000000u;
inline constexpr uint32_t kObjectFlagSystem2 = 0x00000002u;
inline constexpr uint32_t kObjectIdPageMask = 0x00FFFFFF;  // a table's Id -> its TDEF page

struct CatalogObject {
  int32_t id = 0;
  int32_t parent_id = 0;
  std::string name;        // UTF-8
  std::string name_bytes;  // code-page bytes, as stored
  int16_t type = 0;
  uint32_t flags = 0;
  RowId row;  // where the MSysObjects row is

  bool is_table() const { return type == kObjectTypeTable && parent_id == kTablesContainerId; }
  bool is_system() const { return (flags & (kObjectFlagSystem | kObjectFlagSystem2)) != 0; }
  bool is_user_table() const { return is_table() && !is_system(); }
  uint32_t tdef_page() const { return static_cast<uint32_t>(id) & kObjectIdPageMask; }
};

class Catalog {
 public:
  static Status Read(Pager* pager, const CodePage& code_page, Catalog* out);

  const std::vector<CatalogObject>& objects() const { return objects_; }
  // A table (user or system) by name, as Jet compares names (case ignored);
  // otherwise err::kTableNotFound "Could not find table or query '<name>'...".
  Status FindTable(std::string_view utf8_name, const CatalogObject** out) const;
  std::vector<const CatalogObject*> UserTables() const;

 private:
  CodePage code_page_;
  std::vector<CatalogObject> objects_;
};

}  // namespace jet
