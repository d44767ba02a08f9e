// Variant: one column value as the engine hands it to callers.
//
// Text is UTF-8 (converted from the database's code page on the way in and
// back on the way out). Each Jet 3 column type keeps its own C++ type, so a
// caller can tell a Long from a Double or a Date.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace jet {

// Jet 3 column types, as stored in the TDEF column definition (byte +0).
enum class ColumnType : uint8_t {
  kBoolean = 0x01,
  kByte = 0x02,
  kInteger = 0x03,   // 16-bit
  kLong = 0x04,      // 32-bit
  kCurrency = 0x05,  // 64-bit, 1/10000 units
  kSingle = 0x06,
  kDouble = 0x07,
  kDateTime = 0x08,  // double, days since 1899-12-30
  kBinary = 0x09,
  kText = 0x0A,
  kOle = 0x0B,
  kMemo = 0x0C,
  kGuid = 0x0F,
  kNumeric = 0x10,
};

const char* ColumnTypeName(ColumnType t);  // "Text", "Long", ... (Access's names)
// Bytes a value of a fixed-size type takes in a row; 0 for Yes/No (its value
// is the null-mask bit) and for the variable-length types.
uint32_t StoredSize(ColumnType t);

struct Null {
  bool operator==(const Null&) const = default;
};
struct Currency {  // value × 10^-4
  int64_t scaled = 0;
  bool operator==(const Currency&) const = default;
};
struct DateTime {  // days since 1899-12-30, fraction = time of day
  double days = 0;
  bool operator==(const DateTime&) const = default;
};
struct Binary {  // Binary and OLE Object bytes
  std::string bytes;
  bool operator==(const Binary&) const = default;
};
struct Guid {  // the 16 bytes as stored in the row
  std::array<uint8_t, 16> bytes{};
  bool operator==(const Guid&) const = default;
};

// Index order: Null, Yes/No, Byte, Integer, Long, Currency, Single, Double,
// Date/Time, Text (UTF-8; Text and Memo), Binary (Binary and OLE), Replication ID.
using Variant = std::variant<Null, bool, uint8_t, int16_t, int32_t, Currency, float, double,
                             DateTime, std::string, Binary, Guid>;

inline bool IsNull(const Variant& v) { return std::holds_alternative<Null>(v); }

}  // namespace jet
