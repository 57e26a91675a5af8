// The system, board and module reports on interfaces of the in-process
// front-end simulator and on module doubles:
// - sysinfo: server line with and without instance, no controller, an
//   offline device (three lines, no blank line after it), a connected one
//   (identity, type, revision, firmware date and temperature decoded from
//   the simulated interface board's registers, board tree), the side-link
//   header, the interface-board type table and the host text rules;
// - boardinfo: empty without a controller, DET.NUMDEV alone without
//   devices, the column layout;
// - modinfo: group order and separators, status texts of connected,
//   offline and failing modules;
// - adcinfo: a blank line between two converters, one converter alone and
//   the range check;
// - the description rules of the data clients in the acquisition report;
// - the life time of the info report in days, hours, minutes and seconds;
// - a small reply buffer: a cut report ends with the truncation mark.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbIFC.h"
#include "zynb/zynbStr.h"
#include "zynbVirtualClock.h"
#include "zyndcsSrvActTestKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

using srvact::Server;

// A simulated interface board brought online, with its identity word
// replaced by `id` when given.
std::unique_ptr<zynbIFC> OnlineSim(int id = -1) {
  auto ifc = std::make_unique<zynbIFC>();
  EXPECT_EQ(ifc->Sim(1), 0);
  EXPECT_EQ(ifc->Online(), 0) << ifc->ErrMsg();
  if (id >= 0) {
    EXPECT_EQ(ifc->WriteLocal_(0xA0, id), 0) << ifc->ErrMsg();
    EXPECT_EQ(ifc->Online(), 0) << ifc->ErrMsg();  // reads the identity again
  }
  return ifc;
}

// A server on one simulated interface brought online, with its board tree.
struct OneOnlineDevice {
  OneOnlineDevice() {
    EXPECT_EQ(ctrl.AddDev(ifc.get()), 0);
    EXPECT_EQ(ctrl.Initialize(), 0) << ctrl.ErrMsg();
  }
  std::unique_ptr<zynbIFC> ifc = OnlineSim();
  zyndcsCTRL ctrl;
  Server srv{&ctrl};
};

std::string Report(zyndcsSRV& srv, int (zyndcsSRV::*report)(zynbReply&), size_t capacity = zyndcsSRV::kReplySize) {
  zynbReply out(capacity);
  EXPECT_EQ((srv.*report)(out), 0);
  return out.Text();
}

// The text after the server's three lines.
std::string Devices(const std::string& text) {
  size_t at = 0;
  for (int i = 0; i < 3 && at != std::string::npos; ++i) at = text.find('\n', at) + 1;
  return text.substr(at);
}

TEST(SysInfo, NamesTheServerAndSaysWhenThereIsNoController) {
  Server srv(nullptr);
  srv.ProcName("zyndcs");
  EXPECT_EQ(Report(srv, &zyndcsSRV::SysInfo),
            "server: zyndcs\ndatabase: \nport: 0\ncontroller inforamtion not available");
}

TEST(SysInfo, ShowsAnOfflineDeviceInThreeLinesAndAConnectedOneInFull) {
  zynbIFC offline;
  std::unique_ptr<zynbIFC> online = OnlineSim();
  zynbIFC last;
  zyndcsCTRL ctrl;
  ASSERT_EQ(ctrl.AddDev(&offline), 0);
  ASSERT_EQ(ctrl.AddDev(online.get()), 0);
  ASSERT_EQ(ctrl.AddDev(&last), 0);
  ASSERT_EQ(ctrl.Initialize(), 0) << ctrl.ErrMsg();
  Server srv(&ctrl);
  const std::string text = Devices(Report(srv, &zyndcsSRV::SysInfo));
  // The simulated board: serial 0xABCD/0x12345678, identity 0x0001123A
  // (PCIexpress, subtype 3, revision 2.1.1), date word 0x749915D9 and a
  // temperature word of 401/16 degrees.
  const std::string expectedHead =
      "DEVICE 1:\n  device: /dev/zyn0_com@local\n  status: offline\n"
      "DEVICE 2:\n  device: /dev/zyn0_com@local\n  status: simulation mode (0x40000000)\n"
      "  serial number: ABCD12345678\n  ID: 0x0001123A\n  type: PCIexpress - x8 lane PCIe, 2 x 2.0 Gbps\n"
      "  revision: 2.1.1\n  firmware date: 2012-09-14T17:23:25\n  temperature: 25.06 degC\n";
  ASSERT_EQ(text.substr(0, expectedHead.size()), expectedHead) << text;
  const std::string tail = "\nDEVICE 3:\n  device: /dev/zyn0_com@local\n  status: offline\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  // The board tree's own report stands between them.
  EXPECT_GT(text.size(), expectedHead.size() + tail.size());
}

TEST(SysInfo, DecodesTheInterfaceBoardTypeTable) {
  struct Case {
    int id;
    const char* type;
  };
  const std::vector<Case> cases = {
      {0x1002A, "PCIexpress - x4 lane PCIe, 2 x 2.0 Gbps\n"},
      {0x1004A, "PCIexpress - x8 lane PCIe, 2.5 Gbps + sFPDP\n"},
      {0x1005B, "PCIexpress(adaptive) - x8 lane PCIe, 2 x 2.5 Gbps\n"},
      {0x1007B, "PCIexpress(adaptive)\n"},
      {0x10018, "PCI - 33 MHz, latency disabled\n"},
      {0x10048, "PCI - 2.5 Gbps + sFPDP\n"},
      {0x10028, "PCI\n"},
      {0x10009, "  PCI(X)\n"},
      {0x10000, "  PCI(X)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::unique_ptr<zynbIFC> ifc = OnlineSim(c.id);
    zyndcsCTRL ctrl;
    ASSERT_EQ(ctrl.AddDev(ifc.get()), 0);
    Server srv(&ctrl);
    const std::string text = Report(srv, &zyndcsSRV::SysInfo);
    EXPECT_NE(text.find(zynbFmt("  ID: 0x%08X\n  type: %s  revision: 0.0.1\n", c.id, c.type)), std::string::npos)
        << text;
  }
}

// An interface that lives on another host, of a type of the test's choice.
class RemoteIfc : public zynbIFC {
 public:
  RemoteIfc(const char* type, const char* name, const char* host) : zynbIFC(name), host_(host) { Type(type); }
  const char* Host() const override { return host_; }

 private:
  const char* host_;
};

TEST(SysInfo, NamesTheHostOfEachDeviceAndTheSideLink) {
  const std::string longHost(80, 'h');
  RemoteIfc rql("rql", "ifc7", "lcu1");
  RemoteIfc rqlNoHost("rql", "ifc8", "");
  RemoteIfc tcpNoHost("tcp", "dfe", "");
  RemoteIfc other("zyn", "dev", "lcu2");
  RemoteIfc longName("zyn", "dev", longHost.c_str());
  zynbIFC side;
  side.sideLink = 1;
  side.master = 0;
  zyndcsCTRL ctrl;
  for (zynbIFC* ifc : std::vector<zynbIFC*>{&rql, &rqlNoHost, &tcpNoHost, &other, &longName, &side})
    ASSERT_EQ(ctrl.AddDev(ifc), 0);
  Server srv(&ctrl);
  const std::string text = Devices(Report(srv, &zyndcsSRV::SysInfo));
  // Without a configuration the device is named by its interface, and a
  // tcp device without a host has no host text.
  EXPECT_EQ(text,
            "DEVICE 1:\n  device: ifc7@lcu1,ifc7\n  status: offline\n"
            "DEVICE 2:\n  device: ifc8@ifc8\n  status: offline\n"
            "DEVICE 3:\n  device: dfe@\n  status: offline\n"
            "DEVICE 4:\n  device: dev@lcu2\n  status: offline\n"
            "DEVICE 5:\n  device: dev@" +
                std::string(63, 'h') +
                "\n  status: offline\n"
                "DEVICE-6 (side-link via dev-1):\n  device: /dev/zyn0_com@local\n  status: offline\n");
}

TEST(SysInfo, ACutReportEndsWithTheTruncationMark) {
  OneOnlineDevice sys;
  Server& srv = sys.srv;
  const std::string text = Report(srv, &zyndcsSRV::SysInfo, 200);
  EXPECT_LE(text.size(), 200u);
  EXPECT_EQ(text.substr(text.size() - zynbReply::kTruncatedMark.size()), zynbReply::kTruncatedMark);
}

TEST(BoardInfo, KeywordLinesInTheirColumns) {
  Server none(nullptr);
  EXPECT_EQ(Report(none, &zyndcsSRV::BoardInfo), "");

  zyndcsCTRL empty;
  Server srvEmpty(&empty);
  EXPECT_EQ(Report(srvEmpty, &zyndcsSRV::BoardInfo),
            std::string("DET.NUMDEV") + std::string(17, ' ') + " 0;" + std::string(18, ' ') +
                " # number of devices\n");
}

TEST(BoardInfo, ListsTheInterfaceIdentityAndTheBoardCount) {
  OneOnlineDevice sys;
  Server& srv = sys.srv;
  const std::string text = Report(srv, &zyndcsSRV::BoardInfo);
  EXPECT_EQ(text, zynbFmt("%-27s %-20s # number of devices\n", "DET.NUMDEV", "1;") +
                      zynbFmt("%-27s %-20s # serial no\n", "DET.DEV1.SERNO", "\"ABCD12345678\";") +
                      zynbFmt("%-27s %-20s # revision\n", "DET.DEV1.REV", "\"2.1.1\";") +
                      zynbFmt("%-27s %-20s # number of boards\n", "DET.DEV1.BOARDS", "0;"));
}

// ---- module report ----

class ModInfoTest : public srvact::ActFixture {};

TEST_F(ModInfoTest, GroupsSequencersThenClockBiasModulesWithTheirStatus) {
  srvact::Ifc* up = Device();
  srvact::Ifc* down = Device();
  down->connected = 0;
  srvact::Seq* seq1 = AddSeq(up);
  seq1->Name("readout");
  seq1->ModuleId(0x10002);
  AddSeq(down)->Name("spare");
  srvact::Seq* failing = AddSeq(up);
  failing->fail["Status"] = "read failed (0x00001000) - timeout";
  srvact::Cldc* cldc = AddCldc(down);
  cldc->Name("bias");
  cldc->ModuleId(3);

  const std::string text = Report(srv, &zyndcsSRV::ModInfo);
  const std::string expected =
      "sequencer 1 (readout):\n  board index: 0x00010002\n  program: <>\n"
      "  status: idle (status register = 0x00000000, 0b..." +
      std::string(32, '0') +
      ")\n  trigger: 0 (total), 0 (blind), 0 (lost)\n"
      "\nsequencer 2 (spare):\n  board index: 0xFFFFFFFF\n  program: <>\n  status: offline\n"
      "  trigger: 0 (total), 0 (blind), 0 (lost)\n"
      "\nsequencer 3 ():\n  board index: 0xFFFFFFFF\n  program: <>\n"
      "  status: read failed (0x00001000) - timeout\n  trigger: 0 (total), 0 (blind), 0 (lost)\n"
      "\n\nCLDC 1 (bias): offline\n  board index: 0x00000003\n  voltage conversion: cvg1 = 1.0000, cvg2 = 1.0000\n";
  EXPECT_EQ(text, expected);
}

TEST_F(ModInfoTest, EmptyWithoutModules) { EXPECT_EQ(Report(srv, &zyndcsSRV::ModInfo), ""); }

// ---- converter report ----

TEST_F(ModInfoTest, ConverterReportPutsABlankLineBetweenModules) {
  srvact::Ifc* up = Device();
  srvact::Ifc* down = Device();
  down->connected = 0;
  ctrl.adc.Add(std::make_unique<zyndcsADC>(up, zynb_route_t(1), 4, 16));
  ctrl.adc.Add(std::make_unique<zyndcsADC>(down, zynb_route_t(1), 4, 16));
  zynbReply out(zyndcsSRV::kReplySize);
  ASSERT_EQ(srv.AdcInfo(0, out), 0) << srv.ErrMsg();
  const std::string all = out.Text();
  // The connected module's status line has no newline of its own.
  const size_t second = all.find("(SW)\n\nADC module 2 ");
  ASSERT_NE(second, std::string::npos) << all;
  EXPECT_EQ(all.rfind("ADC module 1 ", 0), 0u) << all;
  EXPECT_EQ(all.substr(all.size() - 16), "offset: 0.000 V\n") << all;

  ASSERT_EQ(srv.AdcInfo(2, out), 0);
  EXPECT_EQ(out.Text(), all.substr(second + 6));
  EXPECT_NE(srv.AdcInfo(3, out), 0);
  EXPECT_STREQ(srv.ErrMsg(), "ADC module index out of range [0,2]");
}

// ---- data clients of the acquisition report ----

TEST(DataClientText, AppliesTheMarksAndKeepsTheTextBounded) {
  struct Case {
    std::string description;
    int serverPid;
    std::string shown;
  };
  const std::string longName(250, 'x');
  const std::vector<Case> cases = {
      {"rtd (pid=77)", 42, "rtd (pid=77)"},
      {"zyndcs (pid=42)", 42, "zyndcs (pid=42) - server"},
      {"!~@x", 42, "unknown@x"},
      {"!@lcu (pid=9)", 42, "unknown@lcu (pid=9)"},
      {"!~viewer", 42, "viewer"},
      {"@x", 42, "@x"},
      {"viewer (pid=4200)", 42, "viewer (pid=4200)"},
      {longName, 42, longName.substr(0, 255)},
      // "unknown", the description and " - server" in 255 characters.
      {"!@" + longName + " (pid=42)", 42, "unknown" + ("@" + longName).substr(0, 255 - 7 - 9) + " - server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string shown = zyndcsSRV::DataClientText_(c.description, c.serverPid);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(shown.size(), 255u);
  }
}

// ---- life time of the info report, on the virtual clock ----

TEST(Info, LifeTimeCountsDaysWithTheirWordForms) {
  struct Case {
    long long seconds;
    std::string line;
  };
  constexpr long long kDay = 86400;
  const std::vector<Case> cases = {
      {0, "Life-time: 0 days 00:00:00 [hh:mm:ss]\n"},
      {kDay - 1, "Life-time: 0 days 23:59:59 [hh:mm:ss]\n"},
      {kDay, "Life-time: 1 day 00:00:00 [hh:mm:ss]\n"},
      {kDay + 3661, "Life-time: 1 day 01:01:01 [hh:mm:ss]\n"},
      {2 * kDay + 59, "Life-time: 2 days 00:00:59 [hh:mm:ss]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    zynbScopedVirtualClock clock;
    Server srv{nullptr};
    clock->Advance(c.seconds * 1000000LL + 400000);  // a fraction of a second never rounds up
    zynbReply out(zyndcsSRV::kReplySize);
    srv.Info(out);
    const std::string text = out.Text();
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.line);
  }
}

}  // namespace
