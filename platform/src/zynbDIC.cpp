// The keyword dictionary: finding and loading dictionary files, and matching
// concrete keys against the names with index placeholders.
#include "zynb/zynbDIC.h"

#include <unistd.h>

#include <cstdlib>

#include "zynb/zynbErrText.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbKeyFile.h"
#include "zynb/zynbStr.h"
#include "zynbDicFile.h"
#include "zynbDicYaml.h"

namespace {

constexpr size_t kMaxLoadedName = 63;
constexpr const char* kExtension = ".did";

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// One dotted component of a key or a dictionary name: its word, the digits
// that end it, and (names only) whether it ends in an index placeholder.
struct Part {
  std::string_view word;
  std::string_view digits;
  bool placeholder = false;
};

// Splits at the dots. In a dictionary name an "i" right after an upper-case
// letter is a placeholder ("SEQi", "DIDi"); a run of digits that ends a
// component is an index unless the component is digits only.
std::vector<Part> Parts(std::string_view text, bool withPlaceholders) {
  std::vector<Part> parts;
  size_t begin = 0;
  for (;;) {
    const size_t dot = text.find('.', begin);
    std::string_view component =
        text.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin);
    Part part;
    if (withPlaceholders && component.size() >= 2 && component.back() == 'i' &&
        IsUpper(component[component.size() - 2])) {
      part.placeholder = true;
      component.remove_suffix(1);
    }
    size_t end = component.size();
    while (end > 0 && zynbIsDigit(component[end - 1])) --end;
    if (end == 0) end = component.size();  // digits only: a word
    part.word = component.substr(0, end);
    part.digits = component.substr(end);
    parts.push_back(part);
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  return parts;
}

// The words joined by dots: the common form of a key and of the names that
// may describe it.
std::string Base(const std::vector<Part>& parts) {
  std::string base;
  for (const Part& part : parts) {
    if (!base.empty()) base += '.';
    base += part.word;
  }
  return base;
}

bool Matches(const std::vector<Part>& key, const std::vector<Part>& name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i].word != name[i].word) return false;
    // A placeholder takes any index or none; otherwise the digits must agree.
    if (name[i].placeholder ? !name[i].digits.empty() : key[i].digits != name[i].digits) return false;
  }
  return true;
}

bool HasPlaceholder(const std::vector<Part>& parts) {
  for (const Part& part : parts) {
    if (part.placeholder) return true;
  }
  return false;
}

bool IsFile(const std::string& path) { return zynbFileSize(path) >= 0 && !zynbIsDir(path); }

// "<directory of the running program>/../config", or empty when unknown.
std::string ProgramConfigDir() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  const std::string program(buffer.data(), static_cast<size_t>(n));
  return zynbParentDir(program) + "../config";
}

}  // namespace

zynbDIC::zynbDIC() {
  const std::string dir = ProgramConfigDir();
  if (!dir.empty()) searchPath_.push_back(dir);
}

int zynbDIC::Load(std::string_view name) {
  if (name.empty()) {
    errText_ = errGiven_ = "no dictionary name given";
    return -1;
  }
  const std::string given(name);
  std::vector<std::string> candidates;
  std::string where;
  if (given.find('/') != std::string::npos) {
    candidates = {given, given + kExtension};
  } else {
    std::vector<std::string> dirs = searchPath_;
    for (const char* variable : {"INTROOT", "KWOROOT"}) {
      const char* root = std::getenv(variable);
      if (root != nullptr && *root != '\0') dirs.push_back(std::string(root) + "/config");
    }
    for (const std::string& dir : dirs) {
      candidates.push_back(dir + "/" + given);
      candidates.push_back(dir + "/" + given + kExtension);
      where += where.empty() ? " in " : ", ";
      where += dir;
    }
  }
  std::string path;
  for (const std::string& candidate : candidates) {
    if (IsFile(candidate)) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) {
    const zynbErrText missing = zynbErrText("dictionary ").QuoteFile(given).Say(" not found");
    errText_ = zynbErrFit(zynbErrText(missing).Quote(where));
    errGiven_ = zynbErrFit(missing);
    return -1;
  }

  std::string text;
  std::string error;
  if (zynbKeyFileLoad(path, text, error) != 0) return Fail_(path, given, error);
  zynbDicFile file;
  // The form follows the file name: a ".yaml" file is the YAML rendering.
  const int parsed = zynbDicIsYaml(path) ? zynbDicParseYaml(text, file, error) : zynbDicParse(text, file, error);
  if (parsed != 0) return Fail_(path, given, path + ": " + error);

  for (zynbDicDef& def : file.defs) {
    Entry entry;
    entry.pattern = std::move(def.pattern);
    entry.base = Base(Parts(entry.pattern, true));
    entry.param = std::move(def.param);
    entry.flags = def.flags;
    entry.description = std::move(def.description);
    entry.order = nextOrder_++;
    std::vector<size_t>& same = byBase_[entry.base];
    bool replaced = false;
    for (size_t index : same) {
      if (entries_[index].pattern == entry.pattern) {  // a later definition overrides
        entries_[index] = std::move(entry);
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      same.push_back(entries_.size());
      entries_.push_back(std::move(entry));
    }
  }

  const std::string loadedName = zynbStrCut(given, kMaxLoadedName);
  bool known = false;
  for (Loaded& loaded : loaded_) {
    if (loaded.name == loadedName) {
      loaded.id = file.version;
      known = true;
    }
  }
  if (!known) loaded_.push_back({loadedName, file.version});
  if (buffer_ != nullptr) *buffer_ = std::move(text);
  errText_.clear();
  errGiven_.clear();
  return 0;
}

int zynbDIC::Fail_(const std::string& path, std::string_view given, const std::string& text) {
  errText_ = zynbErrFit(zynbErrAboutFile(path, text));
  // The reasons name the path where they name the file: the given name
  // takes its place there.
  std::string renamed = text;
  for (size_t at = renamed.find(path); !path.empty() && at != std::string::npos;
       at = renamed.find(path, at + given.size()))
    renamed.replace(at, path.size(), given);
  errGiven_ = zynbErrFit(zynbErrAboutFile(given, renamed));
  return -1;
}

const zynbDIC::Entry* zynbDIC::Find(std::string_view key) const {
  const std::vector<Part> keyParts = Parts(key, false);
  const auto found = byBase_.find(Base(keyParts));
  if (found == byBase_.end()) return nullptr;
  const Entry* best = nullptr;
  for (size_t index : found->second) {
    const Entry& entry = entries_[index];
    const std::vector<Part> nameParts = Parts(entry.pattern, true);
    if (!Matches(keyParts, nameParts)) continue;
    if (!HasPlaceholder(nameParts)) return &entry;  // the exact name
    if (best == nullptr || entry.order > best->order) best = &entry;
  }
  return best;
}

const zynbPARAM* zynbDIC::Lookup(std::string_view key) const {
  const Entry* entry = Find(key);
  return entry == nullptr ? nullptr : &entry->param;
}

int zynbDIC::LookupFlags(std::string_view key) const {
  const Entry* entry = Find(key);
  return entry == nullptr ? -1 : entry->flags;
}
