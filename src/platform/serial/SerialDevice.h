#pragma once
// The serial device interface. An open device is a kernel object behind a
// handle; the free functions below take the handle, find the device and call
// it, setting the thread's last error on failure as the system's interface
// does. Backends: termios (real devices, pseudo-terminals), the built-in
// virtual null-modem cable, and remote ports of a serial server. A port is
// opened by its name through platform/ports/PortOpen.h.
//
// Overlapped operations (WaitCommEvent, ReadFile, WriteFile) either complete
// at once (true) or return false with last error ERROR_IO_PENDING; a pending
// operation completes later by setting the record's event (manual reset),
// and GetOverlappedResult then gives its result.

#include "platform/serial/SerialTypes.h"
#include "platform/system/Sync.h"

#include <cstdint>
#include <string>

constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;

class TSerialDevice : public TKernelObject {
public:
    TSerialDevice* AsSerialDevice() final { return this; }

    virtual bool SetCommTimeouts(const COMMTIMEOUTS& timeouts) = 0;
    virtual bool SetupComm(uint32_t inQueue, uint32_t outQueue) = 0;
    virtual bool SetCommMask(uint32_t mask) = 0;
    virtual bool GetCommMask(uint32_t& mask) = 0;
    virtual bool SetCommState(const DCB& dcb) = 0;
    virtual bool GetCommState(DCB& dcb) = 0;
    virtual bool ClearCommError(uint32_t* errors, COMSTAT* stat) = 0;
    virtual bool GetCommModemStatus(uint32_t& status) = 0;
    virtual bool EscapeCommFunction(uint32_t func) = 0;
    virtual bool PurgeComm(uint32_t flags) = 0;
    virtual bool WaitCommEvent(uint32_t* eventWord, OVERLAPPED* overlapped) = 0;
    virtual bool ReadFile(void* buffer, uint32_t count, uint32_t* done, OVERLAPPED* overlapped) = 0;
    virtual bool WriteFile(const void* buffer, uint32_t count, uint32_t* done,
                           OVERLAPPED* overlapped) = 0;
    virtual bool GetOverlappedResult(OVERLAPPED* overlapped, uint32_t* done, bool wait) = 0;
    virtual bool GetCommConfig(COMMCONFIG* config, uint32_t* size) = 0;
    virtual bool GetCommProperties(COMMPROP& properties) = 0;
    virtual bool OldestInputArrival(int64_t& timeNs) = 0;
};

bool SetCommTimeouts(THandle h, const COMMTIMEOUTS& timeouts);
bool SetupComm(THandle h, uint32_t inQueue, uint32_t outQueue);
bool SetCommMask(THandle h, uint32_t mask);
bool GetCommMask(THandle h, uint32_t& mask);
bool SetCommState(THandle h, const DCB& dcb);
bool GetCommState(THandle h, DCB& dcb);
bool ClearCommError(THandle h, uint32_t* errors, COMSTAT* stat);
bool GetCommModemStatus(THandle h, uint32_t& status);
bool EscapeCommFunction(THandle h, uint32_t func);
bool PurgeComm(THandle h, uint32_t flags);
bool WaitCommEvent(THandle h, uint32_t* eventWord, OVERLAPPED* overlapped);
bool ReadFile(THandle h, void* buffer, uint32_t count, uint32_t* done, OVERLAPPED* overlapped);
bool WriteFile(THandle h, const void* buffer, uint32_t count, uint32_t* done,
               OVERLAPPED* overlapped);
bool GetOverlappedResult(THandle h, OVERLAPPED* overlapped, uint32_t* done, bool wait);
bool GetCommConfig(THandle h, COMMCONFIG* config, uint32_t* size);
// What the open device can be set to (platform/serial/CommProperties.h has the
// record's rules). Fails with ERROR_INVALID_HANDLE for a handle that is no
// device and ERROR_DEVICE_NOT_CONNECTED for a device that has gone.
bool GetCommProperties(THandle h, COMMPROP* properties);
// When the oldest byte of the input queue arrived: the moment the device
// read it from the kernel (a cable or a remote port: when it was delivered),
// wall-clock nanoseconds since 1970 as ArrivalNow (ArrivalMarks.h) counts
// them; 0 when the queue is empty. Bytes that arrived together share their
// time. It reads no clock and moves no byte: the caller asks before taking
// bytes with ReadFile, on the thread that reads (another thread may add
// bytes meanwhile, behind these, but takes none). Any thread; fails only
// for a handle that is no device.
bool OldestInputArrival(THandle h, int64_t& timeNs);
