// The shared-memory registry: real System V objects under unique names; the
// fixture removes whatever a failed case leaves behind.
#include "zynb/zynbSHM.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zynbShmTestKit.h"

namespace {

namespace fs = std::filesystem;

class SHMTest : public zynb_shmkit::RegistryFixture {};

TEST_F(SHMTest, FirstCreatesSecondJoinsLastRemovesEverything) {
  const std::string name = Name();
  auto first = std::make_unique<zynbSHM>(name.c_str());
  ASSERT_TRUE(first->Ok()) << first->ErrText();
  EXPECT_EQ(first->KeyFile(), "/tmp/zynshmio_" + std::to_string(getuid()) + "_" + name);
  EXPECT_TRUE(fs::exists(first->KeyFile()));
  const int shmId = first->RegShmId();
  const int semId = first->SemId();
  // Segment: set id, 0, no buffer yet, counter 0. Set: free lock, one
  // attached, eight free slots.
  EXPECT_EQ(zynb_shmkit::RegistryWords(shmId), (std::vector<int32_t>{semId, 0, -1, 0}));
  std::vector<int> values;
  for (int sem = 0; sem < 10; ++sem) values.push_back(zynb_shmkit::SemValue(semId, sem));
  EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 2, 2, 2, 2, 2, 2, 2}));

  auto second = std::make_unique<zynbSHM>(name.c_str());
  ASSERT_TRUE(second->Ok()) << second->ErrText();
  EXPECT_EQ(second->RegShmId(), shmId);
  EXPECT_EQ(second->SemId(), semId);
  EXPECT_EQ(zynb_shmkit::SemValue(semId, 1), 2);

  first.reset();
  EXPECT_EQ(zynb_shmkit::SemValue(semId, 1), 1);
  EXPECT_TRUE(zynb_shmkit::ShmExists(shmId));
  second.reset();
  EXPECT_FALSE(zynb_shmkit::ShmExists(shmId));
  EXPECT_FALSE(zynb_shmkit::SemExists(semId));
  EXPECT_FALSE(fs::exists(zynbShmKeyFile(name)));
}

// What stands at a registry's key when no registry segment of this user is
// there: only what a process of this user left when it ended is removed.
// Anything else - a live object of another shape, another user's registry -
// stays untouched: the join fails naming the key and what stands there, and
// the watchdog's clean-up leaves it alone.
TEST_F(SHMTest, LeftoverSegmentOfTheWrongSizeIsReplaced) {
  const std::string name = Name();
  { std::ofstream touch(zynbShmKeyFile(name)); }
  const key_t key = zynb_shmkit::KeyOf(name);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(shmget(key, 64, IPC_CREAT | IPC_EXCL | 0600) >= 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const int stale = shmget(key, 0, 0);
  ASSERT_GE(stale, 0);
  zynbSHM registry(name.c_str());
  ASSERT_TRUE(registry.Ok()) << registry.ErrText();
  EXPECT_FALSE(zynb_shmkit::ShmExists(stale));
  shmid_ds ds{};
  ASSERT_EQ(shmctl(registry.RegShmId(), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_segsz, 16u);
}

TEST_F(SHMTest, AnythingElseAtTheKeyStaysAndFailsTheJoin) {
  struct Case {
    const char* label;
    size_t bytes;
    uid_t owner;  // 0: this process's, kept attached; else made by a process that ended, given to that user
    const char* found;
  };
  const std::vector<Case> cases = {
      {"a live segment of another size", 64, 0, "shared memory in use ("},
      {"another user's registry segment", 16, 65534, "shared memory of another user (owner "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.owner != 0 && geteuid() != 0) {
      std::printf("[  SKIPPED ] %s: only root can make objects of another user\n", c.label);
      continue;
    }
    const std::string name = Name();
    { std::ofstream touch(zynbShmKeyFile(name)); }
    const key_t key = zynb_shmkit::KeyOf(name);
    void* attached = nullptr;
    if (c.owner == 0) {
      attached = shmat(shmget(key, c.bytes, IPC_CREAT | IPC_EXCL | 0600), nullptr, 0);
      ASSERT_NE(attached, reinterpret_cast<void*>(-1));
    } else {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) _exit(shmget(key, c.bytes, IPC_CREAT | IPC_EXCL | 0600) >= 0 ? 0 : 1);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const int planted = shmget(key, 0, 0);
    ASSERT_GE(planted, 0);
    shmid_ds ds{};
    ASSERT_EQ(shmctl(planted, IPC_STAT, &ds), 0);
    if (c.owner != 0) {
      ds.shm_perm.uid = c.owner;
      ASSERT_EQ(shmctl(planted, IPC_SET, &ds), 0);
    }

    {
      zynbSHM registry(name.c_str());
      EXPECT_FALSE(registry.Ok());
      const std::string refusal = zynbFmt("error creating shared memory - key %#x of %s holds ",
                                          static_cast<unsigned>(key), zynbShmKeyFile(name).c_str());
      EXPECT_EQ(registry.ErrText().rfind(refusal, 0), 0u) << registry.ErrText();
      EXPECT_NE(registry.ErrText().find(c.found), std::string::npos) << registry.ErrText();
    }
    std::string error;
    EXPECT_EQ(zynbSHM::RemoveUnused(name.c_str(), error), 0) << error;

    shmid_ds after{};
    ASSERT_EQ(shmctl(planted, IPC_STAT, &after), 0) << "the planted segment stays";
    EXPECT_EQ(after.shm_segsz, c.bytes);
    EXPECT_EQ(after.shm_perm.uid, ds.shm_perm.uid);
    if (attached != nullptr) shmdt(attached);
    shmctl(planted, IPC_RMID, nullptr);
  }
}

TEST_F(SHMTest, NamesAreCheckedBeforeAnythingIsMade) {
  const std::vector<std::string> refused{"", "a/b", "..", "../x", "a b", "x.y", "a:b", ".", ":",
                                         std::string(63, 'n'), std::string(62, 'n') + "/"};
  for (const std::string& name : refused) {
    zynbSHM registry(name.c_str());
    EXPECT_FALSE(registry.Ok()) << name;
    EXPECT_EQ(registry.ErrText(), "invalid id name") << name;
  }
  EXPECT_FALSE(zynbSHM(nullptr).Ok());
  // A leading ":" is dropped; letters, digits, "_" and "-" up to 62 characters.
  const std::string plain = Name("ok_Name-9");
  zynbSHM colon((":" + plain).c_str());
  ASSERT_TRUE(colon.Ok()) << colon.ErrText();
  EXPECT_EQ(colon.Name(), plain);
  EXPECT_FALSE(colon.Dispatcher());
  const std::string base = Name();
  const std::string longest = base + std::string(62 - base.size(), 'L');
  names_.push_back(longest);
  EXPECT_TRUE(zynbSHM(longest.c_str()).Ok());
}

TEST_F(SHMTest, KeyFileIsNeitherTruncatedNorTakenWhenAnotherNodeStandsThere) {
  const std::string kept = Name();
  { std::ofstream file(zynbShmKeyFile(kept)); file << "contents"; }
  {
    zynbSHM registry(kept.c_str());
    ASSERT_TRUE(registry.Ok()) << registry.ErrText();
    std::ifstream file(zynbShmKeyFile(kept));
    std::string text;
    file >> text;
    EXPECT_EQ(text, "contents");
  }

  // Any local user may plant a node at the name in /tmp: it is refused at
  // once (a FIFO never holds the start), named, and left as it was.
  const std::string target = "/tmp/" + zynb_shmkit::UniqueName("target");
  struct Case {
    const char* label;
    std::function<void(const std::string&)> plant;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"symbolic link", [&](const std::string& at) { fs::create_symlink(target, at); }, " is a symbolic link"},
      {"FIFO", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, " is not a regular file"},
      {"directory", [](const std::string& at) { fs::create_directory(at); }, " is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string planted = Name();
    const std::string keyFile = PlantAt(planted);
    c.plant(keyFile);
    zynbSHM registry(planted.c_str());
    EXPECT_FALSE(registry.Ok());
    EXPECT_EQ(registry.ErrText(), "unable to retrieve IPC-key - " + keyFile + c.refusal);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::exists(fs::symlink_status(keyFile))) << "the planted node stays";
    fs::remove(keyFile);
  }
}

TEST_F(SHMTest, OnlyPublicNamesAreOpenToOtherUsers) {
  struct Case {
    std::string tag;
    int mode;
  };
  for (const Case& c : {Case{"private", 0600}, Case{"", 0666}}) {
    const std::string name = c.tag.empty() ? "pub_" + Name() : Name(c.tag);
    if (c.tag.empty()) names_.push_back(name);
    zynbSHM registry(name.c_str());
    ASSERT_TRUE(registry.Ok()) << registry.ErrText();
    EXPECT_EQ(zynb_shmkit::ShmMode(registry.RegShmId()), c.mode) << name;
    EXPECT_EQ(zynb_shmkit::SemMode(registry.SemId()), c.mode) << name;
    EXPECT_EQ(zynbSHM::IpcMode(name), c.mode);
  }
}

TEST_F(SHMTest, AnnouncementWithoutSubscribersChangesOnlySegmentAndCounter) {
  const std::string name = Name();
  zynbSHM registry(name.c_str());
  ASSERT_TRUE(registry.Ok()) << registry.ErrText();
  ASSERT_EQ(registry.Announce(4242), 0) << registry.ErrText();
  EXPECT_EQ(registry.Counter(), 1u);
  EXPECT_EQ(zynb_shmkit::RegistryWords(registry.RegShmId()), (std::vector<int32_t>{registry.SemId(), 0, 4242, 1}));
  std::vector<int> values;
  for (int sem = 0; sem < 10; ++sem) values.push_back(zynb_shmkit::SemValue(registry.SemId(), sem));
  EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 2, 2, 2, 2, 2, 2, 2}));

  ASSERT_EQ(registry.Invalidate(), 0);
  EXPECT_EQ(zynb_shmkit::RegistryWords(registry.RegShmId()), (std::vector<int32_t>{registry.SemId(), 0, -1, 1}));
}

TEST_F(SHMTest, PendingSubscriberIsNotNotifiedTwice) {
  const std::string name = Name();
  zynbSHM exporter(name.c_str());
  zynbSHM reader(name.c_str());
  ASSERT_TRUE(exporter.Ok() && reader.Ok());
  ASSERT_EQ(reader.TakeSlot(), 0) << reader.ErrText();
  const int slotSem = 2 + reader.Slot();
  EXPECT_EQ(zynb_shmkit::SemValue(exporter.SemId(), slotSem), 0);
  ASSERT_EQ(exporter.Announce(1), 0);
  EXPECT_EQ(zynb_shmkit::SemValue(exporter.SemId(), slotSem), 1);
  ASSERT_EQ(exporter.Announce(2), 0);
  EXPECT_EQ(zynb_shmkit::SemValue(exporter.SemId(), slotSem), 1);
  reader.FreeSlot();
  EXPECT_EQ(zynb_shmkit::SemValue(exporter.SemId(), slotSem), 2);
}

// The background raiser: the exporter's announcements hand the raising to
// a thread of its own; a waiting subscriber still becomes pending, once
// however many publications came, and the registry names the latest one.
TEST_F(SHMTest, TheBackgroundRaiserMakesAWaitingSubscriberPendingOnce) {
  const std::string name = Name();
  zynbSHM exporter(name.c_str());
  zynbSHM reader(name.c_str());
  ASSERT_TRUE(exporter.Ok() && reader.Ok());
  ASSERT_EQ(exporter.RaiseInBackground(), 0) << exporter.ErrText();
  ASSERT_EQ(reader.TakeSlot(), 0) << reader.ErrText();
  const int slotSem = 2 + reader.Slot();
  for (int k = 1; k <= 5; ++k) ASSERT_EQ(exporter.Announce(k), 0) << exporter.ErrText();
  ASSERT_TRUE(zynb_shmkit::Eventually([&] { return zynb_shmkit::SemValue(exporter.SemId(), slotSem) == 1; }));
  EXPECT_EQ(zynb_shmkit::RegistryWords(exporter.RegShmId()), (std::vector<int32_t>{exporter.SemId(), 0, 5, 5}));
  ASSERT_EQ(exporter.Announce(6), 0);
  EXPECT_EQ(zynb_shmkit::SemValue(exporter.SemId(), slotSem), 1);
  // A subscriber that takes its notification and waits again is raised for
  // the next publication: while the raiser still watches for requests, and
  // after a pause in which it has gone to sleep.
  int segId = 7;
  for (const auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(50)}) {
    SCOPED_TRACE(pause.count());
    std::this_thread::sleep_for(pause);
    std::array<sembuf, 1> take{{{static_cast<unsigned short>(slotSem), -1, 0}}};
    ASSERT_EQ(semop(exporter.SemId(), take.data(), take.size()), 0);
    ASSERT_EQ(exporter.Announce(segId++), 0);
    EXPECT_TRUE(zynb_shmkit::Eventually([&] { return zynb_shmkit::SemValue(exporter.SemId(), slotSem) == 1; }));
  }
  // Free slots are left alone.
  reader.FreeSlot();
  ASSERT_EQ(exporter.Announce(segId), 0);
  EXPECT_EQ(zynb_shmkit::SemValue(exporter.SemId(), slotSem), 2);
}

TEST_F(SHMTest, CounterWrapsToOneAndJoinersContinueIt) {
  const std::string name = Name();
  zynbSHM first(name.c_str());
  ASSERT_TRUE(first.Ok());
  void* at = shmat(first.RegShmId(), nullptr, 0);
  ASSERT_NE(at, reinterpret_cast<void*>(-1));
  static_cast<int32_t*>(at)[3] = -1;  // 0xffffffff, the largest counter
  shmdt(at);
  zynbSHM second(name.c_str());
  ASSERT_TRUE(second.Ok());
  EXPECT_EQ(second.Counter(), 0xffffffffu);
  ASSERT_EQ(second.Announce(7), 0);
  EXPECT_EQ(second.Counter(), 1u);
}

TEST_F(SHMTest, EightSlotsThenNoneUntilOneIsGivenBack) {
  const std::string name = Name();
  std::vector<std::unique_ptr<zynbSHM>> readers;
  for (int i = 0; i < zynbSHM::kSlots; ++i) {
    readers.push_back(std::make_unique<zynbSHM>(name.c_str()));
    ASSERT_EQ(readers.back()->TakeSlot(), 0) << i << ": " << readers.back()->ErrText();
  }
  zynbSHM late(name.c_str());
  EXPECT_EQ(late.TakeSlot(), -1);
  EXPECT_EQ(late.ErrText(), "no free subscriber slot");
  const int freed = readers[3]->Slot();
  readers[3].reset();
  ASSERT_EQ(late.TakeSlot(), 0) << late.ErrText();
  EXPECT_EQ(late.Slot(), freed);
}

// The watchdog's clean-up: a registry whose processes died (their undo took
// the attach count to 0) is removed, one in use is left alone.
TEST_F(SHMTest, CleanupRemovesOnlyARegistryNobodyUses) {
  const std::string name = Name();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    zynbSHM registry(name.c_str());
    if (!registry.Ok()) _exit(1);
    kill(getpid(), SIGKILL);  // dies attached, as a crashing server does
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const int shmId = shmget(zynb_shmkit::KeyOf(name), 0, 0);
  const int semId = semget(zynb_shmkit::KeyOf(name), 0, 0);
  ASSERT_GE(shmId, 0);
  ASSERT_GE(semId, 0);
  EXPECT_EQ(zynb_shmkit::SemValue(semId, 1), 0);

  {
    zynbSHM user(name.c_str());  // in use again: left alone
    ASSERT_TRUE(user.Ok()) << user.ErrText();
    std::string error;
    EXPECT_EQ(zynbSHM::RemoveUnused(name.c_str(), error), 0);
    EXPECT_TRUE(zynb_shmkit::ShmExists(shmId));
  }
  EXPECT_FALSE(zynb_shmkit::ShmExists(shmId));  // the user was the last one and removed it

  // Dead again, then cleaned up through the program the watchdog runs.
  // Under a name of its own: the last user removed the key file, and one
  // made anew could have a key another test's object takes.
  const std::string again = Name();
  const pid_t second = fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    zynbSHM registry(again.c_str());
    kill(getpid(), SIGKILL);
  }
  ASSERT_EQ(waitpid(second, &status, 0), second);
  const key_t key = zynb_shmkit::KeyOf(again);
  const int shmAgain = shmget(key, 0, 0);
  const int semAgain = semget(key, 0, 0);
  ASSERT_GE(shmAgain, 0);
  ASSERT_GE(semAgain, 0);
  const std::string command = std::string(ZYN_BIN_DIR) + "/zynbShmEvt " + again + " -update";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_FALSE(zynb_shmkit::ShmExists(shmAgain));
  EXPECT_FALSE(zynb_shmkit::SemExists(semAgain));
  EXPECT_FALSE(fs::exists(zynbShmKeyFile(again)));

  std::string error;
  EXPECT_EQ(zynbSHM::RemoveUnused("a/b", error), -1);
  EXPECT_EQ(error, "invalid id name");
}

}  // namespace
