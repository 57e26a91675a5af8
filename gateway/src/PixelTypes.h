// How each pixel-type code of a display buffer is published.
#pragma once

namespace zyn::gateway::wex {

struct PixelType {
  int bytes;            // bytes per pixel, in the display buffer and on the stream
  int dataType;         // data-type code of the metadata
  const char* logText;  // logged at each publication; null: nothing
  bool int64ToDouble;   // the pixels are 64-bit integers sent as 64-bit floats
};

// The entry of `code`; codes 0, 6 and unknown ones are single bytes.
const PixelType& PixelTypeOf(int code);

}  // namespace zyn::gateway::wex
