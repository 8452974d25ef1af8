// When received bytes arrived: the input queue keeps each delivery's time
// beside its bytes, and every backend stamps what it takes in when it takes
// it in (the kernel read, the cable's carry, the socket's receive), not when
// somebody asks or reads.

#include "common/PtyPair.h"
#include "common/ScriptServer.h"
#include "platform/ports/PortOpen.h"
#include "platform/serial/ArrivalMarks.h"
#include "platform/serial/ByteQueue.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/VirtualCable.h"
#include "platform/serial/serial_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace serialtest;

namespace {

int64_t Oldest(THandle h) {
    int64_t t = -1;
    EXPECT_TRUE(OldestInputArrival(h, t));
    return t;
}

std::string ReadExactly(THandle h, uint32_t count) {
    std::string buf(count, '\0');
    TOverlapped ov;
    uint32_t n = 0;
    EXPECT_TRUE(ReadFile(h, buf.data(), count, &n, &ov));
    buf.resize(n);
    return buf;
}

TEST(ArrivalMarks, TheQueueTellsWhenItsOldestByteCame) {
    // One step on a queue of 8: push n bytes that came at t, pop n, clear
    // or resize; then the oldest byte's time and the queued count.
    enum TOp { Push, Pop, Clear, Resize };
    struct Step {
        TOp op;
        size_t n;
        int64_t t;
        int64_t oldest;
        size_t size;
    };
    const Step steps[] = {
        {Pop, 1, 0, 0, 0},       // nothing queued: no time
        {Push, 3, 100, 100, 3},
        {Push, 2, 200, 100, 5},
        {Pop, 2, 0, 100, 3},     // a delivery partly taken keeps its time
        {Pop, 1, 0, 200, 2},
        {Push, 1, 200, 200, 3},  // the same time joins the delivery before
        {Push, 9, 300, 200, 8},  // only what fits is queued, and counted
        {Pop, 3, 0, 300, 5},
        {Resize, 4, 0, 300, 5},  // smaller than what is queued: all is kept
        {Pop, 4, 0, 300, 1},
        {Resize, 16, 0, 300, 1},
        {Push, 2, 400, 300, 3},
        {Pop, 1, 0, 400, 2},
        {Clear, 0, 0, 0, 0},
        {Push, 1, 500, 500, 1},  // after a clear, counted afresh
        {Pop, 5, 0, 0, 0},
    };
    TByteQueue q(8);
    const std::vector<uint8_t> bytes(16, 0x55);
    std::vector<uint8_t> out(16);
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        switch (s.op) {
            case Push: q.Push(bytes.data(), s.n, s.t); break;
            case Pop: q.Pop(out.data(), s.n); break;
            case Clear: q.Clear(); break;
            case Resize: q.SetCapacity(s.n); break;
        }
        EXPECT_EQ(q.OldestArrival(), s.oldest) << "step " << i;
        EXPECT_EQ(q.Size(), s.size) << "step " << i;
    }

    // Many deliveries, the ring of marks growing while its front has moved
    // on: each byte still reads as its own delivery's.
    TByteQueue many(256);
    for (int64_t t = 1; t <= 10; ++t) many.Push(bytes.data(), 1, t);
    many.Pop(out.data(), 5);
    for (int64_t t = 11; t <= 100; ++t) many.Push(bytes.data(), 1, t);
    for (int64_t t = 6; t <= 100; ++t) {
        ASSERT_EQ(many.OldestArrival(), t);
        many.Pop(out.data(), 1);
    }
    EXPECT_EQ(many.OldestArrival(), 0);

    // Past its limit a delivery joins the newest one: a queue left unread
    // keeps a bounded number of marks, the late bytes reading early.
    TArrivalMarks marks;
    const auto limit = static_cast<int64_t>(TArrivalMarks::kMaxMarks);
    for (int64_t t = 1; t <= limit + 1; ++t) marks.Add(1, t);
    marks.Drop(static_cast<size_t>(limit - 1));
    EXPECT_EQ(marks.Oldest(), limit);
    EXPECT_EQ(marks.OldestRun(), 2u);
}

// A backend's device and the far end that feeds it.
struct TFeed {
    std::function<THandle()> open;
    std::function<bool(const std::string&)> send;
};

struct TBackend {
    const char* name;
    std::function<TFeed()> make;
};

// Keeps what a backend's far end needs alive for the test.
struct TFarEnds {
    std::unique_ptr<testcommon::TPtyPair> pty;
    std::shared_ptr<TVirtualCable> cable;
    THandle cableFar = INVALID_HANDLE_VALUE;
    std::unique_ptr<testcommon::TScriptServer> server;
    ~TFarEnds() {
        if (cableFar != INVALID_HANDLE_VALUE) CloseHandle(cableFar);
        ::unsetenv("ZELVIK_COM71");
    }
};

THandle OpenMapped(const std::string& mapping, uint32_t inQueue) {
    ::setenv("ZELVIK_COM71", mapping.c_str(), 1);
    THandle h = CreateFileA("COM71");
    if (h == INVALID_HANDLE_VALUE) return h;
    EXPECT_TRUE(SetCommTimeouts(h, ImmediateReads()));
    EXPECT_TRUE(SetupComm(h, inQueue, 4096));
    EXPECT_TRUE(SetCommMask(h, 0x01B9));
    return h;
}

std::vector<TBackend> Backends(TFarEnds& far, uint32_t inQueue) {
    return {
        {"pty",
         [&far, inQueue] {
             far.pty = std::make_unique<testcommon::TPtyPair>(testcommon::TPtyOptions{.Raw = true});
             return TFeed{[&far, inQueue] { return OpenMapped(far.pty->SlavePath(), inQueue); },
                          [&far](const std::string& s) { return far.pty->Send(s); }};
         }},
        {"cable",
         [&far, inQueue] {
             static int n = 0;
             const std::string name = "arrival-" + std::to_string(++n);
             far.cable = TVirtualCable::Get(name);
             far.cableFar = far.cable->Open(TVirtualCable::EndB);
             return TFeed{[name, inQueue] { return OpenMapped("cable:" + name + ":A", inQueue); },
                          [&far](const std::string& s) { return WriteWait(far.cableFar, s) == s.size(); }};
         }},
        {"remote",
         [&far, inQueue] {
             far.server = std::make_unique<testcommon::TScriptServer>(testcommon::TScriptServer::TMode::Answering);
             return TFeed{[&far, inQueue] { return OpenMapped(far.server->Mapping(), inQueue); },
                          [&far](const std::string& s) {
                              return far.server->Send(std::vector<uint8_t>(s.begin(), s.end()));
                          }};
         }},
    };
}

TEST(Arrival, EachBackendStampsItsBytesWhenTheyCome) {
    for (size_t i = 0; i < 3; ++i) {
        TFarEnds far;
        const TBackend backend = Backends(far, 8192)[i];
        SCOPED_TRACE(backend.name);
        const TFeed feed = backend.make();
        THandle dev = feed.open();
        ASSERT_NE(dev, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_EQ(Oldest(dev), 0);

        // Two deliveries, each between the moment it was sent and the
        // moment it was seen queued.
        const int64_t sent1 = ArrivalNow();
        ASSERT_TRUE(feed.send("abc"));
        ASSERT_TRUE(WaitUntil([&] { return InQueue(dev) == 3; }));
        const int64_t seen1 = ArrivalNow();
        const int64_t sent2 = ArrivalNow();
        ASSERT_TRUE(feed.send("de"));
        ASSERT_TRUE(WaitUntil([&] { return InQueue(dev) == 5; }));
        const int64_t seen2 = ArrivalNow();

        // Asking reads no clock: the first delivery's time, however late.
        const int64_t first = Oldest(dev);
        EXPECT_GE(first, sent1);
        EXPECT_LE(first, seen1);
        EXPECT_EQ(Oldest(dev), first);
        EXPECT_EQ(ReadExactly(dev, 2), "ab");
        EXPECT_EQ(Oldest(dev), first);
        EXPECT_EQ(ReadExactly(dev, 1), "c");
        const int64_t second = Oldest(dev);
        EXPECT_GE(second, sent2);
        EXPECT_LE(second, seen2);
        EXPECT_EQ(ReadExactly(dev, 2), "de");
        EXPECT_EQ(Oldest(dev), 0);

        // A purge takes the times with the bytes.
        ASSERT_TRUE(feed.send("fg"));
        ASSERT_TRUE(WaitUntil([&] { return InQueue(dev) == 2; }));
        EXPECT_NE(Oldest(dev), 0);
        ASSERT_TRUE(PurgeComm(dev, PURGE_RXCLEAR));
        EXPECT_EQ(Oldest(dev), 0);
        CloseHandle(dev);
    }
}

TEST(Arrival, RemoteBytesHeldBackForAFullQueueKeepTheirReceiveTime) {
    // The remote port holds what its queue cannot take and delivers it as
    // room is made; those bytes came with the receive, not with the room.
    TFarEnds far;
    const TFeed feed = Backends(far, 16)[2].make();
    THandle dev = feed.open();
    ASSERT_NE(dev, INVALID_HANDLE_VALUE) << GetLastError();
    const int64_t sent = ArrivalNow();
    ASSERT_TRUE(feed.send(std::string(40, 'x')));
    ASSERT_TRUE(WaitUntil([&] { return InQueue(dev) == 16; }));
    const int64_t seen = ArrivalNow();
    EXPECT_EQ(ReadExactly(dev, 16), std::string(16, 'x'));
    ASSERT_TRUE(WaitUntil([&] { return InQueue(dev) == 16; }));
    const int64_t held = Oldest(dev);
    EXPECT_GE(held, sent);
    EXPECT_LE(held, seen);
    CloseHandle(dev);
}

}  // namespace
