// velmora-cli's TiVo jobs against the simulator: what each prints and its
// exit status, including under the fault modes.
#include <gtest/gtest.h>

#include "cli_run.h"
#include "sim_fixture.h"
#include "velmora/net/local_addresses.h"

namespace velmora::nettest {
namespace {

using clitest::RunCli;

// Runs the command-line program against a simulated TiVo on loopback and checks exit status,
// printed text and stored files. The fixture puts shows into the simulator's directory and starts
// it, and `Args` then builds a command line that points at it. The port is read at each `Args`
// call, so a command line has to be built after the latest start or restart. Status 0 stands for a
// finished job, 1 for a job that failed and 2 for arguments that were refused.
class CliNet : public SimFixture {
protected:
    // Puts the connection options right after the subcommand, which has to be `args[0]`; an empty
    // vector has no position `begin() + 1`.
    std::vector<std::string> Args(std::vector<std::string> args) {
        args.insert(args.begin() + 1,
                    {"--no-preferences", "--tivo", "127.0.0.1", "--port", std::to_string(sim_.port())});
        return args;
    }
};

TEST_F(CliNet, ListPrintsListLinesInTheChosenOrder) {
    // Zebra has no `Date` but a `Year`, and carries a `Rating` tag that the program doesn't know.
    // Its list line must still come out, with the tag reported on the error output.
    AddShow("b.ty", "Title=Zebra\nEpisodeTitle=Stripes\nYear=1/5/2004\nDay=Mon\nStation=ABC\nFSID=20\nRating=PG\n");
    AddShow("a.ty", "Title=Apes\nYear=12/31/2003\nDay=Sun\nStation=KQED\nFSID=10\nDate=12/31\n");
    StartSim();
    auto r = RunCli(Args({"list"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "12/31 Sun Apes                            (N/A)                         2m  10\n");
    EXPECT_NE(r.out.find(" Mon Zebra                           Stripes                       2m  20\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("Unknown tag <Rating>\n\ttag data <PG>\n"), std::string::npos) << r.err;
    auto sorted = RunCli(Args({"list", "--sort", "date-desc"}));
    ASSERT_EQ(sorted.status, 0) << sorted.err;
    // The title starts at column 10: five characters of date, a space, three of day and a space.
    // Zebra's missing date therefore has to be padded.
    EXPECT_EQ(sorted.out.substr(0, sorted.out.find('\n')).find("Zebra"), 10u) << sorted.out;
    EXPECT_EQ(RunCli(Args({"list", "--sort", "size"})).status, 2);
    tivosim::Faults oversized;
    oversized.oversizedList = 2100;
    RestartSim(oversized);
    auto cut = RunCli(Args({"list"}));
    EXPECT_EQ(cut.status, 1);
    // Of the 2100 shows offered, the 2048 that fit are still printed, although the status is 1.
    EXPECT_EQ(clitest::CountOf(cut.out, "\n"), 2048u);
}

TEST_F(CliNet, GetStoresDeletesAndFaultsFail) {
    AddShow("news.ty", "Title=News\nDay=Thu\nYear=12/25/2003\nStation=KQED\nFSID=1234\n");
    StartSim();
    std::string out = out_.path().string();
    // Calls `Args` on each use, so that after a restart the same lambda reaches the new port.
    auto get = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = Args({"get", "-o", out, "--use-day", "--use-date", "--use-station",
                                           "--local-address", "127.0.0.1", "--stall-seconds", "2"});
        a.insert(a.end(), extra.begin(), extra.end());
        return RunCli(a);
    };
    auto r = get({"1234"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(test::ReadFile(out_ / "News-Thu-12-25-2003-KQED.ty") == test::ReadFile(SampleRecording()));
    r = get({"--sockets", "1", "--all"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The first file holds the plain name already, so the second copy gets `-1` and doesn't
    // overwrite it.
    EXPECT_TRUE(fs::exists(out_ / "News-Thu-12-25-2003-KQED-1.ty"));
    EXPECT_EQ(get({"999"}).status, 1);

    tivosim::Faults close, garbage, reset, stall;
    // Both byte limits lie inside the recording of about 2 MB, so the connection ends midway. The
    // stall of 4 seconds outlasts the 2 that `--stall-seconds` allows.
    close.closeAfter = 300000;
    garbage.garbage = true;
    reset.resetAfter = 1 << 20;
    stall.stallSeconds = 4;
    for (const tivosim::Faults& f : {close, garbage, reset, stall}) {
        RestartSim(f);
        r = get({"1234"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("velmora-cli: "), std::string::npos);
    }

    // Clears the faults. The delete comes last because it takes away the show that the transfers
    // above ask for.
    RestartSim({});
    r = RunCli(Args({"delete", "1234"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Deleting 'News'... \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Deleted 1234\n"), std::string::npos) << r.out;
    EXPECT_EQ(RunCli(Args({"delete", "1234"})).status, 1);  // no longer listed
}

TEST_F(CliNet, StartServerShowsTheShellAndAddressesListThisMachine) {
    StartSim();
    auto r = RunCli({"start-server", "--tivo", "127.0.0.1", "--telnet-port", std::to_string(sim_.telnetPort()),
                     "--seconds", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("We got 'bash-2.02# ' which is the prompt!\n"
                         "bash-2.02# /var/hack/Dravend_mfs7 -s /var/hack/Kavrin.tcl\n"
                         "Starting Dravend... 100%\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Closed the telnet connection: the server ends with it.\n"), std::string::npos);

    auto a = RunCli({"addresses"});
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out.find("127.0.1.1"), std::string::npos);
    std::string expected;
    for (const std::string& addr : LocalAddresses()) expected += addr + "\n";
    // Compares against the same function the library offers, so this covers the printing, one
    // address a line; the checks around it cover which addresses appear.
    EXPECT_EQ(a.out, expected);
    // With a single address, loopback may be all there is, so the order is checked only when there
    // are more.
    if (LocalAddresses().size() > 1) {
        EXPECT_NE(a.out.substr(0, 4), "127.");
    }
}

TEST_F(CliNet, BadCommandLines) {
    // The first element spells out its type because the loop deduces the list's element type from
    // it; the others can then be plain braces. No simulator is started, so status 2 has to come
    // from the arguments alone.
    for (std::vector<std::string> args : {std::vector<std::string>{"list"},
                                          {"list", "--tivo", "x", "--port", "0"},
                                          {"get", "--tivo", "127.0.0.1"},
                                          {"get", "--tivo", "127.0.0.1", "--mode", "fast", "1"},
                                          {"get-parts", "--tivo", "127.0.0.1", "1", "2"},
                                          {"start-server", "--tivo", "127.0.0.1", "--seconds", "x"}}) {
        auto r = RunCli(args);
        EXPECT_EQ(r.status, 2) << args[0];
    }
    auto help = RunCli({"get", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--local-address ADDR"), std::string::npos);
}

}  // namespace
}  // namespace velmora::nettest
