// The sequencer module: a front-end board that executes a program of clock
// patterns and drives the detector clocks. It implements the sequencer
// interface zyndcsSEQ0 on the board's registers.
//
// Units (one aspect each):
//   zyndcsSEQ.cpp         construction, defaults, Enable/Disable/Reset
//   zyndcsSeqCtrl.cpp     control word, run control, start/step/pause/trigger
//   zyndcsSeqStat.cpp     status decoding, events, Wait, Break, Stop
//   zyndcsSeqMem.cpp      program RAM: check, write, read back, compare, clear
//   zyndcsSeqBin.cpp      binary program files (".bseq")
//   zyndcsSeqOptimize.cpp loop optimiser
//   zyndcsSeqPrg*.cpp     program compiler (zyndcsSeqPrgCompile.h)
//   zyndcsSeqScript.cpp   script blocks of programs (script programs)
//   zyndcsSeqLoad.cpp     program files: loader by extension, .xseq setup text
//   zyndcsSeqParam.cpp    program parameters: look-up, sequencer numbers, USE scan
//   zyndcsSeqTime.cpp     program timing, clock monitors
//   zyndcsSeqAnalyse.cpp  break time-out, wait count, pulses (emulated)
//   zyndcsSeqEmu.cpp, zyndcsSeqSim.cpp, zyndcsSeqListing.cpp  program
//                         emulator (zyndcsSEQ_EMU.h), runs, listings
//   zyndcsSeqLink.cpp     data-link settings of the four data channels
//   zyndcsSeqSelftest.cpp pattern-RAM self-test
//   zyndcsSeqPat.cpp, zyndcsSeqInit.cpp, zyndcsSeqClk.cpp  clock patterns,
//                         initial pattern, clock-pattern files (zyndcsClkFile.h)
//
// Registers (module addresses, through zynbMOD::ReadAddr/WriteAddr):
//   0x1002 read   board identity (zynbMOD::Initialize, at Enable)
//   0x4000 write  program RAM, 2048 words (read with bit 31 set while active)
//   0x4800 / 0x5000  low / high pattern RAM, 2048 words each
//   0x6000 write  control word; read: status word
//   0x6002 / 0x6003  initial pattern, low / high word
//   0xB003 write  clock-monitor selection
//   0xE006 write  trigger-mode register (only where the board has it)
//   0x0400 write  simulated program timing (board simulator only)
//   0x3209 / 0x320A  data-link PDU size / packet count (interface's default
//                 route, protocol level 0)
//
// Generations: a module whose kind code (ModKind, stamped by the server's
// factory) has bit 16 set is a second-generation sequencer; several control
// rules differ for it (break mode bit, no pause, no disarm).
//
// Board revisions: the identity read at Enable decides whether the board
// has the trigger-mode bit of the control word (every board but type-1
// boards of revision r1 <= 3) and the trigger-mode register (type-1 boards
// from revision 5.6.4 on, or 5.7 and above, or r1 > 5).
//
// Results: Success() (0), or the result of BailOut with the text in
// ErrMsg(); counters return their value.
//
// Program RAM safety: every operation that rewrites the program RAM stops
// the sequencer first when the status code or the board's status word shows
// it active, so that the RAM never changes under a running program.
//
// Threads: none; the server's main-loop thread calls every operation. Wait,
// Stop and Break sleep in the caller's thread through the platform clock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSEQ_EMU.h"
#include "zyn/core/zyndcs_pat_t.h"
#include "zyn/core/zyndcs_seqp_t.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbRoute.h"
#include "zynb/zynbPARAM.h"

struct zyndcs_clkfile_t;  // a parsed clock-pattern file (zyndcsClkFile.h)

class zyndcsSEQ : public zyndcsSEQ0 {
 public:
  // ---- registers ----
  static constexpr int kRegSimTiming = 0x0400;
  static constexpr int kRegPrgRam = 0x4000;
  static constexpr int kRegPatLow = 0x4800;
  static constexpr int kRegPatHigh = 0x5000;
  static constexpr int kRegCtrl = 0x6000;
  static constexpr int kRegInitLow = 0x6002;
  static constexpr int kRegInitHigh = 0x6003;
  static constexpr int kRegMonitor = 0xB003;
  static constexpr int kRegTrigMode = 0xE006;
  static constexpr int kRegPdu = 0x3209;
  static constexpr int kRegPackets = 0x320A;
  // Read flag for RAM reads while the sequencer is active: the link reads
  // such an address in packets of at most 8 words.
  static constexpr int kActiveRead = static_cast<int>(0x80000000u);

  // ---- control word (register 0x6000, written whole) ----
  static constexpr int kCtlStart = 0x0001;
  static constexpr int kCtlRunCtrlOff = 0x0002;
  static constexpr int kCtlCvtExtOff = 0x0004;
  static constexpr int kCtlBreak = 0x0008;      // stop at the next breakpoint
  static constexpr int kCtlPause = 0x0010;      // pause (1st gen.); break mode (2nd gen.)
  static constexpr int kCtlSyncExtOff = 0x0020;
  static constexpr int kCtlTrigMode = 0x0040;   // the program waits for triggers
  static constexpr int kCtlTrigger = 0x0080;    // software trigger
  static constexpr int kCtlReset = 0x8000;

  // ---- status word (register 0x6000 read) ----
  static constexpr int kStatRunning = 0x2;
  static constexpr int kStatWaiting = 0x4;
  static constexpr int kStatActive = kStatRunning | kStatWaiting;  // a program is under way

  // The synchronisation bit of the clock word (bit 28 of the high word): the
  // shortest interval between two of its rising edges is the pulse time.
  static constexpr int kSyncBit = 60;
  // The program walks (ExecTime, the analysis) follow subroutine calls this
  // deep and this many open loops at most; a program that calls itself
  // would otherwise never end the walk.
  static constexpr int kMaxCallDepth = 64;
  static constexpr int kMaxOpenLoops = 128;

  static constexpr int kPrgWords = zyndcs_seqp_t::kMaxWords;  // program RAM words
  static constexpr int kNumPat = 512;                          // pattern table entries
  static constexpr int kNumMonitors = 3;
  static constexpr int kMaxMonClock = 256;
  static constexpr int kGen2Kind = 0x10000;  // ModKind bit of a second-generation sequencer
  static constexpr int kMaxTrigModeProtocol = 3;  // protocol levels below this write 0xE006, 0xB003, sync

  // Data-link procedure calls (protocol levels other than 0).
  static constexpr int kRpcFramCfgSet = 0xE000B;
  static constexpr int kRpcFramCfgGet = 0xE000C;
  static constexpr int kMaxPackets = 65533;  // payload packets per frame (ZIDIV header)
  static constexpr int kMaxBytesPerPix = 127;

  // The program written to clear the program RAM: no operation, EXIT, EXIT.
  static constexpr std::array<uint32_t, 3> kEmptyProgram{0x00000000u, 0x70000000u, 0x70000000u};

  // Module base on `route` with its own interface, or on `ifc` (not
  // owned), and optionally the server's run-time parameter list (not owned;
  // this instance's control entries are removed from it at Disable and at
  // destruction). The factory uses the last form.
  explicit zyndcsSEQ(const zynb_route_t& route);
  zyndcsSEQ(zynbIFC* ifc, const zynb_route_t& route);
  zyndcsSEQ(const zynb_route_t& route, zynbPARAM_LIST* params);
  zyndcsSEQ(zynbIFC* ifc, const zynb_route_t& route, zynbPARAM_LIST* params);
  zyndcsSEQ(const zyndcsSEQ&) = delete;
  zyndcsSEQ& operator=(const zyndcsSEQ&) = delete;
  // Logs "terminating" and "down"; never touches the hardware.
  ~zyndcsSEQ() override;

  // ---- module life cycle ----

  // Brings the board to a known state, in this order (each failed step
  // ends it): identity read; the default initial pattern (while the
  // initial-pattern source is the default); the clock-pattern file, or a
  // reset of the pattern RAM; reset word 0x8000; the trigger mode; the clock
  // monitors (soft monitor off; failures ignored); the program file, or the
  // empty program; Stop(1, 1); the stored data-link settings.
  int Enable(int on) override;
  // Removes this instance's control entries from the server parameter list;
  // while connected, stops the sequencer and clears the program RAM.
  int Disable() override;
  // Clears the current initial pattern and the automatic-initialisation
  // mark, sets the not-started mark and the status idle. No register access.
  int Reset() override;

  // Writes 16 test patterns into the pattern RAM, reads them back, compares
  // them and puts the user's patterns back (the user's patterns are restored
  // on every exit). Clock mask, convert strobes and soft monitor are set
  // aside for the upload so that only RAM faults can cause a mismatch.
  int Selftest() override;

  // ---- run control ----
  // RunCtrl, CvtExt, SyncExt, TriggerOn: while connected write the flag
  // bits with the new value as control word (no command bit), then store.
  // A failed write leaves the setting unchanged.
  int RunCtrl(int on) override;
  int CvtExt(int on) override;
  int SyncExt(int on) override;  // writes only below protocol level 3
  int TriggerOn(int on) override;
  // Trigger-mode register 0xE006 where the board has it (mode 1 or 0x200:
  // shutter, written as 0x200); only logged elsewhere. Stored on success.
  int TriggerMode(int mode) override;
  // Writes the flag bits while connected.
  int Align() override;
  // First generation with the trigger-control flag on, while connected:
  // writes 0x0002 plus the convert and sync bits.
  int Disarm() override;

  // ---- execution ----
  int Start() override;  // Start_(0)
  int Step();            // Start_(1): runs to the next breakpoint
  // Pauses a waiting or running first-generation sequencer.
  int Pause() override;
  // Software trigger; fails on an idle ("sequencer is not running"),
  // failed ("sequencer is in failure state") or paused ("sequencer is
  // paused") sequencer.
  int Trigger(int keep) override;
  // Stops at the next breakpoint (does not wait).
  int Break(int trig) override;
  // Break(1), then Wait(kEvtBreak, timeout, period).
  int BreakWait(int timeout, int period);
  // Waits for kEvtTrigger, kEvtEnd or kEvtBreak; see the unit for the rules.
  int Wait(int event, int timeout, int period) override;
  // Resets the sequencer (0x8000), then restores (align 1) or disables the
  // control flags; waits the post-stop wait before returning.
  int Stop(int align, int force) override;

  // ---- status ----
  int Status(int* reg) override;
  // Codes other than 0 are taken only while a program is loaded.
  void NewStatus(int code) override;
  const char* StatusString() override;
  int RunningState() override;
  int FailureState() override;
  // The condition on the status word (register 0x6000) for a state.
  zynb_evt_cond_t Event(int state) override;
  unsigned int NumTrigger() override { return numTrigger_; }
  unsigned int BlindTrigger() override { return blindTrigger_; }
  unsigned int LostTrigger() override { return lostTrigger_; }

  // ---- program memory ----

  // Length 0..2048 and every subroutine record inside the RAM.
  int CheckPrg(const zyndcs_seqp_t& prg);
  // Writes the main program (or no operation + EXIT for an empty one), the
  // subroutines and, unless the program reaches the end of the RAM, a
  // closing EXIT; the image follows every successful write.
  int WritePrg_(const zyndcs_seqp_t& prg);
  // CheckPrg, WritePrg_, then keeps the program as the loaded one; on a
  // simulated interface the program timing is published again.
  int SetPrg(const zyndcs_seqp_t& prg);
  // Reads the whole program RAM (length 2048, or 0 when word 0 is 0).
  int GetPrg(zyndcs_seqp_t* out);
  // Compares the program RAM with the image up to the second EXIT of the
  // image; words this module never wrote are not compared.
  int CheckSeqRam();
  // Forgets the program (file name, program parameters, break time-out,
  // DIT and pulse time; the kept program is no longer valid) and, while
  // connected, writes the empty program (stopping an active sequencer
  // first).
  int ClearPrgFile() override;
  // Loads a ".bseq" file; a bad file changes neither RAM nor program.
  int PrgFileBin_(const char* name);
  // Rebuilds the subroutine table and the main length from the code.
  int ResolveSubRt(zyndcs_seqp_t* prg);
  // Loop optimiser: removes words that do nothing (and with the loop-
  // optimise flag merges repeated runs of one pattern, UNTIL runs excepted)
  // without moving any word across a RETURN or EXIT or across a word that a
  // JSR of the program calls, so that every JSR keeps its target.
  int CleanLoop(zyndcs_seqp_t* prg);
  int CleanLoop_(uint32_t* code, int* length);

  // ---- program compiler (zyndcsSeqPrg*.cpp) ----

  // Compiles the text program `file` (".seq"/".xseq" language) into `code`
  // (the 2048 words of a zyndcs_seqp_t). `*length` is on entry the address
  // at which the file's code starts (0 for a main program) and on return
  // the program length behind the file's code and its file subroutines;
  // words below the entry value are not touched. `shift` (32 sets, or
  // null) and `params` (the setup text of the script results, or null)
  // receive what the script results give. Success(), or the result of
  // BailOut with the failing line's text in ErrMsg(); after a failure the
  // words and `*length` are intermediate and must not be loaded.
  int LdCode_(const char* file, uint32_t* code, int* length, zyndcs_shift_t* shift, std::string* params);
  // Runs one script block of a program through the script program
  // `program` ("zyndcsSeqTcl", "zyndcsSeqPython"; found on PATH, else in
  // the bin directory next to the server's libraries) with the USE
  // parameters (each also added to PrgParams()), the SUBRT times and the
  // pattern assignments; fills `results` (at most kMaxScriptResults, names
  // without detector index, in order of arrival) and the number of
  // compiler passes asked for (`loops`, 0 when none, at most
  // kMaxScriptLoops). Messages ("*text") are logged and written to
  // `debug`. Fails with "script error - <interpreter text>", "error
  // reading parameters from script pipe", "invalid _script_loops
  // instruction", "too many parameters in svar array - limit is 1024",
  // "script pipe read/write error - ...", a too long answer line, or the
  // start failure; the child is always reaped.
  int Script_(const char* program, const std::string& text, std::FILE* debug,
              const std::vector<zyndcs_key_assign_t>& params, const std::vector<zyndcs_key_assign_t>& subrts,
              const std::vector<zyndcs_pat_assign_t>& pats, std::vector<zyndcs_key_assign_t>* results, int* loops);
  static constexpr int kMaxScriptLoops = 16;
  static constexpr int kMaxScriptResults = 1024;

  // ---- program file loading (zyndcsSeqLoad.cpp) ----

  // Loads a program file, chosen by its extension: ".seq" and ".xseq" are
  // compiled (PrgFileAscii_; the setup text of an ".xseq" program then goes
  // to the interface), ".bseq" is read as binary words (PrgFileBin_), any
  // other extension goes to the PrgFile hook. A null name loads the current
  // program file again (without one it only clears the marks); an empty
  // name clears the program. Both program parameter lists are emptied and
  // the pending program-file mark cleared first; then an interface that is
  // not connected fails with "system is not online". The program RAM
  // changes only in the last step of a load, so a load that fails keeps
  // the previous program (and the program file name) in place.
  int LoadPrgFile(const char* file) override;
  // Compiles, optimises (CleanLoop), checks, shifts out the shift-register
  // sets and loads a text program. `setup` (".xseq"; null for ".seq")
  // receives the setup text of the program's script results.
  int PrgFileAscii_(const char* file, std::string* setup);
  // Compiles a ".seq" or ".xseq" program file as PrgFileAscii_ does and
  // checks the words as it does (CleanLoop, CheckPrg), into a record of its
  // own: nothing is written to the module and the loaded program stays.
  // No script is run: the check of a file ends at its SCRIPT block, since
  // what follows depends on the script's results; a script the trust rule
  // refuses is refused as the load refuses it. Meant for a scratch module
  // (a dry run of a configuration): what compiling changes besides the
  // program - the program parameter lists, the control marks in the server
  // parameter list - changes as in a load. Success(), or the loader's text
  // ("<file> - <compiler text>").
  int CheckPrgFile(const char* file);
  // Hands a setup text to the interface's setup hook: the text, its zero
  // byte and zero padding to a whole word, written to address 0 over the
  // one-hop route with hop code 12. Nothing is sent for an empty text; a
  // text longer than kMaxSetupText is refused before anything is sent.
  int SendSetupText_(const std::string& text);
  static constexpr size_t kMaxSetupText = 16383;  // the 16384-byte setup buffer

  // ---- program parameters (zyndcsSeqParam.cpp) ----

  // The value of a program parameter as text: 0 unknown, 1 found, or the
  // server's answer (1 or 2). Asked in this order: the LookupCB hook (name
  // without detector index), the server's ParamLookup through the service
  // interface (except for DET.PAT and DET.SEQ.WIN names), then the values
  // this sequencer knows itself (window with its rotation, TIMEFAC,
  // TIMEADD, PDU/PACKETS/BPIX 1..4, CLOCK in ns, DET.PATp.CLKc clock
  // states). Names longer than 63 characters are unknown.
  int Lookup_(std::string_view name, std::string& value);
  // "DET.SEQ.x" -> "DET.SEQ<n>.x" with this sequencer's number (instance
  // + 1); "DET.DEV.x" -> "DET.DEV<m>.x" with its interface's number; other
  // names stay as they are.
  void AddSeqIdx_(std::string& name) const;
  // "DET.SEQ<n>..." -> "DET.SEQ..." when n is this sequencer's number;
  // other names stay as they are.
  void DelSeqIdx_(std::string& name) const;
  // The server parameter list's entry of that name, or null (also without
  // a server parameter list).
  zynbPARAM* DynParam_(std::string_view name) const;
  // Appends to `list` the names that a program file and its includes
  // declare with USE, one per line, each name once.
  int Parameters(const char* file, std::string* list);

  // ---- program timing and clock monitors ----

  // Execution time in seconds of words start..start+count-1 of `code` (a
  // whole 2048-word program: JSR targets are program addresses), t = -1
  // for an endless program; or of the whole loaded program. Loop errors,
  // EXECs of undefined patterns and calls nested more than 64 deep fail.
  int ExecTime(double* t, const uint32_t* code, int start, int count);
  int ExecTime(double* t);
  // On a simulated interface: tells the board simulator how long the
  // loaded program runs (register 0x400: the execution time as a 32-bit
  // float, 0.0 with DET.SEQ.TIMESIM off, -1 when it cannot be computed;
  // BreakTimeout_'s interval, -1 when below 1 s or undetermined;
  // NumWaitStates_ over the program). Elsewhere nothing.
  int SimSeqTiming() override;
  // Routes clock line 1..256 to monitor output 1..3 (register 0xB003, or
  // into the patterns with the soft monitor on).
  int Monitor(int monitor, int clock);

  // ---- program analyses (zyndcsSeqAnalyse.cpp) ----
  // Each runs its own emulator (zyndcsSEQ_EMU). Emulation stops with the
  // error "program too long to analyse (more than %lld steps)" after
  // kMaxAnalysisSteps instruction words plus pattern states walked, so that
  // no load or command spends minutes in nested loops; the callers then
  // treat the result as undetermined.
  static constexpr long long kMaxAnalysisSteps = 1LL << 24;

  // The longest time between two breakpoints of the loaded program: t in
  // seconds (-1 undetermined) and the result in whole seconds plus 2
  // margin; 0 undetermined, -1 no break pattern or an infinite loop that
  // passes none.
  int BreakTimeout_(double* t);
  // The cached break time-out, or recomputed (and logged) when asked or
  // when the cache is invalid.
  int BreakTimeout(int recompute) override;
  // How often words start..start+count-1 of `code` wait for
  // synchronisation (EXECs of patterns with the SYNC bit, loops multiplied
  // out, subroutines included, calls nested at most 64 deep). Negative:
  // minus the waits before an endless loop (`finite` cleared); 0 for an
  // undeterminable program; Failure() for an END without loop.
  int NumWaitStates_(const uint32_t* code, int start, int count, int* finite);
  // Shortest interval in ns between two rising edges of clock-word bit
  // 0..63 over the program read back from the RAM (-1 when there is none),
  // and the numbers of rising and falling edges. Infinite loops make two
  // passes (MinPulse) or one (PulseCnt); identical pattern repetitions are
  // counted out rather than walked.
  int MinPulse(double* t, int bit);
  int PulseCnt(int* rising, int* falling, int bit);

  // ---- readout-mode shift configuration, SELEX (zyndcsSeqSlx.cpp) ----
  // The SELEX setup that the DET.SEQ.SLX keywords set (the active, changed
  // and configured marks are those of zyndcsSEQ0). No SELEX operation
  // touches a board register.
  static constexpr int kSlxWindows = 48;
  struct SlxRows {
    int first = 0;  // first row, from 1
    int count = 0;  // rows
  };
  struct SlxSet {
    uint16_t rCol = 0;  // columns 1..10 in bits 0..9
    uint16_t dCol = 0;
    std::array<SlxRows, kSlxWindows> rRow{};
    std::array<SlxRows, kSlxWindows> dRow{};
    int mode = 0;  // 0 itr, 1 rolling, 2 rdrstrd
    int mcr = 3;   // mode-control register
    int win = 1;   // 1 full frame, 0 the row windows and column masks apply
  };
  SlxSet& Slx() { return slx_; }
  const SlxSet& Slx() const { return slx_; }
  int SlxEnable();
  int SlxDisable();
  // One DET.SEQ.SLX setup keyword (`name` without indexes, `item` the
  // column or window number, 0 when none). `found`, when given, is set to
  // 0 for a keyword this family does not know (success); without it such a
  // keyword fails with "invalid keyword". Texts: "invalid parameter
  // value", "invalid SELEX-mode (%s)", "SELEX column index out of range
  // [1,10]", "SELEX window index out of range [1,48]".
  int SlxSetup(const std::string& name, int item, const std::string& value, int* found);
  // The status text of one DET.SEQ.SLX keyword, as SlxSetup.
  int SlxStatus(const std::string& name, int item, std::string& out, int* found);
  // Shifts out one packet: `nbits` (0..288) bits in words, bit 0 first;
  // or (0..274) bits in bytes, placed into the 288-bit image at MSB/LSB
  // (see ShiftImage). Switches SELEX on. The image is kept, not written:
  // the module has no shift register of its own.
  int ShiftOut(const int* words, int nbits);
  int ShiftOut(const char* bytes, int nbits);
  // The last image ShiftOut built: word 0 holds image bits 256-287, word 8
  // bits 0-31.
  const std::array<uint32_t, zyndcs_shift_t::kWords>& ShiftImage() const { return shiftImage_; }

  // ---- emulated runs and listings (zyndcsSeqSim.cpp, zyndcsSeqListing.cpp) ----

  // Runs `emu` for `length` ticks after `start` plus the emulator's
  // position (a run goes on inside the EXEC where the previous one
  // ended), logging "zyndcsSEQ%d: pattern %d state %d x %d ticks" per
  // state. Whole EXECs and repetitions inside the skip are passed without
  // a line; states count with their scaled dwell. Fails with the
  // emulator's text, "no pattern defined at address 0x%04x (%d)", after
  // kMaxIdleExecs EXECs in a row without pattern time, or after
  // kMaxSimExecs EXECs in one call.
  int SimPrg(zyndcsSEQ_EMU* emu, zyndcs_ticks_t start, int length);
  static constexpr int kMaxIdleExecs = 1 << 20;
  static constexpr int kMaxSimExecs = 1 << 24;
  // Appends the program text of words first..first+count-1 (clamped to
  // the RAM): NOP runs, indented loop bodies, EXEC with pattern index and
  // BREAK/SYNC/UNTIL attributes (or "EXEC 0x%04x %d" without a pattern),
  // JSR with the subroutine's name or address. Any words are safe.
  void DumpCode(std::string& out, const zyndcs_seqp_t& prg, int first, int count) const;
  // The listing of the whole program (n < 0), the main program (0) or
  // subroutine n, with subroutine headers and times; the subroutine table
  // is resolved first when `prg` has none. Fails with "subroutine %d is
  // not defined" or "subroutine address mapping failed - ...".
  int DumpPrg(std::string& out, zyndcs_seqp_t& prg, int n);

  // ---- data-link settings (channels 0..3) ----
  // While connected: registers 0x3209/0x320A at protocol level 0, the whole
  // frame-configuration record (procedure 0xE000B) at other levels; a
  // setting is stored only after it reached the link (offline: stored for
  // Enable). Refused before anything happens: a channel outside 0..3, a
  // negative value, more than 65533 packets, more than 127 bytes per pixel.
  // The PDU size keeps its low 16 bits.
  int SetPdu(int size, int channel);
  int SetPackets(int count, int channel);
  int SetBytesPerPix(int bytes, int channel);
  // The settings of a channel: asked from the hardware (procedure 0xE000C)
  // at protocol levels other than 0 on a connected, not simulated
  // interface; otherwise the stored values. Null outputs are skipped.
  int GetFramCfg(int* size, int* count, int* bytes, int channel);

  // ---- virtual operations added by this class, in slot order ----

  // Further clock-pattern file formats; the defaults fail with
  // "unsupported clock pattern file format".
  virtual int LoadClk(const char* path);
  virtual int SaveClk(const char* path);
  // Further program file formats; fails with "unsupported sequencer program
  // file format".
  virtual int PrgFile(const char* name);
  // Parameter look-up of a subclass for the program compiler, asked
  // first with the name without detector index; non-zero: found, with the
  // value text in `value`. The default knows nothing (0).
  virtual int LookupCB(const char* name, std::string& value);

  // ---- state ----

  int Gen2() const { return (ModKind() & kGen2Kind) != 0 ? 1 : 0; }
  // The board has the trigger-mode bit of the control word / the trigger-
  // mode register (from the identity read at Enable).
  int HasTrigModeBit() const;
  int HasTrigModeReg() const;
  // The control-word bits of the current settings.
  int FlagBits() const;
  zynbPARAM_LIST* ServerParams() const { return serverParams_; }
  int NotStarted() const { return notStarted_; }
  int BreakTmoCache() const { return breakTmo_; }
  int BreakTmoInvalid() const { return breakTmoInvalid_; }
  // The program last given to SetPrg, and whether there is one.
  const zyndcs_seqp_t& Prg() const { return prg_; }
  int PrgValid() const { return prgValid_; }
  // What this module last wrote to each program RAM word (0 where it wrote
  // nothing), and whether it wrote that word at all.
  const std::vector<uint32_t>& PrgImage() const { return prgImage_; }
  bool PrgImageKnown(int word) const;
  // Data-link settings of channel 0..3 (0 for another channel).
  int Pdu(int channel) const;
  int Packets(int channel) const;
  int BytesPerPix(int channel) const;

  // ======================================================================
  // Clock patterns and pattern RAM, clock-pattern files: this block belongs
  // to the clock-pattern units (zyndcsSeqPat.cpp, zyndcsSeqInit.cpp,
  // zyndcsSeqClk.cpp; the file formats in zyndcsClkFile.h).
  // The members below are those the rest of the module uses; the units
  // declare their other members here.
  // ======================================================================

  // Writes one pattern into the pattern RAM (clock mask, convert strobes
  // and soft monitor applied).
  int WritePat_(const zyndcs_pat_t& pat);
  // Reads `nstates` states (all up to the last-state bit when below 1)
  // from the pattern RAM at the pattern's address.
  int GetPat(zyndcs_pat_t* pat);
  // Uploads every defined pattern and re-applies the initial-pattern source.
  int SetupPat(int stopFirst);
  // Forgets all patterns (clearing the RAM with clearRam non-zero).
  int ResetPatterns_(int clearRam);
  // Save and restore the pattern setup (RestorePatSetup uploads it).
  int StorePatSetup();
  int RestorePatSetup();
  // Sets the initial pattern on the module.
  int InitPat_(int low, int high);
  // Initial pattern from the last clock state executed.
  int AutoInit_();

  // Initial-pattern source word: pattern index in bits 0-15 and which of
  // its states (0 = the default initial pattern).
  static constexpr int kInitFromFirst = 0x10000000;
  static constexpr int kInitFromLast = 0x20000000;

  // Every operation below that writes the pattern RAM first stops the
  // sequencer when its status code, or (for an idle code) the board's
  // status word, shows it active, whatever the automatic-stop flag says:
  // the RAM never changes under a running program. A failed stop writes
  // nothing; so does a write attempted by the stop itself (the automatic
  // initialisation of an idle-coded sequencer) before the board is reset.

  // Makes table entry `index` (0..511) from a working pattern and writes
  // it: a state count of 0 is counted from the last-state bit (the buffer
  // must then hold 2048 states), bit 31 of the last state's high word is
  // set in `pat`, the states are copied into the state store at the
  // pattern's address. Refused: "pattern index out of range [0,511]",
  // "cannot fit pattern to RAM - pattern too long", or WritePat_'s text.
  int SetPat(int index, zyndcs_pat_t& pat);
  // Reads table entry `index` back from the RAM into `out` (`out->nstates`
  // states, or up to the last-state bit when below 1; `out->states` must
  // hold them), with the permission flags and the name from the table.
  int GetPat(int index, zyndcs_pat_t* out);
  // States up to and including the first with the last-state bit, at most
  // `max` (the states `pat.states` holds).
  static int PatNumStates(const zyndcs_pat_t& pat, int max = zyndcs_pat_t::kRamStates);
  // Sum of the dwell times (scaled by the dwell-time factor and addend when
  // `scaled` is non-zero), or 0xFFFFFFFF with the text in the error buffer
  // when a dwell time is out of range.
  unsigned int PatTime(const zyndcs_pat_t& pat, int scaled);
  // Checks every defined pattern against a factor and addend without
  // keeping them.
  int CheckDwellTime_(int factor, int add);
  // Default initial pattern (both words or one), source = default; applied
  // at once while connected.
  int InitPat(int low, int high);
  int InitPatLow(int low);
  int InitPatHigh(int high);
  // The current initial pattern.
  int InitPatLow() const { return static_cast<int>(initPatLow_); }
  int InitPatHigh() const { return static_cast<int>(initPatHigh_); }
  // Initial pattern from the first / last state of pattern 0..511.
  int InitPatFirst(int index);
  int InitPatLast(int index);
  // Switches clock line 1..64 (0: all) in the clock mask and uploads the
  // patterns again while connected.
  int ClkState(int line, int on);
  // 1 when line 1..64 is set in the clock mask.
  int ClkState(int line) const;
  // The state's bit for clock line 1..64; 0 for any other line.
  static int ClockVal_(int line, const zyndcs_pat_st_t& state);
  // Rewrites clock line `line` of a pattern from a text ('1' high, any
  // other character low), state by state.
  int SetPatClk(int index, int line, const char* text);
  // Low and high word of state `state` (from 1; 0 or negative: the last)
  // of a pattern, as read from the RAM.
  int GetState(int* low, int* high, int index, int state);
  // First / last clock state that the loaded program executes.
  int FirstPat(int* low, int* high);
  int LastPat(int* low, int* high);
  // Dwell-time factor (1..65535) and addend (-65535..65535); refused when
  // any defined state would leave 2..65535 ticks.
  int DwellTime(int factor, int add) override;
  int TimeFactor(int factor) override;
  int TimeAdd(int add) override;
  // Enables or disables convert strobe 1 or 2 in the uploaded patterns.
  int Convert(int strobe, int on) override;
  // Text listing of a pattern.
  void DumpPat(std::string& out, const zyndcs_pat_t& pat) const;
  // Compares the pattern RAM with the loaded patterns.
  int CheckPatRam();

  // Clock-pattern files. LoadClkFile picks the reader by extension (".clk",
  // ".bclk", else the LoadClk hook); an empty or null name resets the
  // patterns. A file that fails to load leaves the pattern table, the state
  // store and the initial pattern as they were (the RAM too while the
  // interface is connected without link error).
  int LoadClkFile(const char* file) override;
  int LoadClkAscii_(const char* path);
  int LoadClkBin_(const char* path);
  // Saves by extension (".bclk", ".clk", else the SaveClk hook).
  int SaveClkFile(const char* path);
  int SaveClkAscii_(const char* path);
  int SaveClkBin_(const char* path);

  // ---- pattern state (read-only views) ----
  // Table entry 0..511 (null for another index) and the state store.
  const zyndcs_pat_t* Pat(int index) const;
  const std::vector<zyndcs_pat_st_t>& PatStore() const { return patStore_; }
  uint32_t ClkMaskLow() const { return clkMaskLow_; }
  uint32_t ClkMaskHigh() const { return clkMaskHigh_; }
  int DefInitPatLow() const { return static_cast<int>(defInitPatLow_); }
  int DefInitPatHigh() const { return static_cast<int>(defInitPatHigh_); }
  int InitPatSource() const { return initPatSrc_; }
  int AutoInitMark() const { return autoInitMark_; }

 protected:
  // Pattern table (kNumPat entries, "pattern-%d") and the state store (the
  // host image of the pattern RAM, 2048 states); the saved setup.
  std::vector<zyndcs_pat_t> pat_;
  std::vector<zyndcs_pat_st_t> patStore_;
  std::vector<zyndcs_pat_t> savedPat_;
  std::vector<zyndcs_pat_st_t> savedPatStore_;
  int savedPatValid_ = 0;
  // Clock mask (all ones at construction).
  uint32_t clkMaskLow_ = 0xFFFFFFFFu;
  uint32_t clkMaskHigh_ = 0xFFFFFFFFu;
  // Current and default initial pattern, and the initial-pattern source
  // word (0 = default; else pattern index in bits 0-15, bit 28 first state,
  // bit 29 last state).
  uint32_t initPatLow_ = 0;
  uint32_t initPatHigh_ = 0;
  uint32_t defInitPatLow_ = 0;
  uint32_t defInitPatHigh_ = 0;
  int initPatSrc_ = 0;
  // Set by AutoInit_ since the last start of a program.
  int autoInitMark_ = 0;

  // Helpers of the clock-pattern units.
  unsigned int PatTime_(const zyndcs_pat_t& pat, int scaled, int factor, int add);
  int HaltForPatRam_();
  int patHalting_ = 0;  // HaltForPatRam_ is stopping the sequencer
  int PatRead_(int reg, int address, int* data, int count);
  int InitPatFrom_(int index, int which);
  int FindPatAt_(int address) const;
  int WalkPat_(int* low, int* high, bool last);
  void RestorePatHost_();
  int CommitClk_(zyndcs_clkfile_t& file);

  // ======================== end of the pattern block =====================

 protected:
  // Start (step 0) or step (step 1) the program.
  int Start_(int step);
  // The flag bits with some settings replaced (the value a setter is
  // about to store).
  int FlagBits_(int runCtrl, int cvtExt, int syncExt, int trigger) const;
  // Stops the sequencer before the program or pattern RAM is rewritten:
  // Stop(1, 1) when the status code or a fresh status word shows activity.
  int StopForRam_();
  // Writes the empty program to 0x4000 and into the image.
  int WriteEmptyPrg_();
  // Writes `count` program words at RAM word `offset` and into the image.
  int WritePrgWords_(int offset, const uint32_t* words, int count);
  // The interface's protocol level (0 without an interface).
  int Protocol_() const;
  // Failure with the text already in the error buffer, at `line` of the
  // calling unit.
  int Fail_(int line);

  // Raises the quiet state for a background access: failures of the access
  // are not traced while the guard lives.
  class Quiet {
   public:
    explicit Quiet(zyndcsSEQ& seq);
    ~Quiet();
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

   private:
    zyndcsSEQ& seq_;
    int verbose_;
  };

 private:
  // The compiler of one program file (zyndcsSeqPrgCompile.h) works on the
  // module's pattern table and parameters.
  friend class zyndcsSeqPrgCompile;

  void Init_();
  // The defined pattern at `index`, or null with the error text set
  // ("pattern index out of range [0,%d]", "pattern %d is not defined").
  const zyndcs_pat_t* DefinedPat_(int index);
  // ExecTime with the depth of nested subroutine calls and the times of
  // the subroutines walked so far (NaN: not yet), by program address.
  int ExecTime_(double* t, const uint32_t* code, int start, int count, int depth, std::vector<double>& subTimes);
  // The server's parameter look-up through the service interface (0 when
  // the module has none); Lookup_ asks it with the name as given.
  int ServerLookup_(const std::string& name, std::string& value);
  // Parameters for one file; `open` holds the files that include it.
  int ScanParameters_(const std::string& file, std::string* list, std::vector<std::string>* open);
  // After a load with automatic timing: the pulse time from the shortest
  // interval between two synchronisation pulses (0 when there is none).
  void AutoPulseTime_();
  // Writes back the program RAM words of an earlier image that a failed
  // load changed, and makes `prg` the loaded program again.
  void RestorePrg_(const std::vector<uint32_t>& image, const std::vector<char>& known, const zyndcs_seqp_t& prg,
                   int valid);
  // The pattern table entry at a pattern RAM address (one with states
  // first), or null.
  const zyndcs_pat_t* PatAtAddress_(int address) const;
  // PatAtAddress_ for every RAM address at once (index = address), for
  // walks that look patterns up once per EXEC.
  std::vector<const zyndcs_pat_t*> PatByAddress_() const;
  // Journal of what the script results of the load in progress changed
  // (zyndcsSeqPrgResults.cpp); LoadPrgFile undoes it, last step first,
  // when the load fails, and drops it when the load succeeds.
  void AddLoadUndo_(std::function<void()> step) { loadUndo_.push_back(std::move(step)); }
  void UndoLoad_();
  // Puts the name of program file `file` in front of the error text.
  void AboutProgram_(const char* file);
  std::vector<std::function<void()>> loadUndo_;
  // NumWaitStates_ with the call depth and the results of subroutines
  // walked so far (by address; `known` 0 not yet).
  int NumWait_(const uint32_t* code, int start, int count, int* finite, int depth, std::vector<int>& subCount,
               std::vector<int>& subFinite, std::vector<char>& known);
  // The edge walk of MinPulse and PulseCnt over `prg`.
  int EdgeWalk_(const zyndcs_seqp_t& prg, int infLoops, int bit, long long* shortest, long long* rising,
                long long* falling);

  zynbPARAM_LIST* serverParams_ = nullptr;
  // While CheckPrgFile compiles: no script runs, and the compiler notes
  // that it stopped at one (zyndcsSeqPrgScript.cpp).
  bool compileOnly_ = false;
  bool scriptSkipped_ = false;
  unsigned int numTrigger_ = 0;
  unsigned int blindTrigger_ = 0;
  unsigned int lostTrigger_ = 0;
  int breakTmo_ = 0;
  int breakTmoInvalid_ = 1;
  int notStarted_ = 1;

  zyndcs_seqp_t prg_;
  int prgValid_ = 0;
  std::vector<uint32_t> prgImage_;
  std::vector<char> prgImageKnown_;

  SlxSet slx_;
  std::array<uint32_t, zyndcs_shift_t::kWords> shiftImage_{};

  std::array<int, kNumChannels> pdu_{};
  std::array<int, kNumChannels> packets_{};
  std::array<int, kNumChannels> bytesPerPix_{2, 2, 2, 2};
};
