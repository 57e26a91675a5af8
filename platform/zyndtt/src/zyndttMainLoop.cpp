// The framework application's main loop: frames from the export's registry
// into the publisher's display buffer 0.
#include <unistd.h>

#include <algorithm>

#include "zyndtt/zyndttApp.h"
#include "zyndtt/zyndttFrame.h"
#include "zynb/zynbSHM.h"

namespace zyn::gateway::base {

// Waits on the wake pipe, the export's report descriptor and, if there is one, the message
// descriptor. It runs until a stop byte arrives, which gives Success, or reading the export fails,
// which gives Failure.
int App::MainLoop() {
  if (!source_) return ErrMsg("not initialised");
  DbAttrState(1);
  int result = Success();
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(wakePipe_[0], &readable);
    FD_SET(source_->ReportFd(), &readable);
    if (msgFd_ >= 0) FD_SET(msgFd_, &readable);
    // Rebuilt on each pass, as are the sets, because select overwrites them; on Linux the timeout
    // is left holding the remaining time.
    timeval timeout{1, 0};
    if (Select(&readable, &timeout) < 0) continue;  // interrupted by a signal: look at the pipe again
    // Checked first, so a stop request wins over messages and frames that are ready in the same
    // pass.
    if (FD_ISSET(wakePipe_[0], &readable)) break;
    if (msgFd_ >= 0 && FD_ISSET(msgFd_, &readable)) MsgHandler(msgFd_);
    if (FD_ISSET(source_->ReportFd(), &readable) && TakeFrames_() != 0) {
      result = Failure();
      break;
    }
  }
  char drained[16];
  // Empties the pipe so that leftover stop bytes do not end a later MainLoop at once.
  while (read(wakePipe_[0], drained, sizeof drained) > 0) {
  }
  DbAttrState(0);
  MsgShutdown();
  return result;
}

int App::TakeFrames_() {
  // Frames that are already there are taken without another wait, a
  // bounded number of them so that a stop request is still seen.
  constexpr int kFramesPerWait = 16;
  for (int i = 0; i < kFramesPerWait; ++i) {
    const int taken = source_->Take(0);
    if (taken < 0) return ErrMsg("reading export %s failed - %s", exportName_.c_str(), source_->ErrText().c_str());
    if (taken == 0) break;
    ++framesRead_;
    if (publisher_ == nullptr) {
      source_->Release();
    } else {
      Deliver_(*publisher_);
    }
  }
  return Success();
}

int App::Reconfigure_(zyndttPUBLISH& publisher, int type) {
  const zynb_shmhdr_t& frame = source_->Frame();
  // The type must be in place before Configure, which sizes buffer 0 from it: 1000 x 500 pixels of
  // type 3 need 1,000,000 bytes.
  if (publisher.NumBuf() > 0) publisher.Buffer(0).type = type;
  configured_ = publisher.Configure(streamName_.c_str(), frame.nx, frame.ny) == 0;
  if (!configured_) {
    // Said once per cause: the next frame tries again.
    const std::string text = "cannot configure publisher for " + std::to_string(frame.nx) + " x " +
                             std::to_string(frame.ny) + " pixels - " + publisher.ErrMsg();
    if (text != lastConfigureError_) Logger(text.c_str());
    lastConfigureError_ = text;
    return Failure();
  }
  lastConfigureError_.clear();
  // Remembered only after success; Deliver_ compares the next frame with these values to decide
  // whether to configure again.
  nx_ = frame.nx;
  ny_ = frame.ny;
  type_ = type;
  return Success();
}

void App::Deliver_(zyndttPUBLISH& publisher) {
  const zynb_shmhdr_t& frame = source_->Frame();
  const int type = zyndttPixelTypeOfBitpix(frame.bitpix);
  const bool changed = !configured_ || frame.nx != nx_ || frame.ny != ny_ || type != type_;
  if ((changed && Reconfigure_(publisher, type) != 0) || publisher.NumBuf() < 1) {
    source_->Release();
    return;
  }
  if (lockBuffers != 0) publisher.Lock(0);
  zyndtt_dispbuf_t& display = publisher.Buffer(0);
  // The smallest of the size the header declares, the size the source reports and the size of the
  // display buffer bounds both the read and the write.
  const std::uint64_t bytes = std::min<std::uint64_t>({frame.DataBytes(), source_->FrameBytes(), display.data.size()});
  zyndttCopyToHost(source_->FrameData(), display.data.data(), bytes, zyndttBytesPerPixel(type), frame.byteOrder);
  display.nx = frame.nx;
  display.ny = frame.ny;
  display.byteOrder = zyndttHostByteOrder();
  // The pixels are copied by now, so the frame is given back before Publish and a slow publisher
  // does not hold it.
  source_->Release();
  publisher.Publish(publisher.IdxIn());
  DbAttrFrames(static_cast<int>(framesRead_));
}

}  // namespace zyn::gateway::base
