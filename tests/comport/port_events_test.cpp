// Opening, closing, destruction and the delivery of the core's events to the
// user-interface thread, over the virtual cable.

#include "comport/port_test_support.h"
#include "common/ErrorBoxes.h"

#include "platform/serial/SerialDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace port_test;

namespace {

// Formats a value as uppercase hexadecimal without leading zeros, the form the log entries use;
// for example 0x1B9 gives "1B9". The 16-byte buffer holds all eight digits of any 32-bit value.
std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

// Adds an event log and a byte collector to the fixture that owns a port on the UI thread. Tests
// compare the log's strings, so the entry formats written here must match the ones
// ExpectWellFormed parses.
class PortEvents : public PortOnUiThread {
protected:
    // Logs every published event; OnDataReceived reads what it is told of.
    void LogEverything() {
        // The handlers are installed on the UI thread, where the port lives. They capture the
        // fixture by reference, so they must not run after it is gone.
        OnUi([&] {
            Port->OnSyncEvent = [&](TObject*, TAfCoreEvent kind, uint32_t data) {
                Log.Add("sync:" + std::to_string(kind) + ":" + Hex(data));
            };
            Port->OnDataReceived = [&](TObject*, int32_t count) {
                Log.Add("data:" + std::to_string(count));
                // With ReadInHandler false, the bytes stay queued in the port, which lets a test
                // check whether they are announced again.
                if (ReadInHandler) Received.Take(*Port, count);
            };
            Port->OnLineError = [&](TObject*, uint32_t errors) { Log.Add("err:" + Hex(errors)); };
            Port->OnCTSChanged = [&](TObject*) { Log.Add("cts"); };
            Port->OnDSRChanged = [&](TObject*) { Log.Add("dsr"); };
            Port->OnRINGDetected = [&](TObject*) { Log.Add("ring"); };
            Port->OnRLSDChanged = [&](TObject*) { Log.Add("rlsd"); };
            Port->OnOutBufFree = [&](TObject*) { Log.Add("outfree"); };
            Port->OnPortOpen = [&](TObject*) { Log.Add("open"); };
            Port->OnPortClose = [&](TObject*) { Log.Add("close"); };
        });
    }

    // The handlers write to these members while the test thread reads them, so the flag is atomic
    // and both collectors lock internally.
    TEventLog Log;
    std::atomic<bool> ReadInHandler{true};
    TReceivedBytes Received;
};

// Every handed-over event starts with OnSyncEvent; a line event then fires
// OnDataReceived (for EV_RXCHAR) and the line events of its word, in order.
void ExpectWellFormed(const std::vector<std::string>& log) {
    // "open" and "close" entries stand alone. Every other entry must be a sync entry followed by
    // exactly the entries its kind implies.
    size_t i = 0;
    while (i < log.size()) {
        const std::string& head = log[i];
        if (head == "open" || head == "close") {
            ++i;
            continue;
        }
        // A failed assertion in this void helper only returns from it, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to end the test.
        ASSERT_EQ(head.rfind("sync:", 0), 0u) << "event without OnSyncEvent first: " << head;
        // The kind is read as the single character after "sync:", and the data as hex from
        // position 7 on. Entries must therefore look like "sync:K:HEX" with K a single digit.
        const int kind = std::stoi(head.substr(5, 1));
        const uint32_t data = std::stoul(head.substr(7), nullptr, 16);
        std::vector<std::string> expected;
        // EV_RXCHAR and EV_ERR are matched by prefix only, because their count and error bits
        // vary. The checks are listed in the order the port fires the handlers.
        if (kind == ceLineEvent) {
            if (data & EV_RXCHAR) expected.push_back("data:");
            if (data & EV_ERR) expected.push_back("err:");
            if (data & EV_CTS) expected.push_back("cts");
            if (data & EV_DSR) expected.push_back("dsr");
            if (data & EV_RING) expected.push_back("ring");
            if (data & EV_RLSD) expected.push_back("rlsd");
        } else if (kind == ceNeedReadData) {
            // A read request carries its byte count, so the exact "data:" entry with that count
            // must follow.
            expected.push_back("data:" + std::to_string(data));
        } else if (kind == ceOutFree) {
            expected.push_back("outfree");
        }
        // Kinds not matched above expect nothing after their sync entry.
        ++i;
        for (const std::string& e : expected) {
            ASSERT_LT(i, log.size()) << "missing " << e << " after " << head;
            // rfind at position 0 returns 0 only when the entry begins with the expected text.
            EXPECT_EQ(log[i].rfind(e, 0), 0u)
                << "expected " << e << " after " << head << ", got " << log[i];
            ++i;
        }
    }
}

TEST_F(PortEvents, DataAndLineEventsArriveInOrder) {
    LogEverything();
    OnUi([&] { Port->Open(); });
    // Open fires OnPortOpen synchronously, so "open" is already in the log when OnUi returns.
    EXPECT_EQ(Log.Entries(), std::vector<std::string>{"open"});

    ASSERT_NO_FATAL_FAILURE(Link.Send("abc"));
    ASSERT_TRUE(WaitUntil([&] { return Received.Text() == "abc"; }));
    // The far end's RTS is our CTS, its DTR our DSR and RLSD.
    Link.Escape(CLRRTS);
    ASSERT_TRUE(Log.WaitFor("cts"));
    // Dropping the far end's DTR moves both our DSR and our RLSD, so the test waits for both
    // entries.
    Link.Escape(CLRDTR);
    ASSERT_TRUE(Log.WaitFor("dsr"));
    ASSERT_TRUE(Log.WaitFor("rlsd"));
    ASSERT_NO_FATAL_FAILURE(Link.Send("de"));
    ASSERT_TRUE(WaitUntil([&] { return Received.Text() == "abcde"; }));

    OnUi([&] { Port->Close(); });
    // Close also runs on the UI thread, so the log is complete once OnUi returns and must end with
    // "close".
    const auto log = Log.Entries();
    EXPECT_EQ(log.back(), "close");
    ASSERT_NO_FATAL_FAILURE(ExpectWellFormed(log));
}

TEST_F(PortEvents, ACombinedLineEventFiresDataFirstThenTheLinesInOrder) {
    LogEverything();
    OnUi([&] {
        Port->OnNonSyncEvent = [](TObject*, TAfCoreEvent, uint32_t) {};  // keeps real events away
        Port->Open();
        // Clearing after Open removes the "open" entry, leaving only what the direct dispatch
        // below fires.
        Log.Clear();
        // Nothing is queued: OnDataReceived still fires, with 0.
        Port->DispatchComEvent(ceLineEvent,
                               EV_RLSD | EV_RING | EV_DSR | EV_CTS | EV_ERR | EV_RXCHAR);
    });
    // The flags are given all at once, yet the handlers fire data first, then errors, CTS, DSR,
    // RING and RLSD. The entry is "err:0" because no line error was gathered.
    EXPECT_EQ(Log.Entries(), (std::vector<std::string>{"sync:1:1B9", "data:0", "err:0", "cts",
                                                       "dsr", "ring", "rlsd"}));
}

TEST_F(PortEvents, LineErrorsReachOnLineError) {
    LogEverything();
    OnUi([&] { Port->Open(); });
    // EndA is the port's end of the cable, so the errors arise on the port's side.
    Link.Cable().InjectLineErrors(TVirtualCable::EndA, CE_FRAME | CE_RXPARITY);
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& e : Log.Entries())
            if (e.rfind("err:", 0) == 0) return true;
        return false;
    }));
    // The errors of the EV_ERR event itself, not those of a later one.
    std::string first;
    // Takes the first err entry only, since a later line event may log different errors.
    for (const auto& e : Log.Entries())
        if (e.rfind("err:", 0) == 0) {
            first = e;
            break;
        }
    EXPECT_EQ(first, "err:" + Hex(CE_FRAME | CE_RXPARITY));
}

TEST_F(PortEvents, LineEventWithoutErrTakesTheErrorsSilently) {
    LogEverything();
    OnUi([&] {
        Port->OnNonSyncEvent = [](TObject*, TAfCoreEvent, uint32_t) {};  // keeps real events away
        Port->Open();
    });
    Link.Cable().InjectLineErrors(TVirtualCable::EndA, CE_FRAME);
    OnUi([&] {
        Port->InBufUsed();  // a status query gathers the device's errors
        Log.Clear();
        // A line event without EV_ERR clears the gathered error silently: ComError reads 0 and no
        // "err:" entry appears.
        Port->DispatchComEvent(ceLineEvent, EV_CTS);
        EXPECT_EQ(Port->Core()->ComError(), 0u);
    });
    EXPECT_EQ(Log.Entries(), (std::vector<std::string>{"sync:1:8", "cts"}));
}

TEST_F(PortEvents, UnreadBytesAreAnnouncedAgainByThePoll) {
    LogEverything();
    // While this is false, the handler logs each announcement but reads nothing, so the three
    // bytes stay queued.
    ReadInHandler = false;
    OnUi([&] { Port->Open(); });
    ASSERT_NO_FATAL_FAILURE(Link.Send("xyz"));
    // Waits for the sync entry carrying 3, the count of the unread bytes.
    ASSERT_TRUE(Log.WaitFor("sync:2:3"));
    // Once reading is allowed, the next announcement of the queued bytes reads "xyz".
    ReadInHandler = true;
    ASSERT_TRUE(WaitUntil([&] { return Received.Text() == "xyz"; }));
    ASSERT_NO_FATAL_FAILURE(ExpectWellFormed(Log.Entries()));
}

TEST_F(PortEvents, DrainedOutputFiresOnOutBufFree) {
    LogEverything();
    OnUi([&] {
        Port->Open();
        Port->WriteString("hello");
    });
    // The far end reads all five bytes, which empties the port's output queue and fires
    // OnOutBufFree.
    EXPECT_EQ(Link.Receive(5), "hello");
    ASSERT_TRUE(Log.WaitFor("outfree"));
    ASSERT_NO_FATAL_FAILURE(ExpectWellFormed(Log.Entries()));
}

TEST_F(PortEvents, OpenOfAnOpenPortFiresNothing) {
    LogEverything();
    OnUi([&] {
        Port->Open();
        Port->Open();
    });
    // The second Open neither reopens the port nor logs a second "open".
    EXPECT_EQ(Log.Count("open"), 1u);
    EXPECT_TRUE(Port->GetActive());
}

TEST_F(PortEvents, NonSyncEventReplacesTheHandOver) {
    LogEverything();
    std::atomic<int> onEventThread{0}, onUiThread{0};
    std::string read;
    std::mutex readLock;
    OnUi([&] {
        // With OnNonSyncEvent set, events run in this handler on the event thread and are not
        // handed to the UI thread. The counters record which thread ran it.
        Port->OnNonSyncEvent = [&](TObject* sender, TAfCoreEvent kind, uint32_t data) {
            EXPECT_EQ(sender, Port);
            (std::this_thread::get_id() == Ui.Id() ? onUiThread : onEventThread)++;
            // A read request carries its own count; for other kinds the queued count is queried. A
            // count of zero reads nothing.
            int32_t n = kind == ceNeedReadData ? static_cast<int32_t>(data) : Port->InBufUsed();
            if (n > 0) {
                std::string buf(static_cast<size_t>(n), '\0');
                Port->ReadData(buf.data(), n);
                // The event thread appends while the test thread polls, so both sides take
                // readLock.
                std::lock_guard<std::mutex> lock(readLock);
                read += buf;
            }
        };
        Port->Open();
    });
    ASSERT_NO_FATAL_FAILURE(Link.Send("12345"));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(readLock);
        return read == "12345";
    }));
    EXPECT_GT(onEventThread.load(), 0);
    EXPECT_EQ(onUiThread.load(), 0);
    // FlushUi runs anything still queued for the UI thread, so the log check also catches late
    // hand-overs.
    FlushUi();
    EXPECT_EQ(Log.Entries(), std::vector<std::string>{"open"});
}

TEST_F(PortEvents, AnExceptionOnTheEventThreadIsShownOnTheUserInterfaceThread) {
    LogEverything();
    std::atomic<bool> thrown{false};
    std::atomic<bool> syncOnUi{false};
    OnUi([&] {
        Port->OnNonSyncEvent = [&](TObject*, TAfCoreEvent kind, uint32_t) {
            EXPECT_NE(kind, ceException);
            // exchange makes only the first call throw; later events pass through normally.
            if (!thrown.exchange(true)) throw TCountedError("Błąd w obsłudze zdarzenia");
        };
        Port->OnSyncEvent = [&](TObject*, TAfCoreEvent kind, uint32_t data) {
            Log.Add("sync:" + std::to_string(kind) + ":" + Hex(data));
            // Records whether the exception's sync event ran on the UI thread.
            if (kind == ceException) syncOnUi = std::this_thread::get_id() == Ui.Id();
        };
        Port->Open();
    });
    ASSERT_NO_FATAL_FAILURE(Link.Send("!"));
    ASSERT_TRUE(WaitUntil([] { return !testcommon::ShownErrors().empty(); }));
    const auto shown = testcommon::ShownErrors();
    ASSERT_EQ(shown.size(), 1u);
    // The shown text is the exception's message with a full stop added.
    EXPECT_EQ(shown[0].Text, "Błąd w obsłudze zdarzenia.");
    EXPECT_TRUE(Log.Contains("sync:3:0"));
    EXPECT_TRUE(syncOnUi.load());
    OnUi([&] { Port->Close(); });
    // Live counts every TCountedError instance, copies included, so zero means the stored
    // exception was released after it was shown.
    EXPECT_EQ(TCountedError::Live(), 0);
}

TEST_F(PortEvents, DroppedExceptionsAreReleased) {
    // Closed: the slot is disabled, the hand-over is refused with the silent abort.
    bool aborted = false;
    try {
        // The port has not been opened yet at this point.
        Port->CallCoreEvent(ceException, std::make_exception_ptr(TCountedError("closed")));
    } catch (const EAbort&) {
        aborted = true;
    }
    EXPECT_TRUE(aborted);
    EXPECT_EQ(TCountedError::Live(), 0);

    // Closing: dropped at once.
    OnUi([&] {
        Port->Open();
        Port->OnPortClose = [&](TObject*) {
            // Handing over from inside OnPortClose reaches the port while it is closing.
            Port->CallCoreEvent(ceException, std::make_exception_ptr(TCountedError("closing")));
        };
        Port->Close();
    });
    EXPECT_EQ(TCountedError::Live(), 0);

    // Delivered: shown, then released.
    OnUi([&] {
        Port->OnPortClose = nullptr;
        Port->Open();
    });
    std::thread worker([&] {
        // Hands the exception over from a thread other than the UI thread, as the event thread
        // would.
        Port->CallCoreEvent(ceException, std::make_exception_ptr(TCountedError("delivered")));
    });
    worker.join();
    ASSERT_TRUE(WaitUntil([] { return !testcommon::ShownErrors().empty(); }));
    EXPECT_EQ(testcommon::ShownErrors()[0].Text, "delivered.");
    FlushUi();
    EXPECT_EQ(TCountedError::Live(), 0);
    // Only the delivered error is shown; the two dropped ones never reach an error box.
    EXPECT_EQ(testcommon::ShownErrors().size(), 1u);
}

// The far end streams bytes and toggles its lines while the port is opened
// and closed again and again: no event may fire from the start of a Close
// until the next Open, and no Close may hang.
TEST_F(PortEvents, CloseWhileEventsAreInFlight) {
    std::atomic<bool> closed{true};
    std::atomic<int> lateEvents{0}, events{0};
    OnUi([&] {
        // Classifies each event by the closed flag at the moment it fires. Anything that runs
        // after a Close has begun counts as late.
        auto count = [&] { (closed ? lateEvents : events)++; };
        Port->OnSyncEvent = [count](TObject*, TAfCoreEvent, uint32_t) { count(); };
        Port->OnDataReceived = [count, this](TObject*, int32_t n) {
            count();
            if (n > 0) {
                std::string buf(static_cast<size_t>(n), '\0');
                Port->ReadData(buf.data(), n);
            }
        };
        Port->OnCTSChanged = [count](TObject*) { count(); };
        Port->OnDSRChanged = [count](TObject*) { count(); };
    });

    std::atomic<bool> stop{false};
    std::thread farEnd([&] {
        const std::string chunk(64, 'x');
        bool line = false;
        while (!stop) {
            ASSERT_NO_FATAL_FAILURE(Link.Send(chunk));
            // Toggles the far end's RTS after each 64-byte chunk, which raises a CTS event on our
            // side.
            Link.Escape((line = !line) ? SETRTS : CLRRTS);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    for (int cycle = 0; cycle < 15; ++cycle) {
        const int before = events.load();
        OnUi([&] {
            Port->Open();
            closed = false;
        });
        // Each cycle waits for more than three new events, so every open carries traffic before it
        // is closed.
        ASSERT_TRUE(WaitUntil([&] { return events.load() > before + 3; }));
        OnUi([&] {
            // The flag is set before Close in the same UI-thread block, so any handler that runs
            // from the start of the Close onward counts as late.
            closed = true;
            Port->Close();
        });
        // Runs any hand-over still queued for the UI thread before the next Open, so a late event
        // is charged to this cycle.
        FlushUi();
    }
    stop = true;
    farEnd.join();
    FlushUi();
    EXPECT_EQ(lateEvents.load(), 0);
    EXPECT_TRUE(testcommon::ShownErrors().empty());
}

TEST_F(PortEvents, DestroyedWhileOpenClosesTheDeviceWithoutOnPortClose) {
    std::atomic<int> closes{0}, data{0};
    OnUi([&] {
        Port->OnPortClose = [&](TObject*) { closes++; };
        Port->OnDataReceived = [&](TObject*, int32_t) { data++; };  // leaves the bytes queued
        Port->Open();
    });
    ASSERT_NO_FATAL_FAILURE(Link.Send(std::string(100, 'y')));
    ASSERT_TRUE(WaitUntil([&] { return data.load() > 0; }));
    EXPECT_TRUE(Link.Cable().IsOpen(TVirtualCable::EndA));
    // Freeing a port that is still open closes the device, without calling OnPortClose.
    OnUi([&] { TComponent::Free(Port); });
    // The pointer is cleared at once, so nothing on this thread uses the freed port.
    Port = nullptr;
    EXPECT_EQ(closes.load(), 0);
    EXPECT_FALSE(Link.Cable().IsOpen(TVirtualCable::EndA));
    FlushUi();
    EXPECT_TRUE(testcommon::ShownErrors().empty());
    // Recreated for TearDown.
    OnUi([&] { Port = new TTestPort(nullptr); });
}

}  // namespace
