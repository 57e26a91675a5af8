// One data connection of the server, relayed to the acquisition process's
// data port: what the server sends goes up as it comes; what the process
// sends comes down message by message (docs/acquisition-protocol.md, "Data
// links"), and a frame message - its head and its pixels - comes down only
// while the program transfers. A frame that arrives while it does not waits,
// and everything behind it with it: the order of the replies never changes.
//
// A stopped exposure (command 6) ends what the relay holds back for it: a
// frame whose first byte came before the stop while the transfer is off is
// dropped, pixels and all, and the reader gets in its place a reply without
// a frame (a header message answering the one request the frame answered,
// as the process answers a request withdrawn by an abort), so its count of
// requests stays whole. The messages behind it go down as they come. A
// frame that comes after the stop waits for the next transfer as before;
// frames that pass while the transfer is on are the server's to handle, as
// on a direct connection.
//
// Both descriptors are non-blocking, send at once (TCP_NODELAY: a frame
// never waits for the acknowledgement of the one before) and belong to the
// relay. Each queue holds about kMaxQueued bytes at most (a message goes on
// whole): while the server does not take what waits for it, the process's
// side is not read, so a slow server slows the process's link, as a direct
// connection would.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zyndtt {

class ByteQueue {
 public:
  std::size_t Size() const { return bytes_.size() - begin_; }
  bool Empty() const { return Size() == 0; }
  const std::uint8_t* Data() const { return bytes_.data() + begin_; }
  void Append(const std::uint8_t* data, std::size_t n);
  void Consume(std::size_t n);
  // Moves the first n bytes behind the bytes of `to`.
  void MoveTo(ByteQueue& to, std::size_t n);

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t begin_ = 0;
};

class Relay {
 public:
  static constexpr std::size_t kMaxQueued = 4u << 20;
  // `log(level, line)`: the program's log.
  using Log = std::function<void(int, const std::string&)>;

  // `down` the server's connection, `up` the one to the process.
  Relay(int down, int up, Log log);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // The poll entries of both sides for the next wait.
  void Arm(pollfd& down, pollfd& up) const;
  // Moves what the wait found; false when the relay is over (either side
  // ended or broke), with the reason in `why` ("" for an ordinary end).
  bool Serve(short downEvents, short upEvents, bool transferring, std::string& why);
  // Frames waiting for the transfer to be switched on.
  bool Holding() const { return holding_; }
  // The exposure was stopped: what is held back now is dropped at the next
  // Serve (which the caller makes, events or not).
  void StopExposure();

 private:
  // Moves the process's bytes that may go down now from `in_` to `down_q_`.
  bool Release(bool transferring, std::string& why);
  // Takes the first n bytes of `in_`: down, or dropped when `to` is null.
  void Take(std::size_t n, ByteQueue* to);
  // Puts a reply without a frame in the place of the frame `head` heads.
  void Drop(const std::uint8_t* head);
  // One read into `q`; false at the end of the stream or on an error.
  static bool ReadInto(int fd, ByteQueue& q, bool& ended, std::string& why);
  // Writes what `q` holds as far as the socket takes it.
  static bool WriteFrom(int fd, ByteQueue& q, std::string& why);

  int down_;
  int up_;
  Log log_;
  ByteQueue upQ_;       // server -> process
  ByteQueue in_;        // process -> program, not yet released
  ByteQueue downQ_;     // released, to the server
  std::uint64_t raw_ = 0;  // pixel bytes of the frame under way still to release
  std::size_t stopMark_ = 0;  // bytes at the front of `in_` that came before the stop
  bool dropping_ = false;     // the pixels under way (`raw_`) are of a dropped frame
  bool upEnded_ = false;
  bool holding_ = false;
  bool heldTold_ = false;  // the frame held back now was logged
};

}  // namespace zyndtt
