/*
 * Shared helpers for the port tests. Collectors read bytes from a port's data handler and log
 * events; they are written from the UI or event thread and read from the test thread, so each one
 * locks its data. A recording UI and a scripted dialog stand in for the application's error boxes
 * and configuration dialog. A cable link lets the test drive the far end of a virtual cable.
 * PortOnUiThread creates and frees its port on the UI thread, using its link's COM number, and
 * TCountedError lets tests check that stored exceptions are released.
 */
#include "comport/port_test_support.h"

#include "common/ErrorBoxes.h"
#include "common/PollUntil.h"

#include "platform/system/Exceptions.h"
#include "platform/serial/SerialDevice.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace port_test {

bool WaitUntil(const std::function<bool()>& done, double seconds) {
    // The seconds are converted to whole milliseconds by truncation, so 1.9999 becomes 1999.
    return testcommon::PollUntil(done, std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::duration<double>(seconds)));
}

void TReceivedBytes::Take(TAfComPort& port, int32_t count) {
    // A count of zero or less reads nothing. The read happens outside the lock, so only the append
    // is serialised.
    if (count <= 0) return;
    std::string buf(static_cast<size_t>(count), '\0');
    port.ReadData(buf.data(), count);
    std::lock_guard<std::mutex> lock(FLock);
    FBytes += buf;
}

std::string TReceivedBytes::Text() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FBytes;
}

void THeldReader::Attach(TAfComPort& port) {
    // The handler captures the port by reference, so the port must outlive any call to it.
    port.OnDataReceived = [this, &port](TObject*, int32_t count) {
        // While held, the handler returns without reading, so the bytes stay in the port's queue
        // until it fills. Otherwise it reads one byte at a time.
        if (FHeld.load()) return;
        for (int32_t i = 0; i < count; ++i) {
            char c = 0;
            port.ReadData(&c, 1);
            std::lock_guard<std::mutex> lock(FLock);
            FBytes += c;
        }
    };
    port.OnDeviceLost = [this](TObject*) {
        std::lock_guard<std::mutex> lock(FLock);
        // Records how many bytes had reached the handler when the loss was reported. Tests compare
        // this with the final total to show every byte arrived before the loss.
        FReadAtLoss = static_cast<long>(FBytes.size());
        return false;
    };
}

std::string THeldReader::Bytes() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FBytes;
}

long THeldReader::ReadAtLoss() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FReadAtLoss;
}

COMSTAT PortStatus(TUiLoopThread& ui, TTestPort& port) {
    COMSTAT stat{};
    // ComStatus is called on the UI thread, where the port lives.
    ui.RunSync([&] { port.Core()->ComStatus(stat); });
    return stat;
}

void TEventLog::Add(std::string entry) {
    std::lock_guard<std::mutex> lock(FLock);
    FEntries.push_back(std::move(entry));
}

std::vector<std::string> TEventLog::Entries() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FEntries;
}

size_t TEventLog::Count(const std::string& entry) const {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<size_t>(std::count(FEntries.begin(), FEntries.end(), entry));
}

bool TEventLog::WaitFor(const std::string& entry, size_t times, double seconds) const {
    // Polls Count until the entry has appeared at least the given number of times.
    return WaitUntil([&] { return Count(entry) >= times; }, seconds);
}

void TEventLog::Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FEntries.clear();
}

// Installs this object as the application's UI and keeps the previous one, which the destructor
// puts back. Nested instances must therefore end in reverse order of creation.
TRecordingUi::TRecordingUi() : FPrevious(Application().SetUi(this)) {}

TRecordingUi::~TRecordingUi() { Application().SetUi(FPrevious); }

void TRecordingUi::ShowErrorBox(const std::string&, const std::string& text) {
    std::lock_guard<std::mutex> lock(FLock);
    FErrors.push_back(text);
}

void TRecordingUi::SetCursor(TCursor cursor) {
    std::lock_guard<std::mutex> lock(FLock);
    FCursors.push_back(cursor);
}

std::vector<TCursor> TRecordingUi::Cursors() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FCursors;
}

std::vector<std::string> TRecordingUi::Errors() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FErrors;
}

TScriptedDialog::TScriptedDialog(std::function<bool(COMMCONFIG&)> answer)
    : FAnswer(std::move(answer)) {
    // Registers this object as the port's configuration dialog. The destructor clears the
    // registration, even if another dialog was registered in between.
    SetCommConfigDialog(this);
}

TScriptedDialog::~TScriptedDialog() { SetCommConfigDialog(nullptr); }

bool TScriptedDialog::Execute(const std::string& deviceName, void*, const COMMPROP& properties,
                              COMMCONFIG& config) {
    // Records what the port passed in, so tests can inspect it. The answer may edit config before
    // returning.
    ++Calls;
    DeviceName = deviceName;
    Properties = properties;
    Shown = config;
    return FAnswer(config);
}

int FreshComNumber() {
    // Shared by every test in the process and starting at 40, so successive calls give 40, then
    // 41, and so on.
    static std::atomic<int> next{40};
    return next++;
}

// Maps the COM number to end A of a cable named after it, and opens end B as the far end the test
// drives.
TCableLink::TCableLink(int comNumber) : FComNumber(comNumber) {
    const std::string name = "port-test-" + std::to_string(comNumber);
    FCable = TVirtualCable::Get(name);
    MapComPort(comNumber, "cable:" + name + ":A");
    FFar = FCable->Open(TVirtualCable::EndB);
    EXPECT_NE(FFar, INVALID_HANDLE_VALUE);
    // Reads return at once with what has come; room for the biggest test.
    COMMTIMEOUTS timeouts{0xFFFFFFFFu, 0, 0, 0, 0};
    EXPECT_TRUE(SetCommTimeouts(FFar, timeouts));
    // 1 << 16 gives queues of 65536 bytes.
    EXPECT_TRUE(SetupComm(FFar, 1 << 16, 1 << 16));
    FEvent = CreateEvent(true, false);
}

TCableLink::~TCableLink() {
    CloseHandle(FFar);
    CloseHandle(FEvent);
    // The mapping is removed last, after the far end's handles are closed.
    UnmapComPort(FComNumber);
}

void TCableLink::Send(const std::string& bytes) {
    OVERLAPPED ov{};
    ov.hEvent = FEvent;
    ResetEvent(FEvent);
    uint32_t done = 0;
    // A write either completes at once or goes pending and is then waited for; either way every
    // byte must be written. The assertions end only this call, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    if (!WriteFile(FFar, bytes.data(), static_cast<uint32_t>(bytes.size()), &done, &ov)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_TRUE(GetOverlappedResult(FFar, &ov, &done, true));
    }
    ASSERT_EQ(done, bytes.size());
}

std::string TCableLink::Receive(size_t n, double seconds) {
    std::string got;
    WaitUntil(
        [&] {
            char buf[4096];
            OVERLAPPED ov{};
            ov.hEvent = FEvent;
            uint32_t done = 0;
            // Asks for at most 4096 bytes, and never more than are still missing.
            const uint32_t want = static_cast<uint32_t>(std::min(sizeof buf, n - got.size()));
            if (ReadFile(FFar, buf, want, &done, &ov)) got.append(buf, done);
            return got.size() >= n;
        },
        seconds);
    // On timeout, returns whatever arrived, which may be fewer than n bytes.
    return got;
}

uint32_t TCableLink::ModemStatus() const {
    uint32_t status = 0;
    GetCommModemStatus(FFar, status);
    return status;
}

void TCableLink::Escape(uint32_t func) { EXPECT_TRUE(EscapeCommFunction(FFar, func)); }

namespace {
std::atomic<int> gLiveCounted{0};
}

TCountedError::TCountedError(std::string message) : Exception(std::move(message)) {
    // Copies are counted too, so Live reaches zero only after every copy is destroyed, including
    // any held by an exception_ptr.
    ++gLiveCounted;
}
TCountedError::TCountedError(const TCountedError& other) : Exception(other) { ++gLiveCounted; }
TCountedError::~TCountedError() { --gLiveCounted; }
int TCountedError::Live() { return gLiveCounted.load(); }

void PortOnUiThread::SetUp() {
    // Clears error boxes left over from earlier tests.
    testcommon::ClearShownErrors();
    OnUi([&] {
        Port = new TTestPort(nullptr);
        Port->SetName("Port1");
        Port->SetComNumber(static_cast<uint16_t>(Link.ComNumber()));
    });
}

void PortOnUiThread::TearDown() {
    OnUi([&] { TComponent::Free(Port); });
    // Cleared once the port is freed, so no later use reaches the freed port.
    Port = nullptr;
}

// Returns the message of an Exception thrown by fn on the UI thread, or an empty string if none is
// thrown. Other exception types are not caught here.
std::string PortOnUiThread::ErrorOnUi(const std::function<void()>& fn) {
    std::string message;
    OnUi([&] {
        try {
            fn();
        } catch (const Exception& e) {
            message = e.Message();
        }
    });
    return message;
}

}  // namespace port_test
