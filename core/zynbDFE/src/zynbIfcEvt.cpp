// Error-state reports and the watch list of register-condition events.
#include "zyn/dfe/zynbIFC.h"

void zynbIFC::ErrState(const char* text, int id, void* data) {
  const char* what = text != nullptr ? text : "";
  if (listener != nullptr) {
    zynb_dev_pair_t pair{data, this};
    listener->DevError(what, id, &pair);
  } else {
    Verbose("zynbIFC: error state <%s> - %s (error-id = %d)!\n", name_.c_str(), what, id);
  }
}

void zynbIFC::ClrEvt_() {
  // Take the list first: a listener that reacts to the report may call back
  // into this interface.
  std::vector<std::unique_ptr<zynbEVT>> dropped;
  dropped.swap(events_);
  // The event Poll holds while checking it goes too; Poll tells of it.
  if (checking_ != nullptr) checkDropped_ = true;
  for (const auto& evt : dropped) {
    if (evt->notify != 0 && listener != nullptr) {
      zynb_evt_st_t st{evt->id, ZYNB_EVT_INVALID};
      listener->DeviceEvent(this, &st);
    }
  }
}

// A closed connection behind Fd() is reported by the event handling of the
// link transfers, which this interface does not carry yet.
int zynbIFC::HandleFdEvt() {
  return SetErr("zynbIFC: HandleFdEvt - no connection-loss report on this interface");
}
