// The server's command line: command ports and their protocols, the port
// from the environment, the errors, help, instance and profile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

// Every test starts without a port in the environment.
class SrvArgs : public ::testing::Test {
 protected:
  // Each server reads ZYN_PORT when it is constructed, so a value set in the developer's shell
  // would change the results. A test that needs a port puts a second ScopedEnv on top of this one;
  // that guard ends first, so the two restore in the right order.
  ScopedEnv noPort_{"ZYN_PORT", std::nullopt};
};

struct PortCase {
  const char* value;
  int port;      // the command port
  int protocol;  // ProtocolType() afterwards
  int orig;      // SrvPortOrig(): negative for any protocol but ascii
};

TEST_F(SrvArgs, PortValueSetsCommandPortAndProtocol) {
  // A protocol may follow the port after a colon or a comma, by name in either case or by number.
  // A minus sign alone selects ascii0, but a named protocol overrides it: "-5000:ascii" ends as
  // plain ascii with +5000.
  const PortCase cases[] = {
      {"5000:bin", 5000, ZYNB_PROTO_BIN, -5000},
      {"-5000", 5000, ZYNB_PROTO_ASCII0, -5000},
      {"5000", 5000, ZYNB_PROTO_ASCII, 5000},
      {"5000,ascii0", 5000, ZYNB_PROTO_ASCII0, -5000},
      {"5000:ASCII", 5000, ZYNB_PROTO_ASCII, 5000},
      {"5000:1", 5000, ZYNB_PROTO_BIN, -5000},
      {"5000:default", 5000, ZYNB_PROTO_ASCII, 5000},
      {"-5000:ascii", 5000, ZYNB_PROTO_ASCII, 5000},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.value);
    // A new server for each case, so that no port or protocol carries over from the one before.
    RecordingServer server;
    ASSERT_EQ(ParseWords(server, {"-port", c.value}), 0) << server.ErrMsg();
    EXPECT_EQ(std::abs(server.SrvPortOrig()), c.port);
    EXPECT_EQ(server.ProtocolType(), c.protocol);
    EXPECT_EQ(server.SrvPortOrig(), c.orig);
  }
}

TEST_F(SrvArgs, InvalidCommandLinesFail) {
  // Covers options at the end of the line without their value, words and a fraction where a whole
  // number is expected, an unknown protocol number, a wrong separator and a port above 65535.
  const std::vector<std::vector<std::string>> cases = {
      {"-v"},
      {"-v", "x"},
      {"-verbose", "1.5"},
      {"-log"},
      {"-log", "high"},
      {"-fd", "x"},
      {"-inst"},
      {"-profile"},
      {"-pm", "on"},
      {"-port"},
      {"-port", "abc"},
      {"-port", "5000:9"},
      {"-port", "5000;bin"},
      {"-port", "70000"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    RecordingServer server;
    EXPECT_EQ(ParseWords(server, words), -1);
    EXPECT_STREQ(server.ErrMsg(), "invalid command line");
  }
}

TEST_F(SrvArgs, PortTableHoldsMainPortAndSevenExtraPorts) {
  RecordingServer server;
  std::vector<std::string> words;
  // With eight entries this gives 5001 to 5008: the first becomes the main port, the other seven
  // fill the table.
  for (int i = 1; i <= zyndcsSRV::kNumPorts; ++i) {
    words.push_back("-port");
    words.push_back(std::to_string(5000 + i));
  }
  ASSERT_EQ(ParseWords(server, words), 0) << server.ErrMsg();
  EXPECT_EQ(server.SrvPortOrig(), 5001) << "the first -port sets the main command port";

  RecordingServer ninth;
  // The same words are parsed again with one port more, so only that last option can cause the
  // failure.
  words.push_back("-port");
  words.push_back("5009");
  EXPECT_EQ(ParseWords(ninth, words), -1);
  EXPECT_STREQ(ninth.ErrMsg(), "invalid command line");
}

// A first "+port" leaves the main port as it is and takes entry 1: only six
// more ports fit behind it.
TEST_F(SrvArgs, PlusPortFirstKeepsMainPortAndAddsEntry) {
  ScopedEnv port("ZYN_PORT", "7000");
  std::vector<std::string> words{"-port", "+6000"};
  // The main port and "+6000" already hold two entries, hence the minus 2. These values have no
  // plus sign, yet they are added too and leave 7000 as the main port.
  for (int i = 1; i <= zyndcsSRV::kNumPorts - 2; ++i) {
    words.push_back("-port");
    words.push_back(std::to_string(6000 + i));
  }
  RecordingServer server;
  ASSERT_EQ(ParseWords(server, words), 0) << server.ErrMsg();
  EXPECT_EQ(server.SrvPortOrig(), 7000);
  EXPECT_EQ(server.ProtocolType(), ZYNB_PROTO_ASCII);

  words.push_back("-port");
  words.push_back("6100");
  RecordingServer full;
  EXPECT_EQ(ParseWords(full, words), -1);
  EXPECT_STREQ(full.ErrMsg(), "invalid command line");
}

// The extra entry becomes a listening command port at start-up.
TEST_F(SrvArgs, ExtraPortIsOpenedAtStartup) {
  // Declared before the server so that it is destroyed after it: its leak check must run once the
  // server is gone.
  ServerEnv env;
  RecordingServer server;
  // StartServer has already given "-port 0" for the main port, so "+0" adds an entry, also on a
  // port the system assigns. Its number is known only from the verbose texts, which "-v 1" turns
  // on.
  ASSERT_TRUE(StartServer(server, {"-v", "1", "-port", "+0"}));

  int extraPort = 0;
  const std::string prefix = "zyndcsSRV: service port ";
  for (const std::string& text : server.verboseTexts) {
    // The prefix must start the text; atoi then reads the digits behind it and stops at the blank.
    if (text.rfind(prefix, 0) == 0 && text.find(" registered") != std::string::npos)
      extraPort = std::atoi(text.c_str() + prefix.size());
  }
  ASSERT_GT(extraPort, 0) << "no extra command port was registered";
  EXPECT_NE(extraPort, server.SrvCmdPort());
  EXPECT_NE(extraPort, server.SrvEvtPort());

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(extraPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // No main loop runs here, but the kernel completes the connection for a listening socket before
  // anyone accepts it.
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << "extra port " << extraPort << " does not accept connections";
  close(fd);
  server.Abort();
}

TEST_F(SrvArgs, HelpRequestFailsWithEmptyText) {
  for (const char* word : {"-h", "-help", "-usage"}) {
    SCOPED_TRACE(word);
    RecordingServer server;
    // Without an earlier error the empty text below would prove nothing. Help returns -1 like a
    // bad command line, and only the empty text tells the two apart.
    server.SetErr("earlier error");
    EXPECT_EQ(ParseWords(server, {"-v", "1", word}), -1);
    EXPECT_STREQ(server.ErrMsg(), "");
  }
}

TEST_F(SrvArgs, InstanceClearsPortFromEnvironment) {
  ScopedEnv port("ZYN_PORT", "7000");
  RecordingServer server;
  // Makes sure the port was taken from the environment first, so that the 0 below is the work of
  // "-inst".
  ASSERT_EQ(server.SrvPortOrig(), 7000);
  ASSERT_EQ(ParseWords(server, {"-inst", "lab2"}), 0) << server.ErrMsg();
  EXPECT_EQ(server.SrvPortOrig(), 0);
  EXPECT_EQ(server.Instance(), "lab2");
}

struct EnvPortCase {
  const char* value;
  int orig;
  int protocol;
};

TEST_F(SrvArgs, PortFromEnvironmentAtConstruction) {
  const EnvPortCase cases[] = {
      {"-5000", -5000, ZYNB_PROTO_ASCII0},
      {"abc", 0, ZYNB_PROTO_ASCII},
      {"7000", 7000, ZYNB_PROTO_ASCII},
      {"", 0, ZYNB_PROTO_ASCII},
  };
  for (const EnvPortCase& c : cases) {
    SCOPED_TRACE(c.value);
    ScopedEnv port("ZYN_PORT", c.value);
    RecordingServer server;
    EXPECT_EQ(server.SrvPortOrig(), c.orig);
    EXPECT_EQ(server.ProtocolType(), c.protocol);
  }
}

TEST_F(SrvArgs, UnlistedOptionSkipsItsWords) {
  RecordingServer server;
  // "-cfg" without a word ends at the next option; "-sim" takes "HW".
  ASSERT_EQ(ParseWords(server, {"-sim", "HW", "-log", "2", "-cfg", "-port", "5000", "-v", "3"}), 0)
      << server.ErrMsg();
  EXPECT_EQ(server.VerboseLevel(), 3);
  EXPECT_EQ(server.LogLevel(), 2);
  EXPECT_EQ(server.SrvPortOrig(), 5000);
}

TEST_F(SrvArgs, UnlistedOptionWordsAreNotReadAsValues) {
  RecordingServer server;
  // The unlisted option takes a.dcf, b and c, up to the next option, and parsing still succeeds.
  ASSERT_EQ(ParseWords(server, {"-dcf", "a.dcf", "b", "c", "-v", "2"}), 0) << server.ErrMsg();
  EXPECT_EQ(server.VerboseLevel(), 2);
}

TEST_F(SrvArgs, ProfileSwitchesWording) {
  RecordingServer qor;
  ASSERT_EQ(ParseWords(qor, {"-profile", "QOR"}), 0) << qor.ErrMsg();
  EXPECT_EQ(qor.Profile(), "QOR");
  EXPECT_TRUE(qor.IsQOR());
  // The state of a server that was never initialized; without the profile the same state reads
  // "OFF".
  EXPECT_EQ(qor.StateName(), "On");
  EXPECT_EQ(qor.SubStateName(), "NotReady");
}

TEST_F(SrvArgs, ProfileNameIsCaseSensitive) {
  RecordingServer server;
  server.Profile("qor");
  EXPECT_EQ(server.Profile(), "qor");
  EXPECT_FALSE(server.IsQOR());
  EXPECT_EQ(server.StateName(), "OFF");
  server.State(ZYNDCS_STATE_LOADED, 0);
  EXPECT_EQ(server.State(), ZYNDCS_STATE_LOADED);
  EXPECT_EQ(server.StateName(), "LOADED");
}

TEST_F(SrvArgs, LevelsAndDescriptorAreTaken) {
  RecordingServer server;
  // The "-1" after "-fd" is taken as its value although it starts with a dash, and the long option
  // names set the same levels as "-v" and "-log".
  ASSERT_EQ(ParseWords(server, {"-verbose", "2", "-logging-level", "4", "-fd", "-1"}), 0) << server.ErrMsg();
  EXPECT_EQ(server.VerboseLevel(), 2);
  EXPECT_EQ(server.LogLevel(), 4);
  EXPECT_EQ(server.StartFd(), -1);
}

}  // namespace
}  // namespace zyndcs_test
