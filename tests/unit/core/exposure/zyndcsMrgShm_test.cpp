// Merger slots against slots made in the test (HOME is a fresh directory at
// whose keys nothing stood, so the keys are the test's own): the key's
// fall-back order and its absence, a missing segment, another program's
// segment or semaphore set at a slot's key (refused with the key and what
// stands there, never written or removed), a semaphore set recreated with
// another id (refused after the three tries, in virtual time), the lock shared
// by two handles, a set removed while a handle uses it (EIDRM), a lock left by
// a process killed while holding it (released by SEM_UNDO), a slot two
// processes make at once emptied only once, and removal that leaves no
// segment or set behind.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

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

TEST_F(MrgShm, AnotherProgramsSegmentAtTheKeyIsNeverUsed) {
  for (const size_t size : {size_t{16}, size_t{4096}}) {
    SCOPED_TRACE(size);
    const int key = zyndcsMRGSHM::Key(1);
    const ForeignSegment foreign(key, size);
    ASSERT_GE(foreign.Id(), 0) << std::strerror(errno);
    const std::string reason = zynbFmt("merger 2 slot (key %#x) not usable - shared memory of another size: %zu bytes, "
                                       "a slot has 664 (owner ",
                                       static_cast<unsigned>(key), size);
    std::string err;
    EXPECT_EQ(zyndcsMRGSHM::Create(1, err), -1);
    EXPECT_EQ(err.rfind(reason, 0), 0u) << err;
    EXPECT_EQ(zynbIpcMadeAt(key, ::getpid()).semId, -1) << "a set was made beside it";

    zyndcsMRGSHM slot(1);
    EXPECT_FALSE(slot.Valid());
    EXPECT_TRUE(slot.Unusable());
    EXPECT_EQ(slot.ErrText(), err);
    slot.Remove();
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
// makes the slot unusable, not one still to be made; nothing is made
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
    EXPECT_EQ(::semget(key, 0, 0), foreign.Id());
  }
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
