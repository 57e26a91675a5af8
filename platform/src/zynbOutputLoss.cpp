// The account of output lines lost to a reader that is behind.
//
// An output gets an entry only while it owes its reader something (lines
// lost, the rest of a cut notice) or was left in the middle of a line, so
// the table holds a handful of entries. An output closed while it still
// owes a notice keeps its entry, a few dozen bytes, for the life of the
// process: nothing tells the account that a descriptor elsewhere was
// closed, and it is the output, not the descriptor, that is owed.
#include "zynbOutputLoss.h"

#include <cerrno>
#include <map>
#include <utility>

#include "zynb/zynbStr.h"

namespace zynb_output {
namespace {

struct Owed {
  unsigned long long lost = 0;  // lines not written whole since the last notice
  std::string rest;             // what a write left of a notice
  bool midLine = false;         // the last byte that went out was not a line end
};

using Key = std::pair<dev_t, ino_t>;

// Made once and never destroyed: a thread may still write while the
// process's static objects are torn down.
std::mutex& TableLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::map<Key, Owed>& Table() {
  static auto* table = new std::map<Key, Owed>;
  return *table;
}

// The lines of `text` of which not every byte is among the first `written`:
// the line the write stopped in and every one after it, each known by its
// line end past that point, and a last piece without one.
unsigned long long LinesNotWhole(std::string_view text, size_t written) {
  if (written >= text.size()) return 0;
  unsigned long long lines = text.back() != '\n' ? 1 : 0;
  for (size_t at = written; at < text.size(); ++at)
    if (text[at] == '\n') ++lines;
  return lines;
}

}  // namespace

LossAccount::LossAccount(OutputId id) : lock_(TableLock()), id_(id) {
  const auto entry = Table().find(Key{id.device, id.inode});
  if (entry == Table().end()) return;
  const Owed& owed = entry->second;
  head_ = owed.rest;
  if (owed.lost == 0) return;
  if (owed.rest.empty() && owed.midLine) head_ += '\n';
  head_ += zynbFmt("%s: %llu output lines lost\n", program_invocation_short_name, owed.lost);
}

void LossAccount::Settle(std::string_view text, size_t written, bool counts) {
  const Key key{id_.device, id_.inode};
  auto entry = Table().find(key);
  const bool known = entry != Table().end();
  Owed owed = known ? entry->second : Owed{};
  if (written > 0) {
    const size_t headSize = head_.size();
    const char last = written <= headSize ? head_[written - 1] : text[written - headSize - 1];
    owed.midLine = last != '\n';
    owed.rest = written < headSize ? head_.substr(written) : std::string();
    if (!head_.empty()) owed.lost = 0;  // the notice went out, or began to
  }
  if (counts) owed.lost += LinesNotWhole(text, written > head_.size() ? written - head_.size() : 0);

  const bool owes = owed.lost > 0 || !owed.rest.empty() || owed.midLine;
  if (owes && known) {
    entry->second = std::move(owed);
  } else if (owes) {
    Table().emplace(key, std::move(owed));
  } else if (known) {
    Table().erase(entry);
  }
}

}  // namespace zynb_output
