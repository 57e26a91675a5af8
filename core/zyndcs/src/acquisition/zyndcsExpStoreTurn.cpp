// The store turns of the shared multi-extension file: the order of the
// modules that take turns, the choice of the next one, and the changes of
// the order at an exposure's start, after a store and when a module's part
// ends.
//
// The order is a bit mask of at most 32 modules (the server has 8): the
// next module is found with one bit scan, not a walk over the modules.
#include <bit>

#include "zyn/core/zyndcsEXP.h"

int zyndcsEXP::NextStoreTurn(uint32_t modules, int instance) {
  if (modules == 0) return 0;
  const int from = instance < 0 ? 0 : instance + 1;
  const uint32_t above = from < 32 ? modules & (~uint32_t{0} << from) : 0;
  return std::countr_zero(above != 0 ? above : modules) + 1;
}

void zyndcsEXP::ArmStoreTurns(uint32_t modules, bool joins) {
  zynbSemGuard guard(lock.get());
  const int held = storeTurn ? storeTurn->Value() : 0;
  const bool holderStays = joins && held > 0 && (storeMask & zyndcsModuleBit(held - 1)) != 0;
  storeMask = joins ? storeMask | modules : modules;
  storeModules = std::popcount(storeMask);
  if (!storeTurn) return;
  if (instLock == 0) {
    storeTurn->Set(0);
  } else if (!holderStays) {
    storeTurn->Set(NextStoreTurn(storeMask, -1));
  }
}

void zyndcsEXP::PassStoreTurn(int instance) {
  zynbSemGuard guard(lock.get());
  // Only while the turn is still this module's: an end that disarmed the
  // order meanwhile (0) stays as it left it.
  if (storeTurn) storeTurn->PassTurn(instance + 1, NextStoreTurn(storeMask, instance));
}

void zyndcsEXP::LeaveStoreTurns(int instance) {
  zynbSemGuard guard(lock.get());
  storeMask &= ~zyndcsModuleBit(instance);
  storeModules = std::popcount(storeMask);
  // With no module left the order is disarmed (0): nobody waits.
  if (storeTurn) storeTurn->PassTurn(instance + 1, NextStoreTurn(storeMask, instance));
}
