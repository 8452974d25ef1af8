// The capture's writer thread: events go out in order whatever the target,
// a FIFO without a reader is waited for, a reader that stalls costs dropped
// events (counted, and noted once it catches up) rather than a wait, a file
// deleted or replaced is begun anew or stops the capture, and a sync or
// close that fails at the end is reported.

#include "session/CaptureReader.h"
#include "session/CaptureThread.h"

#include "common/FifoReader.h"
#include "common/PollUntil.h"
#include "common/SyncFault.h"
#include "common/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iostream>

using testcommon::PollUntil;
using testcommon::TFifoReader;
using testcommon::TTempFolder;

namespace {

constexpr std::chrono::seconds kWait{5};

TSessionEvent Numbered(int n, size_t size = 16) {
    std::string bytes = "#" + std::to_string(n) + ":";
    bytes.resize(std::max(size, bytes.size()), 'x');
    return {1'700'000'000'000'000'000 + n * int64_t{1'000'000}, static_cast<uint8_t>(n % 2), 3,
            TSessionKind::Received, 0, bytes};
}

struct TRead {
    std::vector<TSessionEvent> Events;
    std::string Error;
    bool Truncated = false;
};

TRead ReadFile(const std::string& path) {
    TCaptureReader reader(path);
    TRead r;
    while (std::optional<TSessionEvent> e = reader.Next()) r.Events.push_back(*e);
    r.Error = reader.Error();
    r.Truncated = reader.Truncated();
    return r;
}

TRead ReadBytes(const TTempFolder& folder, const std::string& bytes) {
    const std::string path = folder.File("stream-copy.pcapng");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return ReadFile(path);
}

// The thread with a recorder of its news.
struct TCapture {
    explicit TCapture(const std::string& path, size_t queueBytes = TCaptureThread::kDefaultQueueBytes)
        : Thread(std::make_unique<TCaptureWriter>(path, "Zelvik test"), [this] { Notified = true; }, queueBytes) {}
    // Waits for news and gathers them.
    bool WaitFor(bool TCaptureNews::*what) {
        return PollUntil(
            [&] {
                const TCaptureNews n = Thread.TakeNews();
                News.Dropping |= n.Dropping;
                News.Renewed |= n.Renewed;
                News.Ended |= n.Ended;
                return News.*what;
            },
            kWait);
    }
    std::atomic<bool> Notified{false};
    TCaptureNews News;
    TCaptureThread Thread;
};

}  // namespace

TEST(CaptureThread, EventsGoOutInOrderIntoAFileOrAReadFifo) {
    TTempFolder folder("capture-thread");
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "file");
        const std::string path = folder.File(fifo ? "live.fifo" : "file.pcapng");
        std::unique_ptr<TFifoReader> reader;
        if (fifo) {
            TFifoReader::Make(path);
            reader = std::make_unique<TFifoReader>(path, false);
        }
        TCapture capture(path);
        ASSERT_TRUE(capture.Thread.Start()) << capture.Thread.Error();
        for (int i = 0; i < 500; ++i) capture.Thread.Write(Numbered(i, 1 + i * 7));
        EXPECT_TRUE(capture.Thread.Stop()) << capture.Thread.Error();
        EXPECT_EQ(capture.Thread.Files(), std::vector<std::string>{path});
        EXPECT_EQ(capture.Thread.Dropped(), 0u);
        EXPECT_FALSE(capture.Notified);
        if (reader) {
            ASSERT_TRUE(PollUntil([&] { return reader->Ended(); }, kWait));
        }
        const TRead read = reader ? ReadBytes(folder, reader->Bytes()) : ReadFile(path);
        EXPECT_EQ(read.Error, "");
        EXPECT_FALSE(read.Truncated);
        ASSERT_EQ(read.Events.size(), 500u);
        for (int i = 0; i < 500; ++i) EXPECT_EQ(read.Events[i].Bytes, Numbered(i, 1 + i * 7).Bytes) << i;
    }
}

TEST(CaptureThread, AFifoWithoutAReaderIsWaitedForAndAStopEndsTheWait) {
    TTempFolder folder("capture-thread");
    const std::string path = folder.File("later.fifo");
    TFifoReader::Make(path);
    {
        TCapture capture(path);
        ASSERT_TRUE(capture.Thread.Start()) << capture.Thread.Error();
        EXPECT_TRUE(capture.Thread.WaitingForReader());
        capture.Thread.Write(Numbered(1));
        capture.Thread.Write(Numbered(2));
        TFifoReader reader(path, false);
        ASSERT_TRUE(PollUntil([&] { return !capture.Thread.WaitingForReader(); }, kWait));
        capture.Thread.Write(Numbered(3));
        EXPECT_TRUE(capture.Thread.Stop()) << capture.Thread.Error();
        ASSERT_TRUE(PollUntil([&] { return reader.Ended(); }, kWait));
        const TRead read = ReadBytes(folder, reader.Bytes());
        EXPECT_EQ(read.Error, "");
        ASSERT_EQ(read.Events.size(), 3u);
        EXPECT_EQ(read.Events[2].Bytes, Numbered(3).Bytes);
    }
    // Nobody ever comes: the stop does not wait for anybody.
    TCapture capture(path);
    ASSERT_TRUE(capture.Thread.Start());
    capture.Thread.Write(Numbered(1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(capture.Thread.Stop()) << capture.Thread.Error();
    std::cout << "stop with no reader: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
              << " ms" << std::endl;
    EXPECT_FALSE(capture.Notified);
}

// The reader comes but takes nothing: the pipe fills, then the queue, and
// what comes beyond it is dropped; once the reader has caught up, a note
// with the count stands where the dropped events would have.
TEST(CaptureThread, AStalledReaderCostsDroppedEventsThatANoteCounts) {
    TTempFolder folder("capture-thread");
    const std::string path = folder.File("stalled.fifo");
    TFifoReader::Make(path);
    TFifoReader reader(path, true);
    // Half of it is more than the FIFO holds: once full, the queue cannot
    // get down to half before the reader reads.
    TCapture capture(path, 256 * 1024);
    ASSERT_TRUE(capture.Thread.Start()) << capture.Thread.Error();
    const int written = 2000;
    for (int i = 0; i < written; ++i) capture.Thread.Write(Numbered(i, 1024));
    ASSERT_TRUE(capture.WaitFor(&TCaptureNews::Dropping));
    const uint64_t dropped = capture.Thread.Dropped();
    EXPECT_GT(dropped, 0u);
    EXPECT_LT(dropped, uint64_t{written});
    const size_t kept = written - dropped;

    reader.Resume();
    // Everything queued has reached the reader.
    ASSERT_TRUE(PollUntil([&] { return ReadBytes(folder, reader.Bytes()).Events.size() == kept; }, kWait));
    capture.Thread.Write(Numbered(written));
    EXPECT_TRUE(capture.Thread.Stop()) << capture.Thread.Error();
    ASSERT_TRUE(PollUntil([&] { return reader.Ended(); }, kWait));
    EXPECT_EQ(capture.Thread.Dropped(), dropped);
    // Told once, however many were dropped.
    EXPECT_FALSE(capture.Thread.TakeNews().Dropping);

    const TRead read = ReadBytes(folder, reader.Bytes());
    EXPECT_EQ(read.Error, "");
    EXPECT_FALSE(read.Truncated);
    ASSERT_EQ(read.Events.size(), kept + 2);
    for (size_t i = 0; i < kept; ++i) ASSERT_EQ(read.Events[i].Bytes, Numbered(static_cast<int>(i), 1024).Bytes) << i;
    const TSessionEvent& note = read.Events[kept];
    EXPECT_EQ(note.Kind, TSessionKind::Note);
    EXPECT_EQ(note.Value, dropped);
    EXPECT_EQ(note.Bytes, "pominięte zdarzenia: " + std::to_string(dropped) + " (zapis nie nadążał)");
    EXPECT_EQ(read.Events[kept + 1].Bytes, Numbered(written).Bytes);
}

// A stop while still dropping notes the count at the end.
TEST(CaptureThread, AStopWhileDroppingNotesTheCountLast) {
    TTempFolder folder("capture-thread");
    const std::string path = folder.File("stalled.fifo");
    TFifoReader::Make(path);
    TFifoReader reader(path, true);
    TCapture capture(path, 256 * 1024);
    ASSERT_TRUE(capture.Thread.Start()) << capture.Thread.Error();
    for (int i = 0; i < 500; ++i) capture.Thread.Write(Numbered(i, 1024));
    ASSERT_TRUE(capture.WaitFor(&TCaptureNews::Dropping));
    capture.Thread.RequestStop(std::chrono::seconds(30));
    reader.Resume();
    EXPECT_TRUE(capture.Thread.Stop()) << capture.Thread.Error();
    ASSERT_TRUE(PollUntil([&] { return reader.Ended(); }, kWait));
    const TRead read = ReadBytes(folder, reader.Bytes());
    EXPECT_EQ(read.Error, "");
    ASSERT_FALSE(read.Events.empty());
    EXPECT_EQ(read.Events.back().Kind, TSessionKind::Note);
    EXPECT_EQ(read.Events.back().Value, capture.Thread.Dropped());
    EXPECT_EQ(read.Events.size(), 500 - capture.Thread.Dropped() + 1);
}

// A reader that stalls for good: the stop gives the rest up after its
// patience, and a reader that leaves ends the capture with the reason.
TEST(CaptureThread, AReaderThatStallsOrLeavesEndsTheCapture) {
    TTempFolder folder("capture-thread");
    const std::string path = folder.File("stalled.fifo");
    TFifoReader::Make(path);
    {
        TFifoReader reader(path, true);
        TCapture capture(path, 1 << 20);
        ASSERT_TRUE(capture.Thread.Start()) << capture.Thread.Error();
        for (int i = 0; i < 200; ++i) capture.Thread.Write(Numbered(i, 1024));
        capture.Thread.RequestStop(std::chrono::milliseconds(200));
        ASSERT_TRUE(capture.Thread.WaitStopped(kWait));
        EXPECT_TRUE(capture.Thread.Stop()) << capture.Thread.Error();
    }
    TFifoReader reader(path, false);
    TCapture capture(path);
    ASSERT_TRUE(capture.Thread.Start()) << capture.Thread.Error();
    capture.Thread.Write(Numbered(1));
    ASSERT_TRUE(PollUntil([&] { return !reader.Bytes().empty(); }, kWait));
    reader.Leave();
    // The write that finds nobody fails (no SIGPIPE ends the program).
    capture.Thread.Write(Numbered(2));
    ASSERT_TRUE(capture.WaitFor(&TCaptureNews::Ended));
    EXPECT_FALSE(capture.Thread.Stop());
    EXPECT_EQ(capture.Thread.Error(), path + ": " + std::strerror(EPIPE));
}

TEST(CaptureThread, AFileDeletedIsBegunAgainAndAFolderInItsPlaceEndsTheCapture) {
    TTempFolder folder("capture-thread");
    const std::string path = folder.File("session.pcapng");
    TCapture capture(path);
    ASSERT_TRUE(capture.Thread.Start()) << capture.Thread.Error();
    capture.Thread.Write(Numbered(1));
    ASSERT_TRUE(PollUntil([&] { return ReadFile(path).Events.size() == 1; }, kWait));

    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(capture.WaitFor(&TCaptureNews::Renewed));
    EXPECT_TRUE(PollUntil([&] { return ReadFile(path).Error.empty(); }, kWait));
    capture.Thread.Write(Numbered(2));
    ASSERT_TRUE(PollUntil([&] { return ReadFile(path).Events.size() == 1; }, kWait));
    EXPECT_EQ(ReadFile(path).Events[0].Bytes, Numbered(2).Bytes);

    // Renamed away and a folder put in its place: no file can be begun.
    ASSERT_EQ(::rename(path.c_str(), folder.File("moved.pcapng").c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_TRUE(capture.WaitFor(&TCaptureNews::Ended));
    EXPECT_FALSE(capture.Thread.Stop());
    EXPECT_EQ(capture.Thread.Error(), path + ": " + std::strerror(EISDIR));
    EXPECT_EQ(capture.Thread.Files(), std::vector<std::string>{path});
    EXPECT_EQ(ReadFile(folder.File("moved.pcapng")).Events.size(), 1u);
}

TEST(CaptureThread, ASyncOrCloseThatFailsAtTheStopIsReported) {
    TTempFolder folder("capture-thread");
    for (const auto call : {testcommon::TSyncFault::TCall::Sync, testcommon::TSyncFault::TCall::Close}) {
        const std::string path = folder.File(call == testcommon::TSyncFault::TCall::Sync ? "sync.pcapng" : "close.pcapng");
        SCOPED_TRACE(path);
        TCapture capture(path);
        ASSERT_TRUE(capture.Thread.Start()) << capture.Thread.Error();
        capture.Thread.Write(Numbered(1));
        const testcommon::TSyncFault fault(path, call);
        EXPECT_FALSE(capture.Thread.Stop());
        EXPECT_EQ(capture.Thread.Error(), path + ": " + std::strerror(EIO));
        EXPECT_FALSE(capture.Notified);
    }
}
