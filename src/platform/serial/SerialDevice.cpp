/*
 * Each free function turns its handle into the serial device behind it and forwards the call
 * unchanged, so the result and the last error are the device's own. A handle that names no serial
 * device fails with ERROR_INVALID_HANDLE before any device is reached, which is why every
 * forwarder can simply return false when Device gives null.
 */
#include "platform/serial/SerialDevice.h"

namespace {
// Null and INVALID_HANDLE_VALUE are refused before AsSerialDevice is called, since neither points
// at an object; an object that is no serial device answers null and gets the same error.
TSerialDevice* Device(THandle h) {
    TSerialDevice* d = nullptr;
    if (h != nullptr && h != INVALID_HANDLE_VALUE) d = h->AsSerialDevice();
    if (!d) SetLastError(ERROR_INVALID_HANDLE);
    return d;
}
}  // namespace

bool SetCommTimeouts(THandle h, const COMMTIMEOUTS& timeouts) {
    TSerialDevice* d = Device(h);
    return d && d->SetCommTimeouts(timeouts);
}

bool SetupComm(THandle h, uint32_t inQueue, uint32_t outQueue) {
    TSerialDevice* d = Device(h);
    return d && d->SetupComm(inQueue, outQueue);
}

bool SetCommMask(THandle h, uint32_t mask) {
    TSerialDevice* d = Device(h);
    return d && d->SetCommMask(mask);
}

bool GetCommMask(THandle h, uint32_t& mask) {
    TSerialDevice* d = Device(h);
    return d && d->GetCommMask(mask);
}

bool SetCommState(THandle h, const DCB& dcb) {
    TSerialDevice* d = Device(h);
    return d && d->SetCommState(dcb);
}

bool GetCommState(THandle h, DCB& dcb) {
    TSerialDevice* d = Device(h);
    return d && d->GetCommState(dcb);
}

bool ClearCommError(THandle h, uint32_t* errors, COMSTAT* stat) {
    TSerialDevice* d = Device(h);
    return d && d->ClearCommError(errors, stat);
}

bool GetCommModemStatus(THandle h, uint32_t& status) {
    TSerialDevice* d = Device(h);
    return d && d->GetCommModemStatus(status);
}

bool EscapeCommFunction(THandle h, uint32_t func) {
    TSerialDevice* d = Device(h);
    return d && d->EscapeCommFunction(func);
}

bool PurgeComm(THandle h, uint32_t flags) {
    TSerialDevice* d = Device(h);
    return d && d->PurgeComm(flags);
}

bool WaitCommEvent(THandle h, uint32_t* eventWord, OVERLAPPED* overlapped) {
    TSerialDevice* d = Device(h);
    return d && d->WaitCommEvent(eventWord, overlapped);
}

bool ReadFile(THandle h, void* buffer, uint32_t count, uint32_t* done, OVERLAPPED* overlapped) {
    TSerialDevice* d = Device(h);
    return d && d->ReadFile(buffer, count, done, overlapped);
}

bool WriteFile(THandle h, const void* buffer, uint32_t count, uint32_t* done,
               OVERLAPPED* overlapped) {
    TSerialDevice* d = Device(h);
    return d && d->WriteFile(buffer, count, done, overlapped);
}

bool GetOverlappedResult(THandle h, OVERLAPPED* overlapped, uint32_t* done, bool wait) {
    TSerialDevice* d = Device(h);
    return d && d->GetOverlappedResult(overlapped, done, wait);
}

bool GetCommConfig(THandle h, COMMCONFIG* config, uint32_t* size) {
    TSerialDevice* d = Device(h);
    return d && d->GetCommConfig(config, size);
}

bool GetCommProperties(THandle h, COMMPROP* properties) {
    TSerialDevice* d = Device(h);
    if (!d) return false;
    // The device method takes a reference, so the null record has to be refused here with
    // ERROR_INVALID_PARAMETER; the other forwarders pass their pointers on for the device to
    // check.
    if (!properties) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return d->GetCommProperties(*properties);
}

bool OldestInputArrival(THandle h, int64_t& timeNs) {
    // Zeroed before the handle is checked, so a caller that ignores the result still sees 0, the
    // empty-queue value, rather than stale data.
    timeNs = 0;
    TSerialDevice* d = Device(h);
    return d && d->OldestInputArrival(timeNs);
}
