// Device events: the event list, one interface's report on an event, the
// clients waiting for an event, and the status look-up hook.
#include <sys/time.h>

#include <algorithm>

#include "zyn/core/zyndcsSRV.h"

namespace {

// The word of an interface's report.
const char* ReportWord(uint32_t code) {
  switch (code) {
    case ZYNB_EVT_RECEIVED: return "received";
    case ZYNB_EVT_TIMEOUT: return "timeout";
    case ZYNB_EVT_FAILED: return "failed";
    case ZYNB_EVT_INVALID: return "invalid";
    default: return "unknown";
  }
}

// The word of an event's outcome, which waiting clients receive.
const char* OutcomeWord(int status) {
  switch (status) {
    case -1: return "pending";
    case 0: return "done";
    case 1: return "timeout";
    case 2: return "failed";
    case 3: return "invalid";
    default: return "unknown";
  }
}

constexpr int kMaxInterfaceBits = 32;

}  // namespace

// ---- the event list ----

zyndcsEVT* zyndcsSRV::EvtAdd(std::unique_ptr<zyndcsEVT> evt) {
  if (!evt) return nullptr;
  EvtRemove(evt->id);
  evtList_.push_back(std::move(evt));
  return evtList_.back().get();
}

zyndcsEVT* zyndcsSRV::EvtFind(uint32_t id) const {
  for (const std::unique_ptr<zyndcsEVT>& evt : evtList_)
    if (evt->id == id) return evt.get();
  return nullptr;
}

void zyndcsSRV::EvtRemove(uint32_t id) {
  std::erase_if(evtList_, [id](const std::unique_ptr<zyndcsEVT>& evt) { return evt->id == id; });
}

// ---- reports ----

void zyndcsSRV::DeviceEvent(void* ifc, void* status) {
  if (devEvents_ == 0) return;
  ServiceEntry_ entry(*this);
  DeviceEvent_(static_cast<zynbIFC*>(ifc), static_cast<const zynb_evt_st_t*>(status));
}

void zyndcsSRV::DeviceEvent_(zynbIFC* ifc, const zynb_evt_st_t* status) {
  if (status == nullptr) return;
  const uint32_t id = status->id;
  const uint32_t code = status->code;
  Verbose("zyndcsSRV: event %s (0x%08x) device %d <%s>\n", ReportWord(code), id, ifc != nullptr ? ifc->Instance() + 1 : 0,
          ifc != nullptr ? ifc->Name().c_str() : "");

  zyndcsEVT* evt = EvtFind(id);
  if (evt == nullptr || evt->mask == 0) return;
  if (ifc != nullptr && ifc->Instance() >= 0 && ifc->Instance() < kMaxInterfaceBits)
    evt->mask &= ~(1u << ifc->Instance());
  // A "received" while other interfaces still owe their report leaves the
  // event pending: a client asking now must not hear "done" yet.
  if (code != ZYNB_EVT_RECEIVED || evt->mask == 0) evt->status = static_cast<int>(code);

  if (code != ZYNB_EVT_RECEIVED) {
    // Failed on this interface: the event is over for the others too. The
    // mask is emptied first, since a withdrawn interface may report the
    // event back (as invalid) while it is being withdrawn.
    const uint32_t pending = evt->mask;
    evt->mask = 0;
    for (int bit = 0; bit < kMaxInterfaceBits; ++bit) {
      if ((pending & (1u << bit)) == 0) continue;
      zynbIFC* other = ctrl_ != nullptr ? ctrl_->Dev(bit) : nullptr;
      if (other == nullptr) continue;
      zynbEVT blank(0);
      blank.id = id;
      gettimeofday(&blank.start, nullptr);
      int ignored = 0;
      other->Event(&blank, &ignored);
    }
  } else if (evt->mask != 0) {
    return;  // complete once the last interface reported
  }

  const int outcome = evt->status;
  const char* word = OutcomeWord(outcome);
  Verbose("zyndcsSRV: event-0x%08x (%s)\n", static_cast<unsigned>(evt->code), word);
  for (zyndcs_wait_t& slot : evtWait_) {
    if (slot.fd < 0 || static_cast<uint32_t>(slot.value) != id) continue;
    Verbose(2, "zyndcsSRV: calling event wait-object (fd = %d)\n", slot.fd);
    TcpWriteAnswer(slot.fd, slot.request, word, 1);
    Verbose(2, "zyndcsSRV: removed event wait-object\n");
    slot = zyndcs_wait_t{};
  }
}

// ---- waiting clients ----

int zyndcsSRV::EvtAddWait(int fd, int id) {
  if (fd < 0) return SetErr("invalid waiting client");
  for (zyndcs_wait_t& slot : evtWait_) {
    if (slot.fd >= 0) continue;
    slot.fd = fd;
    slot.value = id;
    slot.request = CurrentRequest(fd);
    return 0;
  }
  return SetErr("maximum number of waiting clients has been reached");
}

// ---- status look-up hook ----

int zyndcsSRV::LookupCB(const char* key, std::string& out) {
  (void)key;
  (void)out;
  return 0;
}
