/*
 * Reads the write rules of a table's columns from its property blob and works out the default
 * values of new rows. ReadColumnProperties fetches the blob through the catalog row, applies the
 * known properties to each column and keeps defaults that cannot change. DefaultOf returns such a
 * kept value, or has EvaluateDefault tokenize the text, read one literal or function call and
 * convert it to the column's type.
 */
#include "db/schema/column_properties.h"

#include "db/jet_date.h"

#include <climits>
#include <cmath>
#include <random>

#include "db/text/collation.h"
#include "db/schema/property_blob.h"
#include "db/sql/coerce.h"
#include "db/sql/lexer.h"
#include "db/sql/value_text.h"

namespace jet {
namespace {

// Folds ASCII letters only; bytes of multi-byte UTF-8 characters lie above 0x7F and pass through
// unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The table's MSysObjects row, found by its TDEF page.
Status FindCatalogObject(JetFile& file, const Table& table, const CatalogObject** out) {
  const Catalog* catalog = nullptr;
  JET_RETURN_IF_ERROR(file.GetCatalog(&catalog));
  for (const CatalogObject& o : catalog->objects()) {
    // is_table comes first because the masked Id of some other kind of object could equal this
    // page number.
    if (o.is_table() && o.tdef_page() == table.def().page) {
      *out = &o;
      return Status::OK();
    }
  }
  return Status::Error(err::kCorrupt, "'" + file.name() + "': table '" + table.name() +
                                          "' has no row in MSysObjects.");
}

// The LvProp bytes of the table's MSysObjects row; empty when it has none.
Status ReadPropertyBytes(JetFile& file, const Table& table, std::string* out) {
  out->clear();
  const CatalogObject* object = nullptr;
  JET_RETURN_IF_ERROR(FindCatalogObject(file, table, &object));
  std::unique_ptr<Table> objects;
  JET_RETURN_IF_ERROR(file.OpenTable("MSysObjects", &objects));
  int column = objects->def().FindColumn("LvProp");
  // A catalog without this column is read as a table without properties, not as damage.
  if (column < 0) return Status::OK();
  std::vector<Variant> row;
  JET_RETURN_IF_ERROR(objects->ReadRow(object->row, &row));
  // A Null holds no Binary, so *out stays empty and the caller keeps the defaults.
  if (auto* b = std::get_if<Binary>(&row[column])) *out = b->bytes;
  return Status::OK();
}

// Property names are compared without regard to case, and names not listed here are ignored. If a
// name occurs twice in a group, the later value replaces the earlier one.
void ApplyProperty(const Property& p, const CodePage& cp, ColumnProperties* out) {
  std::string name = Lower(p.name);
  if (name == "defaultvalue") {
    out->default_value = cp.ToUtf8(p.value);
  } else if (name == "required") {
    out->required = p.AsBool();
  } else if (name == "allowzerolength") {
    out->allow_zero_length = p.AsBool();
  }
}

// ---- Default expressions ----------------------------------------------------

Guid NewGuid() {
  std::random_device rd;
  Guid g;
  for (size_t i = 0; i < g.bytes.size(); i += 4) {
    uint32_t r = rd();
    // Each 32-bit random number fills four bytes, lowest first, so four draws fill the 16 bytes.
    for (size_t k = 0; k < 4; ++k) g.bytes[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  // A version-4 (random) GUID: the stored field order is little-endian for
  // the first three fields, so the version nibble is in byte 7.
  g.bytes[7] = static_cast<uint8_t>((g.bytes[7] & 0x0F) | 0x40);
  // The top two bits become 10, the variant that goes with version 4: 0xC5 turns into 0x85.
  g.bytes[8] = static_cast<uint8_t>((g.bytes[8] & 0x3F) | 0x80);
  return g;
}

// A literal of the expression, before conversion to the column's type.
struct Literal {
  // The kind decides which of the other fields LiteralValue reads; a date keeps its text, but its
  // value comes from number.
  enum Kind { kNumber, kText, kDate, kBool, kNull, kNow, kGuid } kind = kNull;
  std::string text;   // kNumber, kText, kDate: as written
  double number = 0;  // kNumber, kDate (days), kNow (days)
  bool flag = false;  // kBool
};

// Reads `tokens` (one literal or one of the known functions, after an
// optional '='); false when the expression is anything else.
bool ReadLiteral(const std::vector<sql::Token>& tokens, Literal* out) {
  // The lookahead below reads up to two tokens past a word without a bounds check, so the caller
  // must pad the vector with end tokens.
  size_t i = 0;
  if (tokens[i].kind == sql::TokenKind::kEq) ++i;
  bool negative = false;
  if (tokens[i].kind == sql::TokenKind::kMinus || tokens[i].kind == sql::TokenKind::kPlus) {
    negative = tokens[i].kind == sql::TokenKind::kMinus;
    ++i;
    // A sign may stand only before a number; -"5" or -Null is not a literal here.
    if (tokens[i].kind != sql::TokenKind::kNumber) return false;
  }
  const sql::Token& t = tokens[i];
  // One past the last token used; a function call moves it on by the two parentheses.
  size_t end = i + 1;
  switch (t.kind) {
    case sql::TokenKind::kNumber:
      out->kind = Literal::kNumber;
      out->text = (negative ? "-" : "") + t.text;
      // The sign is part of the text, so "-5" is parsed as a whole and LiteralValue later sees the
      // same text.
      if (!sql::ParseNumberText(out->text, &out->number)) return false;
      break;
    case sql::TokenKind::kString:
      out->kind = Literal::kText;
      out->text = t.text;
      break;
    case sql::TokenKind::kDate:
      out->kind = Literal::kDate;
      out->text = t.text;
      if (!sql::ParseDateText(t.text, &out->number)) return false;
      break;
    case sql::TokenKind::kWord: {
      std::string w = Lower(t.text);
      // Only an empty argument list makes a call. A bare Date is therefore tested as Null or a
      // yes/no word, and refused.
      bool call = tokens[i + 1].kind == sql::TokenKind::kLParen &&
                  tokens[i + 2].kind == sql::TokenKind::kRParen;
      if (call) {
        end = i + 3;
        // The clock is read once and split: at 35000.75, Now() gives 35000.75, Date() 35000 and
        // Time() 0.75.
        double now = JetDateNow();
        out->kind = Literal::kNow;
        if (w == "now")
          out->number = now;
        else if (w == "date")
          out->number = std::floor(now);
        else if (w == "time")
          out->number = now - std::floor(now);
        else if (w == "genguid")
          out->kind = Literal::kGuid;
        else
          return false;
      } else if (w == "null") {
        out->kind = Literal::kNull;
      } else if (sql::ParseBoolText(w, &out->flag)) {
        out->kind = Literal::kBool;
        out->text = t.text;
      } else {
        return false;
      }
      break;
    }
    default: return false;
  }
  while (tokens[end].kind == sql::TokenKind::kSemicolon) ++end;
  // Anything left over makes the whole expression unknown: in 1+2 the literal ends at 1, the next
  // token is the plus, and the result is false.
  return tokens[end].kind == sql::TokenKind::kEnd;
}

// The literal as a value; kNull for Null and GenGUID() (which only a
// Replication ID column takes).
Variant LiteralValue(const Literal& l) {
  switch (l.kind) {
    case Literal::kNumber: {
      int32_t whole = 0;
      // Integer text that fits 32 bits becomes an int32_t; 3000000000 is too large and stays a
      // double, as does any number not written as an integer.
      if (sql::IsIntegerText(l.text) && l.number >= INT32_MIN && l.number <= INT32_MAX) {
        whole = static_cast<int32_t>(l.number);
        return whole;
      }
      return l.number;
    }
    case Literal::kText: return l.text;
    case Literal::kDate:
    case Literal::kNow: return DateTime{l.number};
    case Literal::kBool: return l.flag;
    default: return Null();
  }
}

// Converted as a write converts a value (db/sql/coerce.h).
bool ConvertLiteral(const ColumnDef& col, const Literal& l, Variant* out) {
  // A new GUID bypasses ConvertToType, and a column of another type makes EvaluateDefault report a
  // type mismatch.
  if (l.kind == Literal::kGuid) {
    if (col.type != ColumnType::kGuid) return false;
    *out = NewGuid();
    return true;
  }
  std::string why;
  return sql::ConvertToType(LiteralValue(l), col.type, out, &why);
}

// A default that evaluates the same every time is evaluated once, here; one
// that fails to evaluate is left to fail on each use.
void KeepConstantDefault(const ColumnDef& column, const CodePage& code_page,
                         ColumnProperties* props) {
  if (!props->default_value) return;
  Variant v;
  bool constant = false;
  if (!EvaluateDefault(column, *props->default_value, code_page, &v, &constant).ok() || !constant)
    return;
  props->constant_default = std::move(v);
  // Kept beside the value so that DefaultOf can ignore it for a column whose type differs from the
  // one it was converted to.
  props->constant_type = column.type;
}

}  // namespace

Status ReadColumnProperties(JetFile& file, const Table& table, std::vector<ColumnProperties>* out) {
  const TableDef& def = table.def();
  // Sized before anything is read, so a table with no blob, or a column with no group in it, keeps
  // the defaults.
  out->assign(def.columns.size(), ColumnProperties());
  std::string bytes;
  JET_RETURN_IF_ERROR(ReadPropertyBytes(file, table, &bytes));
  if (bytes.empty()) return Status::OK();
  PropertyBlob blob;
  JET_RETURN_IF_ERROR(PropertyBlob::Parse(
      bytes, "'" + file.name() + "': the properties of table '" + table.name() + "'", &blob));
  for (size_t c = 0; c < def.columns.size(); ++c) {
    // Matched by the stored code-page bytes of the name, not by its UTF-8 form.
    const PropertyGroup* group = blob.Find(PropertyTarget::kColumn, def.columns[c].name_bytes);
    if (group == nullptr) continue;
    ColumnProperties& props = (*out)[c];
    for (const Property& p : group->properties) ApplyProperty(p, file.code_page(), &props);
    // Runs after the whole group is applied, when the default text is final.
    KeepConstantDefault(def.columns[c], table.code_page(), &props);
  }
  return Status::OK();
}

Status EvaluateDefault(const ColumnDef& column, std::string_view expression,
                       const CodePage& code_page, Variant* out, bool* constant) {
  (void)code_page;  // literals arrive as UTF-8 already
  *out = Null();
  // This also holds for text that is not understood: 1+2 gives Null with *constant true, so
  // KeepConstantDefault stores that Null and the text is not tokenized again for each row.
  if (constant != nullptr) *constant = true;  // Null, whatever the time
  std::vector<sql::Token> tokens;
  if (!sql::Tokenize(expression, &tokens).ok()) return Status::OK();
  tokens.resize(tokens.size() + 3);  // kEnd padding, so lookahead stays inside
  Literal literal;
  if (!ReadLiteral(tokens, &literal)) return Status::OK();
  if (constant != nullptr)
    *constant = literal.kind != Literal::kNow && literal.kind != Literal::kGuid;
  if (!ConvertLiteral(column, literal, out)) {
    *out = Null();
    // *constant may already be true here, so a caller has to check the status before relying on
    // it.
    return Status::Error(err::kTypeMismatch, "The default value '" + std::string(expression) +
                                                 "' of column '" + column.name + "' is not a " +
                                                 ColumnTypeName(column.type) + ".");
  }
  return Status::OK();
}

Status DefaultOf(const ColumnDef& column, const ColumnProperties& props, const CodePage& code_page,
                 Variant* out) {
  // A stored Null counts as a kept value too, because the test is whether the optional is filled,
  // not what it holds.
  if (props.constant_default && props.constant_type == column.type) {
    *out = *props.constant_default;
    return Status::OK();
  }
  if (!props.default_value) {
    *out = Null();
    return Status::OK();
  }
  // Reached for clock and GUID defaults, which need a fresh value for each row, and for those that
  // failed to convert, which report their error again.
  return EvaluateDefault(column, *props.default_value, code_page, out);
}

}  // namespace jet
