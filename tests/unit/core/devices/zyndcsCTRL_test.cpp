// The controller's device tree: filing devices and modules, board indexes,
// partner links, the converter order, add-on modules, operation modes,
// board identities on simulated links, levels handed down and shutdown.
#include "zyn/core/zyndcsCTRL.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "zyndcsCtrlTestFixture.h"

namespace {

using ctrltest::CtrlFixture;
using ctrltest::Rec;
using ctrltest::Route;

using CtrlTreeTest = CtrlFixture;

// ---- board indexes and partners ----

TEST_F(CtrlTreeTest, ModulesOnOneBoardShareTheBoardIndexAndPartnersStayOnTheirDevice) {
  // Routes end in 2. {5, 2} and {6, 2} name two different boards, and both occur on both devices,
  // so a match by route alone would mix up the devices.
  Devices(2);
  auto* cldc0 = Cldc("CLDC 1", 0, {5, 2});
  auto* cldc1 = Cldc("CLDC 2", 1, {5, 2});
  auto* cldcSecond = Cldc("CLDC 3", 0, {5, 2});  // a second one on the same board
  auto* cldcHead = Cldc("CLDC 4", 0, {6, 2});
  auto* seqHead = Seq("SEQ 1", 0, {6, 2});
  auto* adc0 = Peer(ctrl_.adc, "ADC 1", 0, {5, 2});
  auto* adc1 = Peer(ctrl_.adc, "ADC 2", 1, {5, 2});
  auto* head = Peer(ctrl_.ao, "AO 1", 0, {6, 2});
  auto* dadi = Peer(ctrl_.dadi, "DADI 1", 1, {6, 2});  // no sequencer on its board

  ASSERT_EQ(ctrl_.Initialize(), 0) << ctrl_.ErrMsg();
  // A module id holds the device index above bit 16 and the board index below it. CLDC 2 on device
  // 1, board 1, gets 0x10001. CLDC 1, CLDC 3 and ADC 1 share 0x00001, because the id names the
  // board and not the module.
  EXPECT_EQ(cldc0->ModuleId(), 0x00001);
  EXPECT_EQ(cldc1->ModuleId(), 0x10001);
  EXPECT_EQ(cldcSecond->ModuleId(), 0x00001);
  EXPECT_EQ(adc0->ModuleId(), 0x00001);
  EXPECT_EQ(adc1->ModuleId(), 0x10001);
  EXPECT_EQ(head->ModuleId(), 0x00002);

  EXPECT_EQ(adc0->cldc, cldc0) << "the first clock/bias module of the board";
  EXPECT_EQ(adc1->cldc, cldc1) << "never a clock/bias module of another device";
  // The only sequencer sits on {6, 2}, so the converter on {5, 2} keeps a null partner, and
  // Initialize still succeeds.
  EXPECT_EQ(adc0->seq, nullptr);
  EXPECT_EQ(head->cldc, cldcHead);
  EXPECT_EQ(head->seq, seqHead);
  // SEQ 1 has the same route {6, 2} but lies on device 0, while DADI 1 lies on device 1. The
  // partner search must therefore compare the device as well as the route.
  EXPECT_EQ(dadi->seq, nullptr);

  // Instance numbers: devices by their place in the device table, modules
  // by theirs in their kind's table.
  EXPECT_EQ(Ifc(1)->Instance(), 1);
  // Instance numbers count from 0 within one table. CLDC 3 was filed third, so it has 2. ADC 2 is
  // second in its own table, so it has 1.
  EXPECT_EQ(cldcSecond->Instance(), 2);
  EXPECT_EQ(adc1->Instance(), 1);
  EXPECT_EQ(Ifc(0)->listener, &listener_);
}

TEST_F(CtrlTreeTest, InitializeAgainRebuildsTheSameIndexes) {
  Devices(1);
  auto* a = Cldc("CLDC 1", 0, {5, 5, 2});
  auto* b = Seq("SEQ 1", 0, {6, 2});
  ASSERT_EQ(ctrl_.Initialize(), 0);
  // The ids are saved by value because the second Initialize assigns them anew. If it added to the
  // old network instead of rebuilding it, the same boards would come out with higher indexes.
  const int first[] = {a->ModuleId(), b->ModuleId()};
  ASSERT_EQ(ctrl_.Initialize(), 0);
  EXPECT_EQ(a->ModuleId(), first[0]);
  EXPECT_EQ(b->ModuleId(), first[1]);
  // The root is board 0, {5, 2} is 1 and {5, 5, 2} is 2, so {6, 2} becomes 3. A board that is only
  // passed through on the way still takes an index, although no module is filed on it.
  EXPECT_EQ(b->ModuleId(), 3) << "boards 1 and 2 lie on the first route";
  ASSERT_NE(ctrl_.Network(0), nullptr);
  // Skip is one less than the hop count of the shortest route. Here {6, 2} has two hops, which
  // gives 1, and the longer {5, 5, 2} does not count.
  EXPECT_EQ(ctrl_.Network(0)->Skip(), 1);
}

TEST_F(CtrlTreeTest, ConvertersAreOrderedLongestRouteFirst) {
  struct Case {
    std::array<int, 3> hops;
    std::array<int, 3> order;
  };
  // Each case pairs the hop counts in filing order with the expected table indexes. Among equal
  // lengths the module filed later comes first: {2, 1, 2} has two-hop routes at 0 and 2, so the
  // order is 2, 0, and then the one-hop module 1.
  const Case cases[] = {{{1, 2, 2}, {2, 1, 0}}, {{1, 1, 1}, {2, 1, 0}}, {{2, 1, 2}, {2, 0, 1}}};
  for (const Case& c : cases) {
    // The interface is declared before the controller so that it is destroyed after it. The
    // controller and its modules hold plain pointers to it.
    ctrltest::FakeIfc ifc;
    zyndcsCTRL ctrl;
    ASSERT_EQ(ctrl.AddDev(&ifc), 0);
    for (const int n : c.hops) {
      const std::vector<int> hops = n == 1 ? std::vector<int>{2} : std::vector<int>{5, 2};
      ASSERT_EQ(ctrl.File(ctrl.adc, std::make_unique<zynbMOD>(&ifc, Route(hops)), "ADC"), 0);
    }
    ASSERT_EQ(ctrl.Initialize(), 0) << ctrl.ErrMsg();
    const std::array<int, 3> order{ctrl.AdcOrder()[0], ctrl.AdcOrder()[1], ctrl.AdcOrder()[2]};
    EXPECT_EQ(order, c.order) << "hop counts " << c.hops[0] << c.hops[1] << c.hops[2];
    EXPECT_EQ(ctrl.AdcOrder()[3], 3) << "unused entries keep their place";
  }
}

TEST_F(CtrlTreeTest, SideLinkedDeviceHangsItsRouteOnTheMasterTree) {
  Devices(2);
  // Device 1 has no tree of its own here. Its configuration route is entered in the tree of device
  // 0, its master, so network 0 becomes valid without a single module and network 1 stays invalid.
  // The route has three hops, which gives a Skip of 2.
  Ifc(1)->sideLink = 1;
  Ifc(1)->master = 0;
  Ifc(1)->cfgRoute = Route({5, 5, 2});
  ASSERT_EQ(ctrl_.Initialize(), 0) << ctrl_.ErrMsg();
  ASSERT_NE(ctrl_.Network(0), nullptr);
  EXPECT_EQ(ctrl_.Network(0)->Valid(), 1);
  EXPECT_EQ(ctrl_.Network(0)->Skip(), 2);
  EXPECT_EQ(ctrl_.Network(1)->Valid(), 0);

  // The last hop may be 2 or 8 only, so the 3 makes the whole Initialize fail. The check covers
  // the route of a side-linked device just as it covers module routes.
  Ifc(1)->cfgRoute = Route({5, 3});
  EXPECT_EQ(ctrl_.Initialize(), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "last routing header header must be one of {0x2,0x8}");
}

// ---- bad input ----

TEST_F(CtrlTreeTest, InitializeRefusesModulesItCannotPlace) {
  Devices(1);
  ctrltest::FakeIfc stranger;  // not one of the devices
  struct Case {
    const char* name;
    std::function<void()> file;
    const char* text;
  };
  const std::vector<Case> cases{
      {"bad route",
       [&] {
         Mod(ctrl_.shutter, "SHUT 1", 0, {5, 3});
       },
       "last routing header header must be one of {0x2,0x8}"},
      {"no interface",
       [&] {
         // The route {2} is valid, so the missing device is the only reason left for refusing this
         // module.
         auto mod = std::make_unique<Rec<zynbMOD>>(S("SHUT 1"), nullptr, Route({2}));
         mod->Dev(nullptr);
         File(ctrl_.shutter, std::move(mod));
       },
       "shutter module 1 has no interface device"},
      {"foreign interface",
       [&] { File(ctrl_.preamp, std::make_unique<Rec<zynbMOD>>(S("PA 1"), &stranger, Route({2}))); },
       "preamplifier module 1 is not on a configured device"},
  };
  for (const Case& c : cases) {
    // Shutdown empties the module tables but keeps the device list, so each case starts with fresh
    // modules on the device added once above.
    ctrl_.Shutdown();
    Seq("SEQ 1", 0, {2});  // a kind filed before the failing one
    c.file();
    Mod(ctrl_.tec, "TEC 1", 0, {2});  // a kind filed after it
    EXPECT_EQ(ctrl_.Initialize(), -1) << c.name;
    EXPECT_STREQ(ctrl_.ErrMsg(), c.text) << c.name;
    // Initialize works through the kinds in a fixed order and stops at the first module it cannot
    // place, without undoing earlier work. The sequencer therefore has id 0, meaning device 0 and
    // its root board, while the TEC module still has -1, the value of a module without an index.
    EXPECT_EQ(ctrl_.seq[0]->ModuleId(), 0) << c.name << ": modules filed before have their index";
    EXPECT_EQ(ctrl_.tec[0]->ModuleId(), -1) << c.name << ": modules after it are not filed";
  }
}

TEST_F(CtrlTreeTest, FullTablesRefuseMoreAndNothingIsWrittenPastThem) {
  Devices(1);
  for (int i = 0; i < 4; ++i) Mod(ctrl_.tec, "TEC", 0, {2});
  // Four modules fill the TEC table, so this fifth one must be refused. Ownership passes to File
  // with the move, even when the call fails, and the deletion logged below shows that nothing
  // leaks.
  auto extra = std::make_unique<Rec<zynbMOD>>(S("TEC 5"), Ifc(0), Route({2}));
  EXPECT_EQ(ctrl_.File(ctrl_.tec, std::move(extra), "TEC"), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "too many TEC modules (at most 4)");
  EXPECT_EQ(ctrl_.tec.Count(), 4);
  // Reading one past the last entry yields null, so code that loops over a table can test the
  // pointer.
  EXPECT_EQ(ctrl_.tec[4], nullptr);
  EXPECT_EQ(log_.With("TEC 5 deleted").size(), 1u) << "a refused module is deleted";

  EXPECT_EQ(ctrl_.File(ctrl_.tec, std::unique_ptr<zynbMOD>(), "TEC"), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "no TEC module");

  EXPECT_EQ(ctrl_.AddDev(nullptr), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "no interface device");
  // One device exists already, and 15 more reach the limit of 16. The next AddDev must fail and
  // leave the count unchanged.
  Devices(15);
  ctrltest::FakeIfc seventeenth;
  EXPECT_EQ(ctrl_.AddDev(&seventeenth), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "too many interface devices (at most 16)");
  EXPECT_EQ(ctrl_.NumDev(), 16);
  EXPECT_EQ(ctrl_.Dev(16), nullptr);
  EXPECT_EQ(ctrl_.Dev(-1), nullptr);
}

// ---- add-on modules ----

TEST_F(CtrlTreeTest, AttachModFilesFourModulesOnTheirBoards) {
  Devices(2);
  ctrl_.VerboseLevel(3);
  // An add-on module is placed in the networks that Initialize builds, so attaching one earlier
  // fails.
  EXPECT_EQ(ctrl_.AttachMod(AddOn("MOD 1", 0, {2})), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "no module network") << "before Initialize";

  ASSERT_EQ(ctrl_.Initialize(), 0);
  const std::vector<std::vector<int>> routes{{2}, {5, 2}, {5, 2}, {6, 5, 2}};
  for (size_t i = 0; i < routes.size(); ++i) {
    auto mod = AddOn("MOD " + std::to_string(i + 1), 1, routes[i]);
    // Modules filed in the controller's own tables get their instance number from Initialize. An
    // add-on module brings its number along, and AttachMod must not overwrite it.
    mod->Instance(40);
    ASSERT_EQ(ctrl_.AttachMod(std::move(mod)), 0) << ctrl_.ErrMsg();
  }
  ASSERT_EQ(ctrl_.AddOn().Count(), 4);
  // All four sit on device 1, hence the 0x10000 part. {2} is board 0, both {5, 2} routes share
  // board 1, and {6, 5, 2} first creates board 2 for {6, 2} and then takes 3 itself.
  EXPECT_EQ(ctrl_.AddOn()[0]->ModuleId(), 0x10000);
  EXPECT_EQ(ctrl_.AddOn()[2]->ModuleId(), 0x10001);
  EXPECT_EQ(ctrl_.AddOn()[3]->ModuleId(), 0x10003);
  EXPECT_EQ(ctrl_.AddOn()[3]->Instance(), 40) << "the application's instance number stays";
  // The controller's level is 3, and a module gets one less.
  EXPECT_EQ(ctrl_.AddOn()[3]->VerboseLevel(), 2);

  // The table holds four add-on modules. The fifth has a valid route and device, so only the full
  // table can refuse it, and the fourth entry must stay untouched.
  EXPECT_EQ(ctrl_.AttachMod(AddOn("MOD 5", 0, {2})), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "too many modules");
  EXPECT_EQ(ctrl_.AddOn().Count(), 4);
  EXPECT_EQ(ctrl_.AddOn()[3]->ModuleId(), 0x10003);
}

TEST_F(CtrlTreeTest, AttachModRefusesModulesItCannotPlace) {
  Devices(1);
  ASSERT_EQ(ctrl_.Initialize(), 0);
  ctrltest::FakeIfc stranger;
  auto orphan = AddOn("MOD 1", 0, {2});
  orphan->Dev(nullptr);
  struct Case {
    std::unique_ptr<zynbMOD> mod;
    const char* text;
  };
  // The cases are added one by one because they own their modules through unique_ptr, which cannot
  // be copied out of an initializer list. For the same reason the loop takes each case by
  // non-const reference and moves the module out.
  std::vector<Case> cases;
  cases.push_back({nullptr, "no module"});
  cases.push_back({std::move(orphan), "module has no interface device"});
  cases.push_back({std::make_unique<zynbMOD>(&stranger, Route({2})), "module is not on a configured device"});
  cases.push_back({AddOn("MOD 4", 0, {4, 2}), "invalid routing header (4)"});
  for (Case& c : cases) {
    EXPECT_EQ(ctrl_.AttachMod(std::move(c.mod)), -1) << c.text;
    EXPECT_STREQ(ctrl_.ErrMsg(), c.text);
  }
  EXPECT_EQ(ctrl_.AddOn().Count(), 0);
}

TEST_F(CtrlTreeTest, NetworksExistOnlyForDevicesAfterInitialize) {
  Devices(2);
  // Networks are created by Initialize, one for each device. Before that, and for an index that is
  // negative, past the device count or past the table, the result is null and not an error.
  EXPECT_EQ(ctrl_.Network(0), nullptr);
  ASSERT_EQ(ctrl_.Initialize(), 0);
  EXPECT_NE(ctrl_.Network(1), nullptr);
  EXPECT_EQ(ctrl_.Network(2), nullptr);
  EXPECT_EQ(ctrl_.Network(16), nullptr);
  EXPECT_EQ(ctrl_.Network(-1), nullptr);
}

// ---- operation mode and board identities ----

TEST_F(CtrlTreeTest, SimKeepsTheModeOnlyWhenEveryDeviceSwitched) {
  Devices(3);
  ASSERT_EQ(ctrl_.Sim(2), 0);
  EXPECT_EQ(ctrl_.Sim(), 2);
  EXPECT_EQ(Ifc(2)->SimMode(), 2);

  // Error texts count devices from 1, so index 1 appears as device 2. Devices are switched in
  // order: device 0 already has mode 1 when the failure comes, while the controller keeps
  // reporting 2, the last mode that reached every device.
  Ifc(1)->simErr = "mode refused";
  EXPECT_EQ(ctrl_.Sim(1), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "error switching op.-mode on device 2 - mode refused\n");
  EXPECT_EQ(ctrl_.Sim(), 2);
  EXPECT_EQ(Ifc(0)->SimMode(), 1) << "devices before the failure stay switched";
}

TEST_F(CtrlTreeTest, SimulatedBoardsGetTheIdentityOfTheirKind) {
  Devices(2);
  ASSERT_EQ(Ifc(0)->Sim(1), 0);
  Mod(ctrl_.zyn2, "ZYN2 1", 0, {2});
  Cldc("CLDC 1", 0, {5, 2});
  // The last argument decides the identity of a converter board: the module made with 32 gets
  // 0x0305, the one made with 16 gets 0x2701.
  Peer(ctrl_.adc, "ADC 1", 0, {6, 2}, 32);
  Peer(ctrl_.adc, "ADC 2", 0, {7, 2}, 16);
  Peer(ctrl_.ao, "AO 1", 0, {5, 5, 2});
  Peer(ctrl_.zodu, "ZODU 1", 0, {5, 6, 2});
  Mod(ctrl_.tec, "TEC 1", 0, {5, 7, 2});
  Cldc("CLDC 2", 1, {2});  // on a real link
  ASSERT_EQ(ctrl_.ConfigureBoardTypes_(), 0) << ctrl_.ErrMsg();

  // Route and word are collected in the order written, so the comparison below also checks the
  // order of the kinds. The TEC module gets no identity, and the six expected entries leave it
  // out.
  std::vector<std::pair<std::vector<int>, int>> written;
  for (const auto& w : Ifc(0)->writes) {
    ASSERT_EQ(w.addr, 0x1002);
    written.emplace_back(w.route, w.data[0]);
  }
  const std::vector<std::pair<std::vector<int>, int>> expected{
      {{2}, 0x2701}, {{5, 2}, 0x2701}, {{6, 2}, 0x0305}, {{7, 2}, 0x2701}, {{5, 5, 2}, 0x0104}, {{5, 6, 2}, 0x0106}};
  EXPECT_EQ(written, expected);
  // Device 1 was not switched to simulation, so its board must keep its own identity and nothing
  // may be written there.
  EXPECT_TRUE(Ifc(1)->writes.empty());

  Ifc(0)->writeErr = "link down";
  EXPECT_EQ(ctrl_.ConfigureBoardTypes_(), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "write failed (0x00001002) - link down");
}

// ---- levels ----

TEST_F(CtrlTreeTest, LevelsAreHandedDown) {
  Devices(1);
  auto* mod = Mod(ctrl_.geosnap, "GEOSNAP 1", 0, {2});
  ctrl_.VerboseLevel(3);
  ctrl_.LogLevel(2);
  ctrl_.Xterm(1);
  ASSERT_EQ(ctrl_.Initialize(), 0);
  // Each step down lowers the level: a module gets the controller's level less 1, a device gets it
  // less 2. Level 3 gives the device 1, and log level 2 gives it 0.
  EXPECT_EQ(Ifc(0)->VerboseLevel(), 1);
  EXPECT_EQ(Ifc(0)->LogLevel(), 0);
  EXPECT_EQ(Ifc(0)->display, 1);
  EXPECT_EQ(mod->VerboseLevel(), 2);

  ctrl_.VerboseLevel(6);
  ctrl_.LogLevel(5);
  ctrl_.Xterm(0);
  // After Initialize, changed levels are passed on by this call. Level 6 then becomes 4 on the
  // device and 5 on the module, and log level 5 becomes 3 and 4.
  ctrl_.UpdateLogging();
  EXPECT_EQ(Ifc(0)->VerboseLevel(), 4);
  EXPECT_EQ(Ifc(0)->LogLevel(), 3);
  EXPECT_EQ(Ifc(0)->display, 0);
  EXPECT_EQ(mod->VerboseLevel(), 5);
  EXPECT_EQ(mod->LogLevel(), 4);
  ctrl_.VerboseLevel(1);
  ctrl_.LogLevel(1);
  ctrl_.UpdateLogging();
}

// ---- shutdown ----

TEST_F(CtrlTreeTest, ShutdownDeletesEveryModuleOnceInKindOrderAndThenTheNetworks) {
  Devices(2);
  Mod(ctrl_.zyn2, "ZYN2 1", 0, {2});
  Cldc("CLDC 1", 0, {2});
  Cldc("CLDC 2", 0, {5, 2});
  Seq("SEQ 1", 0, {2});
  Peer(ctrl_.adc, "ADC 1", 0, {2});
  Mod(ctrl_.shutter, "SHUT 1", 0, {2});
  Mod(ctrl_.preamp, "PA 1", 0, {2});
  Peer(ctrl_.ao, "AO 1", 1, {2});
  Peer(ctrl_.dadi, "DADI 1", 1, {2});
  Peer(ctrl_.zodu, "ZODU 1", 1, {2});
  Mod(ctrl_.tec, "TEC 1", 1, {2});
  Mod(ctrl_.geosnap, "GEOSNAP 1", 1, {2});
  Sca("SCA 1", 1, {2});
  ASSERT_EQ(ctrl_.Initialize(), 0);
  ASSERT_EQ(ctrl_.AttachMod(AddOn("MOD 1", 0, {2})), 0);
  // Initialize and AttachMod may have logged lines already. They are dropped so that the list
  // below holds the output of Shutdown alone.
  listener_.lines.clear();

  ctrl_.Shutdown();
  // The order follows the kind and not the order of filing: camera heads go first, and the add-on
  // modules and then the networks go last. The numbers count from 1 within each kind.
  const std::vector<std::string> lines{
      "zyndcsCTRL: shutdown AO camera 1\n",
      "zyndcsCTRL: shutdown DADI camera 1\n",
      "zyndcsCTRL: shutdown ZODU 1\n",
      "zyndcsCTRL: shutdown GEOSNAP 1\n",
      "zyndcsCTRL: shutdown TEC 1\n",
      "zyndcsCTRL: shutdown ADC module 1\n",
      "zyndcsCTRL: shutdown CLDC module 1\n",
      "zyndcsCTRL: shutdown CLDC module 2\n",
      "zyndcsCTRL: shutdown sequencer module 1\n",
      "zyndcsCTRL: shutdown shutter module 1\n",
      "zyndcsCTRL: shutdown preamplifier module 1\n",
      "zyndcsCTRL: shutdown Sidecar ASIC module 1\n",
      "zyndcsCTRL: shutdown ZYN2 basic module 1\n",
      "zyndcsCTRL: shutdown add-on module 1\n",
      "zyndcsCTRL: shutdown network on device 1\n",
      "zyndcsCTRL: network 1 is down\n",
      "zyndcsCTRL: shutdown network on device 2\n",
      "zyndcsCTRL: network 2 is down\n",
  };
  EXPECT_EQ(listener_.Lines(), lines);
  EXPECT_EQ(listener_.Lines("zyndcsCTRL: ", 2), lines) << "the same lines go to the log";
  const std::vector<std::string> deleted{"AO 1 deleted",   "DADI 1 deleted", "ZODU 1 deleted", "GEOSNAP 1 deleted",
                                         "TEC 1 deleted",  "ADC 1 deleted",  "CLDC 1 deleted", "CLDC 2 deleted",
                                         "SEQ 1 deleted",  "SHUT 1 deleted", "PA 1 deleted",   "SCA 1 deleted",
                                         "ZYN2 1 deleted", "MOD 1 deleted"};
  EXPECT_EQ(log_.With("deleted"), deleted);
  EXPECT_EQ(ctrl_.cldc.Count(), 0);
  EXPECT_EQ(ctrl_.AddOn().Count(), 0);
  EXPECT_EQ(ctrl_.Network(0), nullptr);
  EXPECT_EQ(ctrl_.NumDev(), 2) << "the devices are the server's";

  // Empty now: a second shutdown logs and deletes nothing.
  listener_.lines.clear();
  ctrl_.Shutdown();
  EXPECT_TRUE(listener_.lines.empty());
  EXPECT_EQ(log_.With("deleted").size(), deleted.size());
}

TEST_F(CtrlTreeTest, AnEmptyControllerInitializesAndShutsDownSilently) {
  ASSERT_EQ(ctrl_.Initialize(), 0);
  ctrl_.Shutdown();
  EXPECT_TRUE(listener_.lines.empty());
  EXPECT_EQ(ctrl_.Network(0), nullptr);
}

TEST_F(CtrlTreeTest, DestroyingTheControllerDeletesItsModules) {
  Devices(1);
  {
    // This controller lives only inside the inner block, so its destructor has run before the log
    // is checked. The device belongs to the fixture and outlives it.
    zyndcsCTRL ctrl;
    ctrl.Service(&listener_);
    ctrl.VerboseLevel(1);
    ASSERT_EQ(ctrl.AddDev(Ifc(0)), 0);
    ASSERT_EQ(ctrl.File(ctrl.seq, std::make_unique<ctrltest::RecSeq>(S("SEQ 1"), Ifc(0), Route({2})), "SEQ"), 0);
    ASSERT_EQ(ctrl.Initialize(), 0);
  }
  EXPECT_EQ(log_.With("deleted"), std::vector<std::string>{"SEQ 1 deleted"});
  const std::vector<std::string> lines = listener_.Lines();
  ASSERT_FALSE(lines.empty());
  // The destructor logs its own first and last line, and the shutdown of the modules and networks
  // falls between them.
  EXPECT_EQ(lines.front(), "zyndcsCTRL: terminating\n");
  EXPECT_EQ(lines.back(), "zyndcsCTRL: down\n");
}

}  // namespace
