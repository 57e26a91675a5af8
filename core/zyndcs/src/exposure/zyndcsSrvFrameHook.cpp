// The frame handler and FITS merger entries of the service interface, which
// acquisition receiver threads call, and their default hooks.
#include <pthread.h>
#include <signal.h>

#include "zyn/core/zyndcs_finfo_t.h"
#include "zyn/core/zyndcsEXPDRV.h"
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

// A driver takes part while its sequence steps on, or always when it asks to.
bool Participates(const zyndcsEXPDRV* driver) {
  return driver != nullptr && (driver->alwaysProcess != 0 || driver->step > 0);
}

// Results -1 and -4 are failures whose reason is the driver's error text.
int DriverResult(int result, const zyndcsEXPDRV& driver, std::string& errText) {
  if (result == -1 || result == -4) errText = driver.ErrText();
  return result;
}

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
  Verbose(2, "zyndcsSRV: frame-handler for %s\n", finfo != nullptr ? finfo->name.c_str() : "");
  // The lock is taken before the driver is looked at: installing a new
  // driver takes it too, so the driver cannot go while it processes.
  const zynbSemGuard lock(expSem_.get());
  zyndcsEXPDRV* driver = expDrv_.get();
  if (!Participates(driver)) return 0;
  return DriverResult(driver->Process(frame, finfo), *driver, errText);
}

int zyndcsSRV::FitsMerger(zynbFITS* header, std::string& errText) {
  const zynbSemGuard lock(expSem_.get());
  const AlarmUnblocked unblocked;
  if (header != nullptr) header->AttachDictionary(&dic_);
  return FitsMergerCB(header, errText);
}

// Called with the exposure lock held (FitsMerger).
int zyndcsSRV::FitsMergerCB(zynbFITS* header, std::string& errText) {
  Verbose(2, "zyndcsSRV: FITS-header completion\n");
  zyndcsEXPDRV* driver = expDrv_.get();
  if (!Participates(driver)) return 0;
  // The base class's MergeFits leaves the header alone and returns 0.
  return DriverResult(driver->MergeFits(header), *driver, errText);
}
