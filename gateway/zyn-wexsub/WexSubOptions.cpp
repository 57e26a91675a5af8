/*
 * Reads the subscriber tool's command line into Options and supplies its usage text and log-level
 * numbers. ReadOptions walks the arguments in steps of two, so "-t 5 -s cam" sets test to 5 at
 * index 1 and stream to "cam" at index 3. Level names are upper-cased there, which LogLevelOf
 * relies on because its lookup is case-sensitive.
 */
#include "WexSubOptions.h"

#include <cctype>
#include <charconv>
#include <map>

namespace zyn::gateway::wexsub {
namespace {

bool IsOneOf(const std::string& word, const char* shortForm, const char* longForm) {
  return word == shortForm || word == longForm;
}

// A whole decimal int, optionally signed; false for anything else.
bool ReadDecimal(const std::string& text, int& value) {
  // std::from_chars accepts a minus sign but no plus, so a leading plus is stepped over first. For
  // "12x" it stores 12 and stops at the x; end then differs from last and the text is refused,
  // although value has already changed.
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last && first != last;
}

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

Parsed ReadOptions(int argc, const char* const* argv, const char* environmentUri, Options& options) {
  options.uri = environmentUri != nullptr ? environmentUri : kDefaultBroker;
  for (int i = 1; i < argc; i += 2) {
    const std::string word = argv[i];
    // Help is tested only where an option is expected: "-s -h" names the stream "-h", and an
    // unknown word earlier in the line returns kBad first.
    if (IsOneOf(word, "-h", "--help")) return Parsed::kHelp;
    const bool known = IsOneOf(word, "-u", "--uri") || IsOneOf(word, "-s", "--datastream") ||
                       IsOneOf(word, "-l", "--log-level") || IsOneOf(word, "-t", "--test");
    if (!known) return Parsed::kBad;
    // Checked after the word itself, so a trailing known option keeps its earlier setting while a
    // trailing unknown word is still refused.
    if (i + 1 >= argc) break;
    const std::string value = argv[i + 1];
    if (IsOneOf(word, "-u", "--uri")) {
      options.uri = value;
    } else if (IsOneOf(word, "-s", "--datastream")) {
      options.stream = value;
    } else if (IsOneOf(word, "-l", "--log-level")) {
      options.logLevel = Upper(value);
    } else if (!ReadDecimal(value, options.test)) {
      return Parsed::kBad;
    }
  }
  return Parsed::kRun;
}

std::string Usage() {
  return std::string("zyn-wexsub [options]\n") + "Options:\n" +
         "  -u [ --uri ] arg        - WEX broker URI (default: $PYX_WEX or " + kDefaultBroker + ")\n" +
         "  -s [ --datastream ] arg - Data stream name (default: ds1)\n" +
         "  -l [ --log-level ] arg  - WEX log level: OFF, FATAL, ERROR, WARN, INFO, DEBUG, TRACE, ALL\n" +
         "                            (default: OFF)\n" +
         "  -t [ --test ] arg       - Exit after given number of events (default: 0=infinite)\n" +
         "  -h [ --help ]           - Show options\n" + "\n";
}

int LogLevelOf(const std::string& name) {
  static const std::map<std::string, int> kLevels = {{"FATAL", 5}, {"ERROR", 4}, {"WARN", 3}, {"INFO", 2},
                                                     {"DEBUG", 1}, {"TRACE", 0}, {"ALL", 0}};
  const auto it = kLevels.find(name);
  return it == kLevels.end() ? 6 : it->second;
}

}  // namespace zyn::gateway::wexsub
