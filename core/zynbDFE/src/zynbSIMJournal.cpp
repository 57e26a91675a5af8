// The journal of register writes of a simulated board: tests read it to see
// exactly which words reached which register, in order, without a register
// model that reads them back.
#include "zyn/dfe/zynbSIM.h"

const std::deque<zynbSIM::JournalEntry>& zynbSIM::Journal() const { return journal_; }

void zynbSIM::ClearJournal() { journal_.clear(); }

void zynbSIM::Record_(int addr, std::span<const int> words) {
  // Bounded, so that a long simulated run does not grow without end.
  if (journal_.size() >= kJournalEntries) journal_.pop_front();
  journal_.push_back(JournalEntry{addr, std::vector<int>(words.begin(), words.end())});
}
