// The disk-memory extension as the simulated process finds it on disk.
#include "SimDiskMem.h"

#include <sys/stat.h>

namespace zynppsim {

std::string DiskMemFile(const Options& options) {
  if (options.diskMemPath.empty()) return {};
  return options.diskMemPath + "/zyndm" + std::to_string(options.diskMemIndex) + ".dat";
}

std::string DiskMemText(const Options& options) {
  const std::string file = DiskMemFile(options);
  if (file.empty()) return "no disk memory";
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "disk memory " + file + " missing";
  return "disk memory " + file + " " + std::to_string(static_cast<long long>(st.st_size) / 1048576) + " MB";
}

}  // namespace zynppsim
