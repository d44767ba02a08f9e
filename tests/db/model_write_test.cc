// Randomised writes mirrored in an in-memory model.
//
// Thousands of inserts, edits that grow and shrink rows, and deletes go to
// copies of real databases with indexes and relationships and to a created
// one. The model applies each change (with its cascades) to its own copy of
// the rows and then judges the result by the rules alone: Required,
// AllowZeroLength, column widths, unique and no-Null indexes, and that every
// foreign row has its primary row. The engine must accept exactly the changes
// the model accepts, refuse the others with one of the errors the model
// found, and after each batch our reader, mdb-json and mdb-reader must give
// the model's rows while jet3verify and our check call the file clean.
//
// AGG_MODEL_SEED=n replays a run (the seed is printed); AGG_MODEL_OPS=n sets
// the changes per database (default 500, 150 under AddressSanitizer).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "db/text/collation.h"
#include "db/schema/column_properties.h"
#include "db/index/index_key.h"
#include "db/schema/jet_file.h"
#include "db/schema/new_database.h"
#include "db/schema/relationships.h"
#include "db/schema/schema_change.h"
#include "db/sql/parser.h"
#include "db/schema/table_writer.h"
#include "tests/db/support/write_oracles.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

namespace oracles = agg::testing;
using Row = std::vector<Variant>;
using Rows = std::map<RowId, Row>;

// Insert files its row under this id because the engine has not chosen one yet; Step moves the row
// to the real id once the insert is accepted.
constexpr RowId kNewRow{0x00FFFFFF, 0xFF};  // where the model keeps a row not yet stored

// An unset or empty variable gives the fallback. Other text is read as a decimal number, and text
// that does not begin with one counts as 0.
uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

// ---- What the model knows of a table ------------------------------------------

struct IndexModel {
  // Positions in def().columns, not the column numbers stored in the file; Load translates them so
  // that they can index a Row directly.
  std::vector<int> columns;
  std::vector<IndexKeyColumn> key_columns;
  bool unique = false;
  bool no_nulls = false;
};

// The definition is read through the open table, so its columns, `props` and the values of a Row
// all share one order and are indexed by the same position.
struct TableModel {
  std::string name;
  std::unique_ptr<Table> table;
  std::vector<ColumnProperties> props;
  std::vector<IndexModel> indexes;
  // Step changes only writable tables directly. The others are loaded so that relationships
  // reaching them can be judged.
  bool writable = true;
  // The last autonumber handed out. It moves only when an insert is accepted, so a refused insert
  // is expected to use up no number.
  uint32_t last_auto = 0;
  std::set<int> fk_columns;  // columns on the foreign side of a relationship

  const TableDef& def() const { return table->def(); }
};

// `rel` points into Model::relationships_, so that vector must not grow or be reassigned after
// Load. pcols[i] and fcols[i] are the two ends of the same column pair.
struct RelModel {
  const Relationship* rel;
  int primary, foreign;  // into Model::tables
  std::vector<int> pcols, fcols;
};

// One change's effect: rows it wrote (still present) and rows it removed or
// replaced (their old values), per table.
struct Effect {
  // Starts as a full copy of the model's rows and holds the outcome of the change, cascades
  // included. `touched` and `vacated` tell Judge which parts of it need checking.
  std::vector<Rows> state;
  std::set<std::pair<int, RowId>> touched;
  std::vector<std::pair<int, Row>> vacated;
};

// Insert, Update and Delete are const and work on an Effect, never on `rows`. The caller judges
// the Effect and puts its state in place of `rows` only if the change is valid, so a refused
// change needs no undo.
class Model {
 public:
  Status Load(JetFile* file, const std::vector<std::string>& writable,
              const std::vector<std::string>& readonly);

  std::vector<TableModel> tables;
  std::vector<Rows> rows;
  std::vector<RelModel> rels;

  // Key of `values` (one per column of `cols`) under table t's column types.
  std::string Key(int t, const std::vector<int>& cols, const Row& row) const;

  void Insert(Effect* e, int t, Row row) const;
  void Update(Effect* e, int t, RowId id, const std::map<int, Variant>& change, int depth) const;
  void Delete(Effect* e, int t, RowId id, int depth) const;
  // The errors the rules find in the effect's rows; empty when it is valid.
  std::set<int> Judge(const Effect& e) const;

 private:
  std::vector<Relationship> relationships_;
  CodePage cp_;
};

// Opens the writable tables first, then the read-only ones, and reads their rows into memory.
// Relationships come last because they are resolved to positions in `tables`, which must be
// complete by then.
Status Model::Load(JetFile* file, const std::vector<std::string>& writable,
                   const std::vector<std::string>& readonly) {
  auto add = [&](const std::string& name, bool w) -> Status {
    TableModel tm;
    tm.name = name;
    tm.writable = w;
    JET_RETURN_IF_ERROR(file->OpenTable(name, &tm.table));
    JET_RETURN_IF_ERROR(ReadColumnProperties(*file, *tm.table, &tm.props));
    const TableDef& def = tm.table->def();
    tm.last_auto = def.last_autonumber;
    for (size_t r = 0; r < def.real_indexes.size(); ++r) {
      const RealIndexDef& ri = def.real_indexes[r];
      IndexModel im;
      im.unique = ri.unique();
      im.no_nulls = (ri.flags & kIndexFlagRequired) != 0;
      for (const LogicalIndexDef& li : def.logical_indexes) {
        // Several logical indexes can share one real index. If one of them is the primary key, the
        // real index is treated as unique and without Nulls whatever its own flags say.
        if (li.real_index == r && li.kind == kLogicalIndexPrimary) im.unique = im.no_nulls = true;
      }
      for (const IndexColumn& ic : ri.columns) {
        int c = def.ColumnIndexByNumber(ic.column_number);
        im.columns.push_back(c);
        im.key_columns.push_back({def.columns[c].type, ic.ascending});
      }
      tm.indexes.push_back(std::move(im));
    }
    Rows rs;
    std::unique_ptr<Table::Cursor> cursor = tm.table->NewCursor();
    for (;;) {
      bool has = false;
      JET_RETURN_IF_ERROR(cursor->Next(&has));
      if (!has) break;
      // Indexing by the row id creates the entry, and Values fills it in place. The engine's own
      // ids are the keys, so later comparisons can match rows one to one.
      JET_RETURN_IF_ERROR(cursor->Values(&rs[cursor->row_id()]));
    }
    tables.push_back(std::move(tm));
    rows.push_back(std::move(rs));
    return Status::OK();
  };
  for (const std::string& n : writable) JET_RETURN_IF_ERROR(add(n, true));
  for (const std::string& n : readonly) JET_RETURN_IF_ERROR(add(n, false));
  JET_RETURN_IF_ERROR(ReadRelationships(*file, &relationships_));
  auto index_of = [&](const std::string& name) {
    for (size_t i = 0; i < tables.size(); ++i) {
      if (TextEquals(tables[i].name, name)) return static_cast<int>(i);
    }
    return -1;
  };
  for (const Relationship& r : relationships_) {
    // A relationship that is not enforced puts no rule on the rows, so the model does not keep it.
    if (!r.enforced()) continue;
    RelModel rm{&r, index_of(r.primary_table), index_of(r.foreign_table), {}, {}};
    if (rm.primary < 0 || rm.foreign < 0) continue;  // a table the model leaves alone
    for (const std::string& c : r.primary_columns)
      rm.pcols.push_back(tables[rm.primary].def().FindColumn(c));
    for (const std::string& c : r.foreign_columns) {
      rm.fcols.push_back(tables[rm.foreign].def().FindColumn(c));
      // Remembered so that the generator mostly draws values for these columns from existing
      // primary rows; random values would nearly all be refused.
      tables[rm.foreign].fk_columns.insert(rm.fcols.back());
    }
    rels.push_back(std::move(rm));
  }
  return Status::OK();
}

// Two rows match when their encoded keys are equal, so text is compared by the index encoding and
// not byte by byte. Columns are encoded as ascending because only equality matters here, which
// also lets keys from both ends of a relationship be compared.
std::string Model::Key(int t, const std::vector<int>& cols, const Row& row) const {
  std::vector<IndexKeyColumn> kc;
  std::vector<Variant> values;
  for (int c : cols) {
    kc.push_back({tables[t].def().columns[c].type, true});
    values.push_back(row[c]);
  }
  std::string key;
  EXPECT_TRUE(EncodeIndexKey(kc, values, cp_, &key).ok());
  return key;
}

// One Null is enough to exempt a key from the unique and relationship rules, so callers ask this
// before they build a key.
bool AnyNull(const Row& row, const std::vector<int>& cols) {
  for (int c : cols) {
    if (IsNull(row[c])) return true;
  }
  return false;
}

// Writes the row into the effect even if it breaks rules; Judge decides later. `row` must have one
// value for each column.
void Model::Insert(Effect* e, int t, Row row) const {
  const TableDef& def = tables[t].def();
  for (size_t c = 0; c < def.columns.size(); ++c) {
    // Predicts the number the engine will assign: with last_auto at 12 the new row gets 13.
    // Whatever the caller put in an autonumber column is overwritten.
    if (def.columns[c].is_autonumber()) row[c] = static_cast<int32_t>(tables[t].last_auto + 1);
    // A yes/no column cannot hold Null, so the model stores false, as Update does too.
    if (def.columns[c].type == ColumnType::kBoolean && IsNull(row[c])) row[c] = false;
  }
  e->state[t][kNewRow] = std::move(row);
  e->touched.insert({t, kNewRow});
}

// Applies `change` to one row and then follows cascading relationships, calling itself for each
// foreign row. The depth limit ends chains that lead back to the same rows.
void Model::Update(Effect* e, int t, RowId id, const std::map<int, Variant>& change,
                   int depth) const {
  auto it = e->state[t].find(id);
  if (it == e->state[t].end() || depth > 8) return;
  Row old = it->second;
  for (const auto& [c, v] : change) {
    bool boolean = tables[t].def().columns[c].type == ColumnType::kBoolean;
    it->second[c] = boolean && IsNull(v) ? Variant(false) : v;
  }
  Row now = it->second;
  e->touched.insert({t, id});
  // Only a row whose values really changed gives up its old key. Writing the same values again
  // therefore cannot raise kRelatedRecordsExist.
  if (now != old) e->vacated.push_back({t, old});
  for (const RelModel& r : rels) {
    if (r.primary != t || !r.rel->cascade_updates() || AnyNull(old, r.pcols)) continue;
    bool changed = false;
    // Compares the values and not the keys, so a change that leaves the key equal, such as another
    // spelling that sorts the same, is still passed on to the foreign rows.
    for (int c : r.pcols) changed |= old[c] != now[c];
    if (!changed) continue;
    std::string old_key = Key(t, r.pcols, old);
    std::map<int, Variant> child_change;
    for (size_t i = 0; i < r.fcols.size(); ++i) child_change[r.fcols[i]] = now[r.pcols[i]];
    // The ids are collected before any foreign row is changed, because the recursive calls write
    // to this same map when a relationship joins a table to itself.
    std::vector<RowId> children;
    for (const auto& [cid, crow] : e->state[r.foreign]) {
      if (!AnyNull(crow, r.fcols) && Key(r.foreign, r.fcols, crow) == old_key)
        children.push_back(cid);
    }
    for (RowId cid : children) Update(e, r.foreign, cid, child_change, depth + 1);
  }
}

// Removes the row and, through cascading relationships, the foreign rows that carry its key. A row
// reached a second time is already gone, and the call returns at once.
void Model::Delete(Effect* e, int t, RowId id, int depth) const {
  auto it = e->state[t].find(id);
  if (it == e->state[t].end() || depth > 8) return;
  // Copied before the erase, which destroys the row that `it` points to; the old values are still
  // needed to find the foreign rows.
  Row old = it->second;
  e->state[t].erase(it);
  // Judge looks up each touched id with at(), which throws for a missing row, so a removed row
  // must not stay in the set.
  e->touched.erase({t, id});
  e->vacated.push_back({t, old});
  for (const RelModel& r : rels) {
    if (r.primary != t || !r.rel->cascade_deletes() || AnyNull(old, r.pcols)) continue;
    std::string old_key = Key(t, r.pcols, old);
    // Gathered first because the recursive deletes may erase entries from the map being walked.
    std::vector<RowId> children;
    for (const auto& [cid, crow] : e->state[r.foreign]) {
      if (!AnyNull(crow, r.fcols) && Key(r.foreign, r.fcols, crow) == old_key)
        children.push_back(cid);
    }
    for (RowId cid : children) Delete(e, r.foreign, cid, depth + 1);
  }
}

// Column widths count bytes in the database's code page, not in UTF-8: "perché" is 7 bytes in
// UTF-8 but 6 where é takes a single byte.
size_t CodePageLength(const std::string& utf8) {
  std::string bytes;
  EXPECT_TRUE(CodePage().FromUtf8(utf8, &bytes).ok());
  return bytes.size();
}

// Collects every broken rule instead of stopping at the first, since the engine may report
// whichever it meets first. Rows the change did not touch are taken to be still valid; only
// touched rows and the keys that vacated rows gave up are examined.
std::set<int> Model::Judge(const Effect& e) const {
  std::set<int> errors;
  for (const auto& [t, id] : e.touched) {
    const TableModel& tm = tables[t];
    const Row& row = e.state[t].at(id);
    for (size_t c = 0; c < row.size(); ++c) {
      const ColumnDef& col = tm.def().columns[c];
      // Null when the value is Null or not text, so the width and zero-length rules apply to
      // strings alone. Memo strings skip the width rule but not the zero-length one.
      auto* text = std::get_if<std::string>(&row[c]);
      if (col.type == ColumnType::kText && text && CodePageLength(*text) > col.length) {
        errors.insert(err::kFieldTooSmall);
      }
      if (tm.props[c].required && IsNull(row[c])) errors.insert(err::kRequired);
      if (!tm.props[c].allow_zero_length && text && text->empty()) errors.insert(err::kZeroLength);
    }
    for (const IndexModel& im : tm.indexes) {
      bool any_null = AnyNull(row, im.columns);
      if (im.no_nulls && any_null) errors.insert(err::kIndexNull);
      // Rows with a Null in a unique key may repeat it. Only an index that forbids Nulls objects
      // to such a row, and that was noted just above.
      if (!im.unique || any_null) continue;
      std::string key = Key(t, im.columns, row);
      for (const auto& [oid, orow] : e.state[t]) {
        if (oid != id && !AnyNull(orow, im.columns) && Key(t, im.columns, orow) == key) {
          errors.insert(err::kDuplicateKey);
        }
      }
    }
    for (const RelModel& r : rels) {
      if (r.foreign != t || AnyNull(row, r.fcols)) continue;
      std::string key = Key(t, r.fcols, row);
      bool found = false;
      // Searches the state after the change, so a primary row that was updated by the same change
      // counts with its new key, and in a self-joined table a row may be its own primary row.
      for (const auto& [pid, prow] : e.state[r.primary]) {
        found |= !AnyNull(prow, r.pcols) && Key(r.primary, r.pcols, prow) == key;
      }
      if (!found) errors.insert(err::kRelatedRecordRequired);
    }
  }
  // The primary side of the rule. A key given up is a problem only if foreign rows still use it
  // and no primary row holds it any longer. After a cascade the foreign rows have moved or gone,
  // so they no longer count as orphans.
  for (const auto& [t, old] : e.vacated) {
    for (const RelModel& r : rels) {
      if (r.primary != t || AnyNull(old, r.pcols)) continue;
      std::string key = Key(t, r.pcols, old);
      bool held = false, orphans = false;
      for (const auto& [pid, prow] : e.state[t]) {
        held |= !AnyNull(prow, r.pcols) && Key(t, r.pcols, prow) == key;
      }
      for (const auto& [cid, crow] : e.state[r.foreign]) {
        orphans |= !AnyNull(crow, r.fcols) && Key(r.foreign, r.fcols, crow) == key;
      }
      if (orphans && !held) errors.insert(err::kRelatedRecordsExist);
    }
  }
  return errors;
}

// ---- Random values ---------------------------------------------------------------

const char* const kWords[] = {
    "perché", "città",     "caffè",      "Però",     "università", "così",   "già",
    "più",    "Niccolò",   "Forlì",      "Cantù",    "pietà",      "l'olio", "Dell'Acqua",
    "stampa", "Procedura", "RIEPILOGO",  "giacenze", "acquisti",   "è",      "ÀÈÉÌÒÙ",
    "àèéìòù", "magazzino", "3stgiacacq", "fattura",  "Nome"};

class Generator {
 public:
  // Every choice comes from this one engine, so a seed repeats the run as long as the calls keep
  // their order. The model is read at the time of each call and must outlive the generator.
  Generator(uint64_t seed, const Model* model) : rng_(seed), model_(model) {}

  // Gives 0 to n - 1. Zero is handled apart because n - 1 would wrap round to the largest size_t.
  size_t Below(size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_);
  }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  std::string Words(size_t max_chars) {
    std::string out;
    size_t chars = 0;
    while (chars < max_chars) {
      std::string w = kWords[Below(std::size(kWords))];
      if (!out.empty()) w = " " + w;
      size_t n = CodePageLength(w);
      // The first word that does not fit ends the text, so the result can be shorter than asked.
      // With max_chars 10, "fattura" (7) followed by " Nome" (5) would make 12, so "fattura" is
      // returned; a first word that is too long gives an empty string.
      if (chars + n > max_chars) break;
      out += w;
      chars += n;
    }
    return out;
  }
  // Exactly `n` characters, some accented.
  std::string Wide(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
      out += Chance(0.2) ? "è" : std::string(1, static_cast<char>('a' + Below(26)));
    return out;
  }
  std::string Bytes(size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(Below(256));
    return out;
  }

  // A value for column c of table t: mostly valid, sometimes one the rules refuse.
  Variant Value(int t, int c) {
    const TableModel& tm = model_->tables[t];
    const ColumnDef& col = tm.def().columns[c];
    const Rows& rows = model_->rows[t];
    // Columns in a unique index get a quarter of their values from existing rows and, for long
    // integers, a narrow range, so that duplicate keys come up often enough to be tested.
    bool keyed = false;
    for (const IndexModel& im : tm.indexes) {
      if (im.unique && std::count(im.columns.begin(), im.columns.end(), c)) keyed = true;
    }
    if (keyed && !rows.empty() && Chance(0.25)) {  // likely a duplicate key
      auto it = rows.begin();
      std::advance(it, Below(rows.size()));
      Variant v = it->second[c];
      // Changes only the case, to find out whether the engine's idea of a duplicate agrees with
      // the model's for text that is not byte for byte the same.
      if (auto* s = std::get_if<std::string>(&v); s && Chance(0.5)) {
        for (char& ch : *s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      }
      return v;
    }
    if (tm.fk_columns.count(c) && Chance(0.8)) return ParentValue(t, c);
    if (col.type != ColumnType::kBoolean && Chance(0.08)) return Null();
    switch (col.type) {
      case ColumnType::kBoolean: return Chance(0.5);
      case ColumnType::kByte: return static_cast<uint8_t>(Below(256));
      case ColumnType::kInteger: return static_cast<int16_t>(Below(30000));
      case ColumnType::kLong:
        // Keyed columns get 0 to 399, the others -1000 to 1998999, so negative numbers are covered
        // as well.
        return static_cast<int32_t>(keyed ? Below(400) : Below(2000000)) - (keyed ? 0 : 1000);
      case ColumnType::kCurrency: return Currency{static_cast<int64_t>(Below(100000000))};
      // Eighths, and the quarter days used for dates below, are exact in binary, so these values
      // come back from the file unchanged.
      case ColumnType::kSingle: return static_cast<float>(Below(100000)) / 8.0f;
      case ColumnType::kDouble: return static_cast<double>(Below(1000000)) / 100.0;
      case ColumnType::kDateTime: return DateTime{30000.0 + Below(20000) + Below(4) * 0.25};
      case ColumnType::kBinary: return Binary{Bytes(Below(col.length + 1u))};
      case ColumnType::kOle: return Binary{Bytes(Chance(0.3) ? Below(40) : Below(20000))};
      case ColumnType::kGuid: {
        Guid g;
        for (auto& b : g.bytes) b = static_cast<uint8_t>(Below(256));
        return g;
      }
      case ColumnType::kText: {
        if (Chance(0.08)) return std::string();
        if (Chance(0.03)) return Wide(col.length + 1u);  // too wide: refused
        if (Chance(0.2)) return Wide(col.length);
        std::string w = Words(col.length);
        // The two blanks are added without regard to the width: in a text(40) column a text of 39
        // becomes 41, which Judge then expects to be refused.
        return Chance(0.1) ? w + "  " : w;  // trailing blanks are kept in the row
      }
      case ColumnType::kMemo: {
        if (Chance(0.05)) return std::string();
        // Three bands of size: 0 to 32, 33 to 2032, and 2000 to 31999. They fall on either side of
        // the limits between inline, single-row and chained long values.
        size_t n = Chance(0.3) ? Below(33) : Chance(0.6) ? 33 + Below(2000) : 2000 + Below(30000);
        // Words may stop short of n, so the text is padded until it has the size that was drawn.
        std::string out = Words(n);
        while (CodePageLength(out) < n) out += "x";
        return out;
      }
      default: return Null();
    }
  }

  // A key of some primary row for a foreign column (or a missing one).
  Variant ParentValue(int t, int c) {
    for (const RelModel& r : model_->rels) {
      if (r.foreign != t) continue;
      for (size_t i = 0; i < r.fcols.size(); ++i) {
        if (r.fcols[i] != c) continue;
        const Rows& parents = model_->rows[r.primary];
        // Leaves only the inner loop, so another relationship on the same column can still supply
        // a value; if none does, the result is Null. Each column of a multi-column key is drawn on
        // its own, so the pair often matches no primary row.
        if (parents.empty() || Chance(0.1)) break;
        auto it = parents.begin();
        std::advance(it, Below(parents.size()));
        return it->second[r.pcols[i]];
      }
    }
    return Null();
  }

  // The table must have at least one row, because an empty one would make this read the end
  // iterator. Step ensures it by always inserting into an empty table.
  RowId AnyRow(int t) {
    auto it = model_->rows[t].begin();
    std::advance(it, Below(model_->rows[t].size()));
    return it->first;
  }

 private:
  std::mt19937_64 rng_;
  const Model* model_;
};

// ---- The run ---------------------------------------------------------------------

class ModelRun {
 public:
  ModelRun(JetFile* file, std::string path, uint64_t seed)
      : file_(file), path_(std::move(path)), seed_(seed), gen_(seed, &model_) {}

  void Load(const std::vector<std::string>& writable, const std::vector<std::string>& readonly) {
    Status s = model_.Load(file_, writable, readonly);
    ASSERT_TRUE(s.ok()) << s.ToString();
  }

  // Compares after each full batch and after the last change: 500 changes in batches of 126 are
  // compared after 126, 252, 378 and 500.
  void Run(size_t ops, size_t batch) {
    for (size_t i = 0; i < ops; ++i) {
      ASSERT_NO_FATAL_FAILURE(Step()) << "seed " << seed_ << ", change " << i;
      if ((i + 1) % batch == 0 || i + 1 == ops) {
        ASSERT_NO_FATAL_FAILURE(CompareEverything()) << "seed " << seed_ << ", after change " << i;
      }
    }
    std::cout << path_ << ": " << accepted_ << " changes accepted, " << refused_
              << " refused (seed " << seed_ << ")\n";
    // Guards against a run that proves little because nearly everything went one way. With 500
    // changes, more than 125 must be accepted and more than 10 refused.
    EXPECT_GT(accepted_, ops / 4);
    EXPECT_GT(refused_, ops / 50);
  }

 private:
  // Makes one random change twice, in an Effect and in the engine, and requires both to agree on
  // whether it is allowed. The model takes the change over only when both accept it.
  void Step() {
    std::vector<int> writable;
    for (size_t t = 0; t < model_.tables.size(); ++t) {
      if (model_.tables[t].writable) writable.push_back(static_cast<int>(t));
    }
    int t = writable[gen_.Below(writable.size())];
    TableModel& tm = model_.tables[t];
    const TableDef& def = tm.def();
    Effect e{model_.rows, {}, {}};
    // Out of 20 equal chances 8 insert, 6 update and 6 delete. An empty table can only be inserted
    // into.
    size_t kind = model_.rows[t].empty() ? 0 : gen_.Below(20);
    Status s;
    RowId id;
    std::string what;
    if (kind < 8) {
      Row row(def.columns.size(), Null());
      // `row` is what the model expects to be stored, while `values` is what the engine is given.
      // Columns left unset in `values` are for the engine to fill, with a default or an
      // autonumber.
      RowValues values(def.columns.size());
      std::vector<Variant> defaults;
      ASSERT_TRUE(NewRowValues(*file_, *tm.table, &defaults).ok());
      for (size_t c = 0; c < def.columns.size(); ++c) {
        if (def.columns[c].is_autonumber()) continue;
        if (gen_.Chance(0.15)) {
          row[c] = defaults[c];  // left unwritten: the column's default
          continue;
        }
        values[c] = row[c] = gen_.Value(t, static_cast<int>(c));
      }
      model_.Insert(&e, t, row);
      what = "insert into " + tm.name;
      s = InsertRow(*file_, *tm.table, values, &id);
    } else if (kind < 14) {
      id = gen_.AnyRow(t);
      RowValues values(def.columns.size());
      std::map<int, Variant> change;
      size_t n = 1 + gen_.Below(3);
      for (size_t k = 0; k < n; ++k) {
        // The same column may be drawn twice; the later value wins in both maps. If only
        // autonumber columns are drawn, the update changes nothing and must be accepted.
        int c = static_cast<int>(gen_.Below(def.columns.size()));
        if (def.columns[c].is_autonumber()) continue;
        values[c] = change[c] = gen_.Value(t, c);
      }
      model_.Update(&e, t, id, change, 0);
      what = "update of " + tm.name;
      s = UpdateRow(*file_, *tm.table, id, values);
    } else {
      id = gen_.AnyRow(t);
      model_.Delete(&e, t, id, 0);
      what = "delete from " + tm.name;
      s = DeleteRow(*file_, *tm.table, id);
    }
    std::set<int> expected = model_.Judge(e);
    SCOPED_TRACE(what);
    if (expected.empty()) {
      ASSERT_TRUE(s.ok()) << "the model accepts it; the engine says " << s.ToString();
      ++accepted_;
      // Present only after an insert. The row moves from the placeholder to the id that InsertRow
      // returned, so that later updates and deletes address the same row in both places.
      if (e.state[t].count(kNewRow)) {
        Row row = std::move(e.state[t][kNewRow]);
        e.state[t].erase(kNewRow);
        // Defaults the engine evaluates itself (the clock, new GUIDs) are taken from it.
        std::vector<Variant> stored;
        ASSERT_TRUE(tm.table->ReadRow(id, &stored).ok());
        for (size_t c = 0; c < row.size(); ++c) {
          if (def.columns[c].type == ColumnType::kGuid && IsNull(row[c])) row[c] = stored[c];
        }
        e.state[t][id] = std::move(row);
        for (const ColumnDef& c : def.columns) {
          if (c.is_autonumber()) ++tm.last_auto;
        }
      }
      model_.rows = std::move(e.state);
    } else {
      ASSERT_FALSE(s.ok()) << "the engine accepts what breaks rule " << *expected.begin();
      ASSERT_TRUE(expected.count(s.number()))
          << "refused with " << s.ToString() << "; the model expects " << *expected.begin();
      ++refused_;
    }
    // A cascade can change tables other than the one picked, so all are reloaded before their row
    // counts are read. The counts are checked after refused changes too, which must leave none of
    // their rows behind.
    for (TableModel& other : model_.tables) ASSERT_TRUE(other.table->Reload().ok());
    for (size_t k = 0; k < model_.tables.size(); ++k) {
      ASSERT_EQ(model_.tables[k].table->RowCount(), model_.rows[k].size()) << model_.tables[k].name;
    }
  }

  // Opens the file a second time, read-only, so the comparison sees what reached the file and not
  // what the handle being written through holds in memory.
  void CompareEverything() {
    std::unique_ptr<JetFile> fresh;
    FileOptions options;
    options.read_only = true;
    ASSERT_TRUE(JetFile::Open(path_, options, &fresh).ok());
    bool peers = oracles::UseOracles();
    for (size_t t = 0; t < model_.tables.size(); ++t) {
      const TableModel& tm = model_.tables[t];
      if (!tm.writable) continue;
      SCOPED_TRACE(tm.name);
      std::unique_ptr<Table> table;
      ASSERT_TRUE(fresh->OpenTable(tm.name, &table).ok());
      Rows ours;
      std::unique_ptr<Table::Cursor> cursor = table->NewCursor();
      for (;;) {
        bool has = false;
        ASSERT_TRUE(cursor->Next(&has).ok());
        if (!has) break;
        ASSERT_TRUE(cursor->Values(&ours[cursor->row_id()]).ok());
      }
      // Equal sizes, together with every model row being found below, also rule out extra rows in
      // the file.
      ASSERT_EQ(ours.size(), model_.rows[t].size());
      for (const auto& [id, row] : model_.rows[t]) {
        ASSERT_TRUE(ours.count(id)) << "row " << id.page << ":" << int(id.row) << " is missing";
        ASSERT_TRUE(ours[id] == row) << "row " << id.page << ":" << int(id.row) << " differs";
      }
      if (!peers) continue;
      std::vector<oracles::ColumnInfo> columns;
      for (const ColumnDef& c : tm.def().columns) columns.push_back({c.name, c.type});
      std::vector<Row> model_rows;
      for (const auto& [id, row] : model_.rows[t]) model_rows.push_back(row);
      ASSERT_EQ(oracles::MdbJsonDifference(path_, tm.name, columns, model_rows), "") << "mdb-json";
      ASSERT_EQ(oracles::MdbReaderDifference(path_, tm.name, columns, model_rows), "")
          << "mdb-reader";
    }
    ASSERT_EQ(oracles::CheckerProblems(path_), "");
  }

  JetFile* file_;
  std::string path_;
  uint64_t seed_;
  // Declared before gen_, which is built with a pointer to it.
  Model model_;
  Generator gen_;
  size_t accepted_ = 0, refused_ = 0;
};

// Prints the seed before the run starts, so that it is known even if the test crashes.
uint64_t Seed() {
  uint64_t fallback =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  uint64_t seed = EnvNumber("AGG_MODEL_SEED", fallback);
  std::cout << "model seed " << seed << " (AGG_MODEL_SEED=" << seed << " replays it)\n";
  return seed;
}

// Sanitizer builds run the engine several times slower: fewer changes there.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kDefaultOps = 150;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test for __has_feature stands in an #if of its own because a preprocessor that lacks it
// cannot parse the call, even after a false condition.
constexpr size_t kDefaultOps = 150;
#else
constexpr size_t kDefaultOps = 500;
#endif
#else
constexpr size_t kDefaultOps = 500;
#endif

size_t Ops() { return EnvNumber("AGG_MODEL_OPS", kDefaultOps); }

// Both ends of an enforced relationship must appear in one of the lists. Otherwise Load drops it,
// and the model would accept changes that the engine refuses.
struct FixtureCase {
  const char* file;
  std::vector<std::string> writable;
  std::vector<std::string> readonly;
};

class ModelWriteTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ModelWriteTest, FixtureCopyFollowsTheModel) {
  const FixtureCase& c = GetParam();
  agg::testing::TempDir dir;
  std::string path = agg::testing::CopyFixture(c.file, dir);
  if (path.empty()) GTEST_SKIP() << "fixture " << c.file << " not found in " JET3_FIXTURES_DIR;
  std::unique_ptr<JetFile> file = agg::testing::OpenJetFile(path, /*read_only=*/false);
  ASSERT_NE(file, nullptr);
  ModelRun run(file.get(), path, Seed());
  ASSERT_NO_FATAL_FAILURE(run.Load(c.writable, c.readonly));
  // A quarter of the changes plus one makes the batch, which gives about four full comparisons and
  // never a batch size of 0.
  run.Run(Ops(), Ops() / 4 + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ModelWriteTest,
    ::testing::Values(FixtureCase{"compIndexTestV1997.mdb", {"Table1"}, {}},
                      FixtureCase{"indexTestV1997.mdb", {"Table1", "Table2", "Table3"}, {}},
                      FixtureCase{"nwind.mdb",
                                  {"Customers", "Orders", "Order Details", "Shippers", "Categories",
                                   "Employees"},
                                  {"Products", "Suppliers"}}),
    [](const ::testing::TestParamInfo<FixtureCase>& p) {
      // Test names may not contain a dot, so "nwind.mdb" becomes "nwind".
      std::string n = p.param.file;
      return n.substr(0, n.find('.'));
    });

TEST(ModelWriteTest, CreatedDatabaseFollowsTheModel) {
  agg::testing::TempDir dir;
  std::string path = dir.File("creata.mdb");
  ASSERT_TRUE(CreateDatabase(path).ok());
  std::unique_ptr<JetFile> file = agg::testing::OpenJetFile(path, /*read_only=*/false);
  ASSERT_NE(file, nullptr);
  // The tables cover many column types, defaults, descending and multi-column keys and an index
  // that ignores Nulls. Sigla is unique but only 3 characters wide, so it collides often.
  for (const char* text :
       {"create table Voci (Id counter, Nome text(40) not null, Note memo, Peso double, "
        "Prezzo currency, Quanti short, Piccolo byte, Grande long, Vero bit, Quando datetime, "
        "Reale single, Dati binary(16), Foto longbinary, Codice guid, Sigla text(3) unique, "
        "Stato long default 7, constraint PK primary key (Id))",
        "create index NomeGrande on Voci (Nome desc, Grande)",
        "create table Gruppi (Codice text(10) not null, Titolo text(255), Ordine short default 1, "
        "constraint PK primary key (Codice))",
        "create index Titolo on Gruppi (Titolo)",
        "create index PesoQuando on Voci (Peso, Quando desc) with ignore null"}) {
    sql::Statement st;
    ASSERT_TRUE(sql::Parse(text, &st).ok()) << text;
    Status s;
    if (auto* t = std::get_if<sql::CreateTableStatement>(&st.body)) s = CreateTable(*file, *t);
    if (auto* i = std::get_if<sql::CreateIndexStatement>(&st.body)) s = CreateIndex(*file, *i);
    ASSERT_TRUE(s.ok()) << text << ": " << s.ToString();
  }
  // The tables were created through this same handle; the catalog is read again before Load opens
  // them by name.
  file->ReloadCatalog();
  ModelRun run(file.get(), path, Seed());
  ASSERT_NO_FATAL_FAILURE(run.Load({"Voci", "Gruppi"}, {}));
  run.Run(Ops(), Ops() / 4 + 1);
}

}  // namespace
}  // namespace jet
