// The command table: the words the server registers, in registration order,
// with their handlers, flags, synopsis and help.
#include "zyn/core/zyndcsSRV.h"

namespace {

using CmdHandler = int (zyndcsSRV::*)(zynb_cmd_handle_t&, zynbReply&);

// Says which profile a row belongs to. InstallCommands_ turns rows away by two tests, one for
// kQorOnly and one for kKwoOnly, and kAll passes both because neither names it. A further
// enumerator would pass them in the same way and so be registered with every profile until a test
// of its own is added there. kAll comes first and therefore has the value 0, which is also what a
// row gets when its last initializer is left out.
enum Profiles { kAll, kQorOnly, kKwoOnly };

// One command as plain data. The rows are filled by position, so the order of the members is part
// of the table's format: moving one means rewriting every row. The compiler catches a handler put
// where a text belongs, but synopsis and help have the same type, and exchanging them compiles
// without a word. The row owns nothing. Its texts are string literals, which live as long as the
// program, so pointers to them may be passed on freely.
struct CommandRow {
  // The text the client types, in exactly this case. Case alone can select another operation:
  // "Start" leads to ExecStart_ and the acquisition loop, while "start" leads to ExecExpStart_ and
  // the recording of an exposure, and with the QOR profile both are registered side by side.
  // Correcting the case of a word here therefore changes what clients get, not just how the list
  // looks.
  const char* word;
  // A pointer to member function, which needs a server object before it can be called. Its type
  // fixes the signature, so a handler takes the handle and the reply even when it ignores one, as
  // ExecInit_ does with the handle. The table stands outside the class, hence a handler named in
  // it must be accessible from outside as well. Several words may share a handler: "Init" and
  // "init" both run ExecInit_, and a change in that function reaches both.
  CmdHandler handler;
  // A bit mask for the command layer, joined with "|" where a named flag is added to a number, as
  // in 9 | ZYNB_CMD_TRUSTED for "save". Change one bit at a time and keep the others: 17 is 16 +
  // 1, so writing 16 in its place also drops the bit of value 1. The flag does not replace checks
  // in a handler: "ldmacro" carries ZYNB_CMD_TRUSTED, and ExecMacro_ still puts the file name
  // through CommandTrust_ before it runs a line.
  int flags;
  // Text for the reader only; no argument is parsed from it. Each handler reads handle.args by its
  // own rules, so a new option needs a change in the handler and one here. The two may differ in
  // detail: "simulat" shows [HW|LCU], but ExecSimulat_ lowers the case first, so "hw" is taken as
  // well, and so is no word at all. Each synopsis begins with the command word, which has to
  // follow when a word is renamed. Where one runs over two lines, the blanks after the line break
  // are its indentation.
  const char* synopsis;
  // Line breaks in the shown text are the "\n" in the literal, not the breaks in the source.
  // Neighbouring literals are joined with nothing between them, so a piece that ends in the middle
  // of a sentence must carry the blank itself: in "pinfo", "(0 = " and "unformatted" give "(0 =
  // unformatted". Without that blank the words would run together. A text may serve more than one
  // row, as kEnableHelp does for "Enable" and "online".
  const char* help;
  // Read by InstallCommands_ alone and not handed to AddCmd, so the choice is made once, at
  // registration. After that nothing in the registered command tells which profile it came from.
  Profiles profiles;
};

// Words marked kQorOnly are registered only with the QOR profile, ahead of
// the others, kKwoOnly only with any other profile; "Start" and "start" are
// distinct words.
//
// "rstdfe" needs a logged-in client; its handler checks that itself, so
// that the refusal names what was refused.
const char* const kEnableHelp =
    "Go to operational state. When nocheck is given then the system integrity check\nis skipped.";

// To add a command, declare its handler in zyndcsSRV and put a row here; the loop in
// InstallCommands_ takes its length from the array, so no count has to be kept. The place of the
// row matters, since it sets the place in the registration order. Twelve rows, "Exit" to
// "Recover", are for the QOR profile and one, "recover", is for the others. Many of the
// capitalised words are second names: "Disable" and "standby" share ExecDisable_, "RecStop" and
// "end" share ExecExpEnd_. When the help of one is reworded, look at its partner too.
const CommandRow kCommands[] = {
    {"Exit", &zyndcsSRV::ExecExit_, 1, "Exit", "Exit the DCS application.", kQorOnly},
    {"Init", &zyndcsSRV::ExecInit_, 1, "Init", "Initialize system.", kQorOnly},
    {"Reset", &zyndcsSRV::ExecReset_, 1, "Reset", "Reset system.", kQorOnly},
    {"Enable", &zyndcsSRV::ExecEnable_, 1, "Enable [nocheck]", kEnableHelp, kQorOnly},
    {"Disable", &zyndcsSRV::ExecDisable_, 1, "Disable", "Go to not-operational state.", kQorOnly},
    // Recording commands (zyndcsSrvCmdExp.cpp).
    {"RecStart", &zyndcsSRV::ExecExpStart_, 1, "RecStart [id=<recording id>]",
     "Start recording exposure data. Optionally a recording id can be assigned.", kQorOnly},
    {"RecAbort", &zyndcsSRV::ExecExpAbort_, 1, "RecAbort [id=<recording id>]",
     "Abort recording exposure data immediately.", kQorOnly},
    {"RecStop", &zyndcsSRV::ExecExpEnd_, 1, "RecStop [id=<recording id>]",
     "Stop recording exposure data as soon as possible.", kQorOnly},
    {"RecWait", &zyndcsSRV::ExecWait_, 0, "RecWait [id=<recording id>]", "Wait for recording sequence to complete",
     kQorOnly},
    {"Start", &zyndcsSRV::ExecStart_, 1, "Start", "Start acquisition loop.", kQorOnly},
    {"Stop", &zyndcsSRV::ExecStop_, 1, "Stop", "Stop acquisition loop.", kQorOnly},
    {"Recover", &zyndcsSRV::ExecRecover_, 1, "Recover", "Recover from error state.", kQorOnly},
    {"recover", &zyndcsSRV::ExecRecover_, 1, "recover", "Recover from error state.", kKwoOnly},
    {"catlog", &zyndcsSRV::ExecCatLog_, 0, "catlog [clr]",
     "Show logged messages or clear log (when <clr> is given).", kAll},
    {"open", &zyndcsSRV::ExecOpen_, 0, "open <port[:protocol]>",
     "Open command service port - optionally with specific protocol.", kAll},
    {"close", &zyndcsSRV::ExecClose_, 0, "close <port>", "Shutdown command service.", kAll},
    {"evtport", &zyndcsSRV::ExecEvtPort_, 0, "evtport", "Returns the event port number.", kAll},
    {"ping", &zyndcsSRV::ExecPing_, 0, "ping [-dev <idx>]", "Ping the DCS application plus optionally the given device.",
     kAll},
    {"nop", &zyndcsSRV::ExecNop_, 0, "nop [milliseconds]",
     "No operation, but the request-reply service will be suspended for the given\nnumber of milliseconds.", kAll},
    {"version", &zyndcsSRV::ExecVersion_, 0, "version", "Retrieve DCS version.", kAll},
    {"login", &zyndcsSRV::ExecLogin_, 0, "login [name] <password>", "Login to trusted mode.", kAll},
    {"logout", &zyndcsSRV::ExecLogout_, 0, "logout", "Logout from trusted mode.", kAll},
    {"lock", &zyndcsSRV::ExecLock_, 0, "lock", "Lock system.", kAll},
    {"unlock", &zyndcsSRV::ExecUnlock_, 0, "unlock", "Unlock system.", kAll},
    // Dictionaries and parameter descriptions (zyndcsSrvCmdDic.cpp).
    {"dictionary", &zyndcsSRV::ExecDictionary_, 0, "dictionary <filename>", "Load dictionary", kAll},
    {"init", &zyndcsSRV::ExecInit_, 1, "init", "Initialize system.", kAll},
    {"reset", &zyndcsSRV::ExecReset_, 1, "reset", "Reset system.", kAll},
    {"off", &zyndcsSRV::ExecOff_, 1, "off", "Switch off.", kAll},
    {"standby", &zyndcsSRV::ExecDisable_, 1, "standby", "Go standby.", kAll},
    {"online", &zyndcsSRV::ExecEnable_, 1, "online [nocheck]", kEnableHelp, kAll},
    {"exit", &zyndcsSRV::ExecExit_, 1, "exit", "Exit the DCS application.", kAll},
    {"simulat", &zyndcsSRV::ExecSimulat_, 1, "simulat [HW|LCU]", "Switch from normal mode to simulation mode.", kAll},
    {"stopsim", &zyndcsSRV::ExecStopSim_, 1, "stopsim", "Switch from simulation mode to normal mode.", kAll},
    {"setup", &zyndcsSRV::ExecSetup_, 1, "setup <filename>|<name1> <value1> [<name2> <value2>] ...",
     "Parameter setup command", kAll},
    {"status", &zyndcsSRV::ExecStatus_, 0, "status [<name1> <name2> ...]", "Get parameter status.", kAll},
    {"state", &zyndcsSRV::ExecState_, 1, "state", "Query application state.", kAll},
    {"ack", &zyndcsSRV::ExecAck_, 1, "ack <alarm-id>", "Acknowledge alarm.", kAll},
    // Exposure commands (zyndcsSrvCmdExp.cpp).
    {"start", &zyndcsSRV::ExecExpStart_, 1, "start [-id <exposure id>]",
     "Start recording exposure data. Optionally an exposure id can be assigned.", kAll},
    {"end", &zyndcsSRV::ExecExpEnd_, 1, "end [-id <exposure id>]",
     "Stop recording of exposure data as soon as possible.", kAll},
    {"abort", &zyndcsSRV::ExecExpAbort_, 1, "abort [-id <exposure id>]",
     "Abort recording of exposure data immediately.", kAll},
    {"pause", &zyndcsSRV::ExecExpPause_, 1, "pause [-id <exposure id>]", "Pause recording of exposure data.", kAll},
    {"cont", &zyndcsSRV::ExecExpCont_, 1, "cont [-id <exposure id>]", "Continue paused recording of exposure data.",
     kAll},
    {"wait", &zyndcsSRV::ExecWait_, 0, "wait [-id <exposure id>]", "Wait for recording sequence to complete.", kAll},
    // File merger (zyndcsSrvCmdMerge.cpp).
    {"merge", &zyndcsSRV::ExecMerge_, 0,
     "merge [name] [-cleanup] |\n              [-abort <id>|-clear|-resume|-reset|-delete|-history [<stdout|filename>]]",
     "Merge data files. When name is omitted, then the last recording sequence\nis taken as source.", kAll},
    {"help", &zyndcsSRV::ExecHelp_, 0, "help [<command>|all]",
     "Show the command words, or the synopsis and help of one command (all: of every\ncommand).", kAll},
    {"info", &zyndcsSRV::ExecInfo_, 0, "info", "Get application information - lifetime, number of exposures, ...",
     kAll},
    // System, module and board reports (zyndcsSrv*Info.cpp).
    {"sysinfo", &zyndcsSRV::ExecSysInfo_, 0, "sysinfo", "Get controller hardware system information.", kAll},
    {"modinfo", &zyndcsSRV::ExecModInfo_, 0, "modinfo", "Get status of all DFE-system modules.", kAll},
    {"boardinfo", &zyndcsSRV::ExecBoardInfo_, 0, "boardinfo [filename]", "Get board-information or dump it to a file.",
     kAll},
    {"acqinfo", &zyndcsSRV::ExecAcqInfo_, 0, "acqinfo <idx|-module <idx>>", "Get acquisition process info.", kAll},
    {"adcinfo", &zyndcsSRV::ExecAdcInfo_, 0, "adcinfo [idx|-module <idx>]", "Get ADC module info.", kAll},
    // The help text speaks of a default width of 60 and the synopsis of
    // "settime" of [nesc]: both are kept as clients know them. The width
    // taken without one is 70 (zyndcsSrvCmdDic.cpp).
    {"pinfo", &zyndcsSRV::ExecPinfo_, 0, "pinfo <parameter name> [field-width]",
     "Retrieve parameter description. Optionally a field-width may be\nspecified for formatted output (0 = "
     "unformatted, default = 60).",
     kAll},
    // Transfer statistics (zyndcsSrvCmdFrame.cpp).
    {"statistics", &zyndcsSRV::ExecStatistics_, 1, "statistics [idx|-module <idx> | clear]",
     "Get acquisition module data transfer statistics.\n'statistics clear' clears the statistics.", kAll},
    {"lasterr", &zyndcsSRV::ExecLastErr_, 1, "lasterr", "Show last error state message.", kAll},
    {"debug", &zyndcsSRV::ExecDebug_, 1, "debug", "Open debug connection (in error state).", kAll},
    // Interface clocks and link time-outs (zyndcsSrvCmdTime.cpp).
    {"settime", &zyndcsSRV::ExecSetTime_, 0, "settime [-dev <N>] [sec] [nesc]",
     "Set device time. The seconds can be set as float value, if nsec\nis omitted. If nothing or zero is set, then "
     "the system time is used.\nIf no device is given or -dev is zero, then the time on all\ndevices is set.",
     kAll},
    {"rstdfe", &zyndcsSRV::ExecResetDfe_, ZYNB_CMD_RESTORE, "rstdfe", "Reset detector front-end.", kAll},
    // Interface devices (zyndcsSrvCmdDev.cpp).
    {"rstdev", &zyndcsSRV::ExecResetDev_, 1, "rstdev", "Reset interface device(s).", kAll},
    {"evtwait", &zyndcsSRV::ExecEvtWait_, 0, "evtwait <id|-id <id>>", "Wait for event.", kAll},
    // Time-stamp units (zyndcsSrvCmdTsu.cpp).
    {"tsu", &zyndcsSRV::ExecTsu_, 0,
     "tsu [idx|-dev <idx>] <start [now|at <time>|in <time>]|stop|trigger|config>]",
     "Start/stop/trigger the TSU at given device. Device default is 1.\nIf multiple devices are present then the default "
     "is 0(=all devices).\n<config> reads back the current configuration.",
     kAll},
    {"simerr", &zyndcsSRV::ExecSimErr_, 1,
     "simerr [dev<N>|-dev <N>] [no_ack | ivld | io_err1,2,3 | seq_empty |\n"
     "               seq_idle | block | data_io | data_file | postproc | fatal]",
     "Simulate various errors on device-<N>.", kAll},
    // ZODU camera sensors (zyndcsSrvCmdCam.cpp).
    {"sensrst", &zyndcsSRV::ExecSensReset_, 1, "sensrst [idx|-module <idx>] <all|rhum|temp|pressure|ovrillum>",
     "Reset sensors (soft reset of error state).", kAll},
    // AO camera sensors, front ends and clocks (zyndcsSrvCmdAo.cpp).
    {"aoreset", &zyndcsSRV::ExecAoReset_, 1, "aoreset [idx|-module <idx>] <all|rhum|temp|pressure|ovrillum|afe>",
     "AO camera reset.", kAll},
    {"aoshift", &zyndcsSRV::ExecAoShift_, 1, "aoshift [idx|-module <idx>] <clk> <edge> <shift>",
     "Shift edge(s) on AO camera clock. <edge> is one of 1(rising),\n2(falling) or 3(both). A positive shift value "
     "shifts right\na negative shift value shifts left.",
     kAll},
    {"aoclk", &zyndcsSRV::ExecAoClk_, 0, "aoclk [idx|-module <idx>] <clk> <patNum>",
     "Get clock states from given pattern.", kAll},
    // AO camera gain per quadrant (zyndcsSrvCmdAoGain.cpp).
    {"aogain", &zyndcsSRV::ExecAoGain_, 3, "aogain [idx|-module <idx>] <quadrant> <value>",
     "Set AO-gain per quadrant.", kAll},
    // Engineering access (zyndcsSrvCmdEng.cpp, zyndcsSrvCmdEng2.cpp).
    {"checkdev", &zyndcsSRV::ExecCheckDev_, 0, "checkdev [idx|-dev <idx>]", "Query DFE interface.", kAll},
    {"rdaddr", &zyndcsSRV::ExecReadAddr_, 0, "rdaddr [dev<N>|-dev <N>] <hdr1><hdr2>...<hdrN><addr><size>",
     "Read <size> data words from device-<N> address.", kAll},
    {"wraddr", &zyndcsSRV::ExecWriteAddr_, 3, "wraddr [dev<N>|-dev <N>] <hdr1><hdr2>...<hdrN><addr><data1><data2>...",
     "Write data words to device-<N> address.", kAll},
    {"testaddr", &zyndcsSRV::ExecTestAddr_, 0, "testaddr [dev<N>|-dev <N>] <hdr1><hdr2>...<hdrN><addr><size>",
     "Write/read-back test of <size> data words on device-<N> address.", kAll},
    {"task", &zyndcsSRV::ExecTask_, 3, "task [dev<N>|-dev <N>] <script>",
     "Execute a python script on the given device (default device: N = 1).\nThe script gets the communication URI "
     "via the argument --uri <string>,\nwhich is automatically filled with the device name. The stdout of the\n"
     "script is added to the controller's log. If an error occurs the script\nshall write a message to stderr and "
     "exit with a non-zero value.",
     kAll},
    {"rpc", &zyndcsSRV::ExecRpc_, 3, "rpc [dev<N>|-dev <N>] <module> <target> <req> <size> <data1><data2>...",
     "Execute RPC on module.", kAll},
    {"ior", &zyndcsSRV::ExecIor_, 1, "ior [dev<N>|-dev <N>] <local|cfg> <addr>",
     "Read value from local or config i/o-space of device-<N>.", kAll},
    {"iow", &zyndcsSRV::ExecIow_, 3, "iow [dev<N>|-dev <N>] <local|cfg> <addr> <value>",
     "Write value to local or config i/o-space of device-<N>.", kAll},
    {"ld", &zyndcsSRV::ExecLd_, 3, "ld [dev<N>|-dev <N>] <filename>",
     "Load binary structured data from file to device-<N>.", kAll},
    // Runs the commands of a file: for logged-in clients only.
    {"ldmacro", &zyndcsSRV::ExecMacro_, ZYNB_CMD_TRUSTED, "ldmacro <filename>",
     "Load macro command file. The commands in the file are executed\nin sequential order.", kAll},
    {"scard", &zyndcsSRV::ExecScaRead_, 1, "scard [idx|-module <idx>] <addr> <size>",
     "Read <size> data words from Sidecar ASIC address.", kAll},
    {"scawr", &zyndcsSRV::ExecScaWrite_, 3, "scawr <idx|-module <idx>> <addr> <data1> <data2> ...",
     "Write data words to Sidecar ASIC address.", kAll},
    {"iotest", &zyndcsSRV::ExecIoTest_, 1, "iotest", "Test the communication with the DFE.", kAll},
    // Frame configuration (zyndcsSrvCmdFrame.cpp).
    {"frame", &zyndcsSRV::ExecFrame_, 1, "frame [idx|-module <idx>] <name> <command>",
     "Frame configuration selected by frame name.", kAll},
    // Acquisition commands (zyndcsSrvCmdAcq.cpp).
    {"acq", &zyndcsSRV::ExecAcq_, 1, "acq [idx|-module <idx>] <start|stop>",
     "Acquisition process control command (start or stop).", kAll},
    {"acqproc", &zyndcsSRV::ExecAcqProc_, 1, "acqproc [idx|-module <idx>] <process>",
     "Launch process on acquisition module. <process> may contain\ncommand line options. If no process is "
     "specified, the actual\nprocess is aborted.",
     kAll},
    {"acqcmd", &zyndcsSRV::ExecAcqCmd_, 1, "acqcmd [idx|-module <idx>] <cmd>",
     "Send ASCII command to acquisition process. The function of this\ncommand and the content of its reply are "
     "application specific.",
     kAll},
    {"dkill", &zyndcsSRV::ExecDataKill_, 0, "dkill [idx|-module <idx>] <client>",
     "Kill data client of acquisition module.", kAll},
    {"rtd", &zyndcsSRV::ExecRtd_, 0, "rtd [idx|-module <idx>]",
     "Start RTD for acquisition module. When no index is given the first\nmodule is assumed.", kAll},
    {"timeout", &zyndcsSRV::ExecTimeout_, 16, "timeout <seconds>", "Set command port timeout in seconds.", kAll},
    {"diskcreat", &zyndcsSRV::ExecDiskCreat_, 1, "diskcreat [idx|-module <idx>] <size>",
     "Create disk memory for acquisition module. The size is given\nin MBytes.", kAll},
    {"diskdel", &zyndcsSRV::ExecDiskDel_, 1, "diskdel [idx|-module <idx>]",
     "Delete disk memory for acquisition module.", kAll},
    // Frame types of the acquisition processes (zyndcsSrvCmdFrame.cpp).
    {"getframes", &zyndcsSRV::ExecGetFrames_, 16, "getframes [idx|-module <idx>]", "Get currently defined frame types.",
     kAll},
    {"test", &zyndcsSRV::ExecTest_, 9, "test [break, evt, evtclr, ...]", "Command for various temporary tests.", kAll},
    {"define", &zyndcsSRV::ExecDefine_, 1, "define <parameter name> <parameter value>",
     "(Re-)define a parameter by name.", kAll},
    // Writes a file on the server's host: for logged-in clients only.
    {"dump", &zyndcsSRV::ExecDump_, ZYNB_CMD_TRUSTED, "dump <filename>", "Dump actual FITS-header to file.", kAll},
    // Exposure-sequence drivers (zyndcsExpDrvCmd.cpp).
    {"expdrv", &zyndcsSRV::ExecExpDrv_, 1,
     "expdrv load <module>|unload <module>|list|modules|select <name>|\n               config <...>|start|abort|close",
     "Exposure sequence driver. External driver modules can be loaded and\nunloaded. The 'list' option returns a list "
     "of selectable drivers.\nThe 'modules' option shows the loaded modules. The 'config' option\neither configures "
     "the driver with pairs of <param-name> <param-value>\nor - if no parameter follows the option - it returns the "
     "current\nconfiguration.",
     kAll},
    // Writes a file on the server's host: for logged-in clients only.
    {"save", &zyndcsSRV::ExecSave_, 9 | ZYNB_CMD_TRUSTED, "save <filename>", "Save current configuration to file.",
     kAll},
    // Clock/bias voltage and telemetry commands (zyndcsSrvCmdCldc*.cpp).
    {"cldc", &zyndcsSRV::ExecCldc_, 1,
     "cldc [idx|-module <idx>] <enable|disable|default|zero|calibrate|cvg1,2|\n"
     "             clear|snapshot|check|selftest>",
     "CLDC DAC output enable/disable or set to zero. <cvg1,2> sets the\ntwo voltage conversion formula gain factors. "
     "The <calibrate>-\nfunction will compute an error vector for offset compensation.\nThe output will automatically "
     "be disabled before, afterwards all\nDAC outputs are set to zero and the voltages must be set again.\n<clear> "
     "will reset the last calibration. <snapshot> takes a\nmonitoring snapshot. <check> checks the telemetry against "
     "the\nsetup. <selftest> executes a comprehensive selftest on the module.\n<default> resets all voltages to their "
     "default value.",
     kAll},
    {"vget", &zyndcsSRV::ExecVget_, 0, "vget [idx|-module <idx>]", "Get setup values of the clock or bias voltages.",
     kAll},
    {"tel", &zyndcsSRV::ExecTel_, 0, "tel [idx|-module <idx>] [dc|clk|chan <num>]",
     "Get voltage telemetry - if nothing or only a module number is specified,\nall values for the module are shown. "
     "The DC-, clock- or channel-numbers\nstart with 1.",
     kAll},
    {"restore", &zyndcsSRV::ExecRestore_, 1, "restore [idx|-module <idx>] <voltage keyword>",
     "Restore the setup value of a voltage keyword on the given CLDC\nmodule to the value as it was given in the "
     "configuration file.",
     kAll},
    {"telchan", &zyndcsSRV::ExecTelChan_, 0, "telchan [idx|-module <idx>] <channel>",
     "Set telemetry channel on CLDC module. The telemetry channel\nnumbers start with zero.", kAll},
    {"teldata", &zyndcsSRV::ExecTelData_, 0, "teldata [idx|-module <idx>]",
     "Read data from the actual telemetry channel on CLDC module.", kAll},
    {"dacchan", &zyndcsSRV::ExecDacChan_, 3, "dacchan [idx|-module <idx>] <channel> <voltage>",
     "Set voltage on a specific DAC-channel on CLDC module. The DAC-\nchannel numbers start with zero.", kAll},
    // Write files on the server's host where the client says: for logged-in
    // clients only.
    {"sv", &zyndcsSRV::ExecSaveVoltages_, 1 | ZYNB_CMD_TRUSTED, "sv [idx|-module <idx>] <filename>",
     "Save voltage file.", kAll},
    {"sverr", &zyndcsSRV::ExecSaveErrVoltages_, 1 | ZYNB_CMD_TRUSTED, "sverr [idx|-module <idx>] <filename>",
     "Save error calibration voltage to a setup file.", kAll},
    {"clkmon", &zyndcsSRV::ExecClkMon_, 17, "clkmon [idx|-module <idx>] <monitor-nr. (1|2)> <clock nr.>",
     "Set clock number on clock monitor. The clock numbers start with 1.", kAll},
    // Sequencer control and program files (zyndcsSrvCmdSeq.cpp,
    // zyndcsSrvCmdSeqFile.cpp).
    {"seq", &zyndcsSRV::ExecSeq_, 1, "seq [idx|-module <idx>] <start|stop|pause|cont|trigger|selftest>",
     "Sequencer control functions. <start> will start the sequencer,\n<stop/pause> will stop/pause the sequencer, "
     "<cont> resumes\nexecution after pause, <trigger> issues a SW trigger. <selftest> performs\na comprehensive "
     "self-test on the module.",
     kAll},
    {"seqwait", &zyndcsSRV::ExecSeqWait_, 11, "seqwait [idx|-module <idx>] [interval=100] [timeout=10] [event]",
     "Wait with timeout for sequence termination. The timeout is given in\nseconds. A negative value will set an "
     "infinite timeout. The polling\ninterval is given in milliseconds. The event can be 'trigger',\n'break' or "
     "'end'.",
     kAll},
    {"checktim", &zyndcsSRV::ExecCheckTim_, 0, "checktim <TIM period [s]>",
     "Check TIM period. The period is given in seconds.", kAll},
    {"patclk", &zyndcsSRV::ExecPatClk_, 17, "patclk [idx|-module <idx>] <pattern-nr> <clock-nr> <010101...>",
     "Set clock states in a pattern. Clock numbers go from 1 to 64. ", kAll},
    {"dwelltime", &zyndcsSRV::ExecDwellTime_, 17, "dwelltime [idx|-module <idx>] <factor> <add>",
     "Apply global sequencer pattern dwell-time factor/add:\n\n    dwelltime = (dwelltime * factor) + add\n\nThe "
     "factor/add will only be applied, if a permission flag\nfor this state has been set in the clock "
     "pattern\nconfiguration file.",
     kAll},
    {"ldseq", &zyndcsSRV::ExecLdSeq_, 17, "ldseq [idx|-module <idx>] <filename>", "Load sequencer program file.",
     kAll},
    {"ldclk", &zyndcsSRV::ExecLdClk_, 17, "ldclk [idx|-module <idx>] <filename>",
     "Load sequencer clock pattern file.", kAll},
    // Writes a file on the server's host where the client says: for
    // logged-in clients only.
    {"svclk", &zyndcsSRV::ExecSaveClk_, 1 | ZYNB_CMD_TRUSTED, "svclk [idx|-module <idx>] <filename>",
     "Save clock patterns to file.", kAll},
    // Shutters (zyndcsSrvCmdDev.cpp).
    {"shutter", &zyndcsSRV::ExecShutter_, 1, "shutter [-module <idx>] <action>",
     "Perform shutter action (open, close, ...).", kAll},
    // Temperature controllers (zyndcsSrvCmdTec.cpp).
    {"tec", &zyndcsSRV::ExecTec_, 1, "tec [-module <idx>] <action>",
     "Perform TEC action (reset, stop, cooldown, warmup, ...).", kAll},
    // GEOSNAP modules (zyndcsSrvCmdCam.cpp).
    {"geosnap", &zyndcsSRV::ExecGeosnap_, 1, "geosnap [-module <idx>] <action>", "Perform GEOSNAP action.", kAll},
    // Sequencer inspection, script debugging and simulation
    // (zyndcsSrvCmdSeqInspect.cpp, zyndcsSrvCmdSDebug.cpp,
    // zyndcsSrvCmdSeqSim.cpp).
    {"getpat", &zyndcsSRV::ExecGetPat_, 0, "getpat [idx|-module <idx>] <pattern number>",
     "Get sequencer clock pattern.", kAll},
    {"getseq", &zyndcsSRV::ExecGetSeq_, 0, "getseq [idx|-module <idx>] [n]",
     "Get sequencer program:\n  whole program   -   n = -1 or not defined\n  main program    -   n = 0\n"
     "  subroutine <n>  -   n > 0",
     kAll},
    {"checkseq", &zyndcsSRV::ExecCheckSeq_, 0, "checkseq [idx|-module <idx>]",
     "Verify sequencer program RAM consistency.", kAll},
    {"checkpat", &zyndcsSRV::ExecCheckPat_, 0, "checkpat [idx|-module <idx>]",
     "Verify sequencer pattern RAM consistency.", kAll},
    {"minpulse", &zyndcsSRV::ExecMinPulse_, 0, "minpulse [idx|-module <idx>] [clock-nr]",
     "Get minimum pulse distance. Clock numbers go from 1 to 64.\nIf no clock is given, clock 33 is taken by default.",
     kAll},
    {"pulsecnt", &zyndcsSRV::ExecPulseCnt_, 0, "pulsecnt [idx|-module <idx>] [clock-nr]",
     "Get number of rising/falling edges within sequencer program.\nClock numbers are from 1 to 64. If no clock "
     "number is\ngiven, clock 33 (CONVERT_1) is taken by default.",
     kAll},
    {"prgparam", &zyndcsSRV::ExecPrgParam_, 8, "prgparam",
     "Get newline separated list of parameters used by the sequencer programs.", kAll},
    {"sdebug", &zyndcsSRV::ExecSDebug_, 0, "sdebug [idx|-module <idx>] <on|off|cat|tail|copy <file>|clr>",
     "Sequencer script debugging.", kAll},
    {"prginit", &zyndcsSRV::ExecPrgInit_, 8, "prginit [idx|-module <idx>]",
     "(Re-)Initialize sequencer program simulation.", kAll},
    {"prgrun", &zyndcsSRV::ExecPrgRun_, 8, "prgrun [idx|-module <idx>] [start] <length>",
     "Run sequencer program simulation. Execution is done\nfrom <start> for <length> ticks. <start> is a tuple\nof "
     "megaticks + ticks. If the megaticks entry is missing,\na zero value is taken as default.",
     kAll},
    {"prgstep", &zyndcsSRV::ExecPrgStep_, 8, "prgstep [idx|-module <idx>] [start] <length>",
     "Run sequencer program simulation. Execution is done\nfrom current position + <start> for <length> "
     "ticks.\n<start> is a tuple of megaticks + ticks. If the megaticks\nentry is missing, a zero value is taken as "
     "default.",
     kAll},
};

}  // namespace

// Registers the rows of kCommands that fit the profile and returns 0, or -1 as soon as one is
// refused. The profile has to be settled before the call: IsQOR() is asked while the table is
// walked, and a later change of profile does not bring the skipped words in or take the registered
// ones out. Nothing is rolled back on failure, so after -1 the rows ahead of the refused one have
// already gone through AddCmd, and the caller has a partly installed set rather than none.
int zyndcsSRV::InstallCommands_() {
  // Written before the first row is tried, so the message marks the attempt. It appears as well
  // when the function goes on to return -1, and does not show that the commands are in place.
  Verbose("zyndcsSRV: installing system commands\n");
  // Goes through the array from front to back, which is what makes the order of the table the
  // order of registration. The rows are taken by reference and stay constant; what AddCmd receives
  // comes straight from the table.
  for (const CommandRow& row : kCommands) {
    // A row of the wrong profile is passed over, not treated as an error, hence "continue" and not
    // a return. Without the QOR profile "Exit" is dropped here, yet the operation stays within
    // reach, because "exit" is a kAll row with the same handler. "Start" and "Stop" have no such
    // partner: their handlers, ExecStart_ and ExecStop_, stand in no other row, so other profiles
    // have no word for them in this table.
    if (row.profiles == kQorOnly && !IsQOR()) continue;
    // The mirror of the test above; a row can fail at most one of the two. It matters for
    // "recover": with the QOR profile the row "Recover" has been registered by then and "recover"
    // is dropped, with any other profile it is the reverse. One spelling is thus registered, never
    // both, unlike "Reset" and "reset", which both exist with the QOR profile because the
    // lower-case row is kAll.
    if (row.profiles == kKwoOnly && IsQOR()) continue;
    // Only -1 counts as a refusal; any other result lets the loop go on. The first refusal ends
    // the installation, so the rows behind it are not even tried: if "open" were refused, "close"
    // and all that follow would be absent, while "catlog", which stands ahead of it, would have
    // been added. The flags go through unaltered, so what a row states is what the command layer
    // gets.
    if (AddCmd(row.word, row.handler, row.flags, row.synopsis, row.help) == -1) return -1;
  }
  // Reached when no row was refused. Rows passed over for their profile count as success too, so 0
  // means that every word meant for this profile was accepted, not that the whole table was:
  // without the QOR profile its twelve rows are left out and the result is still 0.
  return 0;
}
