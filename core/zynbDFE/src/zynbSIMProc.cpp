// The journal of procedure calls that an interface answered in simulation.
// The first-generation link has no procedure transport, so in simulation the
// call itself has no effect; the journal is what lets a test see the exact
// payload a firmware board would have received.
#include <cstddef>

#include "zyn/dfe/zynbSIM.h"

void zynbSIM::RecordProc(int board, int channel, int code, const void* payload, unsigned int size) {
  // Bounded like the register journal, for long simulated runs.
  if (procJournal_.size() >= kProcJournalEntries) procJournal_.pop_front();
  ProcEntry entry{board, channel, code, {}};
  if (payload != nullptr && size > 0) {
    const auto* bytes = static_cast<const unsigned char*>(payload);
    entry.payload.assign(bytes, bytes + size);
  }
  procJournal_.push_back(std::move(entry));
}
