// One data link as the interface library keeps it: where the conversation
// stands and the reads of what the process pushed.
//
// The process answers a request with one data head and, for a frame, the
// request's window of its pixels right behind it. The library reads the
// head when the caller waits for the reply and leaves the pixels on the
// link: an acknowledgement of the pushed window reads them straight into
// the caller's buffer; a smaller window is cut out of them; a skip drops
// them. Before the next request whatever the caller left is dropped, so the
// link always stands at a message when a reply is awaited (a caller that
// polls the descriptor sees only replies).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zynpp/zynppTypes.h"
#include "zynpp/zynppWindow.h"
#include "zynpp/zynppWire.h"

namespace zynpp::detail {

class DataLink {
 public:
  // `pid`: the client's process id, given with the cancels the link sends
  // on its own; `aheadLimit`: the frames the process sends ahead at most.
  // `port`: the data port the link was opened to, where the process is
  // asked to keep a frame (zynppData.cpp).
  DataLink(int fd, int timeoutMs, int pid, int aheadLimit, int port = 0)
      : fd_(fd), timeoutMs_(timeoutMs), pid_(pid), aheadLimit_(aheadLimit < 0 ? 0 : aheadLimit), port_(port) {}

  int Pid() const { return pid_; }
  int Port() const { return port_; }

  bool RequestPending() const { return requestPending_; }
  bool FrameOffered() const { return frameOffered_; }
  std::uint64_t PixelsLeft() const { return pixelsLeft_; }
  // Frames the process may push beyond the one the caller waits for (at
  // most its own limit).
  void SetAhead(int frames) { ahead_ = static_cast<std::uint64_t>(frames < aheadLimit_ ? frames : aheadLimit_); }

  // Drops what the caller left of the last frame (an offered frame's pixels,
  // acknowledged pixels not read). False when the link failed.
  bool Settle(std::string& err);
  // Asks for the next frame; its window is what the process pushes with the
  // frame. The link keeps up to 1 + ahead requests outstanding, topped up a
  // few at a time; requests outstanding that ask for something else are
  // withdrawn first (see Cancel).
  bool SendRequest(const zynpp_request_t& request, std::string& err);
  // Reads the reply to the pending request (waits as long as the process
  // takes to produce a frame). False when the link failed or the reply does
  // not match the request.
  bool ReadReply(zynpp_header_t& header, std::string& err);
  // Answers the offered frame with the window `request` (band `band` of
  // `bands` when band > 0): `header` becomes the header of the window's
  // pixels (error code set when there are none) and the pixels are ready
  // for ReadPixels. False when the link failed.
  bool Acknowledge(const zynpp_request_t& request, int band, int bands, zynpp_header_t& header, std::string& err);
  // Reads the next `size` acknowledged pixel bytes to `dst` (size at most
  // PixelsLeft()).
  bool ReadPixels(void* dst, std::size_t size, std::string& err);
  // Withdraws every request outstanding: sends the cancel with the number of
  // frames the caller has taken, so that the process offers the frames it
  // pushed beyond them again, and drops every frame that was under way until
  // the process confirms.
  bool Cancel(int pid, std::string& err);

 private:
  std::uint64_t Outstanding() const { return granted_ - answered_; }
  // Takes the requests a reply answers; false when it answers none outstanding.
  bool Answered(const wire::DataHead& head, std::string& err);
  bool ReadHead(wire::DataHead& head, int firstTimeoutMs, std::string& err);
  bool Drop(std::uint64_t bytes, std::string& err);
  // Reads all pushed pixels and keeps those of `accepted` in `cut_`; a
  // window of more than kMaxCutBytes is refused (the pixels are dropped).
  static constexpr std::uint64_t kMaxCutBytes = std::uint64_t{1} << 30;
  bool CutOut(const Window& accepted, std::string& err);

  int fd_;
  int timeoutMs_;
  int pid_;
  int aheadLimit_;
  int port_;
  std::uint64_t ahead_ = 0;
  std::uint64_t granted_ = 0;       // requests sent since the link opened
  std::uint64_t answered_ = 0;      // requests answered (by frames, replies without one, cancels)
  std::uint64_t taken_ = 0;         // frames handed to the caller
  bool requestPending_ = false;     // the caller waits for a reply
  zynpp_request_t request_;         // what the outstanding requests ask for
  bool frameOffered_ = false;       // a frame read, neither skipped nor acknowledged
  zynpp_header_t offered_;          // its header
  Window pushed_;                   // the window of its pixels on the link
  std::int32_t pushError_ = 0;      // the code that stands in for its pixels
  std::uint64_t pushedLeft_ = 0;    // its pixel bytes still on the link
  std::uint64_t pixelsLeft_ = 0;    // acknowledged bytes not yet read by the caller
  bool fromCut_ = false;            // they are served from cut_, not from the link
  std::size_t cutPos_ = 0;
  std::vector<std::uint8_t> cut_;   // a window cut out of the pushed pixels
  std::vector<std::uint8_t> sink_;  // room that dropped bytes and the pixels of a cut pass through
};

}  // namespace zynpp::detail
