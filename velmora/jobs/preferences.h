// The preferences file "Velmora.ini": every setting the main window keeps
// between runs, one "KEY:value" line each. Qt-free, so velmora (reads it at
// start, writes it at close) and velmora-cli (reads it; its options win)
// share one reader and one writer.
//
// Using it:
//   Preferences prefs;                          // every key at its default
//   std::string log;                            // lines the reader logs
//   ReadPreferencesFile(PreferencesPath(dir), prefs, &log);
//   ... prefs.tivoAddress, prefs.networkMode, prefs.useDay ...
//   ApplyPreferences(prefs, settings);          // the job settings it holds
//   std::string error;
//   if (!WritePreferencesFile(path, prefs, error)) ...  // error says why
//
// Front ends that take the same settings on their own (velmora-cli's network
// options: --tivo, --mode, --sockets, --local-address, --use-day, --use-date,
// --use-station, --use-spaces, --auto-key) start from the Preferences read
// here and overwrite the fields they are given: TiVo address `tivoAddress`,
// network mode `networkMode`, socket mode `doubleSocket`, call-back address
// `localIp`, naming `useDay`/`useDate`/`useStation`/`useSpace`, auto key
// files `autoKeys`, the telnet `serverScript` and `serverPrompt`.
// The audio transcoding mode is `transcode` (0 = none, 1..8 the modes).
// A live transfer in Multiplex mode writes Matroska or MP4 instead of a
// program stream when `networkContainer` is set ("MODE:MKV", "MODE:MP4").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velmora/core/settings.h"
#include "velmora/net/telnet_session.h"
#include "velmora/output/container_file.h"
#include "velmora/output/transcode_modes.h"

namespace velmora {

inline constexpr const char* kPreferencesFileName = "Velmora.ini";
inline constexpr const char* kDefaultTivoAddress = "192.168.1.240";
inline constexpr const char* kDefaultServerScript = kDefaultExecuteString;
// A line holds at most this many characters before its line end; a longer
// line is skipped whole (its value would be cut, and its rest is no line).
inline constexpr size_t kPreferencesLineMax = 1023;
inline constexpr size_t kLocalIpMax = 23;
inline constexpr size_t kFontNameMax = 255;

// The network mode of the File menu: what a Get does with a recording.
enum class NetworkMode : int {
    kVSplit = 0,     // parsed while it arrives, elementary streams
    kTyStream = 1,   // stored unchanged as a .ty file
    kMultiplex = 2,  // parsed while it arrives, a program stream
};

struct Preferences {
    std::string tivoAddress = kDefaultTivoAddress;  // ADDR
    std::string localIp;           // LOCALIP: empty = the machine's first address
    std::string localDir;          // LDIR: empty = the user's home directory
    std::string dvdDir;            // DVDDIR
    std::string outputDir;         // OUTDIR: ends in "/"; empty = beside the input
    std::string serverScript = kDefaultServerScript;  // SERVERSCRIPT: the execute string
    std::string serverPrompt;      // SERVERPROMPT: empty = the built-in prompt rule
    NetworkMode networkMode = NetworkMode::kTyStream;  // MODE
    // MODE:MKV / MODE:MP4: Multiplex mode into this container; set only with kMultiplex.
    std::optional<ContainerKind> networkContainer;
    bool makeTextFiles = false;    // MTXT
    bool doubleSocket = false;     // NET: one connection ("OLD") or a call-back connection ("NEW")
    bool vcdMux = false;           // MUX:VCD = 2324-byte packs
    bool uleadFix = false;         // ULEAD
    bool patchAudio = false;       // PATCHAUDIO
    bool autoKeys = false;         // AUTOKEYS: key file after each stored transfer
    bool gopPopup = false;         // GOPPOPUP: show the editor command line first
    bool useDay = false;           // USEDAY
    bool useDate = false;          // USEDATE
    bool useStation = false;       // USESTATION
    bool useSpace = false;         // USESPACE
    std::string audioExt = "m2a";  // AUDEXT: "m2a" or "mpa"
    int transcode = 0;             // TRANSCODE: 0..8
    // The DVD menu defaults.
    int titleSize = 28;            // TITLESIZE
    std::string titleName = "Courier New";  // TITLENAME
    int titleUnderline = 1;        // TITLEUNDERLINE: 0 or 1
    int titleAlign = 0;            // TITLEALIGN: -1, 0, 1
    int fontSize = 15;             // FONTSIZE
    std::string fontName = "Courier New";  // FONTNAME
    int fontAlign = 0;             // FONTALIGN: -1, 0, 1
    int chapMode = 1;              // CHAPMODE: 0 cut points, 1 every n minutes, 2 user points
    int chapMins = 5;              // CHAPMINS
    bool adExact = false;          // ADEXACT: proposed commercial cuts exact to the picture
    // The TiVo's ports, for a server (or the simulator) on other ones; the
    // lines are written only when they differ from these defaults.
    int tivoPort = 3565;           // TIVOPORT: the server protocol
    int telnetPort = 23;           // TELNETPORT: the shell that starts the server

    bool operator==(const Preferences&) const = default;
};

// "DIR/Velmora.ini".
std::string PreferencesPath(const std::string& dir);

// Applies the lines of `text` to `prefs`; what is missing or unusable keeps
// the value `prefs` had. Lines the reader logs ("Trancode Selected Mode: ...")
// are appended to `log` when given.
void ParsePreferences(std::string_view text, Preferences& prefs, std::string* log = nullptr);

// The whole file as written: every key, in the file's order.
std::string FormatPreferences(const Preferences& prefs);

// Reads the file into `prefs`. False when it cannot be read (not an error:
// `prefs` is left as it was).
bool ReadPreferencesFile(const std::string& path, Preferences& prefs, std::string* log = nullptr);

// Writes the file through a temporary file beside it that is renamed over
// the old one, so a crash while writing leaves the old file whole. False
// with `error` set when it could not be written; the old file stays.
bool WritePreferencesFile(const std::string& path, const Preferences& prefs, std::string& error);

// The job settings the preferences hold (output directory, text files,
// pack size, ULead fix, audio holes, audio extension, transcoding mode); the others of
// `settings` are left alone.
void ApplyPreferences(const Preferences& prefs, Settings& settings);

}  // namespace velmora
