// Configuration search paths: names with a directory, the installation
// directory from the environment, environment references and the server's
// own configuration files beside the working directory.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

// No configuration is loaded and no installation variable is set unless a
// test sets one.
class SrvPath : public ::testing::Test {
 protected:
  std::string Resolve(const std::string& name) {
    std::string path = "<not set>";
    EXPECT_EQ(server_.CfgPath(path, name), 0) << "name <" << name << ">: " << server_.ErrMsg();
    return path;
  }

  ScopedEnv insRoot_{"INS_ROOT", std::nullopt};
  ScopedEnv insUser_{"INS_USER", std::nullopt};
  ScopedEnv introot_{"INTROOT", std::nullopt};
  ScopedEnv kworoot_{"KWOROOT", std::nullopt};
  RecordingServer server_;
};

TEST_F(SrvPath, NamesWithDirectoryAreKept) {
  ScopedEnv root("INS_ROOT", "/ins");
  for (const char* name : {"/etc/zyn/a.cfg", "./a.cfg", "../cfg/a.cfg", "<cat a.cfg", ">out.txt", "./zyndcsDemo"}) {
    EXPECT_EQ(Resolve(name), name);
  }
}

// A name or a path longer than the resolver keeps is refused: cut, it
// would name another file than the one asked for.
TEST_F(SrvPath, NamesAndPathsTooLongAreRefusedNeverCut) {
  const std::string longest = "/" + std::string(254, 'n');
  EXPECT_EQ(Resolve(longest), longest);
  ScopedEnv deep("ZYN_TEST_DEEP_DIR", "/" + std::string(500, 'd'));
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {longest + "x", "file name is too long (256 characters, at most 255)"},
      {"$ZYN_TEST_DEEP_DIR/" + std::string(10, 'x'), "file path is too long (512 characters, at most 511)"},
  };
  for (const Case& c : cases) {
    std::string path = "<not set>";
    EXPECT_EQ(server_.CfgPath(path, c.name), -1) << c.name;
    EXPECT_EQ(path, "");
    EXPECT_STREQ(server_.ErrMsg(), c.error.c_str());
  }
  // A caller that bounds the path itself gets it whole, or its own bound.
  const std::string name = "$ZYN_TEST_DEEP_DIR/" + std::string(10, 'x');
  std::string path;
  EXPECT_EQ(server_.CfgPathFor(server_.SysCfg(), path, name, std::string::npos), 0) << server_.ErrMsg();
  EXPECT_EQ(path, "/" + std::string(500, 'd') + "/" + std::string(10, 'x'));
  EXPECT_EQ(server_.CfgPathFor(server_.SysCfg(), path, name, 300), -1);
  EXPECT_STREQ(server_.ErrMsg(), "file path is too long (512 characters, at most 300)");
}

// A module keeps the path of its file in a field of 255 characters: a
// longer path is refused before it could reach the module cut.
TEST_F(SrvPath, ModuleFilePathsFitAModulesField) {
  ScopedEnv dir("ZYN_TEST_MODULE_DIR", "/" + std::string(200, 'm'));
  struct Case {
    std::string name;
    std::string path;   // empty: refused
    std::string error;
  };
  const Case cases[] = {
      {"$ZYN_TEST_MODULE_DIR/" + std::string(53, 'x'), "/" + std::string(200, 'm') + "/" + std::string(53, 'x'), ""},
      {"$ZYN_TEST_MODULE_DIR/" + std::string(54, 'x'), "", "file path is too long (256 characters, at most 255)"},
      {std::string(256, 'x'), "", "file name is too long (256 characters, at most 255)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 24));
    std::string path = "<kept>";
    EXPECT_EQ(server_.ModuleFilePath(path, c.name), c.path.empty() ? -1 : 0) << server_.ErrMsg();
    EXPECT_EQ(path, c.path.empty() ? "<kept>" : c.path);
    if (!c.error.empty()) {
      EXPECT_STREQ(server_.ErrMsg(), c.error.c_str());
    }
  }
}

TEST_F(SrvPath, EmptyNameGivesEmptyPath) { EXPECT_EQ(Resolve(""), ""); }

TEST_F(SrvPath, InstallationDirectory) {
  {
    ScopedEnv root("INS_ROOT", "R");
    EXPECT_EQ(Resolve("x.sup"), "R/SYSTEM/COMMON/CONFIGFILES/x.sup");
    ScopedEnv user("INS_USER", "OPS");
    EXPECT_EQ(Resolve("x.sup"), "R/OPS/COMMON/CONFIGFILES/x.sup");
  }
  EXPECT_EQ(Resolve("x.sup"), "./x.sup");
}

TEST_F(SrvPath, EnvironmentReferences) {
  ScopedEnv dir("ZYN_TEST_CFG_DIR", "/opt/cfg");
  EXPECT_EQ(Resolve("$ZYN_TEST_CFG_DIR/x.sup"), "/opt/cfg/x.sup");
  EXPECT_EQ(Resolve("${ZYN_TEST_CFG_DIR}/x.sup"), "/opt/cfg/x.sup");

  ScopedEnv unset("ZYN_TEST_UNSET_DIR", std::nullopt);
  for (const char* name : {"$ZYN_TEST_UNSET_DIR/x.sup", "${ZYN_TEST_UNSET_DIR}/x.sup", "a/$ZYN_TEST_UNSET_DIR"}) {
    SCOPED_TRACE(name);
    std::string path;
    EXPECT_EQ(server_.CfgPath(path, name), -1);
    EXPECT_STREQ(server_.ErrMsg(), "environment variable ZYN_TEST_UNSET_DIR is not defined");
  }
}

// The files that may lie in the working directory fall back to it only
// while the configuration's own directory does not expand; a name that does
// not expand or resolves too long is refused as CfgPath refuses it, never
// taken for a file of the working directory.
TEST_F(SrvPath, TheWorkingDirectoryStandsInOnlyForAHomeThatDoesNotExpand) {
  ScopedEnv unset("ZYN_TEST_UNSET_HOME", std::nullopt);
  ScopedEnv deep("ZYN_TEST_DEEP_DIR", std::string(500, 'd'));
  struct Case {
    const char* label;
    std::string home;  // the configuration file in force
    std::string name;
    std::string path;   // empty: refused
    std::string error;  // CfgPathOrHere's refusal
  };
  const Case cases[] = {
      {"home", "/cfg/s.cfg", "x.sup", "/cfg/x.sup", ""},
      {"no home", "$ZYN_TEST_UNSET_HOME/s.cfg", "x.sup", "./x.sup", ""},
      {"no home, a path", "$ZYN_TEST_UNSET_HOME/s.cfg", "/abs/x.sup", "/abs/x.sup", ""},
      {"name does not expand", "/cfg/s.cfg", "${ZYN_TEST_UNSET_HOME}x.sup", "",
       "environment variable ZYN_TEST_UNSET_HOME is not defined"},
      {"path too long", "/cfg/s.cfg", "$ZYN_TEST_DEEP_DIR/" + std::string(10, 'x'), "",
       "file path is too long (516 characters, at most 511)"},
      {"no home, too long", "$ZYN_TEST_UNSET_HOME/s.cfg", "$ZYN_TEST_DEEP_DIR/" + std::string(10, 'x'), "",
       "file path is too long (513 characters, at most 511)"},
      {"name too long", "/cfg/s.cfg", std::string(256, 'n'), "", "file name is too long (256 characters, at most 255)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_.SysCfg().fileName = c.home;
    std::string path = "<not set>";
    EXPECT_EQ(server_.CfgPathOrHere(path, c.name), c.path.empty() ? -1 : 0) << server_.ErrMsg();
    EXPECT_EQ(path, c.path);
    if (!c.error.empty()) {
      EXPECT_STREQ(server_.ErrMsg(), c.error.c_str());
    }
  }
  server_.SysCfg().fileName.clear();
}

// "<tmp>/config" holds the server's own files; the server runs in "<tmp>/run".
class SrvOwnCfg : public SrvPath {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Valid());
    std::filesystem::create_directory(dir_.Path() / "config");
    std::filesystem::create_directory(dir_.Path() / "run");
    std::ofstream(dir_.Path() / "config" / "zyndcsDemo.cfg") << "# demo\n";
    cwd_.emplace(dir_.Path() / "run");
  }
  void TearDown() override { cwd_.reset(); }

  TempDir dir_;
  std::optional<ScopedCwd> cwd_;
};

TEST_F(SrvOwnCfg, FoundBesideWorkingDirectory) {
  EXPECT_EQ(Resolve("zyndcsDemo"), "../config/zyndcsDemo.cfg");
  EXPECT_EQ(Resolve("zyndcsDemo.cfg"), "../config/zyndcsDemo.cfg");
}

TEST_F(SrvOwnCfg, NameWithExtensionGetsNoCfg) {
  // Not there: the search falls back to the installation directory.
  EXPECT_EQ(Resolve("zyndcsDemo.dat"), "./zyndcsDemo.dat");
  std::ofstream(dir_.Path() / "config" / "zyndcsDemo.dat") << "data\n";
  EXPECT_EQ(Resolve("zyndcsDemo.dat"), "../config/zyndcsDemo.dat");
}

TEST_F(SrvOwnCfg, OtherNamesAreNotSearchedThere) {
  std::ofstream(dir_.Path() / "config" / "other.cfg") << "# other\n";
  EXPECT_EQ(Resolve("other.cfg"), "./other.cfg");
}

TEST_F(SrvOwnCfg, MissingOwnFileFallsBack) {
  ScopedEnv root("INS_ROOT", "R");
  EXPECT_EQ(Resolve("zyndcsNone"), "R/SYSTEM/COMMON/CONFIGFILES/zyndcsNone");
}

}  // namespace
}  // namespace zyndcs_test
