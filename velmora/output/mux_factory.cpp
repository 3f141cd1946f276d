/*
 * Picks the multiplexer by precedence: splitMux wins over newFormat, the plain program stream is
 * the fallback, and ulead reaches only the split one.
 */
#include "velmora/output/mux_factory.h"

#include "velmora/output/cut_mux.h"
#include "velmora/output/program_stream_mux.h"

namespace velmora {

std::unique_ptr<OutputWriter> MakeMuxWriter(JobContext& ctx, const MuxRequest& r) {
    if (r.splitMux) return std::make_unique<CutMultiplexer>(ctx, r.vob, r.packSize, r.ulead);
    if (r.newFormat) return std::make_unique<GopStreamMux>(ctx, r.vob, r.packSize);
    return std::make_unique<ProgramStreamMux>(ctx, r.vob, r.packSize);
}

}  // namespace velmora
