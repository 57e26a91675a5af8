// The server's own status keywords: state and configuration names, ports,
// exposure, file and merger settings, logging and polling, break settings,
// the server window and the device count. Each keyword is compared whole
// (one row may carry several names) before any family prefix is tried, so
// that DET.SEQ.BREAK is the server's and not the sequencers'.
//
// Value forms: texts in double quotes, integers in decimal, logicals as the
// single letter T or F.
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsEXPDRV.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"
#include "zyndcsSrvStatusKit.h"
#include "zynb/zynbFile.h"

namespace {

// Taking long long lets this one helper serve the integer rows of differing width, such as the
// process id, ports, counts and window values. The result is bare decimal text without quotes.
std::string NumberText(long long value) { return std::to_string(value); }

// Descriptors open in this process, without the one the count itself uses.
int OpenDescriptors() {
  // The error_code forms of the iterator report failure here instead of throwing, so a status
  // query survives a directory that cannot be read.
  std::error_code error;
  int count = 0;
  // Opening the directory takes a descriptor of its own, which is then listed among the entries.
  // Stepping with increment(error) rather than ++ keeps the loop free of exceptions, and an error
  // in either place ends it.
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error))
    ++count;
  // Takes off the iterator's own descriptor: 12 entries give 11. When the directory could not be
  // opened the count is 0 and stays 0 rather than becoming -1.
  return count > 0 ? count - 1 : 0;
}

// Naming-scheme codes 1..5 in the two vocabularies.
std::string NamingName(int code) {
  static constexpr std::array<const char*, 5> kNames{"request", "sequence", "auto", "rec-id", "auto-id"};
  // The range test has to come before the cast, because code 0 would otherwise wrap to a huge
  // index. Code 3 reads kNames[2], "auto"; codes 0 and 6 give "unknown".
  return code >= 1 && code <= 5 ? kNames[static_cast<size_t>(code - 1)] : "unknown";
}
std::string NamingProductName(int code) {
  // The position is the code less one, as in NamingName, so both tables must keep the same order:
  // code 4 is "rec-id" there and "Recording-ID" here. A new code needs an entry in both tables and
  // a wider range test in both functions.
  static constexpr std::array<const char*, 5> kNames{"Explicit", "Sequence", "Auto-Index", "Recording-ID",
                                                     "Automatic"};
  return code >= 1 && code <= 5 ? kNames[static_cast<size_t>(code - 1)] : "Unknown";
}

// Seconds left of the running exposure: the expected time less the time
// since its start, never negative.
double RemainingSeconds(const zyndcsEXP& exp) {
  // This is wall-clock time, so the start time must come from the same clock, and a clock step
  // during an exposure shifts the result.
  timeval now{};
  gettimeofday(&now, nullptr);
  // The microsecond difference may be negative and needs no borrow, since the sum corrects it: a
  // start at 10.9 s and now at 12.1 s give 2 + (-0.8) = 1.2 s.
  const double elapsed = static_cast<double>(now.tv_sec - exp.startTime.sec) +
                         static_cast<double>(now.tv_usec - exp.startTime.usec) / 1000000.0;
  const double left = exp.expTime - elapsed;
  // With 5 s expected, 1.2 s elapsed leaves 3.8 s; an exposure that overruns to 6 s reports 0
  // instead of -1.
  return left > 0.0 ? left : 0.0;
}

// One row: up to four names of the keyword and how its value is made.
using Reader = std::string (*)(zyndcsSRV& server);
struct StatusRow {
  // Names not given in a row are null through aggregate initialisation, and the lookup in
  // StatusSrvKey_ has to skip them.
  std::array<const char*, 4> names;
  // A plain function pointer, so a reader cannot capture anything and gets the server as its
  // argument. It returns the finished value text, quotes included, and has no way to report an
  // error.
  Reader read;
};

}  // namespace

// Returns 0 when the keyword was answered and 1 when it is not one of the server's. StatusParam_
// stops on 0 or a negative result and goes on to the families on 1, so a failure must not be
// returned as 1. The row table is built once, on the first call, and is shared by later calls;
// this works because the readers take the server as an argument instead of holding one.
int zyndcsSRV::StatusSrvKey_(const std::string& key, std::string& out) {
  // The readers are lambdas of this member: they reach the server's
  // settings as the member does.
  static const std::vector<StatusRow> kRows{
      {{"DET.STATE"}, [](zyndcsSRV& s) { return zyndcsQuoted(s.stateName_); }},
      {{"DET.SUBSTATE"},
       [](zyndcsSRV& s) {
         std::string name;
         s.SubState2String_(s.subState_, name);
         return zyndcsQuoted(name);
       }},
      {{"DET.SYSCFG"}, [](zyndcsSRV& s) { return zyndcsQuoted(zynbProcName(s.syscfg_->fileName)); }},
      {{"DET.CFGPATH"},
       [](zyndcsSRV& s) {
         return zyndcsQuoted(zynbPathNormal(s.syscfg_->fileName));
       }},
      {{"DET.DETCFG"}, [](zyndcsSRV& s) { return zyndcsQuoted(zynbProcName(s.detCfg_->fileName)); }},
      {{"DET.DBPOINT"}, [](zyndcsSRV&) { return zyndcsQuoted(""); }},
      {{"DET.PID"}, [](zyndcsSRV&) { return NumberText(getpid()); }},
      {{"DET.MACRO"}, [](zyndcsSRV&) { return zyndcsQuoted(""); }},
      {{"DET.CON.EVTPORT"}, [](zyndcsSRV& s) { return NumberText(s.SrvEvtPort()); }},
      {{"DET.CON.INSTANCE"}, [](zyndcsSRV& s) { return zyndcsQuoted(s.instance_); }},
      {{"DET.CON.AUTOSTRT"}, [](zyndcsSRV& s) { return zyndcsTF(s.syscfg_->autoStart); }},
      {{"DET.CON.AUTONLIN"}, [](zyndcsSRV& s) { return zyndcsTF(s.syscfg_->autoOnline); }},
      {{"DET.NAME"}, [](zyndcsSRV& s) { return zyndcsQuoted(s.detCfg_->name); }},
      {{"DET.ID"}, [](zyndcsSRV& s) { return zyndcsQuoted(s.detCfg_->id); }},
      {{"DET.CHIPS"}, [](zyndcsSRV& s) { return NumberText(s.detCfg_->numChip); }},
      {{"DET.OUTPUTS"}, [](zyndcsSRV& s) { return NumberText(s.detCfg_->outputs); }},
      {{"DET.SOFW.BASE"}, [](zyndcsSRV& s) { return zyndcsQuoted("Revision " + s.numVersion_); }},
      {{"DET.SOFW.STATLOG"}, [](zyndcsSRV& s) { return zyndcsTF(s.publishBusy_); }},
      {{"DET.LED"}, [](zyndcsSRV& s) { return zyndcsTF(s.srvSetup_.led); }},
      {{"DET.FDCNT"}, [](zyndcsSRV&) { return NumberText(OpenDescriptors()); }},
      {{"DET.RTD.DB"}, [](zyndcsSRV& s) { return zyndcsTF(s.syscfg_->rtdDb); }},
      {{"DET.EXP.STATUS"}, [](zyndcsSRV& s) { return zyndcsQuoted(s.ExpStatusString()); }},
      {{"DET.EXP.DRVSTAT"}, [](zyndcsSRV& s) { return zyndcsQuoted(s.exp_->drvStatusText); }},
      {{"DET.EXP.DRVMSG"}, [](zyndcsSRV& s) { return zyndcsQuoted(s.exp_->drvMessage); }},
      {{"DET.EXP.DRVFB"}, [](zyndcsSRV& s) { return zyndcsQuoted(s.srvSetup_.drvFeedback); }},
      // The installed driver's name; empty without one.
      {{"DET.EXP.DRVNAME"},
       [](zyndcsSRV& s) { return zyndcsQuoted(s.ExpDrv() != nullptr ? s.ExpDrv()->name : std::string()); }},
      {{"DET.EXP.LASTFILE"}, [](zyndcsSRV& s) { return zyndcsQuoted(s.LastFile()); }},
      {{"DET.EXP.ID"},
       [](zyndcsSRV& s) {
         const std::string& id = s.exp_->expId;
         // With IsQOR() the id is a quoted text, even when empty. Otherwise it is written bare, as
         // a number would be, so an empty id becomes 0 to keep the answer from being blank.
         return s.IsQOR() ? zyndcsQuoted(id) : (id.empty() ? std::string("0") : id);
       }},
      {{"DET.EXP.REV"}, [](zyndcsSRV& s) { return NumberText(s.exp_->revision); }},
      {{"DET.EXP.NFILE"}, [](zyndcsSRV& s) { return NumberText(s.exp_->fileCount); }},
      {{"DET.EXP.TIME"}, [](zyndcsSRV& s) { return NumberText(s.exp_->expTime); }},
      {{"DET.EXP.RTIME"},
       [](zyndcsSRV& s) {
         // Held as unsigned so that a negative code would turn into a large value and fail the
         // upper bound below.
         const unsigned status = s.exp_->status;
         // Both conditions are needed: a status code from 3 to 127 counts as running only while
         // the server's substate is not the error one.
         const bool running = status >= 3 && status <= 127 && s.subState_ != ZYNDCS_SUB_ERROR;
         // When nothing is running the start time is not consulted and the answer is 0.0. One
         // decimal is kept, so 3.84 s reads 3.8.
         return zynbFmt("%.1f", running ? RemainingSeconds(*s.exp_) : 0.0);
       }},
      {{"DET.EXP.POSTPROC"}, [](zyndcsSRV& s) { return zyndcsTF(s.srvSetup_.postProc); }},
      {{"DET.EXP.SECURE"}, [](zyndcsSRV& s) { return zyndcsTF(s.exp_->secure); }},
      {{"DET.EXP.TMPFILE"}, [](zyndcsSRV& s) { return zyndcsTF(s.exp_->tmpFile); }},
      {{"DET.EXP.CKFRAM"}, [](zyndcsSRV& s) { return zyndcsTF(s.exp_->checkFrames); }},
      {{"DET.WIN.STRX", "dcs.expo.win_start_x"}, [](zyndcsSRV& s) { return NumberText(s.window_[0]); }},
      {{"DET.WIN.STRY", "dcs.expo.win_start_y"}, [](zyndcsSRV& s) { return NumberText(s.window_[1]); }},
      {{"DET.WIN.NX", "dcs.expo.win_width"}, [](zyndcsSRV& s) { return NumberText(s.window_[2]); }},
      {{"DET.WIN.NY", "dcs.expo.win_height"}, [](zyndcsSRV& s) { return NumberText(s.window_[3]); }},
      {{"DET.FRAM.FILENAME", "data_product.base_name"}, [](zyndcsSRV& s) { return zyndcsQuoted(s.exp_->fileName); }},
      {{"data_product.cube_timestamps"},
       [](zyndcsSRV& s) { return zyndcsTF(s.NumAcq() > 0 && s.Acq(0) != nullptr && s.Acq(0)->cubeSetting != 0); }},
      {{"DET.FRAM.SEQNO", "data_product.sequence_number"}, [](zyndcsSRV& s) { return NumberText(s.exp_->seqNo); }},
      {{"DET.FRAM.NUMBLOCK"}, [](zyndcsSRV& s) { return NumberText(s.fitsHeader_.NumBlock()); }},
      {{"DET.FRAM.EXTBLOCK"}, [](zyndcsSRV& s) { return NumberText(s.exp_->extBlocks); }},
      {{"DET.FRAM.INSTLOCK"}, [](zyndcsSRV& s) { return zyndcsTF(s.exp_->instLock); }},
      {{"DET.FRAM.SPLIT"}, [](zyndcsSRV& s) { return zyndcsTF(s.exp_->split); }},
      {{"DET.FRAM.LRGFILE"}, [](zyndcsSRV& s) { return zyndcsTF(s.syscfg_->largeFile); }},
      {{"DET.FRAM.EXTHDR"}, [](zyndcsSRV& s) { return zyndcsTF(s.exp_->extHeader); }},
      // The record keeps the inverse: the single-file flag.
      {{"DET.FRAM.MULTFILE"}, [](zyndcsSRV& s) { return zyndcsTF(s.exp_->singleFile == 0); }},
      {{"DET.FRAM.NAMING"}, [](zyndcsSRV& s) { return zyndcsQuoted(NamingName(s.exp_->naming)); }},
      {{"data_product.naming_scheme"}, [](zyndcsSRV& s) { return zyndcsQuoted(NamingProductName(s.exp_->naming)); }},
      {{"DET.FRAM.FORMAT"},
       [](zyndcsSRV& s) { return zyndcsQuoted(s.IsQOR() ? s.exp_->FormatNameQOR() : s.exp_->FormatName()); }},
      {{"data_product.format"}, [](zyndcsSRV& s) { return zyndcsQuoted(s.exp_->FormatNameQOR()); }},
      {{"DET.FRAM.ORIGIN", "DET.ORIGIN", "ORIGIN"}, [](zyndcsSRV& s) { return zyndcsQuoted(s.exp_->origin); }},
      {{"DET.SOFW.MODE", "DET.OPMODE", "DET.CON.OPMODE"}, [](zyndcsSRV& s) { return zyndcsQuoted(s.opModeName_); }},
      {{"DET.CON.POLL"}, [](zyndcsSRV& s) { return zyndcsTF(s.polling_); }},
      {{"DET.CON.POLLINT"}, [](zyndcsSRV& s) { return NumberText(s.pollInterval_); }},
      {{"DET.CON.XTERM"}, [](zyndcsSRV& s) { return zyndcsTF(s.xterm_); }},
      {{"DET.CON.VERBOSE"}, [](zyndcsSRV& s) { return NumberText(s.verboseLevel_); }},
      {{"DET.CON.LOG"}, [](zyndcsSRV& s) { return NumberText(s.logLevel_); }},
      {{"DET.CON.FITSLOG"}, [](zyndcsSRV& s) { return NumberText(s.srvSetup_.fitsLog); }},
      {{"DET.CON.LOGINT"}, [](zyndcsSRV& s) { return NumberText(s.srvSetup_.logInterval); }},
      {{"DET.READ.CURNAME"}, [](zyndcsSRV& s) { return zyndcsQuoted(s.readModeName_); }},
      {{"DET.READ.CURID"}, [](zyndcsSRV& s) { return NumberText(s.readModeId_); }},
      {{"DET.SEQ.BREAK"}, [](zyndcsSRV& s) { return zyndcsTF(s.seqBreak_); }},
      {{"DET.SEQ.BREAKTMO"}, [](zyndcsSRV& s) { return NumberText(s.seqBreakTmo_); }},
      {{"DET.SEQ.RESTART"}, [](zyndcsSRV& s) { return zyndcsTF(s.restartSeq_); }},
      {{"DET.NUMDEV"}, [](zyndcsSRV& s) { return NumberText(s.ctrl_ != nullptr ? s.ctrl_->NumDev() : 0); }},
  };

  // Rows are searched in table order and the first match wins, so a name entered in two rows would
  // be answered by the earlier one. The comparison is on the whole text and is case-sensitive.
  for (const StatusRow& row : kRows)
    for (const char* name : row.names)
      if (name != nullptr && key == name) {
        out = row.read(*this);
        return 0;
      }

  // These two lists can fail, which a row's reader cannot report, so they are called outside the
  // table and their result is passed on.
  if (key == "DET.READ.AVAIL") return StatusReadAvail_(out);
  if (key == "DET.READ.FRAMES") return StatusReadFrames_(out);

  // DET.CON.SRVPORT<n>: the main command port for n up to 1, else the port
  // of entry n-1 of the port table (0 when it failed to open or is none).
  if (key.rfind("DET.CON.SRVPORT", 0) == 0) {
    // The key is split into its plain form and one index per component. Only the index is used
    // here, as the prefix test has already chosen the keyword.
    std::string plain;
    std::vector<int> indexes;
    std::string error;
    if (zynbKeyIdx(key, plain, indexes, error) != 0) return Err("invalid keyword - %s", error.c_str());
    // The port number belongs to the third component, hence entry 2: DET.CON.SRVPORT2 gives n = 2
    // and reads ports_[1]. Without such an entry n is 0, which selects the main command port.
    const int n = indexes.size() > 2 ? indexes[2] : 0;
    // This default is the answer for n above numPorts_, so asking for a port that does not exist
    // succeeds with 0 and is not an error.
    int port = 0;
    if (n <= 1)
      port = SrvCmdPort();
    else if (n <= numPorts_)
      port = ports_[static_cast<size_t>(n - 1)].port;
    out = NumberText(port);
    return 0;
  }
  return 1;
}

// "id:name|id:name..." of the read modes in table order, quoted.
int zyndcsSRV::StatusReadAvail_(std::string& out) {
  // The limit counts the opening quote but not the closing one, so the longest answer is 511
  // characters.
  constexpr size_t kMaxList = 510;
  std::string list = "\"";
  // Bounded by the table's capacity as well as by the configured count, so a count that is too
  // large cannot index past the table.
  for (int i = 0; i < detCfg_->numReadMode && i < zyndcs_detcfg_t::kMaxReadMode; ++i) {
    const zyndcs_readmode_t& mode = detCfg_->readMode[static_cast<size_t>(i)];
    // The separator is part of every piece but the first, so its length is included in the check
    // below. Modes 1 "Fast" and 2 "Slow" give 1:Fast|2:Slow.
    const std::string piece = zynbFmt(i == 0 ? "%d:%s" : "|%d:%s", mode.id, mode.name.c_str());
    // Checked before appending: a total of exactly 510 is accepted, 511 is refused. On refusal the
    // caller gets an error and out is left as it was, never a shortened list.
    if (list.size() + piece.size() > kMaxList) return SetErr("read-mode list is too long");
    list += piece;
  }
  // With no read modes the answer is a pair of quotes around nothing, and still a success.
  out = list + "\"";
  return 0;
}

// The frame definitions of every launched acquisition module, quoted:
// "n:name gen store break [x y nx ny]|..." with "||" between modules.
int zyndcsSRV::StatusReadFrames_(std::string& out) {
  std::string text = "\"";
  // Tracks whether a module has been written yet. Testing i == 0 would not do, because module 1
  // may be skipped and the text would then begin with a separator.
  bool first = true;
  for (int i = 0; i < NumAcq(); ++i) {
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr || acq->cmdPort == 0) continue;  // no process launched
    std::vector<zyndcs_framedef_t> defs;
    const int count = acq->FrameDef(defs);
    // One failing module fails the whole query. Because out is assigned only at the end, no
    // partial text reaches the caller.
    if (count < 0) return Err("acquisition module %d - %s", i + 1, acq->ErrMsg());
    // The vector is tested as well as the count because the loop below runs over the vector. A
    // module without definitions leaves neither a number nor a separator behind.
    if (count == 0 || defs.empty()) continue;
    if (!first) text += "||";
    first = false;
    // The number is the module's own position counted from 1, not a running count of those listed:
    // if module 2 is skipped, the text goes from "1:" to "||3:". It is written once per module,
    // ahead of its first definition.
    text += zynbFmt("%d:", i + 1);
    for (size_t k = 0; k < defs.size(); ++k) {
      const zyndcs_framedef_t& def = defs[k];
      text += zynbFmt(k == 0 ? "%s %d %d %d [%d %d %d %d]" : "|%s %d %d %d [%d %d %d %d]", def.name.c_str(), def.gen,
                      def.store, def.breakCount, def.startX, def.startY, def.nx, def.ny);
    }
  }
  out = text + "\"";
  return 0;
}
