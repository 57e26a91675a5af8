// A request to the broker with a deadline. A REQ socket alone would wait for
// the whole deadline when nothing listens at the address; a monitor of its
// connection reports the refused connection at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <zmq_addon.hpp>

#include "WexBrokerProtocol.h"
#include "WexContext.h"

namespace wex::detail {
namespace {

std::string NextMonitorAddress() {
  static std::atomic<unsigned> counter{0};
  return "inproc://wex-broker-monitor-" + std::to_string(counter.fetch_add(1));
}

// True when the monitor's next event says that the connection was refused
// or dropped before an answer came.
bool ConnectionLost(zmq::socket_t& monitor) {
  std::vector<zmq::message_t> event;
  if (!zmq::recv_multipart(monitor, std::back_inserter(event), zmq::recv_flags::dontwait)) return false;
  if (event.empty() || event[0].size() < sizeof(std::uint16_t)) return false;
  std::uint16_t id = 0;
  std::memcpy(&id, event[0].data(), sizeof id);
  return id == ZMQ_EVENT_CONNECT_RETRIED || id == ZMQ_EVENT_DISCONNECTED;
}

}  // namespace

int BrokerRequest(const std::string& uri, const std::vector<std::string>& request, int deadlineMs,
                  std::vector<std::string>& reply, std::string& error) {
  reply.clear();
  try {
    // Declared in this order so that they end in the reverse one: the
    // monitoring stops before its reader closes. Events sent to a monitor
    // whose reader is gone would wait in the network thread, and hold every
    // other request of the process with it.
    zmq::socket_t monitor = NewSocket(zmq::socket_type::pair, Path::kControl);
    zmq::socket_t req = NewSocket(zmq::socket_type::req, Path::kControl);
    const std::string monitorAddress = NextMonitorAddress();
    if (zmq_socket_monitor(req.handle(), monitorAddress.c_str(),
                           ZMQ_EVENT_CONNECT_RETRIED | ZMQ_EVENT_DISCONNECTED) != 0) {
      throw zmq::error_t();
    }
    struct MonitorStop {
      zmq::socket_t& socket;
      ~MonitorStop() { zmq_socket_monitor(socket.handle(), nullptr, 0); }
    } monitorStop{req};
    monitor.connect(monitorAddress);
    req.connect(uri);
    std::vector<zmq::const_buffer> frames;
    for (const auto& text : request) frames.push_back(zmq::buffer(text));
    zmq::send_multipart(req, frames);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        error = "broker " + uri + " does not answer within " + std::to_string(deadlineMs) + " ms";
        return -1;
      }
      zmq::pollitem_t items[] = {{req.handle(), 0, ZMQ_POLLIN, 0}, {monitor.handle(), 0, ZMQ_POLLIN, 0}};
      zmq::poll(items, 2, left);
      if ((items[1].revents & ZMQ_POLLIN) != 0 && ConnectionLost(monitor)) {
        error = "broker " + uri + " does not answer (no connection)";
        return -1;
      }
      if ((items[0].revents & ZMQ_POLLIN) == 0) continue;
      std::vector<zmq::message_t> answer;
      if (!zmq::recv_multipart(req, std::back_inserter(answer))) continue;
      if (answer.empty() || answer[0].to_string() != kOk) {
        error = "broker " + uri + " refused the request: " +
                (answer.size() > 1 ? answer[1].to_string() : std::string("no reason given"));
        return -1;
      }
      for (std::size_t i = 1; i < answer.size(); ++i) reply.push_back(answer[i].to_string());
      return 0;
    }
  } catch (const zmq::error_t& e) {
    error = "cannot reach broker " + uri + " - " + e.what();
    return -1;
  }
}

}  // namespace wex::detail
