#pragma once
// Handles, events, waits, the unnamed mutex and critical sections.
//
// A handle names a kernel object (an event, a mutex, an open serial device).
// CloseHandle destroys the object. Waits work on events and mutexes:
//   - an auto-reset event is consumed by the wait that takes it;
//   - a manual-reset event stays signalled until ResetEvent;
//   - WaitForMultipleObjects (wait for any) returns WAIT_OBJECT_0 + i for the
//     lowest signalled position i, and consumes only that object.
//
// An event can carry a wait source (below): a descriptor that waits on the
// event poll as well, so that a device with no thread of its own moves its
// bytes on the thread that waits for them.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class TSerialDevice;
namespace platform_detail {
class TWaitable;
}

class TKernelObject {
public:
    TKernelObject() = default;
    TKernelObject(const TKernelObject&) = delete;
    TKernelObject& operator=(const TKernelObject&) = delete;
    virtual ~TKernelObject() = default;

    // The serial device behind a handle, null for any other object. Every
    // serial call looks its handle up, once per byte for one-byte reads:
    // this costs a virtual call where a cast through the class tree cost
    // hundreds of instructions.
    virtual TSerialDevice* AsSerialDevice() { return nullptr; }
    // The object that waits can take (events, mutexes), null for any other:
    // waiting on a device handle fails. Looked up on every wait and set.
    virtual platform_detail::TWaitable* AsWaitable() { return nullptr; }
};

using THandle = TKernelObject*;

// All bits one, as the system's invalid-handle value.
THandle InvalidHandle();
#define INVALID_HANDLE_VALUE (InvalidHandle())

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_ABANDONED_0 = 0x80;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
constexpr uint32_t MAXIMUM_WAIT_OBJECTS = 64;

// Last error of the calling thread, as the serial interface reports it.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_NOT_OWNER = 288;
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t ERROR_IO_INCOMPLETE = 996;
constexpr uint32_t ERROR_IO_PENDING = 997;
constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;

uint32_t GetLastError();
void SetLastError(uint32_t error);

THandle CreateEvent(bool manualReset, bool initialState);
bool SetEvent(THandle event);
bool ResetEvent(THandle event);

// Unnamed mutex, not initially owned. Re-entrant for its owner, as the
// system's mutex is; ReleaseMutex by a thread that does not own it fails.
THandle CreateMutex();
bool ReleaseMutex(THandle mutex);

uint32_t WaitForSingleObject(THandle handle, uint32_t milliseconds);
uint32_t WaitForMultipleObjects(uint32_t count, const THandle* handles, bool waitAll,
                                uint32_t milliseconds);

// Destroys the object. False (last error ERROR_INVALID_HANDLE) for the
// invalid value and for null.
bool CloseHandle(THandle handle);

// Closes the handle held in the variable unless it holds the invalid value;
// sets the variable to the invalid value only when the close succeeded.
void SafeCloseHandle(THandle& handle);

void Sleep(uint32_t milliseconds);

// A file descriptor that waits watch beside events. A device attaches it to
// the events of its pending operations; a thread that waits for any of those
// events (WaitForSingleObject, WaitForMultipleObjects) polls the descriptor
// too, and when it reports ready calls Ready on that thread, without the wait
// lock. Ready moves the bytes and may complete the operation, which sets the
// event and ends the wait.
class TWaitSource {
public:
    explicit TWaitSource(int fd) : FFd(fd) {}
    TWaitSource(const TWaitSource&) = delete;
    TWaitSource& operator=(const TWaitSource&) = delete;
    virtual ~TWaitSource() = default;

    int Fd() const { return FFd; }
    // The poll events (POLLIN, POLLOUT) the source takes now; an attachment's
    // events outside them are left out of the poll, and a source with none
    // left is not polled at all. Enabling an event wakes the waits on the
    // source's events, so they poll for it.
    void Enable(short events);
    short Enabled() const { return FEnabled.load(std::memory_order_acquire); }

    // revents as poll reported them (POLLHUP and POLLERR included).
    virtual void Ready(short revents) = 0;

private:
    friend struct platform_detail_access;
    const int FFd;
    std::atomic<short> FEnabled{0};
    // Under the wait lock: the events it is attached to, and the waits that
    // poll it at the moment.
    std::vector<platform_detail::TWaitable*> FAttached;
    int FUsers = 0;
};

// Waits on the event also poll the source for `events` (POLLIN, POLLOUT) until
// the source is detached or retired, or the event is closed. One source per
// event; a second attachment replaces the first.
void AttachWaitSource(THandle event, TWaitSource& source, short events);
void DetachWaitSource(THandle event);
// Detaches the source from every event and returns once no wait uses it any
// more; the source (and its descriptor) may then go. Not to be called from
// its own Ready.
void RetireWaitSource(TWaitSource& source);

// Critical section: re-entrant for the thread that holds it.
class TCriticalSection {
public:
    void Enter() { FMutex.lock(); }
    bool TryEnter() { return FMutex.try_lock(); }
    void Leave() { FMutex.unlock(); }

private:
    std::recursive_mutex FMutex;
};

class TCriticalSectionLock {
public:
    explicit TCriticalSectionLock(TCriticalSection& cs) : FCs(cs) { FCs.Enter(); }
    ~TCriticalSectionLock() { FCs.Leave(); }
    TCriticalSectionLock(const TCriticalSectionLock&) = delete;
    TCriticalSectionLock& operator=(const TCriticalSectionLock&) = delete;

private:
    TCriticalSection& FCs;
};

