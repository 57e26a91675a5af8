// A status request first has every connected ASIC module read its readout
// state back, so that all answers of one request agree: a module whose
// link fails fails the whole request with the module's number and text,
// before any keyword is answered; a module that is not connected reads
// nothing and lets the request through.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsSCA.h"
#include "zyndcsSrvActTestKit.h"

namespace {

using SrvStatusAsicKeys = std::vector<std::string>;

class SrvStatusAsic : public srvact::ActFixture {};

TEST_F(SrvStatusAsic, ConnectedAsicModulesAreReadBeforeAnyKeyword) {
  srvact::Ifc* ifc = Device();
  // No run-time parameters: the controller outlives the server.
  ctrl.sca.Add(std::make_unique<zyndcsSCA>(ifc, zynb_route_t(1)));
  zynbReply reply(zyndcsSRV::kReplySize);

  // The scripted interface has no open link: every read fails.
  ifc->connected = 1;
  EXPECT_EQ(srv.StatusList(SrvStatusAsicKeys{"DET.TEST"}, reply), -1);
  EXPECT_EQ(Text().rfind("ASIC module 1 error - ", 0), 0u) << Text();
  EXPECT_TRUE(reply.Text().empty()) << "nothing answered";
  // Even the request without keywords (the state name) is refused.
  EXPECT_EQ(srv.StatusList(SrvStatusAsicKeys{}, reply), -1);

  ifc->connected = 0;
  ASSERT_EQ(srv.StatusList(SrvStatusAsicKeys{"DET.TEST"}, reply), 0) << Text();
  EXPECT_EQ(reply.Text(), "DET.TEST \"\"");
}

}  // namespace
