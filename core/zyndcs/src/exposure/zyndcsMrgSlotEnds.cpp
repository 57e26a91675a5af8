// The merger slots at the server's end (zyndcsMrgSlotEnds.h): the slots the
// saved merge log still needs, and the watchdog's clean-up line, the relay
// program looked up as the relay is started.
#include "zyn/core/zyndcsMrgSlotEnds.h"

#include "zyn/core/zyndcsMRGLIST.h"
#include "zyn/core/zyndcsMRGSHM.h"
#include "zyndcsMrgExec.h"

std::string zyndcsMergeSlotsCleanupLine(const std::vector<int>& makers) {
  const std::string program = zyndcsMergeFindProgram("zyndcsMergeEvt");
  std::string quoted = "'";
  for (const char c : program) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  std::string line = quoted + "' -remove";
  for (const int pid : makers) line += " " + std::to_string(pid);
  return line;
}

void zyndcsMergeSlotsLetGo(const std::vector<int>& makers) {
  for (int i = 0; i < zyndcsMRGSHM::kSlots; ++i) zyndcsMRGSHM(i).LetGo(makers);
}

void zyndcsMergeKeepSlotsForLog(const zyndcsMRGLIST& list) {
  for (const zyndcs_mfile_t* entry = list.First(); entry != nullptr; entry = entry->next.get()) {
    if (entry->name.empty() || entry->status < 2 || entry->status > 127) continue;
    if (entry->merger < 1 || entry->merger > zyndcsMRGSHM::kSlots) continue;
    zyndcsMRGSHM slot(entry->merger - 1);
    if (!slot.Valid() || slot.Lock_() != 0) continue;
    slot.SetKeeper(zyndcsMRGSHM::Keeper::kMergeLog);
    slot.Unlock();
  }
}
