// What the subscriber tool does per sample, and the state it shares with
// the main thread and the signal handler.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>

#include "wex/WexDataSubscriber.h"
#include "wex/WexEncDecImage2D.h"

namespace zyn::gateway::wexsub {

struct State {
  volatile std::sig_atomic_t stop = 0;  // set by the signal handler
  std::atomic<bool> done{false};        // the requested number of samples was seen
  std::atomic<bool> busy{false};        // a callback runs
  int test = 0;                         // samples to see; 0 = no end
  int counter = 1;                      // number of the next decoded sample
};

// Run by the middleware for each sample: prints "Data received (id=<id>):
// NX=<nx>, NY=<ny>" (or "Invalid sample" when there is none) to `out`, and
// sets `done` after the test count-th sample. Does nothing once `stop` or
// `done` is set.
class Callback {
 public:
  Callback(State& state, std::shared_ptr<::wex::WexDataSubscriber> subscriber,
           std::shared_ptr<WexEncDecImage2D> decoder, std::FILE* out)
      : state_(state), subscriber_(std::move(subscriber)), decoder_(std::move(decoder)), out_(out) {}
  void operator()();

 private:
  State& state_;
  std::shared_ptr<::wex::WexDataSubscriber> subscriber_;
  std::shared_ptr<WexEncDecImage2D> decoder_;
  std::FILE* out_;
};

}  // namespace zyn::gateway::wexsub
