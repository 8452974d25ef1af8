/*
 * Test helpers for the port core. TEventRecorder stores core events under a mutex, wakes waiters
 * through a condition variable, and can run an optional reaction after each event is recorded.
 * TCoreRig builds either a virtual cable or a pseudo-terminal pair and points its COM number at
 * that link through an environment variable. It creates and deletes the core on the UI loop
 * thread, and every core call in Open, Close, OpenError and ReadAll goes through OnUi. The test
 * drives the far end of the link directly with FarSend and FarReceive, which use whichever link
 * the constructor built.
 */
#include "core_helpers.h"

#include "common/PollUntil.h"

#include "platform/system/Exceptions.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/SerialPortBase.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <stdexcept>
#include <unistd.h>

namespace coretest {

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    return testcommon::PollUntil(pred, timeout);
}

DCB PlainDcb(uint32_t baud) {
    DCB d = DefaultDcb();
    d.BaudRate = baud;
    d.XonLim = 2048;
    d.XoffLim = 512;
    return d;
}

TAfCoreEventProc TEventRecorder::Handler() {
    // The lambda captures this, so the recorder must outlive every core that holds the handler;
    // the rig deletes its core in the destructor body, before the FRecorder member is destroyed.
    return [this](TObject*, TAfCoreEvent kind, uint32_t data, std::exception_ptr error) {
        TRecordedEvent ev{kind, data, std::move(error), std::this_thread::get_id()};
        // The reaction is copied under the lock and run after the lock is released, because FLock
        // is a plain std::mutex; a reaction that calls Events, Count or SetReaction would
        // otherwise deadlock.
        std::function<void(const TRecordedEvent&)> reaction;
        {
            std::lock_guard<std::mutex> lk(FLock);
            FEvents.push_back(ev);
            reaction = FReaction;
        }
        // Waiters are notified before the reaction runs, so a reaction that blocks does not hold
        // back WaitCount.
        FCv.notify_all();
        // The reaction runs on whatever thread the core used to call the handler.
        if (reaction) reaction(ev);
    };
}

void TEventRecorder::SetReaction(std::function<void(const TRecordedEvent&)> reaction) {
    std::lock_guard<std::mutex> lk(FLock);
    FReaction = std::move(reaction);
}

std::vector<TRecordedEvent> TEventRecorder::Events() const {
    std::lock_guard<std::mutex> lk(FLock);
    return FEvents;
}

size_t TEventRecorder::Count(TAfCoreEvent kind) const {
    std::lock_guard<std::mutex> lk(FLock);
    size_t n = 0;
    // The comparison adds 1 for each event of the kind and 0 for the others.
    for (const auto& e : FEvents) n += e.Kind == kind;
    return n;
}

bool TEventRecorder::WaitCount(TAfCoreEvent kind, size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lk(FLock);
    // The predicate is rechecked after each notify and each spurious wake-up. It counts the whole
    // history since the last Clear, and the call returns false if the timeout ends with fewer than
    // n events.
    return FCv.wait_for(lk, timeout, [&] {
        size_t c = 0;
        for (const auto& e : FEvents) c += e.Kind == kind;
        return c >= n;
    });
}

// Only the history is cleared; the reaction stays installed.
void TEventRecorder::Clear() {
    std::lock_guard<std::mutex> lk(FLock);
    FEvents.clear();
}

void MapComPort(int comNumber, const std::string& target) {
    // The variable name is the fixed prefix followed by the decimal number, and an existing value
    // is overwritten. The environment is process-wide, so two rigs on the same number would
    // overwrite each other's mapping.
    setenv(("ZELVIK_COM" + std::to_string(comNumber)).c_str(), target.c_str(), 1);
}

void UnmapComPort(int comNumber) { unsetenv(("ZELVIK_COM" + std::to_string(comNumber)).c_str()); }

const char* LinkName(TLinkKind kind) { return kind == TLinkKind::Cable ? "Cable" : "Pty"; }

THandle OpenFarEnd(TVirtualCable& cable, TVirtualCable::TEnd end) {
    THandle h = cable.Open(end);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open the far end");
    COMMTIMEOUTS t{};
    // With this interval value and every other field zero, a read returns at once with whatever is
    // buffered, which ReceiveSome's polling loop relies on.
    t.ReadIntervalTimeout = 0xFFFFFFFFu;
    SetCommTimeouts(h, t);
    SetCommState(h, PlainDcb());
    return h;
}

void SendAll(THandle h, const std::string& bytes) {
    uint32_t done = 0;
    // A write that succeeds but accepts fewer bytes than given also throws.
    if (!WriteFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &done, nullptr) ||
        done != bytes.size())
        throw std::runtime_error("far-end write failed");
}

std::string ReceiveSome(THandle h, size_t n, std::chrono::milliseconds timeout) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The loop stops when it has n bytes or when the deadline passes, so the caller may get fewer
    // than n bytes.
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        char buf[4096];
        uint32_t done = 0;
        // Each read is capped at the buffer size and at the bytes still missing. For example, with
        // n = 5000 the first read asks for 4096 and, if all of them arrive, the second asks for
        // 904.
        const auto want = static_cast<uint32_t>(std::min(sizeof buf, n - out.size()));
        // An empty read sleeps 1 ms, because reads return at once and the loop would otherwise
        // spin.
        if (ReadFile(h, buf, want, &done, nullptr) && done > 0) out.append(buf, done);
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
}

TCoreRig::TCoreRig(TLinkKind kind, int comNumber) : FKind(kind), FComNumber(comNumber) {
    // The counter combined with the process id makes each cable name unique, both within this
    // process and against other test processes.
    static std::atomic<int> serial{0};
    if (kind == TLinkKind::Cable) {
        const std::string name = "coretest" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        FCable = TVirtualCable::Get(name);
        // The core is mapped to end A, and the test keeps end B as the far end.
        MapComPort(comNumber, "cable:" + name + ":A");
        FFar = OpenFarEnd(*FCable, TVirtualCable::EndB);
    } else {
        // Raw, and the slave kept open too, so the master never sees a
        // hang-up while the port is closed.
        FPty = std::make_unique<testcommon::TPtyPair>(testcommon::TPtyOptions{.Raw = true});
        MapComPort(comNumber, FPty->SlavePath());
    }
    // The core is created on the UI thread, and its handler is set before any open, so no event
    // goes unrecorded.
    OnUi([this] {
        FCore = new TAfComPortCore();
        FCore->OnCoreEvent = FRecorder.Handler();
    });
}

TCoreRig::~TCoreRig() {
    // The core is deleted first, on the UI thread, before its far end is closed and its COM
    // mapping removed.
    OnUi([this] { delete FCore; });
    if (FFar != INVALID_HANDLE_VALUE) CloseHandle(FFar);
    UnmapComPort(FComNumber);
}

bool TCoreRig::Open(const DCB& dcb) {
    bool opened = false;
    OnUi([&] {
        FCore->SetDCB(dcb);
        // The block is set before OpenComPort so it applies at this open. An exception from
        // OpenComPort is rethrown by OnUi.
        opened = FCore->OpenComPort(FComNumber);
    });
    return opened;
}

void TCoreRig::Close() {
    OnUi([this] { FCore->CloseComPort(); });
}

std::string TCoreRig::OpenError(int number) {
    std::string message;
    OnUi([&] {
        try {
            // A successful call leaves the port open and returns an empty message; any other
            // exception type passes through OnUi to the caller.
            FCore->OpenComPort(number);
        } catch (const EAfComPortCoreError& e) {
            message = e.Message();
        }
    });
    return message;
}

std::string TCoreRig::ReadAll() {
    std::string out;
    OnUi([&] {
        char buf[512];
        for (;;) {
            int32_t n = FCore->ReadData(buf, sizeof buf);
            // The loop stops at 0 (nothing buffered) or at a negative result; the tests show that
            // a core that is not running gives -1.
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
    });
    return out;
}

void TCoreRig::FarSend(const std::string& bytes) {
    // The choice depends on whether a pty was created, not on FKind.
    if (!FPty) SendAll(FFar, bytes);
    else if (!FPty->Send(bytes)) throw std::runtime_error("pty write failed");
}

std::string TCoreRig::FarReceive(size_t n, std::chrono::milliseconds timeout) {
    return FPty ? FPty->Receive(n, timeout) : ReceiveSome(FFar, n, timeout);
}

void TCoreRig::SetFaults(const TVirtualCable::TFaults& faults) {
    // Cable rigs only. The faults go to end A, the end the core opens.
    FCable->SetFaults(TVirtualCable::EndA, faults);
}

}  // namespace coretest
