#pragma once
// Handles, events, waits, the unnamed mutex and critical sections.
//
// A handle names a kernel object (an event, a mutex, an open serial device).
// CloseHandle destroys the object. Waits work on events and mutexes:
//   - an auto-reset event is consumed by the wait that takes it;
//   - a manual-reset event stays signalled until ResetEvent;
//   - WaitForMultipleObjects (wait for any) returns WAIT_OBJECT_0 + i for the
//     lowest signalled position i, and consumes only that object.

#include <cstdint>
#include <mutex>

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

