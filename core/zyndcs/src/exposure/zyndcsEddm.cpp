// The deployment manager's registry: slots, registration, look-ups and
// listings. Loading and unloading modules is in zyndcsEddmLoad.cpp.
#include <cctype>
#include <cstdarg>
#include <cstring>

#include "zyn/core/zyndcsEDDM.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"

// Keeps the table of exposure-driver factories from which the server picks when it installs a
// driver. Registration goes through GetSlot_, which refuses a name already present and hands out a
// free slot; look-ups scan the slots below used_ and skip the empty ones. Factories registered by
// pointer stay with whoever made them, while name-only entries are owned here. Select() remembers
// its hit in current_, and both Unregister() overloads clear that pointer when its entry goes. The
// module overload also returns the library handle, which the caller has to close afterwards.
zyndcsEDDM _deployer;

zyndcsEDDM::zyndcsEDDM(unsigned long capacity) : table_(capacity, nullptr) { ClassName("zyndcsEDDM"); }

// Only the capacity is taken over. The entries are raw pointers, some of them into the other
// object's owned_, and would dangle in a copy that outlives it.
zyndcsEDDM::zyndcsEDDM(const zyndcsEDDM& other) : zynbOBJ(), table_(other.table_.size(), nullptr) {
  ClassName("zyndcsEDDM");
}

zyndcsEDDM& zyndcsEDDM::operator=(const zyndcsEDDM& other) {
  if (this == &other) return *this;
  table_.assign(other.table_.size(), nullptr);
  owned_.clear();
  used_ = 0;
  current_ = nullptr;
  moduleParams_ = nullptr;
  return *this;
}

zyndcsEDDM::~zyndcsEDDM() = default;  // owned_ holds the name-only entries

void zyndcsEDDM::Line_(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = zynbVFmt(format, args);
  va_end(args);
  // The finished text is passed through "%s", so a percent sign in a driver name or loader message
  // is not read as a format again.
  Verbose(0, "%s", text.c_str());
}

// Without a slash in the accepted set a name cannot carry a path: "cam-2.1" passes, "a/b" and
// ".cam" do not. The cast keeps isalnum defined for characters with a negative value.
bool zyndcsEDDM::ValidModuleName(const std::string& name) {
  if (name.empty() || name.size() > zyndcsFACTORY::kMaxName || name[0] == '.') return false;
  for (const char c : name)
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_' && c != '-' && c != '.') return false;
  return true;
}

// Finds the index for a new entry, negative on failure. The duplicate check covers the whole used
// range before a gap is considered, since the same name may sit behind the first gap.
long zyndcsEDDM::GetSlot_(const std::string& name) {
  if (name.empty()) return SetErr("invalid driver name");
  for (size_t i = 0; i < used_; ++i)
    if (table_[i] != nullptr && table_[i]->name == name) return ErrMsg("driver <%s> is already registered", name.c_str());
  for (size_t i = 0; i < used_; ++i)
    if (table_[i] == nullptr) return static_cast<long>(i);
  if (used_ >= table_.size()) return SetErr("maximum number of drivers exceeded");
  // The used range grows only when it has no gap. With used_ at 3 and slot 1 empty the result is 1
  // and used_ stays 3; with no gap it is 3 and used_ becomes 4.
  return static_cast<long>(used_++);
}

int zyndcsEDDM::Register(zyndcsFACTORY* factory) {
  if (factory == nullptr || factory->name.empty()) return SetErr("invalid driver");
  Line_("zyndcsEDDM: registering exposure driver factory <%s>\n", factory->name.c_str());
  const long slot = GetSlot_(factory->name);
  if (slot < 0) return -1;
  // The pointer itself is stored, so the factory must stay alive until it is unregistered.
  table_[static_cast<size_t>(slot)] = factory;
  return 0;
}

int zyndcsEDDM::Register(const char* name) {
  // The name is cut before the duplicate check, so that the check sees the same text that the
  // entry is built from.
  const std::string text = zynbStrCut(zynbStrOrEmpty(name), zyndcsFACTORY::kMaxName);
  if (text.empty()) return SetErr("invalid driver name");
  Line_("zyndcsEDDM: registering exposure driver factory <%s>\n", text.c_str());
  const long slot = GetSlot_(text);
  if (slot < 0) return -1;
  auto entry = std::make_unique<zyndcsFACTORY>(text.c_str());
  // The mark makes both Unregister() overloads leave the entry alone, and driver selection then
  // builds one of the server's own drivers instead of calling Make().
  entry->placeholder = 1;
  table_[static_cast<size_t>(slot)] = entry.get();
  owned_.push_back(std::move(entry));
  return 0;
}

int zyndcsEDDM::Unregister(zyndcsFACTORY* factory) {
  if (factory == nullptr) return SetErr("invalid driver factory");
  if (factory->name.empty()) return SetErr("invalid driver");
  for (size_t i = 0; i < used_; ++i) {
    zyndcsFACTORY* entry = table_[i];
    // The match is by name, not by address; the checks below look at the entry in the table.
    if (entry == nullptr || entry->name != factory->name) continue;
    if (entry->placeholder != 0) return ErrMsg("driver <%s> cannot be unregistered", entry->name.c_str());
    if (entry->inUse != 0) return ErrMsg("driver <%s> is still in use", entry->name.c_str());
    if (current_ == entry) current_ = nullptr;
    // used_ is not lowered: later entries keep their index, and GetSlot_ fills the gap at the next
    // registration.
    table_[i] = nullptr;
    return 0;
  }
  return ErrMsg("driver <%s> is not registered", factory->name.c_str());
}

void* zyndcsEDDM::Unregister(const char* module) {
  const std::string name = zynbStrOrEmpty(module);
  if (name.empty()) {
    ErrMsg("module <%s> is not loaded", name.c_str());
    return nullptr;
  }
  // Nothing goes unless the whole module can go.
  for (size_t i = 0; i < used_; ++i) {
    const zyndcsFACTORY* entry = table_[i];
    if (entry != nullptr && entry->placeholder == 0 && entry->moduleName == name && entry->inUse != 0) {
      ErrMsg("driver <%s> is still in use", entry->name.c_str());
      return nullptr;
    }
  }
  // The second pass empties the module's slots and keeps its handle for the caller, because after
  // this no entry leads to the library any more.
  void* handle = nullptr;
  for (size_t i = 0; i < used_; ++i) {
    zyndcsFACTORY* entry = table_[i];
    if (entry == nullptr || entry->placeholder != 0 || entry->moduleName != name) continue;
    if (entry->module != nullptr) handle = entry->module;
    if (current_ == entry) current_ = nullptr;
    table_[i] = nullptr;
  }
  if (handle == nullptr) ErrMsg("module <%s> is not loaded", name.c_str());
  return handle;
}

zyndcsFACTORY* zyndcsEDDM::Factory(const char* name) {
  const std::string text = zynbStrOrEmpty(name);
  if (text.empty()) {
    SetErr("invalid driver name");
    return nullptr;
  }
  for (size_t i = 0; i < used_; ++i)
    if (table_[i] != nullptr && table_[i]->name == text) return table_[i];
  ErrMsg("driver <%s> is not defined", text.c_str());
  return nullptr;
}

// An empty module name matches any module; the first slot with the symbol wins. Entries without a
// library handle are passed over.
zyndcsFACTORY* zyndcsEDDM::Factory(const char* symbol, const char* module) {
  const std::string sym = zynbStrOrEmpty(symbol);
  const std::string mod = zynbStrOrEmpty(module);
  if (sym.empty()) {
    SetErr("invalid driver symbol name");
    return nullptr;
  }
  for (size_t i = 0; i < used_; ++i) {
    zyndcsFACTORY* entry = table_[i];
    if (entry == nullptr || entry->module == nullptr || entry->symbol != sym) continue;
    if (!mod.empty() && entry->moduleName != mod) continue;
    return entry;
  }
  ErrMsg("driver symbol <%s> is not defined", sym.c_str());
  return nullptr;
}

zyndcsFACTORY* zyndcsEDDM::Select(const char* name) {
  const std::string text = zynbStrOrEmpty(name);
  if (text.empty()) {
    SetErr("invalid driver name");
    return nullptr;
  }
  for (size_t i = 0; i < used_; ++i) {
    zyndcsFACTORY* entry = table_[i];
    // The entry's name has to be the beginning of the requested text, not equal to it: an entry
    // "cam" is chosen for "cam" and also for "cam2". The lowest matching slot wins, and a miss
    // leaves current_ as it was.
    if (entry != nullptr && text.compare(0, entry->name.size(), entry->name) == 0) {
      current_ = entry;
      return entry;
    }
  }
  ErrMsg("driver <%s> is not defined", text.c_str());
  return nullptr;
}

zyndcsFACTORY* zyndcsEDDM::Module(const char* module) {
  const std::string text = zynbStrOrEmpty(module);
  if (text.empty()) {
    SetErr("invalid module name");
    return nullptr;
  }
  for (size_t i = 0; i < used_; ++i)
    if (table_[i] != nullptr && table_[i]->moduleName == text) return table_[i];
  ErrMsg("module <%s> is not defined", text.c_str());
  return nullptr;
}

// Gives the first entry that came from a library, or null when none is left, which ends the loop
// in Unload().
zyndcsFACTORY* zyndcsEDDM::Next() const {
  for (size_t i = 0; i < used_; ++i)
    if (table_[i] != nullptr && table_[i]->module != nullptr) return table_[i];
  return nullptr;
}

int zyndcsEDDM::List(std::string& out) const {
  out.clear();
  for (size_t i = 0; i < used_; ++i)
    if (table_[i] != nullptr) out += table_[i]->name + "\n";
  return 0;
}

int zyndcsEDDM::ModList(std::string& out) const {
  out.clear();
  for (size_t i = 0; i < used_; ++i) {
    const zyndcsFACTORY* entry = table_[i];
    if (entry == nullptr || entry->moduleName.empty()) continue;
    bool seen = false;
    // A module with several factories is listed once, at its lowest slot.
    for (size_t k = 0; k < i; ++k)
      if (table_[k] != nullptr && table_[k]->moduleName == entry->moduleName) seen = true;
    if (!seen) out += entry->moduleName + "\n";
  }
  return 0;
}

// Blanks the numbered library parameters that name this module, for example DET.EXP.DRVLIB1. The
// parameter stays in the list with an empty value.
void zyndcsEDDM::RemoveParam_(const std::string& module) {
  if (moduleParams_ == nullptr) return;
  static constexpr std::string_view kPrefix = "DET.EXP.DRVLIB";
  for (zynbPARAM& param : *moduleParams_) {
    const std::string& key = param.Name();
    // The key must be longer than the prefix, so that there is a character behind it for the digit
    // test.
    if (key.size() <= kPrefix.size() || key.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    if (std::isdigit(static_cast<unsigned char>(key[kPrefix.size()])) == 0) continue;
    if (param.Get() == module) param.Set(std::string_view());
  }
}
