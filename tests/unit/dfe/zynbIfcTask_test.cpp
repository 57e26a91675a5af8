// The script task of an interface, with real python3 scripts written to a
// private directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zynbDfeTestKit.h"
#include "zynbTempDir.h"

namespace {

constexpr int kLogLevel = 2;

// An interface with a name of the test's choice and a recording listener.
class TaskNamedIfc : public zynbIFC {
 public:
  explicit TaskNamedIfc(const std::string& name) {
    Name(name);
    listener = &rec;
  }
  RecordingListener rec;
};

class TaskTest : public testing::Test {
 protected:
  std::string Script(const std::string& name, const std::string& body) {
    return dir_.Write(name, "import sys\n" + body);
  }
  std::vector<std::string> Log() const { return ifc_.rec.Texts(kLogLevel); }

  zynbTempDir dir_;
  // Blanks and shell characters in the name reach the script as one word.
  TaskNamedIfc ifc_{"sim; echo $HOME"};
};

TEST_F(TaskTest, OutputIsLoggedAndTheScriptGetsTheInterfaceAsItsUri) {
  const std::string path = Script("task.py", "print('hello')\nprint('|'.join(sys.argv[1:]))\n");
  ASSERT_EQ(ifc_.PythonTask(path.c_str()), 0) << ifc_.ErrMsg();
  const std::vector<std::string> expected{
      "zynbIFC: calling python3 " + path + " --uri sim; echo $HOME\n",
      "zynbIFC: hello\n",
      "zynbIFC: --uri|sim; echo $HOME\n",
  };
  EXPECT_EQ(Log(), expected);
}

TEST_F(TaskTest, FailuresGiveTheErrorStreamOrTheExitStatus) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases{
      {"stderr.py", "sys.stderr.write('bad input\\n')\n", "bad input"},
      {"stderr-exit.py", "sys.stderr.write('first\\nsecond\\n\\n')\nsys.exit(5)\n", "first\nsecond"},
      {"newlines.py", "sys.stderr.write('\\n\\n')\n", "script error"},
      {"status.py", "print('working')\nsys.exit(3)\n", "script error: exit status = 3"},
      {"raise.py", "raise SystemExit(2)\n", "script error: exit status = 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Script(c.name, c.body);
    EXPECT_EQ(ifc_.PythonTask(path.c_str()), -1);
    EXPECT_EQ(ifc_.ErrText(), c.error);
  }
  // The error stream is logged as it comes.
  EXPECT_TRUE(ifc_.rec.Saw("zynbIFC: bad input\n", kLogLevel));
  EXPECT_TRUE(ifc_.rec.Saw("zynbIFC: working\n", kLogLevel));
}

TEST_F(TaskTest, AMissingScriptFailsWithThePythonMessage) {
  const std::string path = dir_.Path("missing.py");
  EXPECT_EQ(ifc_.PythonTask(path.c_str()), -1);
  EXPECT_NE(ifc_.ErrText().find("missing.py"), std::string::npos) << ifc_.ErrText();
  EXPECT_NE(ifc_.ErrText().back(), '\n');

  EXPECT_EQ(ifc_.PythonTask(""), -1);
  EXPECT_EQ(ifc_.PythonTask(nullptr), -1);
}

TEST_F(TaskTest, APathWithBlanksAndShellCharactersIsOneFile) {
  // Through a shell this would run "<dir>/my" and then "touch ..." as a
  // second command.
  const std::string marker = dir_.Path("touched");
  const std::string path = Script("my task; touch " + std::string("touched") + " $(id).py", "print('ran')\n");
  ASSERT_EQ(ifc_.PythonTask(path.c_str()), 0) << ifc_.ErrMsg();
  EXPECT_TRUE(ifc_.rec.Saw("zynbIFC: ran\n", kLogLevel));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists("touched"));
}

TEST_F(TaskTest, ACommandLineOverItsLimitIsNotRun) {
  // "python3 " + path + " --uri " + name: exactly 511 characters still runs
  // (and fails for the missing file), 512 are refused without a log line.
  const std::string fixed = "python3  --uri " + ifc_.Name();
  const std::string dirPart = dir_.Path("");
  auto pathOf = [&](size_t total) {
    return dirPart + std::string(total - fixed.size() - dirPart.size(), 'x');
  };
  EXPECT_EQ(ifc_.PythonTask(pathOf(511).c_str()), -1);
  EXPECT_NE(ifc_.ErrText().find("can't open file"), std::string::npos) << ifc_.ErrText();
  // The interpreter's line names the long path, then the reason: the path
  // gives way, the reason stays.
  EXPECT_TRUE(ifc_.ErrText().ends_with("File name too long")) << ifc_.ErrText();
  EXPECT_LE(ifc_.ErrText().size(), 255u);
  const size_t logged = Log().size();
  EXPECT_EQ(ifc_.PythonTask(pathOf(512).c_str()), -1);
  EXPECT_EQ(ifc_.ErrText(), "script command line too long (512 characters, at most 511)");
  EXPECT_EQ(Log().size(), logged);
}

TEST_F(TaskTest, MuchOnTheErrorStreamDoesNotBlockTheTask) {
  // 1 MiB on the error stream while the output is still open, then a line on
  // the output: reading the output to its end first would wait forever for
  // a script that waits for its error pipe.
  const std::string path =
      Script("flood.py", "line = 'e' * 99 + '\\n'\nfor _ in range(10486):\n    sys.stderr.write(line)\n"
                         "sys.stderr.flush()\nprint('done')\n");
  EXPECT_EQ(ifc_.PythonTask(path.c_str()), -1);
  // The error text keeps the stream's start and its end within 255
  // characters, trailing newlines removed.
  const std::string line(99, 'e');
  EXPECT_EQ(ifc_.ErrText(), line + "\n" + std::string(67, 'e') + "..." + std::string(85, 'e'));
  EXPECT_TRUE(ifc_.rec.Saw("zynbIFC: done\n", kLogLevel));
}

}  // namespace
