// What one setup transaction carries from step to step: the binning in
// force when it began and whether the setup gave a new one, the server
// frame window fields it gave, one window request per sequencer and per
// acquisition module, and the image sizes it gave the AO cameras. It lives for one call of
// zyndcsSRV::SetupList.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcs_win_t.h"
#include "zynb/zynbStr.h"

struct zyndcsSRV::SetupState_ {
  int binX = 0;
  int binY = 0;
  bool binXGiven = false;
  bool binYGiven = false;

  // Server frame window: x, y, nx, ny and which of them the setup gave.
  std::array<int, 4> srvWin{1, 1, 0, 0};
  std::array<bool, 4> srvWinGiven{};

  // Window request per sequencer (0-based), fresh: x 1, y 1, nx 0, ny 0.
  std::array<zyndcs_win_t, zyndcs_syscfg_t::kMaxSeq> seqWin{};

  // Hardware window request per acquisition module (0-based), and whether
  // the module already took it with its sequencer's window.
  std::array<zyndcs_win_t, zyndcs_syscfg_t::kMaxAcq> acqWin{};
  std::array<bool, zyndcs_syscfg_t::kMaxAcq> acqWinApplied{};

  // Sizes the setup named for AO camera i (DET.AOi.NX/NY, 0-based): they
  // stand against sizes derived from the sequencer windows later in the
  // same transaction.
  struct AoSize {
    int nx = 0;
    int ny = 0;
    bool nxGiven = false;
    bool nyGiven = false;
  };
  std::vector<AoSize> aoSize;
};

namespace zyndcs_setup {

// The integer reading of a setup value: any notation, "T"/"F" as 1/0. 0,
// or -1 when the text is no integer.
inline int IntValue(const zynbPARAM& entry, int& out) { return entry.ValInt(out) == 0 ? 0 : -1; }

// Takes the entry `key` out of `list`, its value into `value`; false when
// the list has none.
inline bool Take(zynbPARAM_LIST& list, std::string_view key, std::string& value) {
  const zynbPARAM* entry = list.Get(key);
  if (entry == nullptr) return false;
  value = entry->Get();
  list.Remove(entry);
  return true;
}

}  // namespace zyndcs_setup
