// Command aliases of the system configuration: expansion with the rest of
// the line, the component id, gluing on after "\", a single expansion, the
// word-length check before the lookup, and the alias block of "help".
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

// A started server with a command "probe" that records what it received.
class SrvAlias : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartServer(server_, {"-v", "1"}));  // the received commands are logged
    std::string error;
    ASSERT_EQ(server_.CmdList()->Add(
                  "probe",
                  [this](zynb_cmd_handle_t& handle, zynbReply& reply) {
                    index_ = handle.index;
                    args_ = handle.args;
                    reply.Set("probed");
                    return 0;
                  },
                  0, "probe", "records its handle", nullptr, &error),
              0)
        << error;
  }

  void Alias(int slot, const std::string& name, const std::string& cmd) {
    server_.SysCfg().alias[slot].name = name;
    server_.SysCfg().alias[slot].cmd = cmd;
  }

  ServerEnv env_;
  RecordingServer server_;
  int index_ = -99;
  std::string args_ = "(not run)";
};

struct ExpandCase {
  std::string line;
  int index;
  std::string args;
  std::string logged;  // the command as the log shows it
};

TEST_F(SrvAlias, ExpandsWithTheRestOfTheLine) {
  Alias(0, "go", "probe -id 1");
  Alias(1, "pr", "probe");
  Alias(2, "wr", "probe 0x\\");
  Alias(3, "glue", "probe ab\\");
  const ExpandCase cases[] = {
      {"go", 1, "", "probe"},
      {"pr -id 3 a b", 3, "a b", "probe a b"},
      {"pr a  b", -2, "a  b", "probe a  b"},
      {"wr 0x10", -2, "0x10", "probe 0x10"},
      {"wr 0X1f", -2, "0x1f", "probe 0x1f"},
      {"wr 10", -2, "0x10", "probe 0x10"},
      {"wr", -2, "0x", "probe 0x"},
      {"glue cd", -2, "abcd", "probe abcd"},
  };
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE("line <" + c.line + ">");
    server_.ForgetRecords();
    const CmdResult got = RunLine(server_, c.line);
    ASSERT_EQ(got.result, 0) << got.reply;
    EXPECT_EQ(got.reply, "probed");
    EXPECT_EQ(index_, c.index);
    EXPECT_EQ(args_, c.args);
    EXPECT_TRUE(server_.Said("zyndcsSRV: received command <" + c.logged + ">")) << "not logged as " << c.logged;
  }
}

TEST_F(SrvAlias, LookupRules) {
  const std::string name63(zyndcsSRV::kMaxWord, 'a');
  const std::string name64(zyndcsSRV::kMaxWord + 1, 'a');
  Alias(0, "a1", "a2");  // an expansion is not expanded again
  Alias(1, "a2", "probe");
  Alias(2, "ping", "probe");  // an alias may hide a command word
  Alias(3, "version", "");    // an empty expansion does not count
  Alias(4, name63, "probe 63");
  Alias(5, name64, "probe 64");  // never reached: the word is too long
  Alias(6, "blank", "   ");
  Alias(7, "pr", "probe");
  Alias(8, "pr", "version");  // the first entry of a name wins
  const std::vector<std::pair<std::string, CmdResult>> cases = {
      {"a1", {-1, "invalid command - a2 is not defined"}},
      {"a2", {0, "probed"}},
      {"ping", {0, "probed"}},
      {"version", {0, "v1.6.0"}},
      {name63, {0, "probed"}},
      {name64, {-1, "invalid command - string is too long"}},
      {"blank", {-1, "invalid command alias - string parsing failed"}},
      {"pr -id -1", {-1, "parameter syntax error - invalid component id"}},
      {"pr", {0, "probed"}},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE("line <" + line + ">");
    const CmdResult got = RunLine(server_, line);
    EXPECT_EQ(got.result, expected.result);
    EXPECT_EQ(got.reply, expected.reply);
  }
}

TEST_F(SrvAlias, HelpEndsWithTheAliasList) {
  const CmdResult plain = RunLine(server_, "help");
  ASSERT_EQ(plain.result, 0) << plain.reply;
  EXPECT_EQ(plain.reply.find("command aliases"), std::string::npos);

  Alias(0, "go", "probe -id 1");
  Alias(1, "off", "");  // not counted
  Alias(4, "wr", "probe 0x\\");
  const CmdResult withAliases = RunLine(server_, "help");
  ASSERT_EQ(withAliases.result, 0) << withAliases.reply;
  EXPECT_EQ(withAliases.reply, plain.reply + "\n\ncommand aliases:\ngo <probe -id 1>\nwr <probe 0x\\>\n");

  // Help on one word stands alone.
  const CmdResult oneWord = RunLine(server_, "help probe");
  ASSERT_EQ(oneWord.result, 0) << oneWord.reply;
  EXPECT_EQ(oneWord.reply.find("command aliases"), std::string::npos);
}

}  // namespace
}  // namespace zyndcs_test
