// The keyword/value list: entries, lookup, values and printing. Loading is
// in zynbParamLoad.cpp.
#include <new>

#include "zynb/zynbKeyFile.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"

namespace {

// Bit numbers run from 0 to 31, since shifting 1U by 32 or more is undefined.
constexpr int kMaskBits = 32;

// Walks the list twice, first by Name() and then by Named(). Among duplicates the earliest entry
// wins, and a miss gives end(). The list type is a parameter so that the const and the mutable Get
// share one search.
template <typename List, typename Name>
auto FindEntry(List& entries, Name name) -> decltype(entries.begin()) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->Name() == name) return it;
  }
  // An entry's own name wins over another entry's alias.
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->Named(name)) return it;
  }
  return entries.end();
}

}  // namespace

zynbPARAM* zynbPARAM_LIST::Get(std::string_view name) {
  const auto it = FindEntry(entries_, name);
  return it == entries_.end() ? nullptr : &*it;
}

const zynbPARAM* zynbPARAM_LIST::Get(std::string_view name) const {
  const auto it = FindEntry(entries_, name);
  return it == entries_.end() ? nullptr : &*it;
}

zynbPARAM* zynbPARAM_LIST::Add(std::string_view name, std::string_view value, int type) {
  if (name.empty() || name.size() > zynbPARAM::kMaxName) return nullptr;
  // A maxSize_ of 0 means no limit; with a limit of 3 and 3 entries present, nothing is added.
  if (maxSize_ != 0 && entries_.size() >= maxSize_) return nullptr;
  try {
    entries_.emplace_back(name, value, type);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // Entries live in a std::list, so this pointer stays valid while other entries come and go,
  // until the entry itself is erased.
  return &entries_.back();
}

zynbPARAM* zynbPARAM_LIST::Add(std::string_view name, int value) {
  // The entry is made with its type and an empty value first, which keeps the name and size checks
  // in one place; Set then stores the number.
  zynbPARAM* entry = Add(name, "", zynbPARAM::kInteger);
  if (entry != nullptr) entry->Set(value);
  return entry;
}

zynbPARAM* zynbPARAM_LIST::Add(std::string_view name, double value) {
  zynbPARAM* entry = Add(name, "", zynbPARAM::kDouble);
  if (entry != nullptr) entry->Set(value);
  return entry;
}

zynbPARAM* zynbPARAM_LIST::Add(std::string_view name, float value) {
  zynbPARAM* entry = Add(name, "", zynbPARAM::kFloat);
  if (entry != nullptr) entry->Set(value);
  return entry;
}

zynbPARAM* zynbPARAM_LIST::Add(std::string_view name, char value) {
  zynbPARAM* entry = Add(name, "", zynbPARAM::kLogical);
  if (entry != nullptr) entry->Set(value);
  return entry;
}

zynbPARAM* zynbPARAM_LIST::Add(const zynbPARAM& entry) {
  // Going through Add puts a copy under the same limits. Attributes not set below stay as the
  // constructor left them.
  zynbPARAM* copy = Add(entry.Name(), entry.Get(), entry.Type());
  if (copy == nullptr) return nullptr;
  copy->Format(entry.Format());
  copy->HeaderAttr(entry.HeaderAttr());
  copy->Comment(entry.Comment());
  copy->Unit(entry.Unit());
  return copy;
}

int zynbPARAM_LIST::Remove(std::string_view name) {
  // An alias can select the entry too, and one call removes one match even if the name occurs
  // twice.
  const auto it = FindEntry(entries_, name);
  if (it == entries_.end()) return -1;
  entries_.erase(it);
  return 0;
}

int zynbPARAM_LIST::Remove(const zynbPARAM* entry) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // Compares addresses, not contents: a copy is not found, and duplicate names cannot hit the
    // wrong entry. After success the caller's pointer dangles.
    if (&*it == entry) {
      entries_.erase(it);
      return 0;
    }
  }
  return -1;
}

std::string zynbPARAM_LIST::Print() const {
  std::string text;
  for (const zynbPARAM& entry : entries_) {
    text += entry.Name();
    text += ' ';
    text += zynbKeyQuote(entry.Get(), entry.Type() == zynbPARAM::kString);
    text += '\n';
  }
  return text;
}

int zynbPARAM_LIST::Set(std::string_view name, std::string_view text) {
  zynbPARAM* entry = Get(name);
  if (entry == nullptr) return -1;
  entry->Set(text);
  return 0;
}

int zynbPARAM_LIST::Set(std::string_view name, double value) {
  zynbPARAM* entry = Get(name);
  if (entry == nullptr) return -1;
  entry->Set(value);
  return 0;
}

int zynbPARAM_LIST::ValInt(std::string_view name, int& out) const {
  const zynbPARAM* entry = Get(name);
  // A missing entry and a failed conversion both give -1.
  return entry != nullptr && entry->ValInt(out) == 0 ? 0 : -1;
}

int zynbPARAM_LIST::ValDouble(std::string_view name, double& out) const {
  const zynbPARAM* entry = Get(name);
  return entry != nullptr && entry->ValDouble(out) == 0 ? 0 : -1;
}

int zynbPARAM_LIST::ValString(std::string_view name, std::string& out) const {
  const zynbPARAM* entry = Get(name);
  if (entry == nullptr) return -1;
  out = entry->Get();
  return 0;
}

void zynbPARAM_LIST::ClrCtrlList(int n) {
  if (n < 0 || n >= kMaskBits) return;
  // Clears bit n and keeps the others: with n = 1, a mask of 6 becomes 4.
  for (zynbPARAM& entry : entries_) entry.SeqMask(entry.SeqMask() & ~(1U << n));
}

void zynbPARAM_LIST::ClrAcqList(int n) {
  if (n < 0 || n >= kMaskBits) return;
  for (zynbPARAM& entry : entries_) entry.AcqMask(entry.AcqMask() & ~(1U << n));
}
