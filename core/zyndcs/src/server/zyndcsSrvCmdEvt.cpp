// Device-event commands: "evtwait" parks a client until an event of the
// server's event list completes, and the engineering "test" command arms
// and clears the sequencer-end event and reports the break time-outs.
#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

// The id of the event the "test" command arms (evtwait 4660 waits for it).
constexpr uint32_t kTestEventId = 0x1234;
// The sequencer state whose end the test event watches (running).
constexpr int kSeqRunning = 2;

// An integer in decimal, "0x" hexadecimal or "0" octal notation, blanks
// around it allowed; false when the text is anything else.
bool ParseAnyLong(const std::string& text, long& value) {
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  if (*begin == '\0') return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtol(begin, &end, 0);
  if (errno != 0 || end == begin) return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0';
}

const char* FinalOutcomeWord(int status) {
  switch (status) {
    case 0: return "done";
    case 1: return "timeout";
    case 2: return "failed";
    case 3: return "invalid";
    default: return nullptr;  // still pending
  }
}

}  // namespace

int zyndcsSRV::ExecEvtWait_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  long id = handle.Id("-id");
  if (id == -2 && !ParseAnyLong(handle.args, id)) id = 0;
  if (id <= 0 || id > INT_MAX) {
    reply.Set("missing event-id");
    return -1;
  }
  const zyndcsEVT* evt = EvtFind(static_cast<uint32_t>(id));
  if (evt == nullptr) {
    reply.Set("invalid");
    return -1;
  }
  if (const char* word = FinalOutcomeWord(evt->status)) {
    reply.Set(word);
    return 0;
  }
  if (EvtAddWait(handle.fd, static_cast<int>(id)) != 0) {
    reply.Set(errText_);
    return -1;
  }
  reply.Set("wait");  // answered when the event completes
  return 0;
}

int zyndcsSRV::ExecTest_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  if (ctrl_ == nullptr) {
    reply.Set("no controller instance");
    return -1;
  }
  if (ctrl_->seq.Count() < 1) {
    reply.Set("no sequencer instance");
    return -1;
  }
  const std::string& test = handle.args;

  if (test == "break") {
    std::string lines;
    for (int k = 1; k <= ctrl_->seq.Count(); ++k) {
      zyndcsSEQ0* seq = ctrl_->seq[k - 1];
      if (seq == nullptr) continue;
      if (!lines.empty()) lines += '\n';
      lines += zynbFmt("SEQ%d break-timeout = %d s", k, seq->BreakTimeout(1));
    }
    reply.Set(lines);
    return 0;
  }

  if (test == "evtclr") {
    // A record without conditions withdraws an interface's event set-up.
    reply.Set("OK");
    int result = 0;
    for (int i = 0; i < ctrl_->NumDev(); ++i) {
      zynbIFC* ifc = ctrl_->Dev(i);
      if (ifc == nullptr) continue;
      zynbEVT clear(0);
      clear.id = kTestEventId;
      gettimeofday(&clear.start, nullptr);
      int status = 0;
      if (ifc->Event(&clear, &status) != 0 && result == 0) {
        reply.Set(ifc->ErrMsg());
        result = -1;
      }
    }
    return result;
  }

  if (test == "evt") {
    if (!evtList_.empty()) {
      Verbose("zyndcsSRV: removed event 0x%08x from list\n", static_cast<unsigned>(evtList_.front()->id));
      evtList_.erase(evtList_.begin());
    }
    uint32_t mask = 0;
    for (int i = 0; i < ctrl_->NumDev(); ++i) {
      zynbIFC* ifc = ctrl_->Dev(i);
      if (ifc == nullptr) continue;
      zynbEVT evt(static_cast<size_t>(numSeq_ > 0 ? numSeq_ : 0));
      evt.id = kTestEventId;
      // Watched, so that its outcome comes back as a report that completes
      // the wait record below; a synchronous check would report nothing and
      // leave "evtwait" clients parked for ever.
      evt.notify = 1;
      gettimeofday(&evt.start, nullptr);
      for (int k = 0; k < numSeq_; ++k) {
        zyndcsSEQ0* seq = SeqFn(k);
        if (seq == nullptr || seq->Dev() != ifc) continue;
        evt.cond[evt.count++] = seq->Event(kSeqRunning);
      }
      if (evt.count > 0 && i < 32) mask |= 1u << i;
      int status = 0;
      if (ifc->Event(&evt, &status) != 0) {
        reply.Set(ifc->ErrMsg());
        return -1;
      }
    }
    auto wait = std::make_unique<zyndcsEVT>();
    wait->id = kTestEventId;
    wait->code = static_cast<int>(kTestEventId);
    wait->mask = mask;
    wait->status = -1;
    EvtAdd(std::move(wait));
    // Completion arrives through the interfaces' reports (DeviceEvent); those
    // that keep their events locally are polled by the timer at every tick.
    if (HaveLocalEvents() != 0) HiResTimer(1);
    reply.Set("OK");
    return 0;
  }

  reply.Set("OK");
  return 0;
}
