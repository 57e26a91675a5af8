// The frames of a list entry: a pattern's files found in its folder, and
// the chip bands of frames kept whole - the entries that share their frame
// files, placed by their headers' start rows. A list has a few entries, so
// grouping them by comparing every pair costs nothing worth an index.
#include "MergeFrames.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <utility>

#include "MergeBytes.h"
#include "MergePlaces.h"
#include "zyn/core/zyndcs_kept_t.h"
#include "zynb/zynbStr.h"

namespace zyndcsmerge {
namespace {

// The files of one pattern, in the order of their numbers. Only regular
// files: a link or a FIFO of a matching name is no frame (and a FIFO would
// hold the merge).
bool Expand(const std::string& named, std::vector<std::string>& files, std::string& err) {
  const std::size_t slash = named.rfind('/');
  const std::string prefix = slash == std::string::npos ? std::string() : named.substr(0, slash + 1);
  const std::string folder = prefix.empty() ? "." : prefix.size() == 1 ? "/" : named.substr(0, slash);
  const std::string pattern = named.substr(prefix.size());
  std::vector<std::string> names;
  if (!FolderFiles(folder, names, err)) return false;
  std::vector<std::pair<long long, std::string>> found;
  for (const std::string& name : names) {
    long long number = 0;
    if (zynbPatternNumber(pattern, name, number)) found.emplace_back(number, name);
  }
  if (found.empty()) {
    err = "no frame file matches " + named;
    return false;
  }
  std::sort(found.begin(), found.end());
  for (const auto& [number, name] : found) files.push_back(prefix + name);
  return true;
}

}  // namespace

bool FrameFiles(const std::vector<std::string>& named, std::vector<std::string>& files, std::string& err) {
  files.clear();
  for (const std::string& name : named) {
    const std::size_t slash = name.rfind('/');
    const std::size_t star = name.find('*', slash == std::string::npos ? 0 : slash + 1);
    const bool pattern = star != std::string::npos && name.find('*', star + 1) == std::string::npos;
    if (!pattern) {
      files.push_back(name);
    } else if (!Expand(name, files, err)) {
      return false;
    }
  }
  return true;
}

bool DumpFiles(const std::string& named, std::int32_t first, std::uint64_t count, std::vector<std::string>& files,
               std::string& err) {
  files.clear();
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string file = zyndcsKeptFileName(named, first, static_cast<std::uint32_t>(i));
    std::uint64_t size = 0;
    const int fd = OpenInput(file, size, err);
    if (fd < 0) return false;
    ::close(fd);
    files.push_back(std::move(file));
  }
  return true;
}

bool StartRow(const std::vector<std::string>& cards, long& row) {
  // A row number as the server writes one: within an int, so that the
  // distance of two never overflows.
  return std::any_of(cards.begin(), cards.end(), [&row](const std::string& card) {
    return HierarchInt(card, "DET FRAM STRY", row) && row >= INT_MIN && row <= INT_MAX;
  });
}

bool PlaceBands(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& named,
                std::vector<FrameBand>& bands, std::string& err) {
  return PlaceBands(
      headers, named,
      [&headers](std::size_t i, std::vector<std::string>& cards, std::string& e) {
        return ReadHeaderCards(headers[i], cards, e);
      },
      bands, err);
}

bool PlaceBands(const std::vector<std::string>& what, const std::vector<std::vector<std::string>>& named,
                const CardsOf& cardsOf, std::vector<FrameBand>& bands, std::string& err) {
  const std::size_t count = std::min(what.size(), named.size());
  bands.assign(count, FrameBand{});
  std::vector<bool> placed(count, false);
  for (std::size_t first = 0; first < count; ++first) {
    if (placed[first] || named[first].empty()) continue;
    std::vector<std::size_t> group;
    for (std::size_t i = first; i < count; ++i)
      if (!placed[i] && named[i] == named[first]) group.push_back(i);
    if (group.size() < 2) continue;
    std::vector<long> rows;
    for (const std::size_t i : group) {
      std::vector<std::string> cards;
      if (!cardsOf(i, cards, err)) return false;
      long row = 0;
      if (!StartRow(cards, row)) {
        err = "cannot place " + what[i] + " among the bands of its frames - no DET.FRAM.STRY row number";
        return false;
      }
      for (std::size_t k = 0; k < rows.size(); ++k) {
        if (rows[k] != row) continue;
        err = "cannot place " + what[i] + " among the bands of its frames - DET.FRAM.STRY " + std::to_string(row) +
              " is also that of " + what[group[k]];
        return false;
      }
      rows.push_back(row);
    }
    const long lowest = *std::min_element(rows.begin(), rows.end());
    for (std::size_t k = 0; k < group.size(); ++k) {
      placed[group[k]] = true;
      bands[group[k]].firstRow = static_cast<std::uint64_t>(rows[k] - lowest);
      bands[group[k]].bands = group.size();
    }
  }
  return true;
}

bool LocalHost(const std::string& host) {
  if (host == "localhost" || host == "127.0.0.1") return true;
  char own[256] = {};
  if (::gethostname(own, sizeof own - 1) != 0) return false;
  const std::string name(own);
  return host == name || host == name.substr(0, name.find('.'));
}

}  // namespace zyndcsmerge
