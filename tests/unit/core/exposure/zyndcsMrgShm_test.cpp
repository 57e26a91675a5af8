// Merger slots against slots made in the test (HOME is a fresh directory at
// whose keys nothing stood, so the keys are the test's own): the key's
// fall-back order and its absence, a missing segment, another program's
// segment or semaphore set at a slot's key - also one of this user alone,
// without its other half - (refused with the key and what stands there,
// never written or removed, nothing made beside it), the half of a slot a
// running process is making or removing this moment (waited for, in virtual
// time), a semaphore set recreated with another id (refused after the three
// tries, in virtual time), the lock shared by two handles, a set removed
// while a handle uses it (EIDRM), a lock left by a process killed while
// holding it (released by SEM_UNDO), a slot two processes make at once
// emptied only once, who removes a slot when the relay or a merge process
// lets it go (nobody else attached, no merge at work in it, a merge only
// when the slot was left to it, nobody when the merge log needs it), a half
// slot removed only when a maker the caller names left it, and removal
// that leaves no segment or set behind.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsMRGSHM.h"
#include "zynb/zynbStr.h"
#include "zynbIpcAtKey.h"
#include "zynbVirtualClock.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::ScopedEnv;
using zyndcs_test::TempDir;

class MrgShm : public ::testing::Test {
 protected:
  // Removal leaves no slot and nothing this process made at the keys
  // (another program's object may stand at one by chance: it is not the
  // test's).
  void TearDown() override {
    for (int i = 0; i < zyndcsMRGSHM::kSlots; ++i) {
      zyndcsMRGSHM slot(i);
      slot.Remove();
    }
    for (int i = 0; i < zyndcsMRGSHM::kSlots; ++i) {
      const int key = zyndcsMRGSHM::Key(i);
      EXPECT_FALSE(zynbIpcPairAt(key, zyndcsMRGSHM::kSize, 1).Any()) << "slot " << i << " left";
      const zynbIpcIds made = zynbIpcMadeAt(key, ::getpid());
      EXPECT_EQ(made.shmId, -1) << "segment of slot " << i << " left";
      EXPECT_EQ(made.semId, -1) << "semaphore set of slot " << i << " left";
    }
  }

  zynbScopedHome home_;
  ScopedEnv insRoot_{"INS_ROOT", std::nullopt};
  ScopedEnv intRoot_{"INTROOT", std::nullopt};
  zynbScopedVirtualClock clock_;
};

TEST_F(MrgShm, KeysComeFromHomeThenInsRootThenIntroot) {
  const int fromHome = zyndcsMRGSHM::Key(0);
  ASSERT_NE(fromHome, -1);
  EXPECT_EQ(fromHome, static_cast<int>(::ftok(home_.Dir().c_str(), 110)));
  EXPECT_NE(zyndcsMRGSHM::Key(1), fromHome);
  TempDir other;
  {
    ScopedEnv noHome("HOME", std::nullopt);
    ScopedEnv insRoot("INS_ROOT", (other.Path() / "missing").string());  // gives no key
    ScopedEnv intRoot("INTROOT", other.Path().string());
    EXPECT_EQ(zyndcsMRGSHM::Key(0), static_cast<int>(::ftok(other.Path().c_str(), 110)));
  }
  {
    ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_EQ(zyndcsMRGSHM::Key(0), -1);
    zyndcsMRGSHM slot(0);
    EXPECT_FALSE(slot.Valid());
    EXPECT_EQ(slot.ErrText(), "unable to retrieve IPC-key");
  }
}

TEST_F(MrgShm, AMissingSegmentIsNotCreated) {
  zyndcsMRGSHM slot(2);
  EXPECT_FALSE(slot.Valid());
  EXPECT_FALSE(slot.Attached());
  EXPECT_EQ(slot.ErrText(), "resources not available");
  EXPECT_FALSE(slot.Unusable());  // the relay makes it later
  EXPECT_TRUE(slot.Missing());
  EXPECT_EQ(zynbIpcMadeAt(zyndcsMRGSHM::Key(2), ::getpid()).shmId, -1);
}

// The relay and a merge process may make the same slot at once: the one
// that comes second to empty the fresh slot finds it made and in use by the
// other's merge, and leaves it so (its lock, process id and status).
TEST_F(MrgShm, ASlotMadeTwiceAtOnceIsEmptiedOnce) {
  std::string err;
  zyndcsMRGSHM::beforeFreshSlot = [] {
    zyndcsMRGSHM::beforeFreshSlot = nullptr;
    std::string second;
    ASSERT_EQ(zyndcsMRGSHM::Create(1, second), 0) << second;
    zyndcsMRGSHM merge(1);
    ASSERT_TRUE(merge.Valid()) << merge.ErrText();
    ASSERT_EQ(merge.Lock_(), 0);
    merge.SetPid(4242);
    merge.SetStatus(4, "merging");
    merge.Unlock();
  };
  ASSERT_EQ(zyndcsMRGSHM::Create(1, err), 0) << err;
  zyndcsMRGSHM::beforeFreshSlot = nullptr;
  zyndcsMRGSHM slot(1);
  ASSERT_TRUE(slot.Valid()) << slot.ErrText();
  ASSERT_EQ(slot.Lock_(), 0);
  EXPECT_EQ(slot.Pid(), 4242);
  EXPECT_EQ(slot.Status(), 4);
  EXPECT_EQ(slot.StatusText(), "merging");
  slot.Unlock();
}

// A segment of another program at a slot's key, removed at the end.
class ForeignSegment {
 public:
  ForeignSegment(int key, size_t size) : size_(size), id_(::shmget(key, size, IPC_CREAT | IPC_EXCL | 0600)) {
    if (id_ < 0) return;
    void* at = ::shmat(id_, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) return;
    std::memset(at, 0x5a, size_);
    ::shmdt(at);
  }
  ~ForeignSegment() {
    if (id_ >= 0) ::shmctl(id_, IPC_RMID, nullptr);
  }
  ForeignSegment(const ForeignSegment&) = delete;
  ForeignSegment& operator=(const ForeignSegment&) = delete;
  int Id() const { return id_; }
  // Whether every byte is still the one written at the start.
  bool Untouched() const {
    void* at = ::shmat(id_, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) return false;
    const std::string bytes(static_cast<const char*>(at), size_);
    ::shmdt(at);
    return bytes == std::string(size_, '\x5a');
  }

 private:
  size_t size_;
  int id_;
};

// A segment of a slot's size and owner without a set beside it is no slot
// either: half of one that somebody left (this process made it and still
// runs, so the half is waited for - in virtual time - before it is refused).
TEST_F(MrgShm, AnotherProgramsSegmentAtTheKeyIsNeverUsed) {
  const struct {
    size_t size;
    std::string found;
  } cases[] = {
      {16, "shared memory of another size: 16 bytes, a slot has 664 (owner "},
      {4096, "shared memory of another size: 4096 bytes, a slot has 664 (owner "},
      {664, "shared memory without a semaphore set: owner "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const int key = zyndcsMRGSHM::Key(1);
    const ForeignSegment foreign(key, c.size);
    ASSERT_GE(foreign.Id(), 0) << std::strerror(errno);
    const std::string reason =
        zynbFmt("merger 2 slot (key %#x) not usable - %s", static_cast<unsigned>(key), c.found.c_str());
    std::string err;
    EXPECT_EQ(zyndcsMRGSHM::Create(1, err), -1);
    EXPECT_EQ(err.rfind(reason, 0), 0u) << err;
    EXPECT_EQ(zynbIpcMadeAt(key, ::getpid()).semId, -1) << "a set was made beside it";

    zyndcsMRGSHM slot(1);
    EXPECT_FALSE(slot.Valid());
    EXPECT_TRUE(slot.Unusable());
    EXPECT_EQ(slot.ErrText(), err);
    slot.Remove();
    EXPECT_FALSE(slot.LetGo());
    EXPECT_EQ(::shmget(key, 0, 0), foreign.Id());
    EXPECT_TRUE(foreign.Untouched());
  }
}

// A semaphore set of another program at a slot's key, removed at the end:
// made by this process, then (`uid` not -1) given to another user, as the
// owner of a set may.
class ForeignSet {
 public:
  ForeignSet(int key, int count, int uid) : id_(::semget(key, count, IPC_CREAT | IPC_EXCL | 0600)) {
    if (id_ < 0 || uid < 0) return;
    semid_ds info{};
    if (::semctl(id_, 0, IPC_STAT, &info) != 0) return;
    info.sem_perm.uid = static_cast<uid_t>(uid);
    if (::semctl(id_, 0, IPC_SET, &info) != 0) {
      ::semctl(id_, 0, IPC_RMID);
      id_ = -1;
    }
  }
  ~ForeignSet() {
    if (id_ >= 0) ::semctl(id_, 0, IPC_RMID);
  }
  ForeignSet(const ForeignSet&) = delete;
  ForeignSet& operator=(const ForeignSet&) = delete;
  int Id() const { return id_; }

 private:
  int id_;
};

// With no segment beside it (the relay never made the slot) the set alone
// makes the slot unusable, not one still to be made - also a set of this
// user and of one semaphore, somebody's half-made slot; nothing is made
// beside it, and neither removal nor a slot's creation touches it.
TEST_F(MrgShm, AnotherProgramsSetAtTheKeyIsNeverUsed) {
  const struct {
    const char* what;
    int count;
    int uid;
    const char* found;
  } cases[] = {
      {"another user's", 1, 65534, "semaphore set of another user: owner "},
      {"of three semaphores", 3, -1, "semaphore set of another size: 3 semaphores, a slot has 1 (owner "},
      {"of this user and shape, alone", 1, -1, "semaphore set without shared memory: owner "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int key = zyndcsMRGSHM::Key(2);
    const ForeignSet foreign(key, c.count, c.uid);
    ASSERT_GE(foreign.Id(), 0) << std::strerror(errno);
    const std::string reason =
        zynbFmt("merger 3 slot (key %#x) not usable - %s", static_cast<unsigned>(key), c.found);

    zyndcsMRGSHM slot(2);
    EXPECT_FALSE(slot.Valid());
    EXPECT_TRUE(slot.Unusable());
    EXPECT_FALSE(slot.Missing());
    EXPECT_EQ(slot.ErrText().rfind(reason, 0), 0u) << slot.ErrText();
    std::string err;
    EXPECT_EQ(zyndcsMRGSHM::Create(2, err), -1);
    EXPECT_EQ(err, slot.ErrText());
    EXPECT_EQ(zynbIpcMadeAt(key, ::getpid()).shmId, -1) << "a segment was made beside it";
    slot.Remove();
    EXPECT_FALSE(slot.LetGo());
    EXPECT_EQ(::semget(key, 0, 0), foreign.Id());
  }
}

// A virtual clock that runs `onSleep` once, at the first sleep: another
// process finishing its step on the slot while this one waits.
class StepClock : public zynbVirtualClock {
 public:
  std::function<void()> onSleep;
  int Sleep(int fd, long long microseconds) override {
    if (onSleep) {
      const std::function<void()> step = std::move(onSleep);
      onSleep = nullptr;
      step();
    }
    return zynbVirtualClock::Sleep(fd, microseconds);
  }
};

// A slot is made segment first and removed segment first, under its lock:
// the half a running process leaves for a moment - a segment whose creator
// runs, a set that a running process holds locked - is looked at again
// until the other half has come or both have gone, never refused.
TEST_F(MrgShm, TheHalfOfASlotBeingMadeOrRemovedIsWaitedFor) {
  const int key = zyndcsMRGSHM::Key(0);
  StepClock clock;
  {
    zynbScopedClock installed(clock);
    // Being made: the set comes, and the segment names it.
    const int shmId = ::shmget(key, zyndcsMRGSHM::kSize, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(shmId, 0) << std::strerror(errno);
    clock.onSleep = [key, shmId] {
      const int semId = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
      void* at = ::shmat(shmId, nullptr, 0);
      ASSERT_NE(at, reinterpret_cast<void*>(-1));
      std::memcpy(at, &semId, sizeof semId);
      ::shmdt(at);
    };
    {
      zyndcsMRGSHM made(0);
      EXPECT_TRUE(made.Valid()) << made.ErrText();
    }

    // Being removed: the segment went, the set held by its remover follows.
    zyndcsMRGSHM remover(0);
    ASSERT_TRUE(remover.Valid()) << remover.ErrText();
    ASSERT_EQ(remover.Lock_(), 0);
    ASSERT_EQ(::shmctl(remover.ShmId(), IPC_RMID, nullptr), 0);
    const int semId = remover.SemId();
    clock.onSleep = [semId] { ::semctl(semId, 0, IPC_RMID); };
    zyndcsMRGSHM gone(0);
    EXPECT_TRUE(gone.Missing()) << gone.ErrText();
    std::string err;
    EXPECT_EQ(zyndcsMRGSHM::Create(0, err), 0) << err;
  }
  zynbSetClock(&*clock_);
}

// Who removes a slot when its user lets it go. The relay (LetGo) removes it
// unless a merge still works in it (its pid runs: this test's parent stands
// for it) or another process is attached (another relay of the same HOME);
// it leaves it to the merge then. A merge process (LetGoAfterMerge) removes
// it only when it was left to it - never one a relay keeps, even a relay
// killed a moment ago, whose successor takes the slot over and tells its
// end - and only when nobody else is attached and no next merge took it.
// A slot the server's saved merge log needs stays whoever lets it go.
TEST_F(MrgShm, ASlotGoesWithItsLastUserAndAMergeRemovesOnlyWhatWasLeftToIt) {
  using Keeper = zyndcsMRGSHM::Keeper;
  const struct {
    const char* what;
    bool byMerge;
    Keeper keeper;
    bool mergeAtWork;
    bool otherAttached;
    bool removed;
  } cases[] = {
      {"relay, nobody else", false, Keeper::kRelay, false, false, true},
      {"relay, a merge at work", false, Keeper::kRelay, true, false, false},
      {"relay, another relay attached", false, Keeper::kRelay, false, true, false},
      {"relay, kept for the merge log", false, Keeper::kMergeLog, false, false, false},
      {"merge, the slot left to it", true, Keeper::kMerge, false, false, true},
      {"merge, a relay keeps the slot", true, Keeper::kRelay, false, false, false},
      {"merge, kept for the merge log", true, Keeper::kMergeLog, false, false, false},
      {"merge, left to it, a relay attached", true, Keeper::kMerge, false, true, false},
      {"merge, left to it, the next merge took it", true, Keeper::kMerge, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    ASSERT_EQ(zyndcsMRGSHM::Create(2, err), 0) << err;
    zyndcsMRGSHM leaving(2);
    ASSERT_TRUE(leaving.Valid()) << leaving.ErrText();
    ASSERT_EQ(leaving.Lock_(), 0);
    leaving.SetKeeper(c.keeper);
    leaving.SetPid(c.mergeAtWork ? static_cast<int>(::getppid()) : 0);
    leaving.Unlock();
    auto other = c.otherAttached ? std::make_unique<zyndcsMRGSHM>(2) : nullptr;

    EXPECT_EQ(c.byMerge ? leaving.LetGoAfterMerge() : leaving.LetGo(), c.removed);
    EXPECT_FALSE(leaving.Valid());
    const zynbIpcIds pair = zynbIpcPairAt(zyndcsMRGSHM::Key(2), zyndcsMRGSHM::kSize, 1);
    EXPECT_EQ(pair.Any(), !c.removed);
    if (c.removed) continue;
    zyndcsMRGSHM kept(2);
    ASSERT_TRUE(kept.Valid()) << kept.ErrText();
    ASSERT_EQ(kept.Lock_(), 0);
    // A relay that lets a slot stay leaves it to whoever lets it go last.
    const bool leftByRelay = !c.byMerge && c.keeper == Keeper::kRelay;
    EXPECT_EQ(kept.KeptBy(), leftByRelay ? Keeper::kMerge : c.keeper);
    kept.SetPid(0);
    kept.Unlock();
    other.reset();
    kept.Remove();
  }
}

// A half slot - a segment or a set alone at the key, this user's - is the
// caller's to remove only when one of the makers it names left it: its
// server's relay or merge process that has ended (the segment's creator,
// the set's last operator). One of a maker not named, or of a maker that
// still runs (it may be making the slot), stays.
TEST_F(MrgShm, AHalfSlotIsRemovedOnlyWhenANamedMakerLeftIt) {
  const struct {
    const char* what;
    bool segment;
    bool named;
    bool makerRuns;
    bool removed;
  } cases[] = {
      {"segment, its named creator ended", true, true, false, true},
      {"segment, its creator not named", true, false, false, false},
      {"segment, its named creator runs", true, true, true, false},
      {"set, its named last operator ended", false, true, false, true},
      {"set, its last operator not named", false, false, false, false},
  };
  const int key = zyndcsMRGSHM::Key(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t maker = ::fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
      bool made = false;
      if (c.segment) {
        made = ::shmget(key, zyndcsMRGSHM::kSize, IPC_CREAT | IPC_EXCL | 0600) >= 0;
      } else {
        const int semId = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
        sembuf lockUnlock[2] = {{0, 1, 0}, {0, -1, 0}};
        made = semId >= 0 && ::semop(semId, lockUnlock, 2) == 0;
      }
      const char ok = made ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1) _exit(1);
      if (c.makerRuns) ::pause();
      _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    if (!c.makerRuns) ::waitpid(maker, nullptr, 0);
    ASSERT_EQ(ok, 'y');
    const std::vector<int> makers = c.named ? std::vector<int>{static_cast<int>(maker)} : std::vector<int>{};

    {
      zyndcsMRGSHM slot(1);
      EXPECT_TRUE(slot.Unusable()) << slot.ErrText();
      slot.Remove(makers);
    }
    const int left = c.segment ? ::shmget(key, 0, 0) : ::semget(key, 0, 0);
    EXPECT_EQ(left < 0, c.removed);
    if (left >= 0) c.segment ? ::shmctl(left, IPC_RMID, nullptr) : ::semctl(left, 0, IPC_RMID);
    if (c.makerRuns) {
      ::kill(maker, SIGKILL);
      ::waitpid(maker, nullptr, 0);
    }
  }
}

// A relay whose slot lost its set while it kept it removes, at its end, the
// segment it made: nothing of it stays, and the slot can be made again.
TEST_F(MrgShm, ARelayRemovesTheSegmentItMadeWhenItsSetWentAway) {
  std::string err;
  ASSERT_EQ(zyndcsMRGSHM::Create(3, err), 0) << err;
  zyndcsMRGSHM kept(3);
  ASSERT_TRUE(kept.Valid()) << kept.ErrText();
  ASSERT_EQ(::semctl(kept.SemId(), 0, IPC_RMID), 0);
  EXPECT_TRUE(kept.LetGo({static_cast<int>(::getpid())}));
  EXPECT_LT(::shmget(zyndcsMRGSHM::Key(3), 0, 0), 0);
  EXPECT_EQ(zyndcsMRGSHM::Create(3, err), 0) << err;
}

TEST_F(MrgShm, FieldsWrittenUnderTheLockAreSeenByAnotherHandle) {
  std::string err;
  ASSERT_EQ(zyndcsMRGSHM::Create(1, err), 0) << err;
  zyndcsMRGSHM writer(1);
  ASSERT_TRUE(writer.Valid()) << writer.ErrText();
  ASSERT_EQ(writer.Lock_(), 0);
  EXPECT_EQ(writer.Lock_(), 0);  // held already
  writer.SetPid(4321);
  writer.SetStatus(256, std::string(40, 's'));
  writer.SetMessage("size of a.frm does not match a.hdr");
  writer.Unlock();
  EXPECT_FALSE(writer.Locked());
  EXPECT_EQ(writer.Pid(), 0);  // nothing is read without the lock

  zyndcsMRGSHM reader(1);
  ASSERT_TRUE(reader.Valid());
  ASSERT_EQ(reader.Lock_(), 0);
  EXPECT_EQ(reader.Pid(), 4321);
  EXPECT_EQ(reader.Status(), 256);
  EXPECT_EQ(reader.StatusText(), std::string(31, 's'));
  EXPECT_EQ(reader.Message(), "size of a.frm does not match a.hdr");
  reader.SetStop(1);
  reader.Unlock();
}

TEST_F(MrgShm, ASetMadeAgainWithAnotherIdIsRefused) {
  std::string err;
  ASSERT_EQ(zyndcsMRGSHM::Create(0, err), 0) << err;
  const int key = zyndcsMRGSHM::Key(0);
  const int oldSet = ::semget(key, 0, 0);
  ASSERT_GE(oldSet, 0);
  ASSERT_EQ(::semctl(oldSet, 0, IPC_RMID), 0);
  ASSERT_GE(::semget(key, 1, IPC_CREAT | 0600), 0);  // the segment still names the old set
  const long long before = clock_->ElapsedMicroseconds();
  zyndcsMRGSHM slot(0);
  EXPECT_FALSE(slot.Valid());
  EXPECT_EQ(slot.ErrText(), "semaphore mismatch");
  EXPECT_FALSE(slot.Attached());
  EXPECT_GE(clock_->ElapsedMicroseconds() - before, 3000000);  // three tries, in virtual time
}

TEST_F(MrgShm, ASetRemovedDuringUseInvalidatesTheHandle) {
  std::string err;
  ASSERT_EQ(zyndcsMRGSHM::Create(3, err), 0) << err;
  zyndcsMRGSHM slot(3);
  ASSERT_TRUE(slot.Valid());
  ASSERT_EQ(::semctl(slot.SemId(), 0, IPC_RMID), 0);
  EXPECT_EQ(slot.Lock_(), -1);
  EXPECT_EQ(slot.ErrText().rfind("cannot lock semaphore - ", 0), 0u) << slot.ErrText();
  EXPECT_FALSE(slot.Valid());
  EXPECT_EQ(slot.Lock_(), -1);
  EXPECT_EQ(slot.ErrText(), "invalid semaphore");
  // The segment alone is no slot: no slot's removal takes it, the test does.
  ::shmctl(slot.ShmId(), IPC_RMID, nullptr);
}

TEST_F(MrgShm, ALockHeldByAKilledProcessIsReleased) {
  std::string err;
  ASSERT_EQ(zyndcsMRGSHM::Create(0, err), 0) << err;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    zyndcsMRGSHM slot(0);
    const char ok = slot.Lock_() == 0 ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) _exit(1);
    ::pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(ok, 'y');
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  zyndcsMRGSHM slot(0);
  ASSERT_TRUE(slot.Valid());
  EXPECT_EQ(slot.Lock_(), 0);  // would wait for ever without SEM_UNDO
  slot.Unlock();
}

}  // namespace
