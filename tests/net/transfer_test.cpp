// Transfers and the show list against the simulator: stored files, names,
// the fault modes, the two-connection call-back, list bounds.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "common/trace.h"
#include "sim_fixture.h"
#include "velmora/jobs/transfer_job.h"
#include "velmora/net/dravend_client.h"
#include "velmora/net/socket.h"
#include "velmora/net/store_transfer.h"

namespace velmora::nettest {
namespace {

// The slashes of the date turn into dashes in the stored name: 12/25/2003 becomes 12-25-2003.
constexpr const char* kNews = "Title=News\nDay=Thu\nYear=12/25/2003\nStation=KQED\nFSID=1234\n";

class Transfer : public SimFixture {
protected:
    // Aims at the running simulator, so it has to be called after StartSim, and again after a
    // restart because the port is read here. The limits of 2 seconds keep the failing transfers
    // short.
    TransferRequest Request(SocketMode mode = SocketMode::kTwoConnections) {
        TransferRequest r;
        r.server.host = "127.0.0.1";
        r.server.port = sim_.port();
        r.server.stallSeconds = 2;
        r.fsids = "1234";
        r.outputDir = out_.path().string() + "/";
        r.naming = {false, true, true, true};
        r.stream.mode = mode;
        r.stream.localAddress = "127.0.0.1";
        r.stream.callbackWaitSeconds = 2;
        return r;
    }
    // Fetches the record through a real list request, so the simulator must be running and hold
    // show 1234. The function returns a value, which rules out the ASSERT macros; a missing show
    // is recorded as a failure and an empty record is returned.
    ShowRecord News() {
        ShowTable t;
        StringReport report;
        Trace log(&report);
        TivoServer server{"127.0.0.1", sim_.port(), 2};
        EXPECT_EQ(ReadShowList(server, t, log), 0) << report.log;
        for (const ShowRecord& s : t.shows)
            if (s.FSID == "1234") return s;
        ADD_FAILURE() << "no show 1234 in\n" << report.log;
        return {};
    }
    // `show` is updated by the transfer, and tests read its byte count afterwards. `logOut` is
    // overwritten, not appended to, so one string can serve several calls. Without `running` the
    // transfer gets a flag that stays true.
    TransferResult Store(const TransferRequest& r, ShowRecord& show, std::string* logOut = nullptr,
                         std::atomic<bool>* running = nullptr) {
        StringReport report;
        Trace log(&report);
        std::atomic<bool> keepGoing{true};
        TransferResult res = StoreTransfer(r, show, log, running != nullptr ? *running : keepGoing);
        if (logOut != nullptr) *logOut = report.log;
        return res;
    }
};

TEST_F(Transfer, StoredStreamIsTheRecordingInBothSocketModes) {
    AddShow("news.ty", kNews);
    StartSim();
    std::vector<uint8_t> original = test::ReadFile(SampleRecording());
    ShowRecord show = News();
    // Adding half a MiB before the division rounds to the nearest MiB: 1,600,000 bytes give 2,
    // while 1,500,000 give 1.
    EXPECT_EQ(show.TotalSize, std::to_string((original.size() + 524288) / 1048576));
    std::string base = out_.File("News-Thu-12-25-2003-KQED");
    int i = 0;
    for (SocketMode mode : {SocketMode::kTwoConnections, SocketMode::kOneConnection}) {
        std::string log;
        TransferResult r = Store(Request(mode), show, &log);
        EXPECT_EQ(r.status, TransferStatus::kDone) << log;
        // The second pass finds the first file already there and must pick a new name instead of
        // overwriting it.
        EXPECT_EQ(r.path, i == 0 ? base + ".ty" : base + "-1.ty");
        // The same record is used for both passes, so this also shows that the count starts again
        // with each transfer.
        EXPECT_EQ(show.bytesReceived, original.size());
        EXPECT_TRUE(test::ReadFile(r.path) == original) << r.path;
        EXPECT_NE(log.find("\ttotal = " + std::to_string(original.size()) + "\n"), std::string::npos) << log;
        ++i;
    }
}

TEST_F(Transfer, ShortStreamKeepsWholeChunksAndCountsEveryByte) {
    AddShow("news.ty", kNews);
    tivosim::Faults f;
    // 300000 bytes are two chunks of 131072 and 37856 bytes of a third. The rest is counted as
    // received but not written, which leaves a file of 262144 bytes.
    f.closeAfter = 300000;
    StartSim(f);
    ShowRecord show = News();
    std::string log;
    TransferResult r = Store(Request(), show, &log);
    EXPECT_EQ(r.status, TransferStatus::kIncomplete) << log;
    EXPECT_EQ(show.bytesReceived, 300000u);
    EXPECT_EQ(fs::file_size(r.path), 262144u);
    std::vector<uint8_t> original = test::ReadFile(SampleRecording());
    original.resize(262144);
    EXPECT_TRUE(test::ReadFile(r.path) == original);
    EXPECT_NE(log.find("The stream ended in the middle of a chunk"), std::string::npos) << log;
}

TEST_F(Transfer, FaultsEndTheTransferWithAMessageAndKeepWhatArrived) {
    AddShow("news.ty", kNews);
    StartSim();
    ShowRecord show = News();
    struct Case {
        const char* name;
        tivosim::Faults faults;
        TransferStatus status;
        const char* message;
        // Zero means that no amount is checked, as for the reset: a reset connection can discard
        // bytes the receiver has not read yet.
        uint64_t atLeast;  // bytes that must be on disk
    };
    tivosim::Faults reset, stall, garbage, noCallback, whole;
    reset.resetAfter = 1 << 20;
    // Longer than the 2 second limit in Request(), so the receiver gives up before the stream goes
    // on.
    stall.stallSeconds = 4;
    garbage.garbage = true;
    noCallback.noCallback = true;
    whole.closeAfter = 4 * 131072;  // whole chunks, but far less than the listed size
    Case cases[] = {
        {"reset", reset, TransferStatus::kReceiveFailed, "ERROR: receive failed: Connection reset by peer", 0},
        {"stall", stall, TransferStatus::kStalled, "ERROR: nothing received for 2 seconds; giving up.", 1 << 20},
        {"garbage", garbage, TransferStatus::kNotTy, "this is not a ty stream", 1 << 20},
        {"no-callback", noCallback, TransferStatus::kNoConnection, "Data socket connect failed!", 0},
        {"close-early", whole, TransferStatus::kIncomplete, "of the 2 MB the show list gives", 4 * 131072},
    };
    for (const Case& c : cases) {
        // A new simulator takes the place of the last one for each fault, while the show record
        // read at the start is reused.
        RestartSim(c.faults);
        std::string log;
        auto start = std::chrono::steady_clock::now();
        // Request() is called anew here so that it picks up the restarted simulator's port.
        TransferResult r = Store(Request(), show, &log);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
        // Leaves room for the 2 second waits but catches a transfer that hangs.
        EXPECT_LT(seconds, 6.0) << c.name;
        if (c.atLeast > 0) {
            // file_size throws for a missing file, so that case is turned into 0 and reported as a
            // plain mismatch.
            EXPECT_GE(fs::exists(r.path) ? fs::file_size(r.path) : 0, c.atLeast) << c.name;
        }
        if (c.status == TransferStatus::kNoConnection) {
            // With no data connection there is nothing to store, and no empty file may be left
            // behind.
            EXPECT_FALSE(fs::exists(r.path)) << c.name;
        }
    }
}

TEST_F(Transfer, StopKeepsWhatArrived) {
    AddShow("news.ty", kNews);
    tivosim::Faults slow;
    // Slows the stream so that the transfer is still under way when the flag is cleared after 600
    // ms.
    slow.rate = 1 << 20;
    StartSim(slow);
    ShowRecord show = News();
    std::atomic<bool> running{true};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        running = false;
    });
    std::string log;
    auto start = std::chrono::steady_clock::now();
    TransferResult r = Store(Request(), show, &log, &running);
    // The stopper holds a reference to the local flag, so it is joined before the function can
    // end.
    stopper.join();
    EXPECT_EQ(r.status, TransferStatus::kStopped) << log;
    // The transfer has to react to the flag soon after the 600 ms, not run on to the end of the
    // stream.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    EXPECT_GT(fs::file_size(r.path), 0u);
    // Stopping drops an unfinished chunk, so the file is a whole number of 131072-byte chunks. The
    // received count below may be larger by what was dropped.
    EXPECT_EQ(fs::file_size(r.path) % 131072, 0u);
    EXPECT_GE(show.bytesReceived, fs::file_size(r.path));
}

TEST_F(Transfer, CallbackFromAnotherAddressIsRefused) {
    AddShow("news.ty", kNews);
    tivosim::Faults f;
    // Another loopback address, so the stranger's connection can come from the same machine.
    f.callbackFrom = "127.0.0.2";
    StartSim(f);
    ShowRecord show = News();
    std::string log;
    TransferResult r = Store(Request(), show, &log);
    // The refusal does not end the wait: the transfer goes on to take the right connection and
    // completes.
    EXPECT_EQ(r.status, TransferStatus::kDone) << log;
    EXPECT_NE(log.find("Refused a data connection from 127.0.0.2: it is not the TiVo (127.0.0.1).\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(test::ReadFile(r.path) == test::ReadFile(SampleRecording()));
}

TEST_F(Transfer, PartsAreStreamedOneAfterAnother) {
    AddShow("a.ty", "Title=Part\nFSID=10\n");
    AddShow("b.ty", "Title=Part\nFSID=12\n");
    StartSim();
    ShowRecord show;
    show.Title = "Parts";
    TransferRequest req = Request(SocketMode::kOneConnection);
    // The slash separates the two parts. Both are the sample recording, so the single output file
    // must be exactly twice its size.
    req.fsids = "10/12";
    req.naming = {};
    std::string log;
    TransferResult r = Store(req, show, &log);
    EXPECT_EQ(r.status, TransferStatus::kDone) << log;
    EXPECT_EQ(fs::file_size(r.path), 2 * fs::file_size(SampleRecording()));
}

TEST_F(Transfer, ShortWriteEndsTheTransferAndKeepsWhatWasWritten) {
    AddShow("news.ty", kNews);
    StartSim();
    ShowRecord show = News();
    // A file size limit makes the disk take less than a chunk part-way.
    struct sigaction ignore {}, old {};
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write come back short,
    // which is the case under test.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit before {};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    // Room for three whole chunks and 1000 bytes of the fourth, 394216 in total. Just the soft
    // limit is lowered, so it can be raised again afterwards.
    small.rlim_cur = 3 * 131072 + 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    // The window shows the short write in a warning box too.
    struct WarnRecorder : StringReport {
        // Collects warnings apart from the log, so the test can tell that the message reached
        // both.
        void Warn(std::string_view text) override { warnings.append(text); }
        std::string warnings;
    } report;
    Trace trace(&report);
    std::atomic<bool> running{true};
    // Called directly rather than through Store(), which would use a report of its own.
    TransferResult r = StoreTransfer(Request(), show, trace, running);
    // The limit and the signal action hold for the whole process, so both are put back before the
    // checks; otherwise later tests would run into them.
    setrlimit(RLIMIT_FSIZE, &before);
    sigaction(SIGXFSZ, &old, nullptr);
    const std::string& log = report.log;
    // Equality, not a search: the warning must come exactly once.
    EXPECT_EQ(report.warnings, "ERROR: Tried to write 131072 bytes to disk and wrote 1000 instead!!!\n");
    EXPECT_EQ(r.status, TransferStatus::kWriteFailed) << log;
    EXPECT_NE(log.find("ERROR: Tried to write 131072 bytes to disk and wrote 1000 instead!!!\n"), std::string::npos)
        << log;
    // The 1000 bytes of the cut chunk stay in the file, unlike the partial chunk of a stream that
    // ends early.
    EXPECT_EQ(fs::file_size(r.path), 3u * 131072 + 1000);
}

TEST_F(Transfer, ConnectFailuresAndUnwritableOutput) {
    StartSim();
    ShowRecord show;
    show.Title = "x";
    TransferRequest req = Request();
    // This directory is not created, so the connection succeeds but opening the output fails.
    req.outputDir = out_.File("missing") + "/";
    req.fsids = "1";
    std::string log;
    EXPECT_EQ(Store(req, show, &log).status, TransferStatus::kNoOutput) << log;
    EXPECT_NE(log.find("Could not open an output file!"), std::string::npos) << log;
    req.server.port = 1;  // nobody listens
    // The output directory is still missing, so this also fixes the order: a failed connection is
    // reported before the output is tried.
    EXPECT_EQ(Store(req, show, &log).status, TransferStatus::kNoConnection);
    EXPECT_NE(log.find("Could not connect!"), std::string::npos) << log;
}

// A server that takes the Delete request and never answers: Abort ends the
// wait at once instead of after the stall limit.
TEST(DeleteShows, StopEndsTheWaitForASilentServer) {
    // Nothing accepts on this socket. The system still completes the connection from the listen
    // queue, so the request can be sent and then waits for an answer.
    Socket silent = OpenListenSocket("127.0.0.1", 0, nullptr);
    ASSERT_TRUE(silent);
    std::string address;
    uint16_t port = 0;
    ASSERT_TRUE(LocalEndpoint(silent.fd(), address, port));
    ShowRecord show;
    show.Title = "News";
    show.FSID = "1234";
    ShowTable table;
    StringReport report;
    Trace log(&report);
    std::atomic<bool> running{true};
    std::thread stop([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        running = false;
    });
    const auto t0 = std::chrono::steady_clock::now();
    // The stall limit is 30 seconds and the flag falls after 300 ms, so returning within 3 seconds
    // can only come from the flag.
    EXPECT_EQ(DeleteShows({"127.0.0.1", port, 30}, {&show}, table, log, &running), -1) << report.log;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << report.log;
    stop.join();
}

TEST_F(Transfer, ShowListsOfManyShowsAndOversizedOnes) {
    // Numbers from 1000 to 1299 have four digits each, so sorting by name and by number gives the
    // same order and the last show is show1299.
    for (int i = 0; i < 300; ++i) test::WriteText(dir_ / ("show" + std::to_string(1000 + i) + ".ty"), "");
    StartSim();
    TivoServer server{"127.0.0.1", sim_.port(), 2};
    ShowTable t;
    StringReport report;
    Trace log(&report);
    ASSERT_EQ(ReadShowList(server, t, log), 0) << report.log;
    ASSERT_EQ(t.shows.size(), 300u);
    EXPECT_EQ(t.shows[299].Title, "show1299");
    // Stream numbers rise by two for each show: the first has 1001 and the one at index 299 has
    // 1599.
    EXPECT_EQ(t.shows[299].TyStream, std::to_string(1001 + 2 * 299));

    struct Case {
        size_t shows;
        size_t expected;
        const char* message;
    } cases[] = {
        {2100, 2048, "The show list holds more than 2048 shows: the last 52 are left out.\n"},
        {120000, 2048, "The show list is larger than 16 MiB: it is cut after"},
    };
    for (const Case& c : cases) {
        tivosim::Faults f;
        f.oversizedList = c.shows;
        RestartSim(f);
        StringReport r2;
        Trace log2(&r2);
        // `server` was filled in before the restart, so its port has to be refreshed.
        server.port = sim_.port();
        ASSERT_EQ(ReadShowList(server, t, log2), 0) << r2.log;
        // The table is reused from the earlier reads, so the size also shows that old entries are
        // replaced and not added to.
        EXPECT_EQ(t.shows.size(), c.expected);
        EXPECT_FALSE(t.complete());
        // The front of the list is kept: 2048 shows counted from 100000 end at 102047.
        EXPECT_EQ(t.shows.back().FSID, std::to_string(100000 + c.expected - 1));
        EXPECT_NE(r2.log.find(c.message), std::string::npos) << r2.log;
    }
}

TEST_F(Transfer, AutoKeyFileFollowsTheStoredFile) {
    AddShow("news.ty", kNews);
    StartSim();
    ShowRecord show = News();
    // RunTransfer covers the whole job, so the key file is made from the stored file's path
    // without a further call.
    TransferJob job;
    job.request = Request();
    job.autoKeyFiles = true;
    StringReport report;
    std::atomic<bool> running{true};
    TransferResult r = RunTransfer(job, show, &report, running);
    // Key file checks make sense only for a complete transfer, so the test stops here on any other
    // status.
    ASSERT_EQ(r.status, TransferStatus::kDone) << report.log;
    EXPECT_NE(report.log.find("Generating KeyFrame File: " + r.path + "\n"), std::string::npos) << report.log;
    EXPECT_TRUE(fs::exists(r.path + ".key")) << report.log;
}

}  // namespace
}  // namespace velmora::nettest
