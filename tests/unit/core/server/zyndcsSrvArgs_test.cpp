// The server's command line: command ports and their protocols, the port
// from the environment, the errors, help, instance and profile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbStr.h"
#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

// Every test starts without a port in the environment.
class SrvArgs : public ::testing::Test {
 protected:
  // The server reads ZYN_PORT in its constructor, so this member has to be in place before a test
  // body builds one. Tests that want a port lay a second ScopedEnv over it, ahead of their server.
  ScopedEnv noPort_{"ZYN_PORT", std::nullopt};
};

// One -port value with the state it must leave. The port number is checked without its sign and
// the signed form apart, so a wrong number and a wrong protocol mark fail separately.
struct PortCase {
  const char* value;
  int port;      // the command port
  int protocol;  // ProtocolType() afterwards
  int orig;      // SrvPortOrig(): negative for any protocol but ascii
};

// The protocol can come from a minus sign or from a suffix after ":" or ",", given by name in
// either letter case or by number. A suffix outranks the sign: "-5000:ascii" ends as plain ascii
// with +5000, while "-5000" alone means ascii0.
TEST_F(SrvArgs, PortValueSetsCommandPortAndProtocol) {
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
    RecordingServer server;
    ASSERT_EQ(ParseWords(server, {"-port", c.value}), 0) << server.ErrMsg();
    // The stored value is negative for protocols other than ascii, so the sign is dropped to
    // compare the bare number; the line with c.orig then pins the sign.
    EXPECT_EQ(std::abs(server.SrvPortOrig()), c.port);
    EXPECT_EQ(server.ProtocolType(), c.protocol);
    EXPECT_EQ(server.SrvPortOrig(), c.orig);
  }
}

TEST_F(SrvArgs, InvalidCommandLinesFail) {
  // The rows cover a missing value, a value of the wrong kind, an unknown protocol (9), a wrong
  // separator (";"), a port above 65535 and an option word where a mode is due. "-mode" is
  // stricter than "-sim": "hw" and "foo" are errors here, but "-sim" accepts both.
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
      {"-cfg"},
      {"-ld"},
      {"-mode"},
      {"-mode", "foo"},
      {"-mode", "hw"},
      {"-mode", "-online"},
      {"-maxmod"},
      {"-maxmod", "x"},
      {"-det", "1.5"},
      {"-pi"},
      {"-pi", "fast"},
      {"-sh"},
      {"-dcf"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    RecordingServer server;
    EXPECT_EQ(ParseWords(server, words), -1);
    // The text is compared whole: these errors do not name the option, unlike those for names that
    // are too long.
    EXPECT_STREQ(server.ErrMsg(), "invalid command line");
  }
}

// The table is filled to exactly kNumPorts entries, then the same command line with one more pair
// must fail as a whole instead of dropping the surplus port.
TEST_F(SrvArgs, PortTableHoldsMainPortAndSevenExtraPorts) {
  RecordingServer server;
  std::vector<std::string> words;
  for (int i = 1; i <= zyndcsSRV::kNumPorts; ++i) {
    words.push_back("-port");
    words.push_back(std::to_string(5000 + i));
  }
  ASSERT_EQ(ParseWords(server, words), 0) << server.ErrMsg();
  EXPECT_EQ(server.SrvPortOrig(), 5001) << "the first -port sets the main command port";

  // A second server parses the longer line from its start; parsing again on the first one would
  // mix the result with a table that is already full.
  RecordingServer ninth;
  words.push_back("-port");
  words.push_back("5009");
  EXPECT_EQ(ParseWords(ninth, words), -1);
  EXPECT_STREQ(ninth.ErrMsg(), "invalid command line");
}

// A first "+port" leaves the main port as it is and takes entry 1: only six
// more ports fit behind it.
TEST_F(SrvArgs, PlusPortFirstKeepsMainPortAndAddsEntry) {
  // This must stand before the server below, which takes its main port from the environment when
  // it is constructed.
  ScopedEnv port("ZYN_PORT", "7000");
  std::vector<std::string> words{"-port", "+6000"};
  // The main port and the +6000 entry already use two places, so kNumPorts - 2 more fill the
  // table: with eight places these are 6001 to 6006, and 6100 further down is the one too many.
  for (int i = 1; i <= zyndcsSRV::kNumPorts - 2; ++i) {
    words.push_back("-port");
    words.push_back(std::to_string(6000 + i));
  }
  RecordingServer server;
  ASSERT_EQ(ParseWords(server, words), 0) << server.ErrMsg();
  // Still the environment's port: neither the "+" entry nor the plain -port options behind it
  // replaced the main port. Without the "+", the first -port would have done so.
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
  // Declared ahead of the server, so that it is destroyed after it.
  ServerEnv env;
  RecordingServer server;
  // Port 0 leaves the choice of a free port to the system, which keeps the test from colliding
  // with ports in use. The number is therefore known only from the text the server writes on
  // registering it, and "-v 1" asks for such texts.
  ASSERT_TRUE(StartServer(server, {"-v", "1", "-port", "+0"}));

  int extraPort = 0;
  const std::string prefix = "zyndcsSRV: service port ";
  for (const std::string& text : server.verboseTexts) {
    // rfind with position 0 tests for a prefix. The search for " registered" leaves out other
    // texts that begin alike, and atoi reads the digits right behind the prefix and stops at the
    // blank. If several texts match, the last one counts.
    if (text.rfind(prefix, 0) == 0 && text.find(" registered") != std::string::npos)
      extraPort = std::atoi(text.c_str() + prefix.size());
  }
  ASSERT_GT(extraPort, 0) << "no extra command port was registered";
  // If the number found were the main command port or the event port, the connect below would say
  // nothing about the extra entry.
  EXPECT_NE(extraPort, server.SrvCmdPort());
  EXPECT_NE(extraPort, server.SrvEvtPort());

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(extraPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes a connection to a listening socket by itself, so this succeeds without
  // the server's loop running to accept it; it fails if the port was only noted but not opened.
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << "extra port " << extraPort << " does not accept connections";
  close(fd);
  server.Abort();
}

// A help request ends the parse with -1 like an error does, and only the empty error text tells a
// caller the two apart.
TEST_F(SrvArgs, HelpRequestFailsWithEmptyText) {
  for (const char* word : {"-h", "-help", "-usage"}) {
    SCOPED_TRACE(word);
    RecordingServer server;
    // The buffer is filled first, so that an empty text afterwards shows that the parse cleared it
    // and not merely that nothing was ever written.
    server.SetErr("earlier error");
    EXPECT_EQ(ParseWords(server, {"-v", "1", word}), -1);
    EXPECT_STREQ(server.ErrMsg(), "");
  }
}

TEST_F(SrvArgs, InstanceClearsPortFromEnvironment) {
  ScopedEnv port("ZYN_PORT", "7000");
  RecordingServer server;
  // Checked before the parse: only because 7000 was really taken over does the 0 further down show
  // an effect of -inst.
  ASSERT_EQ(server.SrvPortOrig(), 7000);
  ASSERT_EQ(ParseWords(server, {"-inst", "lab2"}), 0) << server.ErrMsg();
  EXPECT_EQ(server.SrvPortOrig(), 0);
  EXPECT_EQ(server.Instance(), "lab2");
}

// One value of ZYN_PORT and what the constructor makes of it.
struct EnvPortCase {
  const char* value;
  int orig;
  int protocol;
};

// No command line is parsed here, the constructor alone does the work. A leading minus selects
// ascii0 as it does for -port, but text that is no number gives port 0 and no error, where "-port
// abc" fails.
TEST_F(SrvArgs, PortFromEnvironmentAtConstruction) {
  const EnvPortCase cases[] = {
      {"-5000", -5000, ZYNB_PROTO_ASCII0},
      {"abc", 0, ZYNB_PROTO_ASCII},
      {"7000", 7000, ZYNB_PROTO_ASCII},
      {"", 0, ZYNB_PROTO_ASCII},
  };
  for (const EnvPortCase& c : cases) {
    SCOPED_TRACE(c.value);
    // Has to come before the server in each round, since the variable is read during construction.
    ScopedEnv port("ZYN_PORT", c.value);
    RecordingServer server;
    EXPECT_EQ(server.SrvPortOrig(), c.orig);
    EXPECT_EQ(server.ProtocolType(), c.protocol);
  }
}

TEST_F(SrvArgs, UnlistedOptionSkipsItsWords) {
  RecordingServer server;
  // "-unknown" without a word ends at the next option; "-sim" takes "HW".
  ASSERT_EQ(ParseWords(server, {"-sim", "HW", "-log", "2", "-unknown", "-port", "5000", "-v", "3"}), 0)
      << server.ErrMsg();
  // The verbose level and the port stand behind the unknown option and the log level in front of
  // it, so the three values together show that the parse neither stopped nor lost its place there.
  EXPECT_EQ(server.VerboseLevel(), 3);
  EXPECT_EQ(server.LogLevel(), 2);
  EXPECT_EQ(server.SrvPortOrig(), 5000);
}

TEST_F(SrvArgs, UnlistedOptionWordsAreNotReadAsValues) {
  RecordingServer server;
  // "b" and "c" are surplus words behind the one value of -dcf. They are passed over without an
  // error, and the -v after them still takes effect.
  ASSERT_EQ(ParseWords(server, {"-dcf", "a.dcf", "b", "c", "-v", "2"}), 0) << server.ErrMsg();
  EXPECT_EQ(server.VerboseLevel(), 2);
}

// The profile changes only how a state is worded here: a fresh server calls its state "On" with
// QOR, and "OFF" in the next test, where the profile does not match.
TEST_F(SrvArgs, ProfileSwitchesWording) {
  RecordingServer qor;
  ASSERT_EQ(ParseWords(qor, {"-profile", "QOR"}), 0) << qor.ErrMsg();
  EXPECT_EQ(qor.Profile(), "QOR");
  EXPECT_TRUE(qor.IsQOR());
  EXPECT_EQ(qor.StateName(), "On");
  EXPECT_EQ(qor.SubStateName(), "NotReady");
}

// The name is stored as given even when it matches no special profile, so reading back "qor" does
// not mean that the QOR wording is on; IsQOR() has to be asked.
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

// The long spellings -verbose and -logging-level set the same levels as -v and -log. The -1 after
// -fd starts with a dash but must be read as a value, not as the next option.
TEST_F(SrvArgs, LevelsAndDescriptorAreTaken) {
  RecordingServer server;
  ASSERT_EQ(ParseWords(server, {"-verbose", "2", "-logging-level", "4", "-fd", "-1"}), 0) << server.ErrMsg();
  EXPECT_EQ(server.VerboseLevel(), 2);
  EXPECT_EQ(server.LogLevel(), 4);
  EXPECT_EQ(server.StartFd(), -1);
}

// ---- settings of the last pass ----

// The line under an option's line in the usage text: its default, which
// shows the current value.
std::string UsageDefault(zyndcsSRV& server, const std::string& option) {
  ::testing::internal::CaptureStdout();
  // PrintUsage writes to the standard output, so the capture has to be open around it.
  // GetCapturedStdout also closes the capture, which matters because only one can be open at a
  // time and this function is called again for the next server.
  server.PrintUsage();
  std::istringstream usage(::testing::internal::GetCapturedStdout());
  for (std::string line; std::getline(usage, line);) {
    // The blank after the option keeps a short option from matching a longer one that begins with
    // it. Once the option's line is found, the second getline overwrites it with the line below,
    // the one that is returned.
    if (line.rfind("  " + option + " ", 0) == 0 && std::getline(usage, line)) return zynbStrTrim(line);
  }
  // Returned as an ordinary value instead of failing here, so the caller's comparison fails and
  // prints which option had no line.
  return "(no default line for " + option + ")";
}

using SrvArgsReader = std::function<std::string(RecordingServer&)>;

// A command line, a way to read the setting and the value expected. The reader is a function
// because it is applied to two servers, one parsed with the option and one without.
struct SettingCase {
  std::vector<std::string> words;
  SrvArgsReader read;
  std::string value;
};

// Turns a getter of a number into a reader of text, so that numbers, flags, file names and usage
// lines fit into one table. The getter is captured by value, since the reader outlives this call.
SrvArgsReader Int(std::function<int(RecordingServer&)> get) {
  return [get](RecordingServer& server) { return std::to_string(get(server)); };
}

// Reads a setting through the usage text. The table uses it alone for -maxmod and -det, and next
// to the field itself for -pm and -pi.
SrvArgsReader Usage(const std::string& option) {
  return [option](RecordingServer& server) { return UsageDefault(server, option); };
}

TEST_F(SrvArgs, EachSettingOption) {
  const std::vector<SettingCase> cases = {
      {{"-pm", "0"}, Int([](RecordingServer& s) { return s.SysCfg().procMon; }), "0"},
      {{"-pm", "0"}, Usage("-pm"), "(default: 0)"},
      {{"-pi", "250"}, Int([](RecordingServer& s) { return s.SysCfg().pollInterval; }), "250"},
      {{"-pi", "250"}, Usage("-pi"), "(default: interval = 250)"},
      {{"-maxmod", "7"}, Usage("-maxmod"), "(default: n = 7)"},
      {{"-det", "3"}, Usage("-det"), "(default: index = 3)"},
      {{"-enable"}, Int([](RecordingServer& s) { return s.SysCfg().autoOnline; }), "1"},
      {{"-online"}, Int([](RecordingServer& s) { return s.SysCfg().autoOnline; }), "1"},
      {{"-start"}, Int([](RecordingServer& s) { return s.SysCfg().autoStart; }), "1"},
      {{"-poll"}, Int([](RecordingServer& s) { return s.SysCfg().polling; }), "1"},
      {{"-force"}, Int([](RecordingServer& s) { return s.Force(); }), "1"},
      {{"-evt"}, Int([](RecordingServer& s) { return s.DevEvents(); }), "1"},
      {{"-xterm"}, Int([](RecordingServer& s) { return s.Xterm(); }), "1"},
      {{"-nocheck"}, Int([](RecordingServer& s) { return s.IntegrityCheck(); }), "0"},
      {{"-test"}, Int([](RecordingServer& s) { return s.ExpRunMode(); }), "2"},
      {{"-bshell"}, Int([](RecordingServer& s) { return s.InMainLoop(); }), "0"},
      {{"-dcf", "det/a.dcf"}, [](RecordingServer& s) { return s.SysCfg().detCfg; }, "det/a.dcf"},
      {{"-dcf", std::string(255, 'd')}, [](RecordingServer& s) { return s.SysCfg().detCfg; }, std::string(255, 'd')},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // The reference server also goes through a complete parse, with an option that has no part in
    // the table, so that it has its default configuration loaded just like the server under test.
    RecordingServer untouched;
    ASSERT_EQ(ParseWords(untouched, {"-v", "0"}), 0) << untouched.ErrMsg();
    const std::string before = c.read(untouched);
    RecordingServer server;
    ASSERT_EQ(ParseWords(server, c.words), 0) << server.ErrMsg();
    EXPECT_EQ(c.read(server), c.value);
    // Guards the table itself: a row whose expected value is already the default would pass even
    // if the option did nothing. The row "-pm 0", for example, is useful only as long as the
    // default is not 0.
    EXPECT_NE(before, c.value) << "the option changed nothing visible";
  }
}

// A name beyond its field is refused naming the option and the limit: cut,
// it would name another file or program.
TEST_F(SrvArgs, NamesBeyondTheirFieldAreRefusedNeverCut) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // Each name is one character beyond its limit. -gui has two limits: 128 characters exceed the
  // 127 of a program name alone, while "zyngui " with its 7 characters plus 249 more makes 256,
  // over the 255 for the program with its arguments.
  const Case cases[] = {
      {{"-cfg", std::string(256, 'c')}, "system config. error - file name is too long (256 characters, at most 255)"},
      {{"-dcf", std::string(256, 'd')}, "invalid command line - -dcf: file name is too long (256 characters, at most 255)"},
      {{"-gui", std::string(128, 'g')},
       "invalid command line - -gui: program name is too long (128 characters, at most 127)"},
      {{"-gui", "zyngui " + std::string(249, 'a')},
       "invalid command line - -gui: program name is too long (256 characters, at most 255)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    RecordingServer server;
    EXPECT_EQ(ParseWords(server, c.words), -1);
    EXPECT_EQ(std::string(server.ErrMsg()), c.error);
  }
  // The name the host program set for a start without -cfg, alike.
  RecordingServer server;
  // The name comes from the host program and not from an option, yet the refusal is expected from
  // the parse, when the name is used, with the same text as for -cfg.
  server.SysCfgDefault(std::string(256, 'n').c_str());
  EXPECT_EQ(ParseWords(server, {"-v", "0"}), -1);
  EXPECT_STREQ(server.ErrMsg(), "system config. error - file name is too long (256 characters, at most 255)");
  // The longest -gui program is taken whole.
  RecordingServer gui;
  ASSERT_EQ(ParseWords(gui, {"-gui", std::string(127, 'g')}), 0) << gui.ErrMsg();
}

// The values that the earlier passes take are not read again as options.
TEST_F(SrvArgs, ValuesOfEarlierPassesAreNotOptions) {
  RecordingServer server;
  ASSERT_EQ(ParseWords(server, {"-inst", "-poll", "-cfg", "-online", "-fd", "-1", "-v", "-1"}), -1)
      << "-online is taken as a configuration file name";
  // Only the beginning is compared, because the rest depends on why the file could not be opened.
  EXPECT_EQ(std::string(server.ErrMsg()).rfind("system config. error - ", 0), 0u) << server.ErrMsg();

  // The same kind of line with a name that does exist, so the parse runs to its end. It must leave
  // polling at 0: "-poll" was the value of -inst and may not switch it on in the last pass.
  RecordingServer named;
  ASSERT_EQ(ParseWords(named, {"-inst", "-poll", "-cfg", "none", "-v", "-1"}), 0) << named.ErrMsg();
  EXPECT_EQ(named.Instance(), "-poll");
  EXPECT_EQ(named.SysCfg().polling, 0);
}

// The rows show the meaning of the numbers: 0 is normal operation, 1 simulated hardware, 2 a
// simulated LCU.
struct ModeCase {
  std::vector<std::string> words;
  int mode;
};

// "-sim" without a mode word means 1, and the words are matched without regard to case and in
// several spellings. Where "-mode foo" is an error, "-sim foo" passes and leaves the mode alone,
// so the row that sets lcu-sim first stays at 2.
TEST_F(SrvArgs, SimulationWords) {
  const std::vector<ModeCase> cases = {
      {{"-sim"}, 1},
      {{"-sim", "-poll"}, 1},
      {{"-sim", "hw"}, 1},
      {{"-sim", "SimHW"}, 1},
      {{"-sim", "lcu"}, 2},
      {{"-sim", "LCU-SIM"}, 2},
      {{"-sim", "sim-lcu"}, 2},
      {{"-sim", "foo"}, 0},                            // consumed, mode unchanged
      {{"-mode", "lcu-sim", "-sim", "foo"}, 2},       // ... whatever it was
      {{"-mode", "hw-sim", "-sim", "nosim"}, 0},
      {{"-mode", "hw-sim", "-sim", "none"}, 0},
      {{"-sim", "lcu", "-mode", "normal"}, 0},        // the last option wins
      {{"-mode", "HW-SIM"}, 1},
      {{"-mode", "simlcu"}, 2},
      {{"-mode", "hw-sim", "-mode", "TestHW"}, 0},
      {{"-mode", "hw-sim", "-mode", "hw-test"}, 0},
      {{"-sim", std::string(40, 'x') + "hw"}, 0},     // compared within 31 characters
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    RecordingServer server;
    ASSERT_EQ(ParseWords(server, c.words), 0) << server.ErrMsg();
    EXPECT_EQ(server.SysCfg().opMode, c.mode);
    // Holds for the rows with mode 1 and 2 too: the parse changes opMode only, so code that runs
    // before the system is built must not rely on the name.
    EXPECT_EQ(server.OpModeName(), "NORMAL") << "the name follows when the system is built";
  }
  // The word after -sim is consumed even when it is no mode word.
  RecordingServer server;
  ASSERT_EQ(ParseWords(server, {"-sim", "-v", "2"}), 0);
  EXPECT_EQ(server.VerboseLevel(), 2);
}

// -sh names the remote shell; -ssh and -rsh select those by name. Stand-ins
// first on PATH write their name and words.
TEST_F(SrvArgs, RemoteShellOptions) {
  TempDir dir;
  ASSERT_TRUE(dir.Valid());
  const auto output = dir.Path() / "out";
  for (const char* name : {"ssh", "rsh", "mysh"}) {
    const auto file = dir.Path() / name;
    {
      // The inner block closes the stream before the script is run. Otherwise its text might still
      // be in the buffer, and Linux refuses to execute a file that is open for writing.
      std::ofstream script(file);
      script << "#!/bin/sh\nprintf '%s\\n' " << name << " \"$@\" > " << output.string() << "\n";
    }
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
  // The directory goes in front, so "ssh" and "rsh" are found there before any installed program,
  // and the rest of the path stays usable.
  ScopedEnv path("PATH", dir.Path().string() + ":" + std::getenv("PATH"));
  // The second row shows that the last option wins; the third passes a full path, so it does not
  // depend on the search path.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-rsh"}, "rsh"},
      {{"-rsh", "-ssh"}, "ssh"},
      {{"-sh", (dir.Path() / "mysh").string()}, "mysh"},
  };
  for (const auto& [words, shell] : cases) {
    SCOPED_TRACE(shell);
    RecordingServer server;
    ASSERT_EQ(ParseWords(server, words), 0) << server.ErrMsg();
    const int pid = server.Exec("far-host", "true");
    ASSERT_GT(pid, 0) << server.SioErrMsg();
    // The shell runs as a child process. Waiting for it ensures that the output is complete before
    // it is read, and also leaves no zombie behind.
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    // For "-rsh -ssh" this is "ssh", "far-host" and "true" on a line each: the host and the
    // command reach the shell as separate words, with nothing added.
    EXPECT_EQ(text.str(), shell + "\nfar-host\ntrue\n");
  }
}

// ---- system configuration by name ----

struct SrvArgsPresetCase {
  const char* name;
  // Expected numbers of modules, in the order in which the num... fields are compared below.
  int cldc, seq, adc, shut, preamp, ao, zodu, sca;
};

// Preset names are found in either letter case, as "Default", "ASIC" and "ao" show. "NONE" is not
// an empty system: it gives the same modules as "Default". "ASIC" is the one row that has an sca
// in place of the cldc, seq and adc.
TEST_F(SrvArgs, BuiltInPresetsByName) {
  const SrvArgsPresetCase cases[] = {
      {"NONE", 1, 1, 1, 0, 0, 0, 0, 0}, {"Default", 1, 1, 1, 0, 0, 0, 0, 0}, {"opt", 1, 1, 1, 1, 1, 0, 0, 0},
      {"ASIC", 0, 0, 0, 0, 0, 0, 0, 1}, {"ao", 1, 1, 1, 0, 0, 1, 0, 0},      {"zodu", 1, 1, 1, 0, 0, 0, 1, 0},
  };
  for (const SrvArgsPresetCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingServer server;
    ASSERT_EQ(ParseWords(server, {"-v", "1", "-cfg", c.name}), 0) << server.ErrMsg();
    const zyndcs_syscfg_t& cfg = server.SysCfg();
    // This relies on "-v 1" above, the level at which the loading text does appear for a real
    // file; without it the check could not fail.
    EXPECT_FALSE(server.Said("zyndcsSRV: loading <")) << "a preset reads no file";
    EXPECT_EQ(cfg.fileName, "");
    EXPECT_EQ(cfg.numDev, 1);
    EXPECT_EQ(cfg.numAcq, 1);
    EXPECT_EQ(cfg.numZynii, 0);
    EXPECT_EQ(cfg.numCldc, c.cldc);
    EXPECT_EQ(cfg.numSeq, c.seq);
    EXPECT_EQ(cfg.numAdc, c.adc);
    EXPECT_EQ(cfg.numShut, c.shut);
    EXPECT_EQ(cfg.numPreamp, c.preamp);
    EXPECT_EQ(cfg.numAo, c.ao);
    EXPECT_EQ(cfg.numZodu, c.zodu);
    EXPECT_EQ(cfg.numSca, c.sca);
  }
}

// Without -cfg the name stored with SysCfgDefault decides; without both the
// first preset applies, also for a bare program name.
TEST_F(SrvArgs, DefaultConfigurationName) {
  RecordingServer bare;
  ASSERT_EQ(ParseWords(bare, {}), 0) << bare.ErrMsg();
  // One cldc and no shutter fit the first preset. In the table above, numShut is 1 only for "opt"
  // and numAo only for "ao", which is how the servers below tell the presets apart.
  EXPECT_EQ(bare.SysCfg().numCldc, 1);
  EXPECT_EQ(bare.SysCfg().numShut, 0);

  RecordingServer stored;
  stored.SysCfgDefault("opt");
  ASSERT_EQ(ParseWords(stored, {}), 0) << stored.ErrMsg();
  EXPECT_EQ(stored.SysCfg().numShut, 1);

  RecordingServer overridden;
  overridden.SysCfgDefault("opt");
  ASSERT_EQ(ParseWords(overridden, {"-cfg", "ao"}), 0) << overridden.ErrMsg();
  // The shutter of "opt" is gone, so -cfg replaces the stored default completely and the two
  // presets are not merged.
  EXPECT_EQ(overridden.SysCfg().numShut, 0);
  EXPECT_EQ(overridden.SysCfg().numAo, 1);
}

// Adds a temporary directory for configuration files and dictionaries. The base class still keeps
// the port out of the environment.
class SrvArgsFiles : public SrvArgs {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so no test writes into a directory
  // that does not exist.
  void SetUp() override { ASSERT_TRUE(dir_.Valid()); }

  std::string Write(const std::string& name, const std::string& text) {
    const auto file = dir_.Path() / name;
    // The unnamed stream is closed at the end of the statement, so the file is complete before a
    // server reads it. A second call with the same name replaces the text, which the server
    // dictionary test makes use of.
    std::ofstream(file) << text;
    return file.string();
  }

  TempDir dir_;
};

TEST_F(SrvArgsFiles, ConfigurationFileIsLoadedAndTheCommandLineWins) {
  const std::string file = Write("lab.cfg",
                                 "DET.ALIAS1.NAME  go\n"
                                 "DET.ALIAS1.CMD   \"ping -id 1\"\n"
                                 "DET.CON.OPMODE   hw-sim\n"
                                 "DET.POLLINT      500\n");
  RecordingServer server;
  ASSERT_EQ(ParseWords(server, {"-v", "1", "-cfg", file}), 0) << server.ErrMsg();
  EXPECT_TRUE(server.Said("zyndcsSRV: loading <" + file + ">\n"));
  const zyndcs_syscfg_t& cfg = server.SysCfg();
  EXPECT_EQ(cfg.fileName, file);
  // Keywords count from 1 and the array from 0: DET.ALIAS1 fills alias[0].
  EXPECT_EQ(cfg.alias[0].name, "go");
  EXPECT_EQ(cfg.alias[0].cmd, "ping -id 1");
  EXPECT_EQ(cfg.opMode, 1);
  EXPECT_EQ(cfg.pollInterval, 500);
  EXPECT_EQ(cfg.numDev, 0) << "no preset after a file";

  // The settings of the last pass come after the file.
  RecordingServer overridden;
  // The file sets hw-sim (mode 1) and 500, the options normal (mode 0) and 250, so both results
  // differ from what the file alone gives.
  ASSERT_EQ(ParseWords(overridden, {"-cfg", file, "-sim", "normal", "-pi", "250"}), 0) << overridden.ErrMsg();
  EXPECT_EQ(overridden.SysCfg().opMode, 0);
  EXPECT_EQ(overridden.SysCfg().pollInterval, 250);

  // The stored default name is a file like any other.
  RecordingServer stored;
  stored.SysCfgDefault(file.c_str());
  ASSERT_EQ(ParseWords(stored, {}), 0) << stored.ErrMsg();
  EXPECT_EQ(stored.SysCfg().alias[0].name, "go");
}

TEST_F(SrvArgsFiles, ConfigurationErrors) {
  const std::string bad = Write("bad.cfg", "DET.CON.OPMODE  turbo\n");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(dir_.Path() / "missing.cfg").string(), "system config. error - "},
      {bad, "system config. error - DET.CON.OPMODE: invalid operation mode - line 1"},
      {"$ZYN_NO_SUCH_VARIABLE/x.cfg", "system config. error - environment variable"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // Makes sure the variable in the third name is unset whatever the environment of the test run
    // holds, since that error is about a variable that cannot be replaced.
    ScopedEnv unset("ZYN_NO_SUCH_VARIABLE", std::nullopt);
    RecordingServer server;
    EXPECT_EQ(ParseWords(server, {"-cfg", name}), -1);
    // Compared as a prefix, because the reason for a missing file is worded elsewhere and the
    // first row leaves it open.
    EXPECT_EQ(std::string(server.ErrMsg()).rfind(text, 0), 0u) << server.ErrMsg();
  }
  // A help request reads no file.
  RecordingServer help;
  // The same missing file is an error in the first row above. Here the help request takes
  // precedence although it stands behind -cfg.
  EXPECT_EQ(ParseWords(help, {"-cfg", (dir_.Path() / "missing.cfg").string(), "-h"}), -1);
  EXPECT_STREQ(help.ErrMsg(), "");
}

// ---- dictionaries ----

const char* const kExtraDic =
    "DICTIONARY \"test extras\"\n"
    "KEYWORD    DET.TEST.GAIN\n"
    "TYPE       double\n"
    "FORMAT     %.3lf\n"
    "HEADER     1\n"
    "UNIT       e/ADU\n"
    "COMMENT    \"Conversion gain\"\n"
    "KEYWORD    DET.TEST.NAME\n"
    "FORMAT     %s\n";

TEST_F(SrvArgsFiles, ExtraDictionaries) {
  const std::string extra = Write("extra.did", kExtraDic);
  const std::string second = Write("second.did", "DICTIONARY \"second\"\nKEYWORD DET.TEST.MORE\n");
  const std::string missing = (dir_.Path() / "missing.did").string();
  RecordingServer server;
  // A dictionary that cannot be loaded is only logged: the parse still returns 0, and the one
  // after the missing file is loaded as well.
  ASSERT_EQ(ParseWords(server, {"-v", "1", "-ld", extra, "-ld", "ZYNDCS", "-ld", missing, "-ld", second}), 0)
      << server.ErrMsg();
  EXPECT_TRUE(server.Said("zyndcsSRV: dictionary " + extra + " loaded\n"));
  EXPECT_TRUE(server.Said("zyndcsSRV: dictionary " + second + " loaded\n"));
  EXPECT_TRUE(server.Said("zyndcsSRV: dictionary " + missing + " not loaded - "));
  EXPECT_FALSE(server.Said("zyndcsSRV: dictionary ZYNDCS not loaded"));
  // The list has the form of command line options and holds just the extra dictionaries that
  // loaded, in their order. The missing file and ZYNDCS, though given with -ld, are left out.
  EXPECT_EQ(server.DicList(), " -ld " + extra + " -ld " + second);
  ASSERT_NE(server.Dictionary().Lookup("DET.TEST.GAIN"), nullptr);
  EXPECT_NE(server.Dictionary().Lookup("DET.TEST.MORE"), nullptr);
}

// The server dictionary: the first of its names that loads; the flag for
// indexed detector keywords comes from its text.
TEST_F(SrvArgsFiles, ServerDictionary) {
  std::filesystem::create_directory(dir_.Path() / "config");
  Write("config/OXU-KWO-DIC.ZYNDCS", "DICTIONARY \"server\"\nMARKER \"(DETi DIDi)\"\nKEYWORD DET.TEST.X\n");
  // Points the search for the server dictionary at the directory prepared above, and so has to be
  // set before the command line is parsed.
  ScopedEnv introot("INTROOT", dir_.Path().string());
  RecordingServer server;
  ASSERT_EQ(ParseWords(server, {"-v", "1"}), 0) << server.ErrMsg();
  EXPECT_TRUE(server.Said("zyndcsSRV: dictionary ZYNDCS loaded\n"));
  EXPECT_EQ(server.DicDetIdx(), 1);
  EXPECT_NE(server.Dictionary().Lookup("DET.TEST.X"), nullptr);

  // A file under that name that is no dictionary: the next names are tried.
  Write("config/OXU-KWO-DIC.ZYNDCS", "DET.TEST.X 1\n");
  RecordingServer fallback;
  ASSERT_EQ(ParseWords(fallback, {"-v", "1"}), 0) << fallback.ErrMsg();
  // Which of the two later texts appears depends on whether the machine has a zyn.did, so either
  // is accepted. Both ways the parse succeeds: a server without its dictionary is no error.
  EXPECT_FALSE(fallback.Said("zyndcsSRV: dictionary ZYNDCS loaded"));
  EXPECT_TRUE(fallback.Said("zyndcsSRV: dictionary zyn.did loaded\n") ||
              fallback.Said("zyndcsSRV: ZYN dictionary not loaded - "));
}

TEST_F(SrvArgsFiles, DictionaryDescribesParameters) {
  const std::string extra = Write("extra.did", kExtraDic);
  RecordingServer server;
  ASSERT_EQ(ParseWords(server, {"-ld", extra}), 0) << server.ErrMsg();

  zynbPARAM_LIST list;
  zynbPARAM* gain = list.Add("DET.TEST.GAIN", "2.5");
  zynbPARAM* name = list.Add("DET.TEST.NAME", "x");
  zynbPARAM* other = list.Add("DET.OTHER", "7", zynbPARAM::kInteger);
  ASSERT_TRUE(gain && name && other);
  // These values are set before the dictionary is attached and differ from what it gives for
  // DET.TEST.NAME, which has only a format. That makes visible what is kept ("own comment") and
  // what is replaced (unit "m" by an empty one, header attribute 3 by 0).
  name->Comment("own comment");
  name->Unit("m");
  name->HeaderAttr(3);
  other->Format("%d");
  // Works on the list passed in, matching its entries to the dictionary by keyword, so the test
  // can use a small list of its own.
  server.AttachDic_(list);

  EXPECT_EQ(gain->Type(), zynbPARAM::kDouble);
  EXPECT_EQ(gain->Format(), "%.3lf");
  EXPECT_EQ(gain->Comment(), "Conversion gain");
  EXPECT_EQ(gain->Unit(), "e/ADU");
  EXPECT_EQ(gain->HeaderAttr(), 1);
  // Empty format and comment of the dictionary keep the entry's own; unit
  // and header attribute are always the dictionary's.
  EXPECT_EQ(name->Type(), zynbPARAM::kString);
  EXPECT_EQ(name->Format(), "%s");
  EXPECT_EQ(name->Comment(), "own comment");
  EXPECT_EQ(name->Unit(), "");
  EXPECT_EQ(name->HeaderAttr(), 0);
  // Keywords the dictionary does not know stay as they are.
  EXPECT_EQ(other->Type(), zynbPARAM::kInteger);
  EXPECT_EQ(other->Format(), "%d");
  EXPECT_NE(server.ParamList(), nullptr);
}

}  // namespace
}  // namespace zyndcs_test
