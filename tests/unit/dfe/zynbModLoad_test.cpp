// Module instruction files: each line kind against the front-end simulator,
// seen through an interface that records every register write and procedure
// call with the virtual time at which it was made.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbMOD.h"
#include "zynbAllocFault.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbWritableDir.h"
#include "zynbDfeTestKit.h"
#include "zynbTempDir.h"
#include "zynbVirtualClock.h"
#include "zynbXferTestKit.h"

namespace {

struct Wrote {
  int addr;
  std::vector<int> data;
  long long atUs;
  bool operator==(const Wrote&) const = default;
};

struct Call {
  int channel;
  int code;
  std::vector<uint32_t> items;
  unsigned size;
  bool operator==(const Call&) const = default;
};

// An interface in simulation mode that records what reaches it.
class ModLoadRecordingIfc : public zynbIFC {
 public:
  explicit ModLoadRecordingIfc(zynbVirtualClock& clock) : clock_(clock) {}

  int WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) override {
    writes.push_back({addr, std::vector<int>(data, data + count), clock_.ElapsedMicroseconds()});
    return zynbIFC::WriteAddr(route, addr, data, count, result);
  }
  int RPC(int module, int channel, int code, void* payload, unsigned int size, unsigned int* status) override {
    std::vector<uint32_t> items(size / 4);
    std::memcpy(items.data(), payload, items.size() * 4);
    calls.push_back({channel, code, items, size});
    return zynbIFC::RPC(module, channel, code, payload, size, status);
  }

  std::vector<Wrote> writes;
  std::vector<Call> calls;

 private:
  zynbVirtualClock& clock_;
};

// A module that vetoes writes to one address and counts the writes it is told of.
class HookedMOD : public zynbMOD {
 public:
  using zynbMOD::zynbMOD;
  int CkAddrCB(int addr, const int* /*data*/, int /*count*/) override {
    if (addr != vetoed) return Success();
    if (!vetoText.empty()) return SetErr(vetoText);
    ErrMsg("address 0x%x is protected", addr);
    return Failure();
  }
  void WrAddrCB(int addr, const int* data, int count) override {
    told.push_back({addr, std::vector<int>(data, data + count), 0});
  }
  int vetoed = -1;
  std::string vetoText;  // the veto's text, when not the default one
  std::vector<Wrote> told;
};

class ModLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    ifc_.listener = &rec_;
    ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg();
    const int firstBoard = 0x01;
    ASSERT_EQ(ifc_.zynbIFC::WriteAddr(Hops({8}), 0, &firstBoard, 1, &result_), 0) << ifc_.ErrMsg();
  }

  // Loads `content` as init.txt; 0 or the failure code.
  int Load(const std::string& content) { return mod_.Load(dir_.Write("init.txt", content).c_str()); }

  zynbScopedVirtualClock clock_;
  RecordingListener rec_;
  ModLoadRecordingIfc ifc_{*clock_};
  HookedMOD mod_{&ifc_, zynb_route_t(1)};
  zynbTempDir dir_;
  int result_ = 0;
};

TEST_F(ModLoadTest, LinesOfEveryKind) {
  struct Case {
    const char* content;
    const char* error;  // empty: success
    std::vector<Wrote> writes;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {"# comment\n\n   \n// note\n", "", {}, {}},
      {"0x4000 1 2 3\n", "", {{0x4000, {1, 2, 3}, 0}}, {}},
      {"0x1000\n", "invalid instruction - init.txt line 1", {}, {}},
      {"0dt500 0x1000 7 0dt1000\n", "", {{0x1000, {7}, 500}}, {}},
      {"0xt10 0x1000 7 0dt5 0xt20\n", "", {{0x1000, {7}, 16}}, {}},
      {"0x1000 7 junk 8\n", "", {{0x1000, {7}, 0}}, {}},
      {"CHAN2: 4, 10, 11\n", "", {}, {{0, 0x20200001, {1, 4, 10, 11}, 16}}},
      {"chan1: 2, 0x10, 3\n", "", {}, {{0, 0x20200001, {0, 2, 16, 3}, 16}}},
      {"CHAN2: 1, 10, 11\n", "channel map too big - init.txt line 1", {}, {}},
      {"CHAN2: 4, 10\nCHAN2: 4\nCHAN2 4, 1, 2\n", "", {}, {}},
      {"CHAN5: 4, 1, 2\n", "invalid channel index - init.txt line 1", {}, {}},
      {"CHANx: 4, 1, 2\n", "invalid syntax - init.txt line 1", {}, {}},
      {"CHAN1: 4, one, 2\n", "invalid channel map syntax - init.txt line 1", {}, {}},
      {"task\n", "invalid instruction - init.txt line 1", {}, {}},
      {"RPC 0 1 0x1234 8 5, 6\n", "", {}, {{1, 0x1234, {5, 6}, 8}}},
      {"RPC 0 1\n", "RPC syntax error - missing procedure code - init.txt line 1", {}, {}},
      {"0x1000 1\n\n# c\n0x1000 2\n0x1000 3\n0x1000 4\n0x1000\n0x1000 9\n", "invalid instruction - init.txt line 7",
       {{0x1000, {1}, 0}, {0x1000, {2}, 0}, {0x1000, {3}, 0}, {0x1000, {4}, 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    ifc_.writes.clear();
    ifc_.calls.clear();
    const long long start = clock_->ElapsedMicroseconds();
    const int rc = Load(c.content);
    if (*c.error == '\0') {
      EXPECT_EQ(rc, 0) << mod_.ErrMsg();
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(mod_.ErrText(), c.error);
    }
    for (Wrote& w : ifc_.writes) w.atUs -= start;
    EXPECT_EQ(ifc_.writes, c.writes);
    EXPECT_EQ(ifc_.calls, c.calls);
  }
}

TEST_F(ModLoadTest, DelaysBeforeAndAfterTheWrite) {
  const long long start = clock_->ElapsedMicroseconds();
  ASSERT_EQ(Load("0dt500 0x1000 7 0dt1000\n"), 0) << mod_.ErrMsg();
  ASSERT_EQ(ifc_.writes.size(), 1U);
  EXPECT_EQ(ifc_.writes[0].atUs - start, 500);
  EXPECT_EQ(clock_->ElapsedMicroseconds() - start, 1500);
}

TEST_F(ModLoadTest, HooksVetoAndFollowWrites) {
  mod_.vetoed = 0x2000;
  EXPECT_NE(Load("0x1000 1\n0x2000 2\n0x1000 3\n"), 0);
  EXPECT_EQ(mod_.ErrText(), "address 0x2000 is protected - init.txt line 2");
  ASSERT_EQ(ifc_.writes.size(), 1U);
  EXPECT_EQ(mod_.told, (std::vector<Wrote>{{0x1000, {1}, 0}}));
}

// The file name, a variable's name and a check's text are printed whole
// while the whole text fits the error buffer.
TEST_F(ModLoadTest, WordsThatFitArePrintedWhole) {
  const std::string name120 = std::string(116, 'n') + ".txt";
  const std::string variable(100, 'V');
  const std::string check(150, 'W');
  const std::string variable180(180, 'V');
  struct Case {
    const char* what;
    std::string file;
    std::string content;
    std::string vetoText;
    std::string error;
  };
  const Case cases[] = {
      {"a file name of 120 characters", name120, "0x1000 1\n0x1000\n", "",
       "invalid instruction - " + name120 + " line 2"},
      {"an undefined variable of 100 characters", "init.txt", "RPC 0 0 0x\"$" + variable + "\"\n", "",
       "environment variable " + variable + " is not defined - init.txt line 1"},
      {"a check's text of 150 characters", "init.txt", "0x1000 1\n0x2000 2\n", check, check + " - init.txt line 2"},
      {"a check's text of 100 characters in a file of a 120-character name", name120, "0x1000 1\n0x2000 2\n",
       std::string(100, 'W'), std::string(100, 'W') + " - " + name120 + " line 2"},
      {"an undefined variable of 180 characters", "init.txt", "RPC 0 0 0x\"$" + variable180 + "\"\n", "",
       "environment variable " + variable180 + " is not defined - init.txt line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mod_.vetoed = 0x2000;
    mod_.vetoText = c.vetoText;
    EXPECT_NE(mod_.Load(dir_.Write(c.file, c.content).c_str()), 0);
    EXPECT_EQ(mod_.ErrText(), c.error);
  }
}

// The words a failure quotes (a variable's name, a check's text) give way
// when the whole would not fit; the file and line of the fault never do,
// whatever the file's name.
TEST_F(ModLoadTest, LongQuotedWordsKeepTheFileAndLine) {
  const std::string variable(220, 'V');
  // Cut by as much as needed: the whole text takes the buffer exactly.
  const std::string shown = std::string(198, 'V') + "...";
  const std::string longName = std::string(150, 'n') + ".txt";
  struct Case {
    const char* what;
    std::string file;
    std::string content;
    std::string vetoText;
    std::string start;  // what the text begins with
    std::string end;    // and ends with
  };
  const Case cases[] = {
      {"undefined variable in an RPC payload", "init.txt", "0x1000 1\nRPC 0 0 0x\"$" + variable + "\"\n", "",
       "environment variable " + shown + " is not defined - init.txt line 2", " - init.txt line 2"},
      {"in a file with a long name", longName, "RPC 0 0 0x\"$" + variable + "\"\n", "",
       "environment variable VVVV", "... is not defined - ..." + longName.substr(longName.size() - 139) + " line 1"},
      {"a long text of the module's check", "init.txt", "0x1000 1\n0x2000 2\n", std::string(250, 'W'),
       std::string(234, 'W') + "... - init.txt line 2", "... - init.txt line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mod_.vetoed = 0x2000;
    mod_.vetoText = c.vetoText;
    EXPECT_NE(mod_.Load(dir_.Write(c.file, c.content).c_str()), 0);
    const std::string text = mod_.ErrText();
    EXPECT_TRUE(text.starts_with(c.start)) << text;
    EXPECT_TRUE(text.ends_with(c.end)) << text;
    EXPECT_LE(text.size(), zynbOBJ::kMaxErrText) << text;
  }
}

TEST_F(ModLoadTest, OverlongLineWritesNothing) {
  // The tail of an overlong line must not run as an instruction of its own,
  // with a data word for an address.
  std::string line = "0x1000";
  while (line.size() < 2100) line += " 0x2000";
  EXPECT_NE(Load("0x1000 1\n" + line + "\n0x1000 3\n"), 0);
  EXPECT_EQ(mod_.ErrText(), "invalid instruction - init.txt line 2");
  EXPECT_EQ(ifc_.writes, (std::vector<Wrote>{{0x1000, {1}, 0}}));
}

TEST_F(ModLoadTest, TooManyNumbersAreRefusedNotCut) {
  std::string line = "0x1000";
  for (int i = 0; i < 512; ++i) line += " 1";
  EXPECT_NE(Load(line + "\n"), 0);
  EXPECT_EQ(mod_.ErrText(), "invalid instruction - init.txt line 1");
  EXPECT_TRUE(ifc_.writes.empty());
}

// An instruction file is read only as a regular file: a FIFO is refused at
// once instead of holding the server until somebody writes to it, and a
// link inside the data directory is not followed; nothing goes to the
// interface then. A link of the installation leads to its file, which
// loads.
TEST_F(ModLoadTest, AFifoOrALinkInTheDataDirectoryIsRefusedAtOnce) {
  const std::string target = dir_.Write("versions/target.txt", "0x1000 1\n");
  const zynbWritableDir data(dir_.Path("data"));
  const struct {
    const char* name;
    const char* refusal;  // nullptr: loaded
  } cases[] = {
      {"fifo.txt", " is not a regular file"},
      {"data/link.txt", " is a symbolic link"},
      {"link.txt", nullptr},
  };
  ASSERT_EQ(::mkfifo(dir_.Path("fifo.txt").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_.Path("data"));
  std::filesystem::create_symlink(target, dir_.Path("data/link.txt"));
  std::filesystem::create_symlink("versions/target.txt", dir_.Path("link.txt"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ifc_.writes.clear();
    const std::string path = dir_.Path(c.name);
    if (c.refusal == nullptr) {
      EXPECT_EQ(mod_.Load(path.c_str()), 0) << mod_.ErrText();
      EXPECT_EQ(ifc_.writes, (std::vector<Wrote>{{0x1000, {1}, 0}}));
      continue;
    }
    EXPECT_NE(mod_.Load(path.c_str()), 0);
    EXPECT_EQ(mod_.ErrText(), "cannot open " + path + " - " + path + c.refusal);
    EXPECT_TRUE(ifc_.writes.empty());
  }
}

// A payload the memory cannot hold fails its own line, named with the file
// and the line; the lines before it stay done and the module loads the same
// file once memory is there again.
TEST_F(ModLoadTest, APayloadThatCannotBeAllocatedNamesItsLine) {
  if (!zynbAllocFault::Available())
    GTEST_SKIP() << "this test program cannot replace operator new (sanitizer runtime linked in)";
  constexpr size_t kPayload = 60000;  // no other allocation of the loader is this large
  const std::string path = dir_.Write("init.txt", "0x4000 7\nRPC 0 1 0x1234 " + std::to_string(kPayload) + "\n");
  int rc = 0;
  {
    zynbAllocFault fault(zynbAllocFault::OfSize(kPayload));
    rc = mod_.Load(path.c_str());
    EXPECT_TRUE(fault.Fired()) << "the payload was never allocated";
  }
  EXPECT_NE(rc, 0);
  EXPECT_EQ(mod_.ErrText(), "RPC payload allocation failed - init.txt line 2");
  ASSERT_EQ(ifc_.writes.size(), 1u);
  EXPECT_EQ(ifc_.writes[0].data, std::vector<int>{7});
  EXPECT_TRUE(ifc_.calls.empty());

  ifc_.writes.clear();
  ASSERT_EQ(mod_.Load(path.c_str()), 0) << mod_.ErrMsg();
  ASSERT_EQ(ifc_.calls.size(), 1u);
  EXPECT_EQ(ifc_.calls[0].size, kPayload);
}

TEST_F(ModLoadTest, MissingFileAndClosedInterface) {
  const std::string missing = dir_.Path("none.txt");
  EXPECT_NE(mod_.Load(missing.c_str()), 0);
  EXPECT_EQ(mod_.ErrText(), "cannot open " + missing + " - No such file or directory");

  ifc_.Close();
  EXPECT_NE(Load("# only a comment\n"), 0);
  EXPECT_EQ(mod_.ErrText(), "cannot load instruction file - device is not online");
}

// The process's search path decides where a bare name is looked for; the
// loader must hand it the name and report what it found or refused.
TEST_F(ModLoadTest, BareNamesResolveThroughTheSearchPath) {
  zynbTempDir search;
  search.Write("init.txt", "0x1000 5\n0x1000\n");
  const int owner = 0;
  zynbCfgPathInstall(&owner, [&search](std::string& path, std::string_view name, std::string& error) {
    if (name.find('!') != std::string_view::npos) {
      error = "refused name";
      return -1;
    }
    path = search.Path(name);
    return 0;
  });
  struct Case {
    const char* name;
    std::string error;
    size_t writes;
  };
  const Case cases[] = {
      {"init.txt", "invalid instruction - init.txt line 2", 1},
      {"none.txt", "cannot open " + search.Path("none.txt") + " - No such file or directory", 0},
      {"bad!.txt", "refused name", 0},
      {"", "no file name given", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ifc_.writes.clear();
    EXPECT_NE(mod_.Load(c.name), 0);
    EXPECT_EQ(mod_.ErrText(), c.error);
    EXPECT_EQ(ifc_.writes.size(), c.writes);
  }
  zynbCfgPathRemove(&owner);

  // Removed, the name is taken as given again (relative to the working
  // directory, where no init.txt lies).
  EXPECT_NE(mod_.Load("init.txt"), 0);
  EXPECT_EQ(mod_.ErrText(), "cannot open init.txt - No such file or directory");
}

TEST_F(ModLoadTest, FailingScriptNamesTheScript) {
  const std::string script = dir_.Write("bad.py", "import sys\nsys.stderr.write('bad input\\n')\nsys.exit(1)\n");
  EXPECT_NE(Load("TASK " + script + "\n"), 0);
  EXPECT_EQ(mod_.ErrText(), "bad.py: bad input");
}

// A file an untrusted voice named runs its TASK lines only where the
// script gate vouches for the file as opened, asked at every load before
// any line runs; a file a trusted voice named never asks.
TEST_F(ModLoadTest, TaskLinesOfAnUntrustedNameAskTheScriptGate) {
  const std::string marker = dir_.Path("ran");
  const std::string script = dir_.Write("mark.py", "open('" + marker + "', 'a').write('x')\n");
  const std::string withTask = dir_.Write("task.txt", "0x1000 5\nTASK " + script + "\n");
  const std::string plain = dir_.Write("plain.txt", "0x1000 5\n");
  bool untrusted = false;
  bool server = false;
  std::string vouched;
  std::vector<std::string> asked;
  const int owner = 0;
  zynbScriptGate gate;
  gate.untrustedNamer = [&] { return untrusted; };
  gate.serverSpeaks = [&] { return server; };
  gate.refusal = [&](const std::string& real) {
    asked.push_back(real);
    return real == vouched ? std::string() : std::string("it lies elsewhere");
  };
  zynbScriptGateInstall(&owner, gate);

  struct Case {
    const char* what;
    bool untrusted;
    std::string file;
    std::string vouched;
    std::string error;  // empty: the load succeeds
    size_t asks;
  };
  const std::string realTask = zynbRealPath(withTask);
  const Case cases[] = {
      {"trusted", false, withTask, "", "", 0},
      {"untrusted, elsewhere", true, withTask, "",
       "permission denied - TASK line 2 of task.txt requires login - it lies elsewhere", 1},
      {"untrusted, vouched for", true, withTask, realTask, "", 1},
      {"untrusted, no TASK line", true, plain, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ifc_.writes.clear();
    asked.clear();
    std::remove(marker.c_str());
    untrusted = c.untrusted;
    vouched = c.vouched;
    const zynbInstrFile file = zynbInstrFile::Named(c.file);
    EXPECT_EQ(file.untrusted, c.untrusted);
    const int rc = mod_.LoadNamed(file);
    EXPECT_EQ(rc == 0, c.error.empty()) << mod_.ErrText();
    if (!c.error.empty()) {
      EXPECT_EQ(mod_.ErrText(), c.error);
    }
    EXPECT_EQ(ifc_.writes.size(), c.error.empty() ? 1u : 0u) << "nothing runs before the gate said yes";
    EXPECT_EQ(asked.size(), c.asks);
    EXPECT_EQ(zynbFileSize(marker) >= 0, c.error.empty() && c.file == withTask);
  }

  // The server's own word storing the same name again keeps who named it;
  // a client naming it anew, or another name, is asked about afresh.
  untrusted = true;
  const zynbInstrFile named = zynbInstrFile::Named(withTask);
  untrusted = false;
  server = true;
  EXPECT_TRUE(zynbInstrFile::Stored(named, withTask).untrusted);
  EXPECT_FALSE(zynbInstrFile::Stored(named, plain).untrusted);
  server = false;
  EXPECT_FALSE(zynbInstrFile::Stored(named, withTask).untrusted);
  zynbScriptGateRemove(&owner);

  // Without a gate no voice is untrusted, and an untrusted name runs no
  // TASK line.
  EXPECT_FALSE(zynbInstrFile::Named(withTask).untrusted);
  EXPECT_NE(mod_.LoadNamed(named), 0);
  EXPECT_EQ(mod_.ErrText(), "permission denied - TASK line 2 of task.txt requires login - no script gate");
}

}  // namespace
