// Readers of the shared-memory registry: the reader loop with its consumer
// end (Subscribe, Take, Release), dispatcher mode through zynbShmEvt, and
// what a reader that dies leaves to the next one.
#include <signal.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbSHM.h"
#include "zynbShmTestKit.h"

namespace {

// Long enough for another thread or process to act; a frame that should
// come never takes this long.
constexpr int kArrivalMs = 10000;
// How long a case waits to see that no frame is handed over.
constexpr int kQuietMs = 300;

class ShmReaderTest : public zynb_shmkit::RegistryFixture {
 protected:
  int FreeSlots(const zynbSHM& registry) {
    int free = 0;
    for (int slot = 0; slot < zynbSHM::kSlots; ++slot)
      free += zynb_shmkit::SemValue(registry.SemId(), 2 + slot) >= 2 ? 1 : 0;
    return free;
  }
};

uint16_t ShmReaderPixel(const zynbSHM& reader, int i) {
  uint16_t value = 0;
  std::memcpy(&value, reader.FrameData() + 2 * i, 2);
  return value;
}

TEST_F(ShmReaderTest, EachFrameIsHandedOverUnderTheBuffersReadLock) {
  // The exporter raises the reader itself, or through its background raiser.
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "background raiser" : "raised by the exporter");
    const std::string name = Name();
    zynbSHM exporter(name.c_str());
    zynbSHM reader(name.c_str());
    ASSERT_TRUE(exporter.Ok() && reader.Ok());
    if (background) {
      ASSERT_EQ(exporter.RaiseInBackground(), 0) << exporter.ErrText();
    }
    ASSERT_EQ(reader.Subscribe(), 0) << reader.ErrText();
    zynb_shmkit::Buffer buffer(exporter, 16 * 16 * 2);
    ASSERT_TRUE(buffer.locked);

    ASSERT_EQ(buffer.Publish(16, 16, 100), 0) << exporter.ErrText();
    ASSERT_EQ(reader.Take(kArrivalMs), 1) << reader.ErrText();
    EXPECT_EQ(reader.FrameSegment(), buffer.shmId);
    EXPECT_EQ(reader.Frame().publication, 1);
    EXPECT_EQ(reader.Frame().nx, 16);
    EXPECT_EQ(reader.FrameBytes(), 512u);
    EXPECT_EQ(ShmReaderPixel(reader, 0), 100);
    EXPECT_EQ(ShmReaderPixel(reader, 255), 355);
    // Held: the exporter cannot take the buffer back.
    EXPECT_EQ(zynbSHM::BufferReaders(buffer.semId), 1);
    EXPECT_EQ(buffer.Lock(0), zynbSHM::kBusy);

    reader.Release();
    ASSERT_TRUE(zynb_shmkit::Eventually([&] { return zynbSHM::BufferReaders(buffer.semId) == 0; }));
    ASSERT_EQ(buffer.Lock(-1), zynbSHM::kLocked);
    ASSERT_EQ(buffer.Publish(16, 16, 7), 0);
    ASSERT_EQ(reader.Take(kArrivalMs), 1) << reader.ErrText();
    EXPECT_EQ(reader.Frame().publication, 2);
    EXPECT_EQ(ShmReaderPixel(reader, 0), 7);
  }
}

// A buffer announced but no longer readable when the reader gets to it is a
// missed frame: the loop goes on and hands over the next publication.
TEST_F(ShmReaderTest, BufferGoneBeforeTheReadLockIsSkipped) {
  enum How { kTakenBack, kWithdrawn, kRemoved };
  for (const How how : {kTakenBack, kWithdrawn, kRemoved}) {
    SCOPED_TRACE(how);
    const std::string name = Name();
    zynbSHM exporter(name.c_str());
    zynbSHM reader(name.c_str());
    ASSERT_EQ(reader.Subscribe(), 0) << reader.ErrText();
    zynb_shmkit::Buffer buffer(exporter, 64);
    if (how == kTakenBack) {
      ASSERT_EQ(exporter.Announce(buffer.shmId), 0);  // still write-locked
    } else if (how == kWithdrawn) {
      ASSERT_EQ(exporter.Announce(-1), 0);
    } else {
      const int removed = shmget(IPC_PRIVATE, 512, IPC_CREAT | 0600);
      ASSERT_EQ(shmctl(removed, IPC_RMID, nullptr), 0);
      ASSERT_EQ(exporter.Announce(removed), 0);
    }
    EXPECT_EQ(reader.Take(kQuietMs), 0) << reader.ErrText();
    ASSERT_EQ(buffer.Publish(4, 4, 9), 0);
    ASSERT_EQ(reader.Take(kArrivalMs), 1) << reader.ErrText();
    EXPECT_EQ(reader.FrameSegment(), buffer.shmId);
    EXPECT_EQ(ShmReaderPixel(reader, 0), 9);
  }
}

TEST_F(ShmReaderTest, ReaderThatHoldsAFrameStopsAndGivesEverythingBack) {
  const std::string name = Name();
  zynbSHM exporter(name.c_str());
  zynb_shmkit::Buffer buffer(exporter, 64);
  {
    zynbSHM reader(name.c_str());
    ASSERT_EQ(reader.Subscribe(), 0);
    EXPECT_EQ(FreeSlots(exporter), zynbSHM::kSlots - 1);
    ASSERT_EQ(buffer.Publish(4, 4, 1), 0);
    ASSERT_EQ(reader.Take(kArrivalMs), 1);
    EXPECT_EQ(zynbSHM::BufferReaders(buffer.semId), 1);
  }  // destroyed while holding the frame
  EXPECT_EQ(zynbSHM::BufferReaders(buffer.semId), 0);
  EXPECT_EQ(FreeSlots(exporter), zynbSHM::kSlots);
  EXPECT_EQ(zynb_shmkit::SemValue(exporter.SemId(), 1), 1);

  zynbSHM again(name.c_str());
  ASSERT_EQ(again.Subscribe(), 0);
  again.Unsubscribe();
  EXPECT_EQ(FreeSlots(exporter), zynbSHM::kSlots);
  ASSERT_EQ(again.Subscribe(), 0) << again.ErrText();
  ASSERT_EQ(buffer.Lock(-1), zynbSHM::kLocked);
  ASSERT_EQ(buffer.Publish(4, 4, 5), 0);
  EXPECT_EQ(again.Take(kArrivalMs), 1) << again.ErrText();
}

// Dispatcher mode: zynbShmEvt holds the slot and the buffer's read lock until
// this process acknowledges. Killed with SIGKILL it leaves nothing held: its
// undo releases lock and slot, and the next reader gets a slot.
TEST_F(ShmReaderTest, KilledDispatcherReleasesItsLocksAndSlot) {
  const std::string name = Name();
  zynbSHM exporter(name.c_str());
  zynb_shmkit::Buffer buffer(exporter, 64);
  zynbSHM reader(("." + name).c_str());
  ASSERT_TRUE(reader.Ok()) << reader.ErrText();
  EXPECT_TRUE(reader.Dispatcher());
  ASSERT_GT(reader.DispatcherPid(), 0);
  ASSERT_EQ(reader.Subscribe(), 0) << reader.ErrText();
  EXPECT_EQ(FreeSlots(exporter), zynbSHM::kSlots - 1);
  EXPECT_EQ(zynb_shmkit::SemValue(exporter.SemId(), 1), 2);

  ASSERT_EQ(buffer.Publish(4, 4, 3), 0);
  ASSERT_EQ(reader.Take(kArrivalMs), 1) << reader.ErrText();
  EXPECT_EQ(reader.FrameSegment(), buffer.shmId);
  EXPECT_EQ(ShmReaderPixel(reader, 0), 3);
  EXPECT_EQ(zynbSHM::BufferReaders(buffer.semId), 1);

  ASSERT_EQ(kill(reader.DispatcherPid(), SIGKILL), 0);
  ASSERT_TRUE(zynb_shmkit::Eventually([&] { return zynbSHM::BufferReaders(buffer.semId) == 0; }));
  EXPECT_EQ(FreeSlots(exporter), zynbSHM::kSlots);
  EXPECT_EQ(zynb_shmkit::SemValue(exporter.SemId(), 1), 1);
  EXPECT_EQ(reader.Take(kArrivalMs), -1);

  zynbSHM next(name.c_str());
  ASSERT_EQ(next.Subscribe(), 0) << next.ErrText();
  ASSERT_EQ(buffer.Lock(-1), zynbSHM::kLocked);
  ASSERT_EQ(buffer.Publish(4, 4, 4), 0);
  EXPECT_EQ(next.Take(kArrivalMs), 1) << next.ErrText();
}

TEST_F(ShmReaderTest, DispatcherThatFindsNoSlotReportsWhy) {
  const std::string name = Name();
  std::vector<std::unique_ptr<zynbSHM>> readers;
  for (int i = 0; i < zynbSHM::kSlots; ++i) {
    readers.push_back(std::make_unique<zynbSHM>(name.c_str()));
    ASSERT_EQ(readers.back()->TakeSlot(), 0);
  }
  zynbSHM reader(("." + name).c_str());
  EXPECT_FALSE(reader.Ok());
  EXPECT_EQ(reader.ErrText(), "no free subscriber slot");
  EXPECT_EQ(reader.DispatcherPid(), 0);  // reaped
}

// The dispatcher's start answer, as bytes on its socket.
TEST(ShmDispatcherAnswer, LengthIsCheckedBeforeTheTextIsRead) {
  auto word = [](int32_t value) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    int result;
    std::string error;
  };
  const std::string longest(255, 'e');
  const std::vector<Case> cases{
      {"ready", word(1), 0, ""},
      {"failure text", word(0) + word(5) + std::string("no go", 6), -1, "no go"},
      {"255 bytes", word(0) + word(255) + longest + std::string(1, '\0'), -1, longest},
      {"nothing", "", -1, "unable to launch event dispatcher"},
      {"length 0", word(0) + word(0), -1, "unable to launch event dispatcher"},
      {"short status", "ab", -1, "event dispatcher connection broken"},
      {"no length", word(0), -1, "event dispatcher connection broken"},
      {"negative length", word(0) + word(-1) + std::string(8, 'x'), -1, "event dispatcher connection broken"},
      {"oversized length", word(0) + word(256) + std::string(257, 'x'), -1, "event dispatcher connection broken"},
      {"short text", word(0) + word(10) + "abc", -1, "event dispatcher connection broken"},
  };
  for (const Case& c : cases) {
    std::array<int, 2> ends{};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data()), 0);
    ASSERT_EQ(write(ends[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    close(ends[1]);
    std::string error;
    EXPECT_EQ(zynbShmEvtAnswerRead(ends[0], error), c.result) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    close(ends[0]);
  }
  // What the dispatcher writes reads back the same.
  std::array<int, 2> ends{};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data()), 0);
  ASSERT_EQ(zynbShmEvtAnswerWrite(ends[1], std::string(300, 'z')), 0);
  std::string error;
  EXPECT_EQ(zynbShmEvtAnswerRead(ends[0], error), -1);
  EXPECT_EQ(error, std::string(255, 'z'));
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
