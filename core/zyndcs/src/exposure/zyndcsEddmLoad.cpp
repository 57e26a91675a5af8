// Loading and unloading driver modules. A module is checked by its
// signature before any factory of it is looked at; a module that offers
// nothing usable is closed again, so a refused load leaves no handle open.
#include <cstdint>
#include <cstring>

#include "zyn/core/zyndcsEDDM.h"
#include "zynb/zynbDL.h"
#include "zynb/zynbStr.h"

namespace {

// Opens driver libraries, enters their factories in the table, and takes them out again before a
// library is closed. Load() checks the signature, then registers the one symbol asked for, the
// names in the module's list, or the symbol named like the module. The factories live inside the
// library, so its handle has to stay open while a table entry points into it. Unload() accepts a
// driver name, a module name or a module with a symbol; an empty name or "all" means every module.
bool IsAll(const std::string& name) { return name.empty() || name == "all" || name == "ALL" || name == "All"; }

}  // namespace

int zyndcsEDDM::CloseModule_(void* handle, const std::string& module) {
  Line_("zyndcsEDDM: unloading module <%s>\n", module.c_str());
  if (zynbDlClose(handle) == 0) return 0;
  // The loader's text is fetched before anything else runs and serves both the log line and the
  // error.
  const std::string text = zynbDlError();
  Line_("zyndcsEDDM: %s\n", text.c_str());
  return SetErr(text);
}

// The cast cannot be checked here, so the caller must have verified the module's signature. Handle
// and names are set before Register(), since later look-ups and unloading find the entry by them.
int zyndcsEDDM::RegisterSymbol_(void* address, void* handle, const std::string& module, const std::string& symbol) {
  auto* factory = static_cast<zyndcsFACTORY*>(address);
  Line_("zyndcsEDDM: registering <%s> driver\n", factory->name.c_str());
  factory->module = handle;
  factory->moduleName = zynbStrCut(module, zyndcsFACTORY::kMaxName);
  factory->symbol = zynbStrCut(symbol, zyndcsFACTORY::kMaxName);
  return Register(factory);
}

int zyndcsEDDM::Load(const char* moduleArg, const char* symbolArg) {
  const std::string module = zynbStrOrEmpty(moduleArg);
  // The name goes into the loader's file name: a path would open any
  // shared object on the host and run its constructors.
  if (!ValidModuleName(module)) return SetErr("invalid module name");
  const bool single = symbolArg != nullptr && symbolArg[0] != '\0';
  // Without a symbol the module's own name is the one to look up, unless the module has a list.
  const std::string symbol = zynbStrCut(single ? zynbStrOrEmpty(symbolArg) : module, 255);

  void* handle = nullptr;
  bool opened = false;
  const zyndcsFACTORY* loaded = nullptr;
  for (size_t i = 0; i < used_ && loaded == nullptr; ++i)
    if (table_[i] != nullptr && table_[i]->placeholder == 0 && table_[i]->moduleName == module) loaded = table_[i];
  // Loading a whole module twice is refused, while a single further symbol goes on with the handle
  // already open.
  if (!single && loaded != nullptr) return ErrMsg("module <%s> is already loaded", module.c_str());

  if (single && loaded != nullptr) {
    // A further factory of a module that is loaded already: it stays
    // loaded whatever happens to this symbol.
    handle = loaded->module;
    if (handle == nullptr) return SetErr("invalid module linking handle");
  } else {
    Line_("zyndcsEDDM: loading module <%s>\n", module.c_str());
    handle = zynbDlOpen(zynbFmt("lib%s.so", module.c_str()));
    if (handle == nullptr) return SetErr(zynbDlError());
    opened = true;

    zynbDlError();
    // The module name is part of the signature's symbol: for "cam" the file is libcam.so and the
    // symbol _zyndcs_expdrv_cam, so a library that was merely renamed is rejected.
    const auto* signature = static_cast<const int64_t*>(zynbDlSym(handle, zynbFmt("_zyndcs_expdrv_%s", module.c_str())));
    if (signature == nullptr || *signature != kSignature) {
      CloseModule_(handle, module);
      // The error is set after closing, which may set one of its own. The signature is only
      // compared with null here, as its memory may be gone with the library.
      return ErrMsg(signature == nullptr ? "module <%s> rejected - no signature" : "module <%s> rejected - wrong signature",
                    module.c_str());
    }

    if (!single) {
      const auto* list = static_cast<const char*>(zynbDlSym(handle, zynbFmt("%s_LIST", module.c_str())));
      if (list != nullptr) {
        int registered = 0;
        // The list is a row of fields of kListEntry bytes each, ended by a field that starts with
        // a zero byte. A name may fill its field without a terminator, hence strnlen.
        for (const char* entry = list; entry[0] != '\0'; entry += kListEntry) {
          const std::string name(entry, strnlen(entry, kListEntry));
          zynbDlError();
          void* address = zynbDlSym(handle, name);
          if (address == nullptr) {
            Line_("zyndcsEDDM: driver <%s> not found\n", name.c_str());
            if (const std::string text = zynbDlError(); !text.empty()) Line_("zyndcsEDDM: %s\n", text.c_str());
            continue;
          }
          if (RegisterSymbol_(address, handle, module, name) != 0) {
            // Closing is possible only while nothing is registered; otherwise the table would
            // point into an unloaded library. The reason is saved because closing can overwrite
            // it.
            if (registered == 0) {
              const std::string reason = ErrText();
              CloseModule_(handle, module);
              return SetErr(reason);
            }
            return -1;  // the module keeps the factories registered so far
          }
          ++registered;
        }
        if (registered > 0) return 0;
        CloseModule_(handle, module);
        return ErrMsg("no exposure driver found in module <%s>", module.c_str());
      }
    }
  }

  // Reads off any older loader error, so that the text fetched after a failed look-up belongs to
  // that look-up.
  zynbDlError();
  void* address = zynbDlSym(handle, symbol);
  int result = -1;
  if (address != nullptr) {
    result = RegisterSymbol_(address, handle, module, symbol);
  } else {
    const std::string text = zynbDlError();
    if (text.empty())
      ErrMsg("invalid driver symbol <%s>", symbol.c_str());
    else
      SetErr(text);
  }
  // A handle borrowed from an earlier load is left open, because other entries still depend on it.
  if (result != 0 && opened) {
    const std::string reason = ErrText();
    CloseModule_(handle, module);
    SetErr(reason);
  }
  return result;
}

int zyndcsEDDM::Unload(const char* nameArg, const char* symbolArg) {
  const std::string name = zynbStrOrEmpty(nameArg);
  if (IsAll(name)) return Unload();
  const bool bySymbol = symbolArg != nullptr && symbolArg[0] != '\0';

  zyndcsFACTORY* factory = nullptr;
  for (size_t i = 0; i < used_ && factory == nullptr; ++i) {
    zyndcsFACTORY* entry = table_[i];
    if (entry == nullptr) continue;
    // A driver name is tried before a module name. If module "m" holds drivers "m" and "n", the
    // first Unload("m") removes driver "m" only, and a second one finds no such driver and removes
    // the module.
    if (!bySymbol && entry->name == name) factory = entry;
    if (bySymbol && entry->module != nullptr && entry->symbol == symbolArg && entry->moduleName == name)
      factory = entry;
  }

  if (factory != nullptr) {
    if (factory->placeholder != 0 || factory->module == nullptr)
      return ErrMsg("driver <%s> cannot be unloaded", factory->name.c_str());
    // Both are copied now: the factory's handle is reset below, and the factory itself goes away
    // with the library.
    const std::string module = factory->moduleName;
    void* handle = factory->module;
    Line_("zyndcsEDDM: unregistering driver <%s>\n", factory->name.c_str());
    if (Unregister(factory) != 0) return -1;
    factory->module = nullptr;
    RemoveParam_(module);
    for (size_t i = 0; i < used_; ++i)
      if (table_[i] != nullptr && table_[i]->module == handle) return 0;  // others of the module remain
    return CloseModule_(handle, module);
  }

  // Cut to the same length as the stored moduleName, otherwise a longer name could not match.
  const std::string module = zynbStrCut(name, zyndcsFACTORY::kMaxName);
  Line_("zyndcsEDDM: unregistering module <%s>\n", module.c_str());
  void* handle = Unregister(module.c_str());
  if (handle == nullptr) return -1;
  RemoveParam_(module);
  return CloseModule_(handle, module);
}

int zyndcsEDDM::Unload() {
  Line_("zyndcsEDDM: unloading all driver modules\n");
  while (const zyndcsFACTORY* factory = Next()) {
    const std::string module = factory->moduleName;
    // Stopping at a failure is necessary, since Next() would return the same entry again, for
    // instance when a driver is in use.
    if (Unload(module.c_str(), nullptr) != 0) return -1;
  }
  return 0;
}
