// The stream writer hands frames to its thread and reports the writer's
// failures:
// - a frame larger than the buffer arrives whole and in order, and several
//   frames follow each other in the file;
// - destruction without data ends the writer and writes nothing; right
//   after a Write it waits until the chunk is in the file;
// - a failing writer (full device, file-size limit) fails the next Write
//   and Flush with the system's text, and Written() tells where the file
//   ends, so the frame that was cut short is known; a Write after that
//   fails with "invalid stream";
// - size 0 writes unbuffered on the caller's thread; a size below 0 leaves
//   the file's buffering alone;
// - a deeper queue takes frames while the writer is stalled, up to its
//   depth and no further, and delivers them all in order once the writer
//   goes on; its failures are reported as with one buffer;
// - a converting copy changes every byte on its way into the queue, also
//   when the buffer size cuts a frame at an odd place;
// - a null source is refused whatever the stream's kind, nothing reaches
//   the file, and the stream takes the next frame.
#include "zynb/zynbSTREAM.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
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

std::string StreamLoad(const std::string& path) {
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
    EXPECT_TRUE(StreamLoad(path) == expected) << "file content differs";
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
  EXPECT_TRUE(StreamLoad(full) == std::string(frame.begin(), frame.end()));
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

// The writer's failure is told once, with the system's text, by the Write
// or Flush that finds it; a Write after that finds no writer and fails with
// "invalid stream", whichever form and queue depth (an empty Write still
// succeeds).
TEST(zynbSTREAM, AfterItsFailureIsToldAWriteFindsAnInvalidStream) {
  const std::vector<char> frame = Pattern(kMiB / 2, 5);
  const zynbSTREAM::Copy copy = [](uint8_t* out, const uint8_t* in, size_t n) { std::memcpy(out, in, n); };
  struct Case {
    const char* what;
    int depth;
    bool toldByFlush;
  };
  const Case cases[] = {
      {"one buffer, told by Write", 1, false},
      {"one buffer, told by Flush", 1, true},
      {"deep queue, told by Write", 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FILE* fp = std::fopen("/dev/full", "w");
    ASSERT_NE(fp, nullptr);
    {
      zynbSTREAM stream(fp, kMiB, c.depth);
      ASSERT_EQ(stream.ready, 1);
      ASSERT_EQ(stream.Write(frame.data(), frame.size()), 0);  // only queued
      if (c.toldByFlush) {
        EXPECT_EQ(stream.Flush(), -1);
      } else {
        // Once every buffer is queued a Write waits for the writer, so it
        // learns the failure at the latest then.
        int told = 0;
        for (int k = 0; k < c.depth + 1 && told == 0; ++k) told = stream.Write(frame.data(), frame.size()) != 0;
        EXPECT_EQ(told, 1);
      }
      EXPECT_EQ(stream.ErrText(), std::strerror(ENOSPC));
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(stream.Write(frame.data(), frame.size()), -1);
        EXPECT_EQ(stream.ErrText(), "invalid stream");
      }
      EXPECT_EQ(stream.Write(frame.data(), frame.size(), copy), -1);
      EXPECT_EQ(stream.ErrText(), "invalid stream");
      EXPECT_EQ(stream.Write(frame.data(), 0), 0);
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

// A pipe as the file: nothing leaves it until the test reads, so the writer
// stalls once the pipe is full.
struct PipeFile {
  PipeFile() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    in = fds[0];
    fp = ::fdopen(fds[1], "w");
    EXPECT_NE(fp, nullptr);
  }
  ~PipeFile() {
    if (fp != nullptr) std::fclose(fp);
    ::close(in);
  }
  // Reads `n` bytes (a thread of its own may do it while the stream writes).
  std::string Read(size_t n) const {
    std::string got;
    std::vector<char> chunk(1 << 16);
    while (got.size() < n) {
      const ssize_t r = ::read(in, chunk.data(), std::min(chunk.size(), n - got.size()));
      if (r <= 0) break;
      got.append(chunk.data(), static_cast<size_t>(r));
    }
    return got;
  }
  int in = -1;
  FILE* fp = nullptr;
};

// Runs `work` on a thread; false when it has not ended within a minute (it
// waits for something that never comes): `unblock` then lets it end.
template <class Work, class Unblock>
bool Ends(Work work, Unblock unblock) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(std::chrono::minutes(1)) == std::future_status::ready) return true;
  unblock();
  done.wait();
  return false;
}

TEST(zynbSTREAM, AQueueTakesFramesUpToItsDepthWhileTheWriterIsStalled) {
  constexpr int kDepth = 4;
  constexpr size_t kFrame = 256 * 1024;  // four times what a pipe holds
  PipeFile pipe;
  std::string expected;
  std::string got;
  {
    zynbSTREAM stream(pipe.fp, static_cast<long>(kFrame), kDepth);
    ASSERT_EQ(stream.ready, 1) << stream.ErrText();
    EXPECT_EQ(stream.Depth(), kDepth);
    EXPECT_EQ(stream.Allocated(), 1);
    // Nobody reads: the writer is stuck in its first write, and the queue
    // still takes as many frames as it has buffers.
    const bool queued = Ends(
        [&] {
          for (int k = 0; k < kDepth; ++k) {
            const std::vector<char> frame = Pattern(kFrame, static_cast<unsigned>(k));
            EXPECT_EQ(stream.Write(frame.data(), frame.size()), 0) << stream.ErrText();
            expected.append(frame.data(), frame.size());
          }
        },
        [&] { got = pipe.Read(kDepth * kFrame); });
    ASSERT_TRUE(queued) << "a Write waited although the queue had room";
    EXPECT_EQ(stream.Allocated(), kDepth);
    // A reader lets the writer go on; the frames that follow wait for room
    // and never grow the queue beyond its depth.
    std::thread reader([&] { got = pipe.Read(2 * kDepth * kFrame); });
    for (int k = kDepth; k < 2 * kDepth; ++k) {
      const std::vector<char> frame = Pattern(kFrame, static_cast<unsigned>(k));
      EXPECT_EQ(stream.Write(frame.data(), frame.size()), 0) << stream.ErrText();
      expected.append(frame.data(), frame.size());
    }
    EXPECT_EQ(stream.Flush(), 0) << stream.ErrText();
    EXPECT_EQ(stream.Written(), expected.size());
    EXPECT_EQ(stream.Allocated(), kDepth);
    reader.join();
  }
  EXPECT_TRUE(got == expected) << "the frames arrive whole and in order";
}

// The buffers a stream grew to go back to their pool: the next stream of
// the same size grows into them instead of allocating; another size gets a
// pool of its own.
TEST(zynbSTREAM, TheNextStreamGrowsIntoTheBuffersOfTheLast) {
  constexpr int kDepth = 3;
  constexpr size_t kFrame = 256 * 1024;
  auto pool = std::make_shared<zynbStreamBuffers>(kFrame);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    PipeFile pipe;
    std::string got;
    {
      zynbSTREAM stream(pipe.fp, static_cast<long>(kFrame), kDepth, pool);
      ASSERT_EQ(stream.ready, 1) << stream.ErrText();
      const std::vector<char> frame = Pattern(kFrame, 1);
      const bool queued = Ends(
          [&] {
            for (int k = 0; k < kDepth; ++k) EXPECT_EQ(stream.Write(frame.data(), frame.size()), 0);
          },
          [&] { got = pipe.Read(kDepth * kFrame); });
      ASSERT_TRUE(queued) << "a Write waited although the queue had room";
      EXPECT_EQ(stream.Allocated(), kDepth);
      std::thread reader([&] { got = pipe.Read(kDepth * kFrame); });
      EXPECT_EQ(stream.Flush(), 0) << stream.ErrText();
      reader.join();
    }
    EXPECT_EQ(got.size(), kDepth * kFrame);
    EXPECT_EQ(pool->Held(), static_cast<size_t>(kDepth));
  }
  zynbTempDir dir;
  OpenFile file(dir.Path("other"));
  zynbSTREAM other(file.fp, static_cast<long>(kFrame / 2), kDepth, pool);
  ASSERT_EQ(other.ready, 1);
  ASSERT_EQ(other.Write("abc", 3), 0);
  EXPECT_EQ(other.Flush(), 0);
  EXPECT_EQ(pool->Held(), static_cast<size_t>(kDepth)) << "a stream of another size does not use the pool";
}

TEST(zynbSTREAM, ADeepQueueReportsAFailureAtTheNextWriteOrFlush) {
  const std::vector<char> frame = Pattern(2 * kMiB, 3);
  struct Case {
    const char* what;
    const char* path;     // empty: a file under a size limit of 3 MiB
    int error;
    uint64_t written;     // what reached the file
  };
  const Case cases[] = {
      {"full device", "/dev/full", ENOSPC, 0},
      {"file-size limit", "", EFBIG, 3 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zynbTempDir dir;
    const std::string path = c.path[0] != '\0' ? std::string(c.path) : dir.Path("cube");
    OpenFile file(path);
    zynbFsizeLimit limit(3 * kMiB);
    zynbSTREAM stream(file.fp, 4 * kMiB, 8);
    ASSERT_EQ(stream.ready, 1);
    // Queued, or refused once the writer's failure is known.
    int refused = 0;
    for (int k = 0; k < 3; ++k) refused += stream.Write(frame.data(), frame.size()) != 0 ? 1 : 0;
    EXPECT_EQ(stream.Flush(), -1);
    EXPECT_EQ(stream.ErrText(), std::strerror(c.error));
    EXPECT_EQ(stream.Written(), c.written);
    EXPECT_EQ(stream.Write(frame.data(), frame.size()), -1) << "every Write after the failure fails";
    EXPECT_EQ(stream.Flush(), -1);
    EXPECT_LE(refused, 2) << "the first frame is always queued";
  }
}

TEST(zynbSTREAM, AConvertingCopyChangesEveryByteAlsoWhereABufferEnds) {
  // Swaps the bytes of each 16-bit pixel; a chunk that ended inside a pixel
  // would pair the wrong bytes.
  const zynbSTREAM::Copy swap = [](uint8_t* out, const uint8_t* in, size_t n) {
    for (size_t i = 0; i + 1 < n; i += 2) {
      out[i] = in[i + 1];
      out[i + 1] = in[i];
    }
  };
  for (const int depth : {1, 3}) {
    SCOPED_TRACE(depth);
    zynbTempDir dir;
    const std::string path = dir.Path("cube");
    const std::vector<char> frame = Pattern(3 * kMiB + 2, 7);
    std::string expected(frame.size(), '\0');
    for (size_t i = 0; i < frame.size(); i += 2) {
      expected[i] = frame[i + 1];
      expected[i + 1] = frame[i];
    }
    {
      OpenFile file(path);
      zynbSTREAM stream(file.fp, kMiB + 3, depth);
      ASSERT_EQ(stream.ready, 1);
      ASSERT_EQ(stream.Write(frame.data(), frame.size(), swap), 0) << stream.ErrText();
      ASSERT_EQ(stream.Flush(), 0) << stream.ErrText();
    }
    EXPECT_TRUE(StreamLoad(path) == expected) << "file content differs";
  }
  // Without a writer there is no buffer to convert into.
  zynbTempDir dir;
  OpenFile file(dir.Path("direct"));
  zynbSTREAM stream(file.fp, 0);
  EXPECT_EQ(stream.Write("ab", 2, swap), -1);
  EXPECT_EQ(stream.ErrText(), "invalid stream");
}

TEST(zynbSTREAM, ANullSourceIsRefusedAndTheStreamGoesOn) {
  zynbTempDir dir;
  const zynbSTREAM::Copy same = [](uint8_t* out, const uint8_t* in, size_t n) { std::memcpy(out, in, n); };
  struct Case {
    const char* name;
    long size;
    int depth;
    zynbSTREAM::Copy copy;  // null: the plain Write
  };
  const Case cases[] = {
      {"direct", 0, 1, nullptr},
      {"one buffer", 16, 1, nullptr},
      {"deep queue", 16, 3, nullptr},
      {"converting copy", 16, 3, same},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path(c.name);
    OpenFile file(path);
    zynbSTREAM stream(file.fp, c.size, c.depth);
    ASSERT_EQ(stream.ready, 1);
    auto write = [&](const void* p, size_t n) {
      return c.copy != nullptr ? stream.Write(p, n, c.copy) : stream.Write(p, n);
    };
    EXPECT_EQ(write(nullptr, 40), -1);
    EXPECT_EQ(stream.ErrText(), "invalid buffer source (NULL)");
    EXPECT_EQ(write(nullptr, 0), 0) << "nothing to write needs no source";
    const std::vector<char> frame = Pattern(40, 7);
    ASSERT_EQ(write(frame.data(), frame.size()), 0) << stream.ErrText();
    ASSERT_EQ(stream.Flush(), 0) << stream.ErrText();
    EXPECT_EQ(StreamLoad(path), std::string(frame.begin(), frame.end()));
  }
}

TEST(zynbSEMC, IsAMutexStartingFree) {
  zynbSEMC lock;
  EXPECT_EQ(lock.TryLock(), 0);
  EXPECT_EQ(lock.TryLock(), -1);
  EXPECT_EQ(lock.Unlock(), 0);
  EXPECT_EQ(lock.Value(), 1);
}

}  // namespace
