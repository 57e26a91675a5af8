// A front-end module: a board, or a function block on a board, reached
// through an interface (zynbIFC) along a route (zynb_route_t).
//
// zynbMOD is the base class of every device class (clock/bias boards,
// sequencers, ADC boards, preamplifiers, shutters, camera heads). It offers
// register access on the module's route, procedure calls to the module's
// firmware, the identity and temperature registers, and hooks that the
// device classes override.
//
// Results: the register and life-cycle operations return Success() (0) or
// the result of BailOut after writing the message into the error buffer
// (ErrMsg()); callers compare with Success(). RPC returns the interface's
// result (a byte count, or negative on failure).
//
// Ownership: a module constructed without an interface creates its own
// ("/dev/zyn0_com") and deletes it with itself; a module given an interface
// only uses it, and the interface must outlive the module. Copies never own
// the interface.
//
// Threads: no locks; a module is used by one thread at a time (the server's
// command thread).
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbRoute.h"
#include "zynb/zynbJudgedFile.h"
#include "zynb/zynbOBJ.h"

// An instruction file as a module keeps it: its path, and whether a voice
// that runs no script through a file it names gave it (the script gate of
// zynb/zynbOBJ.h, asked when the name is stored).
struct zynbInstrFile {
  std::string path;
  bool untrusted = false;
  // The judgement a judge on this thread made of `path` when it was named
  // (zynbJudgedStoredOf), and the keyword that named it: LoadNamed reads a
  // stored file a client without login named only when the file opened
  // passes that judgement again.
  zynbJudgedStored judged;
  std::string what;
  // `path` as named by the voice applying text now (keyword `what`).
  static zynbInstrFile Named(std::string path, std::string what = {});
  // `path` stored over `before`: as Named, except that the server's own
  // word storing the same path again (a configuration handing back what it
  // read from the module) keeps who named it and the judgement made then.
  static zynbInstrFile Stored(const zynbInstrFile& before, std::string path, std::string what = {});
  bool empty() const { return path.empty(); }
};

class zynbMOD : public zynbOBJ {
 public:
  static constexpr size_t kMaxName = 63;

  // Registers every board answers.
  static constexpr int kRegIdentity = 0x1002;
  static constexpr int kRegTemperature = 0x100C;

  // A module with its own interface on the default device.
  explicit zynbMOD(const zynb_route_t& route);
  // A module reached through `ifc` (not owned); a null `ifc` makes the
  // module create and own its interface as above.
  zynbMOD(zynbIFC* ifc, const zynb_route_t& route);
  // Copies interface pointer, route, name, identity, module id and FITS flag;
  // the copy never owns the interface. The copy's object base is fresh.
  zynbMOD(const zynbMOD& other);
  // The same copy; the object base of the target stays as it was. An
  // interface the target owns stays alive until the target is destroyed.
  zynbMOD& operator=(const zynbMOD& other);
  // Deletes the interface when the module owns it.
  ~zynbMOD() override;

  // ---- hooks for the device classes ----

  // Asked before every register write of an instruction file; Success()
  // allows it (the default allows everything).
  virtual int CkAddrCB(int addr, const int* data, int count);
  // Told after every such write (the default does nothing).
  virtual void WrAddrCB(int addr, const int* data, int count);
  // Executes an instruction file (docs/instruction-files.md) on the module,
  // line by line, stopping at the first failing line; the lines before it
  // stay executed. Messages name the file without directories and the line
  // ("invalid instruction - init.txt line 7"). Fails without reading when
  // the interface is not connected.
  virtual int Load(const char* file);
  // The number of the first TASK line of instruction file `path` (a path,
  // not searched), read as Load reads it: 0 when the file has none, -1
  // when it cannot be read. Lets a caller refuse a file that would run a
  // script before any of its lines is executed.
  static int TaskLine(const std::string& path);
  // Load for an instruction file kept with who named it. A file an
  // untrusted voice named is read as a regular file only, and a TASK line
  // in it asks the script gate about the file as opened (its real path)
  // before any line of the file runs: the gate's refusal fails the load
  // with "permission denied - TASK line <n> of <file> requires login -
  // <reason>". The question is asked at every load, so a TASK line added
  // after the name was stored is caught, and so is a file moved into a
  // place the gate refuses. A file judged when it was named is judged
  // again at each load, by the rule it was judged by, on the file opened
  // for the load: one that does not pass is refused, "<path> - <reason>"
  // (zynbJudgedCheck).
  int LoadNamed(const zynbInstrFile& file);
  // When a module runs instruction files of its own.
  enum class InstrWhen { kEnable, kDisable };
  // The instruction files Enable or Disable would run now, in the order
  // they run them (none by default). A device class that runs files of its
  // own runs exactly these (RunInstrFiles), so that a caller can open them
  // before a state change reads them, and the two cannot drift apart.
  virtual std::vector<zynbInstrFile> InstrFiles(InstrWhen when) const;
  // Runs InstrFiles(when) in order with LoadNamed; the first failure ends
  // it with the loader's text.
  int RunInstrFiles(InstrWhen when);
  virtual void CV(int channel, double value);
  virtual int Reset();
  virtual int Disable();
  virtual int Enable(int on);

  // ---- interface and route ----

  zynbIFC* Dev() const { return ifc_; }
  // Uses `ifc` from now on (not owned). The interface in use is deleted
  // first when the module owns it, unless it is `ifc` itself.
  void Dev(zynbIFC* ifc);
  // 1 when the module deletes its interface.
  int OwnsDev() const { return owned_ != nullptr && owned_.get() == ifc_ ? 1 : 0; }
  const zynb_route_t& Route() const { return route_; }

  // The interface's Connected(); 0 without an interface.
  int Connected() const;
  // The interface's simulation mode; 1 without an interface.
  int Sim() const;
  // The board number of the route: hops - 1, or -1 for a route of no or
  // more than 16 hops.
  int Board() const { return route_.Board(); }
  // The interface's back-plane setting; 0 without an interface.
  int BackPlane() const;

  // ---- registers on the module's route ----

  // "no i/o-device", "read failed (0x%08x) - <interface text>".
  int ReadAddr(int addr, int* data, int count);
  // "no i/o-device specified", "write failed (0x%08x) - <interface text>".
  // At verbose or log level 3 or more the write is traced (except address
  // 0x400).
  int WriteAddr(int addr, const int* data, int count);
  // `count` 64-bit values, two words each (not traced).
  int ReadAddr64(int addr, unsigned long* data, int count);
  int WriteAddr64(int addr, const unsigned long* data, int count);

  // ---- procedure calls ----

  // Calls procedure `code` on channel `channel` (0 "AMC", 1 "RTM") of the
  // module's board through the interface. On failure the interface's text
  // gets " (module-%d %s req=0x%08x)" appended; the result is returned
  // unchanged. "no i/o-device" and -1 without an interface.
  int RPC(int channel, int code, void* payload, unsigned int size, unsigned int* status);
  // Copies `count` items of `size` bytes in the interface's payload byte
  // order. "no i/o-device" without an interface (nothing is copied).
  int RpcCopy(void* dst, const void* src, unsigned long size, unsigned long count);

  // ---- identity, temperature, error states ----

  // Reads the identity register. A connected board that does not answer
  // (without a link error) gives identity 0.
  int Initialize();
  int Identity() const { return identity_; }
  // Bits 0-7, 8-11 and 12-19 of the identity word.
  const std::array<int, 3>& IdentityFields() const { return idField_; }

  // Reads the board temperature in degrees Celsius.
  int Temperature(double* celsius);
  // Degrees Celsius of a raw temperature register word: a word with 0xB1 in
  // bits 24-31 carries a signed 16-bit value in units of 1/16 degree
  // (limited to -55..125 degrees), any other word a 10-bit reading of an
  // absolute-temperature sensor.
  static double TemperatureOf(int word);

  // Reports an error state of this module to the interface's listener.
  void ErrState(const char* text, int id);

  // ---- settings kept for the server ----

  const std::string& Name() const { return name_; }
  void Name(std::string_view name);  // cut at 63 characters
  // Index in the interface's board tree (bits 0-15) and interface device
  // number (from bit 16); -1 until the server sets it.
  int ModuleId() const { return moduleId_; }
  void ModuleId(int id) { moduleId_ = id; }
  // Whether the module's status goes into data-file headers.
  int Fits() const { return fits_; }
  void Fits(int flag) { fits_ = flag; }

 protected:
  // A module's texts go where its interface's go: to the interface's
  // listener (verbose: Logger 1, log: Logger 2); without a listener the
  // object base's defaults apply.
  void VerboseCB(const std::string& text, int level) override;
  void LogCB(const std::string& text, int level) override;

 private:
  void Init_();
  void CopyFrom_(const zynbMOD& other);
  int Fail_(int line);
  void TraceWrite_(int addr, const int* data, int count);
  // One cleaned line of an instruction file `name` (without directories).
  int LoadChannelMap_(const std::string& line, const std::string& name, int number);
  int LoadTask_(const std::string& line, const std::string& name, int number);
  int LoadRpc_(const std::string& line, const std::string& name, int number);
  int LoadRegister_(const std::string& line, const std::string& name, int number);
  // Puts " - <name> line <number>" behind the error text, or behind
  // `text`, and fails at `at` (zynbErrFit decides what is cut).
  int LoadFail_(const std::string& name, int number, int at);
  int LoadFail_(const zynbErrText& text, const std::string& name, int number, int at);
  // Load and LoadNamed: `untrusted` as zynbInstrFile says.
  int LoadFile_(const char* file, bool untrusted);
  // The lines of the open file `f` (named `name`) in turn.
  int LoadLines_(std::FILE* f, const std::string& name);

  std::unique_ptr<zynbIFC> owned_;  // the interface this module created
  zynbIFC* ifc_ = nullptr;
  zynb_route_t route_;
  std::string name_;
  int identity_ = 0;
  std::array<int, 3> idField_{};
  int moduleId_ = -1;
  int fits_ = 1;
};
