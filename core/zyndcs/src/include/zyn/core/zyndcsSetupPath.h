// Where the server reads and writes setup files (config/zyndcsSrvSetupFile.cpp):
// the setup files it loads and saves, and the calibration-error files of the
// voltage modules ("sverr"), which are setup files too.
#pragma once

#include <string>

class zyndcsSRV;

// The path of setup file `name`: a name that begins with "." or "/" as it
// is; with INS_ROOT set, a ".sup" name (any name when `anyName`) in
// "$INS_ROOT/<$INS_USER or SYSTEM>/COMMON/SETUPFILES/DET/"; every other
// name through the server's CfgPathOrHere (in "./" only while the
// configuration's directory does not expand). A path over
// zyndcsSRV::kMaxCfgPath (511) characters is refused, never cut (a cut path
// names another file), and so is a name whose environment references do
// not expand: neither falls back to a file in the working directory. 0 with
// `path` set, or -1 with the server's error text ("file path is too long
// (<n> characters, at most 511)").
int zyndcsSetupFilePath(zyndcsSRV& server, const std::string& name, bool anyName, std::string& path);

// Which of these files a client that is not logged in may name is the
// trust rule's (zyn/core/zyndcsTrust.h): only those the configuration
// search path finds, so that no file elsewhere on the host reaches it in
// an error text.
