// PropertyBlob: the stored properties of one catalog object and of its
// columns and indexes (MSysObjects.LvProp), e.g. a column's DefaultValue.
//
// Layout (Jet 3; integers little-endian):
//   "KKD\0"
//   chunks, each: u32 chunk length (these 6 header bytes included), u16 type
//     type 0x0080, the names: repeated {u16 length, bytes}; later chunks
//         name a property by its index in this list. It comes first.
//     type 0x0000 (the object itself), 0x0001 (one column), 0x0002 (one index):
//         u32 6 + name length, u16 name length, name (empty for the object
//         itself; the column's or index's name otherwise), then properties:
//           u16 8 + value length, u8 flags, u8 value type, u16 name index,
//           u16 value length, value bytes
// Value types are DAO's type numbers, which are the column type numbers:
// 1 Boolean (one byte, 0 or 1), 2 Byte, 3 Integer, 4 Long, 10 Text, 12 Memo...
// Flag 0x01 marks a property made through DDL; the engine's own column
// properties (Required, AllowZeroLength, DefaultValue) carry it. All other
// flag bits are kept as read. Names and text are database code-page bytes.
//
// Every chunk in files Access wrote is one of those four types; an object
// chunk is optional (stored queries often have none).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/status.h"
#include "db/variant.h"

namespace jet {

inline constexpr uint8_t kPropertyFlagDdl = 0x01;

enum class PropertyTarget : uint16_t { kObject = 0x0000, kColumn = 0x0001, kIndex = 0x0002 };

struct Property {
  std::string name;                     // code-page bytes
  ColumnType type = ColumnType::kText;  // may hold a number outside the enum
  uint8_t flags = kPropertyFlagDdl;
  std::string value;  // as stored: text in the code page, numbers little-endian

  bool AsBool() const { return !value.empty() && value[0] != 0; }
};

struct PropertyGroup {
  PropertyTarget target = PropertyTarget::kObject;
  std::string name;  // code-page bytes; empty for the object itself
  std::vector<Property> properties;

  // The property called `name` (letter case ignored), or null.
  const Property* Find(std::string_view name) const;
  // Replaces the value of the property of that name (keeping the name as
  // stored), or appends it.
  void Set(Property p);
};

struct PropertyBlob {
  std::vector<PropertyGroup> groups;  // in stored order

  // Parses a stored blob; every length is checked against the bytes.
  // Errors are err::kCorrupt and start with `where`.
  static Status Parse(std::string_view bytes, const std::string& where, PropertyBlob* out);
  // The stored form: names in order of first use, then the groups in order.
  // Groups without properties are left out.
  std::string Serialize() const;

  // Lookups by name ignore letter case, as Jet's names do.
  const PropertyGroup* Find(PropertyTarget target, std::string_view name) const;
  const Property* Find(PropertyTarget target, std::string_view group,
                       std::string_view property) const;
  // The group, created at the end when absent.
  PropertyGroup* FindOrAdd(PropertyTarget target, std::string_view name);
};

// Properties as the engine writes them (flag 0x01).
Property BoolProperty(std::string name, bool value);
// Text (type 10) or Memo (type 12) value; `bytes` in the code page.
Property TextProperty(std::string name, std::string bytes, ColumnType type = ColumnType::kMemo);

}  // namespace jet
