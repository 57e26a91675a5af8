// Replies in request order behind parked requests (zynbReplyOrder.h). A
// client rarely has more than a few requests awaiting at once (the wait
// tables bound the parked ones), so the look-ups walk the queue.
#include "zynb/zynbReplyOrder.h"

#include <algorithm>
#include <utility>

// The newest request stands at the back of the queue and counts as being served until Served is
// called.
void zynbReplyOrder::Take(uint64_t request) {
  Awaited entry;
  entry.request = request;
  awaited_.push_back(std::move(entry));
  serving_ = request;
}

bool zynbReplyOrder::Park() {
  if (serving_ == 0 || awaited_.empty()) return false;
  Awaited& entry = awaited_.back();
  // A request answered before it parks has nothing left to wait for, so it stays unparked and
  // Served removes it.
  if (!entry.answered) entry.parked = true;
  return true;
}

void zynbReplyOrder::Served() {
  if (serving_ == 0 || awaited_.empty()) {
    serving_ = 0;
    return;
  }
  serving_ = 0;
  const size_t last = awaited_.size() - 1;
  if (awaited_[last].parked) return;
  // The last one holds nothing behind it: nothing becomes ready.
  std::string none;
  Remove(last, none);
}

// Request 0 stands for output without a request number: it goes with the request being served,
// else with the oldest one awaiting, else straight out. An unknown number gives false.
bool zynbReplyOrder::Reply(uint64_t request, std::string_view bytes, std::string& ready) {
  size_t i = 0;
  if (request != 0) {
    i = Find(request);
    if (i == awaited_.size()) return false;
  } else if (serving_ != 0) {
    i = awaited_.size() - 1;
  } else if (awaited_.empty()) {
    ready.append(bytes);
    return true;
  }
  Emit(i, bytes, ready);
  // The entry being served stays until Served, so further output of it keeps its place.
  if (awaited_[i].request == serving_) {
    awaited_[i].answered = true;
    awaited_[i].parked = false;
  } else {
    Remove(i, ready);
  }
  return true;
}

bool zynbReplyOrder::Awaits(uint64_t request) const { return request != 0 && Find(request) != awaited_.size(); }

size_t zynbReplyOrder::Parked() const {
  return static_cast<size_t>(std::count_if(awaited_.begin(), awaited_.end(), [](const Awaited& a) { return a.parked; }));
}

void zynbReplyOrder::Forget() {
  awaited_.clear();
  serving_ = 0;
  held_ = 0;
}

// Bytes of the front entry may go out; others wait behind their predecessor. With 7 parked and 8
// answered, 8's bytes sit in 7's entry and follow 7's own reply.
void zynbReplyOrder::Emit(size_t i, std::string_view bytes, std::string& ready) {
  if (i == 0) {
    ready.append(bytes);
  } else {
    awaited_[i - 1].behind.append(bytes);
    held_ += bytes.size();
  }
}

void zynbReplyOrder::Remove(size_t i, std::string& ready) {
  std::string behind = std::move(awaited_[i].behind);
  // Subtracted first, because Emit adds the bytes again when they merely move to the entry in
  // front.
  held_ -= behind.size();
  Emit(i, behind, ready);
  awaited_.erase(awaited_.begin() + static_cast<std::ptrdiff_t>(i));
}

size_t zynbReplyOrder::Find(uint64_t request) const {
  const auto it = std::find_if(awaited_.begin(), awaited_.end(), [request](const Awaited& a) { return a.request == request; });
  return static_cast<size_t>(it - awaited_.begin());
}
