// The shared keyword pieces of the camera-head and detector modules.
#include "zyndcsCamKeys.h"

#include <cstring>

#include "zyndcsModIdent.h"
#include "zynb/zynbCMD_SRV.h"
#include "zyn/core/zyndcsValueText.h"

namespace zyndcs_dev {

// Turns keyword values into flags, numbers, paths and file entries for the modules that share
// these helpers. Each parser works on a local value and writes the caller's variable only once the
// text is accepted, with errors set on the object passed in. FileList::Set builds on ResolvePath,
// and Files gathers what was set.
int ParseFlag(zynbOBJ& obj, const char* value, int& flag) {
  // A null value becomes an empty text, which is neither T nor F and so is refused.
  const std::string_view text = value != nullptr ? value : "";
  if (text == "T") {
    flag = 1;
  } else if (text == "F") {
    flag = 0;
  } else {
    return obj.SetErr("invalid parameter value");
  }
  return obj.Success();
}

int ParseReal(zynbOBJ& obj, const char* value, double& out) {
  double parsed = 0.0;
  if (value == nullptr || zynbCMD_SRV::KeyVal(value, &parsed) == 0) return obj.SetErr("invalid parameter value");
  out = parsed;
  return obj.Success();
}

int ParseInt(zynbOBJ& obj, const char* value, int& out) {
  int parsed = 0;
  if (value == nullptr || zynbCMD_SRV::KeyValFmt(value, &parsed) == 0) return obj.SetErr("invalid parameter value");
  out = parsed;
  return obj.Success();
}

bool IdentityKey(const zynbMOD& mod, std::string_view family, std::string_view key, std::string& out) {
  // The dot must follow the family directly: with "DET.DADI", the key "DET.DADI.NAME" passes on
  // "NAME", while "DET.DADI1.NAME" is refused. The length test keeps the look at that character
  // inside the key.
  if (key.size() <= family.size() || key.substr(0, family.size()) != family || key[family.size()] != '.')
    return false;
  return zyndcs_ident::Answer(mod, std::string(key.substr(family.size() + 1)), out);
}

void Say(zynbOBJ& obj, const std::string& text) {
  obj.Verbose(0, "%s", text.c_str());
  obj.Log(0, "%s", text.c_str());
}

int ResolvePath(zynbOBJ& obj, const char* value, std::string& path) {
  std::string resolved;
  if (obj.CfgPath(resolved, value != nullptr ? value : "") != obj.Success()) return obj.Failure();
  if (resolved.size() > kMaxPath) return obj.SetErr("file name too long");
  path = std::move(resolved);
  return obj.Success();
}

int FileList::Set(zynbOBJ& obj, int index, const char* value, std::string_view key) {
  if (index < 1 || index > kMaxFiles) return obj.ErrMsg("index out of range [1, %d]", kMaxFiles);
  zynbInstrFile& entry = file_[static_cast<size_t>(index - 1)];
  if (zyndcsIsNone(value)) {
    entry = zynbInstrFile{};
    return obj.Success();
  }
  std::string path;
  if (ResolvePath(obj, value, path) != obj.Success()) return obj.Failure();
  // The old entry goes in as well, and the number is put after the key: "DET.DADI1.INITFILE" with
  // index 2 gives "DET.DADI1.INITFILE2".
  entry = zynbInstrFile::Stored(entry, std::move(path), std::string(key) + std::to_string(index));
  return obj.Success();
}

const std::string& FileList::Get(int index) const {
  // Static, because the function returns a reference that must outlive the call.
  static const std::string kEmpty;
  if (index < 1 || index > kMaxFiles) return kEmpty;
  return file_[static_cast<size_t>(index - 1)].path;
}

std::vector<zynbInstrFile> FileList::Files() const {
  std::vector<zynbInstrFile> files;
  for (const zynbInstrFile& file : file_)
    if (!file.empty()) files.push_back(file);
  return files;
}

}  // namespace zyndcs_dev
