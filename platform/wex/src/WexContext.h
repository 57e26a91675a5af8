// The process-wide ZeroMQ context of the middleware and the socket helpers
// its parts share.
#pragma once

#include <string>
#include <zmq.hpp>

namespace wex::detail {

// One context for the whole process. It is never destroyed: a program that
// ends while a socket is still open must not hang in the context's shutdown.
zmq::context_t& Context();

// The context's network work runs on two threads of its own, one for each
// path. A sample of many megabytes keeps its thread copying for a long
// while, and a process may receive or send several streams at full speed;
// on a thread of their own, broker requests, answers and announcements
// never wait behind that (nor behind a sample whose send is held up), so a
// registration is answered within its deadline however busy the data are.
enum class Path {
  kControl,  // broker requests and answers, announcements, monitors
  kData,     // samples
};

// A socket of `type` on `path` that drops unsent messages when closed.
zmq::socket_t NewSocket(zmq::socket_type type, Path path);

// The host part of "tcp://host:port" ("127.0.0.1" for any other form).
std::string EndpointHost(const std::string& uri);

// "tcp://host:0" written as ZeroMQ's "any free port" form; other endpoints
// unchanged.
std::string BindForm(const std::string& uri);

// The endpoint a socket is bound to (after a bind to a free port).
std::string BoundEndpoint(zmq::socket_t& socket);

}  // namespace wex::detail
