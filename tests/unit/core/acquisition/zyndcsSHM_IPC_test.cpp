// The frame export in System V shared memory, against real segments,
// semaphores and readers (in this process, and zynbShmEvt processes that
// hold buffers or are killed). Every case uses export names of its own; the
// fixture removes whatever a failed case leaves behind.
#include "zyn/core/zyndcsSHM_IPC.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbSHM.h"
#include "zynb/zynbWatchdog.h"
#include "zyndcsShmKit.h"

namespace {

namespace fs = std::filesystem;

constexpr int kArrivalMs = 10000;
constexpr int kNx = 8;
constexpr int kNy = 8;
constexpr unsigned long kShmIpcBytes = kNx * kNy * 2;

void FillFrame(uint8_t* buffer, int frame) {
  for (int i = 0; i < kNx * kNy; ++i) {
    const auto pixel = static_cast<uint16_t>(frame * 100 + i);
    std::memcpy(buffer + 2 * i, &pixel, 2);
  }
}

uint16_t PixelOf(const zynbSHM& reader, int i) {
  uint16_t pixel = 0;
  std::memcpy(&pixel, reader.FrameData() + 2 * i, 2);
  return pixel;
}

bool NoReaders(zyndcsSHM& shm) {
  for (int i = 0; i < shm.NumBuf(); ++i)
    if (shm.BufferLocked(i)) return false;
  return true;
}

// One pass of the receiver for one frame: 0 exported, -1 the export was
// locked (no buffer, or the next one still read).
int ExportOne(zyndcsSHM& shm, int noWait, int frame) {
  shm.Unlock(noWait);
  uint8_t* buffer = shm.Buffer(noWait);
  if (buffer != nullptr) FillFrame(buffer, frame);
  if (shm.LockNext(noWait) != 0) return -1;
  return shm.Export(zyndcs_shmkit::Frame(kNx, kNy, frame), 1);
}

class SHMIPCTest : public zynb_shmkit::RegistryFixture {};

TEST_F(SHMIPCTest, BuffersAreWriteLockedSegmentsBehindAHeader) {
  struct Case {
    std::string name;
    int mode;
  };
  const std::string open = "pub_" + Name();
  names_.push_back(open);
  for (const Case& c : {Case{Name(), 0600}, Case{open, 0666}}) {
    zyndcsSHM_IPC shm(nullptr, c.name.c_str(), 2);
    ASSERT_EQ(shm.Ready(), 1) << shm.ErrText();
    EXPECT_EQ(shm.TypeTag(), "IPC");
    ASSERT_NE(shm.Alloc(1000), nullptr) << shm.ErrText();
    for (int i = 0; i < 2; ++i) {
      const int shmId = shm.SegmentId(i);
      shmid_ds ds{};
      ASSERT_EQ(shmctl(shmId, IPC_STAT, &ds), 0);
      EXPECT_EQ(ds.shm_segsz, 1000u + 384u);
      EXPECT_EQ(ds.shm_perm.mode & 0777, c.mode) << c.name;
      const zynb_shmhdr_t header = zyndcs_shmkit::SegmentHeader(shmId);
      EXPECT_EQ(header.semId, shm.SemaphoreId(i));
      EXPECT_EQ(header.bitpix, 8);
      EXPECT_EQ(header.byteOrder, 1);
      EXPECT_EQ(header.publication, 0);
      EXPECT_EQ(zynb_shmkit::SemValue(header.semId, 0), 1);  // held by the server until published
      EXPECT_EQ(zynb_shmkit::SemValue(header.semId, 1), 0);
    }
  }
}

TEST_F(SHMIPCTest, PublishingBuffer0ReleasesItLocksBuffer1AndNamesIt) {
  zyndcsSHM_IPC shm(nullptr, Name().c_str(), 2);
  ASSERT_NE(shm.Alloc(kShmIpcBytes), nullptr) << shm.ErrText();
  zyndcs_finfo_t info = zyndcs_shmkit::Frame(kNx, kNy, 41);
  info.bitpix = -16;
  ASSERT_EQ(shm.Export(info, 0), 0) << shm.ErrText();

  const zynb_shmhdr_t header = zyndcs_shmkit::SegmentHeader(shm.SegmentId(0));
  EXPECT_EQ(header.publication, 1);
  EXPECT_EQ(header.frameType, 4);
  EXPECT_EQ(header.bitpix, -16);
  EXPECT_EQ(header.startX, 2);
  EXPECT_EQ(header.startY, 4);
  EXPECT_EQ(header.nx, kNx);
  EXPECT_EQ(header.ny, kNy);
  EXPECT_EQ(header.byteOrder, 0);
  EXPECT_EQ(header.nextLocked, 1);
  EXPECT_EQ(header.frameCounter, 41);
  EXPECT_EQ(header.frameCounter0, 1041);
  EXPECT_EQ(header.typeValue, 2);
  EXPECT_EQ(header.divisor, 4);
  EXPECT_EQ(header.setupFlag, 1);
  EXPECT_EQ(zynb_shmkit::SemValue(shm.SemaphoreId(0), 0), 0);
  EXPECT_EQ(zynb_shmkit::SemValue(shm.SemaphoreId(1), 0), 1);
  const std::vector<int32_t> words = zynb_shmkit::RegistryWords(shm.Registry()->RegShmId());
  EXPECT_EQ(words[2], shm.SegmentId(0));
  EXPECT_EQ(words[3], 1);
  EXPECT_EQ(shm.Index(), 1);
}

TEST_F(SHMIPCTest, FrameLargerThanTheBuffersIsRefusedAndTheBufferStaysLocked) {
  zyndcsSHM_IPC shm(nullptr, Name().c_str(), 2);
  ASSERT_NE(shm.Alloc(kShmIpcBytes - 2), nullptr);
  EXPECT_EQ(shm.Update(zyndcs_shmkit::Frame(kNx, kNy), 1, 1), -1);
  EXPECT_EQ(shm.ErrText(), "not enough shared memory allocated");
  EXPECT_EQ(zynb_shmkit::SemValue(shm.SemaphoreId(0), 0), 1);
  EXPECT_EQ(zynb_shmkit::RegistryWords(shm.Registry()->RegShmId())[3], 0);
}

// The receiver's loop with a display reading every frame, for rings of one,
// two and three buffers, waiting or not (one buffer without waiting uses a
// spare buffer when the display still reads).
TEST_F(SHMIPCTest, DisplayReadsEveryFrameInEveryMode) {
  for (const int nbuf : {1, 2, 3}) {
    for (const int noWait : {0, 1}) {
      SCOPED_TRACE("nbuf " + std::to_string(nbuf) + " noWait " + std::to_string(noWait));
      const std::string name = Name();
      zyndcsSHM_IPC shm(nullptr, name.c_str(), nbuf);
      std::vector<uint8_t> spare(kShmIpcBytes);
      shm.Spare(spare.data());
      ASSERT_NE(shm.Alloc(kShmIpcBytes), nullptr) << shm.ErrText();
      zynbSHM reader(name.c_str());
      ASSERT_EQ(reader.Subscribe(), 0) << reader.ErrText();
      for (int frame = 0; frame < 2 * nbuf + 2; ++frame) {
        ASSERT_EQ(ExportOne(shm, noWait, frame), 0) << frame << ": " << shm.ErrText();
        ASSERT_EQ(reader.Take(kArrivalMs), 1) << reader.ErrText();
        EXPECT_EQ(reader.FrameSegment(), shm.SegmentId(frame % nbuf));
        EXPECT_EQ(reader.Frame().frameCounter, frame);
        EXPECT_EQ(reader.Frame().publication, frame + 1);
        ASSERT_EQ(reader.FrameBytes(), kShmIpcBytes);
        EXPECT_EQ(PixelOf(reader, 0), frame * 100);
        EXPECT_EQ(PixelOf(reader, kNx * kNy - 1), frame * 100 + kNx * kNy - 1);
        reader.Release();
        ASSERT_TRUE(zynb_shmkit::Eventually([&] { return NoReaders(shm); }));
      }
    }
  }
}

// Runs `step` and gives up (releasing the display by `rescue`) when it does
// not come back: a wait for a display without a bound would hang here.
bool ReturnsWhileHeld(const std::function<void()>& step, const std::function<void()>& rescue) {
  std::atomic<bool> done{false};
  std::thread runner([&] {
    step();
    done = true;
  });
  const bool returned = zynb_shmkit::Eventually([&] { return done.load(); });
  if (!returned) rescue();
  runner.join();
  return returned;
}

// A display process that holds a buffer (stopped, or just slow) delays the
// export at most by the wait limit once; frames meanwhile are not exported.
// Killed with SIGKILL it leaves no lock and no slot behind, and the next
// display gets a slot and the frames.
TEST_F(SHMIPCTest, DisplayHoldingABufferNeverStallsTheExport) {
  struct Case {
    int nbuf;
    int noWait;
  };
  for (const Case c : {Case{1, 0}, Case{1, 1}, Case{2, 0}, Case{2, 1}}) {
    SCOPED_TRACE("nbuf " + std::to_string(c.nbuf) + " noWait " + std::to_string(c.noWait));
    const std::string name = Name();
    zyndcsSHM_IPC shm(nullptr, name.c_str(), c.nbuf);
    shm.WaitLimit(50);
    std::vector<uint8_t> spare(kShmIpcBytes);
    shm.Spare(spare.data());
    ASSERT_NE(shm.Alloc(kShmIpcBytes), nullptr);
    auto display = std::make_unique<zynbSHM>(("." + name).c_str());
    ASSERT_TRUE(display->Ok()) << display->ErrText();
    ASSERT_EQ(display->Subscribe(), 0);
    ASSERT_EQ(ExportOne(shm, c.noWait, 0), 0);
    ASSERT_EQ(display->Take(kArrivalMs), 1);  // held: buffer 0 stays read-locked
    const pid_t holder = display->DispatcherPid();

    int results[2] = {0, 0};
    ASSERT_TRUE(ReturnsWhileHeld(
        [&] {
          results[0] = ExportOne(shm, c.noWait, 1);
          results[1] = ExportOne(shm, c.noWait, 2);  // no second wait
        },
        [&] { kill(holder, SIGKILL); }));
    EXPECT_EQ(results[0], -1);
    EXPECT_EQ(results[1], -1);
    EXPECT_EQ(shm.BufferLocked(0), 1);

    ASSERT_EQ(kill(holder, SIGKILL), 0);
    ASSERT_TRUE(zynb_shmkit::Eventually([&] { return NoReaders(shm); }));
    zynbSHM next(name.c_str());
    ASSERT_EQ(next.Subscribe(), 0) << next.ErrText();
    ASSERT_EQ(ExportOne(shm, c.noWait, 3), 0) << shm.ErrText();
    ASSERT_EQ(next.Take(kArrivalMs), 1) << next.ErrText();
    EXPECT_EQ(next.Frame().frameCounter, 3);
    EXPECT_EQ(PixelOf(next, 0), 300);
  }
}

TEST_F(SHMIPCTest, NewNameRebuildsTheRegistryAndAFailedOneKeepsTheOld) {
  const std::string first = Name();
  const std::string second = Name();
  zyndcsSHM_IPC shm(nullptr, first.c_str(), 2);
  ASSERT_NE(shm.Alloc(kShmIpcBytes), nullptr);
  const int firstRegistry = shm.Registry()->RegShmId();
  ASSERT_EQ(shm.SetName(second.c_str()), 0) << shm.ErrText();
  EXPECT_EQ(shm.Name(), second);
  EXPECT_EQ(shm.Registry()->Name(), second);
  EXPECT_FALSE(zynb_shmkit::ShmExists(firstRegistry));
  EXPECT_FALSE(fs::exists(zynbShmKeyFile(first)));

  EXPECT_EQ(shm.SetName("../etc"), -1);
  EXPECT_EQ(shm.ErrText(), "invalid id name");
  EXPECT_EQ(shm.Name(), second);
  EXPECT_EQ(shm.Ready(), 1);
  ASSERT_EQ(ExportOne(shm, 0, 0), 0) << shm.ErrText();
  EXPECT_EQ(zynb_shmkit::RegistryWords(shm.Registry()->RegShmId())[2], shm.SegmentId(0));
}

TEST_F(SHMIPCTest, RefusedNameLeavesTheExportUnusable) {
  zyndcsSHM_IPC shm(nullptr, "a/b", 2);
  EXPECT_EQ(shm.Ready(), 0);
  EXPECT_EQ(shm.ErrText(), "error creating event interface - invalid id name");
  EXPECT_EQ(shm.Registry(), nullptr);
  EXPECT_EQ(shm.Alloc(kShmIpcBytes), nullptr);
  EXPECT_EQ(shm.ErrText(), "shared memory not available");
  EXPECT_EQ(shm.Update(zyndcs_shmkit::Frame(kNx, kNy), 1, 1), -1);
}

// The ids of `ipcs -m -s` (segments and semaphore sets).
std::set<std::string> IpcIds() {
  std::set<std::string> ids;
  FILE* pipe = popen("ipcs -m -s", "r");
  if (pipe == nullptr) return ids;
  char line[512];
  std::string section;
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream words(line);
    std::string key, id;
    if (!(words >> key >> id)) continue;
    if (key == "------") section = id;  // "Shared" or "Semaphore"
    if (key.rfind("0x", 0) == 0) ids.insert(section + ":" + id);
  }
  pclose(pipe);
  return ids;
}

// A server with a watchdog dies with SIGKILL. The watchdog removes the
// buffers and, through "zynbShmEvt <name> -update", the registry, unless a
// display still uses it: then the display removes it when it ends. Nothing
// of either is left.
TEST_F(SHMIPCTest, NothingIsLeftBehindWhenTheExporterDies) {
  for (const bool displayAttached : {false, true}) {
    SCOPED_TRACE(displayAttached ? "display attached" : "no display");
    const std::string name = Name();
    const std::set<std::string> before = IpcIds();
    int ids[2], go[2];
    ASSERT_EQ(pipe(ids), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
      std::string error;
      auto watchdog = zynbWatchdogOpen(0, error);
      zyndcsSHM_IPC shm(watchdog.get(), name.c_str(), 2);
      if (watchdog == nullptr || shm.Alloc(kShmIpcBytes) == nullptr || ExportOne(shm, 0, 0) != 0) _exit(1);
      const int made[] = {shm.SegmentId(0), shm.SegmentId(1), shm.SemaphoreId(0), shm.SemaphoreId(1),
                          shm.Registry()->RegShmId(), shm.Registry()->SemId()};
      if (write(ids[1], made, sizeof made) != static_cast<ssize_t>(sizeof made)) _exit(1);
      char byte;
      if (read(go[0], &byte, 1) < 0) _exit(1);
      kill(getpid(), SIGKILL);
    }
    close(ids[1]);
    close(go[0]);
    int made[6] = {-1, -1, -1, -1, -1, -1};
    ASSERT_EQ(read(ids[0], made, sizeof made), static_cast<ssize_t>(sizeof made));
    close(ids[0]);
    std::unique_ptr<zynbSHM> display;
    if (displayAttached) {
      display = std::make_unique<zynbSHM>(name.c_str());
      ASSERT_TRUE(display->Ok());
    }
    ASSERT_EQ(write(go[1], "k", 1), 1);
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(server, &status, 0), server);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto semGone = [](int id) { return semctl(id, 0, GETVAL) < 0; };
    ASSERT_TRUE(zynb_shmkit::Eventually([&] {
      return !zynb_shmkit::ShmExists(made[0]) && !zynb_shmkit::ShmExists(made[1]) && semGone(made[2]) &&
             semGone(made[3]);
    }));
    if (displayAttached) {
      EXPECT_TRUE(zynb_shmkit::ShmExists(made[4]));  // the display still uses the registry
      display.reset();
    }
    ASSERT_TRUE(
        zynb_shmkit::Eventually([&] { return !zynb_shmkit::ShmExists(made[4]) && !fs::exists(zynbShmKeyFile(name)); }));
    EXPECT_TRUE(semGone(made[5]));

    const std::set<std::string> after = IpcIds();
    const std::vector<std::string> ours{"Shared:" + std::to_string(made[0]), "Shared:" + std::to_string(made[1]),
                                        "Shared:" + std::to_string(made[4]), "Semaphore:" + std::to_string(made[2]),
                                        "Semaphore:" + std::to_string(made[3]),
                                        "Semaphore:" + std::to_string(made[5])};
    for (const std::string& id : ours) {
      EXPECT_EQ(before.count(id), 0u) << id;
      EXPECT_EQ(after.count(id), 0u) << id;
    }
  }
}

}  // namespace
