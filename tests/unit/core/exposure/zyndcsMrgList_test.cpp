// The merge list: the end-marker invariant through Add, Delete and Clear;
// the look-ups; copies; the merge log written by Export and read by Backup
// (truncated records, only named entries, no file for an empty list); the
// statistics counters; an existing merge log that cannot be read, or
// anything but a regular file of one name at its place, which must be
// reported and left untouched instead of being truncated, read or waited on;
// and a log written whole or not at all, never through a link or over
// anything but a regular file, with no temporary file left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsMRGLIST.h"
#include "zynbFsizeLimit.h"
#include "zynbTempDir.h"

namespace {

std::vector<std::string> MrgListNames(const zyndcsMRGLIST& list) {
  std::vector<std::string> names;
  for (const zyndcs_mfile_t* e = list.First(); e != nullptr; e = e->next.get()) names.push_back(e->name);
  return names;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The chain ends with exactly one marker and its links agree both ways.
void ExpectWellFormed(const zyndcsMRGLIST& list) {
  int named = 0;
  const zyndcs_mfile_t* last = nullptr;
  for (const zyndcs_mfile_t* e = list.First(); e != nullptr; e = e->next.get()) {
    EXPECT_EQ(e->prev, last);
    if (e->next) {
      EXPECT_FALSE(e->name.empty());
      ++named;
    } else {
      EXPECT_TRUE(e->name.empty());
      EXPECT_EQ(e->status, 0);
      EXPECT_EQ(e->merger, -1);
    }
    last = e;
  }
  EXPECT_EQ(named, list.Count());
}

TEST(MrgList, AddDeleteClearKeepOneEndMarker) {
  zyndcsMRGLIST list;
  ExpectWellFormed(list);
  zyndcs_mfile_t* a = list.Add("a.lst");
  EXPECT_EQ(list.First(), a);  // the first entry is the head
  EXPECT_EQ(a->status, 1);
  zyndcs_mfile_t* b = list.Add("b.lst");
  list.Add("c.lst");
  ExpectWellFormed(list);

  list.Delete(a);  // the head moves on
  EXPECT_EQ(list.First(), b);
  EXPECT_EQ(MrgListNames(list), (std::vector<std::string>{"b.lst", "c.lst", ""}));
  list.Delete(list.Get("c.lst"));
  EXPECT_EQ(MrgListNames(list), (std::vector<std::string>{"b.lst", ""}));
  ExpectWellFormed(list);

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(MrgListNames(list), (std::vector<std::string>{""}));
  ExpectWellFormed(list);
  EXPECT_EQ(list.Add(std::string(300, 'x'))->name.size(), zyndcs_mfile_t::kMaxName);
}

TEST(MrgList, LookUpsNeverAnswerWithTheEndMarker) {
  zyndcsMRGLIST list;
  EXPECT_EQ(list.Get(-1), nullptr);  // the marker's merger is -1 but it has no name
  EXPECT_EQ(list.GetNext(), nullptr);
  zyndcs_mfile_t* active = list.Add("active.lst");
  active->status = 2;
  active->merger = 3;
  zyndcs_mfile_t* pending = list.Add("pending.lst");
  EXPECT_EQ(list.GetNext(), pending);
  EXPECT_EQ(list.Get(3), active);
  EXPECT_EQ(list.Get(1), nullptr);
  EXPECT_EQ(list.Get(std::string("pending.lst")), pending);
  EXPECT_EQ(list.Get(std::string("other.lst")), nullptr);
}

TEST(MrgList, CopiesAreDeepAndInOrder) {
  zyndcsMRGLIST list;
  zyndcs_mfile_t* e = list.Add("one.lst");
  e->message = "why";
  e->status = 256;
  e->merger = 2;
  e->expId = "exp7";
  list.Add("two.lst");
  zyndcsMRGLIST copy(list);
  zyndcsMRGLIST assigned;
  assigned.Add("old.lst");
  assigned = list;
  for (const zyndcsMRGLIST* c : {&copy, &assigned}) {
    ExpectWellFormed(*c);
    EXPECT_EQ(MrgListNames(*c), MrgListNames(list));
    const zyndcs_mfile_t* first = c->First();
    EXPECT_NE(first, e);
    EXPECT_EQ(first->message, "why");
    EXPECT_EQ(first->status, 256);
    EXPECT_EQ(first->merger, 2);
    EXPECT_EQ(first->expId, "exp7");
  }
  list.Clear();
  EXPECT_EQ(copy.Count(), 2);
}

TEST(MrgList, ExportWritesFourLinesPerNamedEntryAndBackupReadsThem) {
  zynbTempDir dir;
  const std::string log = dir.Path("zyndcs_mergelog.dat");
  zyndcsMRGLIST list;
  zyndcs_mfile_t* e = list.Add("/data/a.lst");
  e->expId = "42";
  e->status = 2;
  e->merger = 1;
  zyndcs_mfile_t* f = list.Add("/data/b.lst");
  f->message = "size of x.frm does not match x.hdr";
  f->status = 256;
  std::string err;
  ASSERT_EQ(list.Export(log.c_str(), &err), 0) << err;
  EXPECT_EQ(ReadAll(log), "/data/a.lst\n\n42\n2 1\n/data/b.lst\nsize of x.frm does not match x.hdr\n\n256 -1\n");

  zyndcsMRGLIST loaded;
  loaded.Add("/data/kept.lst");
  ASSERT_EQ(loaded.Backup(log.c_str(), &err), 0) << err;
  EXPECT_EQ(loaded.BackupFile(), log);
  EXPECT_EQ(MrgListNames(loaded), (std::vector<std::string>{"/data/kept.lst", "/data/a.lst", "/data/b.lst", ""}));
  const zyndcs_mfile_t* b = loaded.Get(std::string("/data/b.lst"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->message, f->message);
  EXPECT_EQ(b->status, 256);
  EXPECT_EQ(b->merger, -1);
  EXPECT_EQ(loaded.Get(1)->expId, "42");
}

TEST(MrgList, BackupStopsAtAnIncompleteOrBrokenRecord) {
  zynbTempDir dir;
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"last record without its fourth line", "a.lst\n\n\n1 -1\nb.lst\nmsg\nid\n", {"a.lst", ""}},
      {"fourth line without two numbers", "a.lst\n\n\n1 -1\nb.lst\n\n\nx y\nc.lst\n\n\n1 -1\n", {"a.lst", ""}},
      {"a NUL byte of a damaged file", std::string("a.lst\n\n\n1 -1\nb.lst\n\nEXP\0\0\x01\n1 -1\nc.lst\n\n\n1 -1\n", 45),
       {"a.lst", ""}},
      {"a number wider than an int: no merger read from its digits",
       "a.lst\n\n\n1 -1\nb.lst\n\nEXP\n27777777777777 -1\nc.lst\n\n\n1 -1\n", {"a.lst", ""}},
      {"empty file", "", {""}},
  };
  for (const auto& c : cases) {
    const std::string log = dir.Write("log.dat", c.text);
    zyndcsMRGLIST list;
    std::string err;
    EXPECT_EQ(list.Backup(log.c_str(), &err), 0) << c.what;
    EXPECT_EQ(MrgListNames(list), c.names) << c.what;
    ExpectWellFormed(list);
  }
}

TEST(MrgList, ExportWithoutNamedEntriesRemovesTheLog) {
  zynbTempDir dir;
  const std::string log = dir.Write("zyndcs_mergelog.dat", "old.lst\n\n\n1 -1\n");
  zyndcsMRGLIST list;
  std::string err;
  ASSERT_EQ(list.Backup(log.c_str(), &err), 0);
  ASSERT_EQ(list.Count(), 1);
  list.Delete(list.First());
  ASSERT_EQ(list.Export(), 0);
  EXPECT_NE(::access(log.c_str(), F_OK), 0);
}

TEST(MrgList, MissingNamesAndUnwritablePathsFail) {
  zynbTempDir dir;
  zyndcsMRGLIST list;
  list.Add("a.lst");
  std::string err;
  EXPECT_EQ(list.Backup(nullptr, &err), -1);
  EXPECT_EQ(err, "missing filename (NULL)");
  EXPECT_EQ(list.Backup("", &err), -1);
  EXPECT_EQ(err, "missing filename");
  EXPECT_EQ(list.Export(nullptr, &err), -1);  // no backup file yet
  EXPECT_EQ(err, "missing filename");
  const std::string noDir = dir.Path("missing/zyndcs_mergelog.dat");
  EXPECT_EQ(list.Export(noDir.c_str(), &err), -1);
  EXPECT_EQ(err, "No such file or directory");
  EXPECT_EQ(list.Backup(noDir.c_str(), &err), -1);
  EXPECT_EQ(err, "No such file or directory");
  EXPECT_EQ(list.Count(), 1);

  // A log that does not exist yet is fine, and the probe leaves nothing.
  const std::string fresh = dir.Path("zyndcs_mergelog.dat");
  ASSERT_EQ(list.Backup(fresh.c_str(), &err), 0) << err;
  EXPECT_NE(::access(fresh.c_str(), F_OK), 0);
  EXPECT_EQ(list.BackupFile(), fresh);
}

TEST(MrgList, AnUnreadableLogIsReportedAndKept) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  zynbTempDir dir;
  const std::string content = "pending.lst\n\n\n1 -1\n";
  const std::string log = dir.Write("zyndcs_mergelog.dat", content);
  ASSERT_EQ(::chmod(log.c_str(), 0200), 0);
  zyndcsMRGLIST list;
  std::string err;
  EXPECT_EQ(list.Backup(log.c_str(), &err), -1);
  EXPECT_EQ(err, "Permission denied");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(list.BackupFile().empty());
  ASSERT_EQ(::chmod(log.c_str(), 0600), 0);
  EXPECT_EQ(ReadAll(log), content);  // the queue of pending merges survives
}

// Whatever else stands at the log's name - a link to a log elsewhere, a
// second name of one, a directory, a FIFO that no one writes - is refused
// at once, named, not read and left as it was; no log is kept then.
TEST(MrgList, BackupReadsOnlyARegularLogOfOneName) {
  const std::string record = "/elsewhere/failed.lst\nsecret message\n\n256 -1\n";
  const struct {
    const char* what;
    const char* refusal;
  } cases[] = {
      {"symbolic link", " is a symbolic link"},
      {"hard link", " has another name (hard link)"},
      {"directory", " is not a regular file"},
      {"FIFO", " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zynbTempDir dir;
    const std::string outside = dir.Write("elsewhere.dat", record);
    const std::string log = dir.Path("zyndcs_mergelog.dat");
    const std::string kind = c.what;
    if (kind == "symbolic link") std::filesystem::create_symlink(outside, log);
    if (kind == "hard link") std::filesystem::create_hard_link(outside, log);
    if (kind == "directory") std::filesystem::create_directory(log);
    if (kind == "FIFO") {
      ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    }
    const auto before = std::filesystem::symlink_status(log).type();
    zyndcsMRGLIST list;
    std::string err;
    EXPECT_EQ(list.Backup(log.c_str(), &err), -1);
    EXPECT_EQ(err, log + c.refusal);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.BackupFile().empty());
    EXPECT_EQ(std::filesystem::symlink_status(log).type(), before);
    EXPECT_EQ(ReadAll(outside), record);
  }
}

// The names in `dir`, so that a temporary file left behind shows.
std::vector<std::string> DirNames(const zynbTempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Dir())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(MrgList, ExportReplacesOnlyARegularLogAndNeverFollowsALink) {
  zynbTempDir dir;
  const std::string target = dir.Write("elsewhere.txt", "keep me\n");
  const std::string log = dir.Path("zyndcs_mergelog.dat");
  zyndcsMRGLIST list;
  list.Add("/data/a.lst");
  zyndcsMRGLIST empty;
  const struct {
    const char* what;
    zyndcsMRGLIST* list;
  } cases[] = {{"a log to write", &list}, {"no entry: a log to remove", &empty}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_symlink(target, log);
    std::string err;
    EXPECT_EQ(c.list->Export(log.c_str(), &err), -1);
    EXPECT_EQ(err, "cannot save to " + log + " - not a regular file");
    EXPECT_TRUE(std::filesystem::is_symlink(log));
    EXPECT_EQ(ReadAll(target), "keep me\n");
    std::filesystem::remove(log);
  }
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  // A reader, so that a writer that opened the FIFO would not wait forever.
  const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string err;
  EXPECT_EQ(list.Export(log.c_str(), &err), -1);
  EXPECT_EQ(err, "cannot save to " + log + " - not a regular file");
  EXPECT_TRUE(std::filesystem::is_fifo(log));
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing went into the FIFO";
  ::close(reader);
  std::filesystem::remove(log);
  EXPECT_EQ(DirNames(dir), (std::vector<std::string>{"elsewhere.txt"}));

  // A regular log is replaced, keeping its mode.
  dir.Write("zyndcs_mergelog.dat", "old.lst\n\n\n1 -1\n");
  ASSERT_EQ(::chmod(log.c_str(), 0640), 0);
  ASSERT_EQ(list.Export(log.c_str(), &err), 0) << err;
  EXPECT_EQ(ReadAll(log), "/data/a.lst\n\n\n1 -1\n");
  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(DirNames(dir), (std::vector<std::string>{"elsewhere.txt", "zyndcs_mergelog.dat"}));
}

TEST(MrgList, AFailedExportKeepsTheOldLogWhole) {
  zynbTempDir dir;
  const std::string old = "pending.lst\n\n\n1 -1\n";
  const std::string log = dir.Write("zyndcs_mergelog.dat", old);
  zyndcsMRGLIST list;
  for (int i = 0; i < 64; ++i) list.Add("/data/night/exposure_" + std::to_string(i) + ".lst");
  std::string err;
  {
    const zynbFsizeLimit full(64);  // a disk that fills after 64 bytes
    EXPECT_EQ(list.Export(log.c_str(), &err), -1);
  }
  EXPECT_EQ(err, "File too large");
  EXPECT_EQ(ReadAll(log), old);
  EXPECT_EQ(DirNames(dir), (std::vector<std::string>{"zyndcs_mergelog.dat"}));
}

TEST(MrgList, StatisticsCountByStatusAndPrintFailures) {
  zyndcsMRGLIST list;
  const struct {
    const char* name;
    int status;
    const char* message;
  } entries[] = {{"p.lst", 1, ""}, {"a.lst", 2, ""}, {"r.lst", 32, ""}, {"f.lst", 256, "broken"}, {"x.lst", 512, "aborted"}};
  for (const auto& e : entries) {
    zyndcs_mfile_t* entry = list.Add(e.name);
    entry->status = e.status;
    entry->message = e.message;
  }
  int counts[4] = {-1, -1, -1, -1};
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  list.Statistics(&counts[0], &counts[1], &counts[2], &counts[3], out);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 1);  // 32 counts nowhere
  EXPECT_EQ(counts[2], 1);
  EXPECT_EQ(counts[3], 1);
  std::rewind(out);
  std::string text(512, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  EXPECT_EQ(text, "f.lst: FAILURE\n  broken\nx.lst: ABORTED\nPENDING: 1\nACTIVE : 1\nABORTED: 1\nFAILURE: 1\n");
}

}  // namespace
