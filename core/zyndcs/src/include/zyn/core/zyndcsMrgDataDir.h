// How a merge process learns the server's data directory. Its command line
// is the merge program's own ("zyndcsMerge -norql -ipc -id <n> -name
// <list> ..."), so the server names the directory in the environment of
// every merge process it starts, in the variable below, replacing one of
// that name it inherited itself. The merge reaches every file inside that
// directory without following a link (sim/zyndcsMerge/MergePlaces.h); a
// merge started without the variable treats no directory so.
#pragma once

inline constexpr char kZyndcsMergeDataDirVar[] = "ZYN_DATA_DIR";
