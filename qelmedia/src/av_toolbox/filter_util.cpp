/*
 * Looks a bitstream filter up by name and primes its context from a stream; an unknown name gives
 * an empty pointer, a failed parameter copy is fatal.
 */
#include "av_toolbox/filter_util.h"

#include "llog/llog.h"

namespace tav {

std::shared_ptr<AVBSFContext> NewAVBSFContext(const std::string& name, const AVStream* st) {
  const AVBitStreamFilter* filter = av_bsf_get_by_name(name.c_str());
  AVBSFContext* ctx = nullptr;
  if (!filter || av_bsf_alloc(filter, &ctx) < 0 || !ctx) return nullptr;
  std::shared_ptr<AVBSFContext> result(ctx, [](AVBSFContext* c) { av_bsf_free(&c); });
  LLOG_CHECK(avcodec_parameters_copy(ctx->par_in, st->codecpar) >= 0);
  ctx->time_base_in = st->time_base;
  return result;
}

}  // namespace tav
