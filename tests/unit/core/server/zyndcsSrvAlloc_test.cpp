// Running out of memory in the server's operations that others call and
// that take a buffer of their own: each failed allocation is a result of -1
// with the operation's own text (in the error buffer or the command's
// reply), never an exception through it, and the server goes on (the same
// operation succeeds right after).
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "zynbAllocFault.h"
#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

// Buffers the operations take in one piece, as their callers know them.
constexpr size_t kDbText = 65536;       // event port: a configuration's or a new client's text
constexpr size_t kStoreText = 0x200000;  // a stored setup file's text
constexpr int kWords = 8000;             // words of the engineering commands below

// A started server on a simulated link with one detector ASIC and a
// start-up macro, and files beside its configuration.
class SrvOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zynbAllocFault::Available())
      GTEST_SKIP() << "this test program cannot replace operator new (sanitizer runtime linked in)";
    Write("start.mac", "ping\n");
    cfg_ = Write("alloc.cfg",
                 "DET.DEV1.NAME \"sim\"\nDET.DEV1.TYPE zyn\n"
                 "DET.SCA1.DEVIDX 1\nDET.SCA1.ROUTE 2\nDET.MACRO start.mac\n");
    Write("win.sup", "DET.WIN.NX 33\nDET.WIN.NY 44\n");
    // The text behind an include directive is saved while the included
    // file goes in: its length makes that allocation one of its own.
    Write("inc.sup", "DET.WIN.NX 21\n");
    Write("main.sup", "DET.INCLUDE inc.sup\n" + kTail);
    Write("jnrkdd.uus", "tester secret\n");
    ASSERT_TRUE(StartServer(srv_, {"-cfg", cfg_, "-sim"}));
    ASSERT_EQ(RunLine(srv_, "login tester secret").reply, "OK");  // rpc asks for it
  }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir_.Path() / name).string();
    std::ofstream(path) << text;
    return path;
  }

  const std::string kTail = "# " + std::string(3000, 'x') + "\n";
  ServerEnv env_;
  TempDir dir_;
  std::string cfg_;
  RecordingServer srv_;
};

struct Outcome {
  int result;
  std::string text;
};

struct Row {
  const char* name;
  std::function<zynbAllocFault::Plan(SrvOutOfMemory&)> plan;
  std::function<Outcome()> call;
  std::string text;
};

TEST_F(SrvOutOfMemory, AFailedAllocationIsTheOperationsOwnText) {
  const auto command = [this](const std::string& line) {
    return [this, line] {
      const CmdResult r = RunLine(srv_, line);
      return Outcome{r.result, r.reply};
    };
  };
  const auto errText = [this](int result) { return Outcome{result, srv_.ErrMsg()}; };
  int fds[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::vector<std::string> items;
  const std::string setupFile = (dir_.Path() / "win.sup").string();
  const std::string mainFile = (dir_.Path() / "main.sup").string();
  const auto fixed = [](zynbAllocFault::Plan plan) { return [plan](SrvOutOfMemory&) { return plan; }; };

  const std::vector<Row> rows = {
      {"Execute with a reply of its own", fixed(zynbAllocFault::FromSize(zyndcsSRV::kExecReplySize)),
       [&] { return errText(srv_.Execute("ping", 0, kShellFd)); }, "cannot allocate reply buffer"},
      {"a new event client", fixed(zynbAllocFault::FromSize(kDbText)),
       [&] { return errText(srv_.NewEventConnection(fds[0])); }, "database buffer allocation failed"},
      {"the event port's configuration", fixed(zynbAllocFault::FromSize(kDbText)),
       [&] { return errText(srv_.DbConfigure()); }, "database buffer allocation failed"},
      {"a status list", fixed(zynbAllocFault::AtIndex(0)),
       [&] {
         zynbReply out;
         return errText(srv_.StatusList("DET.WIN.NX DET.WIN.NY", out));
       },
       "cannot allocate temporary setup list"},
      {"a setup file's item list", fixed(zynbAllocFault::AtIndex(0)),
       [&] { return errText(srv_.LoadSetup(setupFile)); }, "error allocating temporary setup list"},
      {"a setup file's pairs copied",
       // The copies are the loader's last allocations.
       [&](SrvOutOfMemory&) {
         long count = 0;
         std::vector<std::string>().swap(items);
         {
           zynbAllocFault counting(zynbAllocFault::CountOnly());
           srv_.LoadSetup(setupFile, items, 4096);
           count = counting.Seen();
         }
         std::vector<std::string>().swap(items);
         return zynbAllocFault::AtIndex(count - 1);
       },
       [&] { return errText(srv_.LoadSetup(setupFile, items, 4096)); }, "allocation error"},
      {"the text behind an include", fixed(zynbAllocFault::OfSize(kTail.size() + 2)),
       [&] { return errText(srv_.ApplyDefaultSetup_(mainFile, zyndcsSRV::kSourceSystem)); },
       "include file allocation error - line 1"},
      {"a stored setup file", fixed(zynbAllocFault::FromSize(kStoreText)),
       [&] { return errText(srv_.StoreCfg((dir_.Path() / "stored.sup").string())); },
       "error allocating temporary buffer"},
      {"scard", fixed(zynbAllocFault::FromSize(kWords * sizeof(int))), command("scard 1 0 " + std::to_string(kWords)),
       "unable to allocate buffer (size = " + std::to_string(kWords) + ")"},
      {"testaddr", fixed(zynbAllocFault::FromSize(kWords * sizeof(int))),
       command("testaddr 2 0x4000 " + std::to_string(kWords)),
       "cannot allocate buffer (size = " + std::to_string(kWords) + ")"},
      {"rpc", fixed(zynbAllocFault::FromSize(60000)), command("rpc 1 0 -SNAPSHOT 60000"), "payload allocation failed"},
      {"the start-up macro's replies when going online", fixed(zynbAllocFault::FromSize(zyndcsSRV::kReplySize)),
       command("online"), "cannot allocate temproray buffer"},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const zynbAllocFault::Plan plan = row.plan(*this);
    Outcome got{0, ""};
    bool threw = false;
    bool fired = false;
    {
      zynbAllocFault fault(plan);
      try {
        got = row.call();
      } catch (...) {
        threw = true;
      }
      fired = fault.Fired();
    }
    EXPECT_TRUE(fired) << "the planned allocation was never made";
    EXPECT_FALSE(threw) << "an exception crossed the operation";
    if (!fired || threw) continue;
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.text, row.text);
    EXPECT_EQ(RunLine(srv_, "ping").result, 0) << "the server goes on";
  }
  close(fds[0]);
  close(fds[1]);
  // The configuration that failed is made again whole.
  EXPECT_EQ(srv_.DbConfigure(), 0) << srv_.ErrMsg();
}

}  // namespace
}  // namespace zyndcs_test
