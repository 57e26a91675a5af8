// Shared-memory records: real System V objects under keys of unique key
// files; every test checks that what it made is gone again.
#include "zynb/zynbSHMDB.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zynb/zynbStr.h"
#include "zynbIpcAtKey.h"
#include "zynbTempDir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

union SemArg {
  int val;
  semid_ds* buf;
  unsigned short* array;
};

bool ShmExists(int id) {
  shmid_ds ds{};
  return id >= 0 && shmctl(id, IPC_STAT, &ds) == 0;
}

// Processes attached to the segment (-1 when it is gone).
int ShmAttachCount(int id) {
  shmid_ds ds{};
  return shmctl(id, IPC_STAT, &ds) == 0 ? static_cast<int>(ds.shm_nattch) : -1;
}

bool SemExists(int id) {
  semid_ds ds{};
  SemArg arg{};
  arg.buf = &ds;
  return id >= 0 && semctl(id, 0, IPC_STAT, arg) == 0;
}

int SemValue(int id) { return semctl(id, 0, GETVAL); }

std::string Uid() { return std::to_string(getuid()); }

mode_t FileMode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

bool StartsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

class SHMDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    prefix_ = "zynshm" + std::to_string(getpid()) + "x" + std::to_string(++counter);
  }

  // A failed test may leave records behind: remove what carries our keys
  // (checking the key, so a recycled id of someone else is never touched).
  void TearDown() override {
    for (const Made& made : made_) {
      shmid_ds shm{};
      if (shmctl(made.shmId, IPC_STAT, &shm) == 0 && shm.shm_perm.__key == made.key)
        shmctl(made.shmId, IPC_RMID, nullptr);
      semid_ds sem{};
      SemArg arg{};
      arg.buf = &sem;
      if (semctl(made.semId, 0, IPC_STAT, arg) == 0 && sem.sem_perm.__key == made.key)
        semctl(made.semId, 0, IPC_RMID);
    }
    for (const std::string& file : OurKeyFiles()) fs::remove(file);
  }

  std::unique_ptr<zynbSHMDB> Make(const std::string& name, const void* data, size_t size,
                                  const std::string& prefix = "") {
    auto record = std::make_unique<zynbSHMDB>((prefix.empty() ? prefix_ : prefix).c_str(), name.c_str(), data, size);
    made_.push_back({record->Key(), record->ShmId(), record->SemId()});
    return record;
  }

  std::string PrivatePath(const std::string& name) const { return "/tmp/" + prefix_ + "_" + Uid() + "_" + name; }
  std::string PublicPath(const std::string& name) const { return "/tmp/" + prefix_ + "_" + name; }
  // The n-th name the owner takes when the ones before it are taken.
  std::string AlternativePath(int n, const std::string& name) const {
    return "/tmp/" + prefix_ + "_" + Uid() + "." + std::to_string(n) + "_" + name;
  }

  std::vector<std::string> OurKeyFiles() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator("/tmp"))
      if (StartsWith(entry.path().filename().string(), prefix_ + "_")) files.push_back(entry.path().string());
    return files;
  }

  // Runs `body` in a child process (which must end itself) and waits for
  // it: what it made outlives it, as a killed server's objects do.
  static int RunInDeadProcess(const std::function<void()>& body) {
    const pid_t child = fork();
    if (child == 0) {
      body();
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }

  // Objects planted at the key of the key file of `name` (made here, as
  // an owner that ended left it).
  struct Planted {
    key_t key = -1;
    int shmId = -1;
    int semId = -1;
    void* attached = nullptr;
    ino_t inode = 0;
    bool Made() const { return shmId >= 0 && semId >= 0; }
  };

  // A segment of `bytes` and a set of `semaphores` with semaphore 0 at
  // `value`: made by this process and kept attached (`live`), else made by
  // a child that ended, running as user `uid`.
  Planted Plant(const std::string& name, size_t bytes, int semaphores, int value, bool live, uid_t uid = 0) {
    Planted planted;
    const std::string path = PrivatePath(name);
    { std::ofstream touch(path); }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return planted;
    planted.inode = st.st_ino;
    planted.key = ftok(path.c_str(), 31);
    auto make = [&planted, bytes, semaphores, value] {
      const int shmId = shmget(planted.key, bytes, IPC_CREAT | IPC_EXCL | 0666);
      const int semId = semget(planted.key, semaphores, IPC_CREAT | IPC_EXCL | 0666);
      SemArg arg{};
      arg.val = value;
      return shmId >= 0 && semId >= 0 && semctl(semId, 0, SETVAL, arg) == 0;
    };
    if (live) {
      if (!make()) return planted;
    } else {
      const int status = RunInDeadProcess([&] {
        if (uid != 0 && setresuid(uid, uid, uid) != 0) _exit(2);
        _exit(make() ? 0 : 1);
      });
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return planted;
    }
    planted.shmId = shmget(planted.key, 0, 0);
    planted.semId = semget(planted.key, 0, 0);
    made_.push_back({planted.key, planted.shmId, planted.semId});
    if (live && planted.shmId >= 0) {
      void* at = shmat(planted.shmId, nullptr, 0);
      planted.attached = at == reinterpret_cast<void*>(-1) ? nullptr : at;
    }
    return planted;
  }

  // Makes `uid` the owner of both planted objects.
  static bool GiveAway(const Planted& planted, uid_t uid) {
    shmid_ds shm{};
    semid_ds sem{};
    SemArg arg{};
    arg.buf = &sem;
    if (shmctl(planted.shmId, IPC_STAT, &shm) != 0 || semctl(planted.semId, 0, IPC_STAT, arg) != 0) return false;
    shm.shm_perm.uid = uid;
    sem.sem_perm.uid = uid;
    return shmctl(planted.shmId, IPC_SET, &shm) == 0 && semctl(planted.semId, 0, IPC_SET, arg) == 0;
  }

  void Unplant(const Planted& planted) {
    if (planted.attached != nullptr) shmdt(planted.attached);
    zynbIpcRemove({planted.shmId, planted.semId});
    fs::remove(PrivatePath("rec"));
  }

  // Creates "rec" of `bytes` over what was planted: a record at a new key of
  // a new key file, which users find; the planted objects stay as they were,
  // also after the owner is gone; the owner's note names the key given up
  // and what stood there (`found`).
  void ExpectTheKeyMoves(const Planted& planted, size_t bytes, const char* found) {
    shmid_ds shmBefore{};
    ASSERT_EQ(shmctl(planted.shmId, IPC_STAT, &shmBefore), 0);
    const int valueBefore = SemValue(planted.semId);
    const std::vector<char> data(bytes, 'n');
    auto owner = Make("rec", data.data(), data.size());
    ASSERT_TRUE(owner->Valid()) << owner->ErrText();
    EXPECT_NE(owner->Key(), planted.key);
    const std::string path = PrivatePath("rec");
    EXPECT_EQ(ftok(path.c_str(), 31), owner->Key()) << "the key file was made anew";
    EXPECT_THAT(owner->KeyNote(), HasSubstr(zynbFmt("key %#x of %s taken - ", static_cast<unsigned>(planted.key),
                                                    path.c_str())));
    EXPECT_THAT(owner->KeyNote(), HasSubstr(found));

    auto user = Make("rec", nullptr, bytes);
    ASSERT_TRUE(user->Valid()) << user->ErrText();
    EXPECT_EQ(user->ShmId(), owner->ShmId());
    EXPECT_EQ(static_cast<char*>(user->Data())[bytes - 1], 'n');
    user.reset();
    owner.reset();
    EXPECT_FALSE(fs::exists(path));

    shmid_ds shmAfter{};
    ASSERT_EQ(shmctl(planted.shmId, IPC_STAT, &shmAfter), 0) << "the planted segment stays";
    EXPECT_EQ(shmAfter.shm_segsz, shmBefore.shm_segsz);
    EXPECT_EQ(shmAfter.shm_perm.uid, shmBefore.shm_perm.uid);
    EXPECT_EQ(shmAfter.shm_nattch, shmBefore.shm_nattch);
    EXPECT_TRUE(SemExists(planted.semId)) << "the planted set stays";
    EXPECT_EQ(SemValue(planted.semId), valueBefore);
  }

  struct Made {
    key_t key;
    int shmId;
    int semId;
  };
  std::string prefix_;
  std::vector<Made> made_;
};

// A record as a server would lay it out: plain data of fixed size.
struct Payload {
  int number;
  std::array<char, 28> text;
};

// ---------------------------------------------------------------------------
// Creating and attaching.

TEST_F(SHMDBTest, AttachedUserSharesTheOwnersRecord) {
  const Payload payload{42, {"first version"}};
  auto owner = Make("rec", &payload, sizeof payload);
  ASSERT_TRUE(owner->Valid()) << owner->ErrText();
  EXPECT_TRUE(owner->Owner());
  EXPECT_EQ(owner->Size(), sizeof payload);
  EXPECT_EQ(owner->KeyFile(), PrivatePath("rec"));
  EXPECT_EQ(SemValue(owner->SemId()), 0) << "the lock taken while filling is released";

  auto user = Make("rec", nullptr, sizeof payload);
  ASSERT_TRUE(user->Valid()) << user->ErrText();
  EXPECT_FALSE(user->Owner());
  EXPECT_EQ(user->KeyPath(), PrivatePath("rec"));
  EXPECT_EQ(user->KeyFile(), "") << "the user did not create the key file";
  EXPECT_EQ(user->Key(), owner->Key());
  EXPECT_EQ(user->ShmId(), owner->ShmId());
  EXPECT_EQ(user->SemId(), owner->SemId());

  auto* seen = static_cast<Payload*>(user->Data());
  EXPECT_EQ(seen->number, 42);
  EXPECT_STREQ(seen->text.data(), "first version");
  seen->number = 7;
  EXPECT_EQ(static_cast<Payload*>(owner->Data())->number, 7);
}

TEST_F(SHMDBTest, KeyFileNamesAndModes) {
  const int value = 1;
  struct Case {
    std::string name;
    std::string path;
    mode_t mode;
  };
  const std::vector<Case> cases = {
      {"rec", PrivatePath("rec"), 0600},
      {"pub_rec", PublicPath("pub_rec"), static_cast<mode_t>(0666 & ~CurrentUmask())},
  };
  for (const Case& c : cases) {
    auto owner = Make(c.name, &value, sizeof value);
    ASSERT_TRUE(owner->Valid()) << c.name << ": " << owner->ErrText();
    EXPECT_EQ(owner->KeyPath(), c.path);
    EXPECT_EQ(FileMode(c.path), c.mode) << c.name;
  }
}

// Attaching looks for the private file, then (for "pub_" names) the public
// one, then the public file of the "pub_" form of the name.
TEST_F(SHMDBTest, AttachSearchOrder) {
  const int privateValue = 1, publicValue = 2;
  auto privateRecord = Make("x", &privateValue, sizeof(int));
  auto publicRecord = Make("pub_x", &publicValue, sizeof(int));
  ASSERT_TRUE(privateRecord->Valid()) << privateRecord->ErrText();
  ASSERT_TRUE(publicRecord->Valid()) << publicRecord->ErrText();
  ASSERT_NE(privateRecord->Key(), publicRecord->Key());

  struct Case {
    std::string name;
    std::string path;
    int value;
  };
  const std::vector<Case> cases = {
      {"x", PrivatePath("x"), privateValue},          // private file first
      {"pub_x", PublicPath("pub_x"), publicValue},    // "pub_" name: public file
  };
  for (const Case& c : cases) {
    auto user = Make(c.name, nullptr, sizeof(int));
    ASSERT_TRUE(user->Valid()) << c.name << ": " << user->ErrText();
    EXPECT_EQ(user->KeyPath(), c.path);
    EXPECT_EQ(*static_cast<int*>(user->Data()), c.value) << c.name;
  }

  privateRecord.reset();  // without it, "x" falls back to "/tmp/<prefix>_pub_x"
  auto user = Make("x", nullptr, sizeof(int));
  ASSERT_TRUE(user->Valid()) << user->ErrText();
  EXPECT_EQ(user->KeyPath(), PublicPath("pub_x"));
  EXPECT_EQ(*static_cast<int*>(user->Data()), publicValue);
}

// What stands at a key file name: nothing, a key file of the user the name
// belongs to, or a squat - anything else, which owners pass over and users
// never take (nor fall back to a public record because of it).
TEST_F(SHMDBTest, JudgeNameTellsOursAbsentAndSquat) {
  zynbTempDir tmp;
  const std::string file = tmp.Write("file", "");
  const uid_t me = getuid();
  using State = zynbSHMDB::NameState;
  struct Case {
    const char* label;
    std::function<std::string()> make;  // the name judged
    uid_t uid;
    State state;
    const char* why;  // after the path; "" for none
  };
  const std::vector<Case> cases = {
      {"nothing", [&] { return tmp.Path("none"); }, me, State::kAbsent, ""},
      {"a regular file of the user", [&] { return file; }, me, State::kOurs, ""},
      {"the same file for another uid", [&] { return file; }, me + 1, State::kSquat,
       " belongs to another user (owner "},
      {"a symbolic link to the user's file",
       [&] {
         fs::create_symlink(file, tmp.Path("link"));
         return tmp.Path("link");
       },
       me, State::kSquat, " is a symbolic link"},
      {"a second name of the user's file",
       [&] {
         fs::create_hard_link(file, tmp.Path("hard"));
         return tmp.Path("hard");
       },
       me, State::kSquat, " has another name (hard link)"},
      {"a FIFO",
       [&] {
         mkfifo(tmp.Path("fifo").c_str(), 0600);
         return tmp.Path("fifo");
       },
       me, State::kSquat, " is not a regular file"},
      {"a folder",
       [&] {
         fs::create_directory(tmp.Path("dir"));
         return tmp.Path("dir");
       },
       me, State::kSquat, " is not a regular file"},
      {"a name that cannot be looked at", [&] { return file + "/below"; }, me, State::kSquat, ": Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = c.make();
    const zynbSHMDB::NameAt at = zynbSHMDB::JudgeName(path, c.uid);
    EXPECT_EQ(at.state, c.state);
    EXPECT_EQ(at.why.empty(), *c.why == '\0') << at.why;
    if (*c.why != '\0') {
      EXPECT_TRUE(StartsWith(at.why, path + c.why)) << at.why;
    }
    if (c.uid != me) {
      EXPECT_THAT(at.why, HasSubstr(zynbFmt("uid %u, mode 0", static_cast<unsigned>(me))));
    }
  }
  fs::remove(tmp.Path("hard"));  // the file has one name again

  // Given the node an open found, that node is judged, not what stands at
  // the name by now.
  struct stat opened {};
  ASSERT_EQ(stat(file.c_str(), &opened), 0);
  fs::remove(file);
  EXPECT_EQ(zynbSHMDB::JudgeName(file, me, &opened).state, State::kOurs);
  EXPECT_EQ(zynbSHMDB::JudgeName(file, me + 1, &opened).state, State::kSquat);
  EXPECT_EQ(zynbSHMDB::JudgeName(file, me).state, State::kAbsent);
}

// Whoever takes a name of the user's record can as well publish a record of
// their choosing at the public names: with a squat at any private name the
// attach fails with the squat's reason and the public record is never
// taken. With nothing at the private names it is found, and for a "pub_"
// name, whose record stands at the public name, a squat is passed over.
TEST_F(SHMDBTest, ASquatAtAPrivateNameKeepsTheUserFromThePublicRecord) {
  const int publicValue = 4242;
  auto publicRecord = Make("pub_x", &publicValue, sizeof publicValue);
  ASSERT_TRUE(publicRecord->Valid()) << publicRecord->ErrText();
  auto fifo = [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); };
  struct Case {
    const char* label;
    std::string name;      // attached to
    std::string squatted;  // the private name taken ("": none)
    std::function<void(const std::string&)> plant;
    std::string refusal;  // "": the public record is found
    bool needsRoot;
  };
  const std::string first = PrivatePath("x");
  const std::string last = AlternativePath(zynbSHMDB::kAlternativeNames, "x");
  const std::vector<Case> cases = {
      {"nothing at any private name", "x", "", nullptr, "", false},
      {"a FIFO at the first name", "x", first, fifo, "invalid key - " + first + " is not a regular file", false},
      {"a link at the last alternative", "x", last,
       [this](const std::string& at) { fs::create_symlink(PublicPath("pub_x"), at); },
       "invalid key - " + last + " is a symbolic link", false},
      {"another user's file at the first name", "x", first,
       [](const std::string& at) {
         std::ofstream(at) << "theirs";
         ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
       },
       "invalid key - " + first + " belongs to another user (owner ", true},
      {"a FIFO at the private name of a public record", "pub_x", PrivatePath("pub_x"), fifo, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needsRoot && geteuid() != 0) {
      std::printf("[  SKIPPED ] %s: only root can give a file away\n", c.label);
      continue;
    }
    if (c.plant) c.plant(c.squatted);
    auto user = Make(c.name, nullptr, sizeof(int));
    if (c.refusal.empty()) {
      ASSERT_TRUE(user->Valid()) << user->ErrText();
      EXPECT_EQ(user->KeyPath(), PublicPath("pub_x"));
      EXPECT_EQ(*static_cast<int*>(user->Data()), publicValue);
    } else {
      EXPECT_FALSE(user->Valid());
      EXPECT_THAT(user->ErrText(), ::testing::StartsWith(c.refusal));
      EXPECT_EQ(user->Data(), nullptr);
      EXPECT_EQ(ShmAttachCount(publicRecord->ShmId()), 1) << "only its owner is attached";
    }
    user.reset();
    if (!c.squatted.empty()) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(c.squatted))) << "the squat stays";
      fs::remove(c.squatted);
    }
  }
}

// ---------------------------------------------------------------------------
// What an owner finds at its key: only a record this user's previous owner
// left behind (a server killed before its clean-up) is replaced; at
// anything else the key moves to a new key file and the object stays as it
// was.

// What a server killed with -9 leaves: key file, segment and set.
TEST_F(SHMDBTest, ARecordLeftBehindByADeadOwnerIsReplaced) {
  const std::vector<char> old(4096, 'o');
  const int dead = RunInDeadProcess([&] {
    zynbSHMDB record(prefix_.c_str(), "rec", old.data(), old.size());
    if (!record.Valid()) _exit(1);
    kill(getpid(), SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(dead));
  const std::string path = PrivatePath("rec");
  const key_t key = ftok(path.c_str(), 31);
  ASSERT_NE(key, -1);
  const int staleShm = shmget(key, 0, 0);
  const int staleSem = semget(key, 0, 0);
  made_.push_back({key, staleShm, staleSem});
  ASSERT_GE(staleShm, 0);
  ASSERT_GE(staleSem, 0);

  const std::vector<char> data(4096, 'd');
  auto owner = Make("rec", data.data(), data.size());
  ASSERT_TRUE(owner->Valid()) << owner->ErrText();
  EXPECT_EQ(owner->Key(), key) << "the key file was reused, not replaced";
  EXPECT_FALSE(ShmExists(staleShm));
  EXPECT_FALSE(SemExists(staleSem));
  EXPECT_EQ(static_cast<char*>(owner->Data())[4095], 'd');
  EXPECT_THAT(owner->KeyNote(), HasSubstr("removed a record left behind"));
}

// Objects planted at the key of the key file "rec" before its owner comes:
// each stays untouched, and the owner makes its record at another key.
TEST_F(SHMDBTest, AnythingElseAtTheKeyStaysAndTheKeyMoves) {
  constexpr size_t kBytes = 4096;
  struct Case {
    const char* label;
    size_t bytes;       // the planted segment
    int semaphores;     // the planted set
    int value;          // of its semaphore 0
    bool live;          // made and kept attached by this (live) process, else by one that ended
    const char* found;  // in the owner's note
  };
  const std::vector<Case> cases = {
      {"a segment of another size", 16, 1, 0, false, "shared memory of another size ("},
      {"a set of three semaphores", kBytes, 3, 0, false, "semaphore set of another size ("},
      {"a lock held", kBytes, 1, 1, false, "semaphore set in use ("},
      {"a live record of another object", kBytes, 1, 0, true, "shared memory in use ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Planted planted = Plant("rec", c.bytes, c.semaphores, c.value, c.live);
    ASSERT_TRUE(planted.Made());
    ExpectTheKeyMoves(planted, kBytes, c.found);
    Unplant(planted);
  }
}

// Another user's objects, as root sees them: owned by another user, or
// owned by root but made by another user.
TEST_F(SHMDBTest, AnotherUsersObjectsAtTheKeyStayAndTheKeyMoves) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make objects of another user";
  constexpr size_t kBytes = 4096;
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* label;
    bool madeByOther;  // made by the other user, then given to root
    const char* found;
  };
  const std::vector<Case> cases = {
      {"owned by another user", false, "shared memory of another user (owner "},
      {"made by another user", true, ", made by uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Planted planted = Plant("rec", kBytes, 1, 0, false, c.madeByOther ? kNobody : 0);
    ASSERT_TRUE(planted.Made());
    ASSERT_TRUE(GiveAway(planted, c.madeByOther ? 0 : kNobody));
    ExpectTheKeyMoves(planted, kBytes, c.found);
    Unplant(planted);
  }
}

// A server started twice under one name: the second owner moves its key and
// its key file takes the name; the first keeps its record until it ends,
// and then leaves the second's key file alone.
TEST_F(SHMDBTest, ASecondOwnerOfTheNameLeavesTheFirstsRecordAlone) {
  const int first = 1, second = 2;
  auto older = Make("rec", &first, sizeof first);
  ASSERT_TRUE(older->Valid()) << older->ErrText();
  auto newer = Make("rec", &second, sizeof second);
  ASSERT_TRUE(newer->Valid()) << newer->ErrText();
  EXPECT_NE(newer->Key(), older->Key());
  EXPECT_TRUE(ShmExists(older->ShmId()));
  EXPECT_TRUE(SemExists(older->SemId()));
  EXPECT_EQ(*static_cast<int*>(older->Data()), 1);
  EXPECT_EQ(older->Lock(), 0) << older->ErrText();
  EXPECT_EQ(older->Unlock(), 0) << older->ErrText();
  EXPECT_THAT(newer->KeyNote(), HasSubstr("shared memory in use ("));

  auto user = Make("rec", nullptr, sizeof(int));
  ASSERT_TRUE(user->Valid()) << user->ErrText();
  EXPECT_EQ(*static_cast<int*>(user->Data()), 2) << "users find the newer owner";
  user.reset();

  const int olderShm = older->ShmId();
  older.reset();
  EXPECT_FALSE(ShmExists(olderShm));
  ASSERT_TRUE(fs::exists(PrivatePath("rec"))) << "the newer owner's key file stays";
  EXPECT_EQ(ftok(PrivatePath("rec").c_str(), 31), newer->Key());
  newer.reset();
  EXPECT_FALSE(fs::exists(PrivatePath("rec")));
}

// The reaper's clean-up of the key file removes the file this owner made,
// and not a newer owner's file that has taken its name since.
TEST_F(SHMDBTest, TheCleanUpRemovesOnlyTheKeyFileThisOwnerMade) {
  const int value = 1;
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "the same file");
    auto owner = Make("rec", &value, sizeof value);
    ASSERT_TRUE(owner->Valid()) << owner->ErrText();
    const std::vector<std::string> commands = owner->CleanupCommands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0], "ipcrm -m " + std::to_string(owner->ShmId()));
    EXPECT_EQ(commands[1], "ipcrm -s " + std::to_string(owner->SemId()));
    const std::string path = PrivatePath("rec");
    std::string newer;
    if (replaced) {
      newer = path + ".new";
      std::ofstream(newer) << "newer";
      ASSERT_EQ(rename(newer.c_str(), path.c_str()), 0);
    }
    EXPECT_EQ(std::system(commands[2].c_str()) == 0, !replaced) << commands[2];
    EXPECT_EQ(fs::exists(path), replaced);
    owner.reset();
    EXPECT_EQ(fs::exists(path), replaced) << "the owner leaves a file it did not make";
    fs::remove(path);
  }
}

// A user takes only a record of the key file's owner: a segment with a set
// of another shape beside it is neither attached nor locked.
TEST_F(SHMDBTest, AttachRefusesWhatIsNoRecordOfTheKeyFilesOwner) {
  const Planted planted = Plant("rec", 64, 3, 1, true);
  ASSERT_TRUE(planted.Made());
  auto user = Make("rec", nullptr, sizeof(int));
  EXPECT_FALSE(user->Valid());
  EXPECT_THAT(user->ErrText(), HasSubstr(zynbFmt("cannot access shared memory - key %#x of %s holds ",
                                                 static_cast<unsigned>(planted.key), PrivatePath("rec").c_str())));
  EXPECT_THAT(user->ErrText(), HasSubstr("semaphore set of another size ("));
  EXPECT_EQ(user->Data(), nullptr);
  EXPECT_EQ(ShmAttachCount(planted.shmId), 1) << "only the planting process is attached";
  EXPECT_EQ(SemValue(planted.semId), 1);
  user.reset();
  EXPECT_TRUE(fs::exists(PrivatePath("rec"))) << "the key file was not the user's";
  Unplant(planted);
}

// A user takes a record only where the key file and both objects belong to
// the uid its name carries: another user's key file at the record's first
// name with their record (readable by all) at its key, or another user's
// record under a key file of this user, is passed over - never attached nor
// locked - and the owner's record under the next name is found.
TEST_F(SHMDBTest, AttachTakesOnlyTheKeyFileAndRecordOfTheUidItsNameCarries) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a file and objects of another user";
  constexpr size_t kBytes = 1824;
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* label;
    bool foreignFile;     // the key file at the first name is the other user's
    bool ownerPublishes;  // this user's owner makes the record meanwhile
    std::string refusal;  // the user's failure without it
  };
  const std::string keyFile = PrivatePath("rec");
  const std::vector<Case> cases = {
      {"another user's key file and record", true, false,
       "invalid key - " + keyFile + " belongs to another user (owner "},
      {"another user's key file and record, the owner's record beside", true, true, ""},
      {"another user's record under a key file of this user", false, false, "cannot access shared memory - key "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Planted planted = Plant("rec", kBytes, 1, 0, false, kNobody);
    ASSERT_TRUE(planted.Made());
    void* theirs = shmat(planted.shmId, nullptr, 0);
    ASSERT_NE(theirs, reinterpret_cast<void*>(-1));
    std::memset(theirs, 'e', kBytes);
    shmdt(theirs);
    if (c.foreignFile) {
      ASSERT_EQ(chown(keyFile.c_str(), kNobody, kNobody), 0);
    }

    std::unique_ptr<zynbSHMDB> owner;
    const std::vector<char> data(kBytes, 'o');
    if (c.ownerPublishes) {
      owner = Make("rec", data.data(), data.size());
      ASSERT_TRUE(owner->Valid()) << owner->ErrText();
      EXPECT_EQ(owner->KeyFile(), AlternativePath(1, "rec"));
      EXPECT_THAT(owner->KeyNote(), HasSubstr(keyFile + " belongs to another user (owner "));
      EXPECT_THAT(owner->KeyNote(), HasSubstr("uid 65534"));
    }
    auto user = Make("rec", nullptr, kBytes);
    if (c.ownerPublishes) {
      ASSERT_TRUE(user->Valid()) << user->ErrText();
      EXPECT_EQ(user->KeyPath(), AlternativePath(1, "rec"));
      EXPECT_EQ(static_cast<char*>(user->Data())[0], 'o');
    } else {
      EXPECT_FALSE(user->Valid());
      EXPECT_THAT(user->ErrText(), HasSubstr(c.refusal));
      EXPECT_THAT(user->ErrText(), HasSubstr(c.foreignFile ? "uid 65534" : "shared memory of another user ("));
      EXPECT_EQ(user->Data(), nullptr);
    }
    user.reset();
    owner.reset();
    EXPECT_EQ(ShmAttachCount(planted.shmId), 0) << "the other user's segment was never attached";
    EXPECT_EQ(SemValue(planted.semId), 0) << "nor their lock taken";
    EXPECT_TRUE(fs::exists(keyFile)) << "their key file stays";
    EXPECT_FALSE(fs::exists(AlternativePath(1, "rec")));
    Unplant(planted);
  }
}

// A name taken from the owner after it made its record - its key file
// removed, or something else renamed over it - leaves the record where no
// user finds it. Recheck makes it again with its present content under the
// first name it may take and removes the old segment and set; what stands
// at the name stays. A newer owner's key file at the name is left alone:
// users are meant to find the newer record.
TEST_F(SHMDBTest, RecheckPublishesTheRecordAgainWhenItsNameWasTaken) {
  const std::string keyFile = PrivatePath("rec");
  const std::string alternative = AlternativePath(1, "rec");
  std::unique_ptr<zynbSHMDB> newer;
  // A node made beside the key file and renamed over it.
  auto renameOver = [&](const std::function<void(const std::string&)>& make) {
    const std::string beside = PublicPath("beside");
    make(beside);
    ASSERT_EQ(rename(beside.c_str(), keyFile.c_str()), 0);
  };
  struct Case {
    const char* label;
    std::function<void()> take;
    bool needsRoot;
    int result;         // of Recheck
    std::string where;  // the key file users find afterwards
    std::string note;
    int seen;    // the value users find
    bool stays;  // a node stands at the name after the owner is gone
  };
  const std::vector<Case> cases = {
      {"nothing changed", [] {}, false, 0, keyFile, "", 9, false},
      {"key file removed", [&] { fs::remove(keyFile); }, false, 1, keyFile,
       "key file " + keyFile + " removed; the record stands at key ", 9, false},
      {"a FIFO renamed over it",
       [&] { renameOver([](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }); }, false, 1,
       alternative, "key file " + keyFile + " replaced; " + keyFile + " is not a regular file", 9, true},
      {"another user's file renamed over it",
       [&] {
         renameOver([](const std::string& at) {
           std::ofstream(at) << "theirs";
           ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
         });
       },
       true, 1, alternative, "key file " + keyFile + " replaced; " + keyFile + " belongs to another user (owner ", 9,
       true},
      {"a newer owner's key file",
       [&] {
         const int second = 2;
         newer = Make("rec", &second, sizeof second);
         ASSERT_TRUE(newer->Valid()) << newer->ErrText();
       },
       false, 0, keyFile, "", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needsRoot && geteuid() != 0) {
      std::printf("[  SKIPPED ] %s: only root can give a file away\n", c.label);
      continue;
    }
    const int value = 5;
    auto owner = Make("rec", &value, sizeof value);
    ASSERT_TRUE(owner->Valid()) << owner->ErrText();
    *static_cast<int*>(owner->Data()) = 9;  // what it holds now goes along
    const int oldShm = owner->ShmId(), oldSem = owner->SemId();
    const std::vector<std::string> oldCommands = owner->CleanupCommands();
    c.take();

    EXPECT_EQ(owner->Recheck(), c.result) << owner->ErrText();
    made_.push_back({owner->Key(), owner->ShmId(), owner->SemId()});
    if (c.result == 0) {
      EXPECT_EQ(owner->ShmId(), oldShm);
      EXPECT_EQ(owner->CleanupCommands(), oldCommands);
    } else {
      EXPECT_FALSE(ShmExists(oldShm));
      EXPECT_FALSE(SemExists(oldSem));
      EXPECT_EQ(owner->KeyFile(), c.where);
      EXPECT_EQ(owner->Key(), ftok(c.where.c_str(), 31));
      EXPECT_EQ(*static_cast<int*>(owner->Data()), 9);
      EXPECT_THAT(owner->KeyNote(), HasSubstr(c.note));
      const std::vector<std::string> commands = owner->CleanupCommands();
      ASSERT_EQ(commands.size(), 3u);
      EXPECT_EQ(commands[0], "ipcrm -m " + std::to_string(owner->ShmId()));
      EXPECT_EQ(commands[1], "ipcrm -s " + std::to_string(owner->SemId()));
      EXPECT_EQ(owner->Recheck(), 0) << "the new name is the record's";
    }
    auto user = Make("rec", nullptr, sizeof value);
    ASSERT_TRUE(user->Valid()) << user->ErrText();
    EXPECT_EQ(user->KeyPath(), c.where);
    EXPECT_EQ(*static_cast<int*>(user->Data()), c.seen);
    user.reset();

    owner.reset();
    EXPECT_FALSE(fs::exists(alternative));
    EXPECT_EQ(fs::exists(fs::symlink_status(keyFile)), c.stays)
        << "what stands at the name stays; the owner's own file goes";
    newer.reset();
    fs::remove(keyFile);
  }
}

// ---------------------------------------------------------------------------
// Failures.

TEST_F(SHMDBTest, InvalidNamesAreRefusedAndLeaveNothing) {
  const int value = 1;
  struct Case {
    std::string prefix;
    std::string name;
    bool create;
    std::string error;
  };
  const std::string noDir = "zyn-no-such-dir-" + std::to_string(getpid()) + "/" + prefix_;
  const std::vector<Case> cases = {
      {prefix_, "", true, "invalid key"},
      {prefix_, "pub_", true, "invalid key"},
      {prefix_, "", false, "invalid key"},
      {noDir, "rec", true, "invalid key - No such file or directory"},
      {noDir, "rec", false, "invalid key - No such file or directory"},
  };
  for (const Case& c : cases) {
    auto record = Make(c.name, c.create ? &value : nullptr, sizeof value, c.prefix);
    EXPECT_FALSE(record->Valid());
    EXPECT_EQ(record->ErrText(), c.error) << c.prefix << "|" << c.name;
    EXPECT_EQ(record->KeyFile(), "");
    EXPECT_EQ(record->Data(), nullptr);
    EXPECT_EQ(record->Lock(), -1);
    EXPECT_EQ(record->ErrText(), "invalid semaphore");
    EXPECT_TRUE(OurKeyFiles().empty()) << c.name;
  }
}

TEST_F(SHMDBTest, AttachFailures) {
  const Payload payload{1, {"small"}};
  auto owner = Make("rec", &payload, sizeof payload);
  ASSERT_TRUE(owner->Valid()) << owner->ErrText();

  auto tooLarge = Make("rec", nullptr, sizeof payload + 1);
  EXPECT_FALSE(tooLarge->Valid());
  EXPECT_EQ(tooLarge->ErrText(), "cannot access shared memory - Invalid argument");
  EXPECT_EQ(tooLarge->KeyFile(), "");
  tooLarge.reset();
  EXPECT_TRUE(fs::exists(PrivatePath("rec"))) << "the owner's key file stays";
  EXPECT_EQ(ShmAttachCount(owner->ShmId()), 1);

  // Nothing published under the name: the key file made for the lookup is
  // this object's, and goes with it.
  auto missing = Make("absent", nullptr, sizeof payload);
  EXPECT_FALSE(missing->Valid());
  EXPECT_EQ(missing->ErrText(), "cannot access shared memory - No such file or directory");
  EXPECT_EQ(missing->KeyFile(), PrivatePath("absent"));
  EXPECT_TRUE(fs::exists(PrivatePath("absent")));
  missing.reset();
  EXPECT_FALSE(fs::exists(PrivatePath("absent")));
}

TEST_F(SHMDBTest, FailedCreationLeavesNothing) {
  const int value = 1;
  auto record = Make("rec", &value, 0);  // no segment has zero bytes
  EXPECT_FALSE(record->Valid());
  EXPECT_EQ(record->ErrText(), "error creating shared memory - Invalid argument");
  EXPECT_EQ(record->SemId(), -1);
  const zynbIpcIds left = zynbIpcMadeAt(record->Key(), getpid());
  EXPECT_EQ(left.semId, -1) << "the semaphore is removed";
  EXPECT_EQ(left.shmId, -1);
  EXPECT_FALSE(fs::exists(PrivatePath("rec")));
  EXPECT_EQ(record->KeyFile(), "");
}

// The key file lies in /tmp, where every local user may write: a link, a
// second name of somebody's file, a FIFO or another user's file planted at
// its name can be neither used nor removed. The owner passes the name over
// and makes its record under the first alternative name, where users find
// it; the planted node stays and the file it leads to keeps its content.
TEST_F(SHMDBTest, ANodePlantedAtTheKeyFileNameIsPassedOverNeverFollowedNorCut) {
  zynbTempDir tmp;
  const std::string victim = tmp.Write("victim.txt", "precious");
  struct Case {
    const char* label;
    std::function<void(const std::string&)> plant;
    const char* refusal;  // the owner's note on the planted name
  };
  std::vector<Case> cases = {
      {"symbolic link", [&](const std::string& at) { fs::create_symlink(victim, at); }, " is a symbolic link"},
      {"hard link", [&](const std::string& at) { fs::create_hard_link(victim, at); },
       " has another name (hard link)"},
      {"FIFO", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, " is not a regular file"},
  };
  if (geteuid() == 0)  // only root can give a file away
    cases.push_back({"another user's file",
                     [](const std::string& at) {
                       std::ofstream(at) << "theirs";
                       ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
                     },
                     " belongs to another user (owner "});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string keyFile = PrivatePath("rec");
    const std::string alternative = AlternativePath(1, "rec");
    c.plant(keyFile);
    const int value = 7;
    auto record = Make("rec", &value, sizeof value);
    ASSERT_TRUE(record->Valid()) << record->ErrText();
    EXPECT_EQ(record->KeyFile(), alternative);
    EXPECT_EQ(ftok(alternative.c_str(), 31), record->Key());
    EXPECT_THAT(record->KeyNote(), HasSubstr(keyFile + c.refusal));
    EXPECT_THAT(record->KeyNote(), HasSubstr(zynbFmt("the record stands at key %#x of %s",
                                                     static_cast<unsigned>(record->Key()), alternative.c_str())));

    auto user = Make("rec", nullptr, sizeof value);
    ASSERT_TRUE(user->Valid()) << user->ErrText();
    EXPECT_EQ(user->KeyPath(), alternative);
    EXPECT_EQ(*static_cast<int*>(user->Data()), 7);
    user.reset();
    record.reset();
    EXPECT_FALSE(fs::exists(alternative));
    EXPECT_TRUE(fs::exists(fs::symlink_status(keyFile))) << "the planted node stays";
    fs::remove(keyFile);
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "precious");
  }
}

// Every name taken: the creation fails with the last name's reason, the
// note names the others, and nothing is made.
TEST_F(SHMDBTest, AllNamesTakenFailsTheCreation) {
  std::vector<std::string> names{PrivatePath("rec")};
  for (int n = 1; n <= zynbSHMDB::kAlternativeNames; ++n) names.push_back(AlternativePath(n, "rec"));
  for (const std::string& name : names) ASSERT_EQ(mkfifo(name.c_str(), 0600), 0) << name;
  const int value = 1;
  auto record = Make("rec", &value, sizeof value);
  EXPECT_FALSE(record->Valid());
  EXPECT_EQ(record->ErrText(), "invalid key - " + names.back() + " is not a regular file");
  for (size_t n = 0; n + 1 < names.size(); ++n) EXPECT_THAT(record->KeyNote(), HasSubstr(names[n] + " is not"));
  EXPECT_EQ(record->KeyFile(), "");
  EXPECT_EQ(record->SemId(), -1);
  EXPECT_EQ(record->ShmId(), -1);
  record.reset();
  for (const std::string& name : names) EXPECT_TRUE(fs::exists(fs::symlink_status(name))) << name;
}

// A user attaching looks for the record's key file at every name it may
// have: a link, a FIFO (whose plain open would wait for a writer) or a
// directory planted at one is passed over at once, not followed, and with
// no record elsewhere the failure names it.
TEST_F(SHMDBTest, AttachRefusesAnOddNodeAtAKeyFileName) {
  zynbTempDir tmp;
  const std::string victim = tmp.Write("victim.txt", "precious");
  struct Case {
    const char* label;
    std::function<void(const std::string&)> plant;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"symbolic link", [&](const std::string& at) { fs::create_symlink(victim, at); }, " is a symbolic link"},
      {"FIFO", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, " is not a regular file"},
      {"directory", [](const std::string& at) { fs::create_directory(at); }, " is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string keyFile = PrivatePath("rec");
    c.plant(keyFile);
    auto record = Make("rec", nullptr, sizeof(int));
    EXPECT_FALSE(record->Valid());
    EXPECT_EQ(record->ErrText(), "invalid key - " + keyFile + c.refusal);
    EXPECT_EQ(record->KeyFile(), "");
    record.reset();
    EXPECT_TRUE(fs::exists(fs::symlink_status(keyFile))) << "the planted node stays";
    fs::remove(keyFile);
  }
}

// ---------------------------------------------------------------------------
// The lock.

TEST_F(SHMDBTest, LockRoundTrip) {
  const int value = 1;
  auto owner = Make("rec", &value, sizeof value);
  ASSERT_TRUE(owner->Valid()) << owner->ErrText();
  auto user = Make("rec", nullptr, sizeof value);
  ASSERT_TRUE(user->Valid()) << user->ErrText();

  ASSERT_EQ(owner->Lock(), 0) << owner->ErrText();
  EXPECT_EQ(SemValue(owner->SemId()), 1);
  ASSERT_EQ(owner->Unlock(), 0) << owner->ErrText();
  EXPECT_EQ(SemValue(owner->SemId()), 0);
  EXPECT_EQ(owner->Unlock(), -1) << "not held: must not wait";
  EXPECT_EQ(owner->ErrText(), "cannot unlock semaphore - Resource temporarily unavailable");

  ASSERT_EQ(user->Lock(), 0) << user->ErrText();
  EXPECT_EQ(SemValue(user->SemId()), 1);
  ASSERT_EQ(user->Unlock(), 0) << user->ErrText();
}

TEST_F(SHMDBTest, HolderDeathReleasesTheLock) {
  const int value = 1;
  auto owner = Make("rec", &value, sizeof value);
  ASSERT_TRUE(owner->Valid()) << owner->ErrText();
  const pid_t holder = fork();
  if (holder == 0) {
    zynbSHMDB user(prefix_.c_str(), "rec", nullptr, sizeof value);
    _exit(user.Valid() && user.Lock() == 0 && SemValue(user.SemId()) == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(SemValue(owner->SemId()), 0);
}

// ---------------------------------------------------------------------------
// Destruction.

TEST_F(SHMDBTest, OnlyTheOwnerRemovesTheRecord) {
  const int value = 1;
  auto owner = Make("rec", &value, sizeof value);
  ASSERT_TRUE(owner->Valid()) << owner->ErrText();
  const int shmId = owner->ShmId(), semId = owner->SemId();
  auto user = Make("rec", nullptr, sizeof value);
  ASSERT_TRUE(user->Valid()) << user->ErrText();
  ASSERT_EQ(ShmAttachCount(shmId), 2);

  user.reset();
  EXPECT_EQ(ShmAttachCount(shmId), 1) << "the user only detaches";
  EXPECT_TRUE(SemExists(semId));
  EXPECT_TRUE(fs::exists(PrivatePath("rec")));

  owner.reset();
  EXPECT_FALSE(ShmExists(shmId));
  EXPECT_FALSE(SemExists(semId));
  EXPECT_FALSE(fs::exists(PrivatePath("rec")));
}

TEST_F(SHMDBTest, OwnerLeavingFirstStillFreesEverything) {
  const int value = 1;
  auto owner = Make("rec", &value, sizeof value);
  ASSERT_TRUE(owner->Valid()) << owner->ErrText();
  const int shmId = owner->ShmId(), semId = owner->SemId();
  auto user = Make("rec", nullptr, sizeof value);
  ASSERT_TRUE(user->Valid()) << user->ErrText();

  owner.reset();
  EXPECT_FALSE(SemExists(semId));
  EXPECT_FALSE(fs::exists(PrivatePath("rec")));
  EXPECT_EQ(*static_cast<int*>(user->Data()), 1) << "the user's mapping stays valid";
  user.reset();
  EXPECT_FALSE(ShmExists(shmId)) << "marked for removal, gone with its last user";
}

}  // namespace
