// The object base: error text, the level rule and where messages go.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbOBJ.h"
#include "zynb/zynbStr.h"

namespace {

// Records the texts instead of printing them.
class RecordingObj : public zynbOBJ {
 public:
  // Each entry pairs the formatted text with the level handed to the callback, so tests can check
  // both. Separate lists show which of the two channels a message took.
  std::vector<std::pair<std::string, int>> verbose;
  std::vector<std::pair<std::string, int>> log;

 protected:
  // Replaces the default output, so nothing reaches stdout, and applies no level check of its own:
  // whatever arrives here has been let through by the base class.
  void VerboseCB(const std::string& text, int level) override { verbose.emplace_back(text, level); }
  void LogCB(const std::string& text, int level) override { log.emplace_back(text, level); }
};

TEST(zynbOBJ, LevelRule) {
  struct Case {
    int objectLevel;
    int messageLevel;
    bool emitted;
  };
  // A message passes when its level is below the object's level: 2 passes at object level 3, but 3
  // does not. Object level 0 therefore holds back level 0, while a message at level -1 still gets
  // out.
  const Case cases[] = {{0, 0, false}, {1, 0, true}, {1, 1, false}, {3, 2, true},
                        {3, 3, false}, {3, 4, false}, {0, -1, true}};
  for (const Case& c : cases) {
    RecordingObj obj;
    obj.VerboseLevel(c.objectLevel);
    obj.LogLevel(c.objectLevel);
    obj.Verbose(c.messageLevel, "v%d\n", c.messageLevel);
    obj.Log(c.messageLevel, "l%s", "og");
    // Must stop the test on a mismatch, because the checks below read element 0, which an empty
    // list does not have.
    ASSERT_EQ(obj.verbose.size(), c.emitted ? 1u : 0u) << c.objectLevel << "/" << c.messageLevel;
    ASSERT_EQ(obj.log.size(), c.emitted ? 1u : 0u) << c.objectLevel << "/" << c.messageLevel;
    if (c.emitted) {
      EXPECT_EQ(obj.verbose[0], std::make_pair(zynbFmt("v%d\n", c.messageLevel), c.messageLevel));
      EXPECT_EQ(obj.log[0], std::make_pair(std::string("log"), c.messageLevel));
    }
  }
}

TEST(zynbOBJ, VerboseAndLogLevelsAreIndependent) {
  RecordingObj obj;
  // Raises the verbose level alone; the log level keeps its initial value, which does not let a
  // level 1 message through.
  obj.VerboseLevel(5);
  obj.Log(1, "x");
  obj.Verbose(1, "y");
  EXPECT_TRUE(obj.log.empty());
  EXPECT_EQ(obj.verbose.size(), 1u);
}

TEST(zynbOBJ, ErrLogIgnoresTheLevels) {
  RecordingObj obj;
  obj.ErrLog("broken %d", 7);
  ASSERT_EQ(obj.log.size(), 1u);
  // The text arrives through the same callback as ordinary log messages, marked with level 0.
  EXPECT_EQ(obj.log[0], std::make_pair(std::string("broken 7"), 0));
  EXPECT_TRUE(obj.verbose.empty());
}

TEST(zynbOBJ, ErrorTextIsCut) {
  zynbOBJ obj;
  // With a format, ErrMsg stores the text and returns the failure code, so a caller can set the
  // error and return in one statement. Without arguments it returns the stored text.
  EXPECT_EQ(obj.ErrMsg("bad value %d for %s", -3, "gain"), obj.Failure());
  EXPECT_STREQ(obj.ErrMsg(), "bad value -3 for gain");

  // A longer text keeps its start and the reason it ends with.
  const std::string longText = "bad name " + std::string(1000, 'e') + " - no such file";
  EXPECT_EQ(obj.ErrMsg("%s", longText.c_str()), -1);
  // The kept text is 255 characters: 167 from the start, three dots and 85 from the end. Of the
  // 1000 letters, 158 remain before the dots and 70 after them.
  EXPECT_EQ(obj.ErrText(), "bad name " + std::string(158, 'e') + "..." + std::string(70, 'e') + " - no such file");
  EXPECT_EQ(obj.SetErr(longText + "tail"), -1);
  EXPECT_EQ(obj.ErrText().size(), zynbOBJ::kMaxErrText);
  EXPECT_TRUE(obj.ErrText().ends_with("no such filetail")) << obj.ErrText();

  obj.ClearErr();
  EXPECT_STREQ(obj.ErrMsg(), "");
}

// A prefix put in front of another object's error, or of the object's own,
// fits the whole anew: the place of the inner text stays at the end.
TEST(zynbOBJ, ErrFromKeepsThePlaceOfTheInnerText) {
  zynbOBJ loader;
  const std::string name(240, 'n');
  // The long name is added as a quoted part, which marks it as the piece to shorten; the words
  // around it and the line number stay whole.
  loader.ErrAt(zynbErrText("unknown name <").Quote(name).Say(">"), zynbErrLine(4));
  ASSERT_TRUE(loader.ErrText().ends_with("> - line 4")) << loader.ErrText();

  zynbOBJ caller;
  EXPECT_EQ(caller.ErrFrom("module 2 - ", loader), caller.Failure());
  // The prefix takes 11 characters, the fixed words before the name 14, and the closing bracket
  // with the place 10. With three dots that leaves 217 of the 240 letters within 255.
  EXPECT_EQ(caller.ErrText(), "module 2 - unknown name <" + name.substr(0, 217) + "...> - line 4");
  // The free function builds the same text as a value, without storing it in an object.
  EXPECT_EQ(zynbErrFrom("module 2 - ", loader), caller.ErrText());

  // On itself: the value in front is made before the text is replaced.
  EXPECT_EQ(loader.ErrFrom("module 2 - ", loader), loader.Failure());
  EXPECT_EQ(loader.ErrText(), caller.ErrText());
}

TEST(zynbOBJ, BailOutRecordsThePlaceAtLevelOne) {
  RecordingObj obj;
  obj.ClassName("zynbTEST");
  obj.SetErr("the cause");
  // BailOut reports at level 1, which an object at level 1 holds back; level 2 is the lowest that
  // shows it. The return value is -1 either way.
  obj.VerboseLevel(1);
  EXPECT_EQ(obj.BailOut("unit.cpp", 42), -1);
  EXPECT_TRUE(obj.verbose.empty());

  obj.VerboseLevel(2);
  EXPECT_EQ(obj.BailOut("unit.cpp", 42), -1);
  ASSERT_EQ(obj.verbose.size(), 1u);
  EXPECT_EQ(obj.verbose[0], std::make_pair(std::string("zynbTEST: failure at unit.cpp:42\n"), 1));
  // BailOut adds only the place to the verbose output; the error set earlier must remain the one
  // reported.
  EXPECT_EQ(obj.ErrText(), "the cause");
}

TEST(zynbOBJ, DefaultVerboseGoesToStdout) {
  zynbOBJ obj;
  obj.VerboseLevel(1);
  testing::internal::CaptureStdout();
  obj.Verbose(0, "%s %d\n", "hello", 1);
  obj.Verbose(1, "hidden\n");
  obj.Log(0, "dropped\n");
  obj.ErrLog("dropped too\n");
  // Only the level 0 verbose text appears. In the plain base class neither Log nor ErrLog writes
  // to stdout, so log texts need an override of LogCB to be seen there.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello 1\n");
}

}  // namespace
