// Many open/close cycles while the far end floods a numbered stream and
// toggles its lines: the close never hangs, nothing leaks, and what arrives
// during each open period is a gap-free, in-order run of the stream.

#include "core_helpers.h"

#include "platform/serial/SerialDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <unistd.h>

using namespace coretest;

namespace {

constexpr int kCom = 47;
constexpr int kCycles = 200;

// Checks the bytes of one open period: each must follow its predecessor in
// the stream (the stream counts modulo 256).
class TPeriodChecker {
public:
    void NewPeriod() {
        std::lock_guard<std::mutex> lk(FLock);
        FStarted = false;
        FPeriodBytes = 0;
        ++FPeriod;
    }
    void Take(const uint8_t* data, size_t n) {
        std::lock_guard<std::mutex> lk(FLock);
        for (size_t i = 0; i < n; ++i) {
            if (FStarted && data[i] != FExpected && FFaults++ < 5)
                ADD_FAILURE() << "byte " << int(data[i]) << " where " << int(FExpected)
                              << " was due, in period " << FPeriod << " after " << FPeriodBytes + i
                              << " bytes";
            FStarted = true;
            FExpected = static_cast<uint8_t>(data[i] + 1);
        }
        FPeriodBytes += n;
        FTotal += n;
    }
    size_t PeriodBytes() const {
        std::lock_guard<std::mutex> lk(FLock);
        return FPeriodBytes;
    }
    size_t Total() const {
        std::lock_guard<std::mutex> lk(FLock);
        return FTotal;
    }

private:
    mutable std::mutex FLock;
    bool FStarted = false;
    uint8_t FExpected = 0;
    size_t FPeriodBytes = 0;
    size_t FTotal = 0;
    int FFaults = 0;
    int FPeriod = -1;
};

// The far end: writes the stream, and on the cable also toggles RTS and DTR.
class TFlood {
public:
    explicit TFlood(TCoreRig& rig) : FRig(rig), FStop(CreateEvent(true, false)) {
        FThread = std::thread([this] { FRig.Kind() == TLinkKind::Cable ? RunCable() : RunPty(); });
    }
    ~TFlood() {
        FQuit = true;
        SetEvent(FStop);
        FThread.join();
        CloseHandle(FStop);
    }
    size_t Sent() const { return FSent; }

private:
    void Fill(uint8_t* buf, size_t n) {
        for (size_t i = 0; i < n; ++i) buf[i] = FNext++;
    }

    void RunCable() {
        // Our end drives its RTS by handshake and the far end obeys CTS, so
        // a full input queue holds the far end back instead of losing bytes.
        THandle far = FRig.Far();
        DCB d = PlainDcb();
        d.Flags |= DCB_FOUTXCTSFLOW;
        SetCommState(far, d);
        OVERLAPPED ov{};
        ov.hEvent = CreateEvent(true, false);
        const THandle waits[2] = {FStop, ov.hEvent};
        uint8_t buf[97];
        for (unsigned round = 0; !FQuit; ++round) {
            Fill(buf, sizeof buf);
            uint32_t done = 0;
            ResetEvent(ov.hEvent);
            bool ok = WriteFile(far, buf, sizeof buf, &done, &ov);
            if (!ok && GetLastError() == ERROR_IO_PENDING) {
                if (WaitForMultipleObjects(2, waits, false, INFINITE) == WAIT_OBJECT_0) {
                    PurgeComm(far, PURGE_TXABORT | PURGE_TXCLEAR);
                    GetOverlappedResult(far, &ov, &done, true);
                    break;
                }
                ok = GetOverlappedResult(far, &ov, &done, true);
            }
            // A write that did not go out in full would break the stream.
            if (!ok || done != sizeof buf) {
                ADD_FAILURE() << "far-end write ended with " << done << " bytes";
                break;
            }
            FSent += done;
            if (round % 8 == 0) EscapeCommFunction(far, (round / 8) % 2 ? SETRTS : CLRRTS);
            if (round % 12 == 0) EscapeCommFunction(far, (round / 12) % 2 ? SETDTR : CLRDTR);
        }
        CloseHandle(ov.hEvent);
    }

    void RunPty() {
        const int fd = FRig.PtyMaster();
        uint8_t buf[97];
        size_t have = 0, off = 0;
        while (!FQuit) {
            if (off == have) {
                Fill(buf, sizeof buf);
                have = sizeof buf;
                off = 0;
            }
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            ssize_t n = write(fd, buf + off, have - off);
            if (n > 0) {
                off += static_cast<size_t>(n);
                FSent += static_cast<size_t>(n);
            }
        }
    }

    TCoreRig& FRig;
    THandle FStop;
    std::atomic<bool> FQuit{false};
    std::atomic<size_t> FSent{0};
    uint8_t FNext = 0;
    std::thread FThread;
};

class CoreSoak : public ::testing::TestWithParam<TLinkKind> {};

INSTANTIATE_TEST_SUITE_P(Links, CoreSoak, ::testing::Values(TLinkKind::Cable, TLinkKind::Pty),
                         [](const auto& info) { return LinkName(info.param); });

TEST_P(CoreSoak, OpenCloseCyclesUnderTraffic) {
    TCoreRig rig(GetParam(), kCom);
    TAfComPortCore& core = rig.Core();
    TPeriodChecker checker;
    std::atomic<bool> readOnUi{false};

    // A few reads per event: under a continuous flood "until empty" might
    // never end; what is left is announced again.
    auto readSome = [&] {
        uint8_t buf[1024];
        int32_t n;
        for (int i = 0; i < 4 && (n = core.ReadData(buf, sizeof buf)) > 0; ++i)
            checker.Take(buf, static_cast<size_t>(n));
    };
    // Half of the periods read on the event thread inside the callback, as a
    // linked dispatcher does; the other half hand every event to the
    // user-interface thread and read there, as the component does.
    rig.Recorder().SetReaction([&](const TRecordedEvent& e) {
        if (e.Kind != ceNeedReadData && !(e.Kind == ceLineEvent && (e.Data & EV_RXCHAR))) return;
        if (readOnUi) TUiThread::Instance().Send(readSome, 2000);
        else readSome();
    });

    DCB ours = PlainDcb();
    ours.Flags = (ours.Flags & ~DCB_FRTSCONTROL_MASK) | (RTS_CONTROL_HANDSHAKE << DCB_FRTSCONTROL_SHIFT);
    ASSERT_TRUE(rig.Open(ours));  // warm up the process's own threads
    rig.Close();

    TFlood flood(rig);
    const size_t threads = testcommon::ThreadCount();
    const size_t descriptors = testcommon::DescriptorCount();

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        checker.NewPeriod();
        readOnUi = cycle % 2 == 1;
        ASSERT_TRUE(rig.Open(ours)) << "cycle " << cycle;
        // Every fourth period closes at once, racing the threads' start.
        if (cycle % 4 != 0) {
            ASSERT_TRUE(WaitUntil([&] { return checker.PeriodBytes() >= 64; })) << "cycle " << cycle;
        }
        rig.Close();
        ASSERT_FALSE(core.PortOpen());
    }

    EXPECT_EQ(testcommon::ThreadCount(), threads);
    EXPECT_EQ(testcommon::DescriptorCount(), descriptors);
    EXPECT_GT(checker.Total(), 0u);
    EXPECT_GT(flood.Sent(), 0u);
    // After all this the port still opens and receives.
    checker.NewPeriod();
    ASSERT_TRUE(rig.Open(ours));
    EXPECT_TRUE(WaitUntil([&] { return checker.PeriodBytes() > 0; }));
    rig.Close();
}

}  // namespace
