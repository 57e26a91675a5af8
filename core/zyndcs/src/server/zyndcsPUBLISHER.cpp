// The process-wide list of exposure topics.
#include "zyn/core/zyndcsPUBLISHER.h"

#include <unistd.h>

#include "zynb/zynbOutput.h"
#include "zynb/zynbStr.h"

namespace {

// Built when the library is loaded, so that the single instance exists
// before any application code runs; the function-local object keeps a
// publication from another static initialiser safe as well.
[[maybe_unused]] zyndcsPUBLISHER& gBuiltAtLoad = zyndcsPUBLISHER::Instance();

}  // namespace

zyndcsPUBLISHER& zyndcsPUBLISHER::Instance() {
  static zyndcsPUBLISHER instance;
  return instance;
}

zyndcsPUBLISHER::~zyndcsPUBLISHER() { Clear(); }

void zyndcsPUBLISHER::Publish(const zyndcs_exp_topic& topic) {
  if (verbosity_ <= 0) return;
  // A verbose line: written at once or lost, never waited for (zynbOutput.h).
  zynbPrintNoWait(STDOUT_FILENO, "zyndcsPUBLISHER: topic <%s> <%s> status <%s> file <%s> flags 0x%08x\n",
                  topic.id.c_str(), topic.name.c_str(), topic.status.c_str(), topic.file.c_str(),
                  static_cast<unsigned>(topic.flags));
}

void zyndcsPUBLISHER::Record(const zyndcs_exp_topic& topic) {
  if (topic.status == "Active") {
    auto copy = std::make_unique<zyndcs_exp_topic>();
    copy->id = zynbStrCut(topic.id, zyndcs_exp_topic::kMaxId);
    copy->name = zynbStrCut(topic.name, zyndcs_exp_topic::kMaxName);
    copy->file = zynbStrCut(topic.file, zyndcs_exp_topic::kMaxFile);
    copy->status = zynbStrCut(topic.status, zyndcs_exp_topic::kMaxStatus);
    copy->flags = topic.flags;
    topics_.push_back(std::move(copy));
    return;
  }
  if (!topic.status.empty() || !topic.file.empty()) Clear();
}
