// Event-port attribute database: the attribute set, the pool and change
// tracking.
#include "zynb/zynbDB.h"

#include <new>
#include <utility>

void zynbDB::AppendLine_(std::string& out, const std::string& name, const std::string& value) {
  out.append(name);
  out.push_back(' ');
  out.append(value);
  out.push_back('\n');
}

void zynbDB::DelAttr() { entries_.clear(); }

void zynbDB::PoolInit() { pool_.clear(); }

int zynbDB::Add(std::unique_ptr<zynbATTR> attr) {
  if (!attr || !attr->Valid()) return 0;
  const size_t poolSize = pool_.size();
  try {
    Entry entry{std::move(attr), {}};
    entry.attr->AppendValue(entry.reported);
    AppendLine_(pool_, entry.attr->Name(), entry.reported);
    entries_.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    pool_.resize(poolSize);
    return 0;
  }
  return 1;
}

int zynbDB::Export() {
  const size_t poolSize = pool_.size();
  try {
    std::string value;
    for (const Entry& entry : entries_) {
      value.clear();
      entry.attr->AppendValue(value);
      AppendLine_(pool_, entry.attr->Name(), value);
    }
  } catch (const std::bad_alloc&) {
    pool_.resize(poolSize);
    return 0;
  }
  return 1;
}

int zynbDB::Update() {
  const size_t poolSize = pool_.size();
  // New values are remembered only once every line is in the pool, so a
  // failure leaves the next Update to report the same changes.
  std::vector<std::pair<size_t, std::string>> changed;
  try {
    std::string value;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& entry = entries_[i];
      value.clear();
      entry.attr->AppendValue(value);
      if (value == entry.reported) continue;
      AppendLine_(pool_, entry.attr->Name(), value);
      changed.emplace_back(i, value);
    }
  } catch (const std::bad_alloc&) {
    pool_.resize(poolSize);
    return 0;
  }
  for (auto& [index, value] : changed) entries_[index].reported = std::move(value);
  return 1;
}
