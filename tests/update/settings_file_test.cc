// The installation settings file: value rules, the path it is read from, and
// how reading fails.
#include <cstdlib>

#include <gtest/gtest.h>

#include "update/file_status.h"
#include "update/settings_file.h"
#include "update/support/faulty_file_system.h"
#include "update/support/test_drive.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace aggiornamento {
namespace {

using agg::testing::FaultyFileSystem;
using agg::testing::OnDrive;
using agg::testing::Op;
using agg::testing::TempDir;
using agg::testing::WriteFileBytes;

// Gives its bytes a few at a time, so that values cross chunk boundaries.
class BytesFile : public InputFile {
 public:
  BytesFile(std::string bytes, size_t step) : bytes_(std::move(bytes)), step_(step) {}
  jet::Status Read(size_t max, std::string* chunk) override {
    // The smallest of the caller's limit, the step and what is left. At the end of the bytes n is
    // 0, and the reader gets an empty chunk with an OK status.
    size_t n = std::min({max, step_, bytes_.size() - pos_});
    *chunk = bytes_.substr(pos_, n);
    pos_ += n;
    return jet::Status::OK();
  }

 private:
  std::string bytes_;
  size_t step_;
  size_t pos_ = 0;
};

// Values "v1".."v<n>" joined by `sep`, with `third` in place of the third.
std::string Values(int n, const std::string& sep, const std::string& third = "v3") {
  std::string s;
  // `third` goes in as it stands, so a case brings its own quotes or blanks: Values(4, ",",
  // "\"x\"") gives v1,v2,"x",v4. With n below 3 it is not used.
  for (int i = 1; i <= n; ++i) s += (i > 1 ? sep : "") + (i == 3 ? third : "v" + std::to_string(i));
  return s;
}

// Like Values, but with each value in double quotes. The numbers start at v1 wherever the text is
// appended, so after three leading values the fourth value reads v1, not v4.
std::string Quoted(int n, const std::string& sep) {
  std::string s;
  for (int i = 1; i <= n; ++i)
    s += (i > 1 ? sep : "") + std::string("\"v") + std::to_string(i) + "\"";
  return s;
}

// What one read gave: the error number, 0 for success, and the values.
struct Outcome {
  int error = 0;
  std::vector<std::string> values;
};

// Reads `bytes` in chunks of at most `step` with the default code page. The vector is new for each
// call, so values found in it after a failure can only come from that read.
Outcome Read(const std::string& bytes, size_t step) {
  BytesFile file(bytes, step);
  Outcome out;
  jet::Status s = ReadSettingsValues(file, "Workspace.set", jet::CodePage(), &out.values);
  out.error = s.number();
  return out;
}

// The cases hold at least eighteen values, however the text is put together: a, b, the blank line
// and Quoted(15) make 18. What follows the eighteenth, such as a nineteenth value or an unclosed
// quote, must neither fail nor show up in the result.
TEST(SettingsValues, ReadByTheValueRules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string third;  // expected data folder
  } cases[] = {
      {"quoted, commas, one line", Quoted(18, ",") + "\r\n", "v3"},
      {"quoted, one per line", Quoted(18, "\r\n") + "\r\n", "v3"},
      {"quoted, mixed", "\"v1\",\"v2\"\r\n\"C:\\Dati\"," + Quoted(15, "\r\n") + "\r\n", "C:\\Dati"},
      {"unquoted", Values(18, ",", "C:\\Programmi\\Tarvigo\\Dati") + "\r\n",
       "C:\\Programmi\\Tarvigo\\Dati"},
      {"quoted comma belongs to the value", Values(18, ",", "\"C:\\Dati, vecchi\"") + "\r\n",
       "C:\\Dati, vecchi"},
      {"two commas give empty text", "\"a\",\"b\",,\"d\"," + Quoted(14, ",") + "\r\n", ""},
      {"a blank line is an empty value", "a\r\nb\r\n\r\n" + Quoted(15, "\r\n") + "\r\n", ""},
      {"digits stay text", Values(18, ",", "0042"), "0042"},
      {"a date stays text", Values(18, ",", "#1999-12-31#"), "#1999-12-31#"},
      {"nineteen values", Values(19, ","), "v3"},
      {"trailing text", Values(18, ",") + "\r\ngarbage \"unclosed", "v3"},
      {"last value without line end", Values(18, ","), "v3"},
      {"lone LF line ends", Values(18, "\n"), "v3"},
      {"lone CR line ends", Values(18, "\r"), "v3"},
      {"blanks around unquoted values are dropped", Values(18, " ,\t", " C:\\Dati X "),
       "C:\\Dati X"},
      {"blanks inside quotes stay", Values(18, ",", "  \" C:\\Dati \"  "), " C:\\Dati "},
      {"text after a closing quote is skipped", Values(18, ",", "\"C:\\Dati\"xy\"z\""), "C:\\Dati"},
      {"a doubled quote is no escape", Values(18, ",", "\"C:\\\"\"Dati\""), "C:\\"},
      {"a quote inside an unquoted value is dropped", Values(18, ",", "C:\\Da\"ti"), "C:\\Dati"},
      {"line end inside quotes", Values(18, ",", "\"C:\\Da\r\nti\""), "C:\\Da\r\nti"},
      {"comma before a line end is one delimiter", "v1,\r\nv2,\r\nv3,\r\n" + Values(15, ",\r\n"),
       "v3"},
      {"unclosed quote runs to the end", Values(17, ",") + ",\"v18", "v3"},
      {"blanks only before the end are an empty last value", Values(17, ",") + ",  ", "v3"},
  };
  for (const Case& c : cases) {
    // Step 1 parts every CR from its LF and every quote from its neighbours, 7 cuts at varying
    // places, and 4096 gives each of these texts in one chunk. The result must not depend on the
    // cut.
    for (size_t step : {size_t{1}, size_t{7}, size_t{4096}}) {
      Outcome out = Read(c.bytes, step);
      ASSERT_EQ(out.error, 0) << c.name;
      // An assertion that ends the test, since the next line indexes the vector.
      ASSERT_EQ(out.values.size(), 18u) << c.name;
      EXPECT_EQ(out.values[2], c.third) << c.name << " (step " << step << ")";
    }
  }
  // The empty third value still takes up its position, so "d" is at index 3 and not at 2.
  Outcome out = Read("\"a\",\"b\",,\"d\"," + Quoted(14, ","), 4096);
  EXPECT_EQ(out.values[3], "d");  // later values keep their positions
  // The quoted comma must not split the value, or y would land at index 3 in place of v4.
  out = Read(Values(18, ",", "\"x,y\""), 4096);
  EXPECT_EQ(out.values[3], "v4");
}

// A comma that ends the text does not open an eighteenth value, and neither does a comma with its
// line end. Blanks after such a comma do, as the case ",  " in the test above shows.
TEST(SettingsValues, FewerThanEighteenValuesFail) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"three values", Values(3, ",") + "\r\n"},
      {"seventeen values", Quoted(17, ",") + "\r\n"},
      {"seventeen values and a final comma", Values(17, ",") + ","},
      {"seventeen per line and a final comma", Values(17, "\r\n") + ",\r\n"},
  };
  for (const Case& c : cases) {
    Outcome out = Read(c.bytes, 4096);
    EXPECT_EQ(out.error, fserr::kInputPastEnd) << c.name;
    EXPECT_TRUE(out.values.empty()) << c.name;  // no partial result
  }
}

// The third value carries one byte above 7F, whose meaning depends on the code page: E0 is à in
// the default one, F1 is ń in 1250 but ñ in 1252. The second read reuses the vector, so it must
// replace the old values; appending would leave Città at index 2.
TEST(SettingsValues, ConvertsFromTheCodePage) {
  jet::CodePage cp1250;
  ASSERT_TRUE(jet::CodePage::ForNumber(1250, &cp1250).ok());
  BytesFile file(Values(18, ",", "C:\\Citt\xe0"), 4096);
  std::vector<std::string> values;
  ASSERT_TRUE(ReadSettingsValues(file, "w", jet::CodePage(), &values).ok());
  EXPECT_EQ(values[2], "C:\\Città");
  BytesFile file2(Values(18, ",", "C:\\Gda\xf1sk"), 4096);
  ASSERT_TRUE(ReadSettingsValues(file2, "w", cp1250, &values).ok());
  EXPECT_EQ(values[2], "C:\\Gdańsk");
}

// Plain joining of text: a final backslash is not merged, blanks are not trimmed, and an empty
// folder gives a path from the root of the current drive.
TEST(SettingsFilePath, IsTheFolderTextFollowedByTheSuffix) {
  EXPECT_EQ(SettingsFilePath("C:\\Programmi\\Tarvigo"),
            "C:\\Programmi\\Tarvigo\\Set\\Workspace.set");
  EXPECT_EQ(SettingsFilePath("C:\\Programmi\\Tarvigo\\"),
            "C:\\Programmi\\Tarvigo\\\\Set\\Workspace.set");
  EXPECT_EQ(SettingsFilePath(""), "\\Set\\Workspace.set");
  EXPECT_EQ(SettingsFilePath(" C:\\T "), " C:\\T \\Set\\Workspace.set");
}

// Gives each test its own drive C: with an empty Set folder, and a recording file system over it.
class ReadDataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = drive_.NewFileSystem();
    fs_ = std::make_unique<FaultyFileSystem>(base_.get());
    agg::testing::MakeFolders(drive_.c() + "/Programmi/Tarvigo/Set");
#ifndef _WIN32  // elsewhere the ANSI code page follows the locale; Windows has its own
    const char* old = std::getenv("LC_ALL");
    had_locale_ = old != nullptr;
    // Copied at once, because setenv may overwrite or free the text that getenv pointed to.
    if (had_locale_) old_locale_ = old;
    setenv("LC_ALL", "it_IT.UTF-8", 1);
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    // A variable that was not set is removed again, since an empty LC_ALL is not the same as none.
    if (had_locale_)
      setenv("LC_ALL", old_locale_.c_str(), 1);
    else
      unsetenv("LC_ALL");
#endif
  }
  // Writes through the host path of the file that the tests name as
  // C:\Programmi\Tarvigo\Set\Workspace.set, replacing what an earlier call wrote.
  void WriteSettings(const std::string& bytes) {
    WriteFileBytes(drive_.c() + "/Programmi/Tarvigo/Set/Workspace.set", bytes);
  }

  // The order matters: members are destroyed last first, so fs_ goes before the base_ it points
  // to, and both go before the drive.
  agg::testing::TestDrive drive_;
  std::unique_ptr<FileSystem> base_;
  std::unique_ptr<FaultyFileSystem> fs_;
  bool had_locale_ = false;
  std::string old_locale_;
};

TEST_F(ReadDataFolderTest, ReadsTheThirdValueInTheAnsiCodePage) {
  // 2 + 1 + 15 = 18 values. The byte E8 is è in the ANSI code page that goes with the Italian
  // locale of SetUp; read as UTF-8 it would be malformed.
  WriteSettings(Quoted(2, ",") + ",\"C:\\Programmi\\Tarvigo\\Dati \xe8\"," + Quoted(15, ",") +
                "\r\n");
  std::string folder;
  ASSERT_TRUE(ReadDataFolder(*fs_, OnDrive("C:\\Programmi\\Tarvigo"), &folder).ok());
  EXPECT_EQ(folder, "C:\\Programmi\\Tarvigo\\Dati è");
  // The count falls when the wrapped file is destroyed, so 0 means the reader has let go of it.
  EXPECT_EQ(fs_->open_files(), 0);
  // A trailing backslash doubles the separator, which Windows takes as one.
  ASSERT_TRUE(ReadDataFolder(*fs_, OnDrive("c:\\programmi\\tarvigo\\"), &folder).ok());
  // The last recorded call is a read, so no other file system call follows the reading.
  EXPECT_EQ(fs_->calls().back().substr(0, 5), "read ");
  EXPECT_NE(std::find(fs_->calls().begin(), fs_->calls().end(),
                      "open " + OnDrive("c:\\programmi\\tarvigo\\\\Set\\Workspace.set")),
            fs_->calls().end());
}

// Both reads go through the same file system object with the same path, so a value kept from the
// first would show up as C:\Uno in the second.
TEST_F(ReadDataFolderTest, EachRunReadsTheFileAnew) {
  std::string folder;
  WriteSettings(Values(18, ",", "C:\\Uno"));
  ASSERT_TRUE(ReadDataFolder(*fs_, OnDrive("C:\\Programmi\\Tarvigo"), &folder).ok());
  EXPECT_EQ(folder, "C:\\Uno");
  WriteSettings(Values(18, ",", "C:\\Due"));
  ASSERT_TRUE(ReadDataFolder(*fs_, OnDrive("C:\\Programmi\\Tarvigo"), &folder).ok());
  EXPECT_EQ(folder, "C:\\Due");
}

// The error tells how far the read got: a missing folder or drive is kPathNotFound, a missing file
// in an existing Set folder kFileNotFound, too few values kInputPastEnd. In the last case "a,b,c"
// is too short as well, but the failing read is met first and its error is the one returned.
TEST_F(ReadDataFolderTest, FailuresReturnNothingAndLeaveNoFileOpen) {
  struct Case {
    const char* name;
    const char* installation;
    const char* contents;  // nullptr: no file
    int fail_read;         // 0 or the error a read gives
    int error;
  } cases[] = {
      {"no Set folder", "C:\\Programmi\\Altro", nullptr, 0, fserr::kPathNotFound},
      {"no file", "C:\\Programmi\\Tarvigo", nullptr, 0, fserr::kFileNotFound},
      {"no drive", "Q:\\Tarvigo", nullptr, 0, fserr::kPathNotFound},
      {"empty path box", "", nullptr, 0, fserr::kPathNotFound},
      {"blank after the folder", "C:\\Programmi\\Tarvigo ", "a,b,c", 0, fserr::kPathNotFound},
      {"empty file", "C:\\Programmi\\Tarvigo", "", 0, fserr::kInputPastEnd},
      {"three values", "C:\\Programmi\\Tarvigo", "a,b,c\r\n", 0, fserr::kInputPastEnd},
      {"read error", "C:\\Programmi\\Tarvigo", "a,b,c", fserr::kDeviceIo, fserr::kDeviceIo},
  };
  for (const Case& c : cases) {
    // Takes away the file of the case before, so that nullptr really means no file. The result is
    // ignored because there may be none to remove.
    std::remove((drive_.c() + "/Programmi/Tarvigo/Set/Workspace.set").c_str());
    if (c.contents != nullptr) WriteSettings(c.contents);
    // A new wrapper for each case keeps the failure rule and the open count from carrying over.
    FaultyFileSystem fs(base_.get());
    // The empty path part is found in every path, so each read fails.
    if (c.fail_read) fs.Fail(Op::kRead, "", DeviceIo("Workspace.set", "test"));
    // A marker that shows whether a failed call wrote to its output.
    std::string folder = "unchanged";
    jet::Status s = ReadDataFolder(fs, OnDrive(c.installation), &folder);
    EXPECT_EQ(s.number(), c.error) << c.name;
    EXPECT_NE(s.description().find("Workspace.set"), std::string::npos) << c.name;
    EXPECT_EQ(folder, "unchanged") << c.name;
    EXPECT_EQ(fs.open_files(), 0) << c.name;
  }
}

}  // namespace
}  // namespace aggiornamento
