// Stand-in for the real-time display that the command "rtd" starts:
//
//   zynrtd -dcs <instance> -mod <module> [-camera <name>]
//
// Reads the record of acquisition module <module> (from 1) from the server's
// display connection table of <instance> and writes what a display needs to
// reach the frames, one line "host=<h> port=<p> width=<w> height=<h>", to
// the file that ZYN_RTD_OUT names (standard output without it); with
// -camera the line ends in " camera=<name>", the camera the display would
// be titled by. It opens no window. Every option takes a value; an option
// without one, or one it does not know, is refused by name. Exit status 1
// when an option is refused or the table or the record cannot be read. A
// table is taken only where its key file and its segment and semaphore
// belong to this user (docs/shared-memory.md): another user's table at its
// name would name their host and port.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zyn/core/zyndcsRTD.h"
#include "zynb/zynbSHMDB.h"

namespace {

int Fail(const std::string& text) {
  std::fprintf(stderr, "zynrtd: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file size limit (ulimit -f) then fails with EFBIG and is
  // reported like any failed write, instead of SIGXFSZ ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  std::string instance = "default";
  std::string camera;
  bool cameraGiven = false;
  long module = 0;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option != "-dcs" && option != "-mod" && option != "-camera") return Fail("unknown option " + option);
    if (i + 1 >= argc) return Fail("option " + option + " needs a value");
    const char* value = argv[i + 1];
    if (option == "-dcs") {
      instance = value;
    } else if (option == "-mod") {
      char* end = nullptr;
      module = std::strtol(value, &end, 10);
      if (*end != '\0') module = 0;
    } else {
      camera = value;
      cameraGiven = true;
    }
  }
  if (module < 1 || module > zyndcsRTD::kNumRecords)
    return Fail("module out of range [1, " + std::to_string(zyndcsRTD::kNumRecords) + "]");

  zynbSHMDB table(zyndcsRTD::kPrefix, instance.c_str(), nullptr, zyndcsRTD::kSize);
  if (!table.Valid()) return Fail("display table of <" + instance + "> not available - " + table.ErrText());
  zyndcs_rtdacq_t record{};
  if (table.Lock() != 0) return Fail(table.ErrText());
  std::memcpy(&record, static_cast<const char*>(table.Data()) + sizeof record * static_cast<size_t>(module - 1),
              sizeof record);
  table.Unlock();
  record.host[sizeof record.host - 1] = '\0';

  const char* path = std::getenv("ZYN_RTD_OUT");
  std::FILE* out = path != nullptr && *path != '\0' ? std::fopen(path, "w") : stdout;
  if (out == nullptr) return Fail(std::string("cannot write ") + path);
  std::fprintf(out, "host=%s port=%d width=%d height=%d%s%s\n", record.host, record.dataPort, record.width,
               record.height, cameraGiven ? " camera=" : "", camera.c_str());
  if (out != stdout && std::fclose(out) != 0) return Fail(std::string("cannot write ") + path);
  return 0;
}
