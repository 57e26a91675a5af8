// The frame handler and FITS merger entries of the service interface, which
// acquisition receiver threads call, and their default hooks.
#include <pthread.h>
#include <signal.h>

#include "zyn/core/zyndcs_finfo_t.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbFITS.h"

namespace {

// Receiver threads run with SIGALRM blocked; the hooks may use alarm-based
// waits, so it is unblocked for the time of the call and the thread's mask
// is put back afterwards.
class AlarmUnblocked {
 public:
  AlarmUnblocked() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm, &saved_);
  }
  ~AlarmUnblocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  AlarmUnblocked(const AlarmUnblocked&) = delete;
  AlarmUnblocked& operator=(const AlarmUnblocked&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace

int zyndcsSRV::FrameHandler(void* frame, zyndcs_finfo_t* finfo, std::string& errText) {
  const AlarmUnblocked unblocked;
  {
    const zynbSemGuard lock(expSem_.get());
    ++framesProcessed_;
  }
  return FrameHandlerCB(frame, finfo, errText);
}

int zyndcsSRV::FrameHandlerCB(void* frame, zyndcs_finfo_t* finfo, std::string& errText) {
  (void)frame;
  (void)errText;
  Verbose(2, "zyndcsSRV: frame-handler for %s\n", finfo != nullptr ? finfo->name.c_str() : "");
  return 0;
}

int zyndcsSRV::FitsMerger(zynbFITS* header, std::string& errText) {
  const zynbSemGuard lock(expSem_.get());
  const AlarmUnblocked unblocked;
  if (header != nullptr) header->AttachDictionary(&dic_);
  return FitsMergerCB(header, errText);
}

int zyndcsSRV::FitsMergerCB(zynbFITS* header, std::string& errText) {
  (void)header;
  (void)errText;
  Verbose(2, "zyndcsSRV: FITS-header completion\n");
  return 0;
}
