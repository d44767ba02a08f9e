#include "db/page/page_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include "db/page/page_batch_io.h"
#endif

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

namespace fx = agg::testing;

std::string Pages(size_t n, char fill = 0) { return std::string(n * kPageSize, fill); }

std::string WriteScratch(const fx::TempDir& dir, const std::string& name,
                         const std::string& bytes) {
  std::string path = dir.File(name);
  EXPECT_TRUE(fx::WriteFileBytes(path, bytes));
  return path;
}

TEST(PageFileTest, RefusesLengthsThatAreNotWholePagesOrTooShort) {
  struct Case {
    size_t size;
    const char* why;
  } cases[] = {{0, "too short"},
               {kPageSize, "too short"},
               {2 * kPageSize + 1, "whole number"},
               {3 * kPageSize - 7, "whole number"}};
  fx::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::unique_ptr<PageFile> f;
    Status s = PageFileFromBytes("mem.mdb", std::string(c.size, 'x'), &f);
    EXPECT_EQ(s.number(), err::kUnrecognizedFormat);
    EXPECT_NE(s.description().find("mem.mdb"), std::string::npos) << s.description();
    EXPECT_NE(s.description().find(c.why), std::string::npos) << s.description();
    std::string path = WriteScratch(dir, "f.mdb", std::string(c.size, 'x'));
    s = OpenPageFile(path, FileOptions(), &f);
    EXPECT_EQ(s.number(), err::kUnrecognizedFormat);
    EXPECT_NE(s.description().find(path), std::string::npos);
  }
}

// A missing file in an existing folder is not found; a missing folder (or a
// file in place of one) on the way makes the path not valid.
TEST(PageFileTest, MissingFileIsFileNotFoundAndMissingFolderIsNotAValidPath) {
  fx::TempDir dir;
  WriteScratch(dir, "file.mdb", Pages(2, 'a'));
  const struct {
    std::string path;
    int number;
    std::string description;
  } cases[] = {
      {dir.File("none.mdb"), err::kFileNotFound,
       "Could not find file '" + dir.File("none.mdb") + "'."},
      {dir.File("no-folder/none.mdb"), err::kPathNotFound,
       "'" + dir.File("no-folder/none.mdb") + "' is not a valid path."},
      {dir.File("no-folder/deeper/none.mdb"), err::kPathNotFound,
       "'" + dir.File("no-folder/deeper/none.mdb") + "' is not a valid path."},
      {dir.File("file.mdb/none.mdb"), err::kPathNotFound,
       "'" + dir.File("file.mdb/none.mdb") + "' is not a valid path."},
  };
  for (const auto& c : cases) {
    std::unique_ptr<PageFile> f;
    Status s = OpenPageFile(c.path, FileOptions(), &f);
    EXPECT_EQ(s.number(), c.number) << c.path;
    EXPECT_EQ(s.description(), c.description) << c.path;
  }
}

TEST(PageFileTest, RelativePathsResolveAgainstTheCurrentDirectory) {
  fx::TempDir dir;
  WriteScratch(dir, "rel.mdb", Pages(2, 'a'));
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::unique_ptr<PageFile> f;
  Status s = OpenPageFile("rel.mdb", FileOptions(), &f);
  std::filesystem::current_path(old);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(f->page_count(), 2u);
  EXPECT_EQ(f->name(), "rel.mdb");
}

TEST(PageFileTest, ReadsWritesAndExtendsByOnePage) {
  fx::TempDir dir;
  std::string path = WriteScratch(dir, "rw.mdb", Pages(2));
  std::unique_ptr<PageFile> f;
  ASSERT_TRUE(OpenPageFile(path, FileOptions(), &f).ok());
  PageBytes p;
  p.fill(7);
  EXPECT_TRUE(f->Write(2, p).ok());  // the page just past the end
  EXPECT_EQ(f->page_count(), 3u);
  EXPECT_EQ(f->Write(4, p).number(), err::kCorrupt);  // a gap is never allowed
  PageBytes q;
  ASSERT_TRUE(f->Read(2, &q).ok());
  EXPECT_EQ(q, p);
  EXPECT_EQ(f->Read(3, &q).number(), err::kCorrupt);
  EXPECT_TRUE(f->Sync().ok());
  EXPECT_EQ(std::filesystem::file_size(path), 3 * kPageSize);
}

// A run of pages is written as one write of each would be: over pages in
// the file and past its end at once, longer than one system call takes, and
// never leaving a gap; on disk and in memory alike.
TEST(PageFileTest, WritesARunOfPagesOverAndPastTheEnd) {
  fx::TempDir dir;
  const std::string path = WriteScratch(dir, "run.mdb", Pages(3));
  std::unique_ptr<PageFile> disk, memory;
  ASSERT_TRUE(OpenPageFile(path, FileOptions(), &disk).ok());
  ASSERT_TRUE(PageFileFromBytes("run", Pages(3), &memory).ok());
  constexpr size_t kRun = 1500;  // more pages than one call may be given
  std::vector<PageBytes> pages(kRun);
  std::vector<const PageBytes*> run;
  for (size_t k = 0; k < kRun; ++k) {
    pages[k].fill(static_cast<uint8_t>(k * 7 + 1));
    pages[k][0] = static_cast<uint8_t>(k >> 8);
    run.push_back(&pages[k]);
  }
  for (PageFile* f : {disk.get(), memory.get()}) {
    SCOPED_TRACE(f->name());
    EXPECT_EQ(f->WriteRun(4, run.data(), 2).number(), err::kCorrupt);  // a gap
    ASSERT_TRUE(f->WriteRun(1, run.data(), kRun).ok());
    EXPECT_EQ(f->page_count(), kRun + 1);
    ASSERT_TRUE(f->WriteRun(0, run.data() + 10, 2).ok());  // inside the file only
    EXPECT_EQ(f->page_count(), kRun + 1);
    PageBytes got;
    for (size_t n = 0; n <= kRun; ++n) {
      ASSERT_TRUE(f->Read(static_cast<uint32_t>(n), &got).ok()) << n;
      EXPECT_EQ(got, n < 2 ? pages[10 + n] : pages[n - 1]) << n;
    }
  }
  ASSERT_TRUE(disk->Sync().ok());
  EXPECT_EQ(std::filesystem::file_size(path), (kRun + 1) * kPageSize);
}

// Reads show what is in the file now, whoever wrote it, and a file cut short
// by another program gives an error for the pages it lost, not a crash.
TEST(PageFileTest, ReadsSeeOtherWritersAndSurviveAFileCutShort) {
  fx::TempDir dir;
  std::string path = WriteScratch(dir, "shrink.mdb", Pages(6));
  std::unique_ptr<PageFile> f;
  ASSERT_TRUE(OpenPageFile(path, FileOptions(), &f).ok());
  PageBytes p;
  ASSERT_TRUE(f->Read(5, &p).ok());
  {
    std::unique_ptr<PageFile> other;
    ASSERT_TRUE(OpenPageFile(path, FileOptions(), &other).ok());
    PageBytes q;
    q.fill(0x5A);
    ASSERT_TRUE(other->Write(3, q).ok());
  }
  ASSERT_TRUE(f->Read(3, &p).ok());
  EXPECT_EQ(p[100], 0x5A);
  ASSERT_EQ(truncate(path.c_str(), 2 * kPageSize), 0);
  EXPECT_EQ(f->Read(5, &p).number(), err::kCorrupt);
  EXPECT_EQ(f->page_count(), 2u);
  EXPECT_TRUE(f->Read(1, &p).ok());
}

FileOptions Mapping(bool map_pages) {
  FileOptions o;
  o.map_pages = map_pages;
  return o;
}

// The file grows under a mapping made when it was shorter, by another
// writer and by this one: the new pages read as written, and every write
// reaches the file. Alike with and without the mapping.
TEST(PageFileTest, ReadsPagesAddedAfterTheFirstRead) {
  for (bool map_pages : {true, false}) {
    SCOPED_TRACE(map_pages ? "mapped" : "read and write calls");
    fx::TempDir dir;
    std::string path = WriteScratch(dir, "grow.mdb", Pages(3));
    std::unique_ptr<PageFile> f, other;
    ASSERT_TRUE(OpenPageFile(path, Mapping(map_pages), &f).ok());
    ASSERT_TRUE(OpenPageFile(path, Mapping(map_pages), &other).ok());
    PageBytes p, q;
    ASSERT_TRUE(f->Read(2, &p).ok());
    q.fill(0x21);
    ASSERT_TRUE(other->Write(3, q).ok());
    q.fill(0x22);
    ASSERT_TRUE(other->Write(4, q).ok());
    EXPECT_EQ(f->Read(3, &p).number(), err::kCorrupt);  // past the length it last saw
    ASSERT_TRUE(f->Refresh().ok());
    ASSERT_EQ(f->page_count(), 5u);
    ASSERT_TRUE(f->Read(4, &p).ok());
    EXPECT_EQ(p[7], 0x22);
    q.fill(0x23);
    ASSERT_TRUE(f->Write(5, q).ok());
    ASSERT_TRUE(f->Read(5, &p).ok());
    EXPECT_EQ(p[2047], 0x23);
    ASSERT_TRUE(f->Read(3, &p).ok());
    EXPECT_EQ(p[0], 0x21);
    // A page inside the file, written after it was read: what the other
    // handle and a plain read of the file give, before and after a sync.
    q.fill(0x24);
    ASSERT_TRUE(f->Write(1, q).ok());
    ASSERT_TRUE(other->Refresh().ok());
    ASSERT_TRUE(other->Read(1, &p).ok());
    EXPECT_EQ(p[9], 0x24);
    std::string bytes = fx::ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 6 * kPageSize);
    EXPECT_EQ(bytes.substr(kPageSize, kPageSize), std::string(kPageSize, '\x24'));
    EXPECT_EQ(bytes.substr(5 * kPageSize, kPageSize), std::string(kPageSize, '\x23'));
    ASSERT_TRUE(f->Sync().ok());
    bytes = fx::ReadFileBytes(path);
    EXPECT_EQ(bytes.substr(kPageSize, kPageSize), std::string(kPageSize, '\x24'));
    // Cut short by another program: the pages past the new end are gone.
    ASSERT_EQ(truncate(path.c_str(), 2 * kPageSize), 0);
    EXPECT_EQ(f->Read(4, &p).number(), err::kCorrupt);
    EXPECT_EQ(f->page_count(), 2u);
    ASSERT_TRUE(f->Read(1, &p).ok());
    EXPECT_EQ(p[0], 0x24);
  }
}

// This process's mappings of `path`, as /proc/self/smaps lists them.
struct MappingSeen {
  unsigned long start = 0, end = 0;
  std::string perms;
  size_t rss_kb = 0;  // of it, what the process holds in memory
};

std::vector<MappingSeen> MappingsOf(const std::string& path) {
  const std::string name = " " + std::filesystem::canonical(path).string();
  std::ifstream smaps("/proc/self/smaps");
  std::vector<MappingSeen> seen;
  bool ours = false;
  for (std::string line; std::getline(smaps, line);) {
    size_t space = line.find(' ');
    if (space != std::string::npos && space > 0 &&
        line[space - 1] == ':') {  // "Rss: 8 kB" and the like
      if (ours && line.rfind("Rss:", 0) == 0) seen.back().rss_kb = std::stoul(line.substr(4));
      continue;
    }
    // "start-end perms offset device inode path"
    ours = line.size() > name.size() &&
           line.compare(line.size() - name.size(), name.size(), name) == 0;
    if (!ours) continue;
    MappingSeen m;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &m.start, &m.end, perms) != 3) return {};
    m.perms = perms;
    seen.push_back(m);
  }
  return seen;
}

// On a local disk (the test's temporary folder) pages go through one
// read-only shared mapping (writes are write calls), made at the first page
// read, and as wide as a Jet 3 file can grow (kMaxPages): the file
// grows into it, by another writer or by this one, and it stays the one
// mapping. Without map_pages nothing is mapped.
TEST(PageFileTest, MapsTheFileOnceAsFarAsItCanGrow) {
#ifdef _WIN32
  GTEST_SKIP()
      << "the Windows page file reads and writes with ReadFile and WriteFile and maps nothing";
#endif
  struct Case {
    bool map_pages;
    bool read_only;
    const char* perms;  // of the mapping; null: none
  } cases[] = {{true, false, "r--s"}, {true, true, "r--s"}, {false, false, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.perms ? c.perms : "no mapping");
    fx::TempDir dir;
    std::string path = WriteScratch(dir, "map.mdb", Pages(3));
    FileOptions o = Mapping(c.map_pages);
    o.read_only = c.read_only;
    std::unique_ptr<PageFile> f;
    ASSERT_TRUE(OpenPageFile(path, o, &f).ok());
    EXPECT_TRUE(MappingsOf(path).empty());
    PageBytes p;
    p.fill(0x31);
    if (!c.read_only) {
      ASSERT_TRUE(f->Write(1, p).ok());
      EXPECT_TRUE(MappingsOf(path).empty());  // a write maps nothing
    }
    ASSERT_TRUE(f->Read(1, &p).ok());  // the first page read
    const std::vector<MappingSeen> first = MappingsOf(path);
    if (c.perms == nullptr) {
      EXPECT_TRUE(first.empty());
    } else {
      ASSERT_EQ(first.size(), 1u);
      EXPECT_EQ(first[0].perms, c.perms);
      EXPECT_EQ(first[0].end - first[0].start, uint64_t{kMaxPages} * kPageSize);
      EXPECT_GT(first[0].rss_kb, 0u);  // the page went through it
    }
    {
      std::unique_ptr<PageFile> other;
      ASSERT_TRUE(OpenPageFile(path, Mapping(false), &other).ok());
      ASSERT_TRUE(other->Write(3, p).ok());
    }
    ASSERT_TRUE(f->Refresh().ok());
    ASSERT_TRUE(f->Read(3, &p).ok());
    if (!c.read_only) {
      ASSERT_TRUE(f->Write(4, p).ok());
      ASSERT_TRUE(f->Write(2, p).ok());
      ASSERT_TRUE(f->Read(4, &p).ok());
    }
    const std::vector<MappingSeen> now = MappingsOf(path);
    ASSERT_EQ(now.size(), first.size());
    if (!now.empty()) {
      EXPECT_EQ(now[0].start, first[0].start);
      EXPECT_EQ(now[0].end, first[0].end);
    }
  }
}

// The process lets the mapping's pages go once 4,096 distinct pages have
// been copied since it last did: pages copied again and again count once,
// and after a release every page counts anew.
TEST(PageFileTest, LetsMappedPagesGoAfter4096DistinctPages) {
#ifdef _WIN32
  GTEST_SKIP()
      << "the Windows page file reads and writes with ReadFile and WriteFile and maps nothing";
#endif
  fx::TempDir dir;
  std::string path = WriteScratch(dir, "release.mdb", Pages(4200));
  std::unique_ptr<PageFile> f;
  ASSERT_TRUE(OpenPageFile(path, Mapping(true), &f).ok());
  auto held_kb = [&] {
    std::vector<MappingSeen> m = MappingsOf(path);
    return m.size() == 1 ? m[0].rss_kb : 0;
  };
  const size_t most = 4095 * kPageSize / 1024;
  PageBytes p;
  for (uint32_t n = 0; n < 4095; ++n) ASSERT_TRUE(f->Read(n, &p).ok());
  EXPECT_GE(held_kb(), most);
  for (int round = 0; round < 10; ++round) {
    for (uint32_t n = 0; n < 4095; n += 7) ASSERT_TRUE(f->Read(n, &p).ok());
  }
  ASSERT_TRUE(f->Write(9, p).ok());
  EXPECT_GE(held_kb(), most);           // nothing new: nothing let go
  ASSERT_TRUE(f->Read(4095, &p).ok());  // the 4,096th
  EXPECT_LT(held_kb(), most / 2);
  for (uint32_t n = 0; n < 4094; ++n) ASSERT_TRUE(f->Read(n, &p).ok());
  EXPECT_GE(held_kb(), most - 2);
  ASSERT_TRUE(f->Read(4096, &p).ok());
  ASSERT_TRUE(f->Read(4097, &p).ok());  // 4,096 distinct pages since the release
  EXPECT_LT(held_kb(), most / 2);
}

// A page written into a part of the file another program cut away, while
// this handle still counts it in: the mapping faults there, and the write
// call does what it does without a mapping.
TEST(PageFileTest, AWriteWhereTheFileWasCutShortIsAWriteCall) {
  int status[2];
  std::string bytes[2];
  for (bool map_pages : {true, false}) {
    SCOPED_TRACE(map_pages ? "mapped" : "read and write calls");
    fx::TempDir dir;
    std::string path = WriteScratch(dir, "cut.mdb", Pages(6, 'a'));
    std::unique_ptr<PageFile> f;
    ASSERT_TRUE(OpenPageFile(path, Mapping(map_pages), &f).ok());
    PageBytes p;
    ASSERT_TRUE(f->Read(5, &p).ok());
    ASSERT_EQ(truncate(path.c_str(), 2 * kPageSize), 0);
    p.fill(0x42);
    status[map_pages] = f->Write(4, p).number();
    bytes[map_pages] = fx::ReadFileBytes(path);
  }
  EXPECT_EQ(status[true], status[false]);
  EXPECT_EQ(bytes[true].size(), bytes[false].size());
  EXPECT_TRUE(bytes[true] == bytes[false]);
}

// A file read many times over, in any order: every page still reads as
// written after the process lets its mapped pages go.
TEST(PageFileTest, ReadsEveryPageOfALargeFileInAnyOrder) {
  fx::TempDir dir;
  const uint32_t count = 5 * 2048 + 17;
  std::string bytes(size_t{count} * kPageSize, '\0');
  for (uint32_t n = 0; n < count; ++n) std::memcpy(&bytes[size_t{n} * kPageSize], &n, sizeof n);
  std::string path = WriteScratch(dir, "large.mdb", bytes);
  std::unique_ptr<PageFile> f;
  ASSERT_TRUE(OpenPageFile(path, FileOptions(), &f).ok());
  PageBytes p;
  for (uint32_t step : {1u, 2049u, 4097u}) {
    for (uint32_t k = 0, n = 0; k < count; ++k, n = (n + step) % count) {
      ASSERT_TRUE(f->Read(n, &p).ok()) << n;
      uint32_t got;
      std::memcpy(&got, p.data(), sizeof got);
      ASSERT_EQ(got, n);
    }
  }
}

// A run read in one call gives what page-by-page reads give, leaves the
// pages it skips untouched, and past the end (the file cut short under it)
// fails as a read of the first missing page does. Alike for every kind.
TEST(PageFileTest, ReadsARunAsPageByPageSkippingNullBuffers) {
  fx::TempDir dir;
  const uint32_t count = 80;
  std::string bytes(size_t{count} * kPageSize, '\0');
  for (uint32_t n = 0; n < count; ++n) std::memcpy(&bytes[size_t{n} * kPageSize + 9], &n, sizeof n);
  const std::string path = WriteScratch(dir, "run.mdb", bytes);
  for (bool map_pages : {false, true}) {
    for (bool memory : {false, true}) {
      if (memory && map_pages) continue;
      SCOPED_TRACE(memory ? "memory" : map_pages ? "mapped" : "read calls");
      std::unique_ptr<PageFile> f;
      if (memory)
        ASSERT_TRUE(PageFileFromBytes("run", bytes, &f).ok());
      else
        ASSERT_TRUE(OpenPageFile(path, Mapping(map_pages), &f).ok());
      const uint32_t first = 7, span = 64;
      std::vector<PageBytes> pages(span);
      std::vector<PageBytes*> out(span);
      for (uint32_t i = 0; i < span; ++i) {
        pages[i].fill(0xCC);
        out[i] = i % 3 == 1 ? nullptr : &pages[i];
      }
      ASSERT_TRUE(f->ReadRun(first, span, out.data()).ok());
      for (uint32_t i = 0; i < span; ++i) {
        uint32_t got;
        std::memcpy(&got, pages[i].data() + 9, sizeof got);
        if (out[i] == nullptr)
          EXPECT_EQ(pages[i][9], 0xCC) << i;
        else
          EXPECT_EQ(got, first + i);
      }
      EXPECT_EQ(f->ReadRun(count - 2, 3, out.data()).number(), err::kCorrupt);
    }
  }
}

TEST(PageFileTest, ReadOnlyOpenRefusesWrites) {
  fx::TempDir dir;
  std::string path = WriteScratch(dir, "ro.mdb", Pages(2));
  FileOptions o;
  o.read_only = true;
  std::unique_ptr<PageFile> f;
  ASSERT_TRUE(OpenPageFile(path, o, &f).ok());
  PageBytes p{};
  EXPECT_EQ(f->Write(0, p).number(), err::kReadOnly);
}

#ifndef _WIN32
// Entries that are not regular files are refused at once, named with what
// they are: a FIFO would keep the open waiting for a writer, /dev/zero would
// be read without end. A link to a regular file is followed.
TEST(PageFileTest, RefusesWhatIsNotARegularFileWithoutWaiting) {
  fx::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("fifo.mdb").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", dir.File("zero.mdb"));
  std::filesystem::create_directory(dir.File("folder.mdb"));
  std::filesystem::create_symlink(WriteScratch(dir, "real.mdb", Pages(2)), dir.File("link.mdb"));
  struct Case {
    const char* name;
    const char* what;  // in the description; "" = opens
  } cases[] = {{"fifo.mdb", "a FIFO"},
               {"zero.mdb", "a device"},
               {"folder.mdb", "a folder"},
               {"link.mdb", ""}};
  ::alarm(20);  // a wait on the FIFO ends the test instead of hanging it
  for (const Case& c : cases) {
    for (bool read_only : {false, true}) {
      FileOptions o;
      o.read_only = read_only;
      std::unique_ptr<PageFile> f;
      Status s = OpenPageFile(dir.File(c.name), o, &f);
      if (!*c.what) {
        EXPECT_TRUE(s.ok()) << c.name << ": " << s.ToString();
        continue;
      }
      EXPECT_EQ(s.number(), err::kCannotOpen) << c.name;
      EXPECT_NE(s.description().find(dir.File(c.name)), std::string::npos) << s.description();
      EXPECT_NE(s.description().find(c.what), std::string::npos) << s.description();
    }
  }
  ::alarm(0);
}

// A file without any write permission bit is read-only for every process,
// one that could write it all the same (root) included.
TEST(PageFileTest, AFileNoOneMayWriteOpensReadOnly) {
  fx::TempDir dir;
  std::string path = WriteScratch(dir, "noperm.mdb", Pages(2));
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  std::unique_ptr<PageFile> f;
  ASSERT_TRUE(OpenPageFile(path, FileOptions(), &f).ok());
  EXPECT_TRUE(f->read_only());
  PageBytes p{};
  EXPECT_EQ(f->Write(0, p).number(), err::kReadOnly);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(OpenPageFile(path, FileOptions(), &f).ok());
  EXPECT_FALSE(f->read_only());
}

#endif  // !_WIN32

#ifdef _WIN32
// On Windows an exclusive open also shares the file with no one, so that
// programs that know nothing of the .ldb are kept out as well.
TEST(PageFileTest, ExclusiveOpenSharesTheFileWithNoOne) {
  fx::TempDir dir;
  std::string path = WriteScratch(dir, "lock.mdb", Pages(2));
  FileOptions shared, exclusive;
  exclusive.exclusive = true;
  std::unique_ptr<PageFile> a, b, c;
  ASSERT_TRUE(OpenPageFile(path, shared, &a).ok());
  ASSERT_TRUE(OpenPageFile(path, shared, &b).ok());
  Status s = OpenPageFile(path, exclusive, &c);
  EXPECT_EQ(s.number(), err::kInUse);
  EXPECT_NE(s.description().find(path), std::string::npos);
  a.reset();
  b.reset();
  ASSERT_TRUE(OpenPageFile(path, exclusive, &c).ok());
  EXPECT_EQ(OpenPageFile(path, shared, &a).number(), err::kInUse);
  c.reset();
  EXPECT_TRUE(OpenPageFile(path, shared, &a).ok());
}
#else
// No byte of the database is locked: users keep each other out through
// the .ldb alone (lock_file_test.cc), as Jet does.
TEST(PageFileTest, OpensOfTheFileItselfNeverExcludeEachOther) {
  fx::TempDir dir;
  std::string path = WriteScratch(dir, "lock.mdb", Pages(2));
  FileOptions exclusive;
  exclusive.exclusive = true;
  std::unique_ptr<PageFile> a, b;
  ASSERT_TRUE(OpenPageFile(path, exclusive, &a).ok());
  ASSERT_TRUE(OpenPageFile(path, exclusive, &b).ok());
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file and beyond
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fcntl(fd, F_OFD_GETLK, &fl), 0);
  EXPECT_EQ(fl.l_type, F_UNLCK);
  ::close(fd);
}
#endif

TEST(PageFileTest, CreateRefusesAnExistingFile) {
  fx::TempDir dir;
  std::string path = WriteScratch(dir, "exists.mdb", Pages(2));
  std::unique_ptr<PageFile> f;
  EXPECT_EQ(CreatePageFile(path, &f).number(), err::kCannotOpen);
  ASSERT_TRUE(CreatePageFile(dir.File("new.mdb"), &f).ok());
  EXPECT_EQ(f->page_count(), 0u);
  PageBytes p{};
  EXPECT_TRUE(f->Write(0, p).ok());
  EXPECT_EQ(f->page_count(), 1u);
}

// Page n of a numbered file: every byte says n (mod 251), so a page read
// from the wrong place shows.
std::string NumberedPages(uint32_t count) {
  std::string bytes;
  for (uint32_t n = 0; n < count; ++n) bytes += std::string(kPageSize, static_cast<char>(n % 251));
  return bytes;
}

bool PageSays(const PageBytes& page, uint32_t n) {
  return std::all_of(page.begin(), page.end(), [&](uint8_t b) { return b == n % 251; });
}

// Pages in any order, more than one submission holds, through the file's
// batch: as Read gives them; a page past the end is refused as Read refuses
// it, naming the file.
TEST(PageFileTest, ReadPagesGivesScatteredPagesAsReadWould) {
  fx::TempDir dir;
  const uint32_t kPages = 700;
  std::string path = WriteScratch(dir, "scattered.mdb", NumberedPages(kPages));
  std::unique_ptr<PageFile> f;
  ASSERT_TRUE(OpenPageFile(path, FileOptions(), &f).ok());
  std::vector<uint32_t> pages;
  for (uint32_t n = 0; n < kPages; n += 2) pages.push_back(n);
  std::shuffle(pages.begin(), pages.end(), std::mt19937(7));
  std::vector<PageBytes> buffers(pages.size());
  std::vector<PageBytes*> out;
  for (PageBytes& b : buffers) out.push_back(&b);
  const uint64_t before = PagesReadFromFiles();
  ASSERT_TRUE(f->ReadPages(pages.data(), pages.size(), out.data()).ok());
  EXPECT_EQ(PagesReadFromFiles() - before, pages.size());
  for (size_t i = 0; i < pages.size(); ++i)
    ASSERT_TRUE(PageSays(buffers[i], pages[i])) << "page " << pages[i];
  const uint32_t past[] = {3, kPages};
  Status s = f->ReadPages(past, 2, out.data());
  EXPECT_EQ(s.number(), err::kCorrupt);
  EXPECT_NE(s.description().find(path), std::string::npos) << s.description();
}

// Runs far apart, one past the end growing the file, in one batch: the file
// then holds each where it belongs and nothing else changed. A run that
// would leave a hole is refused before anything is written.
TEST(PageFileTest, WriteRunsWritesEveryRunWhereItBelongs) {
  fx::TempDir dir;
  std::string path = WriteScratch(dir, "runs.mdb", NumberedPages(40));
  std::unique_ptr<PageFile> f;
  ASSERT_TRUE(OpenPageFile(path, FileOptions(), &f).ok());
  PageBytes a, b;
  a.fill(0xA1);
  b.fill(0xB2);
  const PageBytes* one[] = {&a};
  const PageBytes* three[] = {&b, &a, &b};
  const PageBytes* tail[] = {&a, &a};
  const PageRun runs[] = {{2, one, 1}, {17, three, 3}, {40, tail, 2}};
  ASSERT_TRUE(f->WriteRuns(runs, 3).ok());
  EXPECT_EQ(f->page_count(), 42u);
  const std::string bytes = fx::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 42u * kPageSize);
  auto byte_of = [&](uint32_t n) { return static_cast<uint8_t>(bytes[size_t{n} * kPageSize + 7]); };
  for (uint32_t n = 0; n < 42; ++n) {
    uint8_t want = static_cast<uint8_t>(n % 251);
    if (n == 2 || n == 18 || n >= 40) want = 0xA1;
    if (n == 17 || n == 19) want = 0xB2;
    EXPECT_EQ(byte_of(n), want) << "page " << n;
  }
  const PageRun hole[] = {{3, one, 1}, {44, one, 1}};
  EXPECT_EQ(f->WriteRuns(hole, 2).number(), err::kCorrupt);
  EXPECT_EQ(byte_of(3), 3u);
}

#ifndef _WIN32
// The facility itself, with the ring and with the loop alike (where the
// kernel refuses a ring both runs are the loop's).
class PageBatchIoTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    path_ = WriteScratch(dir_, "batch.mdb", NumberedPages(64));
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { ::close(fd_); }
  std::unique_ptr<PageBatchIo> Io(int fd) {
    auto io = std::make_unique<PageBatchIo>(fd, path_);
    if (!GetParam()) io->UseLoop();
    return io;
  }
  fx::TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

// A page past the end comes back short, for the caller to judge; the rest
// are read.
TEST_P(PageBatchIoTest, PagesPastTheEndAreReportedShort) {
  auto io = Io(fd_);
  const uint32_t pages[] = {63, 70, 5, 64};
  PageBytes buffers[4];
  PageBytes* out[] = {&buffers[0], &buffers[1], &buffers[2], &buffers[3]};
  std::vector<size_t> short_pages;
  ASSERT_TRUE(io->ReadPages(pages, 4, out, &short_pages).ok());
  EXPECT_EQ(short_pages, (std::vector<size_t>{1, 3}));
  EXPECT_TRUE(PageSays(buffers[0], 63));
  EXPECT_TRUE(PageSays(buffers[2], 5));
}

// What the system refuses fails the whole batch with a message naming the
// file and the call: reads of a folder, writes to a handle open for reading,
// and a write cut short by the file size limit (written in part, then no
// further).
TEST_P(PageBatchIoTest, RefusedOrShortRequestsFailTheBatch) {
  const uint32_t pages[] = {1, 9};
  PageBytes buffers[2];
  PageBytes* out[] = {&buffers[0], &buffers[1]};
  std::vector<size_t> short_pages;
  const int folder = ::open(dir_.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  {
    auto io = Io(folder);
    Status s = io->ReadPages(pages, 2, out, &short_pages);
    EXPECT_EQ(s.number(), err::kDiskIo);
    EXPECT_NE(s.description().find(path_ + "' (read"), std::string::npos) << s.description();
  }
  ::close(folder);

  PageBytes a;
  a.fill(0xA1);
  const PageBytes* run[] = {&a, &a, &a};
  const PageRun runs[] = {{3, run, 1}, {60, run, 3}};
  const int reading = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  {
    auto io = Io(reading);
    Status s = io->WriteRuns(runs, 2);
    EXPECT_EQ(s.number(), err::kDiskIo);
    EXPECT_NE(s.description().find(path_ + "' (write"), std::string::npos) << s.description();
  }
  ::close(reading);

  // The limit ends the file a page and a half into the second run.
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 61 * kPageSize + kPageSize / 2;
  void (*old_handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  Status s;
  {
    auto io = Io(fd_);
    const PageRun growing[] = {{3, run, 1}, {62, run, 3}};
    s = io->WriteRuns(growing, 2);
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(s.number(), err::kDiskIo);
  EXPECT_NE(s.description().find(path_), std::string::npos) << s.description();
}

INSTANTIATE_TEST_SUITE_P(RingAndLoop, PageBatchIoTest, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "Ring" : "Loop"; });
#endif

TEST(PageFileTest, MemoryFileCanFailAfterSomeWrites) {
  MemoryPageFile f("m", Pages(2));
  PageBytes p;
  p.fill(1);
  f.FailWritesAfter(1);
  EXPECT_TRUE(f.Write(0, p).ok());
  EXPECT_EQ(f.Write(1, p).number(), err::kDiskIo);
  EXPECT_EQ(f.bytes()[0], 1);
  EXPECT_EQ(f.bytes()[kPageSize], 0);
}

}  // namespace
}  // namespace jet
