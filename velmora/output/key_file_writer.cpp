/*
 * Turns the I-pictures of a recording into numbered records in the main file. Pictures collect in
 * the queue, and each pump empties it whatever its mode; for an I-picture, a header and the bytes
 * from the picture start code onward go out as one node. Close releases the held picture, pumps
 * once more, then appends the skipped-chunk records and the source path, so NoteSkippedChunks has
 * to come before it. Sequence sizes and the record number carry over between calls.
 */
#include "velmora/output/key_file_writer.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/bit_reader.h"
#include "common/clock_time.h"
#include "common/es_headers.h"
#include "common/key_file.h"
#include "common/start_codes.h"
#include "velmora/core/job_context.h"

namespace velmora {

namespace {

// First picture start code at 0 .. size-5; 0 when there is none.
uint32_t FirstPicture(const MuxNode& n) {
    if (n.size < 5) return 0;
    ptrdiff_t p = FindStartCode(n.data.get(), n.size, kCodePicture, n.size - 4);
    return p < 0 ? 0 : static_cast<uint32_t>(p);
}

}  // namespace

// With no second file, the base Open neither creates an audio file nor counts an existing one as a
// taken name.
KeyFileWriter::KeyFileWriter(JobContext& context) : OutputWriter(context, WriterMode::kKeyFile) { openSecondFile = false; }

KeyFileWriter::~KeyFileWriter() = default;

int KeyFileWriter::Open(const std::string& name) {
    // The editor re-reads the recording from wherever it is started: the
    // path is stored whole. Standard input has no path to make whole.
    std::error_code ec;
    std::filesystem::path whole = name == "stdin" ? std::filesystem::path(name) : std::filesystem::absolute(name, ec);
    // Normalising is purely textual: /a/b/../c becomes /a/c without resolving links. If the
    // absolute path cannot be formed, the name is kept as given.
    sourcePath_ = ec ? name : whole.lexically_normal().string();
    return OutputWriter::Open(name);
}

void KeyFileWriter::AddPacket(MuxNodePtr node) {
    if (!node) return;
    if (node->type == kNodeVideo) {
        NoteKept();
        videoQueue.Append(std::move(node));
    } else if (node->type == kNodeAudio) {
        audioQueue.Append(std::move(node));
    } else {
        ctx.trace.Print("Key ERROR: We got a bad internal packet type somehow?\n");
    }
}

int KeyFileWriter::BeginOutput() { return 1; }

void KeyFileWriter::PumpQueues(PumpMode how) {
    // A key file carries no audio.
    audioQueue.FreeList();
    for (MuxNode* n = videoQueue.front(); n != nullptr; n = n->next.get()) {
        if (n->size == 0 || !n->data) continue;
        WriteKeyFrame(*n);
    }
    videoQueue.FreeList();
}

void KeyFileWriter::WriteKeyFrame(const MuxNode& n) {
    const uint8_t* d = n.data.get();
    uint32_t p = FirstPicture(n);
    BitReader bits(d, n.size, p);
    bits.Skip(32);  // picture start code
    bits.Skip(10);  // temporal_reference
    // The three bits after temporal_reference are the picture type; 1 is an I-picture, and P- and
    // B-pictures leave no record.
    if (bits.ReadBits(3) != 1) return;

    if (n.size >= 5) {
        // The sequence header stands ahead of the picture, so the search covers the whole node;
        // without one, the last sizes seen stay in force.
        ptrdiff_t s = FindStartCode(d, n.size, kCodeSequence, n.size - 4);
        int h = 0, v = 0;
        if (s >= 0 && SequenceSize(d + s, n.size - static_cast<size_t>(s), h, v)) {
            seqWidth = static_cast<uint32_t>(h);
            seqHeight = static_cast<uint32_t>(v);
        }
    }
    // Whatever precedes the picture start code is left out: a 40000-byte node with p = 150 gives a
    // 39850-byte payload.
    uint32_t length = n.size - p;
    Trace& t = ctx.trace;
    if (t.at(2) && t.verbose() == 2) {
        t.Print("And then there were none!\n");
        t.Print("KEY: size = %d\n", static_cast<int>(length));
        t.Print("KEY: alloc= %d\n", static_cast<int>(n.alloc));
        t.Print("KEY: DIFF = %d\n", static_cast<int>(n.alloc - length));
        t.Print("KEY: PTS  = (%lu) %s\n", static_cast<unsigned long>(n.pts), FormatClockTime(n.pts).c_str());
    }
    if (needMagic && mainFile.isOpen()) {
        MuxNode magic;
        magic.size = kKeyMagicSize;
        magic.data = AllocatePayload(kKeyMagicSize);
        std::memcpy(magic.data.get(), kKeyMagic, kKeyMagicSize);
        WriteNode(mainFile, magic);
        needMagic = false;
    }
    WriteRecord(n.pts, d + p, length, seqHeight, seqWidth, n.srcOffset);
}

void KeyFileWriter::WriteRecord(uint32_t pts, const uint8_t* payload, uint32_t length, uint32_t height,
                                uint32_t width, uint64_t chunkOffset) {
    if (!mainFile.isOpen()) return;
    // Header and payload in one node, so the base's checked write covers both.
    MuxNodePtr rec = NewVideoNode(static_cast<uint32_t>(kKeyHeaderSize) + length, kNoPts, &ctx.trace);
    if (!rec) return;
    KeyRecordHeader h;
    // Taken only once the node exists, so a failed allocation leaves no gap in the numbering.
    h.recordNo = keyRecordNo++;
    h.pts = pts;
    h.length = length;
    h.height = height;
    h.width = width;
    h.chunkOffsetLo = static_cast<uint32_t>(chunkOffset);
    h.chunkOffsetHi = static_cast<uint32_t>(chunkOffset >> 32);
    EncodeKeyRecordHeader(h, rec->data.get());
    if (length > 0) std::memcpy(rec->data.get() + kKeyHeaderSize, payload, length);
    WriteNode(mainFile, *rec);
    // Every record reaches the disk as soon as it is complete.
    FlushFiles();
}

void KeyFileWriter::Close() {
    if (closed_) return;
    closed_ = true;
    // Drain may put the held picture into the queue, so the pump has to follow it.
    Drain();
    Pump(PumpMode::kRoutine);
    {
        for (uint64_t offset : skippedChunks_) {
            uint32_t index = static_cast<uint32_t>(static_cast<int64_t>(offset) / kKeyChunkBytes);
            // Lowest byte first: index 0x0102 becomes 02 01 00 00.
            uint8_t word[4] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                               static_cast<uint8_t>(index >> 16), static_cast<uint8_t>(index >> 24)};
            WriteRecord(kKeyPtsBadChunk, word, 4, 0, 0, 0);
        }
    }
    const std::string& path = sourcePath_.empty() ? ctx.currentFile : sourcePath_;
    std::vector<uint8_t> text(path.begin(), path.end());
    // The terminating zero counts towards the record's length.
    text.push_back(0);
    WriteRecord(kKeyPtsSourcePath, text.data(), static_cast<uint32_t>(text.size()), 0, 0, 0);
    CloseFiles();
}

}  // namespace velmora
