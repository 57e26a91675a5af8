// The subscriber tool's command line, usage text and log levels.
#include "WexSubOptions.h"

#include <gtest/gtest.h>

namespace {

// The words are taken by value because the program name goes in front of them, so a case's own
// words start at argv[1]. With no environment text the URI falls back to the built-in default, as
// the "defaults" row expects.
zyn::gateway::wexsub::Parsed WexSubOptionsRead(std::vector<const char*> words, zyn::gateway::wexsub::Options& options,
                                               const char* environment = nullptr) {
  words.insert(words.begin(), "zyn-wexsub");
  return zyn::gateway::wexsub::ReadOptions(static_cast<int>(words.size()), words.data(), environment, options);
}

TEST(WexSubOptions, OptionTable) {
  struct Case {
    const char* what;
    std::vector<const char*> words;
    zyn::gateway::wexsub::Parsed parsed;
    const char* uri;
    const char* stream;
    const char* level;
    int test;
  };
  const char* local = "tcp://127.0.0.1:5010";
  // What was read before the parser stops stays in the options: the help row keeps URI "x" and
  // both refused rows keep stream "a". An option that comes last without its value is no error; it
  // leaves its field alone, so "-t 2 -s" still runs with ds1 and 2. Log levels are stored in upper
  // case, "info" as "INFO".
  const Case cases[] = {
      {"defaults", {}, zyn::gateway::wexsub::Parsed::kRun, local, "ds1", "OFF", 0},
      {"long forms", {"--uri", "tcp://h:1", "--datastream", "s", "--log-level", "info", "--test", "3"},
       zyn::gateway::wexsub::Parsed::kRun, "tcp://h:1", "s", "INFO", 3},
      {"-s last without a value", {"-t", "2", "-s"}, zyn::gateway::wexsub::Parsed::kRun, local, "ds1", "OFF", 2},
      {"help", {"-u", "x", "--help"}, zyn::gateway::wexsub::Parsed::kHelp, "x", "ds1", "OFF", 0},
      {"a word that is no option", {"-s", "a", "bogus", "1"}, zyn::gateway::wexsub::Parsed::kBad, local, "a", "OFF", 0},
      {"a value where an option belongs", {"-s", "a", "b"}, zyn::gateway::wexsub::Parsed::kBad, local, "a", "OFF", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh object for each row, since options the words don't mention are expected to hold
    // their defaults.
    zyn::gateway::wexsub::Options options;
    EXPECT_EQ(WexSubOptionsRead(c.words, options), c.parsed);
    EXPECT_EQ(options.uri, c.uri);
    EXPECT_EQ(options.stream, c.stream);
    EXPECT_EQ(options.logLevel, c.level);
    EXPECT_EQ(options.test, c.test);
  }
  zyn::gateway::wexsub::Options fromEnvironment;
  // With no -u among the words, the environment text takes the place of the default URI.
  WexSubOptionsRead({}, fromEnvironment, "tcp://10.0.0.1:7");
  EXPECT_EQ(fromEnvironment.uri, "tcp://10.0.0.1:7");
}

TEST(WexSubOptions, TestCountMustBeADecimalInt) {
  // A sign is allowed on either side, and 2147483647 is the largest 32-bit int.
  for (const char* good : {"0", "7", "-1", "+5", "2147483647"}) {
    zyn::gateway::wexsub::Options options;
    EXPECT_EQ(WexSubOptionsRead({"-t", good}, options), zyn::gateway::wexsub::Parsed::kRun) << good;
  }
  // 2147483648 and -2147483649 lie just one outside the int range, so they must be refused, not
  // wrapped or clamped. The others fail because the whole word has to be a decimal number: "3x" is
  // not read as 3, nor " 4" as 4.
  for (const char* bad : {"abc", "3x", "", "0x10", "2147483648", "-2147483649", " 4", "1.5"}) {
    zyn::gateway::wexsub::Options options;
    EXPECT_EQ(WexSubOptionsRead({"-t", bad}, options), zyn::gateway::wexsub::Parsed::kBad) << "\"" << bad << "\"";
  }
}

TEST(WexSubOptions, UsageText) {
  EXPECT_EQ(zyn::gateway::wexsub::Usage(),
            "zyn-wexsub [options]\n"
            "Options:\n"
            "  -u [ --uri ] arg        - WEX broker URI (default: $PYX_WEX or tcp://127.0.0.1:5010)\n"
            "  -s [ --datastream ] arg - Data stream name (default: ds1)\n"
            "  -l [ --log-level ] arg  - WEX log level: OFF, FATAL, ERROR, WARN, INFO, DEBUG, TRACE, ALL\n"
            "                            (default: OFF)\n"
            "  -t [ --test ] arg       - Exit after given number of events (default: 0=infinite)\n"
            "  -h [ --help ]           - Show options\n"
            "\n");
}

TEST(WexSubOptions, LogLevelNames) {
  // Names are matched with their case, so "debug" gets 6, the same as the unknown "LOUD". TRACE
  // and ALL share level 0.
  const std::pair<const char*, int> table[] = {{"FATAL", 5}, {"ERROR", 4}, {"WARN", 3}, {"INFO", 2},   {"DEBUG", 1},
                                               {"TRACE", 0}, {"ALL", 0},   {"LOUD", 6}, {"debug", 6}};
  for (const auto& [name, level] : table) EXPECT_EQ(zyn::gateway::wexsub::LogLevelOf(name), level) << name;
  zyn::gateway::wexsub::Options options;
  // The option reader does the upper-casing, not LogLevelOf: "-l debug" is stored as "DEBUG" and
  // so gives 1, where the bare name "debug" above gives 6.
  WexSubOptionsRead({"-l", "debug"}, options);
  EXPECT_EQ(zyn::gateway::wexsub::LogLevelOf(options.logLevel), 1);
}

}  // namespace
