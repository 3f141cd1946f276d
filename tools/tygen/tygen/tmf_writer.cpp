/*
 * Writes a tar archive that holds showing.xml followed by the recording, cut at chunk boundaries
 * into numbered parts, and fills a table with the place of each member's data. Output is strictly
 * sequential: header, data, then padding to 512 bytes. The offset is counted by hand in pos, so
 * any new write before the end blocks must advance it too.
 */
#include "tygen/tmf_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace velmora::tygen {
namespace {

void Octal(char* field, size_t width, uint64_t value) {
    // width - 1 digits and a NUL, as tar writes them
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

void MakeTarHeader(const std::string& name, uint64_t size, uint8_t out[512]) {
    std::memset(out, 0, 512);
    char* h = reinterpret_cast<char*>(out);
    // The buffer is zeroed and at most 99 bytes are copied, so the name field keeps its final NUL.
    std::strncpy(h, name.c_str(), 99);
    Octal(h + 100, 8, 0644);
    Octal(h + 108, 8, 0);
    Octal(h + 116, 8, 0);
    Octal(h + 124, 12, size);
    Octal(h + 136, 12, 1262304000);  // fixed time, so output is reproducible
    h[156] = '0';
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // The tar checksum is taken with its own field filled with spaces, so this must come after all
    // other fields and before the sum.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += out[i];
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
}

bool WriteTmf(const std::filesystem::path& tyPath, const std::filesystem::path& out, const std::string& xml,
              uint32_t members, bool overwrite, std::vector<ManifestTmfMember>& table, std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    File in(std::fopen(tyPath.c_str(), "rb"));
    if (!in) return fail("cannot open " + tyPath.string());
    std::error_code ec;
    uint64_t total = std::filesystem::file_size(tyPath, ec);
    if (ec) return fail("cannot size " + tyPath.string());
    // Without overwrite, O_EXCL makes an existing output file an error.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL), 0644);
    if (fd < 0) return fail("cannot create " + out.string() + ": " + std::strerror(errno));
    // From here the FILE owns the descriptor and closes it; only when fdopen fails must it be
    // closed by hand.
    File o(fdopen(fd, "wb"));
    if (!o) {
        ::close(fd);
        return fail("cannot open " + out.string());
    }
    table.clear();
    uint64_t pos = 0;
    uint8_t header[512];
    static const uint8_t zeros[512] = {};
    auto member = [&](const std::string& name, uint64_t size) {
        MakeTarHeader(name, size, header);
        std::fwrite(header, 1, 512, o.get());
        pos += 512;
        // pos is already past the header, so the table records where the data begins.
        table.push_back({name, pos, size});
    };
    auto pad = [&](uint64_t size) {
        // A size of 700 needs 324 zero bytes; a multiple of 512 needs none.
        uint64_t rest = (512 - size % 512) % 512;
        std::fwrite(zeros, 1, rest, o.get());
        pos += rest;
    };
    member("showing.xml", xml.size());
    std::fwrite(xml.data(), 1, xml.size(), o.get());
    pos += xml.size();
    pad(xml.size());
    uint64_t chunks = (total + kChunkSize - 1) / kChunkSize;
    if (members == 0) members = 1;
    // Both divisions round up, so parts hold whole chunks except perhaps the last: 10 chunks in 3
    // members become 4, 4 and 2. Fewer parts than asked for can result, as 5 chunks in 4 members
    // make 2, 2 and 1.
    uint64_t per = (chunks + members - 1) / members;
    if (per == 0) per = 1;
    std::vector<uint8_t> buf(kChunkSize);
    uint64_t done = 0;
    // An empty recording produces no parts at all.
    for (uint32_t m = 0; done < total; ++m) {
        uint64_t size = std::min<uint64_t>(per * kChunkSize, total - done);
        char name[32];
        std::snprintf(name, sizeof name, "part%02u.ty", m);
        member(name, size);
        for (uint64_t left = size; left > 0;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
            if (std::fread(buf.data(), 1, n, in.get()) != n) return fail("cannot read " + tyPath.string());
            std::fwrite(buf.data(), 1, n, o.get());
            left -= n;
        }
        pos += size;
        pad(size);
        done += size;
    }
    // two zero blocks end the archive
    std::fwrite(zeros, 1, 512, o.get());
    std::fwrite(zeros, 1, 512, o.get());
    // The writes above are not checked one by one; the stream's error flag stays set after a
    // failure, so this test catches them together.
    if (std::fflush(o.get()) != 0 || std::ferror(o.get())) return fail("cannot write " + out.string());
    return true;
}

}  // namespace velmora::tygen
