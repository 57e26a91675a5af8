// Exposure-driver factories: objects that make drivers by name.
//
// A factory is built into the library or exported by a loadable driver
// module (an object of a class derived from zyndcsFACTORY). The deployment
// side records which module holds it; the server calls Make and owns the
// driver it returns.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "zyn/core/zyndcsEXPDRV.h"
#include "zynb/zynbFB.h"

class zyndcsCTRL;
class zyndcsACQ;

// What the server hands a factory: its controller (null when none) and its
// acquisition proxies.
struct zyndcs_system_t {
  static constexpr int kMaxAcq = 8;
  zyndcsCTRL* controller = nullptr;
  std::array<zyndcsACQ*, kMaxAcq> acq{};
  int count = 0;  // proxies in `acq`
};

class zyndcsFACTORY {
 public:
  static constexpr size_t kMaxName = 63;      // name, moduleName, symbol
  static constexpr size_t kMaxErrText = 255;  // errText

  // Copies the name (cut at kMaxName); every other member is empty.
  explicit zyndcsFACTORY(const char* name);
  virtual ~zyndcsFACTORY() = default;
  zyndcsFACTORY(const zyndcsFACTORY&) = delete;
  zyndcsFACTORY& operator=(const zyndcsFACTORY&) = delete;

  // Makes a driver for `name` on `system` with feedback channel `fb`; the
  // caller owns it, and must check its `ready`. Null with `errText` set when
  // no driver can be made. The base class has no creator: "factory provides
  // no creator method".
  virtual std::unique_ptr<zyndcsEXPDRV> Make(const char* name, const zyndcs_system_t& system, const zynb_fb_t& fb);

  // Sets `errText` (cut at kMaxErrText).
  void SetErr(const std::string& text);

  std::string name;          // driver name; the prefix that selects the factory
  void* module = nullptr;    // handle of the module exporting it (null: built in)
  std::string moduleName;    // that module's name
  std::string symbol;        // the exported symbol of this object
  int inUse = 0;             // 1 while a driver it made is installed
  std::string errText;       // why the last Make failed
  int placeholder = 0;       // 1 for a name-only entry (never asked to Make)
};
