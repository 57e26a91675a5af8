// The exposure-driver base class: construction, the feedback channel and
// the default operations, which run a sequence that ends at once.
#include "zyn/core/zyndcsEXPDRV.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zynb/zynbOutput.h"
#include "zynb/zynbStr.h"

zyndcsEXPDRV::zyndcsEXPDRV(const zynb_fb_t& fb) : feedBack(fb) {
  ClassName("zyndcsEXPDRV");
  // The monitor setting: the driver opens (and owns) the debug stream.
  if (feedBack.stream == nullptr && feedBack.owned == 1) {
    feedBack.stream = zynbDebugOpen(0);
    if (feedBack.stream == nullptr) feedBack.owned = 0;
  }
  ready = 1;
}

zyndcsEXPDRV::~zyndcsEXPDRV() {
  const std::lock_guard<std::mutex> lock(feedBackLock_);
  if (feedBack.owned != 0 && feedBack.stream != nullptr) std::fclose(feedBack.stream);
  feedBack = zynb_fb_t{};
}

namespace {

// One feedback text on `stream`; false when the channel failed. A stream on
// a descriptor (standard output or error, the debug monitor, a client's
// socket) is written at once or not at all (zynbOutput.h): the texts come
// from the main loop and the receiver threads, and a reader that stops
// reading costs them texts, never the exposure or the server; only a reader
// that is gone (or another failure) fails the channel. A stream without a
// descriptor (one a caller made in memory) is written through stdio.
bool FeedBackWritten(FILE* stream, const char* text) {
  const int fd = ::fileno(stream);
  if (fd >= 0) return zynbWriteNoWait(fd, text) >= 0;
  const size_t length = std::strlen(text);
  return std::fwrite(text, 1, length, stream) == length && std::fflush(stream) == 0;
}

}  // namespace

void zyndcsEXPDRV::SendFeedBack(const char* text) {
  const char* message = text != nullptr ? text : "";
  std::unique_lock<std::mutex> lock(feedBackLock_);
  FILE* stream = feedBack.stream;
  // With verbose output on, standard output would show the text twice.
  if (stream != nullptr && !(VerboseLevel() > 0 && stream == stdout)) {
    if (!FeedBackWritten(stream, message)) {
      // The reader went away: the sequence goes on without the channel.
      if (feedBack.owned != 0) std::fclose(stream);
      feedBack.stream = nullptr;
      feedBack.owned = 0;
    }
  }
  lock.unlock();
  for (const char* mark : {kSuccessMark, kFailureMark, kAbortedMark})
    if (std::strcmp(message, mark) == 0) return;
  Verbose("zyndcsEXPDRV: %s", message);
}

int zyndcsEXPDRV::Configure(zynbPARAM_LIST* /*list*/) { return Success(); }

bool zyndcsEXPDRV::FileKey(const std::string& /*key*/, const std::string& /*value*/, zyndcsRoad& /*road*/,
                           std::string& /*path*/) const {
  return false;
}

int zyndcsEXPDRV::Process(void* /*frame*/, zyndcs_finfo_t* /*finfo*/) { return Success(); }

int zyndcsEXPDRV::MergeFits(zynbFITS* /*header*/) { return Success(); }

int zyndcsEXPDRV::Exec() {
  step = 0;
  return Success();
}

void zyndcsEXPDRV::Exit(int /*status*/) {}

void zyndcsEXPDRV::CfgStatus(zynbPARAM_LIST* /*list*/) {}

void zyndcsEXPDRV::ReportEnd(int status) {
  step = status == -1 ? -1 : 0;
  if (status == 1) {
    FeedBack("aborted!\n");
  } else if (status == -1) {
    FeedBack("failure!\n");
    if (!ErrText().empty()) FeedBack("%s\n", ErrMsg());
  }
}

void zyndcsEXPDRV::GetCfg(zynbPARAM_LIST* list) {
  if (list == nullptr) return;
  list->Clear();
  CfgStatus(list);
}

void zyndcsEXPDRV::FeedBack(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = zynbVFmt(format, args);
  va_end(args);
  SendFeedBack(text.c_str());
}

void zyndcsEXPDRV::Verbose(const char* format, ...) {
  if (VerboseLevel() <= 0) return;
  va_list args;
  va_start(args, format);
  const std::string text = zynbVFmt(format, args);
  va_end(args);
  VerboseCB(text, 0);
}
