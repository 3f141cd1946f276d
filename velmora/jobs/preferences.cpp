/*
 * Translates between the text form of the preferences, one KEY:value line per setting, and the
 * Preferences structure. Reading goes from file to lines to ParseLine, which tries tables of text,
 * flag and number keys and then the keys with their own words. Unknown keys and unusable values
 * leave the structure as it was, so the caller's starting values act as defaults.
 * FormatPreferences writes the lines the reader understands, and ApplyPreferences passes on what
 * the conversion jobs need.
 */
#include "velmora/jobs/preferences.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "common/replace_file.h"

namespace velmora {

namespace {

// The value of a line: up to the first CR, LF or NUL.
std::string_view ValueText(std::string_view v) {
    // The length 3 is needed: without it the view would end at the NUL, and only CR and LF would
    // be searched for.
    size_t end = v.find_first_of(std::string_view("\r\n\0", 3));
    return end == std::string_view::npos ? v : v.substr(0, end);
}

// The usual leading-digits conversion (blanks, a sign, digits; no digits
// read as 0), except that a number too large for an int is unusable.
bool LeadingInt(std::string_view v, int& out) {
    // " -12abc" gives -12. "9999999999" fails at its tenth digit, and out is then left unchanged.
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        // Tested after each digit, so n never grows far beyond INT_MAX and the long long cannot
        // overflow however long the number is.
        if (n > INT_MAX) return false;
    }
    out = static_cast<int>(negative ? -n : n);
    return true;
}

// The member pointer lets one loop serve all whole-number settings: a new one needs a field and a
// table row, and a line in FormatPreferences to be saved. Both bounds are inclusive.
struct IntKey {
    const char* key;
    int Preferences::*field;
    int min;
    int max;
};

// The menu defaults: a value outside its range keeps what was there.
const IntKey kIntKeys[] = {
    {"TITLESIZE:", &Preferences::titleSize, 1, 400},
    {"TITLEUNDERLINE:", &Preferences::titleUnderline, 0, 1},
    {"TITLEALIGN:", &Preferences::titleAlign, -1, 1},
    {"FONTSIZE:", &Preferences::fontSize, 1, 400},
    {"FONTALIGN:", &Preferences::fontAlign, -1, 1},
    {"CHAPMODE:", &Preferences::chapMode, 0, 2},
    {"CHAPMINS:", &Preferences::chapMins, 1, 1000},
    {"TIVOPORT:", &Preferences::tivoPort, 1, 65535},
    {"TELNETPORT:", &Preferences::telnetPort, 1, 65535},
};

struct FlagKey {
    const char* key;
    bool Preferences::*field;
};

// Written as "ON" or "OFF"; only "ON" sets one.
const FlagKey kFlagKeys[] = {
    {"ULEAD:", &Preferences::uleadFix},     {"PATCHAUDIO:", &Preferences::patchAudio},
    {"AUTOKEYS:", &Preferences::autoKeys},  {"GOPPOPUP:", &Preferences::gopPopup},
    {"USEDAY:", &Preferences::useDay},      {"USEDATE:", &Preferences::useDate},
    {"USESTATION:", &Preferences::useStation}, {"USESPACE:", &Preferences::useSpace},
    {"ADEXACT:", &Preferences::adExact},
};

struct TextKey {
    const char* key;
    std::string Preferences::*field;
    size_t max;         // longest usable value
    bool emptyUsable;
};

// An empty value is stored for addresses, directories and server texts, where it can replace an
// earlier one. For the two font names it is ignored and the previous name stays.
const TextKey kTextKeys[] = {
    {"ADDR:", &Preferences::tivoAddress, kPreferencesLineMax, true},
    {"LDIR:", &Preferences::localDir, kPreferencesLineMax, true},
    {"DVDDIR:", &Preferences::dvdDir, kPreferencesLineMax, true},
    {"OUTDIR:", &Preferences::outputDir, kPreferencesLineMax, true},
    {"TITLENAME:", &Preferences::titleName, kFontNameMax, false},
    {"FONTNAME:", &Preferences::fontName, kFontNameMax, false},
    {"LOCALIP:", &Preferences::localIp, kLocalIpMax, true},
    {"SERVERSCRIPT:", &Preferences::serverScript, kPreferencesLineMax, true},
    {"SERVERPROMPT:", &Preferences::serverPrompt, kPreferencesLineMax, true},
};

// A line shorter than the key simply compares unequal, since substr cuts at the end of the line.
bool StartsWith(std::string_view line, std::string_view key) { return line.substr(0, key.size()) == key; }

// The keys end in a colon and hold no other, so none is the start of another and the order of the
// tables does not affect the match. A key repeated in the file is applied again, so the last
// usable text or number wins.
void ParseLine(std::string_view line, Preferences& p, std::string* log) {
    for (const TextKey& k : kTextKeys) {
        if (!StartsWith(line, k.key)) continue;
        std::string v(ValueText(line.substr(std::strlen(k.key))));
        // The slash goes on before the length test, so the value is measured as it will be stored:
        // "/tmp" counts as the five characters of "/tmp/". An empty directory stays empty.
        if (k.field == &Preferences::outputDir && !v.empty() && v.back() != '/') v += '/';
        // Usable only when the line it is written as can be read again.
        if (v.size() > k.max || std::strlen(k.key) + v.size() > kPreferencesLineMax) return;
        if (v.empty() && !k.emptyUsable) return;
        p.*k.field = std::move(v);
        return;
    }
    for (const FlagKey& k : kFlagKeys) {
        if (!StartsWith(line, k.key)) continue;
        // The comparison is exact, blanks included: "ULEAD: ON" does not set the flag, whereas the
        // numbers below may have blanks in front.
        if (ValueText(line.substr(std::strlen(k.key))) == "ON") p.*k.field = true;
        return;
    }
    for (const IntKey& k : kIntKeys) {
        if (!StartsWith(line, k.key)) continue;
        int n = 0;
        if (LeadingInt(ValueText(line.substr(std::strlen(k.key))), n) && n >= k.min && n <= k.max) p.*k.field = n;
        return;
    }
    auto value = [&](std::string_view key) { return ValueText(line.substr(key.size())); };
    if (StartsWith(line, "MODE:")) {
        std::string_view v = value("MODE:");
        std::optional<NetworkMode> mode;
        std::optional<ContainerKind> container;
        if (v == "TyStream") mode = NetworkMode::kTyStream;
        else if (v == "VSPLIT") mode = NetworkMode::kVSplit;
        else if (v == "MULTIPLEX") mode = NetworkMode::kMultiplex;
        else if (v == "MKV") mode = NetworkMode::kMultiplex, container = ContainerKind::kMatroska;
        else if (v == "MP4") mode = NetworkMode::kMultiplex, container = ContainerKind::kMp4;
        // Mode and container change together. MODE:VSPLIT after MODE:MKV therefore also clears the
        // container, while an unknown word leaves both alone.
        if (mode) {
            p.networkMode = *mode;
            p.networkContainer = container;
        }
    } else if (StartsWith(line, "MTXT:")) {
        if (value("MTXT:") == "ON") p.makeTextFiles = true;
    } else if (StartsWith(line, "NET:")) {
        std::string_view v = value("NET:");
        if (v == "OLD") p.doubleSocket = false;
        else if (v == "NEW") p.doubleSocket = true;
    } else if (StartsWith(line, "MUX:")) {
        std::string_view v = value("MUX:");
        if (v == "STD") p.vcdMux = false;
        else if (v == "VCD") p.vcdMux = true;
    } else if (StartsWith(line, "TRANSCODE:")) {
        std::string_view v = value("TRANSCODE:");
        // The text is logged as found in the file, before it is checked, so the log can show a
        // mode that is then refused.
        if (log != nullptr) {
            log->append("Trancode Selected Mode: ");
            log->append(v);
            log->append("\n");
        }
        int n = 0;
        // A value without digits reads as 0 and is then judged like a written 0.
        if (LeadingInt(v, n) && n >= 0 && ValidTranscodeMode(n)) p.transcode = n;
    } else if (StartsWith(line, "AUDEXT:")) {
        std::string_view v = value("AUDEXT:");
        if (v == "m2a" || v == "mpa") p.audioExt = std::string(v);
    }
}

// The value as the reader will read it back: a line end inside would start
// a line of its own.
std::string_view Clean(const std::string& v) { return ValueText(v); }

}  // namespace

// An empty directory gives the bare file name, which is relative to the working directory. A final
// slash is not doubled.
std::string PreferencesPath(const std::string& dir) {
    if (dir.empty()) return kPreferencesFileName;
    return dir.back() == '/' ? dir + kPreferencesFileName : dir + "/" + kPreferencesFileName;
}

void ParsePreferences(std::string_view text, Preferences& prefs, std::string* log) {
    while (!text.empty()) {
        // The last line is parsed even without a line end: find then gives npos, the line takes
        // the rest, and the emptied text ends the loop.
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // An over-long line is dropped whole rather than cut, so no shortened path is stored; the
        // lines after it are still read. The length includes the CR of a CRLF file.
        if (line.size() > kPreferencesLineMax) continue;
        ParseLine(line, prefs, log);
    }
}

// The words and keys here must match those in ParseLine, or a saved setting is ignored at the next
// reading.
std::string FormatPreferences(const Preferences& p) {
    std::string out;
    auto text = [&](const char* key, const std::string& v) {
        out += key;
        out += Clean(v);
        out += '\n';
    };
    auto flag = [&](const char* key, bool on) {
        out += key;
        out += on ? "ON\n" : "OFF\n";
    };
    auto number = [&](const char* key, int v) {
        out += key;
        out += std::to_string(v);
        out += '\n';
    };
    text("ADDR:", p.tivoAddress);
    text("LOCALIP:", p.localIp);
    text("LDIR:", p.localDir);
    text("DVDDIR:", p.dvdDir);
    text("OUTDIR:", p.outputDir);
    text("SERVERSCRIPT:", p.serverScript);
    text("SERVERPROMPT:", p.serverPrompt);
    // The container is written only as part of the multiplex mode: kMultiplex gives MULTIPLEX, MKV
    // or MP4. In the other two modes a container set in p is not saved.
    switch (p.networkMode) {
        case NetworkMode::kTyStream: out += "MODE:TyStream\n"; break;
        case NetworkMode::kVSplit: out += "MODE:VSPLIT\n"; break;
        case NetworkMode::kMultiplex:
            if (!p.networkContainer) out += "MODE:MULTIPLEX\n";
            else out += *p.networkContainer == ContainerKind::kMp4 ? "MODE:MP4\n" : "MODE:MKV\n";
            break;
    }
    // The reader knows no other value for this key, so when the setting is off the line is left
    // out.
    if (p.makeTextFiles) out += "MTXT:ON\n";
    out += p.doubleSocket ? "NET:NEW\n" : "NET:OLD\n";
    out += p.vcdMux ? "MUX:VCD\n" : "MUX:STD\n";
    flag("ULEAD:", p.uleadFix);
    flag("PATCHAUDIO:", p.patchAudio);
    flag("AUTOKEYS:", p.autoKeys);
    flag("GOPPOPUP:", p.gopPopup);
    flag("USEDAY:", p.useDay);
    flag("USEDATE:", p.useDate);
    flag("USESTATION:", p.useStation);
    flag("USESPACE:", p.useSpace);
    // Another extension is not written, because the reader would ignore it.
    if (p.audioExt == "m2a" || p.audioExt == "mpa") text("AUDEXT:", p.audioExt);
    number("TRANSCODE:", p.transcode);
    number("TITLESIZE:", p.titleSize);
    text("TITLENAME:", p.titleName);
    number("TITLEUNDERLINE:", p.titleUnderline);
    number("TITLEALIGN:", p.titleAlign);
    number("FONTSIZE:", p.fontSize);
    text("FONTNAME:", p.fontName);
    number("FONTALIGN:", p.fontAlign);
    number("CHAPMODE:", p.chapMode);
    number("CHAPMINS:", p.chapMins);
    flag("ADEXACT:", p.adExact);
    // The ports appear only when they differ from a default-built Preferences; without the line, a
    // reader keeps the port it started with.
    if (p.tivoPort != Preferences{}.tivoPort) number("TIVOPORT:", p.tivoPort);
    if (p.telnetPort != Preferences{}.telnetPort) number("TELNETPORT:", p.telnetPort);
    return out;
}

bool ReadPreferencesFile(const std::string& path, Preferences& prefs, std::string* log) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves prefs untouched.
    if (!in) return false;
    // The file is a few hundred bytes; anything past 1 MiB is not ours.
    constexpr size_t kMaxFile = 1 << 20;
    std::string text(kMaxFile, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reaching the end before the buffer is full sets eof and fail, which is the normal case here;
    // only bad means a read error.
    if (in.bad()) return false;
    // Cuts off the unused NULs of the buffer, which would otherwise be parsed as text.
    text.resize(static_cast<size_t>(in.gcount()));
    ParsePreferences(text, prefs, log);
    return true;
}

bool WritePreferencesFile(const std::string& path, const Preferences& prefs, std::string& error) {
    return WriteWholeFile(path, FormatPreferences(prefs), ExistingFile::kReplace, error);
}

// Copies just these fields; the rest of settings keeps its values. The network, title and chapter
// preferences are not passed on here. vcdMux arrives under another name, as altPackSize.
void ApplyPreferences(const Preferences& prefs, Settings& settings) {
    settings.outputDir = prefs.outputDir;
    settings.makeTextFiles = prefs.makeTextFiles;
    settings.altPackSize = prefs.vcdMux;
    settings.uleadFix = prefs.uleadFix;
    settings.patchAudio = prefs.patchAudio;
    settings.audioExt = prefs.audioExt;
    settings.transcodeMode = prefs.transcode;
}

}  // namespace velmora
