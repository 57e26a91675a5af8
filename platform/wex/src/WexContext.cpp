/*
 * Creates the process's ZeroMQ sockets on one shared context and converts endpoint strings.
 * NewSocket ties each socket to a network thread through its path, while the endpoint helpers
 * prepare addresses for binding and read back what was bound.
 */
#include "WexContext.h"

#include <cstdint>
#include <memory>

namespace wex::detail {

namespace {

// I/O thread i serves the sockets whose affinity has bit i set.
constexpr int kIoThreads = 2;
constexpr std::uint64_t kControlThread = 1U << 0U;
constexpr std::uint64_t kDataThread = 1U << 1U;

}  // namespace

zmq::context_t& Context() {
  static zmq::context_t* const context = std::make_unique<zmq::context_t>(kIoThreads).release();
  return *context;
}

zmq::socket_t NewSocket(zmq::socket_type type, Path path) {
  zmq::socket_t socket(Context(), type);
  socket.set(zmq::sockopt::linger, 0);
  // Takes effect for every connection the socket makes or accepts later.
  socket.set(zmq::sockopt::affinity, path == Path::kData ? kDataThread : kControlThread);
  return socket;
}

std::string EndpointHost(const std::string& uri) {
  const std::string scheme = "tcp://";
  if (uri.compare(0, scheme.size(), scheme) != 0) return "127.0.0.1";
  const std::string rest = uri.substr(scheme.size());
  const auto colon = rest.rfind(':');
  const std::string host = rest.substr(0, colon);
  return (host.empty() || host == "*") ? "127.0.0.1" : host;
}

std::string BindForm(const std::string& uri) {
  const std::string zeroPort = ":0";
  if (uri.rfind("tcp://", 0) == 0 && uri.size() > zeroPort.size() &&
      uri.compare(uri.size() - zeroPort.size(), zeroPort.size(), zeroPort) == 0) {
    return uri.substr(0, uri.size() - 1) + "*";
  }
  return uri;
}

std::string BoundEndpoint(zmq::socket_t& socket) {
  return socket.get(zmq::sockopt::last_endpoint);
}

}  // namespace wex::detail
