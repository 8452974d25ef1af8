// The window under sustained traffic: panel A opened and closed over and
// over while the far end floods and moves its lines, closed in the middle of
// a stream (also from inside its own data handler), taken down while
// receiving, and sending a paced row while data and line changes stream in.
// Panel A's COM1 is one end of the window's virtual cable; the test plays
// the other end.

#include "far_end.h"
#include "window_fixture.h"

#include "common/ProcessThreads.h"
#include "platform/system/Application.h"

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The process's threads but for the toolkit's pooled helpers, which come and
// go on their own.
size_t ThreadCount() {
    size_t n = 0;
    for (const testcommon::TThreadInfo& t : testcommon::Threads()) n += t.Name.rfind("Thread (pooled)", 0) != 0;
    return n;
}

bool IsLineReport(const std::string& line) {
    return line == "CTS=0" || line == "CTS=1" || line == "DSR=0" || line == "DSR=1";
}

// The far end floods from its own thread: the stream as fast as the cable
// takes it (bytes the panel's full queue cannot take are lost on the line),
// with RTS and DTR, the panel's CTS and DSR, toggling as it goes.
class TFlood {
public:
    explicit TFlood(const std::string& cable) : FFar(cable) {
        FThread = std::thread([this] { Run(); });
    }
    ~TFlood() {
        FQuit = true;
        FThread.join();
    }

private:
    void Run() {
        std::string chunk(97, '\0');
        size_t next = 0;
        for (unsigned round = 0; !FQuit; ++round) {
            for (char& c : chunk) c = StreamByte(next++);
            FFar.Send(chunk);
            if (round % 8 == 0) FFar.SetRts(round / 8 % 2 != 0);
            if (round % 12 == 0) FFar.SetDtr(round / 12 % 2 != 0);
            // About 400 KB/s: more than the panel takes in the sanitizer
            // builds, while leaving the cable's lock to the port now and then.
            if (round % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    TFarEnd FFar;
    std::atomic<bool> FQuit{false};
    std::thread FThread;
};

class SoakTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Count the data events panel A handles, then handle them as before.
        auto handler = Form->Port1->OnDataReceived;
        Form->Port1->OnDataReceived = [this, handler](TObject* sender, int32_t count) {
            handler(sender, count);
            ++DataEvents;
            if (OnData) OnData();
        };
    }
    void TearDown() override {
        if (Form) Form->PanelA().Close->click();
        WindowTest::TearDown();
    }

    void Open() {
        Form->PanelA().Open->click();
        ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().back());
    }
    bool WaitForDataEvents(int n) {
        const int target = DataEvents + n;
        return WaitUntil([&] { return DataEvents >= target; }, 20000);
    }
    // After the traffic: a clean exchange both ways.
    void ExpectBothWays() {
        TFarEnd far(Cable);
        ASSERT_TRUE(far.IsOpen());
        Form->PanelA().LOG->clear();
        ASSERT_TRUE(far.Send("quiet now"));
        ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 9));
        EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), "quiet now");
        Form->PanelA().SEND->SetText("and back");
        Form->PanelA().Send->click();
        ASSERT_TRUE(far.WaitReceived(8));
        EXPECT_EQ(far.Received(), "and back");
    }

    int DataEvents = 0;
    std::function<void()> OnData;
};

TEST_F(SoakTest, OpenAndCloseAHundredTimesUnderFlood) {
    Form->PanelA().TOLOG->setChecked(true);
    // The count once the program has made what it keeps for the whole run.
    ASSERT_NO_FATAL_FAILURE(Open());
    Form->PanelA().Close->click();
    const size_t threads = ThreadCount();
    {
        TFlood flood(Cable);
        for (int cycle = 0; cycle < 100; ++cycle) {
            SCOPED_TRACE(cycle);
            ASSERT_NO_FATAL_FAILURE(Open());
            // Every fourth period closes at once, racing the threads' start;
            // the others once bytes are being shown.
            if (cycle % 4 != 0) {
                ASSERT_TRUE(WaitForDataEvents(2));
            }
            Form->PanelA().Close->click();
            ASSERT_FALSE(Form->Port1->GetActive());
            ASSERT_TRUE(Form->PanelA().Open->isEnabled());
        }
    }
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    // Every event ended with a whole line: nothing half-built is left over.
    EXPECT_EQ(LineBytes1, 0);
    for (const std::string& line : Lines(Form->PanelA().LOG))
        EXPECT_TRUE(IsDumpLine(line) || IsLineReport(line)) << line;
    std::string logged;
    EXPECT_TRUE(DecodePortLog(ReadFileBytes("port1.txt"), logged)) << "after " << logged.size();
    EXPECT_GT(logged.size(), 0u);
    // The worker threads of every open have gone.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; })) << ThreadCount() << " > " << threads;

    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(ExpectBothWays());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(SoakTest, ClosedWhileTheListFills) {
    TFlood flood(Cable);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(Open());
        ASSERT_TRUE(WaitForDataEvents(3));
        Form->PanelA().Close->click();
        // Events in flight at the close are dropped: the list stays as the
        // close left it.
        const std::string list = Form->PanelA().LOG->Text();
        ASSERT_TRUE(DrainUiQueue());
        EXPECT_EQ(Form->PanelA().LOG->Text(), list);
    }

    // "Zamknij" handled inside the data handler itself, while its event is
    // still being handed over: the close waits out the hand-over and ends.
    ASSERT_NO_FATAL_FAILURE(Open());
    bool closed = false;
    OnData = [&] {
        if (closed) return;
        closed = true;
        Form->PanelA().Close->click();
    };
    ASSERT_TRUE(WaitUntil([&] { return closed; }, 20000));
    OnData = nullptr;
    EXPECT_FALSE(Form->Port1->GetActive());
    const std::string list = Form->PanelA().LOG->Text();
    ASSERT_TRUE(DrainUiQueue());
    EXPECT_EQ(Form->PanelA().LOG->Text(), list);

    // Taken down while open and receiving.
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(WaitForDataEvents(2));
    Form.reset();
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

TEST_F(SoakTest, PacedRowWhileDataAndLineChangesStreamIn) {
    TFarEnd far(Cable);
    ASSERT_TRUE(far.IsOpen());
    ASSERT_NO_FATAL_FAILURE(Open());
    // The bytes go to the port log only; the list shows the line changes.
    Form->PanelA().NOSCR->setChecked(true);
    Form->PanelA().TOLOG->setChecked(true);
    // Narrow characters, so that the 60 fit on one row of the box.
    std::string row;
    for (size_t i = 0; i < 60; ++i) row += "il.:|!,;'"[i % 9];
    Form->PanelA().SEND->SetText(row);
    ASSERT_EQ(Form->PanelA().SEND->RowCount(), 1);
    Form->PanelA().Cykl->setText(QStringLiteral("10"));
    Form->PanelA().Cen->click();

    // The far end streams while the panel has room for it, so nothing is
    // lost on the line, and flips a line every 100 ms.
    size_t streamed = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 lastFlip = 0;
    bool rts = false;
    auto reports = [&] {
        size_t n = 0;
        for (const std::string& line : Lines(Form->PanelA().LOG)) n += IsLineReport(line);
        return n;
    };
    auto stream = [&] {
        if (Form->Port1->InBufUsed() < 4096) {
            std::string chunk(64, '\0');
            for (char& c : chunk) c = StreamByte(streamed++);
            EXPECT_TRUE(far.Send(chunk));
        }
        if (clock.elapsed() - lastFlip >= 100) {
            lastFlip = clock.elapsed();
            rts = !rts;
            if (rts) far.SetRts(!Form->Port1->GetModemStatus(1));
            else far.SetDtr(!Form->Port1->GetModemStatus(2));
        }
        far.Take();
    };

    ASSERT_TRUE(WaitUntil([&] { stream(); return PanelAPacing(*Form); }, 10000));
    Form->PanelA().Cen->click();  // no further rows; this one goes on
    ASSERT_FALSE(Form->Timer1->Enabled());
    // The row takes over 3 s of pauses, longer than a hand-over may wait;
    // the list keeps getting line reports meanwhile, and after it.
    const size_t atStart = reports();
    ASSERT_TRUE(WaitUntil([&] { stream(); return reports() >= atStart + 2; }, 20000));
    EXPECT_TRUE(PanelAPacing(*Form)) << "reported while the row was still going out";
    ASSERT_TRUE(WaitUntil([&] { stream(); return !PanelAPacing(*Form); }, 20000));
    const size_t atEnd = reports();
    ASSERT_TRUE(WaitUntil([&] { stream(); return reports() >= atEnd + 3; }, 20000));

    // The row went out whole, once; every streamed byte reached the log in
    // order.
    ASSERT_TRUE(far.WaitReceived(row.size() + 2)) << far.Received() << " / " << (Errors().empty() ? "" : Errors().front());
    EXPECT_EQ(far.Received(), row + "\r\n");
    EXPECT_EQ(SendIndex1, 1);
    std::string expected;
    for (size_t i = 0; i < streamed; ++i) expected.push_back(StreamByte(i));
    std::string logged;
    ASSERT_TRUE(WaitUntil([&] {
        logged.clear();
        return DecodePortLog(ReadFileBytes("port1.txt"), logged) && logged.size() >= streamed;
    }));
    EXPECT_EQ(logged.size(), streamed);
    EXPECT_TRUE(logged == expected) << "the log differs from the stream";
    EXPECT_GT(streamed, 1000u);
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

}  // namespace
