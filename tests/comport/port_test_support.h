#pragma once
// Shared pieces of the serial port component's tests.

#include "comport/AfComPort.h"
#include "comport/core_helpers.h"
#include "platform/system/Application.h"
#include "platform/ports/CommConfigDialog.h"
#include "platform/system/UiThread.h"
#include "platform/serial/VirtualCable.h"
#include "common/UiLoopThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace port_test {

// Exposes the component's protected parts to the tests.
class TTestPort : public TAfComPort {
public:
    using TAfComPort::TAfComPort;
    using TAfCustomSerialPort::Closing;
    using TAfCustomSerialPort::Core;
    using TAfCustomSerialPort::DispatchComEvent;
    using TAfCustomSerialPort::SyncSlot;
    // The core's callback as the event thread calls it.
    void CallCoreEvent(TAfCoreEvent kind, std::exception_ptr error, uint32_t data = 0) {
        CoreComPortEvent(Core(), kind, data, std::move(error));
    }
};

// Polls `done` until it holds or `seconds` pass; true when it held.
bool WaitUntil(const std::function<bool()>& done, double seconds = 10.0);

// A thread-safe list of what happened, in order.
class TEventLog {
public:
    void Add(std::string entry);
    std::vector<std::string> Entries() const;
    size_t Count(const std::string& entry) const;
    bool Contains(const std::string& entry) const { return Count(entry) > 0; }
    // Waits (seconds) until `entry` has been logged at least `times` times.
    bool WaitFor(const std::string& entry, size_t times = 1, double seconds = 10.0) const;
    void Clear();

private:
    mutable std::mutex FLock;
    std::vector<std::string> FEntries;
};

// The bytes a port's data handler read, kept for the test thread.
class TReceivedBytes {
public:
    // In the handler: reads the `count` bytes the port announced.
    void Take(TAfComPort& port, int32_t count);
    std::string Text() const;

private:
    mutable std::mutex FLock;
    std::string FBytes;
};

// A data handler that reads as the window does, one byte at a time, but
// only once let go: until then received bytes stay in the port's queue. It
// notes how many bytes it had read when the port reported its device lost
// (OnDeviceLost, answered false so the error box still shows).
class THeldReader {
public:
    // User-interface thread: becomes the port's two handlers.
    void Attach(TAfComPort& port);
    // Any thread.
    void Release() { FHeld.store(false); }
    std::string Bytes() const;
    // -1 while no loss has been reported.
    long ReadAtLoss() const;

private:
    std::atomic<bool> FHeld{true};
    mutable std::mutex FLock;
    std::string FBytes;
    long FReadAtLoss = -1;
};

// The port's queues as its core reports them (the idle poll's query).
COMSTAT PortStatus(TUiLoopThread& ui, TTestPort& port);

// Records the cursor changes and error boxes of the application while
// installed, then puts back the interface it replaced.
class TRecordingUi : public TApplicationUi {
public:
    TRecordingUi();
    ~TRecordingUi() override;
    void ShowErrorBox(const std::string& caption, const std::string& text) override;
    void SetCursor(TCursor cursor) override;
    std::vector<TCursor> Cursors() const;
    std::vector<std::string> Errors() const;

private:
    TApplicationUi* FPrevious;
    mutable std::mutex FLock;
    std::vector<TCursor> FCursors;
    std::vector<std::string> FErrors;
};

// A configuration dialog that answers as scripted, remembering what it was
// shown, installed while it lives.
class TScriptedDialog : public TCommConfigDialog {
public:
    explicit TScriptedDialog(std::function<bool(COMMCONFIG&)> answer);
    ~TScriptedDialog() override;
    bool Execute(const std::string& deviceName, void* owner, const COMMPROP& properties,
                 COMMCONFIG& config) override;

    int Calls = 0;
    std::string DeviceName;
    COMMPROP Properties{};
    COMMCONFIG Shown{};

private:
    std::function<bool(COMMCONFIG&)> FAnswer;
};

// COM<n> for the component is end A of a fresh virtual cable; the test holds
// end B as the far end. The mapping goes away with the object.
class TCableLink {
public:
    explicit TCableLink(int comNumber);
    ~TCableLink();
    TCableLink(const TCableLink&) = delete;
    TCableLink& operator=(const TCableLink&) = delete;

    int ComNumber() const { return FComNumber; }
    TVirtualCable& Cable() const { return *FCable; }
    THandle Far() const { return FFar; }

    // Far end: sends all bytes (waiting until the device took them).
    void Send(const std::string& bytes);
    // Far end: reads until n bytes have come or `seconds` pass.
    std::string Receive(size_t n, double seconds = 10.0);
    uint32_t ModemStatus() const;
    void Escape(uint32_t func);

private:
    int FComNumber;
    std::shared_ptr<TVirtualCable> FCable;
    THandle FFar;
    THandle FEvent;
};

// A COM number that no other test of this process has used.
int FreshComNumber();
// Maps COM<n> to `target` ("cable:NAME:A", a path) until UnmapComPort.
using coretest::MapComPort;
using coretest::UnmapComPort;

// An exception that counts its live copies, to show none is left behind.
class TCountedError : public Exception {
public:
    explicit TCountedError(std::string message);
    TCountedError(const TCountedError& other);
    ~TCountedError() override;
    static int Live();
};

// A component created, used and destroyed on a user-interface thread of its
// own, with COM<n> on a virtual cable.
class PortOnUiThread : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void OnUi(const std::function<void()>& fn) { Ui.RunSync(fn); }
    // Runs fn on the user-interface thread; the message of what it raised,
    // or "" when it raised nothing.
    std::string ErrorOnUi(const std::function<void()>& fn);
    // Lets every call queued on the user-interface thread so far run.
    void FlushUi() { Ui.RunSync([] {}); }

    TUiLoopThread Ui;
    TCableLink Link{FreshComNumber()};
    TTestPort* Port = nullptr;
};

}  // namespace port_test
