// The broker's request-reply protocol (docs/display-stream.md): every
// request and answer is a multi-part message of text frames.
//
//   "PUB"   <stream> <data endpoint>  -> "OK"                  a publisher serves the stream
//   "UNPUB" <stream> <data endpoint>  -> "OK"                  it stops serving it
//   "SUB"   <stream>                  -> "OK" <announce endpoint>
//   anything else                     -> "ERR" <text>
//
// On the announce endpoint (PUB) the broker sends two frames, <stream> and
// the stream's current data endpoint (empty: none), whenever a publisher
// registers or unregisters and whenever a subscriber subscribes to the
// stream's topic there.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace wex::detail {

inline constexpr const char* kPublish = "PUB";
inline constexpr const char* kUnpublish = "UNPUB";
inline constexpr const char* kSubscribe = "SUB";
inline constexpr const char* kOk = "OK";
inline constexpr const char* kRefused = "ERR";

// Sends `request` to the broker at `uri` and waits at most `deadlineMs` for
// its answer. 0 with the answer's frames after "OK" in `reply`; -1 with
// `error` set when the broker cannot be reached (a refused connection fails
// at once), does not answer in time, or refuses the request.
int BrokerRequest(const std::string& uri, const std::vector<std::string>& request, int deadlineMs,
                  std::vector<std::string>& reply, std::string& error);

// What the broker does with one request, apart from its sockets: the
// answer's frames, whether the endpoint of stream `stream` changed (to be
// announced) and a line for the broker's log (empty: none). `streams` maps
// each stream to the data endpoint of its publisher and is updated.
struct BrokerAnswer {
  std::vector<std::string> frames;
  bool changed = false;
  std::string stream;
  std::string note;
};
BrokerAnswer AnswerRequest(std::map<std::string, std::string>& streams, const std::vector<std::string>& request,
                           const std::string& announceEndpoint);

}  // namespace wex::detail
