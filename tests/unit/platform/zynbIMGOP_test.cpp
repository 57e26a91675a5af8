// The image operation on a 3 x 2 frame of each pixel size: what each
// operation does to the pixels and the size, and what it refuses.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbIMGOP.h"

namespace {

// A 3 x 2 frame whose pixel k holds k + 1, in pixels of `bitpix`.
template <typename T>
std::vector<T> Frame() {
  return {1, 2, 3, 4, 5, 6};
}

template <typename T>
std::vector<int> ImgOpValues(const std::vector<T>& frame) {
  return std::vector<int>(frame.begin(), frame.end());
}

struct Case {
  zynbIMGOP::Op op;
  std::vector<int> pixels;  // row by row after the operation
  int nx;
  int ny;
};

const std::vector<Case> kCases = {
    {zynbIMGOP::kFlipX, {3, 2, 1, 6, 5, 4}, 3, 2},
    {zynbIMGOP::kFlipY, {4, 5, 6, 1, 2, 3}, 3, 2},
    {zynbIMGOP::kRotate180, {6, 5, 4, 3, 2, 1}, 3, 2},
    {zynbIMGOP::kTranspose, {1, 4, 2, 5, 3, 6}, 2, 3},
};

template <typename T>
void CheckAll(int bitpix) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << ", BITPIX " << bitpix);
    zynbIMGOP op;
    op.Operation(c.op);
    op.Enable(1);
    ASSERT_EQ(op.Dim(3, 2), 0);
    ASSERT_EQ(op.Apply(), 0);
    ASSERT_NE(op.Status(), 0);
    std::vector<T> frame = Frame<T>();
    ASSERT_EQ(op.Trans(frame.data(), bitpix), 0);
    EXPECT_EQ(ImgOpValues(frame), c.pixels);
    EXPECT_EQ(op.NX(), c.nx);
    EXPECT_EQ(op.NY(), c.ny);
  }
}

}  // namespace

TEST(ImgOp, EachOperationOnEachPixelSize) {
  CheckAll<uint8_t>(8);
  CheckAll<int16_t>(16);
  CheckAll<uint16_t>(-16);
  CheckAll<int32_t>(32);
  CheckAll<float>(-32);
  CheckAll<int64_t>(64);
  CheckAll<double>(-64);
}

TEST(ImgOp, OffOrInapplicableLeavesTheFrameAlone) {
  zynbIMGOP op;
  EXPECT_EQ(op.Enabled(), 0);
  op.Operation(zynbIMGOP::kFlipX);
  ASSERT_EQ(op.Dim(3, 2), 0);
  op.Apply();
  EXPECT_EQ(op.Status(), 0);  // not enabled
  std::vector<int16_t> frame = Frame<int16_t>();
  EXPECT_EQ(op.Trans(frame.data(), 16), -1);
  EXPECT_EQ(ImgOpValues(frame), (std::vector<int>{1, 2, 3, 4, 5, 6}));

  op.Enable(1);
  EXPECT_EQ(op.Dim(0, 2), -1);
  EXPECT_EQ(op.Dim(3, -1), -1);
  ASSERT_EQ(op.Dim(3, 2), 0);
  op.Apply();
  EXPECT_EQ(op.Trans(frame.data(), 24), -1);  // no such BITPIX
  EXPECT_EQ(op.Trans(nullptr, 16), -1);
}
