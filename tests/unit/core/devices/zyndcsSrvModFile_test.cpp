// Instruction files of front-end modules are found where the server finds
// its configuration files: a bare name lies in the installation's
// configuration directory, and once the server is gone the name is taken
// as given again.
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbMOD.h"
#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

TEST(SrvModFile, BareNameFromTheServersSearchPath) {
  TempDir root;
  ASSERT_TRUE(root.Valid());
  const auto dir = root.Path() / "SYSTEM" / "COMMON" / "CONFIGFILES";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "init.txt") << "# first line\n0x1000\n";
  ScopedEnv insRoot("INS_ROOT", root.Path().string());
  ScopedEnv insUser("INS_USER", std::nullopt);

  zynbIFC ifc;
  ASSERT_EQ(ifc.Open("sim"), 0) << ifc.ErrMsg();
  zynbMOD mod(&ifc, zynb_route_t(1));
  {
    RecordingServer server;
    // Found by its bare name: the second line is refused, so it was read.
    EXPECT_NE(mod.Load("init.txt"), 0);
    EXPECT_EQ(mod.ErrText(), "invalid instruction - init.txt line 2");
    // A missing file is named with the directory it was looked for in.
    EXPECT_NE(mod.Load("none.txt"), 0);
    EXPECT_EQ(mod.ErrText(), "cannot open " + (dir / "none.txt").string() + " - No such file or directory");
    // The server's own refusal reaches the loader.
    ScopedEnv unset("ZYN_TEST_UNSET_DIR", std::nullopt);
    EXPECT_NE(mod.Load("$ZYN_TEST_UNSET_DIR/init.txt"), 0);
    EXPECT_EQ(mod.ErrText(), "environment variable ZYN_TEST_UNSET_DIR is not defined");
  }
  EXPECT_NE(mod.Load("init.txt"), 0);
  EXPECT_EQ(mod.ErrText(), "cannot open init.txt - No such file or directory");
}

}  // namespace
}  // namespace zyndcs_test
