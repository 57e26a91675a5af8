// The alarm system: numbering, the store of standing alarms, and the
// detaching of the alarms that outlive it.
#include "zynb/zynbALARM.h"

// Alarms still attached get a null system_, so their own destructors later return early instead of
// calling Cancel and Detach_ on a system that is gone.
zynbALARM_SYS::~zynbALARM_SYS() {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (zynbALARM* alarm : raised_) alarm->system_ = nullptr;
  raised_.clear();
  stored_.clear();
}

unsigned long zynbALARM_SYS::Issue(zynbALARM* alarm) {
  if (alarm == nullptr) return 0;
  unsigned long id = 0;
  {
    // The lock ends with this block because Store takes the same non-recursive mutex; holding it
    // across that call would deadlock.
    const std::lock_guard<std::mutex> lock(mutex_);
    id = ++counter_;
  }
  Store(id, alarm);
  return id;
}

int zynbALARM_SYS::Cancel(unsigned long id) { return Remove(id); }

// Acknowledge must come first, since it finds the alarm through the entry that Remove erases. An
// unknown id gives -1.
int zynbALARM_SYS::Ack(unsigned long id) {
  Acknowledge(id);
  return Remove(id);
}

// An id already stored keeps its first alarm and gives -1; id 0 is refused because Issue returns
// it for a null alarm.
int zynbALARM_SYS::Store(unsigned long id, zynbALARM* alarm) {
  if (alarm == nullptr || id == 0) return -1;
  const std::lock_guard<std::mutex> lock(mutex_);
  return stored_.emplace(id, alarm).second ? 0 : -1;
}

int zynbALARM_SYS::Remove(unsigned long id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return stored_.erase(id) != 0 ? 0 : -1;
}

int zynbALARM_SYS::Acknowledge(unsigned long id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = stored_.find(id);
  if (found == stored_.end()) return -1;
  // Runs with mutex_ held, so the alarm's Ack must not call back into a method here that locks.
  found->second->Ack();
  return 0;
}

int zynbALARM_SYS::Stored(unsigned long id, std::string* name) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = stored_.find(id);
  if (found == stored_.end()) return 0;
  // Read under the lock, so a concurrent Detach_ cannot remove the alarm midway; `name` stays
  // untouched for an unknown id.
  if (name != nullptr) *name = found->second->Name();
  return 1;
}

size_t zynbALARM_SYS::Count() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return stored_.size();
}

std::vector<unsigned long> zynbALARM_SYS::Ids() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<unsigned long> ids;
  ids.reserve(stored_.size());
  for (const auto& [id, alarm] : stored_) ids.push_back(id);
  return ids;
}

void zynbALARM_SYS::Attach_(zynbALARM* alarm) {
  const std::lock_guard<std::mutex> lock(mutex_);
  raised_.insert(alarm);
}

void zynbALARM_SYS::Detach_(zynbALARM* alarm) {
  const std::lock_guard<std::mutex> lock(mutex_);
  raised_.erase(alarm);
  // An alarm that its system still stores (a derived Cancel that did not
  // remove it) must not stay behind as a dangling pointer.
  for (auto it = stored_.begin(); it != stored_.end();) {
    // Matches by pointer, so an alarm stored under ids 3 and 7 loses both entries.
    if (it->second == alarm)
      it = stored_.erase(it);
    else
      ++it;
  }
}
