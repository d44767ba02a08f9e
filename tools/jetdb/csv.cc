/*
 * Splits a byte stream into CSV records and checks them against a header. Next passes ReadField
 * the first byte of a field and gets back the byte that ended it, so one variable carries control
 * from field to field; ReadQuoted keeps the same contract. Once the byte-order-mark test is done,
 * bytes come through Get and Peek, which use up what that test read ahead before touching the
 * stream buffer. After a malformed record the reader stays failed and reads nothing more.
 */
#include "tools/jetdb/csv.h"

#include "db/sql/names.h"

namespace jetdb {
namespace {

constexpr int kEnd = std::char_traits<char>::eof();

bool EndsField(int c) { return c == ',' || c == '\r' || c == '\n' || c == kEnd; }

std::string FieldName(size_t number) { return "field " + std::to_string(number) + ": "; }

std::string Fields(size_t n) { return std::to_string(n) + (n == 1 ? " field" : " fields"); }

}  // namespace

int CsvReader::Get() {
  // The cast keeps byte 0xFF at 255; as a negative char it could pass for kEnd.
  if (pending_pos_ < pending_.size()) return static_cast<unsigned char>(pending_[pending_pos_++]);
  return in_.sbumpc();
}

int CsvReader::Peek() {
  if (pending_pos_ < pending_.size()) return static_cast<unsigned char>(pending_[pending_pos_]);
  return in_.sgetc();
}

// Three bytes are read ahead only when the first is the mark's first.
void CsvReader::SkipByteOrderMark() {
  static const std::string kMark = "\xEF\xBB\xBF";
  if (in_.sgetc() != static_cast<unsigned char>(kMark[0])) return;
  pending_.resize(kMark.size());
  // Shrinks to what was really read, so an input of one or two bytes leaves no padding for Get to
  // deliver.
  pending_.resize(static_cast<size_t>(in_.sgetn(pending_.data(), kMark.size())));
  if (pending_ == kMark) pending_.clear();
}

void CsvReader::CountLineEnd(int c) {
  // Expects `c` to be consumed already: for CR LF the CR is passed over and the LF, read next,
  // counts.
  if (c == '\n' || (c == '\r' && Peek() != '\n')) ++line_;
}

bool CsvReader::ReadQuoted(int* c, size_t number, std::string* out, std::string* error) {
  const int opened = line_;
  while (true) {
    int d = Get();
    if (d == kEnd) {
      *error = FieldName(number) + "the quote opened on line " + std::to_string(opened) +
               " is not closed by the end of the file";
      return false;
    }
    if (d == '"') {
      if (Peek() != '"') break;
      Get();  // a doubled quote is one quote
    } else if (d == '\r' || d == '\n') {
      CountLineEnd(d);
    }
    out->push_back(static_cast<char>(d));
  }
  *c = Get();
  if (EndsField(*c)) return true;
  *error = FieldName(number) + "text after the closing quote (a quote inside a quoted field " +
           "is written twice)";
  return false;
}

bool CsvReader::ReadField(int* c, size_t number, CsvField* out, std::string* error) {
  std::string text;
  if (*c == '"') {
    if (!ReadQuoted(c, number, &text, error)) return false;
    *out = std::move(text);
    return true;
  }
  for (; !EndsField(*c); *c = Get()) {
    if (*c == '"') {
      *error = FieldName(number) +
               "a quote inside an unquoted field (a field holding quotes is quoted whole, each "
               "of its quotes written twice)";
      return false;
    }
    text.push_back(static_cast<char>(*c));
  }
  // Only the unquoted path gets here, so `a,,b` has a Null in the middle while `a,"",b` has empty
  // text.
  if (text.empty()) {
    out->reset();
  } else {
    *out = std::move(text);
  }
  return true;
}

bool CsvReader::Next(std::vector<CsvField>* record, std::string* error) {
  record->clear();
  error->clear();
  if (failed_) return false;
  if (!started_) {
    started_ = true;
    SkipByteOrderMark();
  }
  int c = Get();
  // Input ending right after a line end yields no extra record, but `a,` at the end still gives
  // two fields, as the comma has already asked for another.
  if (c == kEnd) return false;
  record_line_ = line_;
  while (true) {
    CsvField field;
    if (!ReadField(&c, record->size() + 1, &field, error)) {
      failed_ = true;
      return true;
    }
    record->push_back(std::move(field));
    if (c != ',') break;
    c = Get();
  }
  if (c == '\r' && Peek() == '\n') Get();
  // The LF of a CR LF was swallowed just above, so either form adds one line.
  if (c != kEnd) ++line_;
  return true;
}

std::string HeaderProblem(const std::vector<CsvField>& header) {
  for (size_t i = 0; i < header.size(); ++i) {
    // A quoted empty name is refused like a missing one.
    if (!header[i] || header[i]->empty())
      return "column " + std::to_string(i + 1) + " of the header has no name";
    for (size_t j = 0; j < i; ++j)
      if (jet::sql::NamesEqual(*header[j], *header[i]))
        return "the header names column '" + *header[i] + "' twice (fields " +
               std::to_string(j + 1) + " and " + std::to_string(i + 1) + ")";
  }
  return "";
}

std::string ShapeProblem(const std::vector<CsvField>& record, size_t columns) {
  if (record.size() == columns) return "";
  const std::string expected = "where the header has " + Fields(columns);
  // Under a one-column header an empty line has passed the size test above and counts as a Null
  // row.
  if (record.size() == 1 && !record[0]) return "an empty line " + expected;
  return Fields(record.size()) + " " + expected;
}

}  // namespace jetdb
