// The join of a header-only file and the frames kept for it: one image,
// planned before a byte is written (MergeImage.h), so that a file that
// would be too large without -lf is never begun, written under a temporary
// name, checked and only then given its name.
#include "MergeFits.h"

#include <cstdint>

#include "MergeBytes.h"
#include "MergeImage.h"
#include "MergeVerify.h"
#include "zyn/core/zyndcsFileNameLimit.h"

namespace zyndcsmerge {

std::string MergedName(const std::string& header) { return zyndcsMergedName(header); }

bool JoinEntry(const std::string& header, const std::vector<std::string>& frames, const FrameBand& band,
               const JoinSettings& settings, std::string& out, std::string& err) {
  // A file whose name cannot be announced whole is not made at all.
  const std::string merged = MergedName(header);
  if (const std::string refusal = zyndcsFileNameRefusal(merged); !refusal.empty()) {
    err = "merged " + refusal;
    return false;
  }
  std::vector<std::string> cards;
  if (!ReadHeaderCards(header, cards, err)) return false;
  long naxis3 = -1;  // -1: the header gives no plane count
  for (const std::string& card : cards)
    if (CardKey(card) == "NAXIS3" && !CardInt(card, naxis3)) naxis3 = 0;
  // A header that counts its planes (a cube, a queue dump) gets them all:
  // a frame missing would otherwise leave a smaller file that looks whole.
  if (naxis3 >= 0 && static_cast<std::uint64_t>(naxis3) != frames.size()) {
    err = "planes of " + header + " - NAXIS3 is " + std::to_string(naxis3) + ", " + std::to_string(frames.size()) +
          " frame files found";
    return false;
  }
  // A header that counts its planes stays a cube, of one plane too.
  ImagePlan plan;
  if (!PlanImage(cards, header, frames, band, naxis3 >= 0, plan, err)) return false;
  const std::uint64_t fileBytes = plan.HeaderText().size() + Blocks(plan.DataBytes());
  if (!settings.largeFiles && fileBytes > kClassicFileLimit) {
    err = "merged file " + merged + " would hold " + std::to_string(fileBytes) + " bytes, more than " +
          std::to_string(kClassicFileLimit) + " without -lf";
    return false;
  }

  std::vector<char> step;
  if (!StepBuffer(plan, settings.chunkRows, header, step, err)) return false;
  const std::unique_ptr<TempFile> file = TempFile::Beside(header, err);
  if (!file || !WriteImage(plan, header, step, *file, err) || !file->Finish(err)) return false;
  if (settings.verify) {
    // A header of the single-ext format is a bare IMAGE extension, and so
    // is the file merged from it, as the server writes that format's frames.
    const bool bare = !cards.empty() && CardKey(cards[0]) == "XTENSION";
    const MergedLayout layout{plan.bitpix, plan.nx,        plan.ny,     frames, step.size(),
                              plan.cube,   plan.frameBytes, plan.offset, bare};
    std::string why;
    if (!VerifyMerged(file->Path(), layout, why)) {
      err = "merged file " + merged + " failed its check - " + why;
      return false;
    }
  }
  return file->Publish(merged, out, err);
}

}  // namespace zyndcsmerge
