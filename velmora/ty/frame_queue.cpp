/*
 * Gives pictures that arrive in decode order their display times by holding a reference picture
 * until the next one shows which B-pictures are displayed ahead of it. QueuePicture flushes the
 * held run when an I- or P-picture comes and then stores the new picture; FlushHoldQueue does the
 * same for the last run. Flush counts the run's times on runPTS, which carries the display clock
 * from one run to the next, and passes the nodes to sink. types_ runs parallel to holdQueue, so
 * whatever changes one must change the other.
 */
#include "velmora/ty/frame_queue.h"

#include "common/clock_time.h"
#include "common/es_headers.h"
#include "common/start_codes.h"
#include "velmora/core/job_context.h"

namespace velmora {

namespace {

const char* TypeLetter(int type) {
    switch (type) {
        case 1: return "I - ";
        case 2: return "P - ";
        case 3: return "B - ";
        default: return "Z - ";
    }
}

}  // namespace

int NodePictureType(const MuxNode& node) {
    if (!node.data) return 0;
    return PictureType(node.data.get(), node.size);
}

bool NodeRepeatsField(const MuxNode& node) {
    if (!node.data || node.size <= 3) return false;
    const uint8_t* d = node.data.get();
    bool open = false;
    for (uint32_t i = 0; i + 3 < node.size; ++i) {
        // Every start code of the picture in turn, found with memchr.
        ptrdiff_t hit = FindStartPrefix(d + i, node.size - i);
        if (hit < 0) break;
        // i now stands on the prefix; the loop's ++i moves past its first byte, so the next search
        // cannot find the same code again.
        i += static_cast<uint32_t>(hit);
        uint8_t code = d[i + 3];
        if (code == 0x00) {
            open = true;
        } else if (code == 0xB3) {
            // The extension after a sequence header also has code 0xB5 and must not be taken for
            // the picture's.
            open = false;
        } else if (code == 0xB5 && open) {
            return RepeatFirstField(d + i, node.size - i) != 0;
        }
    }
    return false;
}

uint32_t FrameQueue::Duration(const MuxNode& node) {
    if (!NodeRepeatsField(node)) return frameDuration;
    // Three fields at 50 Hz: 3 * 1800 ticks of the 90 kHz clock.
    if (is25Hz) return 5400;
    // Three fields at 29.97 Hz are 4504.5 ticks: alternate so the sum stays exact.
    uint32_t d = rffPhase == 0 ? 4505 : 4504;
    rffPhase ^= 1;
    return d;
}

void FrameQueue::QueuePicture(MuxNodePtr node, int type) {
    if (!node) return;
    // Flushed before the append, so the new reference picture starts a run of its own and the
    // B-pictures after it join it.
    if ((type == 1 || type == 2) && !holdQueue.empty()) Flush(true, type);
    ctx_.trace.Level(3, "Q it - %s\n", TypeLetter(type));
    holdQueue.Append(std::move(node));
    types_.push_back(static_cast<uint8_t>(type));
}

void FrameQueue::FlushHoldQueue() {
    if (holdQueue.empty()) return;
    Flush(false, 0);
}

// Needs a non-empty queue, which both callers check: head and types_[0] are used without a test.
void FrameQueue::Flush(bool dropLeadingB, int newType) {
    Trace& t = ctx_.trace;
    auto line = [&](const char* label, const MuxNode& n, int type) {
        if (t.formats(3))
            t.Level(3, "Q: %s == %s(%d) - %s\n", label, TypeLetter(type), static_cast<int>(n.pts),
                    FormatClockTime(n.pts).c_str());
    };

    MuxNode* head = holdQueue.front();
    // The B-pictures in front of the first P-picture belong to a group
    // before the recording began: they cannot be decoded.
    if (dropLeadingB && newType == 2 && bFreed == 0) {
        if (types_[0] == 1 && head->next && types_[1] == 3) {
            for (MuxNode* n = head->next.get(); n != nullptr; n = n->next.get()) t.Level(3, "B-Frame Free\n");
            MuxNodePtr rest = std::move(head->next);  // freed here, the whole chain
            // head->next was moved out past the queue, so the surviving picture goes into a fresh
            // one.
            MuxQueue keep;
            keep.Append(holdQueue.PopFront());
            holdQueue = std::move(keep);
            head = holdQueue.front();
            types_.resize(1);
        }
        // Set at the first P-picture that triggers a flush, whether or not something was dropped,
        // so later groups keep their B-pictures.
        bFreed = 1;
    }

    if (t.at(3)) {
        t.Level(3, "\nIn the video Holding Q!\n");
        size_t i = 0;
        for (const MuxNode* n = head; n != nullptr; n = n->next.get()) line("List", *n, types_[i++]);
    }
    // Display order: the B-pictures first, then the reference picture that
    // was decoded before them.
    size_t i = 1;
    // With runPTS at 12003 and P, B, B held without stamps at 3003 ticks each, the B-pictures get
    // 12003 and 15006, the P-picture 18009, and runPTS ends at 21012.
    for (MuxNode* n = head->next.get(); n != nullptr; n = n->next.get()) {
        if (n->pts == kNoPts) n->pts = runPTS;
        runPTS += Duration(*n);
        line("Fixing frame", *n, types_[i++]);
    }
    if (head->pts == kNoPts) head->pts = runPTS;
    uint32_t d = Duration(*head);
    runPTS += d;
    // An I-picture's own stamp sets the clock anew, so a drift in the counted durations ends here;
    // stamps on other pictures leave runPTS alone.
    if (types_[0] == 1 && head->pts != kNoPts) runPTS = head->pts + d;
    line("Fixing frame", *head, types_[0]);

    i = 0;
    while (MuxNodePtr n = holdQueue.PopFront()) {
        const int type = types_[i++];
        line("Flushing frame", *n, type);
        if (n->pts == kNoPts)
            t.Print("ACK!!! Got a -1L PTS == %s(%d) - %s\n", TypeLetter(type), static_cast<int>(n->pts),
                    FormatClockTime(n->pts).c_str());
        if (sink != nullptr) sink->AcceptPacket(std::move(n));
    }
    // A type left behind would be read as that of the next run's first picture.
    types_.clear();
}

}  // namespace velmora
