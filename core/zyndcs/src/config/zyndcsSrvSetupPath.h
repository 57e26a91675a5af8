// Where the server reads and writes setup files (zyndcsSrvSetupFile.cpp).
#pragma once

#include <string>

class zyndcsSRV;

// The path of setup file `name` (at most 511 characters): a name that
// begins with "." or "/" as it is; with INS_ROOT set, a ".sup" name (any
// name when `anyName`) in "$INS_ROOT/<$INS_USER or SYSTEM>/COMMON/
// SETUPFILES/DET/"; every other name through the server's CfgPath, and
// "./<name>" when that cannot expand it.
std::string zyndcsSetupFilePath(zyndcsSRV& server, const std::string& name, bool anyName);

// Whether setup file `name`, resolved to `path` by zyndcsSetupFilePath, is
// one that the configuration search path finds: `name` is relative, has no
// ".." component, does not begin with "." and names no environment
// variable, and the file (after every symbolic link) lies inside the
// directory the search put in front of `name`. A client that is not logged
// in reads no other file, so that no file elsewhere on the host reaches it
// in an error text. A file that does not exist passes: reading it fails.
bool zyndcsSetupPathConfined(const std::string& name, const std::string& path);
