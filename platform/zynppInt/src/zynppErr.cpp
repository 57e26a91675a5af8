// Texts of the frame-header error codes.
#include "zynpp/zynppInt.h"

// Replaces `text` on each path and returns 0 even for an unlisted code, whose number is appended
// so that it is not lost.
int zynppErr(std::string& text, int code) {
  switch (code) {
    case ZYNPP_ERR_NONE: text = "no error"; break;
    case ZYNPP_ERR_DMA: text = "receiver error - frame data lost"; break;
    case ZYNPP_ERR_WINDOW: text = "requested window lies outside the frame"; break;
    case ZYNPP_ERR_GONE: text = "frame to retransmit is no longer available"; break;
    default: text = "unknown acquisition error code " + std::to_string(code); break;
  }
  return 0;
}
