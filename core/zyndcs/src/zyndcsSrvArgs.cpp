// Command line, usage text and site profile.
#include <cctype>
#include <csignal>
#include <cstdio>
#include <optional>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

// Goes by the first character alone, so a negative number such as "-5" or a lone "-" counts as an
// option too.
bool IsOption(const char* word) { return word != nullptr && word[0] == '-'; }

// Index of the next word that begins with "-" (or argc): unlisted options
// are skipped together with their words.
int SkipUnlisted(int argc, const char* const* argv, int i) {
  // Stepping past the current word first guarantees progress, even when that word is no option.
  // For "-mode HW-SIM -pm 1", a call at "-mode" returns the index of "-pm".
  ++i;
  while (i < argc && !IsOption(argv[i])) ++i;
  return i;
}

// The integer value of option i; nullopt when missing or not an integer.
std::optional<int> IntValue(int argc, const char* const* argv, int i) {
  // The next word is converted without asking IsOption, so "-v -1" yields -1, while "-v -log"
  // yields nullopt because "-log" is no integer. The range is left to the caller.
  int value = 0;
  if (i + 1 >= argc || zynbStr2Int(argv[i + 1], value) != 0) return std::nullopt;
  return value;
}

// The match is exact and case-sensitive, and word must not be null.
bool Is(const char* word, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (std::string_view(word) == name) return true;
  return false;
}

}  // namespace

// Reads the line twice, because the profile, the instance and the reply descriptor must be settled
// before the remaining options are applied, wherever they stand. Returns 0, or -1 after a reply
// through ExecReply. Settings made before a failure are not undone.
int zyndcsSRV::ParseArguments(int argc, const char* const* argv) {
  const auto fail = [this](std::string_view text) {
    SetErr(text);
    ExecReply(startFd_, 0, errText_);
    return -1;
  };
  ProcName(argc > 0 && argv[0] ? zynbProcName(argv[0]) : std::string("zyndcs"));

  // Pass 1: identity and logging. A help request ends parsing in pass 3.
  std::string profile;
  for (int i = 1; i < argc;) {
    const char* opt = argv[i];
    if (Is(opt, {"-v", "-verbose"}) || Is(opt, {"-log", "-logging-level"}) || Is(opt, {"-fd"})) {
      const std::optional<int> value = IntValue(argc, argv, i);
      if (!value) return fail("invalid command line");
      if (Is(opt, {"-v", "-verbose"})) {
        verboseLevel_ = *value;
        SioVerboseLevel(*value);
      } else if (Is(opt, {"-fd"})) {
        // Failures from here on are answered on this descriptor. In "-v x -fd 5" the bad level is
        // met first, so that reply still uses the earlier startFd_.
        startFd_ = *value;
      } else {
        logLevel_ = *value;
        SioLogLevel(*value);
      }
      i += 2;
    } else if (Is(opt, {"-inst", "-profile"})) {
      if (i + 1 >= argc) return fail("invalid command line");
      if (Is(opt, {"-inst"})) {
        Instance(argv[i + 1]);
        // A labelled instance gives up the preset port. Since "-port" is read in the later pass,
        // its port wins even when it stands before "-inst".
        cmdPort_ = 0;
      } else {
        profile = zynbStrCut(argv[i + 1], 31);
      }
      i += 2;
    } else {
      i = SkipUnlisted(argc, argv, i);
    }
  }
  Verbose("ZYNDCS %s\n", version_.c_str());
  // Runs once with the last "-profile" name; without that option the name is empty and nothing
  // changes.
  Profile(profile.c_str());

  if (argc <= 1) return 0;

  // Pass 3: everything else.
  for (int i = 1; i < argc;) {
    const char* opt = argv[i];
    // These were applied in pass 1 and are only stepped over. Moving by two keeps a value such as
    // the "-1" in "-v -1" from being taken for an option.
    if (Is(opt, {"-v", "-verbose", "-fd", "-inst"})) {
      i += 2;
    } else if (Is(opt, {"-pm"})) {
      const std::optional<int> value = IntValue(argc, argv, i);
      if (!value) return fail("invalid command line");
      syscfg_->procMon = *value;
      i += 2;
    } else if (Is(opt, {"-stdin"})) {
      // A background process that reads its terminal is stopped by SIGTTIN by default, so the
      // signal is ignored before stdin is enabled.
      signal(SIGTTIN, SIG_IGN);
      EnableStdIn();
      stdinEnabled_ = 1;
      ++i;
    } else if (Is(opt, {"-bshell"})) {
      bshell_ = 1;
      ++i;
    } else if (Is(opt, {"-port"})) {
      // The value may itself begin with "-", as in "-port -4000", so it goes to ParsePortOption_
      // without an IsOption check.
      if (i + 1 >= argc || ParsePortOption_(argv[i + 1]) != 0) return fail("invalid command line");
      i += 2;
    } else if (Is(opt, {"-h", "-help", "-usage"})) {
      // Help leaves by the failure path with an empty text; the usage is not printed here.
      return fail("");
    } else {
      i = SkipUnlisted(argc, argv, i);
    }
  }
  return 0;
}

// Returns 0, -1 when no number can be read, -2 for a protocol code out of range and -3 for other
// text after the number. The port may already be set when -2 or -3 is returned.
int zyndcsSRV::ParsePortSpec_(std::string_view text, int fallback, long long& port, int& protocol) {
  size_t pos = text.find_first_not_of(" \t");
  if (pos == std::string_view::npos) return -1;
  size_t end = pos;
  if (end < text.size() && (text[end] == '-' || text[end] == '+')) ++end;
  // Marks where the first digit must stand, so a lone sign is refused. The scan takes at most ten
  // characters, sign included: "12345678901" leaves its last "1" unread and ends in -3.
  const size_t digits = end;
  while (end < text.size() && end - pos < 10 && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  if (end == digits || zynbStr2Long(text.substr(pos, end - pos), port) != 0) return -1;

  protocol = fallback;
  size_t word = end;
  while (word < text.size() && (text[word] == ',' || text[word] == ':')) ++word;
  // A separator must follow the number directly: "4000 " is accepted, "4000 :bin" gives -3.
  if (word == end) return text.find_first_not_of(" \t", end) == std::string_view::npos ? 0 : -3;
  // A word that is neither a known name nor an integer keeps the fallback, and the result is still
  // 0.
  const std::string name = zynbStrLower(zynbStrCut(zynbFirstWord(text.substr(word)), 63));
  if (name == "ascii") {
    protocol = ZYNB_PROTO_ASCII;
  } else if (name == "ascii0") {
    protocol = ZYNB_PROTO_ASCII0;
  } else if (name == "bin") {
    protocol = ZYNB_PROTO_BIN;
  } else if (int code = 0; zynbStr2Int(name, code) == 0) {
    if (code < ZYNB_PROTO_DEFAULT || code > ZYNB_PROTO_ASCII0) return -2;
    protocol = code;
  }
  return 0;
}

// "-port n[:protocol]": the first one sets the main command port (or, with a
// leading "+", adds the port as entry 1); every further one adds an entry.
// Without a protocol word a negative number selects ascii0.
int zyndcsSRV::ParsePortOption_(std::string_view value) {
  // The "+" is taken off before parsing, so a second sign can follow: "+-4000" adds port 4000 with
  // ascii0.
  const bool extra = !value.empty() && value.front() == '+';
  if (extra) value.remove_prefix(1);
  long long number = 0;
  int protocol = ZYNB_PROTO_DEFAULT;
  // The ProtocolType() fallback survives only when a separator was given, as in "4000:foo";
  // without one the sign decides just below.
  if (ParsePortSpec_(value, ProtocolType(), number, protocol) != 0 || number < -65535 || number > 65535) return -1;
  if (value.find_first_of(",:") == std::string_view::npos)
    protocol = number < 0 ? ZYNB_PROTO_ASCII0 : ZYNB_PROTO_DEFAULT;
  // The sign has done its work by now: "-4000:bin" becomes port 4000 with bin.
  const int port = static_cast<int>(number < 0 ? -number : number);

  if (numPorts_ == 0 && !extra) {
    ports_[0] = port_t{-1, protocol, port};
    numPorts_ = 1;
    cmdPort_ = port;
    // A default protocol leaves the server's own setting untouched.
    if (protocol != ZYNB_PROTO_DEFAULT) ProtocolType(protocol);
    return 0;
  }
  // Entry 0 is counted but not filled here. After "+4000" a plain "4001" is therefore no longer
  // the main port: it becomes entry 2 and cmdPort_ stays as it was.
  if (numPorts_ == 0) numPorts_ = 1;  // "+port" keeps the main port in entry 0
  // The count includes entry 0, and a full table makes the whole command line fail.
  if (numPorts_ >= kNumPorts) return -1;
  ports_[numPorts_++] = port_t{-1, protocol, port};
  return 0;
}

// The defaults shown are the current members, so after parsing "-v 3 -h" the verbose level reads
// 3. syscfg_ must be set.
void zyndcsSRV::PrintUsage() {
  std::printf("\nusage: %s [options]\n", procName_.c_str());
  std::printf("\n");
  std::printf("options:\n");
  std::printf("  -inst <label>        - server instance label\n");
  std::printf("                         (default: label = <%s>)\n", instance_.c_str());
  std::printf("  -cfg <file-name>     - load system configuration file\n");
  std::printf("  -dcf <file-name>     - detector configuration file\n");
  std::printf("  -profile <name>      - DCS system profile\n");
  std::printf("  -sim <LCU|HW>        - start in simulation mode\n");
  std::printf("  -mode <mode>         - operational mode (NORMAL|HW-SIM|LCU-SIM)\n");
  std::printf("                         (default: mode = NORMAL)\n");
  std::printf("  -enable|-online      - go operational after start\n");
  std::printf("  -nocheck             - skip integrity check\n");
  std::printf("  -force               - enforce system startup\n");
  std::printf("  -start               - auto-start at online\n");
  std::printf("  -poll                - enable status polling\n");
  std::printf("  -pi <interval>       - polling interval (ms)\n");
  std::printf("                         (default: interval = %d)\n", syscfg_->pollInterval);
  std::printf("  -maxmod <n>          - maximum number of DFE modules\n");
  std::printf("                         (default: n = %d)\n", maxMod_);
  std::printf("  -gui [name]          - launch GUI (name is optional)\n");
  std::printf("                         (default: zyngui)\n");
  std::printf("  -ld <dictionary>     - load dictionary (repetitive)\n");
  std::printf("  -det <index>         - detector category index\n");
  std::printf("                         (default: index = %d)\n", detIndex_);
  std::printf("  -local               - enforce usage of local host\n");
  std::printf("  -xterm               - start processes in x-terminal\n");
  std::printf("  -verbose <level>     - verbose level\n");
  std::printf("                         (default: level = %d)\n", verboseLevel_);
  std::printf("  -log <level>         - log level\n");
  std::printf("                         (default: level = %d)\n", logLevel_);
  std::printf("  -pm <0|1>            - process monitoring off|on\n");
  std::printf("                         (default: %d)\n", syscfg_->procMon);
  std::printf("  -evt                 - enable device events\n");
  std::printf("  -stdin               - enable stdin for command input\n");
  std::printf("  -port <n[:protocol]> - server port number\n");
  std::printf("                         (default: n = $ZYN_PORT\n");
  std::printf("                                   or n = 0, if -inst is set\n");
  std::printf("                                   protocol = ascii)\n");
  std::printf("  -h or -usage         - show options\n");
  std::fflush(stdout);
}

// Names are compared case-sensitively; one that is neither QOR nor KWO is only stored.
void zyndcsSRV::Profile(const char* name) {
  if (name == nullptr || *name == '\0') return;
  const std::string_view profile(name);
  if (profile == "QOR") {
    standbyEnabled_ = 0;
    // The fields are set directly because State() would turn LOADED into STANDBY while standby is
    // disabled, and would name it "NotOperational" instead of "On".
    state_ = ZYNDCS_STATE_LOADED;
    stateName_ = "On";
    subState_ = ZYNDCS_SUB_NOTREADY;
    subStateName_ = "NotReady";
    // SubState() restores this value on ZYNDCS_SUB_IDLE, so an idle request with no busy period
    // before it moves the server from NotReady to Ready.
    savedSubState_ = ZYNDCS_SUB_READY;
  } else if (profile == "KWO") {
    standbyEnabled_ = 1;
  }
  profile_ = zynbStrCut(profile, 31);
}
