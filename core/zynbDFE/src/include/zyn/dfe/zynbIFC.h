// The front-end interface: one object stands for one link to a chain of
// front-end boards.
//
// The base class drives the first-generation fibre link through the link
// device of the driver access library (zynbCom, default "/dev/zyn0_com"), or,
// in simulation mode, an in-process simulator of the board chain. Subclasses
// replace the transport (second-generation front-end server over TCP, the
// third-generation placeholder, a separate driver interface process).
//
// Results: every operation that can fail returns 0 on success and -1 on
// failure, after writing a one-line message (no newline) into the error
// buffer that ErrMsg() returns; the buffer is not cleared on success.
// Register transfers also return a result code through an out-parameter.
//
// Threads: one interface is used by one thread at a time; the class has no
// locks. The listener does its own locking.
//
// Life cycle: constructing opens nothing. The server sets the public
// configuration members, attaches a listener and levels, and drives the
// interface with Online, Standby and Off; Open/Close/Connect/Disconnect are
// the link-level steps beneath them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/dfe/zynbChan.h"
#include "zyn/dfe/zynbEVT.h"
#include "zyn/dfe/zynbResult.h"
#include "zyn/dfe/zynbRoute.h"
#include "zyn/dfe/zynbSERVICE.h"
#include "zyn/dfe/zynbTsu.h"

class zynbSIM;
class zynbWATCHDOG;

// One setting of the real-time network register table of a first-generation
// front end: written to its address when the interface goes online, but only
// once the server's device setup has stored a value and set the flag.
struct zynb_netreg_t {
  int addr = 0;
  int set = 0;
  int value = 0;
};

class zynbIFC {
 public:
  // Bounds of the texts (the size of the original fields less one).
  static constexpr size_t kMaxHostName = 63;
  static constexpr size_t kMaxSofwVersion = 127;
  static constexpr size_t kMaxSetupText = 63;
  static constexpr size_t kMaxType = 63;
  static constexpr size_t kMaxName = 255;
  static constexpr size_t kMaxArg = 255;
  static constexpr size_t kMaxErrText = 255;
  static constexpr size_t kMaxLogLine = 1023;

  static constexpr const char* kDefaultName = "/dev/zyn0_com";
  static constexpr int kDefaultTimeout = 5;     // seconds
  static constexpr int kMaxPacket = 128;        // words per link packet
  static constexpr int kNumNetRegs = 14;
  static constexpr int kNumChannels = 4;

  // Status words made by the interface itself.
  static constexpr int kStatusNotOpen = 0x10000000;
  static constexpr int kStatusSimulation = 0x40000000;

  // First hops of the interface-internal routes (one hop each).
  static constexpr int kHopCfgReg = 10;     // configuration register of the interface board
  static constexpr int kHopLocalReg = 11;   // local register of the interface board
  static constexpr int kHopSetupText = 12;  // setup text handed to SetupCB
  static constexpr int kHopDevReset = 13;   // reset of the interface device
  static constexpr int kHopIfcInfo = 15;    // interface information (IfcRead_)
  // The hop code that ends the header of a link command (1..7 route on).
  static constexpr int kHopCommand = 8;

  // Interface board registers (byte offsets, 0..255).
  static constexpr int kRegMax = 255;
  static constexpr int kRegVersion = 0xA0;
  static constexpr int kRegFirmwareDate = 0xB4;
  static constexpr int kRegSerialLow = 0xB8;
  static constexpr int kRegSerialHigh = 0xBC;
  static constexpr int kRegSetupCode = 200;
  static constexpr int kRegSyncCount = 212;
  static constexpr int kRegSyncWord = 216;

  // Sync word layout.
  static constexpr int kSyncSizeLimit = 1 << 24;           // sizes are below this
  static constexpr uint32_t kSyncWithData = 0x40000000u;   // bit 30
  static constexpr uint32_t kSyncNoForward = 0x80000000u;  // bit 31: forwarding off

  zynbIFC();
  // `name` (at most 255 characters) replaces the default device name when it
  // is neither null nor empty.
  explicit zynbIFC(const char* name);
  zynbIFC(const zynbIFC&) = delete;
  zynbIFC& operator=(const zynbIFC&) = delete;

  // ---- virtual operations, in slot order ----

  // Releases the simulator, closes an open link device and reports every
  // watched event as invalid.
  virtual ~zynbIFC();

  virtual int Fd() const;            // the link descriptor; -1 closed, 0 simulated
  virtual int Pid() const;           // process of a driver interface; 0 here
  virtual int Port() const;          // its command port; 0 here
  virtual const char* Host() const;  // its host; null here

  // Switches the simulation mode (0 off; 1 hardware, 2 local simulation).
  // Switching on closes the link first; switching off closes a link that is
  // open in simulation. Returns 0.
  virtual int Sim(int on);

  // Opens the link: "sim", "Sim", "SIM" or a name containing " -sim" select
  // simulation; otherwise the current simulation mode decides. An open link
  // is closed first. Fails with the driver's text, "simulator initialization
  // failed", "error configuring up-links", or the time-out's text.
  virtual int Open(const char* name);
  // Closes the link (always succeeds); clears the error state and the
  // watched events.
  virtual int Close();
  virtual int Connect();     // Open() when closed
  virtual int Disconnect();  // Close() when open
  virtual int Ping();        // 0: healthy
  virtual int Keeper(int period);
  // Resets the link ("device is not online", "device reset failed"); with the
  // side-link flag the hardware is left alone.
  virtual int Reset();
  // Applies a link time-out in seconds and stores it ("error setting
  // timeout"); on a closed link it is only stored.
  virtual int Timeout(int seconds);
  virtual int Timeout() const;
  // Logs the time; the base has no clock to set. Returns 0.
  virtual int SetTime(unsigned long seconds, unsigned long nanoseconds);
  // Copies `count` items of `size` bytes, swapping each item's bytes when the
  // payload byte-order code is non-zero.
  virtual void RpcCopy(void* dst, const void* src, unsigned long size, unsigned long count);
  // Turns a payload text (32-bit numbers, decimal or 0x-hexadecimal,
  // separated by blanks or commas) into at most `size` bytes. Returns the
  // number of bytes written, or a negative value with the reason in `err`.
  virtual int Str2Payload(const char* text, unsigned char* out, unsigned int size, std::string& err);
  // No procedure-call transport here: stores 255 as status (when given) and
  // returns `size`; the payload is not touched.
  virtual int RPC(int module, int channel, int code, void* payload, unsigned int size, unsigned int* status);
  // One raw link transfer of `count` words to or from the link device, or
  // the simulator in simulation mode; returns the result code (0 done). Link
  // failures set the error state and are reported to the listener, which
  // may close the interface before the call returns.
  virtual int Read(int* words, int count);
  virtual int Write(const int* words, int count);
  // Register transfer along a route: the interface board's own registers
  // (first hop 10, 11, 12, 13, 15), the serial sub-protocols (by address
  // class), or link packets (_ReadAddr/_WriteAddr). `result` receives the
  // result code (zynbResult.h).
  virtual int ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result);
  virtual int WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result);
  // Register-condition events. A null event clears the watch list. With the
  // in-process flag 0 nothing is watched here (0). An event of count 0
  // removes every watched copy with its id, each reported invalid. An event
  // with the notify flag is copied (conditions, start time now) onto the
  // watch list and its outcome reported later by Poll; any other event is
  // waited for at once (Wait every 50 ms). Returns 0 or -1; `status` (may be
  // null) receives the result code.
  virtual int Event(zynbEVT* evt, int* status);
  // The link status word: 0x40000000 in simulation, else the driver's word
  // (0x10000000 when not open). Returns 0.
  virtual int Status(int* word);
  virtual int ExecServer();    // no process to start: 0
  virtual int KillServer();    // 0
  virtual int Running();       // no process running: 0
  virtual int Connected() const;  // 1 when the link descriptor is >= 0
  // The connection behind Fd() has closed: logs "driver interface %d <%s>
  // has closed connection" (instance + 1, name), sets the error state and
  // reports it through ErrState; always 0 (the descriptor stays attached).
  virtual int HandleFdEvt();
  virtual void* GetConnection() const;  // null
  // Time-stamp unit: the base has none; every operation succeeds without
  // effect, TsuConfig hands out the cache.
  virtual int TsuStartAt(unsigned long seconds, unsigned long nanoseconds);
  virtual int TsuStart();
  virtual int TsuStop();
  virtual int TsuTrigger();
  virtual int TsuSnapshot();
  virtual int TsuStatus(int* state);
  virtual int TsuConfig(zynb_tsu_t* out);
  virtual int TsuRunning();
  // Link packets of a register transfer: the route's hops (1..7 for reads;
  // 1..8 for writes, a code 8 ending the header of a link command), the
  // address and the count word, chunked to the maximum packet size (8 words
  // when bit 31 of the address is set). A route of no or more than 16 hops
  // is refused with result 3 "invalid routing header".
  virtual int _ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result);
  virtual int _WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result);
  // A setup text sent along route {1, hop 12}; the base only logs it.
  virtual int SetupCB(const char* text);
  // One interface board register (byte offset 0..255): "device is not
  // online", "address out of range [0, 255]", "ioctl error - invalid
  // address" (simulation, offset not a multiple of 4), "ioctl error - %s".
  // Reads set *value to 0 first. WriteLocal_ of register 200 also stores the
  // link setup code.
  virtual int ReadLocal_(int reg, int* value);
  virtual int WriteLocal_(int reg, int value);
  virtual int ReadCfg_(int reg, int* value);
  virtual int WriteCfg_(int reg, int value);

  // ---- texts and identity ----
  const char* ErrMsg() const { return errText_.c_str(); }
  const std::string& ErrText() const { return errText_; }
  const std::string& Name() const { return name_; }
  const std::string& Type() const { return type_; }
  const std::string& Arg() const { return arg_; }
  void Arg(std::string_view text);  // options for a driver interface process (cut at 255)
  const std::string& SofwVersion() const { return sofwVersion_; }
  const std::string& HostName() const { return hostName_; }
  int Instance() const { return instance_; }
  void Instance(int instance) { instance_ = instance; }
  int BigEndian() const { return hostOrder_ == 1 ? 1 : 0; }

  // ---- state ----
  int ErrorState() const { return errState_; }
  int InProcess() const { return inProcess_; }
  int SimMode() const { return simMode_; }
  // The chain simulator (its first board); null when not simulating.
  zynbSIM* Simulator() const { return sim_.get(); }
  int MaxPacket() const { return maxPacket_; }
  int VerboseLevel() const { return verboseLevel_; }
  int LogLevel() const { return logLevel_; }
  void VerboseLevel(int level) { verboseLevel_ = level; }
  void LogLevel(int level) { logLevel_ = level; }

  // Identity read while going online.
  int SerialLow() const { return serialLow_; }
  int SerialHigh() const { return serialHigh_; }
  int VersionWord() const { return version_; }
  const std::array<int, 4>& VersionFields() const { return versionField_; }

  // Data-channel copy (set and sent by the data-channel operations).
  const std::array<zynb_chan_t, kNumChannels>& Channels() const { return chan_; }
  const zynb_rtms_net& RtmsNet() const { return rtmsNet_; }

  // ---- data channels and the real-time network interface ----
  // Each setting lives in the copy above. When the interface is "remote"
  // (connected and not simulating) a set is sent first by procedure call
  // (RPC module 0, channel 0) and the copy changes only after it succeeded;
  // a get asks the front end. Otherwise a set changes the copy alone and a
  // get answers from it (drop counters: 0). Channels are 0..3 ("channel
  // index out of range"), sources 0..3 ("source ID out of range"); bytes of
  // a reply are signed. 0, or -1 with the text (zynbIfcChan.cpp).
  int SetRtmsNet(const zynb_rtms_net& net);
  int GetRtmsNet(zynb_rtms_net* net);
  int SetChanEnable(int chan, int on);  // stores `on` as given
  int GetChanEnable(int chan, int* on);
  int SetChanIp(int chan, const zynb_chan_ip_t& ip);
  int GetChanIp(int chan, zynb_chan_ip_t* ip);
  int SetChanZidiv(int chan, const zynb_chan_zidiv_t& zidiv);
  int GetChanZidiv(int chan, zynb_chan_zidiv_t* zidiv);
  int SetChanRtms(int chan, const zynb_chan_rtms_t& rtms);
  int GetChanRtms(int chan, zynb_chan_rtms_t* rtms);
  // Sends every source flag of the channel with source `src` replaced by
  // (on != 0); `on` = -1 sends the stored flags and stores nothing.
  int SetChanSrc(int chan, int src, int on);
  int GetChanSrc(int chan, int src, int* on);
  int GetChanDrop(int chan, int src, int* count);
  int ClearChanDrop(int chan);
  int SetChanBits(int chan, int bits);
  int GetChanBits(int chan, int* bits);
  int SetChanShift(int chan, int shift);
  int GetChanShift(int chan, int* shift);

  // Sets the time-out member only; the next Open applies it.
  void DefaultTimeout(int seconds) { timeout_ = seconds; }

  // Opens the name member ("no interface name defined" when it is empty).
  int Open();

  // ---- register transfers: convenience forms ----
  // These return 0 or -1 only; the result code goes into the error text.
  // Route forms: `count` words at `addr` along a copy of `route` (slots 22
  // and 23). Route-less forms: the default route {1, hop 2}. A subclass that
  // replaces ReadAddr/WriteAddr hides these names: it adds
  // `using zynbIFC::ReadAddr; using zynbIFC::WriteAddr;`.
  int ReadAddr(const zynb_route_t& route, int addr, int* data, int count);
  int WriteAddr(const zynb_route_t& route, int addr, const int* data, int count);
  int ReadAddr(int addr, int* data, int count);
  int WriteAddr(int addr, const int* data, int count);
  int WriteAddr(int addr, int value);
  // `count` 64-bit values as 2 x `count` words in memory order.
  int ReadAddr64(const zynb_route_t& route, int addr, unsigned long* data, int count);
  int WriteAddr64(const zynb_route_t& route, int addr, const unsigned long* data, int count);
  int ReadAddr64(int addr, unsigned long* data, int count);
  int WriteAddr64(int addr, const unsigned long* data, int count);
  int WriteAddr64(int addr, unsigned long value);
  // Sends a raw packet given as hop codes (1..8, at most 16; a code 8 ends
  // the header and is followed by exactly one command word), then the
  // address and the data words. "no header specified", "too large header"
  // (result 3), "no data specified" (result 5), or the write's own failure.
  int WriteBuffer(const int* words, int count, int* result);

  // Turns a link status word into a result code (without the i/o-error bit).
  static int CheckErr_(int status);
  // The text of a result code ("unknown error" for a code without one).
  static std::string Result2Err(int code);

  // Slot 16 with a time in seconds; a value <= 0 takes the current wall-clock
  // time. "invalid time %g" for a value that is not a finite time.
  int SetTime(double seconds);

  // ---- ASIC block access (addresses 0xA0000000 | flags << 20 | id << 16 | reg) ----
  // Flags: bits 0 and 1 go into the command word, bit 2 selects 24-bit data
  // on reads, bit 3 pauses 1 ms (platform clock) after every block. Values
  // of registers 0x7000 and above are 24 bits wide.
  // Whole transfers: `result` is set to 0 first; n < 1 succeeds at once.
  // Reads go in blocks of at most 256 values (24-bit) or 512; writes in
  // blocks of at most 512 values below 0x7000 and 256 from there on, a block
  // never crossing 0x7000. The first failing block ends the call.
  int ScaRead_(zynb_route_t route, int reg, int id, int flags, int* data, int n, int* result);
  int ScaWrite_(zynb_route_t route, int reg, int id, int flags, const int* data, int n, int* result);
  // One packet: "wrong transfer size" (result 6) for more than 512 values,
  // or more than 256 of 24 bits; "invalid ASIC id" (result 4) for an id
  // outside 0..15; nothing is sent then. A block write of more than one
  // value carries the inverted CRC16 of its words and reads the ASIC's
  // acknowledgement word.
  int ScaReadBlock_(zynb_route_t route, int reg, int id, int flags, int* data, int n, int* result);
  int ScaWriteBlock_(zynb_route_t route, int reg, int id, int flags, const int* data, int n, int* result);
  // CRC16 (polynomial 0x8005, initial 0xFFFF) of the first `m` packet words,
  // 17 bits per word with the marker bit first, one closing step; 0x7FFB for
  // no words.
  static int ScaCRC16_(const int* words, int m);

  // ---- logging ----
  // Verbose: to the listener's verbose channel when the verbose level is >= 1
  // and to its log channel when the log level is >= 1 (standard output for
  // either without a listener). Log: to the listener's log channel whatever
  // the levels; nothing without a listener. Texts are cut at 1023 characters;
  // callers supply the newline and the "zynbIFC: " prefix.
  void Verbose(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // ---- script task ----
  // Runs "python3 <script> --uri <interface name>" (/usr/bin/python3 with an
  // argument vector, no shell, so the path and the name reach the script as
  // they are) and waits for it. Logs "zynbIFC: calling ..." and every line
  // the script writes to either stream as "zynbIFC: %s". Fails (-1) with the
  // first 255 characters of its error stream, trailing newlines removed
  // ("script error" when nothing is left), or else with "script error: exit
  // status = %d"; a command line over 511 characters is not run. Both
  // streams are read together, so a script that fills one cannot block.
  int PythonTask(const char* script);

  // ---- error states and events ----
  // Reports an error state to the listener (DevError with {data, this}), or
  // logs it without one.
  void ErrState(const char* text, int id, void* data);
  // Reports every watched event that asked for notification as invalid and
  // drops them all.
  void ClrEvt_();
  // Event(evt, status) with a private status word. A subclass that replaces
  // Event(evt, status) adds `using zynbIFC::Event;`.
  int Event(zynbEVT* evt);
  // One check of the conditions (the caller keeps the event). Returns 0 when
  // the event completed (done flag set) or is still pending, -1 when it
  // failed ("event failure condition", status 2, or a read's own text and
  // code), timed out ("timeout", status 4096) or the interface is not
  // connected ("device is not online", status 7). A success condition that
  // does not hold stops the scan (pending); a failure condition that does
  // not hold lets it go on; with the all-conditions flag 0 the first success
  // condition tested decides. With the notify flag the outcome is reported
  // to the listener, once.
  int CheckEvent(zynbEVT* evt, int* status);
  // Checks from a fresh start time until the event completes (0) or fails or
  // times out (-1), sleeping `period_ms` on the platform clock between checks
  // (none for a period below 1).
  int Wait(zynbEVT* evt, int period_ms, int* status);
  // One check of every watched event (in process only): completed, failed
  // and timed-out events leave the list, each after its one report.
  void Poll();
  // Number of watched events still waiting in this interface's list.
  size_t PendingEvents() const { return events_.size(); }

  // ---- link setup and sync word ----
  // Writes the link setup code (when non-zero) to local register 200 and the
  // sync word to local register 216.
  int Configure();
  // Sets the link setup code from a name ("default", "DEFAULT", "",
  // "4L2x2.0G", "8L2x2.0G", "8L2.5G_sFPDP", "8L2x2.5G") or a number (decimal,
  // or hexadecimal after "0x"/"0X"), then applies it when connected.
  // "illegal interface setup (NULL)", "invalid interface setup code"; the
  // code is unchanged on failure.
  int Configure(const char* name);
  // The name of the current setup code ("unknown" for codes without one).
  const std::string& Setup();
  int SetupCode() const { return setupCode_; }
  // Set one sync member; when connected the new sync word is written first,
  // and a failing write leaves the member unchanged. Sizes outside
  // 0..2^24-1 become 0.
  int SyncWithData(int on);
  int SyncFwd(int on);
  int SyncSize(int size);
  int SyncWithData() const { return syncWithData_; }
  int SyncFwd() const { return syncFwd_; }
  int SyncSize() const { return syncSize_; }
  // The sync word of the current members.
  uint32_t SyncWord() const { return SyncWord_(syncWithData_, syncFwd_, syncSize_); }

  // ---- server state changes ----
  // Opens, configures and resets a closed link, reads the board's identity
  // and pushes the real-time network settings.
  int Online();
  // Disconnects (keeps a driver interface process alive).
  int Standby();
  // Closes the link (or stops a driver interface process).
  int Off();

  // Interface information on route {1, hop 15}: address 1 gives the software
  // version as a number; everything else 0. Writes do nothing.
  int IfcRead_(int addr);
  int IfcWrite_(int addr, int value);

  // ---- configuration set by the server ----
  zynbWATCHDOG* watchdog = nullptr;  // used by the driver-process interface
  zynbSERVICE* listener = nullptr;   // log lines, device events, error states
  int tmoSetting = 0;                // configured TMO (kept for the server)
  int keepAlive = 0;                 // seconds between keeper pings (second generation)
  int sideLink = 0;                  // connected through a side link: no hardware reset
  int backPlane = 0;                 // BACKPLN
  int master = 0;                    // MASTER device index
  int upLinkSkip = 0;                // first argument of the up-link set-up at open
  int upLinkChain = 0;               // second argument
  zynb_route_t cfgRoute{};           // CFGROUTE
  int protocol = 0;                  // 0: first-generation register path
  // Real-time network registers of a first-generation front end.
  std::array<zynb_netreg_t, kNumNetRegs> netRegs{{{0x3200, 0, 0}, {0x3201, 0, 0}, {0x3202, 0, 0},
                                                  {0x3204, 0, 0}, {0x3205, 0, 0}, {0x3206, 0, 0},
                                                  {0x3212, 0, 0}, {0x3213, 0, 0}, {0x3214, 0, 0},
                                                  {0x3215, 0, 0}, {0x3216, 0, 0}, {0x3217, 0, 0},
                                                  {0x3218, 0, 0}, {0x3219, 0, 0}}};
  zynb_tsu_t tsuCache{0, 0, 0, 0, 0, 0, -1, 0};  // time-stamp-unit settings and state
  int tsuAutoCtrl = 0;               // DET.DEV.TSU.AUTOCTRL
  int display = 0;                   // passed on to a driver interface process
  int payloadOrder = 0;              // non-zero: RpcCopy swaps each item

 protected:
  // Error text helpers: set the buffer (cut at 255 characters), return -1.
  int SetErr(std::string_view text);
  int ErrFmt(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Serial buses behind a module, run by the address dispatch for one access
  // (zynbI2cXfer.cpp): the I2C read and write transactions (address bits 0-9
  // the device, 16-22 the options) and the analog-front-end word write.
  // Return 0, or -1 with the code in *result and the text in the buffer.
  int I2cRead_(const zynb_route_t& route, int addr, int* data, int count, int* result);
  int I2cWrite_(const zynb_route_t& route, int addr, const int* data, int count, int* result);
  int AfeWrite_(const zynb_route_t& route, int addr, const int* data, int count, int* result);

  void ErrorState(int on) { errState_ = on; }
  // The simulation flag alone, for subclasses whose simulation is not the
  // base's own simulator.
  void SimMode(int on) { simMode_ = on; }
  void InProcess(int flag) { inProcess_ = flag; }
  // Host byte-order code: 1 makes the link transfers swap every word.
  void HostOrder(int code) { hostOrder_ = code; }
  void Type(std::string_view text);
  void Name(std::string_view text);
  void SofwVersion(std::string_view text);

  // Text of a setup code; null for a code without a name.
  static const char* SetupName_(int code);
  static uint32_t SyncWord_(int withData, int forward, int size);

  // Watched events, owned, in the order they were added.
  std::vector<std::unique_ptr<zynbEVT>> events_;

  // The chain simulator while the simulation mode is on and the link is open.
  // The unit that creates it binds the deleter, so this header needs only the
  // declaration of the simulator class.
  using SimPtr = std::unique_ptr<zynbSIM, void (*)(zynbSIM*)>;
  SimPtr sim_{nullptr, nullptr};

 private:
  void Init_();
  void Emit_(const std::string& text, bool toVerbose, bool toLog);
  int SyncSet_(int withData, int forward, int size);
  int WriteIfcReg_(int hop, int reg, int value);
  int ReadIfcReg_(int hop, int reg, int* value);
  int PushDataChannels_();
  bool ChanRemote_() const;
  int ChanCheck_(int chan);
  int ChanRpc_(int code, std::vector<unsigned char>& payload);
  int StartDriverProcess_();
  int RegAccess_(bool local, bool write, int reg, int* value);
  // ASIC block access helpers (zynbIfcSca.cpp).
  int ScaFifo_(const zynb_route_t& route, bool write, int* words, int count, int* result);
  int ScaCheck_(int reg, int id, int n, bool write, int* result);

  // The watched event Poll is checking, held outside the list; set when the
  // list is cleared or that id is removed during the check, so that it is
  // dropped (and reported invalid unless it reported its outcome).
  const zynbEVT* checking_ = nullptr;
  bool checkDropped_ = false;

  int errState_ = 0;
  int inProcess_ = 1;
  std::string hostName_;
  int serialLow_ = 0;
  int serialHigh_ = 0;
  int version_ = 0;
  std::array<int, 4> versionField_{};
  int syncFwd_ = 1;
  int syncSize_ = 0;
  int syncWithData_ = 0;
  std::array<zynb_chan_t, kNumChannels> chan_{};
  zynb_rtms_net rtmsNet_{};
  int simMode_ = 0;
  int verboseLevel_ = 0;
  int logLevel_ = 0;
  std::string sofwVersion_ = "1";
  int fd_ = -1;
  int linkSimulated_ = 0;  // the open link is the simulated one (descriptor 0 is not ours)
  int timeout_ = kDefaultTimeout;
  int maxPacket_ = kMaxPacket;
  std::string setupText_ = "DEFAULT";
  int setupCode_ = 0;
  std::string type_ = "zyn";
  std::string name_ = kDefaultName;
  std::string arg_;
  int hostOrder_ = 0;
  int instance_ = 0;
  std::string errText_;
};
