/*
 * Puts each chapter point on the nearer of two successive I-pictures, keeping the last one's own
 * time and output time between calls.
 */
#include "velmora/output/chapter_points.h"

#include <algorithm>

#include "common/es_headers.h"
#include "velmora/output/cut_mux.h"

namespace velmora {

void ChapterPoints::Picture(const CutTables& cuts, const MuxNode& node, uint32_t shift,
                            std::vector<uint32_t>& placed) {
    const int count = std::min(cuts.chapterCount, kMaxChapters);
    if (nextChapter >= count || !node.data || PictureType(node.data.get(), node.size) != 1) return;
    const uint32_t t = PacketTime(node.pts);
    const uint32_t out = node.pts - shift;
    while (nextChapter < count) {
        const uint32_t chapter = cuts.chapterTable[static_cast<size_t>(nextChapter)];
        if (chapter > t) break;
        // The nearer of the group before the chapter point and this one.
        const bool before = lastGroupPts_ != kNoPts && chapter - lastGroupPts_ < t - chapter;
        // With groups at 900 and 1200, chapter 1000 takes the earlier one's output time (100 <
        // 200); a tie goes to this picture.
        placed.push_back(before ? lastGroupTime_ : out);
        ++nextChapter;
    }
    lastGroupPts_ = t;
    lastGroupTime_ = out;
}

}  // namespace velmora
