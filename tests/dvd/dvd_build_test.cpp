// Whole DVD builds through velmora-cli: three VOBs made by `vob` from
// tygen recordings with cut files, a template with a JPEG background. The
// disc is judged by dvdauthor's readers (dvdunauthor, spuunmux), lsdvd and
// ffmpeg; make.sh repeats it; failing and missing tools stop it.
#include <gtest/gtest.h>

#include "cli_run.h"
#include "common/run_process.h"
#include "recording_expect.h"
#include "velmora/dvd/dvd_clean.h"

namespace velmora::clitest {
namespace {

namespace tg = velmora::tygen;

// Runs the command line program on generated recordings and judges the finished disc with
// independent tools. The costly inputs are made once, on the first call of Inputs(), and shared by
// the tests, which must check the stored error before they use the VOBs. DvdArgs() turns them into
// the command for a three-title build, and each test adds its own options and output folder.
// Values() picks attribute values out of the tools' text output. The tests cover a full build with
// its repeats, tools that fail or are absent, the 25 Hz system, and input that is refused early.
struct Disc {
    fs::path vobs[3];
    std::unique_ptr<ScratchDir> dir;
    std::string error;
};

Disc& Inputs() {
    // A static local is initialised once, so a failure is kept as well: later tests see the same
    // error text and don't try again. The scratch folder lives in the same object, because the VOB
    // paths point into it.
    static Disc d = [] {
        Disc disc;
        disc.dir = std::make_unique<ScratchDir>();
        const tg::Family families[] = {tg::Family::kDTivo, tg::Family::kSeries2, tg::Family::kStandalone};
        for (int i = 0; i < 3; ++i) {
            RecordingSpec spec;
            spec.family = families[i];
            spec.seconds = 4;
            const fs::path ty = *disc.dir / ("rec" + std::to_string(i + 1) + ".ty");
            Recording r;
            disc.error = GenerateRecording(spec, ty, r);
            if (!disc.error.empty()) return disc;
            // A cut of half a second gives the join a "CHAP: " line in the chapter file.
            const uint32_t ms = r.m.videoPtsBase / 90;
            // Splits milliseconds into clock fields: 3725042 becomes 01:02:05.042.
            auto clock = [](uint32_t t) {
                char b[32];
                std::snprintf(b, sizeof b, "%02u:%02u:%02u.%03u", t / 3600000, t / 60000 % 60, t / 1000 % 60, t % 1000);
                return std::string(b);
            };
            // Cut times are on the recording's own clock, so the base is added. The range runs
            // from 1.5 to 2 seconds after it, well inside the 4 second recording.
            WriteText(ty.string() + ".cut", clock(ms + 1500) + " " + clock(ms + 2000) + "\n");
            const CliResult v = RunCli({"vob", ty.string()}, disc.dir->path());
            if (!v.Succeeded()) {
                disc.error = "vob: " + v.Outcome() + v.err;
                return disc;
            }
            // The vob command writes its result beside the input and adds .vob to the full name,
            // hence rec1.ty.vob in the step list checked later.
            disc.vobs[i] = ty.string() + ".vob";
        }
        const ProcessResult bg = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                             "testsrc=size=720x480", "-frames:v", "1", (*disc.dir / "back.jpg").string()});
        if (!bg.Succeeded()) disc.error = "ffmpeg: " + bg.err;
        // The third cell ends at 760,500, outside a 720x480 menu, so that the clipping of buttons
        // can be checked. BITMAP has no folder in its name; the picture lies next to the template.
        WriteText(*disc.dir / "menu.TMP",
                  "VERSION: 1\nNUMCELLS: 3\nHEADER:\nBITMAP:back.jpg\nTITLE:Three titles\nFONT:Arial\nSIZE:30\n"
                  "RECT:35,25,680,85\nCELLS:\nCELL:\nRECT: 100,120,620,170\nCELL:\nRECT: 100,200,620,251\n"
                  "CELL:\nRECT: 100,440,760,500\n");
        return disc;
    }();
    return d;
}

std::vector<std::string> DvdArgs(const fs::path& out) {
    Disc& d = Inputs();
    return {"dvd", "--template", (*d.dir / "menu.TMP").string(), "-o", out.string(), d.vobs[0].string(),
            d.vobs[1].string(), d.vobs[2].string()};
}

// The text after each `key` up to the next quote or comma.
std::vector<std::string> Values(const std::string& text, const std::string& key) {
    std::vector<std::string> out;
    // The search goes on one character after the last match, so every occurrence is found in text
    // order. If no quote or comma follows, substr takes the rest of the text.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const size_t start = at + key.size();
        out.push_back(text.substr(start, text.find_first_of("\",", start) - start));
    }
    return out;
}

TEST(DvdBuild, ThreeTitlesWithChaptersAndAMenuThatOthersRead) {
    Disc& d = Inputs();
    ASSERT_EQ(d.error, "");
    ScratchDir out;
    const CliResult r = RunCli(DvdArgs(out.path()));
    ASSERT_TRUE(r.Succeeded()) << r.Outcome() << r.out << r.err;
    EXPECT_NE(r.out.find("DVD successfully created!"), std::string::npos);
    // A zero exit status alone isn't enough: a tool may print an error line and still finish, so
    // the output is searched as well.
    EXPECT_EQ(r.out.find("ERR:"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("steps: [Menu BMP] [rec1.ty.vob] [rec2.ty.vob] [rec3.ty.vob] [Create Menu]"), std::string::npos)
        << r.err;
    const fs::path videoTs = out / "VIDEO_TS";

    // dvdunauthor: three titles, each with its chapters, and a VMGM menu with three buttons.
    ScratchDir back;
    // dvdunauthor writes dvdauthor.xml and the menu VOB into its working folder. The spuunmux step
    // below reads that VOB, so this must run first and succeed.
    const CliResult un = RunProgram({"dvdunauthor", videoTs.string()}, back.path());
    ASSERT_TRUE(un.Succeeded()) << un.err;
    const std::string xml = test::ReadText(back / "dvdauthor.xml");
    EXPECT_EQ(CountOf(xml, "<titlemap titleset="), 3u) << xml;
    for (int t = 1; t <= 3; ++t) EXPECT_NE(xml.find("jump title " + std::to_string(t) + ";"), std::string::npos);
    EXPECT_EQ(CountOf(xml, "<button name="), 3u);
    EXPECT_EQ(CountOf(xml, "call vmgm menu"), 3u);
    EXPECT_EQ(CountOf(xml, "chapter=\"1\""), 6u) << xml;  // 0 and the join of each title

    // spuunmux: the buttons where they were drawn, widened by a pixel and
    // kept inside the menu (the third reaches past its right and bottom).
    const CliResult spu = RunProgram({"spuunmux", "-o", "sp", (back / "vob_00m_001.vob").string()}, back.path());
    ASSERT_TRUE(spu.Succeeded()) << spu.err;
    const std::string sp = test::ReadText(back / "sp.xml");
    // The first cell, 100,120 to 620,170, comes back as 99,119 to 621,171. The third would end at
    // 761,501 and is held to the last pixel of the menu, 719,479.
    EXPECT_EQ(Values(sp, " x0=\""), (std::vector<std::string>{"99", "99", "99"})) << sp;
    EXPECT_EQ(Values(sp, " y0=\""), (std::vector<std::string>{"119", "199", "439"}));
    EXPECT_EQ(Values(sp, " x1=\""), (std::vector<std::string>{"621", "621", "719"}));
    EXPECT_EQ(Values(sp, " y1=\""), (std::vector<std::string>{"171", "252", "479"}));

    // lsdvd: three titles of two chapters.
    const CliResult ls = RunProgram({"lsdvd", out.path().string()});
    // The key ends right before the number, and the comma after it ends the value, which leaves
    // the two-digit count.
    EXPECT_EQ(Values(ls.out, "Chapters: "), (std::vector<std::string>{"02", "02", "02"})) << ls.out << ls.err;

    // ffmpeg decodes every title and the menu stream.
    for (int t = 1; t <= 3; ++t) {
        const fs::path vob = videoTs / ("VTS_0" + std::to_string(t) + "_1.VOB");
        EXPECT_EQ(DecodeErrors(vob), "") << vob;
    }
    EXPECT_EQ(DecodeErrors(out / "menu.mpg"), "");
    EXPECT_EQ(DecodeErrors(videoTs / "VIDEO_TS.VOB"), "");

    // make.sh repeats the build: a copy of what our own steps wrote builds the same IFO files.
    ScratchDir again;
    // The menu streams are left out of the copy, so the script has to make them again before it
    // can author the disc.
    for (const char* f : {"make.sh", "menu.bmp", "overlay.bmp", "vts1.xml", "vts2.xml", "vts3.xml", "vmgm.xml"})
        fs::copy_file(out / f, again / f);
    // The script is started by its path, which needs the execute bit; copy_file carries the
    // permissions over to the copy.
    EXPECT_TRUE((fs::status(out / "make.sh").permissions() & fs::perms::owner_exec) != fs::perms::none);
    const CliResult rerun = RunProgram({(again / "make.sh").string()});
    ASSERT_TRUE(rerun.Succeeded()) << rerun.Outcome() << rerun.err;
    // The IFO files hold the disc's structure and are compared byte for byte, so a different
    // chapter or title layout in the repeat would show.
    for (const char* ifo : {"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_02_0.IFO", "VTS_03_0.IFO"})
        EXPECT_TRUE(ReadFile(again / "VIDEO_TS" / ifo) == ReadFile(videoTs / ifo)) << ifo;

    // Building again into the same folder: refused without --yes, done with it.
    const CliResult no = RunCli(DvdArgs(out.path()));
    EXPECT_EQ(no.status, 1);
    EXPECT_NE(no.err.find("Do you want to Erase the entire fileset"), std::string::npos) << no.err;
    // The refused run changed nothing in the argument list, so the same command with one more
    // option is enough to go ahead.
    std::vector<std::string> yes = DvdArgs(out.path());
    yes.push_back("--yes");
    const CliResult redo = RunCli(yes);
    EXPECT_TRUE(redo.Succeeded()) << redo.err;
    EXPECT_TRUE(ReadFile(out / "VIDEO_TS" / "VTS_03_0.IFO") == ReadFile(again / "VIDEO_TS" / "VTS_03_0.IFO"));
    // dvdauthor adds a title set after those it finds in the folder. A fourth one here would mean
    // that the old build was not erased before the new one was written.
    EXPECT_FALSE(fs::exists(out / "VIDEO_TS" / "VTS_04_0.IFO"));
}

TEST(DvdBuild, FailingOrMissingToolsStopTheBuild) {
    Disc& d = Inputs();
    ASSERT_EQ(d.error, "");
    ScratchDir tools;
    // A replacement dvdauthor that prints one error line and exits with 1, so the failure is the
    // same on each machine.
    WriteText(tools / "dvdauthor", "#!/bin/sh\necho 'ERR:  it went wrong' >&2\nexit 1\n");
    fs::permissions(tools / "dvdauthor", fs::perms::owner_all);
    {
        ScratchDir out;
        std::vector<std::string> args = DvdArgs(out.path());
        // The folder holds nothing but dvdauthor, yet the build has to get as far as that step.
        // The other tools must therefore still be found elsewhere when --tools lacks them.
        args.insert(args.end(), {"--tools", tools.path().string()});
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.find("successfully created"), std::string::npos);
        // The script wrote this line to its error stream, but it is expected in the program's
        // normal output, where the build shows what its tools say.
        EXPECT_NE(r.out.find("ERR:  it went wrong"), std::string::npos) << r.out;  // the tool's lines, as they came
        EXPECT_NE(r.err.find("There was an error running DVDAuthor...\nPlease check the directories and libraries for "
                             "it.\ndvdauthor: exit status 1"),
                  std::string::npos)
            << r.err;
        // make.sh is there even though the build failed, and it names the dvdauthor from the
        // --tools folder, quoted for the shell.
        EXPECT_NE(test::ReadText(out / "make.sh").find(QuoteArgument((tools / "dvdauthor").string()) + " -o . -x vts1.xml"),
                  std::string::npos);
    }
    {
        // No mpeg2enc anywhere: the folders searched hold none.
        ScratchDir out;
        ProcessOptions o;
        // PATH is reduced to the folder with the false dvdauthor, so the search for mpeg2enc ends
        // without a result. The environment has to be set for the child, hence RunProcess with
        // options, which needs the program itself as first argument.
        o.extraEnv = {"PATH=" + tools.path().string()};
        std::vector<std::string> argv = DvdArgs(out.path());
        argv.insert(argv.begin(), CliPath().string());
        const ProcessResult r = RunProcess(argv, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.find("successfully created"), std::string::npos);
        EXPECT_NE(r.err.find("There was an error running mpg2enc...\nPlease check the directories for the .EXE.\ncannot "
                             "find mpeg2enc"),
                  std::string::npos)
            << r.err;
    }
}

// Titles at 25 Hz get a 720x576 menu at 25 Hz; titles of both systems are refused.
TEST(DvdBuild, PalTitlesGetAPalMenuAndSystemsAreNotMixed) {
    Disc& d = Inputs();
    ASSERT_EQ(d.error, "");
    ScratchDir dir;
    RecordingSpec spec;
    spec.rate = tg::VideoRate::k25;
    spec.seconds = 3;
    Recording rec;
    ASSERT_EQ(GenerateRecording(spec, dir / "pal.ty", rec), "");
    ASSERT_TRUE(RunCli({"vob", (dir / "pal.ty").string()}, dir.path()).Succeeded());
    const fs::path vob = dir / "pal.ty.vob";
    // The output folder has to exist beforehand, because the command refuses a destination that
    // isn't there.
    fs::create_directory(dir / "dvd");
    // Built with --title and no template, so this run also covers the menu made without one.
    const CliResult r = RunCli({"dvd", "--title", "PAL", "-o", (dir / "dvd").string(), vob.string()});
    ASSERT_TRUE(r.Succeeded()) << r.out << r.err;
    EXPECT_EQ(r.out.find("ERR:"), std::string::npos) << r.out;
    const CliResult probe = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                        "stream=width,height,r_frame_rate", "-of", "csv=p=0",
                                        (dir / "dvd" / "menu.mpg").string()});
    // rfind with position 0 can match only at the start, so this is a prefix test: width, height
    // and rate must come first, and whatever follows is ignored.
    EXPECT_EQ(probe.out.rfind("720,576,25/1", 0), 0u) << probe.out << probe.err;
    EXPECT_EQ(DecodeErrors(dir / "dvd" / "menu.mpg"), "");
    EXPECT_EQ(DecodeErrors(dir / "dvd" / "VIDEO_TS" / "VIDEO_TS.VOB"), "");
    const CliResult ls = RunProgram({"lsdvd", "-v", (dir / "dvd").string()});
    EXPECT_NE(ls.out.find("PAL"), std::string::npos) << ls.out;

    fs::create_directory(dir / "mixed");
    // The first VOB is one of the shared 29.97 Hz titles, the second the 25 Hz title made above.
    const CliResult mixed = RunCli({"dvd", "--title", "Both", "-o", (dir / "mixed").string(), d.vobs[0].string(), vob.string()});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.err.find("mix 25 Hz and 29.97 Hz"), std::string::npos) << mixed.err;
    // menu.bmp comes from the first step of a build, so its absence shows that the systems were
    // compared before any step ran.
    EXPECT_FALSE(fs::exists(dir / "mixed" / "menu.bmp"));
}

TEST(DvdBuild, BadInputIsRefusedBeforeAnyToolRuns) {
    Disc& d = Inputs();
    ASSERT_EQ(d.error, "");
    ScratchDir out;
    // NUMCELLS promises two cells but only one CELL follows.
    WriteText(out / "bad.TMP", "VERSION: 1\nNUMCELLS: 2\nHEADER:\nCELLS:\nCELL:\n");
    const CliResult t = RunCli({"dvd", "--template", (out / "bad.TMP").string(), "-o", out.path().string(),
                                d.vobs[0].string()});
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.err.find("fewer cell definitions"), std::string::npos) << t.err;
    EXPECT_NE(t.err.find("Load Template Error'ed out..."), std::string::npos);

    // A name dvdauthor would run as a command.
    const fs::path piped = out / "evil.vob|";
    // The content is a good VOB, so the name is the only thing that can cause the refusal.
    fs::copy_file(d.vobs[0], piped);
    const CliResult p = RunCli({"dvd", "--title", "T", "-o", out.path().string(), piped.string()});
    EXPECT_EQ(p.status, 1);
    EXPECT_NE(p.err.find("ends in '|'"), std::string::npos) << p.err;
    // The template run above used the same output folder, so this covers both refusals.
    EXPECT_FALSE(fs::exists(out / "menu.bmp"));

    // This folder is not created by the test, and the command must report that instead of making
    // it.
    const CliResult missing = RunCli({"dvd", "--title", "T", "-o", (out / "nowhere").string(), d.vobs[0].string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Destination directory does not exist!"), std::string::npos);
}

}  // namespace
}  // namespace velmora::clitest
