// Deployment of a file: the installed copy stays whenever the new one cannot
// be put in place, and no temporary file is left behind.
#include <filesystem>

#include <gtest/gtest.h>

#include "update/deploy.h"
#include "update/file_status.h"
#include "update/support/faulty_file_system.h"
#include "update/support/test_drive.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace aggiornamento {
namespace {

using agg::testing::FaultyFileSystem;
using agg::testing::FileExists;
using agg::testing::MakeFolders;
using agg::testing::OnDrive;
using agg::testing::Op;
using agg::testing::ReadFileBytes;
using agg::testing::TempDir;
using agg::testing::TestDrive;
using agg::testing::WriteFileBytes;

// Deploys small files into a temporary folder that plays drive C: and checks what is left there.
// Files are prepared and read back through host paths, while DeployFile gets its target through
// OnDrive. One test injects failures through a wrapper around the file system, another provokes
// real refusals, and a third varies the letter case of names. The folder listing is compared
// whole, which exposes stray temporaries; it is sorted because directory iteration has no fixed
// order.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DeployFile, KeepsTheInstalledCopyWhateverStepFails) {
  struct Case {
    const char* name;
    bool installed;      // an installed copy exists before
    // With kHostPath the error is 0, so nothing is injected for the operation.
    Op op;               // the failing operation, or kHostPath for none
    int error;           // expected result
    bool cleanup_fails;  // the temporary cannot be removed either
    const char* expect;  // content of the target afterwards ("" = absent)
  } cases[] = {
      {"new file", false, Op::kHostPath, 0, false, "new"},
      {"replaces the installed copy", true, Op::kHostPath, 0, false, "new"},
      {"copy fails: disk full", true, Op::kCopy, fserr::kDiskFull, false, "old"},
      {"copy of a new file fails", false, Op::kCopy, fserr::kDiskFull, false, ""},
      {"replace fails: in use", true, Op::kReplace, fserr::kPermissionDenied, false, "old"},
      {"replace and clean-up fail", true, Op::kReplace, fserr::kPermissionDenied, true, "old"},
  };
  // Each case gets its own source folder and drive, so neither files nor injected failures carry
  // over.
  for (const Case& c : cases) {
    TempDir tmp;
    TestDrive drive;
    std::string reports = drive.c() + "/Dati/Reports";
    MakeFolders(reports);
    WriteFileBytes(tmp.path() + "/3a.rpt", "new");
    if (c.installed) WriteFileBytes(reports + "/3a.rpt", "old");
    auto base = drive.NewFileSystem();
    // The wrapper works on the base file system through a raw pointer, so the base is declared
    // first and outlives it.
    FaultyFileSystem fs(base.get());
    if (c.error) {
      // The injected status must carry the number in the case's error field, because the result is
      // compared with it below.
      jet::Status failure = c.op == Op::kCopy ? DiskFull("x") : PermissionDenied("x");
      fs.Fail(c.op, "", failure);
    }
    if (c.cleanup_fails) fs.Fail(Op::kDelete, "", PermissionDenied("t"));
    jet::Status leftover;
    jet::Status s =
        DeployFile(fs, tmp.path() + "/3a.rpt", OnDrive("C:\\Dati\\Reports\\3a.rpt"), &leftover);
    EXPECT_EQ(s.number(), c.error) << c.name;
    // A failed clean-up is reported here, apart from the main result, which keeps the error of the
    // step that failed first.
    EXPECT_EQ(leftover.number(), c.cleanup_fails ? fserr::kPermissionDenied : 0) << c.name;
    EXPECT_EQ(ReadFileBytes(reports + "/3a.rpt"), c.expect) << c.name;
    // Contents alone cannot tell an absent file from an empty one, so existence is checked too.
    EXPECT_EQ(FileExists(reports + "/3a.rpt"), std::string(c.expect) != "") << c.name;
    std::vector<std::string> expected_names;
    if (*c.expect) expected_names.push_back("3a.rpt");
    // When both replace and clean-up fail, the folder holds the old 3a.rpt followed by the same
    // name with the temporary suffix. The shorter name sorts first, matching the order built here.
    if (c.cleanup_fails) expected_names.push_back(std::string("3a.rpt") + kTemporarySuffix);
    EXPECT_EQ(Names(reports), expected_names) << c.name;
  }
}

// The installed copy found under another letter case is replaced by the
// package's file under the package's name, as deleting and copying would
// leave it; the old name is gone.
TEST(DeployFile, TheReplacedCopyTakesThePackagesLetterCase) {
  struct Case {
    const char* installed;
    const char* package;
  } cases[] = {{"3up.rpt", "3UP.RPT"}, {"3UP.RPT", "3up.rpt"}, {"3Up.rpt", "3Up.rpt"}};
  for (const Case& c : cases) {
    TempDir tmp;
    TestDrive drive;
    std::string reports = drive.c() + "/Dati/Reports";
    WriteFileBytes(reports + "/" + c.installed, "old");
    WriteFileBytes(tmp.path() + "/" + c.package, "new");
    auto fs = drive.NewFileSystem();
    jet::Status leftover;
    jet::Status s = DeployFile(*fs, tmp.path() + "/" + c.package,
                               OnDrive(std::string("C:\\Dati\\Reports\\") + c.package), &leftover);
    EXPECT_TRUE(s.ok()) << c.package << ": " << s.ToString();
    // Where the host does not change a name's case on renaming, the installed spelling stays and
    // only the content is new.
    const char* name = agg::testing::RenamesByLetterCase() ? c.package : c.installed;
    // Requiring a single entry also catches the old and new spellings lying side by side, as a
    // case-sensitive host would permit.
    EXPECT_EQ(Names(reports), std::vector<std::string>{name}) << c.package;
    EXPECT_EQ(ReadFileBytes(reports + "/" + name), "new") << c.package;
  }
}

TEST(DeployFile, RealRefusalsLeaveTheTargetAsItWas) {
  TempDir tmp;
  TestDrive drive;
  std::string reports = drive.c() + "/Dati/Reports";
  WriteFileBytes(tmp.path() + "/3a.rpt", "new");
  WriteFileBytes(reports + "/3ro.rpt", "old");
  // Makes the refusal come from the file's own permissions instead of an injected status.
  std::filesystem::permissions(reports + "/3ro.rpt", std::filesystem::perms::owner_read);
  // A folder occupies the target's name, so no file can be put there.
  MakeFolders(reports + "/3dir.rpt");
  auto fs = drive.NewFileSystem();
  jet::Status leftover;
  struct Case {
    const char* to;
    const char* from;
    int error;
  } cases[] = {
      {"C:\\Dati\\Reports\\3ro.rpt", "/3a.rpt", fserr::kPermissionDenied},
      {"C:\\Dati\\Reports\\3dir.rpt", "/3a.rpt", fserr::kPathFileAccess},
      {"C:\\Dati\\Upgrade\\3a.rpt", "/3a.rpt", fserr::kPathNotFound},
      {"C:\\Dati\\Reports\\3b.rpt", "/3missing.rpt", fserr::kFileNotFound},
  };
  // The cases share one folder and each must leave it untouched, since contents and names are
  // checked only after the last. The third fails because Upgrade does not exist, the fourth
  // because its source is missing.
  for (const Case& c : cases) {
    EXPECT_EQ(DeployFile(*fs, tmp.path() + c.from, OnDrive(c.to), &leftover).number(), c.error)
        << c.to;
    EXPECT_TRUE(leftover.ok()) << c.to;
  }
  EXPECT_EQ(ReadFileBytes(reports + "/3ro.rpt"), "old");
  // The absence of 3b.rpt and of any temporary shows that no refused deployment left a trace.
  EXPECT_EQ(Names(reports), (std::vector<std::string>{"3dir.rpt", "3ro.rpt"}));
}

}  // namespace
}  // namespace aggiornamento
