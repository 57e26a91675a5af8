/*
 * Keeps the replaceable signal-mask function and the start-up flag: zynppDataInit must run before
 * zynppSelectCom, which then accepts "tcp" and refuses other transports.
 */
#include "zynpp/zynppInt.h"

#include <pthread.h>

#include <atomic>

zynppSigMaskFn zynppSigMask = pthread_sigmask;

namespace {
std::atomic<bool> initialised{false};
}  // namespace

int zynppDataInit() {
  initialised = true;
  return 0;
}

int zynppSelectCom(const char* transport, std::string& text) {
  if (!initialised) {
    text = "interface not initialized";
    return 1;
  }
  if (transport == nullptr || std::string(transport) != "tcp") {
    text = std::string("unsupported command transport <") + (transport ? transport : "") + ">";
    return 1;
  }
  text.clear();
  return 0;
}
