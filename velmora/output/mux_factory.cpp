#include "velmora/output/mux_factory.h"

#include "velmora/output/cut_mux.h"
#include "velmora/output/program_stream_mux.h"

namespace velmora {

std::unique_ptr<OutputWriter> MakeMuxWriter(JobContext& ctx, const MuxRequest& r) {
    if (r.splitMux) return std::make_unique<CutMultiplexer>(ctx, r.vob, r.packSize, r.ulead);
    if (r.newFormat) return std::make_unique<GopStreamMux>(ctx, r.vob, r.packSize);
    return std::make_unique<ProgramStreamMux>(ctx, r.vob, r.packSize);
}

void PrepareMuxAudio(OutputWriter& writer, int audioType) {
    if (auto* m = dynamic_cast<ProgramStreamMux*>(&writer)) m->audioIsAc3 = audioType == 1;
    if (auto* c = dynamic_cast<CutMultiplexer*>(&writer)) c->audioIsAc3 = audioType == 1;
}

bool MuxRanOut(const OutputWriter& writer) {
    if (auto* m = dynamic_cast<const ProgramStreamMux*>(&writer)) return m->ranOut();
    if (auto* c = dynamic_cast<const CutMultiplexer*>(&writer)) return c->ranOut();
    return false;
}

}  // namespace velmora
