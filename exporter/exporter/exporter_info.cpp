/*
 * Completes a clip's speed ranges, derives its output length from them and settles the output
 * rates. The constructor stores the completed list, and GetDuration sums over that stored list, so
 * later changes to the source bounds do not refill gaps.
 */
#include "exporter/exporter_info.h"

#include <algorithm>
#include <utility>

namespace tav {

ExporterFileClip::ExporterFileClip(std::vector<std::string> clipUris, int64_t start, int64_t end,
                                   std::vector<ExporterTimeScale> scales)
    : srcStartMs(start), srcEndMs(end), uris(std::move(clipUris)) {
  timeScales = GetAllTimeScales(std::move(scales));
}

std::vector<ExporterTimeScale> ExporterFileClip::GetAllTimeScales(std::vector<ExporterTimeScale> scales) const {
  if (scales.empty()) return {ExporterTimeScale{1.0, srcStartMs, srcEndMs}};
  std::sort(scales.begin(), scales.end());
  std::vector<ExporterTimeScale> all;
  // With n ranges there are at most n - 1 inner gaps and one at each end, hence 2n + 1 entries.
  all.reserve(scales.size() * 2 + 1);
  // A clip of 0 to 10000 ms with 2000 to 4000 at 2.0 becomes 0-2000 at 1.0, the range itself and
  // 4000-10000 at 1.0; GetDuration then gives 2000 + 4000 + 6000 = 12000.
  if (scales.front().startMs > srcStartMs) all.push_back({1.0, srcStartMs, scales.front().startMs});
  int64_t runningEnd = scales.front().endMs;
  for (const ExporterTimeScale& range : scales) {
    if (runningEnd < range.startMs) all.push_back({1.0, runningEnd, range.startMs});
    all.push_back(range);
    runningEnd = range.endMs;
  }
  if (scales.back().endMs < srcEndMs) all.push_back({1.0, scales.back().endMs, srcEndMs});
  return all;
}

int64_t ExporterFileClip::GetDuration() const {
  int64_t sum = 0;
  for (const ExporterTimeScale& range : timeScales) {
    if (range.startMs > srcEndMs || range.endMs <= srcStartMs) continue;
    const int64_t overlap = std::min(range.endMs, srcEndMs) - std::max(range.startMs, srcStartMs);
    // An inverted range inside the clip would otherwise shorten it.
    if (overlap <= 0) continue;
    sum = static_cast<int64_t>(static_cast<double>(sum) + static_cast<double>(overlap) * range.scale);
  }
  return sum;
}

ExportVideoRates ResolveExportVideoRates(ExporterInfo& info) {
  ExportVideoRates rates;
  if (info.frameRate) {
    // Adding 0.5 rounds to nearest: 30000/1001 is about 29.97 and becomes 30.
    info.fps = static_cast<int>(static_cast<double>(info.frameRate->num) / info.frameRate->den + 0.5);
    rates.frameRate = *info.frameRate;
    rates.timeBase = {1, info.frameRate->num};
  } else {
    const int f = info.fps;
    rates.timeBase = {1, f * 1000};
    rates.frameRate = {f * 1000, (f == 25 || f == 30) ? 1000 : 1001};
  }
  return rates;
}

}  // namespace tav
