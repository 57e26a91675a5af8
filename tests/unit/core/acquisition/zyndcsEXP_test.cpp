// The exposure record: initial values, data directory and path rules, status
// and format texts.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsEXP.h"

namespace {

// Sets or clears environment variables for its lifetime.
class ExpEnvGuard {
 public:
  // Saves the current value before changing it; a null value unsets the variable, which differs
  // from setting it to an empty string.
  void Set(const char* name, const char* value) {
    Save(name);
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores newest first, so a variable set twice ends at its oldest saved value: from A, Set to
  // B and then C saves A and B, and the undo writes B, then A.
  ~ExpEnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  // Copies the old value into a string, because the pointer from getenv may not survive the setenv
  // or unsetenv that follows.
  void Save(const char* name) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  // nullopt marks a variable that was not set, so the destructor removes it again instead of
  // leaving it empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(zyndcsEXP, InitialValues) {
  ExpEnvGuard env;
  env.Set("INS_ROOT", nullptr);
  env.Set("DATAROOT", nullptr);
  zyndcsEXP exp;
  EXPECT_EQ(exp.status, ZYNDCS_EXP_INACTIVE);
  EXPECT_EQ(exp.format, 1);
  EXPECT_EQ(exp.naming, 1);
  EXPECT_EQ(exp.extBlocks, 2);
  EXPECT_EQ(exp.singleFile, 1);
  EXPECT_EQ(exp.checkFrames, 1);
  EXPECT_EQ(exp.fileName, "zyn");
  EXPECT_EQ(exp.origin, "OXU-MORVEDA");
  EXPECT_TRUE(exp.dataDir.empty());
  EXPECT_EQ(exp.Path(), "zyn");  // no data directory: the bare base name
  // Asserts rather than expects, since the next lines dereference these pointers.
  ASSERT_TRUE(exp.lock && exp.lockAck && exp.storeTurn);
  EXPECT_EQ(exp.lock->Value(), 1);
  EXPECT_EQ(exp.lockAck->Value(), 0);
  EXPECT_EQ(exp.storeTurn->Value(), 0);
  EXPECT_GE(exp.readFd, 0);
  EXPECT_GE(exp.writeFd, 0);
  EXPECT_EQ(exp.readFd, exp.evtFd[0]);
  EXPECT_EQ(exp.writeFd, exp.evtFd[1]);
  // The OR is zero only if all three masks are zero.
  EXPECT_EQ(exp.runMask | exp.abortMask | exp.activeMask, 0u);
}

TEST(zyndcsEXP, DataDirectoryFromTheEnvironment) {
  struct Case {
    const char* insRoot;
    const char* insUser;
    const char* dataRoot;
    const char* dataDir;
  };
  // INS_ROOT wins over DATAROOT, with SYSTEM in place of a missing INS_USER; DATAROOT alone gets
  // /data appended, and without either root the directory stays empty.
  const Case cases[] = {
      {"/ins", "obs", "/data", "/ins/obs/DETDATA"},
      {"/ins", nullptr, "/data", "/ins/SYSTEM/DETDATA"},
      {nullptr, "obs", "/srv", "/srv/data"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    // Must come before the record, whose constructor reads the environment. Each pass restores the
    // variables, so no case sees the values of the one before.
    ExpEnvGuard env;
    env.Set("INS_ROOT", c.insRoot);
    env.Set("INS_USER", c.insUser);
    env.Set("DATAROOT", c.dataRoot);
    zyndcsEXP exp;
    EXPECT_EQ(exp.dataDir, c.dataDir);
  }
}

TEST(zyndcsEXP, Path) {
  struct Case {
    int naming;
    const char* dataDir;
    const char* fileName;
    const char* expId;
    const char* path;
  };
  // A file name starting with / or . is taken as it is, without the data directory. An empty one
  // gives an empty path, not the bare directory.
  const Case cases[] = {
      {1, "/d", "zyn", "", "/d/zyn"},
      {1, "", "zyn", "", "zyn"},
      {1, "/d", "/abs/name", "", "/abs/name"},
      {2, "/d", "./rel", "", "./rel"},
      {1, "/d", "", "", ""},
      {4, "/d", "zyn", "", "/d/zyn"},    // recording id without an id: the base name
      {4, "/d", "", "", ""},
      {4, "/d", "zyn", "REC1", "/d/REC1"},
      {4, "", "zyn", "REC1", "REC1"},
  };
  for (const Case& c : cases) {
    zyndcsEXP exp;
    exp.naming = c.naming;
    // Overwrites whatever directory the constructor took from the environment, so the cases hold
    // on any machine.
    exp.dataDir = c.dataDir;
    exp.fileName = c.fileName;
    exp.expId = c.expId;
    EXPECT_EQ(exp.Path(), c.path) << c.naming << " " << c.dataDir << " " << c.fileName;
  }
  // The longest fields make the longest path, whole.
  zyndcsEXP exp;
  exp.dataDir = std::string(zyndcsEXP::kMaxDataDir, 'd');
  exp.fileName = std::string(zyndcsEXP::kMaxFileName, 'f');
  EXPECT_EQ(exp.Path(), exp.dataDir + "/" + exp.fileName);
  // kMaxPath therefore equals kMaxDataDir + 1 + kMaxFileName, the 1 being the slash.
  EXPECT_EQ(exp.Path().size(), zyndcsEXP::kMaxPath);
}

TEST(zyndcsEXP, StatusTexts) {
  // Codes are bits, but only some sums have a text: 5 (4+1) and 17 (16+1) do, 3 (2+1) does not.
  const std::pair<unsigned, const char*> cases[] = {
      {0, ""},           {1, "inactive"},     {2, "pending"},    {4, "integrating"}, {5, "starting"},
      {8, "paused"},     {16, "reading"},     {17, "wiping"},    {32, "processing"}, {64, "transferring"},
      {128, "success"},  {1024, "success"},   {256, "failure"},  {512, "aborted"},   {3, "unknown"},
      {2048, "unknown"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(zyndcsEXP::Stat2Str(code), text) << code;
  // Tests both edges of the active range: 2 and 127 are inside, 1 and 128 outside.
  EXPECT_TRUE(zyndcsExpActive(2));
  EXPECT_TRUE(zyndcsExpActive(127));
  EXPECT_FALSE(zyndcsExpActive(1));
  EXPECT_FALSE(zyndcsExpActive(128));
}

TEST(zyndcsEXP, FormatNames) {
  struct Case {
    int format;
    const char* kwo;
    const char* qor;
  };
  // Formats 6 and 7 read the same in both naming styles; 0 and 8 lie just outside the known range.
  const Case cases[] = {
      {1, "single", "FITS-Single"},       {2, "cube", "FITS-Cube"},         {3, "extension", "FITS-MEF"},
      {4, "single-ext", "FITS-SEF"},      {5, "cube-ext", "FITS-CEF"},      {6, "generic-1", "generic-1"},
      {7, "generic-2", "generic-2"},      {0, "unknown", "unknown"},        {8, "unknown", "unknown"},
  };
  zyndcsEXP exp;
  for (const Case& c : cases) {
    exp.format = c.format;
    EXPECT_EQ(exp.FormatName(), c.kwo) << c.format;
    EXPECT_EQ(exp.FormatNameQOR(), c.qor) << c.format;
  }
}

}  // namespace
