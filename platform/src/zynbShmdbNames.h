// Private helpers of the shared-memory record (zynbSHMDB*.cpp): the names
// its key files may have (zynbSHMDB::JudgeName judges what stands at one).
//
// A private name carries the uid of the user whose record it is; that uid
// is the authority over what a key file there may be (zynbSHMDB.h). The
// alternatives put a "." behind the uid: a record name can follow the "_"
// of another record's name, but no uid holds a ".", so no alternative is
// ever the first name of another record, nor a "pub_" name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace zynb_shmdb {

constexpr int kProjectId = 31;
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPublicFileMode = 0666;
inline const std::string kPublicTag = "pub_";

inline bool IsPublicName(const std::string& name) { return name.compare(0, kPublicTag.size(), kPublicTag) == 0; }

// "/tmp/<prefix>_<name>": the key file of a record every user may find.
std::string PublicKeyFile(const std::string& prefix, const std::string& name);

// The private names of user `uid`: "/tmp/<prefix>_<uid>_<name>", then
// "/tmp/<prefix>_<uid>.<n>_<name>" for n = 1..`alternatives`.
std::vector<std::string> PrivateKeyFiles(const std::string& prefix, const std::string& name, uid_t uid,
                                         int alternatives);

}  // namespace zynb_shmdb
