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
