// Any text as the preferences file: the reader keeps every setting in its
// range, and what it read writes a file that reads back to the same settings
// and the same bytes.
#include <string>
#include <string_view>

#include "fuzz/targets/rig.h"
#include "fuzz/targets/targets.h"
#include "velmora/jobs/preferences.h"

namespace velmora::fuzz {

int FuzzPreferencesFile(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Preferences p;
    std::string log;
    ParsePreferences(text, p, &log);
    FUZZ_CHECK(p.transcode >= 0 && p.transcode < kTranscodeModeCount);
    FUZZ_CHECK(p.audioExt == "m2a" || p.audioExt == "mpa");
    FUZZ_CHECK(p.titleSize >= 1 && p.fontSize >= 1 && p.chapMins >= 1);
    FUZZ_CHECK(p.titleAlign >= -1 && p.titleAlign <= 1 && p.fontAlign >= -1 && p.fontAlign <= 1);
    FUZZ_CHECK(p.chapMode >= 0 && p.chapMode <= 2 && (p.titleUnderline == 0 || p.titleUnderline == 1));
    FUZZ_CHECK(p.localIp.size() <= kLocalIpMax && !p.titleName.empty() && p.titleName.size() <= kFontNameMax);
    FUZZ_CHECK(p.outputDir.empty() || p.outputDir.back() == '/');
    FUZZ_CHECK(p.tivoPort >= 1 && p.tivoPort <= 65535 && p.telnetPort >= 1 && p.telnetPort <= 65535);
    for (const std::string* v : {&p.tivoAddress, &p.localDir, &p.dvdDir, &p.outputDir, &p.serverScript,
                                 &p.serverPrompt, &p.titleName, &p.fontName, &p.localIp})
        FUZZ_CHECK(v->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);

    const std::string written = FormatPreferences(p);
    Preferences back;
    ParsePreferences(written, back);
    FUZZ_CHECK(back == p);
    FUZZ_CHECK(FormatPreferences(back) == written);
    return 0;
}

}  // namespace velmora::fuzz
