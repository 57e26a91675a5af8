// A child program on a two-way pipe: line-wise talk in both directions, the
// child's standard error kept apart, a program that cannot start, and a
// child that ended before the caller writes.
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>

#include "zynb/zynbPipe.h"

namespace {

TEST(Pipe, TalksLineWiseAndKeepsTheErrorTextApart) {
  zynbPIPE pipe;
  std::string error;
  ASSERT_EQ(pipe.Open({"sh", "-c", "read a; echo \"got $a\"; echo trouble >&2; printf last"}, error), 0) << error;
  ASSERT_TRUE(pipe.IsOpen());
  ASSERT_EQ(pipe.Write("hello\n", error), 0) << error;

  std::string line;
  ASSERT_EQ(pipe.ReadLine(line, error), 1) << error;
  EXPECT_EQ(line, "got hello");
  ASSERT_EQ(pipe.ReadLine(line, error), 1) << error;
  EXPECT_EQ(line, "last");  // a last line without a newline counts
  EXPECT_EQ(pipe.ReadLine(line, error), 0);

  EXPECT_EQ(pipe.ErrorText(100), "trouble\n");
  EXPECT_EQ(pipe.ErrorText(3), "tro");
  const int status = pipe.Close();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(pipe.IsOpen());
  EXPECT_EQ(pipe.Close(), -1);  // nothing open any more
}

TEST(Pipe, AProgramThatCannotStartIsAnError) {
  zynbPIPE pipe;
  std::string error;
  EXPECT_EQ(pipe.Open({"zynb-no-such-program"}, error), -1);
  EXPECT_EQ(error, "cannot start zynb-no-such-program - No such file or directory");
  EXPECT_FALSE(pipe.IsOpen());
  EXPECT_EQ(pipe.Open({}, error), -1);
  EXPECT_EQ(error, "no program given");

  std::string line;
  EXPECT_EQ(pipe.ReadLine(line, error), -1);
  EXPECT_EQ(error, "pipe is not open");
  EXPECT_EQ(pipe.Write("x", error), -1);
}

TEST(Pipe, WritingToAChildThatEndedFailsWithoutASignal) {
  zynbPIPE pipe;
  std::string error;
  ASSERT_EQ(pipe.Open({"true"}, error), 0) << error;
  std::string line;
  ASSERT_EQ(pipe.ReadLine(line, error), 0);  // the child has ended
  // SIGPIPE would end the test process here.
  EXPECT_EQ(pipe.Write(std::string(1 << 16, 'x'), error), -1);
  EXPECT_FALSE(error.empty());
}

}  // namespace
