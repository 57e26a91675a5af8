// Exposure topics: the states of exposures that applications and exposure
// drivers announce through zyndcsSRV::Publish, kept in one process-wide
// list.
//
// zyndcs_exp_topic is a plain record. Its texts are bounded as the record's
// users expect them (id and name 63, file 255, status 31 characters): the
// list keeps copies cut to those lengths.
//
// zyndcsPUBLISHER: exactly one per process (Instance()), built when the
// library is loaded with verbosity 0 and an empty list, destroyed at process
// exit together with every listed copy. Record applies one publication to
// the list:
// - status "Active": a copy of the topic is added (the same id may be
//   listed several times);
// - any other status, or an empty status with a non-empty file: every
//   listed copy is deleted, whatever its id;
// - empty status and empty file: nothing.
// Publish is the overridable output of a publication: at verbosity 0 (the
// only verbosity the system sets) it does nothing; above 0 it prints one
// line per topic to standard output, at once or not at all (a reader of
// standard output that stopped reading costs the line, never the caller).
//
// Threads: no lock; the list must not be changed from two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct zyndcs_exp_topic {
  static constexpr size_t kMaxId = 63;
  static constexpr size_t kMaxName = 63;
  static constexpr size_t kMaxFile = 255;
  static constexpr size_t kMaxStatus = 31;

  std::string id;
  std::string name;
  std::string file;
  std::string status;
  uint32_t flags = 0;
};

class zyndcsPUBLISHER {
 public:
  static zyndcsPUBLISHER& Instance();

  zyndcsPUBLISHER() = default;
  virtual ~zyndcsPUBLISHER();
  zyndcsPUBLISHER(const zyndcsPUBLISHER&) = delete;
  zyndcsPUBLISHER& operator=(const zyndcsPUBLISHER&) = delete;

  virtual void Publish(const zyndcs_exp_topic& topic);

  // Applies one publication to the list (rules above).
  void Record(const zyndcs_exp_topic& topic);
  // Deletes every listed copy.
  void Clear() { topics_.clear(); }
  // The listed copies, oldest first.
  const std::vector<std::unique_ptr<zyndcs_exp_topic>>& Topics() const { return topics_; }

  int Verbosity() const { return verbosity_; }
  void Verbosity(int level) { verbosity_ = level; }

 private:
  int verbosity_ = 0;
  std::vector<std::unique_ptr<zyndcs_exp_topic>> topics_;
};
