/*
 * Checks that property blobs survive parsing and serializing, that lookups find known properties,
 * and that malformed bytes are refused. Real blobs come from the LvProp column of the fixture
 * databases, and the tests that use them are skipped when the fixture directory is absent. The
 * other tests build a PropertyBlob in memory, then compare its exact bytes or damage them at
 * computed offsets, so they depend on the chunk layout that Serialize produces.
 */
#include "db/schema/property_blob.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "db/schema/jet_file.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

// name -> LvProp bytes of every MSysObjects row of a fixture that has them.
std::map<std::string, std::string> FixtureBlobs(const std::string& fixture) {
  std::map<std::string, std::string> out;
  std::unique_ptr<JetFile> file;
  FileOptions ro;
  ro.read_only = true;
  std::string path = JET3_FIXTURES_DIR;  // not one chain of +: GCC 12 warns falsely (bug 105329)
  path += "/" + fixture;
  Status s = JetFile::Open(path, ro, &file);
  EXPECT_TRUE(s.ok()) << s.ToString();
  // A function that returns a value can't use ASSERT, so a failure is recorded with EXPECT and the
  // map collected so far, still empty here, is returned.
  if (!s.ok()) return out;
  std::unique_ptr<Table> objects;
  s = file->OpenTable("MSysObjects", &objects);
  EXPECT_TRUE(s.ok()) << s.ToString();
  if (!s.ok()) return out;
  int name_col = objects->def().FindColumn("Name");
  int prop_col = objects->def().FindColumn("LvProp");
  auto cursor = objects->NewCursor();
  for (bool has = true;;) {
    EXPECT_TRUE(cursor->Next(&has).ok());
    if (!has) break;
    Variant name, blob;
    EXPECT_TRUE(cursor->Value(name_col, &name).ok());
    EXPECT_TRUE(cursor->Value(prop_col, &blob).ok());
    // Rows whose LvProp holds no binary value, such as Null, are left out. If two objects share a
    // name, the later row replaces the earlier one.
    if (auto* b = std::get_if<Binary>(&blob)) out[std::get<std::string>(name)] = b->bytes;
  }
  return out;
}

bool HaveFixtures() { return fs::exists(JET3_FIXTURES_DIR); }

TEST(PropertyBlobTest, ParsesEveryBlobAccessWroteAndRoundTripsIt) {
  if (!HaveFixtures()) GTEST_SKIP() << "no fixtures at " << JET3_FIXTURES_DIR;
  int blobs = 0;
  for (const auto& entry : fs::directory_iterator(JET3_FIXTURES_DIR)) {
    if (entry.path().extension() != ".mdb") continue;
    for (const auto& [name, bytes] : FixtureBlobs(entry.path().filename().string())) {
      SCOPED_TRACE(entry.path().filename().string() + " " + name);
      PropertyBlob blob;
      Status s = PropertyBlob::Parse(bytes, name, &blob);
      ASSERT_TRUE(s.ok()) << s.ToString();
      PropertyBlob again;
      // The round trip is judged on the parsed content, not on equal bytes, so Serialize may lay a
      // blob out differently from the original.
      ASSERT_TRUE(PropertyBlob::Parse(blob.Serialize(), name, &again).ok());
      // The sizes are asserted before the loops because both blobs are indexed with the same
      // positions.
      ASSERT_EQ(again.groups.size(), blob.groups.size());
      for (size_t g = 0; g < blob.groups.size(); ++g) {
        EXPECT_EQ(again.groups[g].name, blob.groups[g].name);
        ASSERT_EQ(again.groups[g].properties.size(), blob.groups[g].properties.size());
        for (size_t p = 0; p < blob.groups[g].properties.size(); ++p) {
          const Property& a = blob.groups[g].properties[p];
          const Property& b = again.groups[g].properties[p];
          EXPECT_EQ(b.name, a.name);
          EXPECT_EQ(b.type, a.type);
          EXPECT_EQ(b.flags, a.flags);
          EXPECT_EQ(b.value, a.value);
        }
      }
      ++blobs;
    }
  }
  // Keeps the test from passing after finding few or no blobs.
  EXPECT_GT(blobs, 100);
}

TEST(PropertyBlobTest, FindsNorthwindsColumnProperties) {
  if (!HaveFixtures()) GTEST_SKIP() << "no fixtures at " << JET3_FIXTURES_DIR;
  auto blobs = FixtureBlobs("nwind.mdb");
  ASSERT_TRUE(blobs.count("Products"));
  PropertyBlob products;
  ASSERT_TRUE(PropertyBlob::Parse(blobs["Products"], "Products", &products).ok());
  // The odd letter case is deliberate: column and property names must both be found whatever their
  // case.
  const Property* required = products.Find(PropertyTarget::kColumn, "productname", "REQUIRED");
  ASSERT_NE(required, nullptr);
  EXPECT_EQ(required->type, ColumnType::kBoolean);
  EXPECT_TRUE(required->AsBool());
  const Property* dflt = products.Find(PropertyTarget::kColumn, "UnitPrice", "DefaultValue");
  ASSERT_NE(dflt, nullptr);
  // A default is kept as expression text, so the value is the string "0" even though the column
  // holds a price.
  EXPECT_EQ(dflt->type, ColumnType::kMemo);
  EXPECT_EQ(dflt->flags, kPropertyFlagDdl);
  EXPECT_EQ(dflt->value, "0");
  EXPECT_EQ(products.Find(PropertyTarget::kColumn, "NoSuchColumn", "Required"), nullptr);
  // The table's own properties are looked up as the object target with an empty name.
  EXPECT_NE(products.Find(PropertyTarget::kObject, "", "Description"), nullptr);
}

TEST(PropertyBlobTest, SerializesNamesInOrderOfFirstUse) {
  PropertyBlob blob;
  blob.FindOrAdd(PropertyTarget::kColumn, "A")->Set(BoolProperty("Required", true));
  PropertyGroup* b = blob.FindOrAdd(PropertyTarget::kColumn, "B");
  b->Set(TextProperty("DefaultValue", "\"x\""));
  b->Set(BoolProperty("Required", false));
  b->Set(BoolProperty("required", true));        // replaces, letter case ignored
  blob.FindOrAdd(PropertyTarget::kColumn, "C");  // no properties: left out
  // The length is given explicitly because the literal contains zero bytes, at which a plain C
  // string would end. Each chunk's size includes its 6-byte header: names are 6 + (2 + 8) + (2 +
  // 12) = 30, column A is 6 + 7 + 9 = 22 and column B is 6 + 7 + 11 + 9 = 33. Properties refer to
  // names by index, Required being 0 and DefaultValue 1, so B's first record carries index 1.
  const std::string expected(
      "KKD\0"
      "\x1e\0\0\0\x80\0"  // names chunk, 30 bytes
      "\x08\0Required\x0c\0DefaultValue"
      "\x16\0\0\0\x01\0"  // column A, 22 bytes
      "\x07\0\0\0\x01\0A"
      "\x09\0\x01\x01\0\0\x01\0\x01"
      "\x21\0\0\0\x01\0"  // column B, 33 bytes
      "\x07\0\0\0\x01\0B"
      "\x0b\0\x01\x0c\x01\0\x03\0\"x\""
      "\x09\0\x01\x01\0\0\x01\0\x01",
      4 + 30 + 22 + 33);
  EXPECT_EQ(blob.Serialize(), expected);
  // With no properties there is no names chunk either, only the four leading bytes.
  EXPECT_EQ(PropertyBlob().Serialize(), std::string("KKD\0", 4));
}

TEST(PropertyBlobTest, RefusesDamagedBlobs) {
  PropertyBlob good;
  good.FindOrAdd(PropertyTarget::kObject, "")
      ->Set(TextProperty("Description", "table", ColumnType::kText));
  good.FindOrAdd(PropertyTarget::kColumn, "Col")->Set(BoolProperty("Required", true));
  const std::string bytes = good.Serialize();
  // Every truncation either parses as a shorter blob or is refused, never read past.
  for (size_t n = 0; n < bytes.size(); ++n) {
    PropertyBlob out;
    Status s = PropertyBlob::Parse(bytes.substr(0, n), "cut", &out);
    if (!s.ok()) {
      EXPECT_EQ(s.number(), err::kCorrupt);
    }
  }
  // Each case overwrites one byte of a good blob. The last offset skips the magic (4), the names
  // chunk (6 + 13 + 10), the object group's header (6) and its empty-name block (6), then 4 bytes
  // of the first record, reaching the name index. That puts 9 there when only two names exist.
  struct Case {
    const char* what;
    size_t at;
    char value;
  } cases[] = {
      {"magic", 0, 'X'},
      {"chunk length too long", 4, '\x7f'},
      {"unknown chunk type", 8, '\x05'},
      {"name index out of range", 4 + 6 + 2 + 11 + 2 + 8 + 6 + 6 + 4, '\x09'},
  };
  for (const Case& c : cases) {
    std::string bad = bytes;
    bad[c.at] = c.value;
    PropertyBlob out;
    Status s = PropertyBlob::Parse(bad, "blob", &out);
    EXPECT_EQ(s.number(), err::kCorrupt) << c.what;
    // The message must contain the name given to Parse, so that an error can be traced to its
    // object.
    EXPECT_NE(s.description().find("blob"), std::string::npos) << c.what;
  }
  PropertyBlob no_names;
  // The lengths here are consistent, 4 + 12 bytes with an inner block of 6, and the group holds no
  // property; it is refused because no names chunk comes before it.
  EXPECT_EQ(
      PropertyBlob::Parse(std::string("KKD\0\x0c\0\0\0\x01\0\x06\0\0\0\0\0", 16), "x", &no_names)
          .number(),
      err::kCorrupt);
}

}  // namespace
}  // namespace jet
