/*
 * Turns a display buffer's pixel-type code into its publishing rules by indexing a constant table,
 * so each row's position is its code.
 */
#include "PixelTypes.h"

namespace zyn::gateway::wex {

const PixelType& PixelTypeOf(int code) {
  static const PixelType kBytes{1, 0, nullptr, false};
  static const PixelType kTable[] = {
      kBytes,                                       // 0
      {4, 3, "data type FLOAT32", false},           // 1
      {8, 4, "data type FLOAT64", false},           // 2
      {2, 1, "data type SINT16", false},            // 3
      {4, 2, "data type SINT32", false},            // 4
      {8, 4, "data type INT64->FLOAT64", true},     // 5
      kBytes,                                       // 6
      {2, 5, "data type UINT16", false},            // 7
  };
  // Both bounds are tested before indexing: code 8 lies past the last row, and it gets kBytes just
  // as -1 does.
  if (code < 0 || code >= static_cast<int>(sizeof kTable / sizeof kTable[0])) return kBytes;
  return kTable[code];
}

}  // namespace zyn::gateway::wex
