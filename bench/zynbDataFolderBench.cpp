// The create of a data file beneath the data directory, next to a plain
// create in the same folder, in the same run:
//
//   <build>/bin/zynbDataFolder_bench
//
// - BM_PlainCreate: open(O_WRONLY | O_CREAT | O_EXCL) and close of a new
//   file in <tmpfs>/data/sub, by its whole path - what a writer that trusts
//   every folder pays.
// - BM_KeptFolderCreate: the same file made through a kept folder
//   (zynbDataFolder::CreateNewFile: the folder resolved once beneath
//   <tmpfs>/data, then openat with O_CREAT | O_EXCL | O_NOFOLLOW relative to
//   it) and closed - what a file costs to make.
// - BM_KeptFolderCheckedCreate: the same, and before the close the file's
//   name asked whether it still leads to the file (zynbDataFolder::StillAt:
//   one stat call of the folder's path) - what each single-frame file of an
//   exposure pays.
// - BM_KeptFolderCheckedCreateLinkedRoot: the same checked create with the
//   data directory a symbolic link to a folder elsewhere (a data folder on
//   a disk of its own) and the files made straight into it - the check
//   then looks the folder up through the link, still one stat call.
// - BM_ResolvedCreate: the same through zynbCreateNewFileIn, which resolves
//   the folder beneath the root for every file - what a writer without a
//   kept folder pays.
//
// One iteration makes `files` (the argument) new files with names of their
// own (no version is searched); they are removed between iterations. Files/s
// is "items_per_second". At the end the run prints the ratios to the plain
// create of this run; the kept folder should stay close to 1, its check
// adding one stat call to the create and the close. The files go
// to /dev/shm when it exists, else to $TMPDIR or /tmp.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zynb/zynbDataFile.h"
#include "zynb/zynbDataFolder.h"
#include "zyndcsBenchKit.h"
#include "zyndcsRatioReporter.h"

namespace {

using zyndcs_bench::RatioReporter;
using zyndcs_bench::TmpfsDir;

// Where the files go: <tmpfs>/data/sub, or straight into <tmpfs>/data made
// a link to <tmpfs>/disk.
enum class Place { kSubFolder, kLinkedRoot };

// Runs `create(root, path)` (a descriptor, or -1 with the reason) for
// `files` new names per iteration in the place and closes each file.
template <typename Create>
void CreateFiles(benchmark::State& state, Create create, zynbDataFolder* checked = nullptr,
                 Place place = Place::kSubFolder) {
  const int files = static_cast<int>(state.range(0));
  TmpfsDir dir;
  const std::string root = dir.path + "/data";
  std::string sub = root + "/sub";
  if (place == Place::kLinkedRoot) {
    sub = dir.path + "/disk";
    zyndcs_bench::fs::create_directories(sub);
    zyndcs_bench::fs::create_directory_symlink(sub, root);
  } else {
    zyndcs_bench::fs::create_directories(sub);
  }
  const std::string named = place == Place::kLinkedRoot ? root : sub;
  std::vector<std::string> names;
  for (int f = 0; f < files; ++f) names.push_back(named + "/zyn_DIT_" + std::to_string(f + 1) + ".fits");
  for (auto _ : state) {
    for (const std::string& name : names) {
      std::string why;
      const int fd = create(root, name, why);
      if (fd < 0) {
        state.SkipWithError(("cannot create " + name + ": " + why).c_str());
        return;
      }
      if (checked != nullptr && checked->StillAt(root, name, fd, why) != 0) {
        ::close(fd);
        state.SkipWithError(("no longer at its name: " + name + ": " + why).c_str());
        return;
      }
      ::close(fd);
    }
    state.PauseTiming();
    zyndcs_bench::ClearDir(sub);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * files);
}

void BM_PlainCreate(benchmark::State& state) {
  CreateFiles(state, [](const std::string&, const std::string& path, std::string& why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) why = "open failed";
    return fd;
  });
}

void BM_KeptFolderCreate(benchmark::State& state) {
  zynbDataFolder folder;
  CreateFiles(state, [&](const std::string& root, const std::string& path, std::string& why) {
    std::string taken = path;
    return folder.CreateNewFile(root, taken, why);
  });
}

// Files made through a kept folder and each asked before its close whether
// its name still leads to it, in `place`.
void CheckedCreates(benchmark::State& state, Place place) {
  zynbDataFolder folder;
  CreateFiles(
      state,
      [&](const std::string& root, const std::string& path, std::string& why) {
        std::string taken = path;
        return folder.CreateNewFile(root, taken, why);
      },
      &folder, place);
}

void BM_KeptFolderCheckedCreate(benchmark::State& state) { CheckedCreates(state, Place::kSubFolder); }

void BM_KeptFolderCheckedCreateLinkedRoot(benchmark::State& state) { CheckedCreates(state, Place::kLinkedRoot); }

void BM_ResolvedCreate(benchmark::State& state) {
  CreateFiles(state, [](const std::string& root, const std::string& path, std::string& why) {
    std::string taken = path;
    return zynbCreateNewFileIn(root, taken, why);
  });
}

}  // namespace

BENCHMARK(BM_PlainCreate)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeptFolderCreate)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeptFolderCheckedCreate)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeptFolderCheckedCreateLinkedRoot)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResolvedCreate)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter("files");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nCreates beneath the data directory against a plain create of this run:\n");
  reporter.PrintRatio("kept folder / plain create", "BM_KeptFolderCreate/1000/real_time",
                      "BM_PlainCreate/1000/real_time", 0.9);
  reporter.PrintRatio("kept folder, name checked / plain create", "BM_KeptFolderCheckedCreate/1000/real_time",
                      "BM_PlainCreate/1000/real_time");
  reporter.PrintRatio("kept folder, name checked, linked data folder / plain create",
                      "BM_KeptFolderCheckedCreateLinkedRoot/1000/real_time", "BM_PlainCreate/1000/real_time");
  reporter.PrintRatio("resolved per file / plain create", "BM_ResolvedCreate/1000/real_time",
                      "BM_PlainCreate/1000/real_time");
  benchmark::Shutdown();
  return 0;
}
