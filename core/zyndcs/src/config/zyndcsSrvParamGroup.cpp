// Module groups of a setup: a keyword given for one sequencer, video
// converter or preamplifier of a group (GROUP in the system configuration)
// is copied to every other member of that group, unless the setup names
// that member's keyword itself.
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

// One family of grouped modules: keyword prefix, the GROUP names of its
// modules (one per module), the key rests that stay with one module.
struct GroupFamily {
  std::string_view prefix;
  std::vector<std::string> groups;
  std::vector<std::string_view> ownRests;
};

// Splits "<prefix><n><rest>" into n (at least 1) and rest (empty or
// beginning with "."). False when the name carries no such index.
bool SplitIndex(std::string_view name, std::string_view prefix, int& index, std::string& rest) {
  if (name.substr(0, prefix.size()) != prefix) return false;
  size_t end = prefix.size();
  while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])) != 0) ++end;
  if (end == prefix.size()) return false;
  if (end < name.size() && name[end] != '.') return false;
  int parsed = 0;
  if (zynbStr2Int(name.substr(prefix.size(), end - prefix.size()), parsed) != 0 || parsed < 1) return false;
  index = parsed;
  rest = std::string(name.substr(end));
  return true;
}

template <class Table>
std::vector<std::string> GroupNames(const Table& table, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count && i < static_cast<int>(table.size()); ++i)
    names.push_back(table[static_cast<size_t>(i)].group);
  return names;
}

// Copies `entry` to the other members of its module's group; false when
// the entry is no keyword of the family (the next family is tried).
bool CopyToGroup(zynbPARAM_LIST& list, const zynbPARAM& entry, const GroupFamily& family) {
  const int count = static_cast<int>(family.groups.size());
  if (count < 2 || entry.Name().substr(0, family.prefix.size()) != family.prefix) return false;
  int index = 0;
  std::string rest;
  if (!SplitIndex(entry.Name(), family.prefix, index, rest) || index > count) return true;
  for (std::string_view own : family.ownRests)
    if (rest == own) return true;
  const std::string& group = family.groups[static_cast<size_t>(index - 1)];
  if (group.empty()) return true;

  const std::string value = entry.Get();
  const int type = entry.Type();
  for (int j = 1; j <= count; ++j) {
    if (j == index || family.groups[static_cast<size_t>(j - 1)] != group) continue;
    const std::string name = zynbFmt("%.*s%d%s", static_cast<int>(family.prefix.size()), family.prefix.data(), j,
                                     rest.c_str());
    if (list.Get(name) == nullptr) list.Add(name, value, type);
  }
  return true;
}

}  // namespace

int zyndcsSRV::GroupList_(zynbPARAM_LIST* list) {
  if (list == nullptr) return 0;
  const zyndcs_syscfg_t& cfg = *syscfg_;

  // An ASIC system groups its ASIC modules, which take the sequencers'
  // places (and their configuration entries).
  const int seqCount = cfg.numSca >= 2 ? cfg.numSca : cfg.numSeq;
  const std::array<GroupFamily, 3> families{{
      {"DET.SEQ", GroupNames(cfg.seq, seqCount), {".MON1", ".MON2", ".MON3", ".RUNCTRL", ".CVTEXT"}},
      {"DET.ADC", GroupNames(cfg.adc, cfg.numAdc), {".MON1", ".MON2", ".PKTCNT"}},
      {"DET.PREAMP", GroupNames(cfg.preamp, cfg.numPreamp), {}},
  }};

  // Entries added on the way are visited too; their whole group is then
  // present, so they add nothing.
  for (auto it = list->begin(); it != list->end(); ++it)
    for (const GroupFamily& family : families)
      if (CopyToGroup(*list, *it, family)) break;
  return 0;
}
