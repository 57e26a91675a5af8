// A window cut out of the pixels a process pushed with a frame, against a
// stand-in process on a loopback port that sends exactly the bytes a test
// gives: the acknowledged window of a frame larger than one block of the
// link arrives pixel for pixel, and a frame whose header claims more pixels
// than anything could hold costs no more memory than the window (the link
// then fails on the missing pixels, with its text).
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zynpp/zynppInt.h"
#include "zynpp/zynppNet.h"
#include "zynpp/zynppWire.h"

namespace {

using zynpp::wire::Op;

// Answers the connection request, reads the one data request and sends
// `head` followed by `pixels`, then closes the link.
class OneFrameProcess {
 public:
  OneFrameProcess(const zynpp::wire::DataHead& head, std::vector<std::uint8_t> pixels) : pixels_(std::move(pixels)) {
    bytes_ = zynpp::wire::EncodeDataHead(head);
    listenFd_ = zynpp::net::ListenLocal(0, &port_, err_);
    if (listenFd_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~OneFrameProcess() {
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
  }
  OneFrameProcess(const OneFrameProcess&) = delete;
  OneFrameProcess& operator=(const OneFrameProcess&) = delete;
  std::string Address() const { return "127.0.0.1," + std::to_string(port_); }
  bool Listening() const { return listenFd_ >= 0; }

 private:
  void Serve() {
    const int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) return;
    std::vector<std::uint8_t> payload;
    std::string err;
    if (zynpp::net::RecvMessage(fd, payload, 20000, 20000, err) == zynpp::net::Rx::kOk) {
      zynpp::wire::Writer hello = zynpp::wire::Reply(Op::kDataHello, 0);
      hello.I32(0);
      std::array<std::uint8_t, zynpp::wire::kDataRequestSize> request{};
      if (zynpp::net::SendMessage(fd, hello, err) &&
          zynpp::net::RecvAll(fd, request.data(), request.size(), 20000, err) == zynpp::net::Rx::kOk) {
        zynpp::net::SendAll(fd, bytes_.data(), bytes_.size(), err);
        if (!pixels_.empty()) zynpp::net::SendAll(fd, pixels_.data(), pixels_.size(), err);
      }
    }
    close(fd);
  }

  zynpp::wire::DataHeadBytes bytes_{};
  std::vector<std::uint8_t> pixels_;
  int listenFd_ = -1;
  int port_ = 0;
  std::string err_;
  std::thread thread_;
};

zynpp::wire::DataHead FrameHead(int nx, int ny, std::uint64_t bytes) {
  zynpp::wire::DataHead head;
  head.op = Op::kDataFrame;
  head.header.dataType = ZYNPP_TYPE_INT16;
  head.header.frameType = 1;
  head.header.startX = 1;
  head.header.startY = 1;
  head.header.nx = nx;
  head.header.ny = ny;
  head.header.nDet = 1;
  head.bytes = bytes;
  return head;
}

// Offers the frame of `process` and acknowledges the window {x, y, nx, ny}.
struct Client {
  int fd = -1;
  std::string text;
  explicit Client(const OneFrameProcess& process) {
    EXPECT_EQ(zynppDataConnect(process.Address().c_str(), &fd, 1, getpid(), text), 0) << text;
  }
  ~Client() {
    if (fd >= 0) zynppDataDisconnect(fd);
  }
  int Accept(int x, int y, int nx, int ny, std::vector<std::uint8_t>& pixels) {
    zynpp_request_t whole;
    whole.types = 1;
    if (zynppSendDataRequest(fd, whole, text) != 0) return -100;
    zynpp_header_t header;
    if (zynppWaitDataReply(fd, &header, text) != 0) return -101;
    zynpp_frame_t frame;
    frame.data = pixels.data();
    frame.size = pixels.size();
    zynpp_request_t window;
    window.types = 0;
    window.x = x;
    window.y = y;
    window.nx = nx;
    window.ny = ny;
    return zynppAcceptFrame(fd, &frame, window, text);
  }
};

TEST(ZynppCutOut, WindowOfAFrameLargerThanOneBlockArrivesPixelForPixel) {
  // 400 x 300 pixels of 2 bytes: 240000 bytes, several blocks of the link.
  constexpr int kNx = 400;
  constexpr int kNy = 300;
  std::vector<std::uint8_t> pixels(static_cast<size_t>(kNx) * kNy * 2);
  for (size_t i = 0; i < pixels.size() / 2; ++i) {
    const auto v = static_cast<std::uint16_t>(i * 7 + 3);
    std::memcpy(pixels.data() + 2 * i, &v, 2);
  }
  OneFrameProcess process(FrameHead(kNx, kNy, pixels.size()), pixels);
  ASSERT_TRUE(process.Listening());
  Client client(process);
  // Columns 101..350, rows 41..290 (from 1).
  std::vector<std::uint8_t> window(250 * 250 * 2);
  ASSERT_EQ(client.Accept(101, 41, 250, 250, window), 0) << client.text;
  for (int row = 0; row < 250; ++row) {
    for (int col = 0; col < 250; ++col) {
      const size_t from = (static_cast<size_t>(row + 40) * kNx + static_cast<size_t>(col + 100)) * 2;
      const size_t to = (static_cast<size_t>(row) * 250 + static_cast<size_t>(col)) * 2;
      ASSERT_EQ(std::memcmp(window.data() + to, pixels.data() + from, 2), 0) << "row " << row << " column " << col;
    }
  }
}

TEST(ZynppCutOut, AFrameClaimingMorePixelsThanAnythingHoldsCostsOnlyTheWindow) {
  // 2^30 x 2^30 pixels announced, none sent: a small window of it is
  // refused on the missing pixels instead of allocating the frame.
  constexpr int kHuge = 1 << 30;
  OneFrameProcess process(FrameHead(kHuge, kHuge, std::uint64_t{kHuge} * kHuge * 2), {});
  ASSERT_TRUE(process.Listening());
  Client client(process);
  std::vector<std::uint8_t> window(3 * 2 * 2);
  EXPECT_EQ(client.Accept(2, 2, 3, 2, window), -1);
  EXPECT_EQ(client.text.rfind("data link: ", 0), 0u) << client.text;
}

}  // namespace
