// The Jet SQL grammar: statements that parse, with the tree they give, and
// statements that fail, with the position the message points at.
#include "db/sql/parser.h"

#include <gtest/gtest.h>

#include <string>

namespace jet::sql {
namespace {

// The comma goes in once `out` holds something, so an empty list gives an empty string and the
// names A and B give `A,B`.
std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// A null expression stands for a statement without a where clause and adds nothing: `Delete from
// T` renders as `delete from T #0`.
std::string Where(const ExprPtr& e) { return e ? " where " + ToString(*e) : ""; }

// One line per statement, every field that the statement carries.
std::string Render(const Statement& st) {
  // std::visit needs an overload for each type the body can hold, so a new kind of statement does
  // not compile here until it has a rendering. A field left out of its overload would let a wrong
  // parse of that field pass the tables below unnoticed.
  struct Visitor {
    std::string operator()(const SelectStatement& s) const {
      // The tree holds `*` as an empty column list, so the star is put back here.
      return "select " + (s.columns.empty() ? "*" : Join(s.columns)) + " from " + s.table +
             Where(s.where);
    }
    std::string operator()(const DeleteStatement& s) const {
      return "delete from " + s.table + Where(s.where);
    }
    std::string operator()(const InsertStatement& s) const {
      std::string values;
      for (const ExprPtr& v : s.values) values += (values.empty() ? "" : ",") + ToString(*v);
      // An Insert without a column list shows empty parentheses, as in `insert T () (?0,-1,null)`,
      // which keeps it apart from one that names its columns.
      return "insert " + s.table + " (" + Join(s.columns) + ") (" + values + ")";
    }
    std::string operator()(const UpdateStatement& s) const {
      std::string sets;
      // The target column is printed bare, while the value goes through ToString, which puts
      // column names in brackets: `[B C] = "two", D = E` becomes `B C='two',D=[E]`.
      for (const Assignment& a : s.assignments)
        sets += (sets.empty() ? "" : ",") + a.column + "=" + ToString(*a.value);
      return "update " + s.table + " set " + sets + Where(s.where);
    }
    std::string operator()(const CreateTableStatement& s) const {
      std::string out = "table " + s.table;
      for (const ColumnDefinition& c : s.columns) {
        // The type is printed as its number, so the expected trees also pin the enumeration's
        // values: a memo is 12, a long is 4, and a counter is 4 with ` auto` after it.
        out += " | " + c.name + " " + std::to_string(static_cast<int>(c.type));
        // Size 0 means there is no width to show. A text column declared without a width does show
        // one, since its definition carries 50: `A text` gives `A 10(50)`.
        if (c.size) out += "(" + std::to_string(c.size) + ")";
        if (c.auto_number) out += " auto";
        if (c.not_null) out += " notnull";
        if (c.unique) out += " unique";
        if (c.primary_key) out += " pk";
        // The flag decides, not the value, because `default null` is a default as well and must
        // show as `default=null`. The text is the spelling in the statement, so `default Yes`
        // stays `Yes`.
        if (c.has_default) out += " default=" + c.default_text;
      }
      // Named constraints come after all columns, even those written on a column: `A long
      // constraint PK primary key` gives `constraint PK pk(A)` and no ` pk` on the column itself.
      // An unnamed `primary key` sets the column's flag instead.
      for (const TableConstraint& k : s.constraints)
        out += " | constraint " + k.name +
               (k.kind == ConstraintKind::kPrimaryKey ? " pk(" : " unique(") + Join(k.columns) +
               ")";
      return out;
    }
    std::string operator()(const CreateIndexStatement& s) const {
      std::string cols;
      // Ascending is the default and prints nothing, so `B asc` and a plain `B` render alike.
      for (const IndexColumn& c : s.columns)
        cols += (cols.empty() ? "" : ",") + c.name + (c.descending ? " desc" : "");
      // The flags print independently, which shows that `with primary` sets two of them: the index
      // comes out as ` unique primary` though the statement does not say unique.
      return std::string("index ") + s.index + " on " + s.table + " (" + cols + ")" +
             (s.unique ? " unique" : "") + (s.primary ? " primary" : "") +
             (s.disallow_null ? " disallow-null" : "") + (s.ignore_null ? " ignore-null" : "");
    }
  };
  // The parameter count ends the line of each kind of statement, so a miscounted `?` fails a case
  // even when its tree is right.
  return std::visit(Visitor{}, st.body) + " #" + std::to_string(st.parameter_count);
}

// The rendered line must equal `tree` in full, so a change to Render or ToString means changing
// the tables too.
struct ParseCase {
  const char* sql;
  const char* tree;
};

TEST(SqlParserTest, StatementsGiveTheirTrees) {
  // Parameters are numbered from 0 in reading order. Between has no node of its own: `A between 1
  // and ?` becomes `(and (>= [A] 1) (<= [A] ?0))`, and `not between` wraps that in `not`. Chains
  // of one operator group to the left, so `a and b and c` gives `(and (and a b) c)`. A sign is
  // folded into its number, and slashed dates read month first, so `#1/2/99 10:30 PM#` is 2
  // January 1999.
  const ParseCase cases[] = {
      // The update's own three statements.
      {"Delete * from Stampe where Nome like '3stgiacacq*'",
       "delete from Stampe where (like [Nome] '3stgiacacq*') #0"},
      {"Select * from Reports where Report = ?", "select * from Reports where (= [Report] ?0) #1"},
      {"SELECT * FROM Stampe WHERE Procedura = ? AND Nome = ?;",
       "select * from Stampe where (and (= [Procedura] ?0) (= [Nome] ?1)) #2"},
      // Names bare and bracketed, keywords in any case.
      {"select A, [My Col] from [Order Details]", "select A,My Col from Order Details #0"},
      {"sElEcT [Select] FrOm t", "select Select from t #0"},
      {"Delete from T", "delete from T #0"},
      {"Select * from T where T.A = 1 and [T].[B C] = 2",
       "select * from T where (and (= [T].[A] 1) (= [T].[B C] 2)) #0"},
      // Precedence: not > and > or; parentheses.
      {"Select * from T where A = 1 or B = 2 and not C = 3",
       "select * from T where (or (= [A] 1) (and (= [B] 2) (not (= [C] 3)))) #0"},
      {"Select * from T where (A = 1 or B = 2) and C <> 3",
       "select * from T where (and (or (= [A] 1) (= [B] 2)) (<> [C] 3)) #0"},
      {"Select * from T where not not A", "select * from T where (not (not [A])) #0"},
      // Every operator and literal.
      {"Select * from T where A < 1 and B <= -2.5 and C > +3 and D >= 1e3",
       "select * from T where (and (and (and (< [A] 1) (<= [B] -2.5)) (> [C] 3)) (>= [D] 1000)) "
       "#0"},
      {"Select * from T where A between 1 and ? and B not between 'a' and 'b'",
       "select * from T where (and (and (>= [A] 1) (<= [A] ?0)) (not (and (>= [B] 'a') (<= [B] "
       "'b')))) #1"},
      {"Select * from T where A is null or B is not null or C not like \"x*\"",
       "select * from T where (or (or (is-null [A]) (is-not-null [B])) (not-like [C] 'x*')) #0"},
      {"Select * from T where A = 'O''Brien' and B = \"say \"\"hi\"\"\"",
       "select * from T where (and (= [A] 'O''Brien') (= [B] 'say \"hi\"')) #0"},
      {"Select * from T where A = true or A = False or A = yes or A = NO or A = null",
       "select * from T where (or (or (or (or (= [A] true) (= [A] false)) (= [A] true)) "
       "(= [A] false)) (= [A] null)) #0"},
      {"Select * from T where D = #2026-12-18# or D = #12/18/2026# or D = #1/2/99 10:30 PM#",
       "select * from T where (or (or (= [D] #2026-12-18#) (= [D] #2026-12-18#)) "
       "(= [D] #1999-01-02 22:30:00#)) #0"},
      {"Select * from T where A = 2147483647 or A = 2147483648 or A = .5",
       "select * from T where (or (or (= [A] 2147483647) (= [A] 2147483648)) (= [A] 0.5)) #0"},
      {"Select * from T where ? = A", "select * from T where (= ?0 [A]) #1"},
      // Insert, Update.
      {"Insert into T (A, B) values ('x', #12/18/2026#)", "insert T (A,B) ('x',#2026-12-18#) #0"},
      {"insert into [T] values (?, -1, null)", "insert T () (?0,-1,null) #1"},
      {"Update T set A = 1, [B C] = \"two\", D = E where C like '[!a-z]#?*'",
       "update T set A=1,B C='two',D=[E] where (like [C] '[!a-z]#?*') #0"},
      {"Update T set A = ? where B = ?", "update T set A=?0 where (= [B] ?1) #2"},
  };
  for (const ParseCase& c : cases) {
    Statement st;
    Status s = Parse(c.sql, &st);
    // A failed parse ends the test, as there would be no tree to render; a wrong tree is merely
    // recorded and the remaining cases still run.
    ASSERT_TRUE(s.ok()) << c.sql << ": " << s.ToString();
    EXPECT_EQ(Render(st), c.tree) << c.sql;
  }
}

TEST(SqlParserTest, CreateStatementsGiveTheirDefinitions) {
  // Column constraints may follow one another in one definition: `B text(3) constraint U unique
  // constraint N not null` sets notnull on the column and lists U among the table's constraints,
  // while the name N does not appear.
  const ParseCase cases[] = {
      {"Create table T (A text(50) not null, B memo, C counter, D long default 0, "
       "E text(10) unique, constraint PK primary key (C))",
       "table T | A 10(50) notnull | B 12 | C 4 auto | D 4 default=0 | E 10(10) unique"
       " | constraint PK pk(C) #0"},
      {"create table [My T] (A text, B byte, C short, D currency, E single, F double, "
       "G datetime, H bit, I longbinary, J binary(16), K guid primary key)",
       "table My T | A 10(50) | B 2 | C 3 | D 5 | E 6 | F 7 | G 8 | H 1 | I 11 | J 9(16)"
       " | K 15 pk #0"},
      {"Create table T (A text(5) default \"abc\", B text default 'x''y', C bit default Yes, "
       "D double default -1.5, E datetime default #1/2/2003#, F long default null)",
       "table T | A 10(5) default=\"abc\" | B 10(50) default='x''y' | C 1 default=Yes"
       " | D 7 default=-1.5 | E 8 default=#1/2/2003# | F 4 default=null #0"},
      {"Create table T (A long constraint PK primary key, B text(3) constraint U unique "
       "constraint N not null, constraint U2 unique (A, B));",
       "table T | A 4 | B 10(3) notnull | constraint PK pk(A) | constraint U unique(B)"
       " | constraint U2 unique(A,B) #0"},
      {"Create index I on T (A)", "index I on T (A) #0"},
      {"Create unique index I on T (A desc, B asc, [C D])",
       "index I on T (A desc,B,C D) unique #0"},
      {"create index PrimaryKey on T (A) with primary",
       "index PrimaryKey on T (A) unique primary #0"},
      {"create index I on T (A) with disallow null", "index I on T (A) disallow-null #0"},
      {"create index I on T (A) with ignore null;", "index I on T (A) ignore-null #0"},
  };
  for (const ParseCase& c : cases) {
    Statement st;
    Status s = Parse(c.sql, &st);
    ASSERT_TRUE(s.ok()) << c.sql << ": " << s.ToString();
    EXPECT_EQ(Render(st), c.tree) << c.sql;
  }
}

TEST(SqlParserTest, DefaultKeepsItsValueBesideItsText) {
  Statement st;
  ASSERT_TRUE(Parse("Create table T (A long default -7, B text default 'a''b', "
                    "C bit default no, D datetime default #2026-12-18#)",
                    &st)
                  .ok());
  // This refers into `st`, so it holds as long as `st` is not parsed into again.
  const auto& cols = std::get<CreateTableStatement>(st.body).columns;
  // Both the type and the value must agree: the literal is an int32_t, and a variant holding -7 as
  // a double would not be equal.
  EXPECT_EQ(cols[0].default_value, Variant(int32_t{-7}));
  // The value has the doubled quote reduced to one, whereas the default's text keeps the spelling
  // with two.
  EXPECT_EQ(cols[1].default_value, Variant(std::string("a'b")));
  EXPECT_EQ(cols[2].default_value, Variant(false));
  // This must be an ASSERT: std::get on the next line throws if the value is held as another type.
  ASSERT_TRUE(std::holds_alternative<DateTime>(cols[3].default_value));
  // Days count from 30 December 1899: 1 January 2026 is day 46023, and 18 December comes 351 days
  // later, which gives 46374.
  EXPECT_DOUBLE_EQ(std::get<DateTime>(cols[3].default_value).days, 46374.0);  // 2026-12-18
}

struct ErrorCase {
  const char* sql;
  // Counted from 1. An error at the end of a statement points one past its last character, so
  // `Select * from`, 13 characters long, fails at 14.
  size_t position;
  const char* says;  // a part of the message
};

TEST(SqlParserTest, ErrorsNameThePositionAndWhatWasExpected) {
  // The position is where the offending token starts. An unclosed literal or bracket is reported
  // at its opening mark, so `'abc` gives 27, not the end of the text. A wrong number of values
  // points at the parenthesis that opens the list, and `-B` points at the B, after the sign.
  // Trailing blanks count: `A = ` with nothing after it fails at 27, past the blank in column 26.
  const ErrorCase cases[] = {
      {"", 1, "expected Select, Delete, Insert, Update or Create but found end of statement"},
      {"Selec * from T", 1, "expected Select"},
      {"Select * form T", 10, "expected 'from' but found 'form'"},
      {"Select from T", 8, "expected a column name or '*' but found 'from'"},
      {"Select * from", 14, "expected a table name but found end of statement"},
      {"Select * from T where", 22, "expected a value but found end of statement"},
      {"Select * from T where A = ", 27, "expected a value"},
      {"Select * from T where A == 1", 26, "expected a value but found '='"},
      {"Select * from T where A = 1 B = 2", 29, "expected end of statement but found 'B'"},
      {"Select * from T where (A = 1", 29, "expected ')'"},
      {"Select * from T where A = 'abc", 27, "text literal has no closing quote"},
      {"Select * from T where A = #2026-02-30#", 27, "is not a valid date"},
      {"Select * from T where A = #12/18/2026", 27, "date literal has no closing '#'"},
      {"Select * from [T where A = 1", 15, "name in brackets has no closing ']'"},
      {"Select * from [] ", 15, "empty name in brackets"},
      {"Select * from T where A = 1 !", 29, "unexpected character '!'"},
      {"Select * from T where A = 1 \x01", 29, "unexpected character 0x01"},
      {"Select * from T where A is 1", 28, "expected 'null'"},
      {"Select * from T where A like", 29, "expected a value"},
      {"Select * from T where A = -B", 28, "expected a number but found 'B'"},
      {"Select * from T where A = 1;;", 29, "expected end of statement but found ';'"},
      {"Delete * T", 10, "expected 'from'"},
      {"Insert T (A) values (1)", 8, "expected 'into'"},
      {"Insert into T (A, B) values (1)", 29, "1 values for 2 columns"},
      {"Insert into T (A) values (B)", 27, "expected a value but found 'B'"},
      {"Update T A = 1", 10, "expected 'set'"},
      {"Update T set A = (B = 1)", 18, "expected a value or a column"},
      {"Create T (A long)", 8, "expected 'table', 'index' or 'unique index'"},
      {"Create table T (A lung)", 19, "expected a column type but found 'lung'"},
      {"Create table T (A text(256))", 24, "a width must be from 1 to 255"},
      {"Create table T (A text(x))", 24, "expected a width"},
      {"Create table T (A long default B)", 32, "expected a value but found 'B'"},
      {"Create table T (constraint PK foreign key (A))", 31, "expected 'primary key' or 'unique'"},
      {"Create index I on T (A) with everything", 30, "expected 'primary', 'disallow null'"},
      {"Create index I T (A)", 16, "expected 'on'"},
      // Positions count characters, not bytes: "é" is one.
      {"Select * from T where Cittá = 'x' zz", 35, "expected end of statement but found 'zz'"},
  };
  for (const ErrorCase& c : cases) {
    Statement st;
    Status s = Parse(c.sql, &st);
    ASSERT_FALSE(s.ok()) << c.sql;
    EXPECT_EQ(s.number(), err::kSyntaxError) << c.sql;
    // The colon closes the number. Without it, an expected position of 2 would also be found in
    // `position 29`.
    EXPECT_NE(s.description().find("position " + std::to_string(c.position) + ":"),
              std::string::npos)
        << c.sql << " -> " << s.description();
    EXPECT_NE(s.description().find(c.says), std::string::npos)
        << c.sql << " -> " << s.description();
  }
}

TEST(SqlParserTest, HostileNestingFailsInsteadOfExhaustingTheStack) {
  // The parentheses are left open on purpose: the depth limit has to stop the parser long before
  // it could miss a `)`, and the message checked below tells the two errors apart.
  std::string deep = "Select * from T where " + std::string(100000, '(') + "A = 1";
  Statement st;
  Status s = Parse(deep, &st);
  EXPECT_EQ(s.number(), err::kSyntaxError);
  EXPECT_NE(s.description().find("nested too deeply"), std::string::npos);

  // A chain of `not` nests without parentheses, so it needs the limit as well. Any number of them
  // is valid grammar, as `not not A` shows above, so a syntax error here can come from a limit
  // alone.
  std::string nots = "Select * from T where ";
  for (int i = 0; i < 50000; ++i) nots += "not ";
  EXPECT_EQ(Parse(nots + "A", &st).number(), err::kSyntaxError);

  // Nothing is nested in this text, but `or` groups to the left, so each term makes the tree one
  // level deeper. It is refused with a message of its own, `too complex`.
  std::string wide = "Select * from T where A = 1";
  for (int i = 0; i < 20000; ++i) wide += " or A = 1";
  s = Parse(wide, &st);
  EXPECT_EQ(s.number(), err::kSyntaxError);
  EXPECT_NE(s.description().find("too complex"), std::string::npos);
}

TEST(SqlParserTest, ParameterCountIsChecked) {
  Statement st;
  // The markers of the set list and the where clause share one count: one in the first and two in
  // the second make 3.
  ASSERT_TRUE(Parse("Update T set A = ? where B = ? and C = ?", &st).ok());
  EXPECT_EQ(st.parameter_count, 3);
  // Too few parameters have their own error number, which callers can test for; for too many, the
  // message is what is checked.
  EXPECT_EQ(CheckParameterCount(st, 2).number(), err::kTooFewParameters);
  EXPECT_NE(CheckParameterCount(st, 2).description().find("Expected 3"), std::string::npos);
  EXPECT_TRUE(CheckParameterCount(st, 3).ok());
  Status more = CheckParameterCount(st, 4);
  EXPECT_FALSE(more.ok());
  EXPECT_NE(more.description().find("Too many parameters"), std::string::npos);
}

TEST(SqlParserTest, TextThatLooksLikeSqlStaysOneLiteral) {
  Statement st;
  // Inside the literal each `''` is one quote, so its value is `x' or '1'='1`. Were the literal to
  // end at the first quote, an `or` node would appear in the tree.
  ASSERT_TRUE(Parse("Select * from T where A = 'x'' or ''1''=''1'", &st).ok());
  // ToString doubles the quotes again, so the literal reads as it was typed, and the whole
  // condition is a single `=`.
  EXPECT_EQ(ToString(*std::get<SelectStatement>(st.body).where), "(= [A] 'x'' or ''1''=''1')");
}

}  // namespace
}  // namespace jet::sql
