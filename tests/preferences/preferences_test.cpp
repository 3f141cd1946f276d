// The preferences file: what each line sets, what bad lines leave alone, the
// bytes written, and the replacement of the old file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "velmora/jobs/preferences.h"

namespace velmora {
namespace {

using test::ScratchDir;

// What FormatPreferences must give for a default-constructed Preferences, in this key order and
// with every line end. The write test compares the file on disk with it too, so a new key or a
// changed default has to be entered here as well.
const char kDefaultFile[] =
    "ADDR:192.168.1.240\n"
    "LOCALIP:\n"
    "LDIR:\n"
    "DVDDIR:\n"
    "OUTDIR:\n"
    "SERVERSCRIPT:/var/hack/Dravend_mfs7 -s /var/hack/Kavrin.tcl\n"
    "SERVERPROMPT:\n"
    "MODE:TyStream\n"
    "NET:OLD\n"
    "MUX:STD\n"
    "ULEAD:OFF\n"
    "PATCHAUDIO:OFF\n"
    "AUTOKEYS:OFF\n"
    "GOPPOPUP:OFF\n"
    "USEDAY:OFF\n"
    "USEDATE:OFF\n"
    "USESTATION:OFF\n"
    "USESPACE:OFF\n"
    "AUDEXT:m2a\n"
    "TRANSCODE:0\n"
    "TITLESIZE:28\n"
    "TITLENAME:Courier New\n"
    "TITLEUNDERLINE:1\n"
    "TITLEALIGN:0\n"
    "FONTSIZE:15\n"
    "FONTNAME:Courier New\n"
    "FONTALIGN:0\n"
    "CHAPMODE:1\n"
    "CHAPMINS:5\n"
    "ADEXACT:OFF\n";

// Starts from a fresh default Preferences on each call and lets ParsePreferences change it in
// place. Whatever differs from the defaults afterwards was therefore set by the text, which is
// what the comparisons below rely on.
Preferences Parsed(std::string_view text, std::string* log = nullptr) {
    Preferences p;
    ParsePreferences(text, p, log);
    return p;
}

// Gives each setting named here a value that its line in the file can carry, so that a key dropped
// by the writer or the parser shows up as a difference after a round trip.
Preferences EveryKeyChanged() {
    Preferences p;
    p.tivoAddress = "10.0.0.7";
    p.localIp = "10.0.0.2";
    p.localDir = "/home/u/tivo";
    p.dvdDir = "/home/u/dvd";
    // The slash at the end is needed: the parser adds one to a folder without it, so a value
    // lacking it would not come back equal.
    p.outputDir = "/home/u/out/";
    p.serverScript = "/hack/d -s /hack/k.tcl";
    p.serverPrompt = "# ";
    p.networkMode = NetworkMode::kMultiplex;
    p.makeTextFiles = true;
    p.doubleSocket = true;
    p.vcdMux = true;
    p.uleadFix = p.patchAudio = p.autoKeys = p.gopPopup = true;
    p.useDay = p.useDate = p.useStation = p.useSpace = true;
    p.audioExt = "mpa";
    p.transcode = 7;
    p.titleSize = 40;
    p.titleName = "Liberation Sans";
    p.titleUnderline = 0;
    p.titleAlign = -1;
    p.fontSize = 20;
    p.fontName = "Liberation Serif";
    p.fontAlign = 1;
    p.chapMode = 2;
    p.chapMins = 10;
    p.adExact = true;
    // The default text has no line for either port, so these values also test lines that are
    // written only when a port has been changed.
    p.tivoPort = 40000;
    p.telnetPort = 2323;
    return p;
}

TEST(PreferencesFile, DefaultsWriteEveryKeyAndRoundTripByteForByte) {
    EXPECT_EQ(FormatPreferences(Preferences{}), kDefaultFile);  // no MTXT line while off
    for (const Preferences& p : {Preferences{}, EveryKeyChanged()}) {
        std::string text = FormatPreferences(p);
        // Two comparisons on purpose: the first finds a value lost or altered on the way through
        // the text, the second finds text that would change each time the file is loaded and
        // saved.
        Preferences back = Parsed(text);
        EXPECT_EQ(back, p);
        EXPECT_EQ(FormatPreferences(back), text);
    }
    std::string changed = FormatPreferences(EveryKeyChanged());
    // One search across three lines also fixes their order, with the MTXT line directly before
    // NET.
    EXPECT_NE(changed.find("MTXT:ON\nNET:NEW\nMUX:VCD\n"), std::string::npos);
    EXPECT_NE(changed.find("MODE:MULTIPLEX\n"), std::string::npos);
}

TEST(PreferencesFile, LinesSetTheirSettingAndOnlyThat) {
    Preferences vsplit = Parsed("MODE:VSPLIT");  // no line end at the end
    // Comparing the whole struct, not just the mode, shows that the line changed no other setting.
    Preferences expected;
    expected.networkMode = NetworkMode::kVSplit;
    EXPECT_EQ(vsplit, expected);

    EXPECT_EQ(Parsed("SERVERPROMPT:# \n").serverPrompt, "# ");     // the trailing blank stays
    EXPECT_EQ(Parsed("ADDR:10.1.1.1\r\n").tivoAddress, "10.1.1.1");  // CR ends a value
    EXPECT_EQ(Parsed("OUTDIR:/x/out\n").outputDir, "/x/out/");
    // An extension that is not accepted reads as m2a, and the next check shows that the writer
    // gives m2a as well.
    EXPECT_EQ(Parsed("AUDEXT:wav\n").audioExt, "m2a");
    EXPECT_EQ(FormatPreferences(Parsed("AUDEXT:wav\n")).find("AUDEXT:m2a\n") != std::string::npos, true);
    // Switch values are matched by exact case, so MTXT:on leaves makeTextFiles off.
    EXPECT_FALSE(Parsed("MTXT:on\nULEAD:YES\nUSEDAY:ON \n").makeTextFiles);
    EXPECT_TRUE(Parsed("USEDATE:ON\n").useDate);

    std::string log;
    Preferences t = Parsed("TRANSCODE:3\nTRANSCODE:12\n", &log);
    EXPECT_EQ(t.transcode, 3);  // 12 is logged and changes nothing
    // The spelling is part of the expected text and must match the logging code letter for letter.
    EXPECT_EQ(log, "Trancode Selected Mode: 3\nTrancode Selected Mode: 12\n");

    EXPECT_TRUE(Parsed("ADEXACT:ON\n").adExact);
    EXPECT_FALSE(Parsed("ADEXACT:on\n").adExact);
}

// The network mode line: the Matroska and MP4 modes are Multiplex into a
// container; the last usable line wins, an unknown value changes nothing.
TEST(PreferencesFile, NetworkModeLineWithItsContainer) {
    using C = std::optional<ContainerKind>;
    // Parses text, expects mode and container, then expects written as the line that is saved. A
    // later VSPLIT must clear the container an earlier MKV set, while mkv in lower case and an
    // empty value leave an earlier MP4 standing. MKV2 shows that the value is compared whole and
    // not by its beginning.
    struct Case {
        const char* text;
        NetworkMode mode;
        C container;
        const char* written;
    } cases[] = {
        {"MODE:MKV\n", NetworkMode::kMultiplex, ContainerKind::kMatroska, "MODE:MKV\n"},
        {"MODE:MP4\n", NetworkMode::kMultiplex, ContainerKind::kMp4, "MODE:MP4\n"},
        {"MODE:MULTIPLEX\n", NetworkMode::kMultiplex, std::nullopt, "MODE:MULTIPLEX\n"},
        {"MODE:MKV\nMODE:VSPLIT\n", NetworkMode::kVSplit, std::nullopt, "MODE:VSPLIT\n"},
        {"MODE:MP4\nMODE:mkv\nMODE:\n", NetworkMode::kMultiplex, ContainerKind::kMp4, "MODE:MP4\n"},
        {"MODE:MKV2\n", NetworkMode::kTyStream, std::nullopt, "MODE:TyStream\n"},
    };
    for (const Case& c : cases) {
        Preferences p = Parsed(c.text);
        EXPECT_EQ(p.networkMode, c.mode) << c.text;
        EXPECT_EQ(p.networkContainer, c.container) << c.text;
        std::string text = FormatPreferences(p);
        // The line end in front ties the match to the start of a line; without it, text inside
        // CHAPMODE: could match a search for MODE:. It works because the ADDR line comes first, so
        // MODE is never the first line.
        EXPECT_NE(text.find(std::string("\n") + c.written), std::string::npos) << c.text << text;
        EXPECT_EQ(Parsed(text), p) << c.text;
    }
}

TEST(PreferencesFile, UnusableLinesKeepTheDefaults) {
    const Preferences defaults;
    // Each text must leave the whole struct at its defaults. Among the numbers, 4294967297 is 2^32
    // + 1 and would turn into a valid 1 if it were cut to 32 bits. In the row of long lines,
    // MODE:VSPLIT follows the 5000 x without a line end, so a parser that carried on in the middle
    // of an overlong line would wrongly pick it up as a line of its own.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"garbage", std::string("\x01\xff\x7f garbage\n:::\n\n\n") + std::string(300, '\0')},
        {"unknown keys", "COLOR:red\naddr:1.2.3.4\n ADDR:1.2.3.4\nMODEX:VSPLIT\n"},
        {"numbers out of range",
         "TITLESIZE:0\nTITLESIZE:99999999999999999999\nFONTSIZE:-4\nTITLEALIGN:2\nCHAPMODE:3\n"
         "CHAPMINS:0\nTITLEUNDERLINE:7\nTRANSCODE:-1\nTRANSCODE:4294967297\nFONTALIGN:x\n"
         "TIVOPORT:0\nTELNETPORT:65536\n"},
        {"empty font names", "TITLENAME:\nFONTNAME:\r\n"},
        {"local address too long", "LOCALIP:" + std::string(24, '1') + "\n"},
        {"5000-character lines", "ADDR:" + std::string(5000, '9') + "\nSERVERSCRIPT:" + std::string(5000, 'x') +
                                     "MODE:VSPLIT\n" + "OUTDIR:/" + std::string(4990, 'd')},
        {"font name over 255", "FONTNAME:" + std::string(256, 'F') + "\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parsed(c.text), defaults) << c.what;
    }
    // A line of exactly 1023 characters is still read.
    std::string edge = "ADDR:" + std::string(kPreferencesLineMax - 5, 'a');
    // The limit counts the key but not the line end: 5 characters of ADDR: and kPreferencesLineMax
    // - 5 of value fill it exactly.
    EXPECT_EQ(Parsed(edge + "\n").tivoAddress.size(), kPreferencesLineMax - 5);
    // One character more and the line is dropped whole, not cut to the limit.
    EXPECT_EQ(Parsed(edge + "a\n").tivoAddress, defaults.tivoAddress);
    // "anything else reads as 0" where 0 is in range.
    EXPECT_EQ(Parsed("TITLEUNDERLINE:no\n").titleUnderline, 0);
    // Blanks before the number are skipped and reading stops at the first character that is not a
    // digit, so " 33pt" gives 33.
    EXPECT_EQ(Parsed("TITLESIZE: 33pt\n").titleSize, 33);
}

TEST(PreferencesFile, WriteReplacesTheOldFileWhole) {
    ScratchDir dir;
    const std::string path = PreferencesPath(dir.path().string());
    EXPECT_EQ(path, dir.File("Velmora.ini"));
    std::string error;
    Preferences first;
    ASSERT_EQ(ReadPreferencesFile(path, first), false);  // none yet: defaults, no error
    ASSERT_TRUE(WritePreferencesFile(path, EveryKeyChanged(), error)) << error;
    // A mode set by hand between the two writes, so that the check below can tell a kept mode from
    // that of a newly made file.
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(WritePreferencesFile(path, Preferences{}, error)) << error;
    EXPECT_EQ(test::ReadText(path), kDefaultFile);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old file's mode is kept
    EXPECT_EQ(test::FilesIn(dir.path()), std::vector<std::string>{"Velmora.ini"});  // no temporary left

    Preferences read;
    ASSERT_TRUE(ReadPreferencesFile(path, read));
    EXPECT_EQ(read, Preferences{});

    // A directory in the way: the error names the file, nothing is left behind.
    const std::string blocked = dir.File("blocked");
    std::filesystem::create_directory(blocked);
    // A folder with the name of the preferences file itself, which a file cannot replace.
    std::filesystem::create_directory(PreferencesPath(blocked));
    EXPECT_FALSE(WritePreferencesFile(PreferencesPath(blocked), Preferences{}, error));
    EXPECT_NE(error.find("Velmora.ini"), std::string::npos) << error;
    // FilesIn lists files and leaves out folders, so the blocking folder does not appear and a
    // leftover temporary file would.
    EXPECT_EQ(test::FilesIn(blocked), std::vector<std::string>{});
    // A missing parent folder is an error; the writer does not create it.
    EXPECT_FALSE(WritePreferencesFile(dir.File("missing/Velmora.ini"), Preferences{}, error));
}

TEST(PreferencesFile, JobSettingsComeFromTheFile) {
    Settings s;
    // Set before the call to show that ApplyPreferences changes an existing Settings and does not
    // start it afresh.
    s.verbose = 2;
    ApplyPreferences(EveryKeyChanged(), s);
    EXPECT_EQ(s.outputDir, "/home/u/out/");
    EXPECT_TRUE(s.makeTextFiles && s.altPackSize && s.uleadFix && s.patchAudio);
    EXPECT_EQ(s.audioExt, "mpa");
    EXPECT_EQ(s.verbose, 2);  // not a stored setting
}

}  // namespace
}  // namespace velmora
