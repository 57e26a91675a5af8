// The exposure-driver deployment manager: slots (the 65th registration,
// reuse of a freed slot), prefix selection, refusals, copies that share no
// registrations, and module loading with the test modules of tests/drv
// (the list with a missing entry, a further symbol on a loaded module,
// modules without list, without or with a wrong signature, module names
// that are paths), unloading (in use, the last factory closing the module
// and emptying the DET.EXP.DRVLIB<i> entries that named it).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsEDDM.h"
#include "zyn/core/zyndcsFACTORY.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"

namespace {

// Builds factories named f0, f1 and so on. The names must differ because the manager refuses a
// name it already holds. The vector keeps ownership; callers register the raw pointers.
std::vector<std::unique_ptr<zyndcsFACTORY>> MakeFactories(int count) {
  std::vector<std::unique_ptr<zyndcsFACTORY>> factories;
  for (int i = 0; i < count; ++i) {
    // zynbFmt, not `"x" + std::to_string(n)`: GCC 12 at -O3 reports a false
    // -Wrestrict overlap in that operator's inlined string insert.
    const std::string name = zynbFmt("f%d", i);
    factories.push_back(std::make_unique<zyndcsFACTORY>(name.c_str()));
  }
  return factories;
}

TEST(Eddm, The65thRegistrationFailsAndAFreedSlotIsReused) {
  zyndcsEDDM manager;
  auto factories = MakeFactories(65);
  // 64 is the capacity of a manager built without an argument, so indexes 0 to 63 fill each slot
  // and factories[64] is the one left over.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(manager.Register(factories[static_cast<size_t>(i)].get()), 0) << i;
  EXPECT_EQ(manager.Register(factories[64].get()), -1);
  EXPECT_STREQ(manager.ErrMsg(), "maximum number of drivers exceeded");
  ASSERT_EQ(manager.Unregister(factories[10].get()), 0);
  ASSERT_EQ(manager.Register(factories[64].get()), 0);
  // 64 registered, less f10, plus f64 gives 64 again: the manager is full once more.
  EXPECT_EQ(manager.Used(), 64u);
  std::string list;
  manager.List(list);
  // List goes by slot, not by time of registration. With f64 in the slot that f10 left, the text
  // runs f0 to f9, f64, f11 and onwards, so what stands before "f64" is exactly the first ten
  // names. Had f64 been appended, f11 to f63 would stand there too.
  EXPECT_EQ(list.substr(0, list.find("f64")), "f0\nf1\nf2\nf3\nf4\nf5\nf6\nf7\nf8\nf9\n") << "slot 10 reused";
}

TEST(Eddm, SelectsTheFirstFactoryWhoseNameIsAPrefix) {
  zyndcsEDDM manager;
  zyndcsFACTORY aocal("aocal");
  ASSERT_EQ(manager.Register(&aocal), 0);
  // Registering by name alone makes the manager create an entry of its own, marked as a
  // placeholder; the last check of this test looks at that mark.
  ASSERT_EQ(manager.Register("test"), 0);
  struct Case {
    const char* requested;
    const char* found;  // null: nothing
    const char* error;
  };
  // The factory's name has to be a prefix of the requested one, not the other way round. "aocal3"
  // begins with "aocal" and matches; "aoca" is shorter than the name and does not; "xtest"
  // contains "test", but not at its start.
  const Case cases[] = {
      {"aocal3", "aocal", ""},
      {"aocal", "aocal", ""},
      {"testdrv", "test", ""},
      {"xtest", nullptr, "driver <xtest> is not defined"},
      {"aoca", nullptr, "driver <aoca> is not defined"},
      {"", nullptr, "invalid driver name"},
  };
  for (const Case& c : cases) {
    zyndcsFACTORY* f = manager.Select(c.requested);
    if (c.found == nullptr) {
      EXPECT_EQ(f, nullptr) << c.requested;
      EXPECT_STREQ(manager.ErrMsg(), c.error) << c.requested;
    } else {
      ASSERT_NE(f, nullptr) << c.requested;
      EXPECT_EQ(f->name, c.found);
      // Factory() without an argument returns the current factory, which a successful Select has
      // just set.
      EXPECT_EQ(manager.Factory(), f) << "the selection becomes current";
    }
  }
  EXPECT_EQ(manager.Factory("test")->placeholder, 1);
}

TEST(Eddm, RefusalsLeaveTheRegistryUnchanged) {
  zyndcsEDDM manager;
  zyndcsFACTORY one("one");
  zyndcsFACTORY twin("one");
  zyndcsFACTORY unnamed("");
  zyndcsFACTORY stranger("stranger");
  ASSERT_EQ(manager.Register(&one), 0);
  ASSERT_EQ(manager.Register("held"), 0);
  // Set directly to stand for a running driver; it makes the "unregister in use" case fail.
  one.inUse = 1;
  // The test has no pointer to the placeholder that Register("held") created, so it passes a
  // factory of the same name. The refusal quotes <held> as an entry that cannot be unregistered,
  // not as an unknown one, so the match is by name.
  zyndcsFACTORY heldTwin("held");
  struct Case {
    const char* what;
    std::function<int()> action;
    const char* error;
  };
  // The cast on the null factory picks the pointer overload of Register, since a bare nullptr
  // would fit the name overload as well. "unload built-in" runs while one.inUse is still 1 and yet
  // reports "cannot be unloaded", so a factory without a module is refused before its use is
  // looked at.
  const Case cases[] = {
      {"null factory", [&] { return manager.Register(static_cast<zyndcsFACTORY*>(nullptr)); }, "invalid driver"},
      {"empty name", [&] { return manager.Register(&unnamed); }, "invalid driver"},
      {"empty name only", [&] { return manager.Register(""); }, "invalid driver name"},
      {"same name", [&] { return manager.Register(&twin); }, "driver <one> is already registered"},
      {"unregister null", [&] { return manager.Unregister(static_cast<zyndcsFACTORY*>(nullptr)); },
       "invalid driver factory"},
      {"unregister in use", [&] { return manager.Unregister(&one); }, "driver <one> is still in use"},
      {"unregister name-only", [&] { return manager.Unregister(&heldTwin); }, "driver <held> cannot be unregistered"},
      {"unregister unknown", [&] { return manager.Unregister(&stranger); }, "driver <stranger> is not registered"},
      {"unload built-in", [&] { return manager.Unload("one", nullptr); }, "driver <one> cannot be unloaded"},
      {"unload name-only", [&] { return manager.Unload("held", nullptr); }, "driver <held> cannot be unloaded"},
      {"unload unknown module", [&] { return manager.Unload("nomodule", nullptr); }, "module <nomodule> is not loaded"},
  };
  // The cases share one manager, so each relies on the refusals before it having changed nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(c.action(), -1) << c.what;
    EXPECT_STREQ(manager.ErrMsg(), c.error) << c.what;
  }
  std::string list;
  manager.List(list);
  EXPECT_EQ(list, "one\nheld\n");
}

TEST(Eddm, ACopyIsAnEmptyManagerOfTheSameCapacity) {
  // A capacity other than the default of 64, so that the 8 found in the assigned manager must have
  // come from this one.
  zyndcsEDDM manager(8);
  zyndcsFACTORY one("one");
  ASSERT_EQ(manager.Register(&one), 0);
  ASSERT_EQ(manager.Register("held"), 0);
  zyndcsEDDM copy(manager);
  zyndcsEDDM assigned;
  assigned = manager;
  for (const zyndcsEDDM* m : {&copy, &assigned}) {
    std::string list;
    m->List(list);
    EXPECT_EQ(list, "");
    EXPECT_EQ(m->Capacity(), 8u);
  }
}

// Every case runs in a manager of its own; the test modules are in the
// build's library directory, where the loader's search finds them.
struct LoadCase {
  // A null symbol loads what the module lists, or what it offers without a list; a symbol
  // registers that one factory alone. "zyndcsdrvtest" thus gives drvcount and drvplain, but with
  // "drvextra" just drvextra.
  const char* what;
  const char* module;
  const char* symbol;
  int result;
  const char* error;  // prefix of the error text; null: success
  const char* list;   // registered factories afterwards
};

TEST(EddmLoad, ModulesAreCheckedBeforeAnyFactoryIsRegistered) {
  const LoadCase cases[] = {
      {"full module", "zyndcsdrvtest", nullptr, 0, nullptr, "drvcount\ndrvplain\n"},
      {"one symbol", "zyndcsdrvtest", "drvextra", 0, nullptr, "drvextra\n"},
      {"no list", "zyndcsdrvnolist", nullptr, 0, nullptr, "nolist\n"},
      {"wrong signature", "zyndcsdrvbadsig", nullptr, -1, "module <zyndcsdrvbadsig> rejected - wrong signature", ""},
      {"no signature", "zyndcsdrvnosig", nullptr, -1, "module <zyndcsdrvnosig> rejected - no signature", ""},
      {"missing symbol", "zyndcsdrvtest", "drvmissing", -1, "", ""},
      {"no such module", "zyndcsdrvabsent", nullptr, -1, "libzyndcsdrvabsent.so", ""},
      {"parent path", "../x", nullptr, -1, "invalid module name", ""},
      {"absolute path", "/tmp/x", nullptr, -1, "invalid module name", ""},
      {"hidden name", ".x", nullptr, -1, "invalid module name", ""},
      {"empty name", "", nullptr, -1, "invalid module name", ""},
  };
  for (const LoadCase& c : cases) {
    // A fresh manager for each case, because several cases load zyndcsdrvtest and one manager
    // refuses to load the same module whole a second time.
    zyndcsEDDM manager;
    EXPECT_EQ(manager.Load(c.module, c.symbol), c.result) << c.what << ": " << manager.ErrMsg();
    if (c.error != nullptr) {
      // The text is searched for anywhere in the message, not just at its start. This lets the
      // absent module be recognised by its file name, formed as "lib" + module + ".so", wherever
      // the loader's message mentions it.
      EXPECT_NE(std::string(manager.ErrMsg()).find(c.error), std::string::npos) << c.what << ": " << manager.ErrMsg();
    }
    std::string list;
    manager.List(list);
    EXPECT_EQ(list, c.list) << c.what;
    // Drops the case's factories and closes its module, so the next case starts by loading afresh.
    manager.Unload();
  }
}

TEST(EddmLoad, ALoadedModuleTakesFurtherSymbolsButNoSecondLoad) {
  zyndcsEDDM manager;
  ASSERT_EQ(manager.Load("zyndcsdrvtest", nullptr), 0) << manager.ErrMsg();
  EXPECT_EQ(manager.Load("zyndcsdrvtest", nullptr), -1);
  EXPECT_STREQ(manager.ErrMsg(), "module <zyndcsdrvtest> is already loaded");
  // With a symbol given, a module that is already loaded is no error: the new factory joins those
  // present and shares their handle.
  ASSERT_EQ(manager.Load("zyndcsdrvtest", "drvextra"), 0) << manager.ErrMsg();
  zyndcsFACTORY* count = manager.Factory("drvcount");
  zyndcsFACTORY* extra = manager.Factory("drvextra");
  ASSERT_NE(count, nullptr);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->module, count->module) << "the same handle";
  EXPECT_EQ(extra->moduleName, "zyndcsdrvtest");
  EXPECT_EQ(extra->symbol, "drvextra");
  // The second argument narrows the search to the factories of one module.
  EXPECT_EQ(manager.Factory("drvextra", "zyndcsdrvtest"), extra);
  std::string modules;
  manager.ModList(modules);
  // The module appears once, although three of its factories are registered by now.
  EXPECT_EQ(modules, "zyndcsdrvtest\n");
  // Without arguments Unload removes everything. count and extra belong to the module that is
  // closed here and must not be used afterwards.
  ASSERT_EQ(manager.Unload(), 0) << manager.ErrMsg();
  EXPECT_EQ(manager.Next(), nullptr);
}

TEST(EddmLoad, UnloadingKeepsAModuleInUseAndEmptiesItsLibraryEntries) {
  zyndcsEDDM manager;
  zynbPARAM_LIST params;
  // Four entries to tell apart: two with a numeric index, one for each module, and two that name
  // the first module under keys without a number. Unloading that module may empty DRVLIB1 and
  // nothing else.
  params.Add("DET.EXP.DRVLIB1", "zyndcsdrvtest");
  params.Add("DET.EXP.DRVLIB2", "zyndcsdrvnolist");
  params.Add("DET.EXP.DRVLIBX", "zyndcsdrvtest");
  params.Add("DET.EXP.DRVLIB", "zyndcsdrvtest");
  // Gives the manager the list whose entries it edits when a module closes, so params has to stay
  // alive through the unloading below.
  manager.ModuleParams(&params);
  ASSERT_EQ(manager.Load("zyndcsdrvtest", nullptr), 0) << manager.ErrMsg();
  ASSERT_EQ(manager.Load("zyndcsdrvnolist", nullptr), 0) << manager.ErrMsg();

  // Selects by prefix: "drvcount7" begins with "drvcount", the factory's name.
  zyndcsFACTORY* count = manager.Select("drvcount7");
  ASSERT_NE(count, nullptr);
  count->inUse = 1;
  EXPECT_EQ(manager.Unload("zyndcsdrvtest", nullptr), -1);
  EXPECT_STREQ(manager.ErrMsg(), "driver <drvcount> is still in use");
  EXPECT_EQ(manager.Unload("all", nullptr), -1) << "unloading all stops at the module in use";
  // drvplain is idle and belongs to the same module; neither refused call may have removed it.
  EXPECT_NE(manager.Factory("drvplain"), nullptr);

  // One driver of the module goes, the module stays for the other.
  ASSERT_EQ(manager.Unload("drvplain", nullptr), 0) << manager.ErrMsg();
  // Unload also takes the name of a single factory. Removing drvplain leaves drvcount, and a
  // module stays open as long as one of its factories is registered.
  EXPECT_NE(manager.Module("zyndcsdrvtest"), nullptr);
  count->inUse = 0;
  // drvcount is the last factory, so this call closes the module as well. The pointer count is not
  // to be used from here on.
  ASSERT_EQ(manager.Unload("zyndcsdrvtest", nullptr), 0) << manager.ErrMsg();
  EXPECT_EQ(manager.Module("zyndcsdrvtest"), nullptr);
  // The entry itself stays in the list, so Get still finds it; its value is what was emptied.
  EXPECT_EQ(params.Get("DET.EXP.DRVLIB1")->Get(), "");
  // Names the other module, which is still loaded, and therefore keeps its value.
  EXPECT_EQ(params.Get("DET.EXP.DRVLIB2")->Get(), "zyndcsdrvnolist");
  EXPECT_EQ(params.Get("DET.EXP.DRVLIBX")->Get(), "zyndcsdrvtest") << "not an indexed entry";
  EXPECT_EQ(params.Get("DET.EXP.DRVLIB")->Get(), "zyndcsdrvtest") << "not an indexed entry";
  ASSERT_EQ(manager.Unload(), 0);
}

}  // namespace
