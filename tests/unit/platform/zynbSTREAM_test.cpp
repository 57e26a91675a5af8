// The stream writer hands frames to its thread and reports the writer's
// failures:
// - a frame larger than the buffer arrives whole and in order, and several
//   frames follow each other in the file;
// - destruction without data ends the writer and writes nothing; right
//   after a Write it waits until the chunk is in the file;
// - a failing writer (full device, file-size limit) fails the next Write
//   and Flush with the system's text, and Written() tells where the file
//   ends, so the frame that was cut short is known;
// - size 0 writes unbuffered on the caller's thread; a size below 0 leaves
//   the file's buffering alone.
#include "zynb/zynbSTREAM.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbFile.h"
#include "zynb/zynbSEMC.h"
#include "zynb/zynbStr.h"
#include "zynbFsizeLimit.h"
#include "zynbTempDir.h"

namespace {

constexpr long kMiB = 1 << 20;

std::vector<char> Pattern(size_t n, unsigned seed) {
  std::vector<char> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + seed) >> 3);
  return bytes;
}

std::string Load(const std::string& path) {
  std::string text, error;
  EXPECT_EQ(zynbLoadFile(path, text, error), 0) << error;
  return text;
}

// A file opened for writing, closed at the end of the test.
struct OpenFile {
  explicit OpenFile(const std::string& path) : fp(std::fopen(path.c_str(), "w")) { EXPECT_NE(fp, nullptr); }
  ~OpenFile() {
    if (fp != nullptr) std::fclose(fp);
  }
  FILE* fp;
};

TEST(zynbSTREAM, FramesLargerThanTheBufferArriveWholeAndInOrder) {
  struct Case {
    const char* what;
    long buffer;
    std::vector<size_t> frames;
  };
  const Case cases[] = {
      {"10 MB over 4 MB", 4 * kMiB, {10 * kMiB}},
      {"frames of the buffer size and one byte more", kMiB, {kMiB, kMiB + 1, 7}},
      {"unbuffered", 0, {3 * kMiB, 5}},
      {"buffering left alone", -1, {2 * kMiB, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zynbTempDir dir;
    const std::string path = dir.Path("cube");
    std::string expected = "HEADER";
    {
      OpenFile file(path);
      std::fputs("HEADER", file.fp);  // written before the stream, as the cube does
      std::fflush(file.fp);
      zynbSTREAM stream(file.fp, c.buffer);
      ASSERT_EQ(stream.ready, 1) << stream.ErrText();
      unsigned seed = 1;
      for (size_t n : c.frames) {
        const std::vector<char> frame = Pattern(n, seed++);
        ASSERT_EQ(stream.Write(frame.data(), frame.size()), 0) << stream.ErrText();
        expected.append(frame.data(), frame.size());
      }
      ASSERT_EQ(stream.Flush(), 0) << stream.ErrText();
      EXPECT_EQ(stream.Written() + 6, expected.size());
    }
    EXPECT_TRUE(Load(path) == expected) << "file content differs";
  }
}

TEST(zynbSTREAM, DestructionWaitsForTheLastChunkAndWritesNothingMore) {
  zynbTempDir dir;
  const std::string empty = dir.Path("empty"), full = dir.Path("full");
  {
    OpenFile file(empty);
    zynbSTREAM stream(file.fp, kMiB);
    ASSERT_EQ(stream.ready, 1);
  }
  EXPECT_EQ(zynbFileSize(empty), 0);

  const std::vector<char> frame = Pattern(3 * kMiB + 17, 5);
  {
    OpenFile file(full);
    {
      zynbSTREAM stream(file.fp, kMiB);
      ASSERT_EQ(stream.Write(frame.data(), frame.size()), 0);
    }
    // The stream is gone, so its last chunk reached the file (the writer
    // flushes each chunk) before the file is closed.
    EXPECT_EQ(zynbFileSize(full), static_cast<long long>(frame.size()));
  }
  EXPECT_TRUE(Load(full) == std::string(frame.begin(), frame.end()));
}

TEST(zynbSTREAM, AFullDeviceFailsTheNextWriteAndFlush) {
  const std::vector<char> frame = Pattern(kMiB / 2, 9);
  // The failure of the only frame shows at Flush (the close of a cube);
  // with a second frame it shows at that frame's Write; after the failure
  // every Write and Flush fails.
  for (const bool secondFrame : {false, true}) {
    SCOPED_TRACE(secondFrame ? "second Write" : "Flush");
    FILE* fp = std::fopen("/dev/full", "w");
    ASSERT_NE(fp, nullptr);
    {
      zynbSTREAM stream(fp, kMiB);
      ASSERT_EQ(stream.ready, 1);
      ASSERT_EQ(stream.Write(frame.data(), frame.size()), 0);  // only queued
      if (secondFrame) {
        EXPECT_EQ(stream.Write(frame.data(), frame.size()), -1);
        EXPECT_EQ(stream.ErrText(), std::strerror(ENOSPC));
      }
      EXPECT_EQ(stream.Flush(), -1);
      EXPECT_EQ(stream.ErrText(), std::strerror(ENOSPC));
      EXPECT_EQ(stream.Flush(), -1);
      EXPECT_EQ(stream.Write(frame.data(), frame.size()), -1);
      EXPECT_EQ(stream.Written(), 0u);
    }
    std::fclose(fp);
  }
}

TEST(zynbSTREAM, WrittenTellsWhichFrameWasCutShort) {
  zynbTempDir dir;
  const std::string path = dir.Path("cube");
  const std::vector<char> frame = Pattern(2 * kMiB, 3);
  OpenFile file(path);
  zynbFsizeLimit limit(3 * kMiB);
  zynbSTREAM stream(file.fp, 4 * kMiB);
  ASSERT_EQ(stream.ready, 1);
  ASSERT_EQ(stream.Write(frame.data(), frame.size()), 0);
  ASSERT_EQ(stream.Write(frame.data(), frame.size()), 0);  // the first frame is in the file
  EXPECT_EQ(stream.Written(), frame.size());
  // The second frame hit the limit; the third hand-over reports it.
  EXPECT_EQ(stream.Write(frame.data(), frame.size()), -1);
  EXPECT_EQ(stream.ErrText(), std::strerror(EFBIG));
  EXPECT_EQ(stream.Written(), static_cast<uint64_t>(3 * kMiB));
  EXPECT_EQ(stream.Flush(), -1);
}

TEST(zynbSTREAM, SizeZeroWritesUnbufferedOnTheCallersThread) {
  zynbTempDir dir;
  struct Case {
    long size;
    long long visibleBeforeFlush;  // bytes on disk right after Write
  };
  for (const Case c : {Case{0, 5}, Case{-1, 0}}) {
    SCOPED_TRACE(c.size);
    // zynbFmt, not `"x" + std::to_string(n)`: GCC 12 at -O3 reports a false
    // -Wrestrict overlap in that operator's inlined string insert.
    const std::string path = dir.Path(zynbFmt("f%ld", c.size));
    OpenFile file(path);
    zynbSTREAM stream(file.fp, c.size);
    ASSERT_EQ(stream.ready, 1);
    EXPECT_EQ(stream.Size(), 0);
    ASSERT_EQ(stream.Write("abcde", 5), 0);
    EXPECT_EQ(zynbFileSize(path), c.visibleBeforeFlush);
    EXPECT_EQ(stream.Flush(), 0);
    EXPECT_EQ(zynbFileSize(path), 5);
  }
  FILE* fp = std::fopen("/dev/full", "w");
  ASSERT_NE(fp, nullptr);
  {
    zynbSTREAM stream(fp, 0);
    EXPECT_EQ(stream.Write("abcde", 5), -1);
    EXPECT_EQ(stream.ErrText(), std::strerror(ENOSPC));
  }
  std::fclose(fp);
}

TEST(zynbSEMC, IsAMutexStartingFree) {
  zynbSEMC lock;
  EXPECT_EQ(lock.TryLock(), 0);
  EXPECT_EQ(lock.TryLock(), -1);
  EXPECT_EQ(lock.Unlock(), 0);
  EXPECT_EQ(lock.Value(), 1);
}

}  // namespace
