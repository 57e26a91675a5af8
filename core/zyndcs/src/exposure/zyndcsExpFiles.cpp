// The names an exposure's files will really get (zyndcsExpFiles.h).
//
// The versions are found by the writers' own walk (zynbDataFolder), so the
// start and the writer agree on a name; between the two another program
// (or a merge of an earlier exposure) may take it, and the writer's check
// of the name it got stays the last word. A look-up costs one stat call per
// taken version, and is made only for a name that a version could carry
// past the limit: an ordinary exposure start looks at nothing on disk.
#include "zyn/core/zyndcsExpFiles.h"

#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsFileNameLimit.h"
#include "zynb/zynbDataFile.h"
#include "zynb/zynbDataFolder.h"

namespace {

// How much longer than its form the file's version and the merged file's
// name can be: a version each, and ".hdr" becoming ".fits".
size_t Growth(const zyndcs_expfile_t& files) {
  size_t growth = files.versioned ? kZynbMaxVersionGrowth : 0;
  if (files.merge == zyndcs_expfile_t::Merge::kHeader) growth += 1 + kZynbMaxVersionGrowth;
  if (files.merge == zyndcs_expfile_t::Merge::kInPlace) growth += kZynbMaxVersionGrowth;
  return growth;
}

}  // namespace

std::vector<std::string> zyndcsTakenNames(const zyndcs_expfile_t& files, int k, zynbDataFolder& folder,
                                          const std::string& root) {
  using Merge = zyndcs_expfile_t::Merge;
  std::string name = files.name(k);
  const bool look = name.size() + Growth(files) > kZyndcsMaxFileName;
  // The version a writer takes from version `from` on; the form itself
  // where no look is needed or none can be made.
  auto taken = [&](const std::string& form, int from) {
    std::string version = form;
    std::string why;
    if (look && folder.FreeVersion(root, version, from, why) == 0) return version;
    return zynbVersionName(form, from);
  };

  std::vector<std::string> names;
  if (files.versioned) name = taken(name, 1);
  names.push_back(name);
  if (files.merge == Merge::kHeader) names.push_back(taken(zyndcsMergedName(name), 1));
  // The multi-extension file itself stands at its name by then.
  if (files.merge == Merge::kInPlace) names.push_back(taken(name, 2));
  return names;
}

std::string zyndcsExpFileTooLong(const zyndcs_expfile_t& files, zynbDataFolder& folder, const std::string& root) {
  const std::string last = files.name(files.count);
  if (last.size() + Growth(files) <= kZyndcsMaxFileName) return {};
  for (int k = 1; k <= files.count; ++k)
    for (std::string& name : zyndcsTakenNames(files, k, folder, root))
      if (!zyndcsFileNameRefusal(name).empty()) return std::move(name);
  return {};
}
