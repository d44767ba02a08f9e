/*
 * Builds byte strings whose plain unsigned byte order is the index order. Values arrive either as
 * a Variant, through AppendKeyColumn, or as the row's stored bytes, through AppendStoredKeyColumn;
 * the second encodes numbers and text itself and hands Boolean, null, Binary and GUID to the
 * first. Both write the flag, then the ascending value bytes, then invert what follows the flag
 * for a descending column. A column that fails leaves the key at the length it had, and
 * EncodeSeekPrefix chains columns into a whole or partial key.
 */
#include "db/index/index_key.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "db/text/collation.h"

namespace jet {
namespace {

// Compared as unsigned bytes, 0x00 puts nulls before the values of an ascending column, and 0xFF
// puts them after the values of a descending one.
constexpr char kAscValue = 0x7F;
constexpr char kDescValue = static_cast<char>(0x80);
constexpr char kAscNull = 0x00;
constexpr char kDescNull = static_cast<char>(0xFF);
constexpr size_t kSegment = 8;
constexpr char kSegmentMarker = 0x09;

std::string TypeLabel(ColumnType t) {
  return "type 0x" + std::string(1, "0123456789abcdef"[static_cast<int>(t) >> 4]) +
         "0123456789abcdef"[static_cast<int>(t) & 15];
}

Status Mismatch(const IndexKeyColumn& column, const char* why) {
  return Status::Error(err::kTypeMismatch, std::string("index key: ") + why + " for a " +
                                               TypeLabel(column.type) + " key column");
}

// Any exactly representable numeric alternative, as integer and as double.
bool NumericValue(const Variant& v, bool* integral, int64_t* i, double* d) {
  *integral = true;
  // True counts as -1, so it keys as -1 in a Long column and is refused by a Byte column.
  if (auto* p = std::get_if<bool>(&v)) {
    *i = *p ? -1 : 0;
  } else if (auto* p8 = std::get_if<uint8_t>(&v)) {
    *i = *p8;
  } else if (auto* p16 = std::get_if<int16_t>(&v)) {
    *i = *p16;
  } else if (auto* p32 = std::get_if<int32_t>(&v)) {
    *i = *p32;
  } else if (auto* pc = std::get_if<Currency>(&v)) {
    *integral = false;
    *d = pc->scaled / 10000.0;
  } else if (auto* pf = std::get_if<float>(&v)) {
    *integral = false;
    *d = *pf;
  } else if (auto* pd = std::get_if<double>(&v)) {
    *integral = false;
    *d = *pd;
  } else if (auto* pt = std::get_if<DateTime>(&v)) {
    *integral = false;
    *d = pt->days;
  } else
    return false;
  // The integral sources have at most 32 bits, so this is exact, and floating callers can use *d
  // without looking at *integral.
  if (*integral) *d = static_cast<double>(*i);
  return true;
}

bool IntegerValue(const Variant& v, int64_t* out) {
  bool integral;
  double d;
  if (!NumericValue(v, &integral, out, &d)) return false;
  if (integral) return true;
  // 9.0e15 lies just under 2^53, where doubles still hold every whole number, so the cast below
  // neither rounds nor overflows. 3.0 passes as 3; 3.5, NaN and infinities are refused.
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15) return false;
  *out = static_cast<int64_t>(d);
  return true;
}

// Flipping the sign bit puts negatives below positives: in two bytes -1 becomes 7F FF, 0 becomes
// 80 00 and 1 becomes 80 01. Bits above the given width may be set by sign extension; the loop
// never emits them.
void AppendBigEndianFlipped(uint64_t bits, int bytes, std::string* out) {
  bits ^= uint64_t{1} << (bytes * 8 - 1);
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>(bits >> (i * 8)));
}

void AppendIeee(uint64_t bits, int bytes, std::string* out) {
  const uint64_t sign = uint64_t{1} << (bytes * 8 - 1);
  bits = (bits & sign) ? ~bits : (bits ^ sign);
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>(bits >> (i * 8)));
}

Status AppendInteger(const IndexKeyColumn& c, const Variant& v, int bytes, std::string* out) {
  int64_t i;
  if (!IntegerValue(v, &i)) return Mismatch(c, "value is not a whole number");
  // The limits for eight bytes can't come from the shift, because 2^63 does not fit int64_t. Two
  // bytes give -32768 to 32767.
  const int64_t lo =
      bytes == 8 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (bytes * 8 - 1));
  const int64_t hi =
      bytes == 8 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bytes * 8 - 1)) - 1;
  if (i < lo || i > hi) return Mismatch(c, "value out of range");
  AppendBigEndianFlipped(static_cast<uint64_t>(i), bytes, out);
  return Status::OK();
}

Status AppendByte(const IndexKeyColumn& c, const Variant& v, std::string* out) {
  int64_t i;
  // The conversion must be tested first, since i has no value until it succeeds. The byte is
  // unsigned, so no sign bit is flipped.
  if (!IntegerValue(v, &i) || i < 0 || i > 255) return Mismatch(c, "value is not 0..255");
  out->push_back(static_cast<char>(i));
  return Status::OK();
}

Status AppendCurrency(const IndexKeyColumn& c, const Variant& v, std::string* out) {
  int64_t scaled;
  // A Currency keeps its scaled integer and avoids rounding through a double.
  if (auto* p = std::get_if<Currency>(&v)) {
    scaled = p->scaled;
  } else {
    bool integral;
    int64_t i;
    double d;
    if (!NumericValue(v, &integral, &i, &d)) return Mismatch(c, "value is not a number");
    const double s = integral ? static_cast<double>(i) * 10000.0 : d * 10000.0;
    // The scaled amount must be whole: 12.5 gives 125000, while 0.00001 gives 0.1 and is refused.
    // The bound stays below the int64_t maximum of about 9.22e18, so the cast is defined.
    if (!std::isfinite(s) || s != std::floor(s) || std::fabs(s) > 9.2e18)
      return Mismatch(c, "value has no exact currency form");
    scaled = static_cast<int64_t>(s);
  }
  AppendBigEndianFlipped(static_cast<uint64_t>(scaled), 8, out);
  return Status::OK();
}

Status AppendFloating(const IndexKeyColumn& c, const Variant& v, std::string* out) {
  bool integral;
  int64_t i;
  double d;
  if (!NumericValue(v, &integral, &i, &d)) return Mismatch(c, "value is not a number");
  // Otherwise -0.0 would key as 7F FF and on, just below the 80 00 and on of 0.0, giving two equal
  // values different keys.
  if (d == 0) d = 0.0;  // a negative zero is stored and keyed as zero (see row.cc)
  if (c.type == ColumnType::kSingle) {
    const float f = static_cast<float>(d);
    // A float source needs no test. A finite double must survive the round trip: 0.5 passes, 0.1
    // does not. NaN has to bypass the comparison because it never equals itself.
    if (auto* pf = std::get_if<float>(&v); !pf && std::isfinite(d) && static_cast<double>(f) != d)
      return Mismatch(c, "value has no exact single-precision form");
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    AppendIeee(bits, 4, out);
  } else {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    AppendIeee(bits, 8, out);
  }
  return Status::OK();
}

// Ten bytes become eight bytes, 09, two bytes, six zeros, 02. The marker exceeds any final length,
// so a longer value sorts after one that ends at the same segment. The length also separates data
// from padding: 41 and 41 00 pad alike but end in 01 and 02.
void AppendSegments(std::string_view data, std::string* out) {
  size_t pos = 0;
  // Strictly greater, so an exact multiple of eight keeps its last full segment for the tail,
  // which ends in 08 and not in a marker.
  while (data.size() - pos > kSegment) {
    out->append(data.substr(pos, kSegment));
    out->push_back(kSegmentMarker);
    pos += kSegment;
  }
  const size_t rest = data.size() - pos;
  // Only empty data gets here, and its key is the flag alone.
  if (rest == 0) return;
  out->append(data.substr(pos));
  out->append(kSegment - rest, '\0');
  out->push_back(static_cast<char>(rest));
}

// Descending segments: everything inverted except the markers between segments.
void InvertSegments(size_t start, std::string* out) {
  const size_t n = out->size() - start;
  for (size_t i = 0; i < n; ++i) {
    // Every ninth byte is a marker except the last, which is the length and must be inverted. For
    // a GUID's 18 bytes, offset 8 stays 09 and offset 17 turns from 08 to F7.
    if (i % (kSegment + 1) == kSegment && i != n - 1) continue;
    (*out)[start + i] = static_cast<char>(~(*out)[start + i]);
  }
}

// Does its own descending inversion, because the markers must be spared; callers must not invert
// the result again.
Status AppendSegmented(const IndexKeyColumn& c, const Variant& v, std::string* out) {
  std::string data;
  if (c.type == ColumnType::kGuid) {
    auto* g = std::get_if<Guid>(&v);
    if (!g) return Mismatch(c, "value is not a GUID");
    const auto& b = g->bytes;
    const uint8_t swapped[16] = {b[3], b[2], b[1],  b[0],  b[5],  b[4],  b[7],  b[6],
                                 b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
    data.assign(reinterpret_cast<const char*>(swapped), 16);
  } else if (auto* bin = std::get_if<Binary>(&v)) {
    data = bin->bytes;
  } else {
    return Mismatch(c, "value is not binary");
  }
  const size_t start = out->size();
  AppendSegments(data, out);
  if (!c.ascending) InvertSegments(start, out);
  return Status::OK();
}

Status AppendText(const IndexKeyColumn& c, const Variant& v, const CodePage& cp, std::string* out) {
  auto* s = std::get_if<std::string>(&v);
  if (!s) return Mismatch(c, "value is not text");
  // Kept between calls: every row write encodes its index keys.
  thread_local std::string bytes;
  // The key is made from code-page bytes, not UTF-8, so it matches the one AppendStoredKeyColumn
  // makes from the stored text.
  JET_RETURN_IF_ERROR(cp.FromUtf8(*s, &bytes));
  AppendGeneral97Key(bytes, out);
  return Status::OK();
}

Status AppendValueBytes(const IndexKeyColumn& c, const Variant& v, const CodePage& cp,
                        std::string* out) {
  switch (c.type) {
    case ColumnType::kByte: return AppendByte(c, v, out);
    case ColumnType::kInteger: return AppendInteger(c, v, 2, out);
    case ColumnType::kLong: return AppendInteger(c, v, 4, out);
    case ColumnType::kCurrency: return AppendCurrency(c, v, out);
    case ColumnType::kSingle:
    case ColumnType::kDouble:
    case ColumnType::kDateTime: return AppendFloating(c, v, out);
    case ColumnType::kText:
    case ColumnType::kMemo: return AppendText(c, v, cp, out);
    case ColumnType::kBinary:
    case ColumnType::kGuid: return AppendSegmented(c, v, out);
    // Boolean has no case above because AppendKeyColumn finishes it before calling here.
    default:
      return Status::Error(err::kNotSupported, std::string("index key: ") + TypeLabel(c.type) +
                                                   " columns cannot be indexed");
  }
}

void InvertFrom(size_t start, std::string* out) {
  for (size_t i = start; i < out->size(); ++i) (*out)[i] = static_cast<char>(~(*out)[i]);
}

uint64_t LittleEndian(std::string_view b) {
  uint64_t v = 0;
  // The uint8_t cast stops bytes from 0x80 up being sign-extended over the others. Bytes 02 01
  // give 0x0102.
  for (size_t i = b.size(); i-- > 0;) v = (v << 8) | static_cast<uint8_t>(b[i]);
  return v;
}

}  // namespace

Status AppendStoredKeyColumn(const IndexKeyColumn& column, bool present, std::string_view stored,
                             std::string* key) {
  const ColumnType t = column.type;
  // Only a Boolean gets here with `present` true, so Variant(true) is its value; its false goes in
  // as Null, which AppendKeyColumn reads as False. No text is converted on this path, so a default
  // CodePage will do.
  if (t == ColumnType::kBoolean || !present) {
    return AppendKeyColumn(column, present ? Variant(true) : Variant(Null{}), CodePage(), key);
  }
  const size_t size = StoredSize(t);
  // This has to come before the switch, which reads fixed-size values without looking at their
  // length.
  if (size != 0 && stored.size() != size)
    return Mismatch(column,
                    ("stored value of " + std::to_string(stored.size()) + " bytes").c_str());
  const size_t flag_at = key->size();
  key->push_back(column.ascending ? kAscValue : kDescValue);
  switch (t) {
    case ColumnType::kByte: key->push_back(stored[0]); break;
    case ColumnType::kInteger:
    case ColumnType::kLong:
    case ColumnType::kCurrency:
      AppendBigEndianFlipped(LittleEndian(stored), static_cast<int>(size), key);
      break;
    case ColumnType::kSingle:
    case ColumnType::kDouble:
    case ColumnType::kDateTime:
      AppendIeee(LittleEndian(stored), static_cast<int>(size), key);
      break;
    case ColumnType::kText:
    case ColumnType::kMemo: AppendGeneral97Key(stored, key); break;
    case ColumnType::kBinary:
    case ColumnType::kGuid: {
      // AppendKeyColumn writes its own flag, so the one already pushed is taken off. Returning
      // from here also skips the InvertFrom below, which would flip the segment markers.
      key->resize(flag_at);
      Variant v = Binary{std::string(stored)};
      if (t == ColumnType::kGuid) {
        Guid g;
        std::memcpy(g.bytes.data(), stored.data(), 16);
        v = g;
      }
      return AppendKeyColumn(column, v, CodePage(), key);
    }
    default:
      key->resize(flag_at);
      return Status::Error(err::kNotSupported,
                           "index key: " + TypeLabel(t) + " columns cannot be indexed");
  }
  if (!column.ascending) InvertFrom(flag_at + 1, key);
  return Status::OK();
}

void AppendValueFlag(const IndexKeyColumn& column, std::string* key) {
  key->push_back(column.ascending ? kAscValue : kDescValue);
}

// Has no null case: the flag written is that of a value, so a caller with a Null must use another
// function.
void AppendTextKeyColumn(const IndexKeyColumn& column, std::string_view general_key,
                         std::string* key) {
  const size_t flag_at = key->size();
  key->push_back(column.ascending ? kAscValue : kDescValue);
  key->append(general_key);
  if (!column.ascending) InvertFrom(flag_at + 1, key);
}

Status AppendKeyColumn(const IndexKeyColumn& column, const Variant& value, const CodePage& cp,
                       std::string* key) {
  if (column.type == ColumnType::kBoolean) {
    // Stored as the null-mask bit, so a missing value is False.
    const bool* b = std::get_if<bool>(&value);
    if (!b && !IsNull(value)) return Mismatch(column, "value is not Yes/No");
    const bool truth = b && *b;
    key->push_back(column.ascending ? kAscValue : kDescValue);
    // Ascending order puts True before False, in line with their numeric values -1 and 0.
    const char byte = truth ? 0x00 : static_cast<char>(0xFF);
    key->push_back(column.ascending ? byte : static_cast<char>(~byte));
    return Status::OK();
  }
  if (IsNull(value)) {
    key->push_back(column.ascending ? kAscNull : kDescNull);
    return Status::OK();
  }
  const size_t flag_at = key->size();
  key->push_back(column.ascending ? kAscValue : kDescValue);
  Status s = AppendValueBytes(column, value, cp, key);
  if (!s.ok()) {
    // Takes the flag back, so the key still ends at a complete column.
    key->resize(flag_at);
    return s;
  }
  const bool segmented = column.type == ColumnType::kBinary || column.type == ColumnType::kGuid;
  // Long 1 is 7F 80 00 00 01 ascending and 80 7F FF FF FE descending.
  if (!column.ascending && !segmented) InvertFrom(flag_at + 1, key);
  return Status::OK();
}

Status EncodeSeekPrefix(std::span<const IndexKeyColumn> columns, std::span<const Variant> values,
                        const CodePage& cp, std::string* prefix) {
  if (values.size() > columns.size())
    return Status::Error(err::kInvalidArgument, "index key: " + std::to_string(values.size()) +
                                                    " values for an index of " +
                                                    std::to_string(columns.size()) + " columns");
  // No values at all leave an empty prefix, which every key starts with. If a later column fails,
  // the prefix keeps the columns encoded before it, so use it only on success.
  prefix->clear();
  for (size_t i = 0; i < values.size(); ++i)
    JET_RETURN_IF_ERROR(AppendKeyColumn(columns[i], values[i], cp, prefix));
  return Status::OK();
}

Status EncodeIndexKey(std::span<const IndexKeyColumn> columns, std::span<const Variant> values,
                      const CodePage& cp, std::string* key) {
  // A short list must be refused here, because EncodeSeekPrefix would accept it and return a
  // partial key.
  if (values.size() != columns.size())
    return Status::Error(err::kInvalidArgument, "index key: " + std::to_string(values.size()) +
                                                    " values for an index of " +
                                                    std::to_string(columns.size()) + " columns");
  return EncodeSeekPrefix(columns, values, cp, key);
}

}  // namespace jet
