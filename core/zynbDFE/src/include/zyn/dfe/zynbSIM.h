// The front-end simulator: an in-process stand-in for the first-generation
// link device and the chain of front-end boards behind it.
//
// An interface in simulation mode hands its link packets to one zynbSIM, word
// for word, exactly as it would write them to the link device, and reads the
// replies back the same way. One object simulates one board; the object the
// interface creates is the first board of the chain (the "master"), which
// also holds the interface card's configuration and local registers. Link
// commands switch down-links on and create the boards behind them.
//
// Each board answers register reads and writes from a register model: board
// identity and status, the sequencer memories with a timing model, the
// clock/bias DACs with a telemetry ADC and the output enable, a shutter with
// an exposure countdown, the time-stamp unit and network register blocks,
// sensor words and the sensor bus (zynbSVSSIM), and the block interface of a
// detector ASIC (zynbSCASIM).
//
// Time: every time the model uses comes from the platform clock
// (zynbMonoTime, zynbMicroSleep), so tests drive it with a virtual clock.
// Sequencer and shutter time advance only when their registers are read.
//
// Link status word: the bits of the real device (acknowledge 0x1, data valid
// 0x2, RX-FIFO empty 0x100, TX-FIFO empty 0x400, link up 0x1000, link soft
// error 0x4000), so that the interface's error handling works unchanged.
//
// Threads: none; the simulator has no locks and is driven by the thread of
// its interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "zyn/dfe/zynbSERVICE.h"
#include "zyn/dfe/zynbSIMI2C.h"

class zynbSCASIM;
class zynbSVSSIM;

class zynbSIM {
 public:
  // Sizes of the link reply buffer and of the interface card's registers.
  static constexpr int kReplyWords = 1024;   // 4096 bytes
  static constexpr int kCfgWords = 2048;     // 8192 bytes of configuration registers
  static constexpr int kLocalWords = 16384;  // 65536 bytes of local registers
  static constexpr int kDownLinks = 3;
  static constexpr int kProgWords = 2048;  // one sequencer program or pattern memory
  static constexpr int kDacChannels = 64;
  static constexpr int kAsicQueueWords = 516;  // the command queue stays below this
  static constexpr int kAsicMemWords = 412;    // 0xA100-0xA29B
  static constexpr int kIdWord = 0x1A501;      // board identity at construction

  // Link status bits (layout of the link device's status word).
  static constexpr int kLinkAck = 0x0001;
  static constexpr int kLinkDataValid = 0x0002;
  static constexpr int kLinkUp = 0x1000;
  static constexpr int kLinkSoftError = 0x4000;
  static constexpr int kLinkIdle = 0x1500;    // link up, both FIFOs empty
  static constexpr int kLinkBroken = 0x4500;  // link soft error, both FIFOs empty

  // Results of one register access of a board.
  static constexpr int kAccessDone = 3;     // acknowledge and data valid
  static constexpr int kAccessAckOnly = 1;  // unknown address, overrun, wrong size
  static constexpr int kAccessInvalid = 0x4000;

  // The owning pointer an interface keeps (its header declares the class by
  // name only, so the deleter travels with the pointer).
  using Ptr = std::unique_ptr<zynbSIM, void (*)(zynbSIM*)>;
  // A new simulator (master flag as given) that is its own root; check
  // Valid() before using it.
  static Ptr Make(int master = 1);
  // The deleter of Ptr.
  static void Delete(zynbSIM* sim);

  // Allocate the memories (Valid() tells whether they all could be), take
  // the start times and reset. The default constructor makes a master.
  zynbSIM();
  explicit zynbSIM(int master);
  zynbSIM(const zynbSIM&) = delete;
  zynbSIM& operator=(const zynbSIM&) = delete;
  virtual ~zynbSIM();

  // ---- the link, as the interface uses it ----

  // Executes one link packet of `count` words (host order; the simulator
  // swaps them itself on a big-endian host). Returns `count` when the packet
  // was taken, 0 when it failed: the link status word then says why
  // (acknowledge without data valid: the board refused the address; no
  // acknowledge: nothing answered, after sleeping the time-out; link soft
  // error: the simulator is not valid).
  int Write(const int* words, int count);
  // Copies `count` words of the reply to the last read request into
  // `words` (words beyond the reply buffer read as 0). Returns the words
  // copied; nothing (0) when the simulator is not valid.
  int Read(int* words, int count);
  // The link status word.
  int Status() const { return linkStatus_; }
  // The simulated time-out in seconds: 0 none, negative a week. Returns 0.
  int Timeout(int seconds);
  int Timeout() const { return timeout_; }
  // The link reset: resets this board and deletes the boards behind it.
  // Returns 0.
  int Reset();
  // The reply to the last read request.
  const int* Fifo() const { return reply_.data(); }

  // ---- the sequencers of the chain ----

  // Start or trigger the sequencers of this board and the boards behind it
  // that run in synchronised mode, except `origin`.
  void SyncStart(zynbSIM* origin);
  void SyncTrigger(zynbSIM* origin);
  // Freezes the sequencer timing of this board and the boards behind it.
  void Pause();

  // ---- wiring set by the interface after construction ----

  int Valid() const { return valid_; }
  int Master() const { return master_; }
  zynbSIM* Root() const { return root_; }
  void Root(zynbSIM* root) { root_ = root != nullptr ? root : this; }
  zynbSERVICE* Listener() const { return listener_; }
  void Listener(zynbSERVICE* listener) { listener_ = listener; }
  int VerboseLevel() const { return verboseLevel_; }
  void VerboseLevel(int level) { verboseLevel_ = level; }
  int LogLevel() const { return logLevel_; }
  void LogLevel(int level) { logLevel_ = level; }

  // The interface card's registers as words (master only; empty otherwise):
  // register byte offset r is word r / 4.
  std::vector<int>& CfgRegs() { return cfgRegs_; }
  std::vector<int>& LocalRegs() { return localRegs_; }

  // ---- inspection (the board of this object) ----

  int Position() const { return position_; }
  int BoardStatus() const { return boardStatus_; }
  // The simulator behind down-link 1..3, or null.
  zynbSIM* Child(int link) const;

  // One register write as the board executed it: the first address and the
  // words in order. The journal keeps the last kJournalEntries writes.
  struct JournalEntry { int address = 0; std::vector<int> words; };
  static constexpr std::size_t kJournalEntries = 4096;
  const std::deque<JournalEntry>& Journal() const;
  void ClearJournal();
  // The data-chain resets written to 0x3003 (every board), and on
  // converter boards (types 2 and 5) the 0x8000 word last written per DAC
  // channel (bits 16-19 on the 16-bit DAC, 16-21 on the 14-bit one).
  int ChainResets() const { return chainResets_; }
  int ConverterDac(int channel) const;
  // Test setting of a register that reads back differently: word `index`
  // (from 0) of every complete read at `addr` answers `value` instead of
  // the model's word, until ClearForcedReads (zynbSIMBoard.cpp).
  void ForceReadWord(int addr, int index, int value);
  void ClearForcedReads() { forcedReads_.clear(); }

  // ---- detector ASICs behind this board (zynbSIMAsic.cpp) ----

  static constexpr int kAsicIds = 16;
  // The ASIC with that id, or null while no packet has reached it (or the
  // id is outside 0..15).
  zynbSCASIM* Sca(int id) const;
  // Test setting: after a write of 2 to register 0x6900, bit 1 (busy) of
  // that register reads as set for the next `reads` reads, on every ASIC
  // of the board, present and future. 0 (the default): never busy.
  void ScaBusyReads(int reads);
  // Whole words written to the board's ASIC-side registers 0x2700, 0x2702
  // and 0x3700, in order; the last kAsicSideWrites are kept.
  struct AsicSideWrite { int address = 0; int value = 0; };
  static constexpr std::size_t kAsicSideWrites = 4096;
  const std::deque<AsicSideWrite>& AsicSideWrites() const { return asicSide_; }
  void ClearAsicSideWrites() { asicSide_.clear(); }

  // ---- procedure calls (zynbSIMProc.cpp) ----

  // One procedure call the interface answered in simulation: board, channel,
  // procedure code and the payload bytes as the caller sent them. The
  // journal keeps the last kProcJournalEntries calls.
  struct ProcEntry {
    int board = 0;
    int channel = 0;
    int code = 0;
    std::vector<unsigned char> payload;
  };
  static constexpr std::size_t kProcJournalEntries = 4096;
  void RecordProc(int board, int channel, int code, const void* payload, unsigned int size);
  const std::deque<ProcEntry>& ProcJournal() const { return procJournal_; }
  void ClearProcJournal() { procJournal_.clear(); }

  // ---- VIDAR/DADI bias register block (zynbSIMBias.cpp) ----

  // DAC chips behind the data registers 0x9001/0x9002 (control 0x9000) and
  // 0x9101/0x9102 (control 0x9100): a data word waits in its register until
  // a control write of 2 or 6 latches both words of the pair; command 6 sets
  // the span, 3 the code, 0xB routes a chip channel to the telemetry, 7 sets
  // up the reference, 0xF does nothing. Control registers read 0 (idle).
  // Telemetry converters at 0x9800 and 0x9900: configuration word at +0, a
  // start (2 written to +1) keeps +1 busy (bit 1) for the set number of
  // reads (or for ever with BiasStaysBusy), +2 reads the result set for the
  // configuration word (0 by default; 0 for a converter never started).
  struct BiasDac {
    int span = 0;
    int code = 0;
  };
  // The latched state of chip channel `chan` (0..15) of the chip behind data
  // register `dataReg`; zeros for any other register or channel.
  BiasDac BiasChannel(int dataReg, int chan) const;
  // Every word latched from data register `dataReg`, in order.
  std::vector<int> BiasLatched(int dataReg) const;
  void BiasBusyReads(int reads) { biasBusyReads_ = reads; }
  void BiasStaysBusy(int on) { biasStaysBusy_ = on; }
  // The result word (low 16 bits used) that converter `converter` (0x9800
  // or 0x9900) gives for configuration word `config`.
  void BiasResult(int converter, int config, int result);
  // The configuration word last written to a converter.
  int BiasConfig(int converter) const;

  // ---- over-temperature flag (zynbSIMOverTemp.cpp) ----

  // Test setting: the status register 0x1000 reads with bit 12 (the bias
  // boards' over-temperature flag) set for the next `reads` reads: 1 gives a
  // flag that is gone when it is read again, 2 or more one that stays for
  // the re-read. 0 (the default): the register's own word.
  void OverTempReads(int reads) { overTempReads_ = reads > 0 ? reads : 0; }
  int OverTempReads() const { return overTempReads_; }

  // ---- analog front-end boards (zynbSIMAfe.cpp) ----

  // The serial frames written word by word to 0x8600 (board 0, the left
  // one) and 0x8601 (board 1, the right one) are decoded into register
  // writes: idle words 0, 0, then 15 bits of two words each (data on bits
  // 0-1, clock on bits 4-5, the channel mask in bits 8-11): a zero bit, the
  // register bits A0 and A1, a zero bit and an 11-bit value, least
  // significant bit first. Register 1 sets the gain and register 2 the clamp
  // code of every channel k (1..4) whose mask bit k-1 is set; register 0
  // sets the board's control word. Frames cut short by two idle words are
  // dropped. The decoded state survives a link reset.
  struct AfeFrame {
    int board = 0;  // 0 left, 1 right
    int mask = 0;   // channel mask, bits 0-3
    int reg = 0;    // 0 control, 1 gain, 2 clamp (3 decoded but not kept)
    int value = 0;  // 11 bits
  };
  static constexpr std::size_t kAfeFrames = 4096;
  // The decoded frames in order (the last kAfeFrames are kept).
  const std::deque<AfeFrame>& AfeFrames() const { return afeFrames_; }
  void ClearAfeFrames() { afeFrames_.clear(); }
  // The last gain or clamp code of channel 1..4 of board 0..1, the last
  // control word of a board; -1 while never written or out of range.
  int AfeGain(int board, int channel) const;
  int AfeClamp(int board, int channel) const;
  int AfeControl(int board) const;

  // ---- ADC chips of the VIDAR camera head (zynbSIMAoAdc.cpp) ----

  // Four ADC chips k = 0..3, each with a command data register at
  // 0xA701 - 0x100 k and a control register at 0xA700 - 0x100 k. Writing a
  // value with bit 1 set to the control register sends the data register's
  // word: register number in bits 0-7, value in bits 8-19, select in bits
  // 20-23; the value lands in the chip's register file for that select.
  // On a camera head (board type 4 in the identity word 0x1002) the delay
  // registers 0xA200-0xA20C keep what is written and read it back; other
  // boards have their ASIC memory there.
  // The last value sent to register `reg` of chip `adc` with `select`; -1
  // while never sent or out of range.
  int AoAdcReg(int adc, int select, int reg) const;
  // Forgets every sent value (the register file reads -1 again).
  void AoAdcClear();

  // ---- DADI camera and ZODU bias generator (zynbSIMDadi.cpp) ----

  // A board becomes a DADI camera with the first camera reset (0xFFFF to
  // 0x3003); from then on its row-group registers 0x3007 and 0xA001, the
  // channel register 0x9B00, the gain pairs 0x9C00-0x9C13 and 0x9C20-0x9C33
  // (each word its own) and the gain block 0xA100-0xA29B read back what was
  // written, in place of the registers' general behaviour. The camera
  // resets are counted. A link reset forgets the camera.
  int DadiResets() const { return dadi_.resets; }
  // On a board without DACs (the ZODU head) the bias-generator command
  // words on 0x8000 (chip in bits 28-29, command in bits 20-23, nothing
  // else) are counted per chip and command; a board with DACs takes 0x8000
  // as DAC data only. Counts survive a link reset.
  int BiasGenCount(int chip, int command) const;

  // ---- sensor words (zynbSIMSensor.cpp) ----

  // Test stimulus of the sensor registers 0x8400-0x8406. SensorWords sets
  // the words that a read of `addr` answers from then on (instead of the
  // model's own, noisy ones); an empty list gives the model's words back.
  // SensorReadFailures makes the next `reads` reads of `addr` fail
  // (acknowledged without data valid). Both return -1 for an address outside
  // 0x8400-0x8406 and survive a link reset.
  int SensorWords(int addr, std::vector<int> words);
  int SensorReadFailures(int addr, int reads);

  // ---- serial bus on 0xC000 (zynbSIMI2c.cpp) and shutter faults ----

  // The slave devices on the board's serial bus (zynbSIMI2C.h).
  zynbSIMI2C& I2c() { return i2c_; }
  const zynbSIMI2C& I2c() const { return i2c_; }
  // Raises the shutter's counter-overrun bits 4-7 and its failure bit 8 in
  // the status register (0xE000) as given in `bits` (other bits ignored;
  // 0 clears them). Opening the shutter clears the overruns, not the
  // failure.
  void ShutterFault(int bits);

  // ---- telemetry error model of the clock/bias DACs ----

  // The telemetry ADC reads DAC channel 0..kTelErrChannels-1 as its output x
  // gain + offset (volts) instead of the output itself; every channel starts
  // without error (offset 0, gain 1), unless the environment variable
  // ZYN_SIM_TELERR names it when the simulator is created: items
  // "<channel>:<offset>[:<gain>]" separated by commas (a malformed item is
  // logged and ignored). The model survives a link reset.
  static constexpr int kTelErrChannels = 56;
  // Sets the error of one channel; -1 for a channel outside the model.
  int TelErr(int channel, double offset, double gain = 1.0);
  // Applies a ZYN_SIM_TELERR text; returns the number of items applied.
  int TelErr(const std::string& items);
  // The volts the ADC reads for output `volts` of `channel`.
  double TelErrApply(int channel, double volts) const;

  // ---- logging ----

  // Verbose: to the listener's verbose channel when the verbose level is
  // above 0 and to its log channel when the log level is above 0 (standard
  // output for either without a listener). Log: to the listener's log
  // channel only. Texts are cut at 1023 characters.
  void Verbose(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

 protected:
  // Marks the simulator as failed to allocate, as if its construction had
  // failed, and resets it.
  void Invalidate_();

 private:
  // Sequencer timing model.
  struct Sequencer {
    int ctrl = 0;
    int status = 0x40;
    int stopRequest = 0;
    double stopTime = 0.0;
    int sync = 1;
    int paused = 0;
    double startTime = 0.0;
    double total = 0.0;  // seconds; negative: endless
    double endDelay = 0.0;
    double perRepeat = 0.0;
    int repeatCount = 0;
    int repeatsLeft = 0;
    std::array<double, 2> timing{-2.0, -2.0};  // -2.0: not set
    std::array<std::vector<int>, 3> prog;
    int reg6002 = 0;
    int reg6003 = 0;
  };

  // Clock/bias DACs and the telemetry ADC.
  struct Dac {
    int ctrl = 0;
    int data = 0;
    std::array<int, kDacChannels> value{};
    std::array<int, 2> offset{};
    int adcChannel = 0;
  };

  // Shutter with its exposure countdown.
  struct Shutter {
    int ctrl = 0;
    int status = 0;
    int remaining = 0;  // units of 10 microseconds
    std::array<int, 4> counter{};
    int open = 0;
    int hold = 0;
    double updateTime = 0.0;
    int reg6 = 0;  // 0xE006
  };

  // Time-stamp unit and network register blocks.
  struct Blocks {
    std::array<int, 16> tsu{};    // 0x3100-0x310F
    std::array<int, 9> net9{};    // 0x3110-0x3118
    std::array<int, 32> net32{};  // 0x3200-0x321F
  };

  // The board side of the detector ASIC.
  struct Asic {
    std::vector<int> memory;  // 412 words, allocated on first write
    int ctrl = 0;
    int status = 0x33;
    int reg2 = 0;              // 0x2702
    std::vector<int> command;  // the command queue (kAsicQueueWords words)
    int commandCount = 0;
    std::deque<int> reply;  // the reply queue
  };

  void Init_(int master);
  void Reset_();
  void Timeout_();
  void Emit_(const std::string& text, bool toVerbose, bool toLog);
  // Appends one write to the journal, dropping the oldest beyond the bound
  // (zynbSIMJournal.cpp).
  void Record_(int addr, std::span<const int> words);

  // Routing (zynbSIMRoute.cpp).
  // `reply` is the link's reply buffer, that of the board the packet entered.
  uint32_t Execute_(std::span<const int> packet, int depth, std::span<int> reply);
  void LinkCommand_(int command);
  bool DownLinkOn_(int link) const;

  // Register map (zynbSIMBoard.cpp and the aspect units).
  int ReadAddr_(int addr, std::span<int> out);
  int WriteAddr_(int addr, std::span<const int> in);
  void SetId_(int word);
  int BoardRead_(uint32_t addr, std::span<int> out);
  int BoardWrite_(uint32_t addr, std::span<const int> in);
  int SeqRead_(uint32_t addr, std::span<int> out);
  int SeqWrite_(uint32_t addr, std::span<const int> in);
  int DacRead_(uint32_t addr, std::span<int> out);
  int DacWrite_(uint32_t addr, std::span<const int> in);
  int ShutterRead_(uint32_t addr, std::span<int> out);
  int ShutterWrite_(uint32_t addr, std::span<const int> in);
  int TsuRead_(uint32_t addr, std::span<int> out);
  int TsuWrite_(uint32_t addr, std::span<const int> in);
  int SensorRead_(uint32_t addr, std::span<int> out);
  int SensorWrite_(uint32_t addr, std::span<const int> in);
  int AsicRead_(uint32_t addr, std::span<int> out);
  int AsicWrite_(uint32_t addr, std::span<const int> in);
  int AdcRead_(uint32_t addr, std::span<int> out);
  int AdcWrite_(uint32_t addr, std::span<const int> in);

  // Sequencer (zynbSIMSeq.cpp).
  void SeqControl_(int value);
  void SeqStart_();
  void SeqTrigger_();
  void SeqUpdate_();
  void SeqStop_();
  void SeqPause_();

  // Shutter (zynbSIMShutter.cpp).
  void ShutterControl_(int value);
  void ShutterUpdate_();

  // DAC and ADC (zynbSIMDac.cpp).
  bool HasDacs_() const;
  int AdcReading_(int channel) const;

  // ASIC (zynbSIMAsic.cpp).
  void AsicControl_(int value);
  zynbSCASIM& ScaAt_(int id);
  void AsicSideRecord_(uint32_t addr, std::span<const int> words);

  // Chain.
  std::array<std::unique_ptr<zynbSIM>, kDownLinks> children_;
  zynbSIM* root_ = this;
  zynbSERVICE* listener_ = nullptr;
  int verboseLevel_ = 0;
  int logLevel_ = 0;
  int valid_ = 0;
  int master_ = 1;
  int hostOrder_ = 0;  // 1 on a big-endian host
  int timeout_ = 0;
  int position_ = 1;

  // Link.
  std::vector<int> reply_;
  int linkStatus_ = kLinkIdle;

  // Interface card (master only).
  std::vector<int> cfgRegs_;
  std::vector<int> localRegs_;

  // Board.
  int boardStatus_ = 1;
  int id_ = kIdWord;
  int idNumber_ = 0;   // ID bits 0-7
  int revMajor_ = 0;   // bits 8-11
  int revMinor_ = 0;   // bits 12-19
  int boardType_ = 0;  // bits 0-3
  int lastCommand_ = 1;
  int serialSelect_ = 1;
  int temperatureRaw_ = 596;
  std::map<uint32_t, int> stored_;     // registers that only keep their value
  std::array<int, 3> sensorStored_{};  // 0x8402-0x8404, set only at construction
  std::minstd_rand random_;

  Sequencer seq_;
  Dac dac_;
  std::array<double, kTelErrChannels> telErrOffset_{};
  std::array<double, kTelErrChannels> telErrGain_{};
  Shutter shutter_;
  Blocks blocks_;
  Asic asic_;
  std::array<std::unique_ptr<zynbSCASIM>, kAsicIds> scaSims_;  // by ASIC id, created at first use
  int scaBusyReads_ = 0;
  std::deque<AsicSideWrite> asicSide_;
  std::unique_ptr<zynbSVSSIM> svsSim_;
  std::deque<JournalEntry> journal_;
  std::map<std::pair<int, int>, int> forcedReads_;  // (address, word index) -> value read
  int chainResets_ = 0;
  std::array<int, kDacChannels> converterDac_{};

  // Procedure journal and the VIDAR/DADI bias block.
  struct BiasConverter {
    int config = 0;
    int started = 0;
    int busyLeft = 0;
  };
  int BiasRead_(uint32_t addr, std::span<int> out);
  int BiasWrite_(uint32_t addr, std::span<const int> in);
  void BiasLatch_(int dataReg);
  std::deque<ProcEntry> procJournal_;
  std::map<int, int> biasPending_;                    // data register -> word waiting
  std::map<int, std::array<BiasDac, 16>> biasDacs_;   // data register -> chip channels
  std::map<int, std::vector<int>> biasLatched_;       // data register -> words latched
  std::map<int, BiasConverter> biasConv_;             // converter base -> state
  std::map<std::pair<int, int>, int> biasResults_;    // (converter, config) -> result
  int biasBusyReads_ = 0;
  int biasStaysBusy_ = 0;
  int overTempReads_ = 0;
  // The word a read of 0x1000 answers (zynbSIMOverTemp.cpp).
  int StatusRead_();

  // Analog front-end boards and the sensor stimulus.
  struct AfeBoard {
    std::array<int, 4> gain{-1, -1, -1, -1};
    std::array<int, 4> clamp{-1, -1, -1, -1};
    int control = -1;
    // The frame being received: bits so far (LSB first), their count, the
    // channel mask seen on the clock words, whether the last word was idle.
    unsigned int bits = 0;
    int count = 0;
    int mask = 0;
    bool lastIdle = false;
  };
  int AfeRead_(uint32_t addr, std::span<int> out);
  int AfeWrite_(uint32_t addr, std::span<const int> in);
  void AfeWord_(int board, int word);
  std::array<AfeBoard, 2> afe_{};
  std::deque<AfeFrame> afeFrames_;
  std::map<uint32_t, std::vector<int>> sensorWords_;  // register -> words answered

  // ADC chips of the VIDAR head: command data words, register files by
  // (chip, select, register), the delay registers.
  int AoAdcRead_(uint32_t addr, std::span<int> out);
  int AoAdcWrite_(uint32_t addr, std::span<const int> in);
  std::array<int, 4> aoAdcData_{};
  std::map<int, int> aoAdcRegs_;  // (adc << 12 | select << 8 | reg) -> value
  std::array<int, 13> aoDelay_{};
  std::map<uint32_t, int> sensorFailures_;            // register -> reads left to fail

  // Serial bus on the state register 0xC000.
  int I2cRead_(uint32_t addr, std::span<int> out);
  int I2cWrite_(uint32_t addr, std::span<const int> in);
  zynbSIMI2C i2c_;

  // DADI camera registers and ZODU bias-generator commands (zynbSIMDadi.cpp).
  struct Dadi {
    int resets = 0;
    std::map<uint32_t, int> regs;  // written words by address, once a camera
  };
  int DadiRead_(uint32_t addr, std::span<int> out);
  int DadiWrite_(uint32_t addr, std::span<const int> in);
  Dadi dadi_;
  std::map<std::pair<int, int>, int> biasGen_;  // (chip, command) -> words seen
};
