// The "boardinfo" report: the hardware reference of the detector system in
// the keyword form of the system configuration file (key in 27 columns,
// value in 20, then the comment), so that it can be pasted into that file.
//
// The board list of a device is its board tree's table of boards whose
// identity could be read; a device without a tree has 0 boards.
#include <string>

#include "zyn/core/zyndcsFileArg.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbNET.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxInfoFile = 255;

void InfoLine(zynbReply& out, const std::string& key, const std::string& value, const char* comment) {
  out.AppendPrintf("%-27s %-20s # %s\n", key.c_str(), value.c_str(), comment);
}

std::string SerialField(const zynb_serial_t& serial) {
  return zynbFmt("\"%04X%08X\";", serial.high & 0xFFFFu, serial.low);
}

}  // namespace

int zyndcsSRV::BoardInfo(zynbReply& out) {
  out.Clear();
  if (ctrl_ == nullptr) return 0;
  const int numDev = ctrl_->NumDev();
  InfoLine(out, "DET.NUMDEV", zynbFmt("%d;", numDev), "number of devices");
  for (int i = 0; i < numDev; ++i) {
    const zynbIFC* ifc = ctrl_->Dev(i);
    if (ifc == nullptr) continue;
    const std::array<int, 4>& fields = ifc->VersionFields();
    InfoLine(out, zynbFmt("DET.DEV%d.SERNO", i + 1),
         zynbFmt("\"%04X%08X\";", static_cast<unsigned>(ifc->SerialHigh()) & 0xFFFFu,
                 static_cast<unsigned>(ifc->SerialLow())),
         "serial no");
    InfoLine(out, zynbFmt("DET.DEV%d.REV", i + 1),
         zynbFmt("\"%d.%d.%d\";", fields[2], fields[3] & 0xF, (fields[3] >> 4) & 0xF), "revision");
  }
  for (int i = 0; i < numDev; ++i) {
    const zynbNET* net = ctrl_->Network(i);
    const int boards = net != nullptr ? net->Info().count : 0;
    InfoLine(out, zynbFmt("DET.DEV%d.BOARDS", i + 1), zynbFmt("%d;", boards), "number of boards");
    for (int j = 0; j < boards; ++j) {
      const zynb_board_info_t* board = net->Info().info[static_cast<size_t>(j)];
      if (board == nullptr) continue;
      const std::string key = zynbFmt("DET.DEV%d.BOARD%d.", i + 1, j + 1);
      InfoLine(out, key + "ID", zynbFmt("0x%08X;", board->id), "id register");
      InfoLine(out, key + "TYPE", zynbFmt("\"%s\";", board->name.c_str()), "type");
      InfoLine(out, key + "VERSION", zynbFmt("%d;", board->version), "version");
      InfoLine(out, key + "REV",
               zynbFmt("\"%d.%d.%d\";", board->revMajor, board->revMinor & 0xF, (board->revMinor >> 4) & 0xF),
               "revision");
      InfoLine(out, key + "SERNO", SerialField(board->board), "serial no (board)");
      InfoLine(out, key + "TRANS", SerialField(board->trans), "serial no (trans.-board)");
      InfoLine(out, key + "BCKPL", SerialField(board->backplane), "serial no (backplane)");
    }
  }
  return 0;
}

// "boardinfo [filename]": the report as the reply, or written to the file
// with "OK". A client that is not logged in names a file inside the data
// directory (the trust rule) and never replaces one: a taken name gives the
// next free version, and the reply says which ("OK - <name> exists, written
// to <version>"). Anyone else names any file, environment variables in its
// name replaced, and replaces a regular file whole or not at all. A file
// inside the data directory is reached from it in one step that no link can
// redirect, whoever names it. Words after the name are refused
// (zyndcsFileArg.h).
int zyndcsSRV::ExecBoardInfo_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  std::string name;
  const std::string refusal = zyndcsFileArg(handle.args, name, kMaxInfoFile);
  if (!refusal.empty()) {
    reply.Set(refusal);
    return -1;
  }
  std::string output;
  if (!name.empty() && ClientOutput("boardinfo", name, output) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  BoardInfo(reply);
  if (name.empty()) return 0;
  std::string path = output;
  std::string taken;
  if (std::string error; Voice() != zyndcsVoice::kAnonymous && zynbReplaceEnv(name, path, error) != 0) {
    Err("%s", error.c_str());
    reply.Set(ErrMsg());
    return -1;
  }
  if (zynbErrText error; ClientWrite(name, path, reply.Text(), taken, error) != 0) {
    SetErr(zynbErrHeld::Fitted(error, {}));
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set(taken == name ? std::string("OK") : zynbFmt("OK - %s exists, written to %s", name.c_str(), taken.c_str()));
  return 0;
}
