// Command line, usage text and site profile.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxGuiName = 255;     // -gui's word
constexpr size_t kMaxGuiProgram = 127;  // its first word, the program the GUI line starts

bool IsOption(const char* word) { return word != nullptr && word[0] == '-'; }

// Index of the next word that begins with "-" (or argc): unlisted options
// are skipped together with their words.
int SkipUnlisted(int argc, const char* const* argv, int i) {
  ++i;
  while (i < argc && !IsOption(argv[i])) ++i;
  return i;
}

// The integer value of option i; nullopt when missing or not an integer.
std::optional<int> OptionInt(int argc, const char* const* argv, int i) {
  int value = 0;
  if (i + 1 >= argc || zynbStr2Int(argv[i + 1], value) != 0) return std::nullopt;
  return value;
}

bool IsOneOf(std::string_view word, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (word == name) return true;
  return false;
}

// Operation mode of a "-sim" word; nullopt for a word outside the lists,
// which leaves the mode as it is.
std::optional<int> SimWordMode(std::string_view word) {
  if (IsOneOf(word, {"hw", "hw-sim", "hwsim", "sim-hw", "simhw"})) return 1;
  if (IsOneOf(word, {"lcu", "lcu-sim", "lcusim", "sim-lcu", "simlcu"})) return 2;
  if (IsOneOf(word, {"normal", "none", "no-sim", "nosim"})) return 0;
  return std::nullopt;
}

// Operation mode of a "-mode" word; nullopt for any other word (an error).
std::optional<int> ModeWordMode(std::string_view word) {
  if (IsOneOf(word, {"hw-sim", "hwsim", "sim-hw", "simhw"})) return 1;
  if (IsOneOf(word, {"lcu-sim", "lcusim", "sim-lcu", "simlcu"})) return 2;
  if (IsOneOf(word, {"normal", "no-sim", "nosim", "testhw", "test-hw", "hwtest", "hw-test"})) return 0;
  return std::nullopt;
}

// Words of -sim and -mode are compared lower-cased, at most 31 characters.
std::string ModeWord(const char* word) { return zynbStrLower(zynbStrCut(word, 31)); }

}  // namespace

// Three passes over the words: identity and logging (then the server
// dictionary), further dictionaries (then the system configuration by name
// or file), and every other setting. Nothing is applied to hardware.
int zyndcsSRV::ParseArguments(int argc, const char* const* argv) {
  const auto fail = [this](std::string_view text) {
    SetErr(text);
    ExecReply(startFd_, 0, errText_);
    return -1;
  };
  ProcName(argc > 0 && argv[0] ? zynbProcName(argv[0]) : std::string("zyndcs"));

  // Pass 1: identity and logging.
  std::string profile;
  std::optional<std::string> cfgName;
  bool help = false;
  for (int i = 1; i < argc;) {
    const std::string_view opt = argv[i];
    if (IsOneOf(opt, {"-v", "-verbose", "-log", "-logging-level", "-fd"})) {
      const std::optional<int> value = OptionInt(argc, argv, i);
      if (!value) return fail("invalid command line");
      if (IsOneOf(opt, {"-v", "-verbose"})) {
        verboseLevel_ = *value;
        SioVerboseLevel(*value);
      } else if (opt == "-fd") {
        startFd_ = *value;
      } else {
        logLevel_ = *value;
        SioLogLevel(*value);
      }
      i += 2;
    } else if (IsOneOf(opt, {"-inst", "-profile", "-cfg"})) {
      if (i + 1 >= argc) return fail("invalid command line");
      if (opt == "-inst") {
        Instance(argv[i + 1]);
        cmdPort_ = 0;
      } else if (opt == "-profile") {
        profile = zynbStrCut(argv[i + 1], 31);
      } else {
        cfgName = argv[i + 1];
      }
      i += 2;
    } else if (IsOneOf(opt, {"-h", "-help", "-usage"})) {
      help = true;
      ++i;
    } else {
      i = SkipUnlisted(argc, argv, i);
    }
  }
  Verbose("ZYNDCS %s\n", version_.c_str());
  Profile(profile.c_str());
  LoadServerDic_();

  // Pass 2: further dictionaries, then their descriptions on the run-time list.
  if (LoadExtraDics_(argc, argv) != 0) return fail("invalid command line");
  AttachDic_(*paramList_);

  // System configuration: a built-in preset, or a file read into the record.
  const std::string name = cfgName ? *cfgName : sysCfgDefault_;
  // A name cut to its field would load another file.
  if (!help && name.size() > zyndcs_syscfg_t::kMaxFileName)
    return fail(zynbFmt("system config. error - file name is too long (%zu characters, at most %zu)", name.size(),
                        zyndcs_syscfg_t::kMaxFileName));
  const int preset = help ? ZYNDCS_PRESET_DEFAULT : zyndcs_syscfg_t::PresetCode(name);
  if (preset == ZYNDCS_PRESET_FILE) {
    std::string path;
    if (ResolvePath(path, name) != 0) return fail("system config. error - " + errText_);
    Verbose("zyndcsSRV: loading <%s>\n", path.c_str());
    if (LoadSysCfg(syscfg_.get(), path) != 0) return fail("system config. error - " + errText_);
    std::string expanded;
    std::string error;
    if (zynbReplaceEnv(syscfg_->fileName, expanded, error) == 0) syscfg_->fileName = expanded;
  }

  // Pass 3 (not for a bare program name): the other settings. The preset
  // comes last: it sets only the module counts.
  if (argc > 1 && ParseSettings_(argc, argv, preset) != 0) {
    ExecReply(startFd_, 0, errText_);
    return -1;
  }
  if (preset != ZYNDCS_PRESET_FILE) syscfg_->Preset(preset);
  return 0;
}

// Pass 3. The values of -v, -verbose, -fd, -cfg, -ld and -inst were taken
// by the earlier passes. 0, or -1 with the text (empty for a help request).
int zyndcsSRV::ParseSettings_(int argc, const char* const* argv, int preset) {
  for (int i = 1; i < argc;) {
    const std::string_view opt = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (IsOneOf(opt, {"-v", "-verbose", "-fd", "-cfg", "-ld", "-inst"})) {
      i += 2;
    } else if (opt == "-sim") {
      // The word is optional: none, or an option next, means hardware simulation.
      if (next == nullptr || IsOption(next)) {
        syscfg_->opMode = 1;
        ++i;
      } else {
        if (const std::optional<int> mode = SimWordMode(ModeWord(next))) syscfg_->opMode = *mode;
        i += 2;
      }
    } else if (opt == "-mode") {
      if (next == nullptr) return SetErr("invalid command line");
      const std::optional<int> mode = ModeWordMode(ModeWord(next));
      if (!mode) return SetErr("invalid command line");
      syscfg_->opMode = *mode;
      i += 2;
    } else if (IsOneOf(opt, {"-maxmod", "-pm", "-det", "-pi"})) {
      const std::optional<int> value = OptionInt(argc, argv, i);
      if (!value) return SetErr("invalid command line");
      if (opt == "-maxmod") {
        maxMod_ = *value;
      } else if (opt == "-pm") {
        syscfg_->procMon = *value;
      } else if (opt == "-det") {
        detIndex_ = *value;
      } else {
        syscfg_->pollInterval = *value;
        pollInterval_ = *value;
      }
      i += 2;
    } else if (opt == "-sh") {
      if (next == nullptr) return SetErr("invalid command line");
      ExecShell(next);
      i += 2;
    } else if (opt == "-dcf") {
      if (next == nullptr) return SetErr("invalid command line");
      if (std::strlen(next) > zyndcs_syscfg_t::kMaxFileName)
        return Err("invalid command line - -dcf: file name is too long (%zu characters, at most %zu)",
                   std::strlen(next), zyndcs_syscfg_t::kMaxFileName);
      syscfg_->detCfg = next;
      i += 2;
    } else if (opt == "-port") {
      if (next == nullptr || ParsePortOption_(next) != 0) return SetErr("invalid command line");
      i += 2;
    } else if (opt == "-gui") {
      // The program name is optional: the default GUI fits the preset.
      if (next != nullptr && !IsOption(next)) {
        // The program is the name's first word: cut, it would start another.
        const size_t program = zynbFirstWord(next).size();
        if (std::strlen(next) > kMaxGuiName || program > kMaxGuiProgram)
          return Err("invalid command line - -gui: program name is too long (%zu characters, at most %zu)",
                     program > kMaxGuiProgram ? program : std::strlen(next),
                     program > kMaxGuiProgram ? kMaxGuiProgram : kMaxGuiName);
        guiName_ = next;
        i += 2;
      } else {
        guiName_ = preset == ZYNDCS_PRESET_ASIC ? "zynguiSca" : "zyngui";
        ++i;
      }
    } else if (opt == "-stdin") {
      signal(SIGTTIN, SIG_IGN);
      EnableStdIn();
      stdinEnabled_ = 1;
      ++i;
    } else if (IsOneOf(opt, {"-h", "-help", "-usage"})) {
      return SetErr("");
    } else if (IsOneOf(opt, {"-test", "-ssh", "-rsh", "-enable", "-online", "-start", "-force", "-local", "-evt",
                             "-xterm", "-ishell", "-bshell", "-nocheck", "-poll"})) {
      if (opt == "-test") {
        expRunMode_ = 2;
        exp_->mode = 2;  // the exposure start enters the stepped sequence
      } else if (opt == "-ssh") {
        ExecShell("ssh");
      } else if (opt == "-rsh") {
        ExecShell("rsh");
      } else if (IsOneOf(opt, {"-enable", "-online"})) {
        syscfg_->autoOnline = 1;
      } else if (opt == "-start") {
        syscfg_->autoStart = 1;
      } else if (opt == "-force") {
        force_ = 1;
      } else if (opt == "-local") {
        localHost_ = 1;
      } else if (opt == "-evt") {
        devEvents_ = 1;
      } else if (opt == "-xterm") {
        xterm_ = 1;
      } else if (opt == "-ishell") {
        ishell_ = 1;
      } else if (opt == "-bshell") {
        bshell_ = 1;
      } else if (opt == "-nocheck") {
        integrityCheck_ = 0;
      } else {
        syscfg_->polling = 1;
      }
      ++i;
    } else {
      i = SkipUnlisted(argc, argv, i);
    }
  }
  return 0;
}

int zyndcsSRV::ParsePortSpec_(std::string_view text, int fallback, long long& port, int& protocol) {
  int number = 0;
  bool noInt = false;
  const size_t end = zynbLeadIndex(text, number, &noInt, kPortSeparators);
  if (end == 0) return -1;
  if (noInt) return -4;
  port = number;

  protocol = fallback;
  size_t word = end;
  while (word < text.size() && (text[word] == ',' || text[word] == ':')) ++word;
  if (word == end) return text.find_first_not_of(" \t", end) == std::string_view::npos ? 0 : -3;
  const std::string name = zynbStrLower(zynbStrCut(zynbFirstWord(text.substr(word)), 63));
  if (name == "ascii") {
    protocol = ZYNB_PROTO_ASCII;
  } else if (name == "ascii0") {
    protocol = ZYNB_PROTO_ASCII0;
  } else if (name == "bin") {
    protocol = ZYNB_PROTO_BIN;
  } else if (int code = 0; zynbStr2Int(name, code) == 0) {
    // A code no protocol has would open a port no client can talk to.
    if (code < ZYNB_PROTO_DEFAULT || code > ZYNB_PROTO_ASCII0) return -2;
    protocol = code;
  }
  // "default", no word and a word that is no number keep `fallback`.
  return 0;
}

// "-port n[:protocol]": the first one sets the main command port (or, with a
// leading "+", adds the port as entry 1); every further one adds an entry.
// Without a protocol word a negative number selects ascii0.
int zyndcsSRV::ParsePortOption_(std::string_view value) {
  const bool extra = !value.empty() && value.front() == '+';
  if (extra) value.remove_prefix(1);
  long long number = 0;
  int protocol = ZYNB_PROTO_DEFAULT;
  if (ParsePortSpec_(value, ProtocolType(), number, protocol) != 0 || number < -65535 || number > 65535) return -1;
  if (value.find_first_of(",:") == std::string_view::npos)
    protocol = number < 0 ? ZYNB_PROTO_ASCII0 : ZYNB_PROTO_DEFAULT;
  const int port = static_cast<int>(number < 0 ? -number : number);

  if (numPorts_ == 0 && !extra) {
    ports_[0] = port_t{-1, protocol, port};
    numPorts_ = 1;
    cmdPort_ = port;
    if (protocol != ZYNB_PROTO_DEFAULT) ProtocolType(protocol);
    return 0;
  }
  if (numPorts_ == 0) numPorts_ = 1;  // "+port" keeps the main port in entry 0
  if (numPorts_ >= kNumPorts) return -1;
  ports_[numPorts_++] = port_t{-1, protocol, port};
  return 0;
}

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

void zyndcsSRV::Profile(const char* name) {
  if (name == nullptr || *name == '\0') return;
  const std::string_view profile(name);
  if (profile == "QOR") {
    standbyEnabled_ = 0;
    state_ = ZYNDCS_STATE_LOADED;
    stateName_ = "On";
    subState_ = ZYNDCS_SUB_NOTREADY;
    subStateName_ = "NotReady";
    savedSubState_ = ZYNDCS_SUB_READY;
  } else if (profile == "KWO") {
    standbyEnabled_ = 1;
  }
  profile_ = zynbStrCut(profile, 31);
}
