// The process-wide ZeroMQ context of the middleware and the socket helpers
// its parts share.
#pragma once

#include <string>
#include <zmq.hpp>

namespace wex::detail {

// One context for the whole process. It is never destroyed: a program that
// ends while a socket is still open must not hang in the context's shutdown.
zmq::context_t& Context();

// A socket of `type` that drops unsent messages when closed.
zmq::socket_t NewSocket(zmq::socket_type type);

// The host part of "tcp://host:port" ("127.0.0.1" for any other form).
std::string EndpointHost(const std::string& uri);

// "tcp://host:0" written as ZeroMQ's "any free port" form; other endpoints
// unchanged.
std::string BindForm(const std::string& uri);

// The endpoint a socket is bound to (after a bind to a free port).
std::string BoundEndpoint(zmq::socket_t& socket);

}  // namespace wex::detail
