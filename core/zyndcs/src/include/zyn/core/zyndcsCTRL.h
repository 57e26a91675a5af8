// The controller: the hardware tree of one detector system. It holds the
// interface devices (up to 16), one board tree (zynbNET) per device, and
// one table of module objects per module kind, and moves the whole tree
// between the server's states.
//
// Filling: the server files its interfaces with AddDev and its modules
// into the public per-kind tables (File, or the table's own Add), then
// calls Initialize, which builds the board trees, gives every module its
// board index (device number << 16 | board number) and links the modules
// that work together on one board. Applications may add up to four further
// modules of any class with AttachMod after Initialize.
//
// Kinds held through their module base (zynbMOD) take part through the
// virtual Reset, Disable and Enable of zynbMOD; video converters and camera
// heads add what the controller needs of them through zyndcsPEER.
//
// Results: Success() (0), or the result of BailOut with the text in
// ErrMsg(); callers compare with Success().
//
// Ownership: the controller owns every module filed in its tables and
// deletes them in Shutdown (and its destructor); the interfaces are the
// server's and must outlive their use here (ClearDev forgets them). The
// watchdog and the service interface are only pointed to.
//
// Log lines: "zyndcsCTRL: ..." to the service interface's verbose output
// (level 1) while the verbose level is above 0 and to its log (level 2)
// while the log level is above 0; standard output for the verbose lines
// without a service interface.
//
// Threads: none; everything runs on the server's main-loop thread (other
// threads hold the server's service lock).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/core/zyndcsMODTAB.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbMOD.h"
#include "zyn/dfe/zynbNET.h"
#include "zyn/dfe/zynbRoute.h"
#include "zynb/zynbOBJ.h"

class zyndcsALARM_SINK;
class zynbSERVICE;
class zynbWATCHDOG;

class zyndcsCTRL : public zynbOBJ {
 public:
  static constexpr int kMaxDevices = 16;
  static constexpr int kMaxAddOn = 4;

  zyndcsCTRL();
  // Logs "zyndcsCTRL: terminating", runs Shutdown, logs "zyndcsCTRL: down".
  ~zyndcsCTRL() override;
  zyndcsCTRL(const zyndcsCTRL&) = delete;
  zyndcsCTRL& operator=(const zyndcsCTRL&) = delete;

  // ---- interface devices ----

  // Files an interface as the next device (its number is its index).
  // "no interface device", "too many interface devices (at most 16)".
  int AddDev(zynbIFC* ifc);
  // Forgets every device and deletes their board trees (the server deletes
  // the interfaces afterwards).
  void ClearDev();
  int NumDev() const { return numDev_; }
  // Device `i`; null outside 0..NumDev()-1.
  zynbIFC* Dev(int i) const;

  // ---- module tables (public: the server files into them directly) ----

  zyndcsMODTAB<zyndcsCLDC0, 24> cldc;  // clock/bias modules
  zyndcsMODTAB<zyndcsSEQ0, 64> seq;    // sequencers
  zyndcsMODTAB<zynbMOD, 24> adc;       // video converters
  zyndcsMODTAB<zynbMOD, 64> zyn2;      // basic modules of the second-generation controller
  zyndcsMODTAB<zynbMOD, 24> shutter;   // shutters
  zyndcsMODTAB<zynbMOD, 24> preamp;    // preamplifiers
  zyndcsMODTAB<zynbMOD, 4> ao;         // AO camera heads
  zyndcsMODTAB<zynbMOD, 4> dadi;       // DADI cameras
  zyndcsMODTAB<zynbMOD, 4> zodu;       // ZODU camera heads
  zyndcsMODTAB<zynbMOD, 4> tec;        // temperature controllers
  zyndcsMODTAB<zynbMOD, 4> geosnap;    // GEOSNAP modules
  zyndcsMODTAB<zyndcsSEQ0, 4> sca;     // ASIC modules (sequencer and clock/bias module in one)

  // Files `mod` in `table`; a full table refuses it (the module is deleted)
  // with "too many <kind> modules (at most <capacity>)", a null module with
  // "no <kind> module".
  template <class T, class U, int N>
  int File(zyndcsMODTAB<T, N>& table, std::unique_ptr<U> mod, const char* kind);

  // Indexes into the ADC table, longest route first; 0..23 until Initialize
  // orders the converters.
  const std::array<int, 24>& AdcOrder() const { return adcOrder_; }
  // Modules filed by AttachMod.
  const zyndcsMODTAB<zynbMOD, kMaxAddOn>& AddOn() const { return addOn_; }

  // ---- device tree ----

  // Builds one board tree per device, adds the configuration routes of the
  // side-linked devices to their master's tree, and files every module of
  // the tables into its device's tree: board index, partner links, ADC
  // order. A route the tree refuses ends it with the tree's text; a module
  // without interface or on an interface that is not one of the devices
  // ends it with "<kind> module %d has no interface device" or "<kind>
  // module %d is not on a configured device".
  int Initialize();

  // Adds an application's module after Initialize and takes it over; a
  // refused module is deleted. "no module", "too many modules" (a fifth),
  // "module has no interface device", "module is not on a configured
  // device", "no module network", or the tree's text for its route.
  int AttachMod(std::unique_ptr<zynbMOD> mod);

  // The board tree of device `i`; null outside 0..15 or before Initialize.
  zynbNET* Network(int i) const;
  // Enables the routing of every valid board tree ("error enabling network
  // for device %d - %s").
  int NetworkEnable();

  // Switches every interface to operation mode 0 (normal), 1 or 2
  // (simulation); the mode is kept only when every interface switched.
  // "error switching op.-mode on device %d - %s\n".
  int Sim(int mode);
  int Sim() const { return sim_; }

  // Deletes every module (one log line each) and every board tree; the
  // devices stay.
  void Shutdown();

  // ---- life cycle ----

  // Enable1, then Enable2(check).
  int Enable(int check);
  // Brings the devices online; on a fresh connection resets the modules and
  // enables the board trees; programs the board identities on simulated
  // links. "device %d - %s" for the first failing device, "error enabling
  // network for device %d - %s".
  int Enable1();
  // Enables the modules kind by kind, reads the board information, writes
  // the clock/bias boards' serial numbers, calibrates and (check non-zero)
  // checks them. The first failing module stops it ("CLDC module %d - %s",
  // ...).
  int Enable2(int check);
  // Resets (virtual Reset, results ignored) every module on device `dev`,
  // or every module when `dev` is NumDev().
  void SoftReset_(int dev);
  void SoftReset_() { SoftReset_(numDev_); }
  // Resets the devices, enables the board trees of those that are ready and
  // resets the modules. "error resetting device %s" with " %d" per device.
  int Reset();
  // Disables every module; "error - %s" with the kinds and numbers of the
  // modules that failed (for example "error - CLDC 2 1, ADC 3").
  int Abort();
  // An instruction file a module runs by itself, with the module as Abort
  // names it ("GEOSNAP 1").
  struct ModFile {
    std::string module;
    std::string path;
  };
  // The instruction files Abort would have the modules run now (their
  // Disable: InstrFiles), in Abort's order: what Off and Standby read.
  std::vector<ModFile> AbortFiles() const;
  // Abort, reset the connected devices, then switch every device off or to
  // standby. The abort text or "device %d - %s".
  int Off();
  int Standby();
  // Reads the clock and DC telemetry of clock/bias module `n` (1-based; 0:
  // all), or of the ASIC modules when there are any. "CLDC module index out
  // of range [0,%d]", or the module's text.
  int Refresh(int n);
  // Resets every interface device (connecting a disconnected one for the
  // time of the reset); the first failing reset write ends it.
  int ResetDev();
  // Gives every interface the levels less 2 and the xterm flag, every module
  // the levels less 1.
  void UpdateLogging();

  // ---- engineering access ----

  // Writes `count` words at `addr` along `route` through `ifc`. "no
  // i/o-device configured", "write failed - %s" (the interface's text, or
  // its text for the link's result code). Link i/o errors set the
  // device-error flag and are reported to the interface's listener.
  int WriteAddr(zynbIFC* ifc, zynb_route_t route, int addr, const int* data, int count);
  // Reads `count` words; "read failed - %s" as for WriteAddr.
  int ReadAddr(zynbIFC* ifc, zynb_route_t route, int addr, int* data, int count);
  // Procedure `code` on `module`/`channel` of `ifc`: the interface's result
  // (0 or more), or -1 with "no i/o-device configured" or "RPC failed - %s".
  int RPC(zynbIFC* ifc, int module, int channel, int code, void* payload, unsigned size, unsigned* status);
  // One word of device `dev`'s local (IOR/IOW) or configuration (PCR/PCW)
  // registers. "invalid device index", or ReadAddr's/WriteAddr's text.
  int IOR(int dev, int addr, int* value);
  int IOW(int dev, int addr, int value);
  int PCR(int dev, int addr, int* value);
  int PCW(int dev, int addr, int value);

  // Word lists typed by hand: blank-separated numbers (any notation), hop
  // codes 1..8 first, then the address, then the count (ReadBuffer) or the
  // data words (WriteBuffer). Runs of blanks count as one separator.
  static constexpr int kMaxReadWords = 128;
  static constexpr int kMaxWriteWords = 8192;
  // Reads at most 128 words into `data` (room for 128); `got` receives the
  // count used. "invalid device index", "too large header", "no data
  // specified" (no count, or a count below 1), "no header specified", or
  // ReadAddr's text.
  int ReadBuffer(int dev, const char* text, int* data, int* got);
  // Writes the list through WriteBuffer(ifc, words, n). Never writes a
  // shortened list: "invalid number <%s>" for a word that is not a number,
  // "too many data words (at most 8192)"; "no data specified" for an empty
  // text; "invalid device index".
  int WriteBuffer(int dev, const char* text);
  // Writes a raw list (hop codes, address, data; hop code 8 ends the route
  // and writes the next word to address 0). "no header specified", "invalid
  // route - too large header", "invalid address (0x%08x)", "no data
  // specified". The AO camera heads on the same route check the write first
  // (CkAddrCB, a refusal stops it with their text) and mirror it after
  // (WrAddrCB).
  int WriteBuffer(zynbIFC* ifc, const int* words, int n);

  // ---- settings and state ----

  // Set when an operation failed on an interface with a link error; cleared
  // by Initialize and by a successful Enable1, Reset, Off or Standby. Kept
  // for the application.
  int DevErr() const { return devErr_; }
  void DevErr(int flag) { devErr_ = flag; }

  // Handed to every interface by Initialize (not owned).
  void Watchdog(zynbWATCHDOG* watchdog) { watchdog_ = watchdog; }
  zynbWATCHDOG* Watchdog() const { return watchdog_; }
  // The server's service interface: every interface's listener and the
  // destination of the controller's log lines. Null: none.
  void Service(zynbSERVICE* service) { service_ = service; }
  zynbSERVICE* Service() const { return service_; }
  // Where the clock/bias boards raise their alarms (not owned; null:
  // nowhere). Handed to every clock/bias board when it is filed and with
  // the logging levels; setting it hands it at once to the boards already
  // filed, so that none keeps a sink that is going away.
  void AlarmSink(zyndcsALARM_SINK* sink);
  zyndcsALARM_SINK* AlarmSink() const { return alarmSink_; }

  // Abort mark: set by the server around Abort() and Reset() at shutdown.
  int AbortMark() const { return abortMark_; }
  void AbortMark(int mark) { abortMark_ = mark; }

  // Programs the board identity (register 0x1002) of the modules on
  // simulated links; nothing on a real link.
  int BoardType_(zynbMOD* mod, int type, int revision, int tail);
  int ConfigureBoardTypes_();

 protected:
  void VerboseCB(const std::string& text, int level) override;
  void LogCB(const std::string& text, int level) override;

 private:
  void Init_();
  // A line to the verbose output and to the log, as the levels allow.
  void Say_(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int Fail_(int line);
  int Fail_(int line, const std::string& text);
  // The device number of `mod`'s interface, or -1 (no interface, or not one
  // of the devices).
  int DevOf_(const zynbMOD* mod) const;
  // Files one module into its device's tree.
  int FileMod_(zynbMOD* mod, const char* kind, int k);
  // Hands a module the controller's levels less 1.
  void HandDown_(zynbMOD* mod) const;
  void LinkPeers_(zynbMOD* mod, bool cldc, bool seqs);
  void OrderAdc_();
  // Enables the valid board trees of the devices marked in `ready` (all
  // when null), devices without side link first. Keeps the first failure
  // in `first`; with `failedList` each failure is also logged and its
  // device number appended (" %d"). False when one failed.
  bool EnableNets_(const std::array<bool, kMaxDevices>* ready, std::string& first, std::string* failedList);
  // Brings the modules of `table` online; the first failure is its error
  // behind `prefix` (a format of the module number, "ZYN2 %d - ").
  int EnableKind_(const zyndcsMODLIST& table, int check, const char* prefix);
  int Down_(bool standby);
  // The module kinds in the order Abort disables them, with the names its
  // text gives them; clock/bias boards go down from the last to the first.
  struct StopKind {
    const zyndcsMODLIST* table;
    const char* name;
    bool reverse;
  };
  std::array<StopKind, 13> StopKinds_() const;
  int TelRefresh_(zyndcsCLDC0* mod, int k);
  // The outcome of a register access: the call's return `rc` and the link's
  // `result` word; `what` is "read" or "write".
  int AccessResult_(zynbIFC* ifc, int line, const char* what, int rc, int result);
  // One word of an interface board register through hop `hop`.
  int IfcReg_(int dev, int hop, int addr, int* read, const int* write);

  std::array<zynbIFC*, kMaxDevices> dev_{};
  int numDev_ = 0;
  int devErr_ = 0;
  std::array<int, 24> adcOrder_{};
  int sim_ = 0;
  std::array<std::unique_ptr<zynbNET>, kMaxDevices> net_;
  zyndcsMODTAB<zynbMOD, kMaxAddOn> addOn_;
  zynbWATCHDOG* watchdog_ = nullptr;
  zynbSERVICE* service_ = nullptr;
  zyndcsALARM_SINK* alarmSink_ = nullptr;
  int abortMark_ = 0;
};

template <class T, class U, int N>
int zyndcsCTRL::File(zyndcsMODTAB<T, N>& table, std::unique_ptr<U> mod, const char* kind) {
  if (!mod) return ErrMsg("no %s module", kind);
  if (table.Full()) return ErrMsg("too many %s modules (at most %d)", kind, N);
  table.Add(std::unique_ptr<T>(std::move(mod)));
  return Success();
}
