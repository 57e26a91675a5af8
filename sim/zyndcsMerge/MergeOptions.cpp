// Reading the merge process's command line (MergeOptions.h).
#include "MergeOptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace zyndcsmerge {
namespace {

// A whole decimal number within [min, max], nothing else in the text.
bool WholeNumber(const char* text, long min, long max, long& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an ERANGE left from earlier would refuse
  // a good number.
  errno = 0;
  value = std::strtol(text, &end, 10);
  // A stop before the end refuses "12x"; blanks or a sign in front still pass, as strtol skips
  // them.
  return errno == 0 && *end == '\0' && value >= min && value <= max;
}

}  // namespace

MergeOptions ReadMergeOptions(int argc, const char* const* argv) {
  MergeOptions o;
  bool slotGiven = false;
  bool chunkGiven = false;
  const auto refuse = [&o](const std::string& text) {
    // Only the first refusal is kept; reading goes on, so later slot and list values still reach
    // the result.
    if (o.fault.empty()) o.fault = text;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // The next argument is taken whatever it looks like: "-name -cs 5" makes "-cs" the list and
    // then refuses "5" as unknown.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    const bool takesValue = option == "-id" || option == "-name" || option == "-cs";
    if (takesValue && value == nullptr) {
      refuse("option " + option + " needs a value");
      continue;
    }
    if ((option == "-id" && slotGiven) || (option == "-name" && !o.list.empty()) || (option == "-cs" && chunkGiven)) {
      refuse("option " + option + " given twice");
      // Steps over the repeated option's value, which would otherwise be read as an option itself.
      ++i;
      continue;
    }
    long number = 0;
    if (option == "-id") {
      // Any long passes, so the 0..3 range is not checked here; a refused value leaves the slot at
      // -1.
      if (WholeNumber(value, LONG_MIN, LONG_MAX, number))
        o.slot = number;
      else
        refuse("invalid value <" + std::string(value) + "> of option -id");
      slotGiven = true;
      ++i;
    } else if (option == "-name") {
      // An empty name leaves the list empty, so a later -name is still taken.
      if (*value != '\0')
        o.list = value;
      else
        refuse("option -name needs a value");
      ++i;
    } else if (option == "-cs") {
      if (WholeNumber(value, 0, INT_MAX, number))
        o.join.chunkRows = number;
      else
        refuse("invalid value <" + std::string(value) + "> of option -cs (0.." + std::to_string(INT_MAX) + ")");
      chunkGiven = true;
      ++i;
    } else if (option == "-cleanup") {
      o.cleanup = true;
    } else if (option == "-lf") {
      o.join.largeFiles = true;
    } else if (option == "-sv") {
      o.join.verify = false;
    } else if (option != "-norql" && option != "-ipc" && option != "-silent" && option != "-close" &&
               option != "-iv") {
      refuse("unknown option " + option);
    }
  }
  return o;
}

}  // namespace zyndcsmerge
