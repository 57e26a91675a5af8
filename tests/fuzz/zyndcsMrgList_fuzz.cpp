// libFuzzer target for the merge list and its persistent form, the merge
// log (zyndcsMRGLIST::Backup, Export). The input is a merge log as the
// server finds it in its data directory at start-up. Besides "no crash, no
// sanitizer report" it checks what the list promises:
// - every entry keeps the limits of its fields (name 255, message 255,
//   exposure id 63 characters) and the chain ends in its one end marker;
// - the log written back (Export) reads back to the same entries; a list
//   without named entries leaves no file;
// - the queue operations on the loaded list (GetNext, Get, Delete, copy)
//   keep the chain whole.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsMRGLIST.h"

namespace {

void Fail(int line, const std::string& why = "") {
  std::fprintf(stderr, "zyndcsMrgList_fuzz: check at line %d failed %s\n", line, why.c_str());
  std::abort();
}
#define Check(condition) ((condition) ? (void)0 : Fail(__LINE__))

struct Bench {
  std::string dir;
  Bench() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyndcs_mrglist_fuzz_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Fail(__LINE__);
    dir = pattern;
  }
  ~Bench() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

struct Record {
  std::string name;
  std::string message;
  std::string expId;
  int status = 0;
  int merger = 0;
  bool operator==(const Record&) const = default;
};

// The named entries in chain order; checks the chain on the way.
std::vector<Record> Records(const zyndcsMRGLIST& list) {
  std::vector<Record> records;
  int count = 0;
  const zyndcs_mfile_t* prev = nullptr;
  const zyndcs_mfile_t* e = list.First();
  Check(e != nullptr);
  for (; e->next != nullptr; e = e->next.get()) {
    Check(e->prev == prev);
    Check(e->name.size() <= zyndcs_mfile_t::kMaxName && e->message.size() <= zyndcs_mfile_t::kMaxMessage &&
          e->expId.size() <= zyndcs_mfile_t::kMaxExpId);
    ++count;
    if (!e->name.empty()) records.push_back({e->name, e->message, e->expId, e->status, e->merger});
    prev = e;
  }
  // The end marker.
  Check(e->prev == prev && e->name.empty() && e->status == 0 && e->merger == -1);
  Check(count == list.Count());
  return records;
}

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench bench;
  const std::string log = bench.dir + "/zyndcs_mergelog.dat";
  const std::string again = bench.dir + "/again.dat";
  WriteFile(log, std::string_view(reinterpret_cast<const char*>(data), size));
  std::remove(again.c_str());

  zyndcsMRGLIST list;
  std::string err;
  Check(list.Backup(log.c_str(), &err) == 0);
  Check(list.BackupFile() == log);
  const std::vector<Record> loaded = Records(list);

  // Written back and read again: the same entries.
  Check(list.Export(again.c_str(), &err) == 0);
  if (loaded.empty()) {
    Check(::access(again.c_str(), F_OK) != 0);
  } else {
    zyndcsMRGLIST back;
    Check(back.Backup(again.c_str(), &err) == 0);
    const std::vector<Record> reread = Records(back);
    Check(reread == loaded);
  }

  // Queue operations keep the chain whole.
  zyndcsMRGLIST copy(list);
  Check(Records(copy) == loaded);
  if (zyndcs_mfile_t* next = list.GetNext()) {
    Check(next->status == 1 && !next->name.empty());
    list.Delete(next);
  }
  for (int merger = 1; merger <= 4; ++merger) {
    if (zyndcs_mfile_t* busy = list.Get(merger)) {
      Check(busy->merger == merger);
      list.Delete(busy);
    }
  }
  if (!loaded.empty()) {
    if (zyndcs_mfile_t* named = list.Get(loaded.back().name)) list.Delete(named);
  }
  Records(list);
  int pending = 0;
  int active = 0;
  int aborted = 0;
  int failed = 0;
  list.Statistics(&pending, &active, &aborted, &failed, nullptr);
  Check(pending + active + aborted + failed <= list.Count());
  list.Clear();
  Check(list.Count() == 0 && Records(list).empty());
  return 0;
}
