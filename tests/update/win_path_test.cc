// Windows paths on every platform: parsing, name matching, wildcards, and the
// Wine file system's resolution and operations on a real folder tree.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "update/ansi_code_page.h"
#include "update/file_status.h"
#include "update/file_system.h"
#include "update/win_path.h"
#include "update/support/wine_prefix.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace aggiornamento {
namespace {

using agg::testing::FileExists;
using agg::testing::MakeFolders;
using agg::testing::MakeWinePrefix;
using agg::testing::ReadFileBytes;
using agg::testing::ScopedCurrentFolder;
using agg::testing::TempDir;
using agg::testing::WriteFileBytes;

std::string Joined(const WindowsPathView& p) {
  std::string s = p.unc ? "unc:" : p.drive ? std::string(1, p.drive) + ":" : "";
  s += p.rooted ? "/" : "";
  for (size_t i = 0; i < p.parts.size(); ++i) {
    s += i ? "|" : "";
    s += p.parts[i];
  }
  return s;
}

TEST(ParseWindowsPathView, TakesPathsApartAsWindowsNormalizesThem) {
  struct Case {
    const char* text;
    const char* parts;
  } cases[] = {
      {"C:\\Programmi\\Tarvigo", "c:/Programmi|Tarvigo"},
      {"c:/Programmi/Tarvigo/", "c:/Programmi|Tarvigo"},
      {"C:\\Programmi\\Tarvigo\\\\Set\\Workspace.set", "c:/Programmi|Tarvigo|Set|Workspace.set"},
      {"C:", "c:/"},
      {"C:Dati", "c:/Dati"},
      {"\\Set\\Workspace.set", "/Set|Workspace.set"},
      {".\\3*.rpt", "3*.rpt"},
      {"Reports.mdb", "Reports.mdb"},
      {"..\\pkg\\..\\..\\x", "..|..|x"},
      {"C:\\a\\..\\..\\b\\.\\c", "c:/b|c"},
      {" C:\\Tarvigo \\Set", " C:|Tarvigo |Set"},  // blanks stay: no drive here
      {"\\\\server\\share\\x", "unc:/server|share|x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Joined(ParseWindowsPathView(c.text)), c.parts) << c.text;
}

// Unicode upper-cases the long s to S, as glibc does; Windows' own tables
// (the system's and NTFS's) leave it as it is.
#ifdef _WIN32
constexpr bool kLongSIsS = false;
#else
constexpr bool kLongSIsS = true;
#endif

TEST(NamesEqualIgnoringCase, IgnoresLetterCaseOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Impostazioni.mdb", "IMPOSTAZIONI.MDB", true},
      {"Città", "CITTÀ", true},
      {"città", "citta", false},  // accents count
      {"straße", "STRASSE", false},
      {"Dati", "Dati ", false},
      {"Dati", "DAT", false},
      {"Dati", "DATI\xC3\xA8", false},  // the same ASCII, then more
      {"Dati\xC3\xA8", "DATI", false},
      {"\xC5\xBFx", "SX", kLongSIsS},  // the long s may upper-case to an ASCII letter
      {"a@[", "A`{", false},           // 0x20 apart, but not letters
      {"\xff", "\xff", true},          // bytes that are not UTF-8 stand for themselves
      {"\xff", "\xfe", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NamesEqualIgnoringCase(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(MatchesWildcard, FollowsWindowsRulesIgnoringCase) {
  struct Case {
    const char* name;
    bool matches;
  } cases[] = {
      {"3abc.rpt", true},   {"3ABC.RPT", true},   {"3.rpt", true},     {"3abc.new.rpt", true},
      {"3.rpt.rpt", true},  {"3città.rpt", true}, {"abc.rpt", false},  {"43abc.rpt", false},
      {"3abc.rptx", false}, {"3abc.rp", false},   {"3abc_rpt", false}, {"3abc.rpt.aggtmp", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesWildcard(c.name, "3*.rpt"), c.matches) << c.name;
  EXPECT_TRUE(MatchesWildcard("3ab.rpt", "3?b.RPT"));
  EXPECT_FALSE(MatchesWildcard("3b.rpt", "3?b.rpt"));
  EXPECT_TRUE(MatchesWildcard("3è.rpt", "3?.rpt"));  // '?' is one character, not one byte
  // Many stars against a long name that does not match: no exponential search.
  EXPECT_FALSE(MatchesWildcard(std::string(5000, 'a'), "*a*a*a*a*a*a*a*a*a*b"));
}

TEST(AnsiCodePage, FollowsTheLocaleLanguage) {
  struct Case {
    const char* locale;
    int code_page;
  } cases[] = {
      {"C", 1252},
      {"POSIX", 1252},
      {"", 1252},
      {"it_IT.UTF-8", 1252},
      {"en_US", 1252},
      {"de_DE@euro", 1252},
      {"pl_PL.UTF-8", 1250},
      {"ru_RU.KOI8-R", 1251},
      {"el_GR", 1253},
      {"tr_TR.UTF-8", 1254},
      {"ja_JP.UTF-8", 932},
      {"zh_CN.GB18030", 936},
      {"zh_TW.UTF-8", 950},
      {"ko", 949},
      {"cy_GB", 1252},
      {"cs", 1250},
  };
  for (const Case& c : cases) EXPECT_EQ(AnsiCodePageForLocale(c.locale), c.code_page) << c.locale;
}

#ifndef _WIN32
// A Wine prefix with an installation and a package folder.
class WineFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = MakeWinePrefix(tmp_.path());
    drive_c_ = prefix_ + "/drive_c";
    WriteFileBytes(drive_c_ + "/Programmi/Tarvigo/Set/Workspace.set", "settings");
    MakeFolders(drive_c_ + "/Programmi/Tarvigo/Dati/Reports");
    WriteFileBytes(drive_c_ + "/Programmi/Tarvigo/Dati/Reports/3ABC.RPT", "installed");
    WriteFileBytes(tmp_.path() + "/pkg/3abc.rpt", "new");
    fs_ = NewWineFileSystem(prefix_);
  }

  std::string Resolved(const std::string& path, int* error) {
    std::string host;
    jet::Status s = fs_->HostPath(path, &host);
    *error = s.number();
    if (!s.ok()) return "";
    std::string drive = prefix_ + "/dosdevices/c:";
    if (host.rfind(drive, 0) == 0) return "C:" + host.substr(drive.size());
    return host;
  }

  TempDir tmp_;
  std::string prefix_, drive_c_;
  std::unique_ptr<FileSystem> fs_;
};

TEST_F(WineFileSystemTest, ResolvesDrivesFoldersAndLetterCase) {
  struct Case {
    const char* path;
    const char* host;  // "C:" stands for the drive folder of the prefix
    int error;
  } cases[] = {
      {"C:\\Programmi\\Tarvigo\\Set\\Workspace.set", "C:/Programmi/Tarvigo/Set/Workspace.set", 0},
      {"c:\\PROGRAMMI\\tarvigo\\SET\\workspace.SET", "C:/Programmi/Tarvigo/Set/Workspace.set", 0},
      {"C:\\Programmi\\Tarvigo\\\\Set\\Workspace.set", "C:/Programmi/Tarvigo/Set/Workspace.set", 0},
      {"C:\\Programmi\\Tarvigo\\Dati\\Reports\\3abc.rpt",
       "C:/Programmi/Tarvigo/Dati/Reports/3ABC.RPT", 0},
      // A missing last name is where it would be; a missing folder is an error.
      {"C:\\Programmi\\Tarvigo\\Dati\\Reports\\3new.rpt",
       "C:/Programmi/Tarvigo/Dati/Reports/3new.rpt", 0},
      {"C:\\Programmi\\Tarvigo\\Dati\\Upgrade\\TempTarvigo.mdb", "", fserr::kPathNotFound},
      {"C:\\Programmi\\Tarvigo \\Set\\Workspace.set", "", fserr::kPathNotFound},
      {"C:\\Programmi\\Tarvigo\\Set\\Workspace.set\\x", "", fserr::kPathNotFound},
      {"D:\\Programmi\\Tarvigo", "", fserr::kPathNotFound},
      {"\\\\server\\share\\Workspace.set", "", fserr::kPathNotFound},
      {"C:", "C:", 0},
      {"C:\\Programmi\\..\\Programmi\\Tarvigo", "C:/Programmi/Tarvigo", 0},
  };
  for (const Case& c : cases) {
    int error;
    EXPECT_EQ(Resolved(c.path, &error), c.host) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

TEST_F(WineFileSystemTest, PathsWithoutDriveAreTheHostsOwn) {
  ScopedCurrentFolder cd(tmp_.path() + "/pkg");
  int error;
  EXPECT_EQ(Resolved(".\\3abc.rpt", &error), "3abc.rpt");
  EXPECT_EQ(Resolved(".\\3ABC.rpt", &error), "3abc.rpt");
  EXPECT_EQ(Resolved("Reports.mdb", &error), "Reports.mdb");
  EXPECT_EQ(Resolved(".\\", &error), ".");
  EXPECT_EQ(Resolved("..\\PKG\\3abc.rpt", &error), "../pkg/3abc.rpt");
  EXPECT_EQ(Resolved(tmp_.path() + "\\pkg\\3abc.rpt", &error), tmp_.path() + "/pkg/3abc.rpt");
  EXPECT_EQ(Resolved("\\Set\\Workspace.set", &error), "");
  EXPECT_EQ(error, fserr::kPathNotFound);
}

TEST_F(WineFileSystemTest, WithoutPrefixEveryDriveIsMissing) {
  fs_ = NewWineFileSystem("");
  int error;
  Resolved("C:\\Programmi", &error);
  EXPECT_EQ(error, fserr::kPathNotFound);
}

TEST_F(WineFileSystemTest, HostFileSystemTakesThePrefixFromTheEnvironment) {
  const char* old = std::getenv("WINEPREFIX");
  std::string saved = old ? old : "";
  setenv("WINEPREFIX", prefix_.c_str(), 1);
  fs_ = NewHostFileSystem();
  int error;
  EXPECT_EQ(Resolved("C:\\Programmi", &error), "C:/Programmi");
  if (old)
    setenv("WINEPREFIX", saved.c_str(), 1);
  else
    unsetenv("WINEPREFIX");
}

TEST_F(WineFileSystemTest, ReadsAFileInChunks) {
  std::unique_ptr<InputFile> file;
  ASSERT_TRUE(fs_->OpenForReading("C:\\programmi\\tarvigo\\set\\workspace.set", &file).ok());
  std::string all, chunk;
  do {
    ASSERT_TRUE(file->Read(3, &chunk).ok());
    all += chunk;
  } while (!chunk.empty());
  EXPECT_EQ(all, "settings");
}

TEST_F(WineFileSystemTest, OpeningFailsAsWindowsWould) {
  struct Case {
    const char* path;
    int error;
  } cases[] = {
      {"C:\\Programmi\\Tarvigo\\Set\\Missing.set", fserr::kFileNotFound},
      {"C:\\Programmi\\Tarvigo\\NoSet\\Workspace.set", fserr::kPathNotFound},
      {"C:\\Programmi\\Tarvigo\\Set", fserr::kPathFileAccess},
  };
  for (const Case& c : cases) {
    std::unique_ptr<InputFile> file;
    jet::Status s = fs_->OpenForReading(c.path, &file);
    EXPECT_EQ(s.number(), c.error) << c.path;
    EXPECT_NE(s.description().find(c.path), std::string::npos) << s.description();
  }
}

TEST_F(WineFileSystemTest, ListsMatchingFilesAndFoldersButNotHiddenOnes) {
  std::string pkg = tmp_.path() + "/pkg";
  for (const char* name : {"3B.RPT", "3c.new.rpt", "x3.rpt", "3d.rptx", ".3hidden.rpt", "3e.txt"})
    WriteFileBytes(pkg + "/" + name, "r");
  MakeFolders(pkg + "/3folder.rpt");
  ScopedCurrentFolder cd(pkg);
  std::unique_ptr<Listing> listing;
  ASSERT_TRUE(fs_->StartListing(".\\3*.rpt", &listing).ok());
  std::vector<std::string> names;
  for (int guard = 0; guard < 100; ++guard) {
    DirEntry e;
    bool done;
    ASSERT_TRUE(listing->Next(&e, &done).ok());
    if (done) break;
    names.push_back(e.name + (e.is_folder ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"3B.RPT", "3abc.rpt", "3c.new.rpt", "3folder.rpt/"}));
}

TEST_F(WineFileSystemTest, ListingOfAMissingFolderFailsAndNoMatchIsEmpty) {
  std::unique_ptr<Listing> listing;
  EXPECT_EQ(fs_->StartListing("C:\\Nowhere\\3*.rpt", &listing).number(), fserr::kPathNotFound);
  ASSERT_TRUE(fs_->StartListing("C:\\Programmi\\3*.rpt", &listing).ok());
  DirEntry e;
  bool done = false;
  ASSERT_TRUE(listing->Next(&e, &done).ok());
  EXPECT_TRUE(done);
}

TEST_F(WineFileSystemTest, CopiesReplacesAndDeletesWithWindowsRefusals) {
  std::string reports = "C:\\Programmi\\Tarvigo\\Dati\\Reports\\";
  std::string pkg = tmp_.path() + "\\pkg\\3abc.rpt";
  ASSERT_TRUE(FileExists(drive_c_ + "/Programmi/Tarvigo/Dati/Reports/3ABC.RPT"));
  std::string installed = drive_c_ + "/Programmi/Tarvigo/Dati/Reports/3abc.rpt";
  ASSERT_TRUE(fs_->CopyFile(pkg, reports + "3abc.tmp").ok());
  ASSERT_TRUE(fs_->ReplaceFile(reports + "3abc.tmp", reports + "3abc.rpt").ok());
  EXPECT_EQ(ReadFileBytes(installed), "new");  // replaced, under the name it was replaced by
  EXPECT_FALSE(FileExists(drive_c_ + "/Programmi/Tarvigo/Dati/Reports/3ABC.RPT"));
  EXPECT_FALSE(FileExists(drive_c_ + "/Programmi/Tarvigo/Dati/Reports/3abc.tmp"));

  ::chmod(installed.c_str(), 0444);  // read-only, as Windows sees it
  ASSERT_TRUE(fs_->CopyFile(pkg, reports + "3abc.tmp").ok());
  EXPECT_EQ(fs_->ReplaceFile(reports + "3abc.tmp", reports + "3abc.rpt").number(),
            fserr::kPermissionDenied);
  EXPECT_EQ(fs_->DeleteFile(reports + "3abc.rpt").number(), fserr::kPermissionDenied);
  EXPECT_EQ(fs_->CopyFile(pkg, reports + "3abc.rpt").number(), fserr::kPermissionDenied);
  EXPECT_EQ(ReadFileBytes(installed), "new");
  ::chmod(installed.c_str(), 0644);

  EXPECT_EQ(fs_->DeleteFile(reports + "3missing.rpt").number(), fserr::kFileNotFound);
  EXPECT_EQ(fs_->DeleteFile("C:\\Programmi\\Tarvigo\\Dati\\Reports").number(),
            fserr::kPathFileAccess);
  EXPECT_EQ(fs_->CopyFile(pkg + "x", reports + "y").number(), fserr::kFileNotFound);
  EXPECT_EQ(fs_->CopyFile(pkg, "C:\\Programmi\\Tarvigo\\Dati\\Upgrade\\y").number(),
            fserr::kPathNotFound);
  EXPECT_EQ(fs_->CopyFile(pkg, "C:\\Programmi\\Tarvigo\\Dati\\Reports").number(),
            fserr::kPathFileAccess);
  // A drive is no file: its link stays.
  EXPECT_EQ(fs_->DeleteFile("C:\\").number(), fserr::kPathFileAccess);
  EXPECT_EQ(fs_->ReplaceFile("C:", reports + "3abc.rpt").number(), fserr::kPathFileAccess);
  EXPECT_EQ(fs_->ReplaceFile(reports + "3abc.tmp", "C:").number(), fserr::kPathFileAccess);
  EXPECT_TRUE(FileExists(prefix_ + "/dosdevices/c:"));
  ASSERT_TRUE(fs_->DeleteFile(reports + "3abc.tmp").ok());
  ASSERT_TRUE(fs_->DeleteFile(reports + "3abc.rpt").ok());
  EXPECT_FALSE(FileExists(installed));
}

TEST_F(WineFileSystemTest, NamesMadeByOthersOrByItselfAreSeenAtOnce) {
  std::string reports = drive_c_ + "/Programmi/Tarvigo/Dati/Reports";
  std::string win = "C:\\Programmi\\Tarvigo\\Dati\\Reports\\";
  for (bool old_folder : {false, true}) {
    if (old_folder) {  // a folder last changed long ago: its index is kept between calls
      struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, reports.c_str(), times, 0), 0);
    }
    int error;
    EXPECT_EQ(Resolved(win + "3x.rpt", &error), "C:/Programmi/Tarvigo/Dati/Reports/3x.rpt");
    WriteFileBytes(reports + "/3X.RPT", "by another program");
    EXPECT_EQ(Resolved(win + "3x.rpt", &error), "C:/Programmi/Tarvigo/Dati/Reports/3X.RPT");
    std::remove((reports + "/3X.RPT").c_str());
    EXPECT_EQ(Resolved(win + "3x.rpt", &error), "C:/Programmi/Tarvigo/Dati/Reports/3x.rpt");
    // Its own copies, replacements and deletions.
    ASSERT_TRUE(fs_->CopyFile(tmp_.path() + "/pkg/3abc.rpt", win + "3y.tmp").ok());
    ASSERT_TRUE(fs_->ReplaceFile(win + "3y.tmp", win + "3Y.RPT").ok());
    EXPECT_EQ(Resolved(win + "3y.rpt", &error), "C:/Programmi/Tarvigo/Dati/Reports/3Y.RPT");
    EXPECT_EQ(Resolved(win + "3Y.tmp", &error), "C:/Programmi/Tarvigo/Dati/Reports/3Y.tmp");
    ASSERT_TRUE(fs_->DeleteFile(win + "3y.rpt").ok());
    EXPECT_EQ(Resolved(win + "3y.rpt", &error), "C:/Programmi/Tarvigo/Dati/Reports/3y.rpt");
  }
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// "\xC5\xBF" is the long s, whose upper case is the ASCII S: names equal
// ignoring case need not be ASCII alike. The folder's index is kept between
// calls (an old folder) and takes the run's own changes.
TEST_F(WineFileSystemTest, SpellsNamesEqualIgnoringCaseBeyondAscii) {
  std::string reports = drive_c_ + "/Programmi/Tarvigo/Dati/Reports";
  std::string win = "C:\\Programmi\\Tarvigo\\Dati\\Reports\\";
  for (const char* name :
       {"sx.rpt", "\xC5\xBFx.rpt", "\xC5\xBFy.rpt", "sz.rpt", "Citt\xC3\xA0.rpt"})
    WriteFileBytes(reports + "/" + name, "installed");
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, reports.c_str(), times, 0), 0);
  struct Case {
    const char* name;
    const char* spelled;
  } cases[] = {
      {"SX.RPT", "sx.rpt"},  // several: the first in byte order
      {"\xC5\xBFX.RPT", "sx.rpt"},
      {"\xC5\xBFx.rpt", "\xC5\xBFx.rpt"},  // the exact one wins
      {"SY.RPT", "\xC5\xBFy.rpt"},
      {"\xC5\xBFZ.rpt", "sz.rpt"},
      {"CITT\xC3\x80.RPT", "Citt\xC3\xA0.rpt"},
      {"citta.rpt", "citta.rpt"},  // not equal: stays as asked
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      int error;
      // The replacement below names the file as it was replaced by.
      std::string spelled = round == 1 && std::string(c.spelled) == "Citt\xC3\xA0.rpt"
                                ? "CITT\xC3\x80.RPT"
                                : c.spelled;
      EXPECT_EQ(Resolved(win + c.name, &error), "C:/Programmi/Tarvigo/Dati/Reports/" + spelled)
          << c.name;
    }
    // The index after its own copy and replacement.
    ASSERT_TRUE(fs_->CopyFile(tmp_.path() + "/pkg/3abc.rpt", win + "CITT\xC3\x80.tmp").ok());
    ASSERT_TRUE(fs_->ReplaceFile(win + "citt\xC3\xA0.TMP", win + "CITT\xC3\x80.RPT").ok());
  }
  EXPECT_EQ(NamesIn(reports),
            (std::vector<std::string>{"3ABC.RPT", "CITT\xC3\x80.RPT", "sx.rpt", "sz.rpt",
                                      "\xC5\xBFx.rpt", "\xC5\xBFy.rpt"}));
  EXPECT_EQ(ReadFileBytes(reports + "/CITT\xC3\x80.RPT"), "new");
  int error;
  EXPECT_EQ(Resolved(win + "citt\xC3\xA0.tmp", &error),
            "C:/Programmi/Tarvigo/Dati/Reports/citt\xC3\xA0.tmp");
  // Names the index holds, added again by copies onto their files: each
  // still one entry, gone once deleted.
  for (const char* name : {"CITT\xC3\x80.RPT", "SX.RPT"}) {
    ASSERT_TRUE(fs_->CopyFile(tmp_.path() + "/pkg/3abc.rpt", win + name).ok());
    ASSERT_TRUE(fs_->DeleteFile(win + name).ok());
  }
  EXPECT_EQ(Resolved(win + "CITT\xC3\x80.RPT", &error),
            "C:/Programmi/Tarvigo/Dati/Reports/CITT\xC3\x80.RPT");
  EXPECT_EQ(Resolved(win + "SX.RPT", &error), "C:/Programmi/Tarvigo/Dati/Reports/\xC5\xBFx.rpt");
}

// Pairs of entries equal ignoring case (made by another program): deleting
// one takes that one out of the kept index, whichever of the two it holds
// first.
TEST_F(WineFileSystemTest, DeletingOneOfNamesEqualIgnoringCaseLeavesTheOther) {
  std::string reports = drive_c_ + "/Programmi/Tarvigo/Dati/Reports";
  std::string win = "C:\\Programmi\\Tarvigo\\Dati\\Reports\\";
  const std::string long_s = "\xC5\xBF";
  for (char c = 'a'; c < 'i'; ++c) {
    WriteFileBytes(reports + "/s" + c + ".rpt", "installed");
    WriteFileBytes(reports + "/" + long_s + c + ".rpt", "installed");
  }
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, reports.c_str(), times, 0), 0);
  for (char c = 'a'; c < 'i'; ++c) {
    std::string ascii = std::string("s") + c + ".rpt", other = long_s + c + ".rpt";
    bool odd = (c - 'a') % 2 != 0;
    const std::string& gone = odd ? other : ascii;
    const std::string& kept = odd ? ascii : other;
    ASSERT_TRUE(fs_->DeleteFile(win + gone).ok());
    int error;
    EXPECT_EQ(Resolved(win + gone, &error), "C:/Programmi/Tarvigo/Dati/Reports/" + kept);
    EXPECT_EQ(Resolved(win + kept, &error), "C:/Programmi/Tarvigo/Dati/Reports/" + kept);
  }
}

TEST_F(WineFileSystemTest, CopiesExactlyOntoANewOrAnExistingFile) {
  std::string reports = drive_c_ + "/Programmi/Tarvigo/Dati/Reports";
  std::string win = "C:\\Programmi\\Tarvigo\\Dati\\Reports\\";
  std::string large(300000, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 1000);
  struct Case {
    const char* what;
    std::string bytes;
    const char* existing;  // a file there before, with longer content
    const char* to;
    const char* lands;  // the name that holds the copy
  } cases[] = {
      {"empty, new", "", nullptr, "3n.tmp", "3n.tmp"},
      {"large, new", large, nullptr, "3n.tmp", "3n.tmp"},
      {"short over longer", "abc", "3n.tmp", "3n.tmp", "3n.tmp"},
      {"onto a name in another case", large, "3N.TMP", "3n.tmp", "3N.TMP"},
  };
  // Another file system, where the kernel's copy gives way to reads and writes.
  std::unique_ptr<TempDir> other = TempDir::Under("/dev/shm");
  std::vector<std::string> sources = {tmp_.path() + "/src"};
  if (other) sources.push_back(other->path());
  for (const std::string& source_dir : sources) {
    for (const Case& c : cases) {
      std::string what = std::string(c.what) + " from " + source_dir;
      WriteFileBytes(source_dir + "/3n.rpt", c.bytes);
      if (c.existing) WriteFileBytes(reports + "/" + c.existing, std::string(400000, 'x'));
      ASSERT_TRUE(fs_->CopyFile(source_dir + "/3n.rpt", win + c.to).ok()) << what;
      EXPECT_TRUE(ReadFileBytes(reports + "/" + c.lands) == c.bytes) << what;
      EXPECT_EQ(NamesIn(reports), (std::vector<std::string>{"3ABC.RPT", c.lands})) << what;
      ASSERT_TRUE(fs_->DeleteFile(win + c.to).ok()) << what;
    }
  }
}

TEST_F(WineFileSystemTest, ACopyOfAReadOnlyFileIsReadOnly) {
  std::string pkg = tmp_.path() + "/pkg/3abc.rpt";
  std::string reports = "C:\\Programmi\\Tarvigo\\Dati\\Reports\\";
  ::chmod(pkg.c_str(), 0444);
  ASSERT_TRUE(fs_->CopyFile(pkg, reports + "3abc.tmp").ok());
  struct stat st;
  ASSERT_EQ(::stat((drive_c_ + "/Programmi/Tarvigo/Dati/Reports/3abc.tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(fs_->CopyFile(pkg, reports + "3abc.tmp").number(), fserr::kPermissionDenied);
  EXPECT_EQ(fs_->DeleteFile(reports + "3abc.tmp").number(), fserr::kPermissionDenied);
}

TEST_F(WineFileSystemTest, ReplacesWithinAndAcrossFolders) {
  std::string dati = drive_c_ + "/Programmi/Tarvigo/Dati";
  std::string win = "C:\\Programmi\\Tarvigo\\Dati\\";
  WriteFileBytes(dati + "/Reports/3new.tmp", "new");
  struct Case {
    const char* from;
    const char* to;
    int error;
    const char* named;  // the path the failure names
  } cases[] = {
      {"Reports\\3missing.tmp", "Reports\\3abc.rpt", fserr::kFileNotFound, "3missing.tmp"},
      {"Reports\\3missing.tmp", "3abc.rpt", fserr::kFileNotFound, "3missing.tmp"},
      {"Nowhere\\3new.tmp", "Nowhere\\3abc.rpt", fserr::kPathNotFound, "Nowhere"},
      {"Reports\\3new.tmp", "Reports", fserr::kPathFileAccess, "Dati\\Reports"},
      {"Reports\\3NEW.TMP", "3moved.rpt", 0, ""},
      {"3moved.rpt", "Reports\\3abc.rpt", 0, ""},
  };
  for (const Case& c : cases) {
    jet::Status s = fs_->ReplaceFile(win + c.from, win + c.to);
    EXPECT_EQ(s.number(), c.error) << c.from << " -> " << c.to;
    EXPECT_NE(s.description().find(c.named), std::string::npos) << s.description();
  }
  // The installed 3ABC.RPT, replaced, is named as it was replaced by.
  EXPECT_EQ(NamesIn(dati + "/Reports"), (std::vector<std::string>{"3abc.rpt"}));
  EXPECT_EQ(ReadFileBytes(dati + "/Reports/3abc.rpt"), "new");
  EXPECT_EQ(NamesIn(dati), (std::vector<std::string>{"Reports"}));
  int error;
  EXPECT_EQ(Resolved(win + "3moved.rpt", &error), "C:/Programmi/Tarvigo/Dati/3moved.rpt");
  EXPECT_EQ(Resolved(win + "Reports\\3new.tmp", &error),
            "C:/Programmi/Tarvigo/Dati/Reports/3new.tmp");
}

// A folder's lock is held by one process at a time: another waits, for as
// long as it is told, then fails; the lock goes with its holder's end.
// A second process that takes the lock of folder args[1] in the Wine
// prefix args[0], says so in file args[2] ("y", or "n" when it could not),
// and ends holding it once file args[3] appears.
int FolderLockHolder(const std::vector<std::string>& args) {
  if (args.size() != 4) return 2;
  std::unique_ptr<FileSystem> fs = NewWineFileSystem(args[0]);
  std::unique_ptr<FolderLock> lock;
  agg::testing::SignalFile(args[2], fs->LockFolder(args[1], 0, &lock).ok() ? "y" : "n");
  if (!agg::testing::WaitForFile(args[3], nullptr)) return 3;
  std::_Exit(0);  // ends holding it
}
const agg::testing::ChildMode kFolderLockHolder("folder-lock-holder", &FolderLockHolder);

TEST_F(WineFileSystemTest, AFolderLockKeepsOtherProcessesWaiting) {
  const std::string dati = "C:\\Programmi\\Tarvigo\\Dati";
  const std::string held = tmp_.path() + "/held", release = tmp_.path() + "/release";
  agg::testing::BackgroundProgram holder(
      agg::testing::ChildCommand("folder-lock-holder", {prefix_, dati, held, release}));
  std::string c;
  ASSERT_TRUE(agg::testing::WaitForFile(held, &c));
  ASSERT_EQ(c, "y");
  std::unique_ptr<FolderLock> lock;
  jet::Status s = fs_->LockFolder(dati, 100, &lock);
  EXPECT_EQ(s.number(), fserr::kPermissionDenied);
  EXPECT_NE(s.description().find("'" + dati + "'"), std::string::npos) << s.description();
  agg::testing::SignalFile(release, "x");
  EXPECT_EQ(holder.Wait().exit_code, 0) << holder.Wait().err;
  EXPECT_TRUE(fs_->LockFolder(dati, 100, &lock).ok());
  std::unique_ptr<FolderLock> again;
  EXPECT_EQ(fs_->LockFolder(dati, 0, &again).number(),
            fserr::kPermissionDenied);  // one holder, even here
  lock.reset();
  EXPECT_TRUE(fs_->LockFolder(dati, 0, &again).ok());
  EXPECT_EQ(fs_->LockFolder("C:\\Programmi\\Nessuna", 0, &lock).number(), fserr::kPathNotFound);
}
#else
// The Wine file system maps C:\ into a prefix and matches names ignoring
// letter case on a file system that does not; the Windows build uses the
// system's own, which the update run's tests exercise on real C:\ paths.
TEST(WineFileSystemTest, IsNotPartOfTheWindowsBuild) {
  GTEST_SKIP() << "the Wine drive mapping (update/wine_file_system.cc) exists only outside Windows";
}
#endif  // _WIN32

}  // namespace
}  // namespace aggiornamento
