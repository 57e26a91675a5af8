// One sample received on a display-data stream: its metadata bytes and its
// data, as the publisher sent them. Immutable; shared by whoever reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace wex {

class WexSample {
 public:
  // `keep` owns the memory that `data` points into.
  WexSample(int topicId, int channel, std::vector<std::uint8_t> meta, std::shared_ptr<const void> keep,
            const void* data, std::size_t dataBytes)
      : topicId_(topicId), channel_(channel), meta_(std::move(meta)), keep_(std::move(keep)),
        data_(data), dataBytes_(dataBytes) {}

  int topic_id() const { return topicId_; }
  int channel() const { return channel_; }
  const std::uint8_t* meta_data() const { return meta_.data(); }
  int meta_data_size() const { return static_cast<int>(meta_.size()); }
  const void* data() const { return data_; }
  std::size_t data_size() const { return dataBytes_; }

 private:
  int topicId_;
  int channel_;
  std::vector<std::uint8_t> meta_;
  std::shared_ptr<const void> keep_;
  const void* data_;
  std::size_t dataBytes_;
};

}  // namespace wex
