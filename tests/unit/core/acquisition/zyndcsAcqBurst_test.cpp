// Burst mode, frame queue and disk memory of a proxy:
// - Burst on an idle proxy swaps process and burst program and back; a
//   burst of -n relaunches the normal process with " -burst n"; a burst
//   change while the burst program runs tells it and leaves it stopped
//   with the SAMPLE type storing n frames; a relaunch that fails reports
//   error state 4 and leaves no process;
// - Queue, QueueWin, QueueAlign and BurstSkip edge cases;
// - disk memory through the real programs: create, same size runs nothing,
//   0 deletes, a new path moves the extension, a program's failure is the
//   reply and keeps the size, a path with shell characters is refused.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "zynbTempDir.h"
#include "zyndcsAcqKit.h"

namespace {

using zyndcs_acqtest::SimAcq;

std::string ChildCmdLine(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

std::string BurstProgram() {
  return (std::filesystem::path(zyndcs_acqtest::SimProgram()).parent_path() / "zynppBurst").string();
}

TEST(AcqBurst, IdleProxySwapsTheProgramsAndBack) {
  SimAcq sim;
  sim.acq->procCmd = "normalProc";
  sim.acq->burstProc = "burstProc";
  ASSERT_EQ(sim.acq->Burst(100), sim.acq->Success());
  EXPECT_EQ(sim.acq->procCmd, "burstProc");
  EXPECT_EQ(sim.acq->normalProc, "normalProc");
  ASSERT_EQ(sim.acq->Burst(20), sim.acq->Success());
  EXPECT_EQ(sim.acq->procCmd, "burstProc");
  EXPECT_EQ(sim.acq->burstNum, 20);
  ASSERT_EQ(sim.acq->Burst(0), sim.acq->Success());
  EXPECT_EQ(sim.acq->procCmd, "normalProc");
  EXPECT_EQ(sim.acq->burstNum, 0);
}

TEST(AcqBurst, RunningProcessesAreToldOrRelaunched) {
  SimAcq sim;
  sim.acq->burstProc = BurstProgram();
  ASSERT_EQ(sim.Launch(), sim.acq->Success()) << sim.acq->ErrMsg();
  // Inside the normal process.
  ASSERT_EQ(sim.acq->Burst(-50), sim.acq->Success()) << sim.acq->ErrMsg();
  EXPECT_NE(ChildCmdLine(sim.acq->Pid()).find(" -burst 50"), std::string::npos) << ChildCmdLine(sim.acq->Pid());
  // The burst program.
  ASSERT_EQ(sim.acq->Burst(10), sim.acq->Success()) << sim.acq->ErrMsg();
  EXPECT_NE(ChildCmdLine(sim.acq->Pid()).find("zynppBurst"), std::string::npos);
  ASSERT_EQ(sim.acq->Start(0.0), sim.acq->Success()) << sim.acq->ErrMsg();
  const int pid = sim.acq->Pid();
  ASSERT_EQ(sim.acq->Burst(20), sim.acq->Success()) << sim.acq->ErrMsg();
  EXPECT_EQ(sim.acq->Pid(), pid);
  EXPECT_EQ(sim.acq->Status(), zyndcsACQ::kReady);
  std::string value;
  ASSERT_EQ(sim.acq->GetParam("DET.BURST.NUM", value), sim.acq->Success());
  EXPECT_EQ(value, "20");
  const zyndcs_framedef_t* sample = sim.acq->Frame("SAMPLE");
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->store, 1);
  EXPECT_EQ(sample->breakCount, 20);
  // Back to the normal process.
  ASSERT_EQ(sim.acq->Burst(0), sim.acq->Success()) << sim.acq->ErrMsg();
  EXPECT_EQ(ChildCmdLine(sim.acq->Pid()).find("zynppBurst"), std::string::npos);
  EXPECT_EQ(sim.acq->procCmd, zyndcs_acqtest::SimProgram());
}

TEST(AcqBurst, FailedRelaunchReportsErrorStateFour) {
  SimAcq sim;
  sim.acq->burstProc = "/nonexistent/zynppBurst";
  ASSERT_EQ(sim.Launch(), sim.acq->Success()) << sim.acq->ErrMsg();
  EXPECT_NE(sim.acq->Burst(10), sim.acq->Success());
  ASSERT_FALSE(sim.service.errors.empty());
  EXPECT_EQ(sim.service.errors.back().code, 4);
  EXPECT_EQ(sim.acq->Status(), zyndcsACQ::kIdle);
  EXPECT_EQ(sim.acq->FdCmd(), -1);
}

TEST(AcqQueue, EdgeCases) {
  SimAcq sim;
  ASSERT_EQ(sim.acq->Queue(-3), sim.acq->Success());
  EXPECT_EQ(sim.acq->queue, 0);
  ASSERT_EQ(sim.Launch(), sim.acq->Success()) << sim.acq->ErrMsg();
  int pid = sim.acq->Pid();
  ASSERT_EQ(sim.acq->Queue(0), sim.acq->Success());
  EXPECT_EQ(sim.acq->Pid(), pid);  // unchanged: nothing relaunched
  ASSERT_EQ(sim.acq->Queue(4), sim.acq->Success()) << sim.acq->ErrMsg();
  EXPECT_NE(sim.acq->Pid(), pid);
  EXPECT_NE(ChildCmdLine(sim.acq->Pid()).find(" -q 4"), std::string::npos);
  sim.acq->burstNum = 5;  // a burst runs: the queue waits for its end
  pid = sim.acq->Pid();
  ASSERT_EQ(sim.acq->Queue(8), sim.acq->Success());
  EXPECT_EQ(sim.acq->queue, 8);
  EXPECT_EQ(sim.acq->Pid(), pid);
}

TEST(AcqQueue, WindowAndAlignment) {
  SimAcq sim;
  sim.acq->winStartX = 100;
  sim.acq->winStartY = 50;
  sim.acq->QueueWin(101, 51, 64, 32);
  EXPECT_EQ(sim.acq->queueWin, (std::array<int, 4>{2, 2, 64, 32}));
  zyndcs_framedef_t* raw = sim.acq->Frame(2);  // type bit 0x4
  ASSERT_NE(raw, nullptr);
  raw->store = 0;
  raw->breakCount = 0;
  sim.acq->queue = 6;
  sim.acq->queueType = 0;
  sim.acq->QueueAlign();  // no queued type: nothing
  EXPECT_EQ(raw->store, 0);
  sim.acq->queueType = 0x4;
  sim.acq->QueueAlign();
  EXPECT_EQ(raw->store, 1);
  EXPECT_EQ(raw->breakCount, 6);
  EXPECT_EQ(raw->savedStore, 0);
}

TEST(AcqBurst, BurstSkipWithAndWithoutTheProcess) {
  SimAcq sim;
  ASSERT_EQ(sim.acq->BurstSkip(3), sim.acq->Success());
  EXPECT_EQ(sim.acq->burstSkip, 3);
  ASSERT_EQ(sim.Launch(), sim.acq->Success()) << sim.acq->ErrMsg();
  std::string value;
  ASSERT_EQ(sim.acq->GetParam("DET.BURST.SKIP", value), sim.acq->Success());
  EXPECT_EQ(value, "3");  // pushed by the launch
  ASSERT_EQ(sim.acq->BurstSkip(7), sim.acq->Success()) << sim.acq->ErrMsg();
  ASSERT_EQ(sim.acq->GetParam("DET.BURST.SKIP", value), sim.acq->Success());
  EXPECT_EQ(value, "7");
  // A value the process refuses keeps the old one.
  EXPECT_NE(sim.acq->BurstSkip(-1), sim.acq->Success());
  EXPECT_EQ(sim.acq->burstSkip, 7);
}

TEST(AcqDiskMem, CreateDeleteAndMove) {
  SimAcq sim;
  zynbTempDir a, b;
  ASSERT_EQ(sim.acq->DiskMemPath(a.Dir().c_str()), sim.acq->Success()) << sim.acq->ErrMsg();
  const std::string fileA = a.Path("zyndm1.dat"), fileB = b.Path("zyndm1.dat");
  ASSERT_EQ(sim.acq->DiskMemCreate(2), sim.acq->Success()) << sim.acq->ErrMsg();
  EXPECT_EQ(std::filesystem::file_size(fileA), 2u * 1048576u);
  EXPECT_EQ(sim.acq->diskMemSize, 2);
  // Same size and same path run nothing (the file removed behind its back stays away).
  std::filesystem::remove(fileA);
  EXPECT_EQ(sim.acq->DiskMemCreate(2), sim.acq->Success());
  EXPECT_EQ(sim.acq->DiskMemPath(a.Dir().c_str()), sim.acq->Success());
  EXPECT_FALSE(std::filesystem::exists(fileA));
  ASSERT_EQ(sim.acq->DiskMemCreate(3), sim.acq->Success());
  // A new path moves it with its size.
  ASSERT_EQ(sim.acq->DiskMemPath(b.Dir().c_str()), sim.acq->Success()) << sim.acq->ErrMsg();
  EXPECT_FALSE(std::filesystem::exists(fileA));
  EXPECT_EQ(std::filesystem::file_size(fileB), 3u * 1048576u);
  EXPECT_EQ(sim.acq->DiskMemCreate(0), sim.acq->Success());
  EXPECT_FALSE(std::filesystem::exists(fileB));
  EXPECT_EQ(sim.acq->diskMemSize, 0);
  // The program's reason is the text; the size stays.
  ASSERT_EQ(sim.acq->DiskMemPath(b.Path("missing").c_str()), sim.acq->Success());
  EXPECT_NE(sim.acq->DiskMemCreate(1), sim.acq->Success());
  EXPECT_NE(std::string(sim.acq->ErrMsg()).find("cannot use directory"), std::string::npos) << sim.acq->ErrMsg();
  EXPECT_EQ(sim.acq->diskMemSize, 0);
}

TEST(AcqDiskMem, PathsWithShellCharactersAreRefused) {
  SimAcq sim;
  // Cut to the limit it would be "/tmp/aaa...", a directory nobody named.
  const std::string kLongPath = "/tmp/" + std::string(252, 'a');
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {nullptr, "invalid NULL path name"},  {"", "empty path name"},
      {"/tmp;touch x", "invalid path name"}, {"/tmp/a b", "invalid path name"},
      {"relative/dir", "invalid path name"}, {"/tmp/$(id)", "invalid path name"},
      {"/tmp/'q'", "invalid path name"},
      {kLongPath.c_str(), "path name too long (257 > 255 characters)"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(sim.acq->DiskMemPath(c.path), sim.acq->Success()) << (c.path ? c.path : "null");
    EXPECT_NE(std::string(sim.acq->ErrMsg()).find(c.expected), std::string::npos) << sim.acq->ErrMsg();
    EXPECT_EQ(sim.acq->diskMemPath, "/tmp");
  }
}

TEST(AcqDiskMem, TheProcessFindsItsExtension) {
  SimAcq sim;
  zynbTempDir dir;
  ASSERT_EQ(sim.acq->DiskMemPath(dir.Dir().c_str()), sim.acq->Success());
  ASSERT_EQ(sim.acq->DiskMemCreate(2), sim.acq->Success()) << sim.acq->ErrMsg();
  ASSERT_EQ(sim.Launch(), sim.acq->Success()) << sim.acq->ErrMsg();
  std::string reply;
  ASSERT_EQ(sim.acq->Cmd("diskmem", reply), sim.acq->Success());
  EXPECT_EQ(reply, "no disk memory");
  ASSERT_EQ(sim.acq->DiskMem(1), sim.acq->Success()) << sim.acq->ErrMsg();
  EXPECT_NE(ChildCmdLine(sim.acq->Pid()).find(" -di 1 -dp " + dir.Dir().string()), std::string::npos);
  ASSERT_EQ(sim.acq->Cmd("diskmem", reply), sim.acq->Success());
  EXPECT_EQ(reply, "disk memory " + dir.Path("zyndm1.dat") + " 2 MB");
}

}  // namespace
