// The frame export's ring in ordinary memory ("TPL"): buffers, the order in
// which the receiver gets them, and a new buffer count.
#include "zyn/core/zyndcsSHM.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "zyndcsShmKit.h"

namespace {

using zyndcs_shmkit::Frame;

// Before the first Alloc there is no current buffer: Index is -1 and Buffer returns null. Each
// pass then keeps the receiver's order of Unlock, Buffer, LockNext and Export, and the export
// moves the index on by one.
TEST(SHMRing, ReceiverGoesRoundTheRingOneBufferPerExport) {
  zyndcsSHM shm(nullptr, "display", 3);
  EXPECT_EQ(shm.TypeTag(), "TPL");
  EXPECT_EQ(shm.Index(), -1);
  EXPECT_EQ(shm.Buffer(0), nullptr);
  uint8_t* first = shm.Alloc(100);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, shm.BufferAt(0));
  EXPECT_EQ(shm.Size(), 100u);
  // A set drops equal addresses, so a size of 3 means that no two buffers share memory.
  EXPECT_EQ((std::set<uint8_t*>{shm.BufferAt(0), shm.BufferAt(1), shm.BufferAt(2)}).size(), 3u);
  for (int frame = 0; frame < 7; ++frame) {
    shm.Unlock(0);
    EXPECT_EQ(shm.Buffer(0), shm.BufferAt(frame % 3)) << frame;
    ASSERT_EQ(shm.LockNext(0), 0);
    ASSERT_EQ(shm.Export(Frame(4, 4, frame), 1), 0) << shm.ErrText();
  }
  // Seven exports from index 0 over three buffers end at 7 % 3 = 1.
  EXPECT_EQ(shm.Index(), 7 % 3);
  shm.Free();
  EXPECT_EQ(shm.Index(), -1);
  EXPECT_EQ(shm.Size(), 0u);
  EXPECT_EQ(shm.Update(Frame(4, 4), 1, 1), -1);
  EXPECT_EQ(shm.ErrText(), "no buffer allocated");
}

TEST(SHMRing, NewBufferCountAllocatesAgainWithTheSameSize) {
  zyndcsSHM shm(nullptr, 2);
  ASSERT_NE(shm.Alloc(64), nullptr);
  ASSERT_EQ(shm.Buffer(0), shm.BufferAt(0));
  ASSERT_EQ(shm.Export(Frame(2, 2), 1), 0);

  ASSERT_EQ(shm.NumBuf(4), 0) << shm.ErrText();
  EXPECT_EQ(shm.NumBuf(), 4);
  EXPECT_EQ(shm.Size(), 64u);
  // The export above had moved the index to 1; the rebuilt ring starts at 0 again.
  EXPECT_EQ(shm.Index(), 0);
  EXPECT_NE(shm.BufferAt(3), nullptr);

  // No ring at all until a count above 0 comes again.
  ASSERT_EQ(shm.NumBuf(0), 0);
  EXPECT_EQ(shm.Alloc(64), nullptr);
  EXPECT_EQ(shm.ErrText(), "shared memory not available");
  ASSERT_EQ(shm.NumBuf(1), 0);
  EXPECT_EQ(shm.Size(), 0u);  // nothing was allocated before: nothing now
  EXPECT_NE(shm.Alloc(8), nullptr);
}

TEST(SHMRing, ConstructionDefaults) {
  struct Case {
    const char* what;
    zyndcsSHM shm;
    std::string name;
    int nbuf;
  };
  // Names are cut to 63 characters, so 80 come back as the first 63.
  const std::string longName(80, 'n');
  Case cases[] = {
      {"default", zyndcsSHM(), "ZYN", 2},
      {"negative count", zyndcsSHM(nullptr, -5), "ZYN", 2},
      {"named", zyndcsSHM(nullptr, "cam"), "cam", 2},
      {"long name", zyndcsSHM(nullptr, longName.c_str(), 1), std::string(63, 'n'), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shm.Name(), c.name) << c.what;
    EXPECT_EQ(c.shm.NumBuf(), c.nbuf) << c.what;
    EXPECT_EQ(c.shm.Ready(), 1) << c.what;
  }
  // Zero is not treated like a negative count: -5 falls back to 2 buffers, while 0 is kept and
  // Alloc fails.
  zyndcsSHM none(nullptr, 0);
  EXPECT_EQ(none.Alloc(8), nullptr);
  EXPECT_EQ(none.ErrText(), "no buffers available");
}

}  // namespace
