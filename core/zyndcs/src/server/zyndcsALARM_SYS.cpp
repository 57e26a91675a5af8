// The server's alarm system: numbering with logging, and the alarms raised
// by name for the clock/bias boards.
#include "zyn/core/zyndcsALARM_SYS.h"

#include <utility>

#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zynb/zynbStr.h"

// Numbers alarms from one running counter, stores them and logs their issue, cancelling and
// acknowledgement through the service; with no service the bookkeeping goes on silently. Alarms
// raised by name are objects owned by a map with its own mutex, keyed by the id they got, so a
// caller can withdraw one by number alone.
zyndcsALARM_SYS::zyndcsALARM_SYS(zyndcsACQ_SERVICE* service) : service_(service) {}

zyndcsALARM_SYS::~zyndcsALARM_SYS() {
  // The owner of the service may be half gone already: say nothing.
  service_ = nullptr;
  sink_.Clear();
}

unsigned long zyndcsALARM_SYS::Issue(zynbALARM* alarm) {
  if (alarm == nullptr) return 0;
  const unsigned long id = ++counter_;
  Store(id, alarm);
  if (service_ != nullptr) {
    const std::string line = zynbStrCut(zynbFmt("ALARM(%s)-%lu: %s (%s)\n", alarm->Name().c_str(), id,
                                                alarm->Text().c_str(), alarm->Value(1).c_str()),
                                        kMaxIssueLine);
    if (verboseLevel_ > 0) service_->Logger(1, line.c_str());
    // The issue line goes to channel 2 whatever logLevel_ is, unlike the lines of Say_.
    service_->Logger(2, line.c_str());
  }
  return id;
}

// Callers must have checked service_ for null.
void zyndcsALARM_SYS::Say_(unsigned long id, const std::string& name, const char* what) {
  const std::string line = zynbStrCut(zynbFmt("ALARM(%s)-%lu: %s\n", name.c_str(), id, what), kMaxShortLine);
  if (verboseLevel_ > 0) service_->Logger(1, line.c_str());
  if (logLevel_ > 0) service_->Logger(2, line.c_str());
}

int zyndcsALARM_SYS::Cancel(unsigned long id) {
  std::string name;
  // The name is looked up before Remove takes the entry away.
  if (service_ != nullptr && (verboseLevel_ > 0 || logLevel_ > 0) && Stored(id, &name) != 0)
    Say_(id, name, "cancelled");
  return Remove(id);
}

int zyndcsALARM_SYS::Ack(unsigned long id) {
  std::string name;
  if (Acknowledge(id) == 0 && service_ != nullptr && (verboseLevel_ > 0 || logLevel_ > 0) && Stored(id, &name) != 0)
    Say_(id, name, "acknowledged");
  // Runs even if Acknowledge failed; the caller sees only the result of Remove.
  return Remove(id);
}

// ---- alarms raised by name ----

unsigned long zyndcsALARM_SYS::NamedAlarms::Issue(const std::string& name, int code, const std::string& message) {
  auto alarm = std::make_unique<zynbALARM>(&system_, code, name, message);
  const unsigned long id = alarm->Id();
  const std::lock_guard<std::mutex> lock(mutex_);
  alarms_[id] = std::move(alarm);
  return id;
}

void zyndcsALARM_SYS::NamedAlarms::Cancel(unsigned long id) {
  std::unique_ptr<zynbALARM> alarm;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = alarms_.find(id);
    // An unknown or already cancelled id is ignored.
    if (found == alarms_.end()) return;
    alarm = std::move(found->second);
    alarms_.erase(found);
  }
  // Deleting it withdraws it from the system, outside this lock.
}

void zyndcsALARM_SYS::NamedAlarms::Clear() {
  // The swap empties the shared map under the lock; the alarms are destroyed on return, after the
  // unlock, and one issued meanwhile stays in alarms_.
  std::map<unsigned long, std::unique_ptr<zynbALARM>> alarms;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    alarms.swap(alarms_);
  }
}
