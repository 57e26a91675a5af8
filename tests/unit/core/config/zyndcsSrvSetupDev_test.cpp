// The DET.DEV and DET.ACQ keyword families of the setup: the interface
// settings on the simulated link (registers of a protocol-0 interface,
// records of the others), the texts of their failures, and the login that
// keywords naming a program to run on the server's host require.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "zyndcsSrvActTestKit.h"
#include "zynb/zynbStr.h"

namespace {

// The text is filled in for a nonzero result and stays empty on success, so a row that prints it
// shows the message of this call.
struct Outcome {
  int result;
  int found;
  std::string text;
};

// Calls the keyword handler directly, without the command parser or the SETUP transaction around
// it. Since found starts at -1, a test can tell a handler that answered 0 (not taken) from one
// that never wrote the flag.
Outcome Dev(zyndcsSRV& srv, const std::string& key, const std::string& value) {
  int found = -1;
  const int result = srv.SetupDEV_(key.c_str(), value.c_str(), &found);
  return {result, found, result != 0 ? srv.ErrMsg() : ""};
}

// ---- interface settings without hardware (interface doubles) ----

class DevKeys : public srvact::ActFixture {
 protected:
  // The order of the two Device() calls matters: the first interface answers to DET.DEV1 and the
  // second to DET.DEV2. Both are marked as not connected, so that settings are remembered in the
  // interface instead of being sent over a link.
  void SetUp() override {
    dev1 = Device();
    dev2 = Device();
    dev1->connected = 0;
    dev2->connected = 0;
  }
  srvact::Ifc* dev1 = nullptr;
  srvact::Ifc* dev2 = nullptr;
};

TEST_F(DevKeys, SettingsReachTheSelectedInterfaces) {
  struct Case {
    const char* key;
    const char* value;
    // The result is long long so that an address with its top bit set, such as 0xC0A80009,
    // compares as a positive number. The readers cast to unsigned first, since a plain int would
    // be sign-extended to a negative value.
    std::function<long long(const zynbIFC&)> read;
    long long want1;
    long long want2;
  };
  // A keyword without an index addresses both interfaces, one with an index just that interface.
  // Numbers too wide for their field are cut and not refused: port 70000 keeps its low 16 bits and
  // becomes 4464, and 0x1FF keeps its low 8 bits and becomes 0xFF.
  const std::vector<Case> cases = {
      {"DET.DEV.TIMEOUT", "9", [](const zynbIFC& i) { return i.Timeout(); }, 9, 9},
      {"DET.DEV2.TIMEOUT", "3", [](const zynbIFC& i) { return i.Timeout(); }, 9, 3},
      {"DET.DEV1.NTMO", "4", [](const zynbIFC& i) { return i.tmoSetting; }, 4, 0},
      {"DET.DEV.SYNCDVLD", "T", [](const zynbIFC& i) { return i.SyncWithData(); }, 1, 1},
      {"DET.DEV.SYNCFWD", "F", [](const zynbIFC& i) { return i.SyncFwd(); }, 0, 0},
      {"DET.DEV.SYNCSIZE", "4096", [](const zynbIFC& i) { return i.SyncSize(); }, 4096, 4096},
      {"DET.DEV.TSU.AUTOCTRL", "T", [](const zynbIFC& i) { return i.tsuAutoCtrl; }, 1, 1},
      // Protocol 0 while disconnected: remembered with the mark, as the
      // address's 32-bit number (first octet most significant).
      {"DET.DEV1.RTCIF.LOCIP", "10.1.2.3",
       [](const zynbIFC& i) { return static_cast<unsigned>(i.netRegs[0].value) * 10LL + i.netRegs[0].set; },
       0x0A010203LL * 10 + 1, 0},
      {"DET.DEV.RTCIF.SRCPORT", "70000", [](const zynbIFC& i) { return i.netRegs[3].value; }, 70000 & 0xFFFF,
       70000 & 0xFFFF},
      {"DET.DEV.RTCIF.DS", "0x1FF", [](const zynbIFC& i) { return i.netRegs[5].value; }, 0xFF, 0xFF},
      {"DET.DEV.RTCIF.DESTIP3", "192.168.0.9",
       [](const zynbIFC& i) { return static_cast<unsigned>(i.netRegs[10].value); }, 0xC0A80009LL, 0xC0A80009LL},
      {"DET.DEV.RTCIF.DESTPORT", "5000", [](const zynbIFC& i) { return i.netRegs[7].value; }, 5000, 5000},
      // The channel switches have no register under protocol 0.
      {"DET.DEV.CHAN2.ENA", "T", [](const zynbIFC& i) { return i.Channels()[1].enable; }, 0, 0},
      {"DET.DEV.PROTOCOL", "1", [](const zynbIFC& i) { return i.protocol; }, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    const Outcome out = Dev(srv, c.key, c.value);
    // A failing row ends the test here, because the rows after it count on its setting.
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(out.found, 1);
    EXPECT_EQ(c.read(*dev1), c.want1);
    EXPECT_EQ(c.read(*dev2), c.want2);
  }
}

TEST_F(DevKeys, TimeStampUnitRecordOfAnInterfaceWithAProtocol) {
  // With a protocol other than 0 the time-stamp settings go to the tsuCache record, which the
  // checks below read. The second interface stays at protocol 0 as the counterpart for the last
  // check.
  dev1->protocol = 2;
  // The two special shot counts are commands: -1 starts the unit and 0 stops it, as the recorded
  // calls show in that order. A positive count such as 0x10 is stored as the number of shots, here
  // 16.
  ASSERT_EQ(Dev(srv, "DET.DEV1.TSU.NSHOT", "-1").result, 0) << srv.ErrMsg();
  ASSERT_EQ(Dev(srv, "DET.DEV1.TSU.NSHOT", "0").result, 0) << srv.ErrMsg();
  EXPECT_EQ(calls.Of("dev1"), (std::vector<std::string>{"TsuStart", "TsuStop"}));
  ASSERT_EQ(Dev(srv, "DET.DEV1.TSU.NSHOT", "0x10").result, 0) << srv.ErrMsg();
  EXPECT_EQ(dev1->tsuCache.shots, 16);

  // The period is split at the decimal point: 1.5 gives 1 second and 500000000 nanoseconds, the
  // latter shifted left by 16 bits.
  ASSERT_EQ(Dev(srv, "DET.DEV1.TSU.PERIOD", "1.5").result, 0) << srv.ErrMsg();
  EXPECT_EQ(dev1->tsuCache.periodSec, 1u);
  EXPECT_EQ(dev1->tsuCache.periodNsec, 500000000ULL << 16);
  // INCRNSEC writes the same fraction field as PERIOD but without the shift: 0x20 arrives as 0x20.
  // Whoever sets it has to supply the value in the record's own scale.
  ASSERT_EQ(Dev(srv, "DET.DEV1.TSU.INCRNSEC", "0x20").result, 0) << srv.ErrMsg();
  EXPECT_EQ(dev1->tsuCache.periodNsec, 0x20u);

  // Absolute compare time, then one relative to the unit's time (the
  // record's fractions are nanoseconds shifted left by 16 bits).
  ASSERT_EQ(Dev(srv, "DET.DEV1.TSU.SCHED", "12.000000007").result, 0) << srv.ErrMsg();
  EXPECT_EQ(dev1->tsuCache.startSec, 12u);
  EXPECT_EQ(dev1->tsuCache.startNsec, 7ULL << 16);
  // Plants a unit time of 100.6 s for the relative case. A negative SCHED value means that far
  // after the unit's time, so -2.5 gives 100.6 + 2.5 = 103.1 s. The nanoseconds add up to
  // 1100000000, which must carry one second over and leave 100000000.
  dev1->tsuCache.snapSec = 100;
  dev1->tsuCache.snapNsec = 600000000ULL << 16;
  ASSERT_EQ(Dev(srv, "DET.DEV1.TSU.SCHED", "-2.5").result, 0) << srv.ErrMsg();
  EXPECT_EQ(dev1->tsuCache.startSec, 103u);
  EXPECT_EQ(dev1->tsuCache.startNsec, 100000000ULL << 16);

  // A failing unit operation gives the interface's text.
  dev1->tsuFails = true;
  // The same keyword and value succeeded at the start of the test, so the failure can come from
  // nothing but the switch set above.
  const Outcome out = Dev(srv, "DET.DEV1.TSU.NSHOT", "-1");
  EXPECT_EQ(out.result, -1);
  EXPECT_EQ(out.text, "tsu refused");
  // The second interface (protocol 0) did not take any of it.
  EXPECT_EQ(dev2->tsuCache.shots, -1);
}

TEST_F(DevKeys, FailuresNameWhatWasWrong) {
  // One interface of each kind is present. The last row addresses DEV1, which stays at protocol 0
  // and has no register for that setting; on a protocol-1 interface the same keyword is taken, as
  // ProcedureInterfacesKeepTheRecords shows.
  dev2->protocol = 1;
  struct Case {
    const char* key;
    const char* value;
    const char* text;
  };
  // Index 5 is one past the last channel, as CHAN4 and DESTPORT4 are taken in other tests. Logical
  // settings want T or F, so SYNCFWD refuses "1", and a period of 0.0000000001 s is refused
  // because it lies below one nanosecond. The texts name the keyword family without its index,
  // except for a malformed keyword, which is quoted as given.
  const std::vector<Case> cases = {
      {"DET.DEV3.TIMEOUT", "5", "DET.DEVi index out of range"},
      {"DET.DEV.TIMEOUT", "five", "invalid parameter value"},
      {"DET.DEV.SYNCFWD", "1", "invalid parameter value"},
      {"DET.DEV.RTCIF.LOCIP", "300.1.1.1", "invalid parameter value"},
      {"DET.DEV.RTCIF.GATEWAY", "10.0.0", "invalid parameter value"},
      {"DET.DEV.TSU.CMPSEC", "-4", "invalid parameter value"},
      {"DET.DEV.TSU.PERIOD", "0.0000000001", "invalid parameter value"},
      {"DET.DEV.CHAN.BITS", "-1", "invalid parameter value"},
      {"DET.DEV.CHAN5.ENA", "T", "invalid channel index"},
      {"DET.DEV.CHAN1.SRC5", "T", "invalid channel index"},
      {"DET.DEV.RTCIF.DESTIP5", "1.2.3.4", "invalid channel index"},
      {"DET.DEV.ZIDIV.TOPIC6", "1", "invalid channel index"},
      {"DET.DEV.SETUP", "anything", "setup rejected"},
      {"DET.DEV..TIMEOUT", "1", "invalid keyword - DET.DEV..TIMEOUT"},
      {"DET.DEV1.ZIDIV.COMP2", "3", "DET.DEV.ZIDIV.COMP has no register on a protocol-0 interface"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    const Outcome out = Dev(srv, c.key, c.value);
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.text, c.text);
  }
  // A refused value must leave no trace: after all the rows no network register of the protocol-0
  // interface is marked as set, and its timeout is still the default.
  for (const zynb_netreg_t& reg : dev1->netRegs) EXPECT_EQ(reg.set, 0) << std::hex << reg.addr;
  EXPECT_EQ(dev1->Timeout(), zynbIFC::kDefaultTimeout);
}

// A procedure-call interface that is not connected keeps every setting in
// its records (sent when it goes online); each keyword changes one field.
TEST_F(DevKeys, ProcedureInterfacesKeepTheRecords) {
  dev2->protocol = 1;
  struct Case {
    const char* key;
    const char* value;
    std::function<long long(const zynbIFC&)> read;
    long long want;
  };
  // Keywords count channels from 1 and the array from 0, so CHAN2 is read at index 1. The readers
  // below capture this helper by reference, so it has to be declared before the table and live as
  // long.
  const auto chan = [](const zynbIFC& i, int c) -> const zynb_chan_t& { return i.Channels()[static_cast<size_t>(c)]; };
  // A keyword without a channel number means channel 1, and SRC without a number the first source.
  // Values are cut to the width of their field: 0x12345 becomes 0x2345, decimal 427 is 0x1AB and
  // becomes 0xAB, 31 is 0x1F and becomes 0xF, and TTL 0x104 becomes 4. Addresses are kept in
  // network byte order here, hence htonl, whereas the protocol-0 registers hold the plain number.
  const std::vector<Case> cases = {
      {"DET.DEV2.CHAN2.ENA", "T", [&](const zynbIFC& i) { return chan(i, 1).enable; }, 1},
      {"DET.DEV2.CHAN1.SRC3", "T", [&](const zynbIFC& i) { return chan(i, 0).src[2]; }, 1},
      {"DET.DEV2.CHAN1.SRC", "T", [&](const zynbIFC& i) { return chan(i, 0).src[0]; }, 1},
      {"DET.DEV2.CHAN3.BITS", "0x0c", [&](const zynbIFC& i) { return chan(i, 2).bits; }, 12},
      {"DET.DEV2.CHAN4.SHIFT", "3", [&](const zynbIFC& i) { return chan(i, 3).shift; }, 3},
      {"DET.DEV2.ZIDIV.TOPIC2", "0x7fff0001", [&](const zynbIFC& i) { return chan(i, 1).zidiv.topic; }, 0x7fff0001},
      {"DET.DEV2.ZIDIV.COMP2", "0x12345", [&](const zynbIFC& i) { return chan(i, 1).zidiv.component; }, 0x2345},
      {"DET.DEV2.ZIDIV.APPL", "7", [&](const zynbIFC& i) { return chan(i, 0).zidiv.application; }, 7},
      {"DET.DEV2.RTMS.LEADING3", "427", [&](const zynbIFC& i) { return chan(i, 2).rtms.leading; }, 0xab},
      {"DET.DEV2.RTMS.TRAILING3", "31", [&](const zynbIFC& i) { return chan(i, 2).rtms.trailing; }, 0xf},
      {"DET.DEV2.RTMS.LE3", "F", [&](const zynbIFC& i) { return chan(i, 2).rtms.littleEndian; }, 0},
      {"DET.DEV2.RTCIF.LOCIP", "10.1.2.3", [](const zynbIFC& i) { return i.RtmsNet().localAddr; },
       htonl(0x0A010203u)},
      {"DET.DEV2.RTCIF.TTL", "0x104", [](const zynbIFC& i) { return i.RtmsNet().ttl; }, 4},
      {"DET.DEV2.RTCIF.SRCPORT", "70000", [](const zynbIFC& i) { return i.RtmsNet().srcPort; }, 70000 & 0xFFFF},
      {"DET.DEV2.RTCIF.DESTIP2", "192.168.1.9", [&](const zynbIFC& i) { return chan(i, 1).ip.addr; },
       htonl(0xC0A80109u)},
      {"DET.DEV2.RTCIF.DESTPORT2", "5000", [&](const zynbIFC& i) { return chan(i, 1).ip.port; }, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    const Outcome out = Dev(srv, c.key, c.value);
    EXPECT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(c.read(*dev2), c.want);
  }
  // The other fields of a record stay as they were.
  EXPECT_EQ(dev2->Channels()[1].zidiv.topic, 0x7fff0001);
  // TTL and SRCPORT were written to this same record after LOCIP, so an address that is still
  // there shows that each keyword changes its own field.
  EXPECT_EQ(dev2->RtmsNet().localAddr, htonl(0x0A010203u));
  // The protocol-0 interface took none of it.
  EXPECT_EQ(dev1->Channels()[1].enable, 0);
  EXPECT_EQ(dev1->RtmsNet().ttl, 0);
}

// An unknown name is no failure: the result is 0 and just found tells that nobody took the
// keyword. A caller that looks at the result alone would believe it applied. A malformed keyword
// such as DET.DEV..TIMEOUT does fail, as tested above.
TEST_F(DevKeys, UnknownKeywordsAreLeftUntaken) {
  const Outcome out = Dev(srv, "DET.DEV1.NOSUCH", "1");
  EXPECT_EQ(out.result, 0) << out.text;
  EXPECT_EQ(out.found, 0);
}

TEST(DevKeysWithoutSystem, ControllerAndInterfacesMustExist) {
  {
    // The missing controller has to be noticed before the interfaces are looked up, since there is
    // nothing to look them up in.
    srvact::Server bare(nullptr);
    EXPECT_EQ(Dev(bare, "DET.DEV.TIMEOUT", "1").text, "no controller instance");
  }
  // Declared before the server that receives its address, so that it is destroyed after it.
  zyndcsCTRL ctrl;
  srvact::Server srv(&ctrl);
  EXPECT_EQ(Dev(srv, "DET.DEV.TIMEOUT", "1").text, "no device configured");
}

// ---- the simulated link: registers of a protocol-0 interface ----

class DevKeysOnSim : public srvact::SimSystem {
 protected:
  // Index 0 here is DET.DEV1 in the keywords.
  zynbIFC* Link() { return srv.Controller()->Dev(0); }
  // Reads back over the link and not from the remembered settings. A failed read gives -1, the
  // same as a register with all bits set, so 0xFFFFFFFF is no usable expected value.
  int Reg(int addr) {
    int value = -1;
    return Link()->ReadAddr(addr, &value, 1) == 0 ? value : -1;
  }
  unsigned long Reg64(int addr) {
    unsigned long value = ~0UL;
    return Link()->ReadAddr64(addr, &value, 1) == 0 ? value : ~0UL;
  }
};

TEST_F(DevKeysOnSim, ConnectedInterfaceWritesTheRegistersAtOnce) {
  Start("DET.CLDC1.AUTOENA F\nDET.CON.AUTOSTRT F\n");
  // Being online is what makes the writes below immediate; the same keyword family is merely
  // remembered before that, as the next test shows.
  ASSERT_EQ(zyndcs_test::RunLine(srv, "online").result, 0) << srv.ErrMsg();
  ASSERT_NE(Link()->Connected(), 0);

  struct Case {
    const char* key;
    const char* value;
    int addr;
    int want;
  };
  const std::vector<Case> cases = {
      {"DET.DEV.RTCIF.LOCIP", "10.1.2.3", 0x3200, 0x0A010203},
      {"DET.DEV.RTCIF.SUBNET", "255.255.255.0", 0x3201, static_cast<int>(0xFFFFFF00u)},
      {"DET.DEV1.RTCIF.TTL", "0x140", 0x3205, 0x40},
      {"DET.DEV.RTCIF.DESTIP2", "192.168.0.9", 0x3214, static_cast<int>(0xC0A80009u)},
      {"DET.DEV.RTCIF.DESTPORT4", "4711", 0x3219, 4711},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    const Outcome out = Dev(srv, c.key, c.value);
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(Reg(c.addr), c.want);
  }
  // A setting written straight to the board is also remembered with its mark.
  EXPECT_EQ(Link()->netRegs[0].set, 1);

  // Time-stamp unit: 64-bit registers; the period is split into seconds
  // and nanoseconds, the compare time likewise.
  ASSERT_EQ(Dev(srv, "DET.DEV.TSU.PERIOD", "2.5").result, 0) << srv.ErrMsg();
  // The register takes plain nanoseconds, without the 16-bit shift used in the record of an
  // interface with a protocol.
  EXPECT_EQ(Reg64(0x3108), 500000000UL);
  EXPECT_EQ(Reg64(0x310A), 2UL);
  ASSERT_EQ(Dev(srv, "DET.DEV.TSU.SCHED", "12.000000007").result, 0) << srv.ErrMsg();
  EXPECT_EQ(Reg64(0x3104), 7UL);
  EXPECT_EQ(Reg64(0x3106), 12UL);
  // CMPSEC writes the seconds register that SCHED has just filled, so 12 gives way to 0x10, which
  // is 16.
  ASSERT_EQ(Dev(srv, "DET.DEV.TSU.CMPSEC", "0x10").result, 0) << srv.ErrMsg();
  EXPECT_EQ(Reg64(0x3106), 16UL);
  ASSERT_EQ(Dev(srv, "DET.DEV.TSU.NSHOT", "3").result, 0) << srv.ErrMsg();
  EXPECT_EQ(Reg64(0x310C), 3UL);
}

TEST_F(DevKeysOnSim, RememberedNetworkSettingsReachTheBoardWhenGoingOnline) {
  Start("DET.CLDC1.AUTOENA F\nDET.CON.AUTOSTRT F\n");
  // If the link were already up, the setting would be written at once and the test would prove
  // nothing about remembered ones.
  ASSERT_EQ(Link()->Connected(), 0);
  ASSERT_EQ(Dev(srv, "DET.DEV.RTCIF.GATEWAY", "10.0.0.1").result, 0) << srv.ErrMsg();
  EXPECT_EQ(Link()->netRegs[2].set, 1);
  ASSERT_EQ(zyndcs_test::RunLine(srv, "online").result, 0) << srv.ErrMsg();
  EXPECT_EQ(Reg(0x3202), 0x0A000001);
}

// ---- keywords that name a program to run on the server's host ----

class ProgramKeys : public srvact::SimSystem {
 protected:
  // Sets up a started server, the trykey command and a password file with one account. No client
  // is logged in yet.
  void SetUp() override {
    Start();
    std::string error;
    // A command of the test that hands its arguments to one family, so
    // that the keyword is applied on behalf of a client.
    ASSERT_EQ(srv.CmdList()->Add("trykey",
                                 [this](zynb_cmd_handle_t& handle, zynbReply& reply) {
                                   std::string value;
                                   const std::string key = zynbFirstWord(handle.args, &value);
                                   // The flag is not passed on, so an unknown DET.DEV keyword
                                   // would also answer OK. A row that expects OK shows that the
                                   // keyword was not refused, not that it was taken.
                                   int found = 0;
                                   const int result = key.rfind("DET.DEV", 0) == 0
                                                          ? srv.SetupDEV_(key.c_str(), value.c_str(), &found)
                                                          : srv.SetupACQ_(key.c_str(), value.c_str(), &found);
                                   reply.Set(result == 0 ? "OK" : srv.ErrMsg());
                                   return result;
                                 },
                                 0, "trykey <key> <value>", "", nullptr, &error),
              0)
        << error;
    const std::string passwords = (dir.Path() / "passwords").string();
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the server is told of it.
    std::ofstream(passwords) << "operator secret\n";
    srv.AssignPassword(passwords);
  }
  // Runs a line as if it had come from the client with this descriptor; the login is tied to that
  // number.
  zyndcs_test::CmdResult Client(const std::string& line) {
    zynbReply reply(zyndcsSRV::kReplySize);
    const int result = srv.Execute(line, reply, 0, kClientFd);
    return {result, reply.Text()};
  }
  // Serves as an identity; the tests open no socket for it, and kClientFd + 1 stands for a second
  // client.
  static constexpr int kClientFd = 7;
};

TEST_F(ProgramKeys, ProgramKeywordsNeedALoggedInClient) {
  const std::string script = (dir.Path() / "task.py").string();
  std::ofstream(script) << "print('ok')\n";
  // Writes a line to the error stream and exits with 1. The reply carries that line without its
  // line end, behind the number of the interface.
  const std::string failing = (dir.Path() / "failing.py").string();
  std::ofstream(failing) << "import sys\nsys.stderr.write('bad input\\n')\nsys.exit(1)\n";
  struct Case {
    std::string line;
    std::string refused;  // answer before the login
    std::string allowed;  // answer after it
  };
  // No acquisition module exists in this system, so after the login the DET.ACQ rows get as far as
  // that failure and start no program. Before the login the same rows stop at the permission text,
  // which shows that permission is checked first.
  const std::vector<Case> cases = {
      {"trykey DET.DEV.TASK " + script, "permission denied - DET.DEV.TASK requires login", "OK"},
      // A failing script answers with what it wrote to its error stream.
      {"trykey DET.DEV.TASK " + failing, "permission denied - DET.DEV.TASK requires login",
       "interface 1 - bad input"},
      {"trykey DET.ACQ.PROC /bin/sh", "permission denied - DET.ACQ.PROC requires login",
       "no acquisition module configured"},
      {"trykey DET.ACQ2.RTDCMD xterm", "permission denied - DET.ACQ.RTDCMD requires login",
       "no acquisition module configured"},
      // Keywords that start nothing are not refused.
      {"trykey DET.ACQ.CONT T", "no acquisition module configured", "no acquisition module configured"},
      {"trykey DET.DEV.TIMEOUT 6", "OK", "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Client(c.line).reply, c.refused);
  }
  // The login has to succeed, or the second pass would just repeat the refusals.
  ASSERT_EQ(Client("login operator secret").result, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Client(c.line).reply, c.allowed);
  }
  // Another client is not trusted by that login.
  zynbReply reply(zyndcsSRV::kReplySize);
  EXPECT_EQ(srv.Execute("trykey DET.ACQ.PROC /bin/sh", reply, 0, kClientFd + 1), -1);
  EXPECT_EQ(reply.Text(), "permission denied - DET.ACQ.PROC requires login");
}

TEST_F(ProgramKeys, TheServersOwnConfigurationIsTrusted) {
  // Outside any command (start-up, the system's default setup): no login.
  int found = -1;
  // Called directly and not through Execute, so no client is involved. The missing module is
  // reported instead of a missing login, which shows that the permission check was passed.
  EXPECT_EQ(srv.SetupACQ_("DET.ACQ1.RTDCMD", "xterm", &found), -1);
  EXPECT_STREQ(srv.ErrMsg(), "no acquisition module configured");
  EXPECT_EQ(srv.ClientMay(zyndcsRoad::kScript, "DET.DEV.TASK", "task.py"), 0);
}

TEST_F(ProgramKeys, AcquisitionKeywordTexts) {
  int found = -1;
  // With no module configured both calls must fail; the malformed name is reported first, while a
  // well-formed one gets the text about the module, even with index 3.
  EXPECT_EQ(srv.SetupACQ_("DET.ACQ..CONT", "T", &found), -1);
  EXPECT_STREQ(srv.ErrMsg(), "invalid keyword - DET.ACQ..CONT");
  EXPECT_EQ(srv.SetupACQ_("DET.ACQ3.EXTNAME", "Default", &found), -1);
  EXPECT_STREQ(srv.ErrMsg(), "no acquisition module configured");
}

}  // namespace
