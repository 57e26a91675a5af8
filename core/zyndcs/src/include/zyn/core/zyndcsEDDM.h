// The exposure-driver deployment manager: the registry of driver factories
// and the loader of driver modules.
//
// A driver module is a shared library "lib<M>.so" (M: the module name)
// that exports
//   - "_zyndcs_expdrv_<M>": a 64-bit integer equal to kSignature; a module
//     without it, or with another value, is closed again before any of its
//     factories is touched;
//   - optionally "<M>_LIST": an array of 64-character entries, each the
//     symbol name of one factory object, ended by an entry whose first
//     character is 0;
//   - the factory objects: objects of classes derived from zyndcsFACTORY,
//     compiled against the same zyndcsFACTORY and zyndcsEXPDRV headers
//     (their member and virtual-slot order is the module interface). A
//     module without a list exports one factory under its own name M (or
//     under the symbol given to Load).
// Module names are plain file names (letters, digits, "_", "-", "."; not
// starting with "."): the name is put into "lib%s.so" and must never
// reach another directory.
//
// Ownership: the manager owns only the name-only entries it creates itself
// (placeholder 1); built-in factories are globals of the library, module
// factories live inside their modules. Only the server's main-loop thread
// uses the manager: it has no lock.
//
// Every operation returns 0 (or a non-null pointer) on success and -1 (or
// null) with the reason in ErrMsg(), unless its comment says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsFACTORY.h"
#include "zynb/zynbOBJ.h"

class zynbPARAM_LIST;
class zyndcsACQ_SERVICE;

class zyndcsEDDM : public zynbOBJ {
 public:
  static constexpr size_t kDefaultCapacity = 64;
  static constexpr int64_t kSignature = 30936984;
  static constexpr size_t kListEntry = 64;  // bytes of one "<M>_LIST" entry

  zyndcsEDDM() : zyndcsEDDM(kDefaultCapacity) {}
  explicit zyndcsEDDM(unsigned long capacity);
  // A copy is an empty manager of the other's capacity: registrations
  // (and with them module handles) are never shared.
  zyndcsEDDM(const zyndcsEDDM& other);
  zyndcsEDDM& operator=(const zyndcsEDDM& other);
  // Deletes the name-only entries; modules stay as they are.
  ~zyndcsEDDM() override;

  // Stores a factory ("invalid driver" for null or an empty name; the
  // refusals of the slot search otherwise).
  int Register(zyndcsFACTORY* factory);
  // Stores a name-only entry that the manager owns ("invalid driver name").
  int Register(const char* name);
  // Empties the slot of the factory of `factory`'s name.
  int Unregister(zyndcsFACTORY* factory);
  // Empties the slots of every factory of module `module` and returns its
  // handle; null when a factory of it is in use or none is registered.
  void* Unregister(const char* module);

  zyndcsFACTORY* Factory() const { return current_; }
  zyndcsFACTORY* Factory(const char* name);
  zyndcsFACTORY* Factory(const char* symbol, const char* module);
  // The first factory in slot order whose name is a prefix of `name`; it
  // becomes the current one.
  zyndcsFACTORY* Select(const char* name);
  zyndcsFACTORY* Module(const char* module);
  // The first factory in slot order that came from a module; null when none.
  zyndcsFACTORY* Next() const;
  // The names of the factories (List) / their distinct module names
  // (ModList), in slot order, each followed by a line feed.
  int List(std::string& out) const;
  int ModList(std::string& out) const;

  // Loads module `module`: every factory of its list, or the one factory
  // of `symbol` (the module name when null or empty). With a symbol and the
  // module already loaded, that further factory is registered on the same
  // handle.
  int Load(const char* module, const char* symbol);
  // Unloads a driver (by name, or by symbol within module `name`), a whole
  // module, or with an empty name or "all" every module.
  int Unload(const char* name, const char* symbol);
  int Unload();

  // Whether `name` may go into "lib%s.so": letters, digits, "_", "-" and
  // "."; not empty, not starting with ".", at most 63 characters.
  static bool ValidModuleName(const std::string& name);

  // The server's module parameter list (the DET.EXP.DRVLIB<i> entries).
  void ModuleParams(zynbPARAM_LIST* list) { moduleParams_ = list; }
  zynbPARAM_LIST* ModuleParams() const { return moduleParams_; }
  void Service(zyndcsACQ_SERVICE* service) { service_ = service; }
  zyndcsACQ_SERVICE* Service() const { return service_; }

  size_t Capacity() const { return table_.size(); }
  size_t Used() const { return used_; }

 private:
  // The slot for a new factory named `name`: a free one below the
  // high-water mark, else the next one. -1 with the text when the name is
  // empty or taken, or the table is full.
  long GetSlot_(const std::string& name);
  // Empties DET.EXP.DRVLIB<i> entries naming `module`.
  void RemoveParam_(const std::string& module);
  // Registers the factory object at `address` as symbol `symbol` of
  // module `module` on `handle`.
  int RegisterSymbol_(void* address, void* handle, const std::string& module, const std::string& symbol);
  // Closes a module handle, logging "unloading module" first; a failure
  // is logged with the loader's text. 0, or -1.
  int CloseModule_(void* handle, const std::string& module);
  void Line_(const char* format, ...) __attribute__((format(printf, 2, 3)));

  zynbPARAM_LIST* moduleParams_ = nullptr;
  size_t used_ = 0;
  std::vector<zyndcsFACTORY*> table_;
  zyndcsFACTORY* current_ = nullptr;
  std::vector<std::unique_ptr<zyndcsFACTORY>> owned_;  // the name-only entries
  zyndcsACQ_SERVICE* service_ = nullptr;
};

// The library's manager (64 slots).
extern zyndcsEDDM _deployer;
