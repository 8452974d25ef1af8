#pragma once
// Shared pieces of the core tests: a recorder for core events, condition
// waits, and a rig of a core and its link.

#include "comport/AfComPortCore.h"
#include "platform/system/UiThread.h"
#include "platform/serial/VirtualCable.h"

#include "common/ProcessThreads.h"
#include "common/PtyPair.h"
#include "common/UiLoopThread.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace coretest {

// Waits until pred() holds, checking now and then, for at most timeout.
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A block the devices accept: 9600 baud, 8 data bits, no parity, 1 stop bit.
DCB PlainDcb(uint32_t baud = 9600);

struct TRecordedEvent {
    TAfCoreEvent Kind;
    uint32_t Data;
    std::exception_ptr Error;
    std::thread::id Thread;
};

// Records every event of a core. An optional reaction runs inside the
// callback, on the event thread, after the event has been recorded.
class TEventRecorder {
public:
    TAfCoreEventProc Handler();
    void SetReaction(std::function<void(const TRecordedEvent&)> reaction);

    std::vector<TRecordedEvent> Events() const;
    size_t Count(TAfCoreEvent kind) const;
    // Waits until at least n events of the kind have been recorded.
    bool WaitCount(TAfCoreEvent kind, size_t n,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void Clear();

private:
    mutable std::mutex FLock;
    mutable std::condition_variable FCv;
    std::vector<TRecordedEvent> FEvents;
    std::function<void(const TRecordedEvent&)> FReaction;
};

// Maps a COM number to a device path (or cable end) for the resolver, and
// removes the mapping again.
void MapComPort(int comNumber, const std::string& target);
void UnmapComPort(int comNumber);

// Where the core's port leads: one end of a fresh virtual cable, whose other
// end the test holds, or the slave of a fresh pseudo-terminal pair.
enum class TLinkKind { Cable, Pty };
const char* LinkName(TLinkKind kind);

// A core on a user-interface loop thread, its COM number mapped to a fresh
// link, and the far end of that link in the test's hands.
class TCoreRig {
public:
    TCoreRig(TLinkKind kind, int comNumber);
    ~TCoreRig();
    TCoreRig(const TCoreRig&) = delete;
    TCoreRig& operator=(const TCoreRig&) = delete;

    TLinkKind Kind() const { return FKind; }
    int ComNumber() const { return FComNumber; }
    TAfComPortCore& Core() { return *FCore; }
    TEventRecorder& Recorder() { return FRecorder; }

    // Runs fn on the user-interface thread and waits; re-throws.
    void OnUi(const std::function<void()>& fn) { FUi.RunSync(fn); }
    // On the user-interface thread: the block, then OpenComPort.
    bool Open(const DCB& dcb = PlainDcb());
    void Close();
    // The message of the EAfComPortCoreError that OpenComPort(number) raises
    // on the user-interface thread; empty when it raises nothing.
    std::string OpenError(int number);
    // Reads on the user-interface thread until ReadData gives 0 or less.
    std::string ReadAll();

    // The far end.
    void FarSend(const std::string& bytes);
    std::string FarReceive(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Pty only: the master descriptor.
    int PtyMaster() const { return FPty ? FPty->Master() : -1; }
    // Cable only.
    const std::shared_ptr<TVirtualCable>& Cable() const { return FCable; }
    THandle Far() const { return FFar; }
    void SetFaults(const TVirtualCable::TFaults& faults);

private:
    TLinkKind FKind;
    int FComNumber;
    TUiLoopThread FUi;
    TEventRecorder FRecorder;
    std::shared_ptr<TVirtualCable> FCable;
    THandle FFar = INVALID_HANDLE_VALUE;
    std::unique_ptr<testcommon::TPtyPair> FPty;
    TAfComPortCore* FCore = nullptr;
};

// A cable end opened by the test, set up as a plain port whose reads return
// at once.
THandle OpenFarEnd(TVirtualCable& cable, TVirtualCable::TEnd end);
void SendAll(THandle h, const std::string& bytes);
std::string ReceiveSome(THandle h, size_t n, std::chrono::milliseconds timeout);

}  // namespace coretest
