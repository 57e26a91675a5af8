// The join of a multi-extension file with the frames its extensions name.
// The file is read unit by unit (headers, and the sizes their cards give);
// the extensions of kept frames are planned as images before a byte is
// written (MergeImage.h), every other unit is copied byte for byte, and
// the check reads the result back: each filled extension as a FITS reader
// would and against its frames, each other unit against the input.
#include "MergeExt.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "MergeBytes.h"
#include "MergeImage.h"
#include "MergePlaces.h"
#include "MergeVerify.h"
#include "zyn/core/zyndcs_kept_t.h"

namespace zyndcsmerge {
namespace {

constexpr std::size_t kCopyStep = std::size_t{1} << 16;
constexpr long kMaxAxes = 999;

// The data size of a header's unit: |BITPIX| / 8 x GCOUNT x (PCOUNT + the
// product of the axes); false when a card is missing or out of range.
bool DataSize(const std::vector<std::string>& cards, std::uint64_t& bytes) {
  long bitpix = 0;
  long naxis = -1;
  long pcount = 0;
  long gcount = 1;
  std::vector<long> axes;
  for (const std::string& card : cards) {
    const std::string key = CardKey(card);
    if (key == "BITPIX") CardInt(card, bitpix);
    if (key == "NAXIS" && CardInt(card, naxis) && naxis >= 0 && naxis <= kMaxAxes)
      axes.assign(static_cast<std::size_t>(naxis), -1);
    if (key == "PCOUNT") CardInt(card, pcount);
    if (key == "GCOUNT") CardInt(card, gcount);
    const long axis = key.size() > 5 && key.rfind("NAXIS", 0) == 0 ? std::atol(key.c_str() + 5) : 0;
    if (axis >= 1 && axis <= static_cast<long>(axes.size())) CardInt(card, axes[static_cast<std::size_t>(axis - 1)]);
  }
  const long pixel = std::labs(bitpix) / 8;
  if ((pixel != 1 && pixel != 2 && pixel != 4 && pixel != 8) || naxis < 0 || naxis > kMaxAxes || pcount < 0 ||
      gcount < 0)
    return false;
  std::uint64_t values = axes.empty() ? 0 : 1;
  for (const long n : axes) {
    if (n < 0) return false;
    if (n > 0 && values > kMaxDataBytes / static_cast<std::uint64_t>(n)) return false;
    values *= static_cast<std::uint64_t>(n);
  }
  values += static_cast<std::uint64_t>(pcount);
  if (gcount > 0 && values > kMaxDataBytes / 8 / static_cast<std::uint64_t>(gcount)) return false;
  bytes = static_cast<std::uint64_t>(pixel) * static_cast<std::uint64_t>(gcount) * values;
  return true;
}

// An extension of kept frames: which unit, its name in texts, and its image.
struct Kept {
  std::size_t hdu = 0;
  std::string what;
  // The frames, as list lines would name them: the frame, a queue dump's
  // frames each, or (a file written without the dump's first counter) the
  // dump's key as a pattern.
  std::vector<std::string> named;
  ImagePlan plan;
};

bool CardNumber(const std::vector<std::string>& cards, const std::string& key, long& value) {
  return std::any_of(cards.begin(), cards.end(), [&](const std::string& card) {
    return CardKey(card) == key ? CardInt(card, value) : false;
  });
}

bool HierarchNumber(const std::vector<std::string>& cards, const std::string& key, long& value) {
  return std::any_of(cards.begin(), cards.end(),
                     [&](const std::string& card) { return HierarchInt(card, key, value); });
}

// The frames of a queue dump's extension `what` whose key `named` its
// cards give with the counter of its first frame, `first`: its
// DET.FRAM.NO frames from there on, each by its own name (DumpFiles).
bool DumpFrames(const std::string& named, long first, const std::vector<std::string>& cards, const std::string& what,
                std::vector<std::string>& frames, std::string& err) {
  long count = 0;
  if (!HierarchNumber(cards, "DET FRAM NO", count) || count < 1 || count > kMaxDumpFrames) {
    err = "frames of " + what + " - DET.FRAM.NO " + std::to_string(count) + " is no count of dumped frames";
    return false;
  }
  if (first < INT32_MIN || first > INT32_MAX) {
    err = "frames of " + what + " - DET.FRAM.REFFIRST " + std::to_string(first) + " is no frame counter";
    return false;
  }
  return DumpFiles(named, static_cast<std::int32_t>(first), static_cast<std::uint64_t>(count), frames, err);
}

// The extensions of `file` that describe kept frames, and their frames.
bool FindKept(const std::string& file, const std::vector<Hdu>& hdus, std::vector<Kept>& kept, std::string& err) {
  for (std::size_t k = 1; k < hdus.size(); ++k) {
    const std::vector<std::string>& cards = hdus[k].cards;
    long naxis = 0;
    long planes = -1;
    std::string ref;
    if (!CardNumber(cards, "NAXIS", naxis) || naxis != 3 || !CardNumber(cards, "NAXIS3", planes) || planes != 0 ||
        !HierarchLongText(cards, "DET FRAM REF", ref) || ref.empty())
      continue;
    Kept one;
    one.hdu = k;
    one.what = file + " extension " + std::to_string(k);
    std::string host;
    if (HierarchLongText(cards, "DET FRAM HOST", host) && !LocalHost(host)) {
      err = "frames of " + one.what + " are kept on " + host;
      return false;
    }
    std::string path;
    HierarchLongText(cards, "DET FRAM PATH", path);
    const std::string named = path + "/" + ref + ".frm";
    long first = 0;
    if (!zyndcsKeptDump(ref) || !HierarchNumber(cards, "DET FRAM REFFIRST", first)) {
      one.named.push_back(named);
    } else if (!DumpFrames(named, first, cards, one.what, one.named, err)) {
      return false;
    }
    kept.push_back(std::move(one));
  }
  if (kept.empty()) {
    err = file + " has no extension of kept frames";
    return false;
  }
  return true;
}

// Plans each kept extension's image: its frames found, its band placed.
bool PlanKept(const std::vector<Hdu>& hdus, std::vector<Kept>& kept, std::string& err) {
  std::vector<std::string> what;
  std::vector<std::vector<std::string>> named;
  for (const Kept& one : kept) {
    what.push_back(one.what);
    named.push_back(one.named);
  }
  std::vector<FrameBand> bands;
  const CardsOf cardsOf = [&](std::size_t i, std::vector<std::string>& cards, std::string&) {
    cards = hdus[kept[i].hdu].cards;
    return true;
  };
  if (!PlaceBands(what, named, cardsOf, bands, err)) return false;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::vector<std::string>& cards = hdus[kept[i].hdu].cards;
    std::vector<std::string> frames;
    if (!FrameFiles(named[i], frames, err)) return false;
    // A queue dump's key taken as a pattern (a file without the counter of
    // its first frame): its header counts its frames as its frame number,
    // and a frame missing would otherwise leave a smaller cube that looks
    // whole.
    long count = 0;
    if (kept[i].named.size() == 1 && zyndcsKeptDump(kept[i].named.front()) &&
        (!HierarchNumber(cards, "DET FRAM NO", count) || count < 0 ||
         static_cast<std::uint64_t>(count) != frames.size())) {
      err = "planes of " + kept[i].what + " - DET.FRAM.NO is " + std::to_string(count) + ", " +
            std::to_string(frames.size()) + " frame files found";
      return false;
    }
    if (!PlanImage(cards, kept[i].what, frames, bands[i], true, kept[i].plan, err)) return false;
  }
  return true;
}

// Copies `bytes` bytes of `in` from `at` to `out`.
bool CopyBytes(int in, const std::string& file, std::uint64_t at, std::uint64_t bytes, TempFile& out,
               std::string& err) {
  std::vector<char> step(kCopyStep);
  if (::lseek(in, static_cast<off_t>(at), SEEK_SET) < 0) {
    err = "cannot read " + file + " - cannot reach byte " + std::to_string(at);
    return false;
  }
  for (std::uint64_t done = 0; done < bytes;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(step.size(), bytes - done));
    if (!ReadExact(in, step.data(), n, file, err) || !out.Write(step.data(), n, err)) return false;
    done += n;
  }
  return true;
}

// Whether `bytes` bytes of `a` from `atA` equal those of `b` from `atB`;
// false with `why` naming the first byte of `b` that differs.
bool SameBytes(int a, const std::string& nameA, std::uint64_t atA, int b, const std::string& nameB,
               std::uint64_t atB, std::uint64_t bytes, std::string& why) {
  std::vector<char> left(kCopyStep);
  std::vector<char> right(kCopyStep);
  if (::lseek(a, static_cast<off_t>(atA), SEEK_SET) < 0 || ::lseek(b, static_cast<off_t>(atB), SEEK_SET) < 0) {
    why = "the file holds no unit at byte " + std::to_string(atB);
    return false;
  }
  for (std::uint64_t done = 0; done < bytes;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left.size(), bytes - done));
    if (!ReadExact(a, left.data(), n, nameA, why) || !ReadExact(b, right.data(), n, nameB, why)) return false;
    const auto end = left.begin() + static_cast<long>(n);
    const auto differ = std::mismatch(left.begin(), end, right.begin()).first;
    if (differ != end) {
      why = "byte " + std::to_string(atB + done + static_cast<std::uint64_t>(differ - left.begin())) +
            " differs from " + nameA + " at byte " +
            std::to_string(atA + done + static_cast<std::uint64_t>(differ - left.begin()));
      return false;
    }
    done += n;
  }
  return true;
}

// The merged file `path` read back: the filled extensions as images of
// their frames, every other unit as it is in `file`.
bool VerifyUnits(const std::string& path, const std::string& file, const std::vector<Hdu>& hdus,
                 const std::vector<Kept>& kept, long chunkRows, std::string& why) {
  std::uint64_t size = 0;
  std::uint64_t inSize = 0;
  const int fd = OpenInput(path, size, why);
  if (fd < 0) return false;
  const int in = OpenInput(file, inSize, why);
  bool ok = in >= 0;
  std::uint64_t at = 0;
  for (std::size_t k = 0; ok && k < hdus.size(); ++k) {
    const auto one = std::find_if(kept.begin(), kept.end(), [k](const Kept& e) { return e.hdu == k; });
    if (one == kept.end()) {
      const std::uint64_t bytes = hdus[k].End() - hdus[k].at;
      ok = SameBytes(in, file, hdus[k].at, fd, path, at, bytes, why);
      at += bytes;
      continue;
    }
    const ImagePlan& plan = one->plan;
    std::vector<char> step;
    ok = StepBuffer(plan, chunkRows, one->what, step, why);
    const MergedLayout layout{plan.bitpix, plan.nx,         plan.ny,     plan.frames, step.size(),
                              plan.cube,   plan.frameBytes, plan.offset, true};
    ok = ok && VerifyImageAt(fd, path, at, size, layout, at, why);
  }
  if (ok && at != size) {
    why = "the file holds " + std::to_string(size) + " bytes, its units make " + std::to_string(at);
    ok = false;
  }
  if (in >= 0) ::close(in);
  ::close(fd);
  return ok;
}

}  // namespace

std::uint64_t Hdu::End() const { return at + headerBytes + Blocks(dataBytes); }

bool ReadHdus(const std::string& path, std::vector<Hdu>& hdus, std::string& err) {
  std::uint64_t size = 0;
  const int fd = OpenInput(path, size, err);
  if (fd < 0) return false;
  hdus.clear();
  bool ok = true;
  std::string block(kBlock, ' ');
  for (std::uint64_t at = 0; ok && at < size; at = ok ? hdus.back().End() : size) {
    const std::string unit = "header " + std::to_string(hdus.size() + 1);
    Hdu hdu;
    hdu.at = at;
    bool ended = false;
    for (std::uint64_t pos = at; ok && !ended; pos += kBlock) {
      if (pos + kBlock > size) {
        err = "cannot read " + path + " - no END card in " + unit;
        ok = false;
        break;
      }
      ok = ReadExact(fd, block.data(), kBlock, path, err);
      for (std::size_t c = 0; ok && !ended && c < kBlock; c += kCard) {
        std::string card = block.substr(c, kCard);
        ended = CardKey(card) == "END";
        if (!ended) hdu.cards.push_back(std::move(card));
      }
      hdu.headerBytes = pos + kBlock - at;
    }
    if (ok && !DataSize(hdu.cards, hdu.dataBytes)) {
      err = "cannot read " + path + " - " + unit + " gives no data size";
      ok = false;
    }
    if (ok && hdu.End() > size) {
      err = "cannot read " + path + " - " + unit + " ends beyond the file";
      ok = false;
    }
    if (ok) hdus.push_back(std::move(hdu));
    if (ok && ::lseek(fd, static_cast<off_t>(hdus.back().End()), SEEK_SET) < 0) {
      err = "cannot read " + path + " - cannot reach byte " + std::to_string(hdus.back().End());
      ok = false;
    }
  }
  ::close(fd);
  if (ok && hdus.empty()) {
    err = "cannot read " + path + " - no header";
    ok = false;
  }
  return ok;
}

bool JoinExtensions(const std::string& file, const JoinSettings& settings, std::string& out,
                    std::vector<std::string>& frames, std::string& err) {
  std::vector<Hdu> hdus;
  std::vector<Kept> kept;
  if (!ReadHdus(file, hdus, err) || !FindKept(file, hdus, kept, err) || !PlanKept(hdus, kept, err)) return false;
  std::uint64_t fileBytes = 0;
  for (std::size_t k = 0; k < hdus.size(); ++k) {
    const auto one = std::find_if(kept.begin(), kept.end(), [k](const Kept& e) { return e.hdu == k; });
    fileBytes += one == kept.end() ? hdus[k].End() - hdus[k].at
                                   : one->plan.HeaderText().size() + Blocks(one->plan.DataBytes());
  }
  if (!settings.largeFiles && fileBytes > kClassicFileLimit) {
    err = "merged file " + file + " would hold " + std::to_string(fileBytes) + " bytes, more than " +
          std::to_string(kClassicFileLimit) + " without -lf";
    return false;
  }

  const std::unique_ptr<TempFile> temp = TempFile::Beside(file, err);
  if (!temp) return false;
  std::uint64_t size = 0;
  const int in = OpenInput(file, size, err);
  bool ok = in >= 0;
  for (std::size_t k = 0; ok && k < hdus.size(); ++k) {
    const auto one = std::find_if(kept.begin(), kept.end(), [k](const Kept& e) { return e.hdu == k; });
    if (one == kept.end()) {
      ok = CopyBytes(in, file, hdus[k].at, hdus[k].End() - hdus[k].at, *temp, err);
      continue;
    }
    std::vector<char> step;
    ok = StepBuffer(one->plan, settings.chunkRows, one->what, step, err) &&
         WriteImage(one->plan, one->what, step, *temp, err);
  }
  if (in >= 0) ::close(in);
  if (!ok || !temp->Finish(err)) return false;
  std::string why;
  if (settings.verify && !VerifyUnits(temp->Path(), file, hdus, kept, settings.chunkRows, why)) {
    err = "merged file of " + file + " failed its check - " + why;
    return false;
  }
  if (!temp->Publish(file, out, err)) return false;
  frames.clear();
  for (const Kept& one : kept) frames.insert(frames.end(), one.plan.frames.begin(), one.plan.frames.end());
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return true;
}

}  // namespace zyndcsmerge
