// The still decode of image clips and textures on hostile headers: 17 bytes
// of a TGA header declaring about 100 megapixels (stb decoded them as zeros in
// about 4 s and 650 MB), a JPEG declaring a side past the limit, and a
// progressive JPEG of 16384 x 8192 with 1000 empty scans (20 s of CPU and
// 1 GB), next to the decode of a whole 16 x 16 JPEG as the anchor. A header's
// refusal costs less than the smallest real decode, the scans' a walk of
// their 272 KB.
#include <benchmark/benchmark.h>

#include <string>

#include "editor2/preview2/image_clip_reader.h"
#include "llog/llog.h"
#include "testsupport/hostile_stills.h"

namespace {

void Decode(benchmark::State& state, const std::string& bytes, bool refused) {
  tav::Configuration::GetInstance().set_min_level(tav::kLogE + 1);
  for (auto _ : state) {
    const tav::DecodeJobResult result =
        tav::DecodeImageToSample("bench", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (static_cast<bool>(result.error) != refused) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(result.sample);
  }
}

void BM_DecodeWholeJpeg16(benchmark::State& state) { Decode(state, zelvo::test::JpegDeclaring(16, 16), false); }

void BM_RefuseTgaHeader(benchmark::State& state) {
  const int sizes[][2] = {{22873, 4352}, {22953, 4352}, {55944, 2056}};
  const auto* size = sizes[state.range(0)];
  Decode(state, zelvo::test::TgaHeaderDeclaring(size[0], size[1]), true);
}

void BM_RefuseJpegSidePastLimit(benchmark::State& state) {
  Decode(state, zelvo::test::JpegDeclaring(22873, 4352), true);
}

void BM_RefuseJpegOfEmptyScans(benchmark::State& state) {
  Decode(state, zelvo::test::JpegOfEmptyScans(16384, 8192, 1000), true);
}

BENCHMARK(BM_DecodeWholeJpeg16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefuseTgaHeader)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefuseJpegSidePastLimit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefuseJpegOfEmptyScans)->Unit(benchmark::kMicrosecond);

}  // namespace
