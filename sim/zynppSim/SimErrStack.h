// The error-stack port of the simulated process. A client that connects
// gets a greeting (int32: 1 = records follow, 0 = no error stack, and the
// connection is closed); then every record (388 bytes in host order: int32
// code, 128-byte source, 256-byte message, both NUL-terminated) waits for
// the client's int32 acknowledgement before the next one goes out. Records
// emitted while no client is connected wait for one. Used by the main
// thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace zynppsim {

class ErrStack {
 public:
  ErrStack(bool serve, std::string source);
  ~ErrStack();
  ErrStack(const ErrStack&) = delete;
  ErrStack& operator=(const ErrStack&) = delete;

  bool Listen(int port, std::string& err);
  int Port() const { return port_; }
  int ListenFd() const { return listenFd_; }
  int ClientFd() const { return clientFd_; }
  // The listening socket is readable: take the new client (it replaces an older one).
  void Accept();
  // The client's socket is readable: an acknowledgement, or the client left.
  void Readable();
  void Emit(std::int32_t code, const std::string& message);

 private:
  void DropClient();
  void Flush();

  bool serve_;
  std::string source_;
  int listenFd_ = -1;
  int clientFd_ = -1;
  int port_ = 0;
  bool awaitingAck_ = false;
  std::deque<std::vector<std::uint8_t>> queue_;
};

}  // namespace zynppsim
