/*
 * Maps a column type to its display name and to its fixed byte count in a row. Both are plain
 * switches without shared state.
 */
#include "db/variant.h"

namespace jet {

const char* ColumnTypeName(ColumnType t) {
  switch (t) {
    case ColumnType::kBoolean: return "Yes/No";
    case ColumnType::kByte: return "Byte";
    case ColumnType::kInteger: return "Integer";
    case ColumnType::kLong: return "Long Integer";
    case ColumnType::kCurrency: return "Currency";
    case ColumnType::kSingle: return "Single";
    case ColumnType::kDouble: return "Double";
    case ColumnType::kDateTime: return "Date/Time";
    case ColumnType::kBinary: return "Binary";
    case ColumnType::kText: return "Text";
    case ColumnType::kOle: return "OLE Object";
    case ColumnType::kMemo: return "Memo";
    case ColumnType::kGuid: return "Replication ID";
    case ColumnType::kNumeric: return "Numeric";
  }
  // Reached by a value outside the enum, which a cast from a stored byte can produce.
  return "Unknown";
}

uint32_t StoredSize(ColumnType t) {
  switch (t) {
    case ColumnType::kByte: return 1;
    case ColumnType::kInteger: return 2;
    case ColumnType::kLong:
    case ColumnType::kSingle: return 4;
    case ColumnType::kCurrency:
    case ColumnType::kDouble:
    case ColumnType::kDateTime: return 8;
    case ColumnType::kGuid: return 16;
    // Callers must not take 0 for an empty value: it says that no fixed size applies, and values
    // outside the enum get it too.
    default: return 0;
  }
}

}  // namespace jet
