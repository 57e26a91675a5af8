#include "WexSubCallback.h"

#include <vector>

namespace zyn::gateway::wexsub {

void Callback::operator()() {
  // After the last requested sample nothing more is printed, although
  // samples may still arrive until the main thread disconnects.
  if (state_.stop != 0 || state_.done) return;
  state_.busy = true;
  const auto sample = subscriber_->ReadSample();
  if (!sample) {
    std::fprintf(out_, "Invalid sample\n");
    std::fflush(out_);
  } else {
    const std::vector<std::uint8_t> meta(sample->meta_data(), sample->meta_data() + sample->meta_data_size());
    decoder_->Decode(static_cast<int>(meta.size()), meta.data());
    std::fprintf(out_, "Data received (id=%d): NX=%d, NY=%d\n", decoder_->get_image_id(),
                 decoder_->get_number_pixels_x(), decoder_->get_number_pixels_y());
    std::fflush(out_);
    // A test count of 0 or less never ends the program.
    if (++state_.counter > state_.test && state_.test > 0) state_.done = true;
  }
  state_.busy = false;
}

}  // namespace zyn::gateway::wexsub
