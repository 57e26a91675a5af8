// Error-state reports and the watch list of register-condition events.
#include "zyn/dfe/zynbIFC.h"

#include <string>

#include "zynb/zynbStr.h"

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

// The server calls this when the descriptor behind Fd() turned readable
// outside a transfer: for a driver connection that only happens when the peer
// has gone. The error state goes to the listener, which decides what to do
// with the interface (the server closes it); the descriptor stays attached.
int zynbIFC::HandleFdEvt() {
  std::string text = "driver interface " + std::to_string(instance_ + 1) + " <" + name_ + "> has closed connection";
  text = zynbStrCut(text, kMaxErrText);
  Verbose("zynbIFC: %s!\n", text.c_str());
  errState_ = 1;
  SetErr(text);
  ErrState(text.c_str(), 0, nullptr);
  return 0;
}
