// The replies of one command client (or of standard input) in the order of
// its requests, while the requests behind a parked one run.
//
// Each request handed to a protocol callback gets an id (Take); the replies
// written while the callback runs are its replies. A request the server
// answers later is parked (Park) and answered by its id (Reply) whenever
// the answer comes - before the callback returned, later from the wait
// table, from another client's request or another thread. Meanwhile the
// client's next requests run, and their replies are held behind the parked
// one, so the client reads every reply in the order of its requests:
//
//   Take(7)  "wait"   Park()  Served()   parked: its answer comes later
//   Take(8)  "abort"  Reply(0, "+2\nOK")  held behind request 7
//            Reply(7, "+7\naborted")      ready: "+7\naborted+2\nOK"
//            Served()
//
// What may go out now is appended to the caller's `ready`; the rest is
// held (Held() counts it, so that the caller can bound it). A request that
// got no reply and was not parked owes nothing; neither does one answered
// before its callback returned. Not thread-safe: the socket server keeps
// it under its loop lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

class zynbReplyOrder {
 public:
  // The callback takes request `request` (an id above 0, unique for the
  // life of the socket server); no other may be with the callback.
  void Take(uint64_t request);
  // The request with the callback, 0 when none.
  uint64_t Serving() const { return serving_; }
  // The request with the callback is answered later. False when no request
  // is with the callback. A request answered already owes nothing more.
  bool Park();
  // The callback returned: its request is done unless it is parked and
  // still unanswered.
  void Served();
  // Reply bytes of `request`; 0 names the request with the callback, or
  // else the oldest parked one, or else no request (the bytes are ready at
  // once). A parked request is answered by its first reply. False, with
  // nothing queued, when `request` awaits no reply (answered already, never
  // taken, or forgotten).
  bool Reply(uint64_t request, std::string_view bytes, std::string& ready);
  // Whether `request` still awaits a reply.
  bool Awaits(uint64_t request) const;
  // Parked requests still unanswered.
  size_t Parked() const;
  // Bytes held behind parked requests.
  size_t Held() const { return held_; }
  // The client is gone: parked requests and held replies are dropped.
  void Forget();

 private:
  // A request awaiting its reply: the one with the callback, or a parked
  // one; `behind` holds the replies of the requests after it up to the next
  // awaited one.
  struct Awaited {
    uint64_t request = 0;
    bool parked = false;
    bool answered = false;
    std::string behind;
  };

  // Where bytes of awaited request i go: behind the one before it, or out.
  void Emit(size_t i, std::string_view bytes, std::string& ready);
  // Request i has all its replies: what it held follows them.
  void Remove(size_t i, std::string& ready);
  // The index of `request`, or awaited_.size().
  size_t Find(uint64_t request) const;

  std::deque<Awaited> awaited_;  // in request order; only the last can be with the callback
  uint64_t serving_ = 0;
  size_t held_ = 0;
};
