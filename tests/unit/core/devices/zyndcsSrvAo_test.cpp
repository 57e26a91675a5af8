// The AO camera heads inside the server: the factory's variants by module
// name (kind codes, high-voltage channels, front-end boards), the partner
// links the controller gives a head on the board index of its sequencer and
// clock/bias board, and the detector configuration's settings reaching the
// head and coming back from it.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

// One simulated link with the clock/bias board and sequencer of board 0.
const char* const kAoSystem =
    "DET.DEV1.NAME \"sim\"\nDET.DEV1.TYPE zyn\n"
    "DET.CLDC1.DEVIDX 1\nDET.CLDC1.ROUTE 2\nDET.CLDC1.MAXDC 8\n"
    "DET.SEQ1.DEVIDX 1\nDET.SEQ1.ROUTE 2\n";

class SrvAo : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir_.Path() / name).string();
    std::ofstream(path) << text;
    return path;
  }
  int Start(const std::string& text) {
    std::vector<std::string> words{"-v", "1",       "-pm", "0",   "-inst", UniqueInstance(),
                                   "-port", "0", "-sim", "-cfg", Write("system.cfg", text)};
    if (ParseWords(srv_, words) != 0) return 99;
    return srv_.Initialize();
  }
  zyndcsAO* Head(int i) { return dynamic_cast<zyndcsAO*>(srv_.Controller()->ao[i]); }

  ServerEnv env_;
  TempDir dir_;
  RecordingServer srv_;
};

TEST_F(SrvAo, FactoryVariantsByName) {
  std::string cfg = kAoSystem;
  const char* specs[] = {"VIDAR0", "VIDAR1", "ALICEX", "VIDAR", nullptr};
  for (int i = 0; i < 4; ++i) {
    cfg += "DET.AO" + std::to_string(i + 1) + ".DEVIDX 1\nDET.AO" + std::to_string(i + 1) +
           ".BOARDID " + std::to_string(i + 1) + "\n";
    if (specs[i] != nullptr) cfg += "DET.AO" + std::to_string(i + 1) + ".SPEC " + specs[i] + "\n";
  }
  ASSERT_EQ(Start(cfg), 0) << srv_.ErrMsg();
  ASSERT_EQ(srv_.Controller()->ao.Count(), 4);
  struct Want {
    int kind;
    std::vector<int> channels;  // counted from 1
    int afe;
  };
  const Want want[] = {{0x110008, {34, 61, 29, 2}, 0},
                       {0x10008, {34, 61, 29, 2}, 0},
                       {8, {1, 3, 5, 7}, 1},
                       {0x10008, {34, 61, 29, 2}, 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    zyndcsAO* ao = Head(i);
    ASSERT_NE(ao, nullptr);
    EXPECT_EQ(ao->ModKind(), want[i].kind);
    for (int q = 1; q <= 4; ++q) EXPECT_EQ(ao->HvChannel(q) + 1, want[i].channels[static_cast<size_t>(q - 1)]);
    EXPECT_EQ(ao->Afe().enable, want[i].afe);
    EXPECT_EQ(ao->AlarmSystem(), srv_.AlarmSystem());
  }
}

TEST_F(SrvAo, HeadGetsItsBoardPartnersAndDetectorSettings) {
  const std::string det = Write("ao.det",
                                "DET.NAME \"AO\"\nDET.CHIPS 1\nDET.CHIP.NX 16\nDET.CHIP.NY 16\n"
                                "DET.READ1.NAME plain\nDET.READ.DEFAULT 1\n"
                                "DET.AO1.DELAY5 150\nDET.AO1.QUAD2.HVCAL3 40\nDET.AO1.QUAD4.HVDCNUM 8\n"
                                "DET.AO1.RCPENDY3 9000\nDET.AO1.SHPWIDTH 100\nDET.AO1.NX 120\n"
                                "DET.AO1.IPHLVL2 2.5\nDET.AO1.AFEDELAY 20\n");
  ASSERT_EQ(Start(std::string(kAoSystem) + "DET.AO1.DEVIDX 1\nDET.AO1.ROUTE 2\nDET.DETCFG " + det + "\n"), 0)
      << srv_.ErrMsg();
  zyndcsAO* ao = Head(0);
  ASSERT_NE(ao, nullptr);
  EXPECT_EQ(ao->BiasModule(), srv_.Controller()->cldc[0]);
  EXPECT_EQ(ao->Sequencer(), srv_.Controller()->seq[0]);
  EXPECT_EQ(ao->DelayValue(5), 150);
  EXPECT_EQ(ao->Cal(2).hvcal[2], 40.0);
  EXPECT_EQ(ao->HvChannel(4), 7);
  EXPECT_EQ(ao->Rmp().region[3].endY, 8191) << "region 3 as written, clamped";
  EXPECT_EQ(ao->ShpWidth(), 63);
  EXPECT_EQ(ao->Width(), 120);
  EXPECT_EQ(ao->IPhLvl(2), 2.5);
  EXPECT_EQ(ao->Afe().delay, 4);

  // A second detector configuration that names none of them keeps them.
  ao->Cal(1).eqSlope = 5.0;
  const std::string other = Write("other.det", "DET.NAME \"AO2\"\nDET.CHIPS 1\nDET.READ1.NAME plain\nDET.READ.DEFAULT 1\n");
  ASSERT_EQ(RunLine(srv_, "setup DET.DETCFG " + other).reply, "OK") << srv_.ErrMsg();
  EXPECT_EQ(ao->DelayValue(5), 150);
  EXPECT_EQ(ao->Cal(1).eqSlope, 5.0);
  EXPECT_EQ(ao->Width(), 120);
}

}  // namespace
}  // namespace zyndcs_test
