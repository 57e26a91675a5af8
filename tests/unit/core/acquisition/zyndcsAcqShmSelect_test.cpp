// Choosing the acquisition proxy's shared-memory export (DET.ACQi.SHM,
// SHMNAME, SHMBUF, SHMNOWT) and the receive buffers it holds: the type
// table, unchanged settings, failed reselections that keep the previous
// export, the default name, the spare buffer of no-wait mode, and the
// refusal while the receiver transfers. A proxy without a process, whose
// frame buffer is allocated as at launch; real System V objects under
// names of each case's own.
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSHM_IPC.h"
#include "zynb/zynbSHM.h"
#include "zynb/zynbOBJ.h"
#include "zyndcsShmKit.h"

namespace {

constexpr long kAcqShmSelectBytes = 16 * 16 * 2;

class AcqShmSelectTest : public zynb_shmkit::RegistryFixture {
 protected:
  AcqShmSelectTest() { acq.VerboseLevel(0); }
  void TearDown() override {
    acq.Free();
    acq.shm.reset();
    zynb_shmkit::RegistryFixture::TearDown();
  }
  // Selects `type` under a fresh name with `nbuf` buffers and allocates
  // the frame buffer (as a launch does).
  void Make(const char* type, int nbuf, std::string* name = nullptr) {
    const std::string fresh = Name();
    if (name != nullptr) *name = fresh;
    ASSERT_EQ(acq.ShmSelect(type, fresh.c_str(), nbuf), 0) << acq.ErrMsg();
    ASSERT_EQ(acq.Alloc(kAcqShmSelectBytes), 0) << acq.ErrMsg();
    ASSERT_NE(acq.Shm(), nullptr);
  }

  zyndcsACQ acq;
};

TEST_F(AcqShmSelectTest, TypeTextSelectsTheExportKind) {
  struct Case {
    const char* type;
    int mode;
    const char* tag;  // "" no export
  };
  const Case cases[] = {
      {"IPC", 2, "IPC"}, {"ipc", 2, "IPC"}, {"Tpl", 1, "TPL"}, {"none", 0, ""}, {"", 0, ""}, {"IPC", 2, "IPC"},
  };
  ASSERT_EQ(acq.Alloc(kAcqShmSelectBytes), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(acq.ShmSelect(c.type, Name().c_str(), 0), 0) << acq.ErrMsg();
    EXPECT_EQ(acq.shmMode, c.mode);
    if (*c.tag == '\0') {
      EXPECT_EQ(acq.Shm(), nullptr);
    } else {
      ASSERT_NE(acq.Shm(), nullptr);
      EXPECT_EQ(acq.Shm()->TypeTag(), c.tag);
      EXPECT_EQ(acq.Shm()->Size(), static_cast<unsigned long>(kAcqShmSelectBytes))
          << "allocated again with the old size";
    }
    EXPECT_EQ(acq.frameBuf.size(), static_cast<size_t>(kAcqShmSelectBytes));
  }
  // "rtd" is an application's own export: the base proxy makes none, and
  // keeps the one it has.
  EXPECT_NE(acq.ShmSelect("rtd", nullptr, 0), 0);
  EXPECT_STREQ(acq.ErrMsg(), "shared memory selection failed - shared memory interface not available");
  EXPECT_EQ(acq.shmMode, 2);
  ASSERT_NE(acq.Shm(), nullptr);
  EXPECT_EQ(acq.Shm()->TypeTag(), "IPC");
}

TEST_F(AcqShmSelectTest, UnchangedSettingsKeepTheExportAndBadInputIsRefused) {
  std::string name;
  Make("ipc", 2, &name);
  zyndcsSHM* before = acq.Shm();
  const int segment = static_cast<zyndcsSHM_IPC*>(before)->SegmentId(0);
  EXPECT_EQ(acq.ShmSelect("IPC", name.c_str(), 2), 0);
  EXPECT_EQ(acq.ShmSelect("ipc", "", 0), 0) << "empty name and 0 buffers keep the current ones";
  EXPECT_EQ(acq.ShmName(name.c_str()), 0);
  EXPECT_EQ(acq.ShmNumBuf(2), 0);
  EXPECT_EQ(acq.Shm(), before);
  EXPECT_EQ(static_cast<zyndcsSHM_IPC*>(acq.Shm())->SegmentId(0), segment);

  struct Bad {
    std::function<int()> call;
    const char* text;
  };
  const Bad bad[] = {
      {[&] { return acq.ShmSelect("shm", nullptr, 0); }, "invalid shared memory interface type"},
      {[&] { return acq.ShmNumBuf(0); }, "number of buffers must be greater than zero"},
      {[&] { return acq.ShmNumBuf(-3); }, "number of buffers must be greater than zero"},
      {[&] { return acq.ShmSelect("ipc", nullptr, -1); }, "number of buffers must be greater than zero"},
      // Cut, the name would be another export's.
      {[&] { return acq.ShmName((name + std::string(64, 'n')).substr(0, 64).c_str()); },
       "shared memory name is too long (64 characters, at most 62)"},
      {[&] { return acq.ShmSelect("ipc", std::string(64, 'n').c_str(), 0); },
       "shared memory name is too long (64 characters, at most 62)"},
  };
  for (const Bad& b : bad) {
    EXPECT_NE(b.call(), 0);
    EXPECT_STREQ(acq.ErrMsg(), b.text);
    EXPECT_EQ(acq.Shm(), before);
  }
}

TEST_F(AcqShmSelectTest, FailedReselectionRestoresThePreviousExport) {
  std::string name;
  Make("ipc", 2, &name);
  struct Case {
    std::function<int()> call;
    const char* prefix;
  };
  const Case cases[] = {
      {[&] { return acq.ShmSelect("ipc", "bad name!", 0); }, "shared memory selection failed - "},
      {[&] { return acq.ShmName("bad/name"); }, "cannot set shared memory name - "},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.call(), 0);
    EXPECT_EQ(std::string(acq.ErrMsg()).rfind(c.prefix, 0), 0u) << acq.ErrMsg();
    EXPECT_NE(std::string(acq.ErrMsg()).find("invalid id name"), std::string::npos) << acq.ErrMsg();
    ASSERT_NE(acq.Shm(), nullptr);
    EXPECT_EQ(acq.Shm()->Name(), name);
    EXPECT_EQ(acq.shmName, name);
    EXPECT_EQ(acq.shmMode, 2);
    EXPECT_EQ(acq.Shm()->Size(), static_cast<unsigned long>(kAcqShmSelectBytes));
  }
}

TEST_F(AcqShmSelectTest, NameAndCountWithoutAnExportAreOnlyStored) {
  EXPECT_EQ(acq.ShmName("later"), 0);
  EXPECT_EQ(acq.ShmNumBuf(3), 0);
  EXPECT_EQ(acq.shmName, "later");
  EXPECT_EQ(acq.shmNumBuf, 3);
  EXPECT_EQ(acq.Shm(), nullptr);
  // A name the registry would refuse is refused before it is stored.
  for (const char* bad : {"bad/name", "..", ".a/b", "x y"}) {
    EXPECT_NE(acq.ShmName(bad), 0) << bad;
    EXPECT_STREQ(acq.ErrMsg(), "invalid id name");
    EXPECT_EQ(acq.shmName, "later");
  }
  EXPECT_EQ(acq.ShmName(".dispatched"), 0);
  // A name as long as the registry takes, its prefix counted, is stored
  // whole; one character more is refused, not cut into another export's name.
  const std::string whole = "." + std::string(zynbSHM::kMaxName - 1, 'w');
  EXPECT_EQ(acq.ShmName(whole.c_str()), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.shmName, whole);
  EXPECT_NE(acq.ShmName((whole + "x").c_str()), 0);
  EXPECT_STREQ(acq.ErrMsg(), "shared memory name is too long (63 characters, at most 62)");
  EXPECT_EQ(acq.shmName, whole);
}

// The refusal names the limit the export is made with: the longest name it
// lets through makes the export, and the shortest it refuses, with or
// without a prefix, is named with its length and that limit.
TEST_F(AcqShmSelectTest, TheLongestNameAcceptedMakesTheExport) {
  std::string longest = Name();
  longest += std::string(zynbSHM::kMaxName - longest.size(), 'w');
  names_.back() = longest;
  ASSERT_EQ(acq.ShmSelect("ipc", longest.c_str(), 2), 0) << acq.ErrMsg();
  ASSERT_EQ(acq.Alloc(kAcqShmSelectBytes), 0) << acq.ErrMsg();
  ASSERT_NE(acq.Shm(), nullptr);
  EXPECT_EQ(acq.Shm()->Name(), longest);
  zyndcsSHM* made = acq.Shm();

  const std::string refusal = "shared memory name is too long (63 characters, at most 62)";
  for (const std::string& over : {longest + "x", ":" + longest, "." + longest}) {
    SCOPED_TRACE(over);
    EXPECT_NE(acq.ShmName(over.c_str()), 0);
    EXPECT_EQ(acq.ErrMsg(), refusal);
    EXPECT_NE(acq.ShmSelect("ipc", over.c_str(), 0), 0);
    EXPECT_EQ(acq.ErrMsg(), refusal);
    EXPECT_EQ(acq.Shm(), made);
    EXPECT_EQ(acq.shmName, longest);
  }
}

TEST_F(AcqShmSelectTest, DefaultNameIsTheModuleNumber) {
  const std::string name = "ZYN1";  // instance 0, no server instance name
  names_.push_back(name);
  acq.shmName = "Default";
  ASSERT_EQ(acq.ShmSelect("ipc", nullptr, 0), 0);
  ASSERT_EQ(acq.Alloc(kAcqShmSelectBytes), 0) << acq.ErrMsg();
  ASSERT_NE(acq.Shm(), nullptr);
  EXPECT_EQ(acq.Shm()->Name(), name);
}

// The default name carries the server's instance name: a long one would
// be cut into a name another server's export may have, so no export is made.
TEST_F(AcqShmSelectTest, DefaultNameBeyondTheFieldMakesNoExport) {
  const std::string instance(63, 'i');
  acq.shmName = "default";
  ASSERT_EQ(acq.ShmSelect("ipc", nullptr, 0), 0);
  const std::string* saved = zynbOBJ_MAJOR;
  zynbOBJ_MAJOR = &instance;
  EXPECT_NE(acq.Alloc(kAcqShmSelectBytes), 0);
  zynbOBJ_MAJOR = saved;
  EXPECT_NE(std::string(acq.ErrMsg()).find("shared memory name is too long (68 characters, at most 62)"),
            std::string::npos)
      << acq.ErrMsg();
  EXPECT_EQ(acq.Shm(), nullptr);
}

TEST_F(AcqShmSelectTest, NewCountReallocatesAndPublishingBuffer0LocksBuffer1) {
  Make("ipc", 3);
  ASSERT_EQ(acq.ShmNumBuf(2), 0) << acq.ErrMsg();
  auto* shm = static_cast<zyndcsSHM_IPC*>(acq.Shm());
  ASSERT_EQ(shm->NumBuf(), 2);
  ASSERT_EQ(shm->Size(), static_cast<unsigned long>(kAcqShmSelectBytes));
  EXPECT_EQ(zynb_shmkit::SemValue(shm->SemaphoreId(0), 0), 1) << "held by the server until published";
  EXPECT_EQ(zynb_shmkit::SemValue(shm->SemaphoreId(1), 0), 1);

  ASSERT_NE(shm->Buffer(0), nullptr);
  ASSERT_EQ(shm->LockNext(0), 0);
  ASSERT_EQ(shm->Export(zyndcs_shmkit::Frame(16, 16, 7), 1), 0) << shm->ErrText();
  EXPECT_EQ(zynb_shmkit::SemValue(shm->SemaphoreId(0), 0), 0) << "published: free for readers";
  EXPECT_EQ(zynb_shmkit::SemValue(shm->SemaphoreId(1), 0), 1) << "the next one is the server's";
  EXPECT_EQ(zynb_shmkit::RegistryWords(shm->Registry()->RegShmId())[2], shm->SegmentId(0));
  EXPECT_EQ(zyndcs_shmkit::SegmentHeader(shm->SegmentId(0)).frameCounter, 7);
}

TEST_F(AcqShmSelectTest, NoWaitWithOneBufferKeepsOneSpareBuffer) {
  acq.shmNoWait = 0;
  Make("ipc", 1);
  EXPECT_TRUE(acq.shmSpare.empty());
  ASSERT_EQ(acq.ShmNoWait(1), 0);
  ASSERT_EQ(acq.shmSpare.size(), static_cast<size_t>(kAcqShmSelectBytes));
  const uint8_t* spare = acq.shmSpare.data();
  ASSERT_EQ(acq.ShmNoWait(1), 0);
  EXPECT_EQ(acq.shmSpare.data(), spare) << "a second switch keeps the one spare";
  EXPECT_EQ(acq.Shm()->Spare(), spare);
  ASSERT_EQ(acq.ShmNoWait(0), 0);
  EXPECT_TRUE(acq.shmSpare.empty());
  EXPECT_EQ(acq.Shm()->Spare(), nullptr);

  // A single-buffer export made in no-wait mode comes with its spare.
  ASSERT_EQ(acq.ShmNoWait(1), 0);
  ASSERT_EQ(acq.ShmName(Name().c_str()), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.shmSpare.size(), static_cast<size_t>(kAcqShmSelectBytes));
  EXPECT_EQ(acq.Shm()->Spare(), acq.shmSpare.data());
}

TEST_F(AcqShmSelectTest, ChangesWaitForTheEndOfTheTransfer) {
  Make("ipc", 1);
  ASSERT_EQ(acq.ShmNoWait(1), 0);
  zyndcsSHM* before = acq.Shm();
  acq.recv.busy = 1;  // as while the receiver thread runs
  EXPECT_NE(acq.ShmSelect("tpl", nullptr, 0), 0);
  EXPECT_STREQ(acq.ErrMsg(), "transfer is in progress");
  EXPECT_NE(acq.ShmName(Name().c_str()), 0);
  EXPECT_NE(acq.ShmNumBuf(4), 0);
  EXPECT_NE(acq.ShmNoWait(0), 0) << "the spare is in use";
  EXPECT_STREQ(acq.ErrMsg(), "transfer is in progress");
  EXPECT_EQ(acq.ShmSelect("ipc", "", 0), 0) << "nothing to change";
  acq.recv.busy = 0;
  EXPECT_EQ(acq.Shm(), before);
  EXPECT_FALSE(acq.shmSpare.empty());
}

}  // namespace
