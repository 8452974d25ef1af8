#pragma once
// The far end of the line for the window tests: one end of the window's
// virtual cable opened directly, so a test can send into a panel's port,
// read what the panel sent, and move the lines the panel sees as CTS and DSR.

#include "platform/serial/VirtualCable.h"

#include <memory>
#include <string>

class TFarEnd {
public:
    // Opens the end of the named cable; reads return at once with what is
    // queued.
    explicit TFarEnd(const std::string& cable, TVirtualCable::TEnd end = TVirtualCable::EndB);
    ~TFarEnd();
    TFarEnd(const TFarEnd&) = delete;
    TFarEnd& operator=(const TFarEnd&) = delete;

    THandle Handle() const { return FHandle; }
    bool IsOpen() const { return FHandle != INVALID_HANDLE_VALUE; }

    // Hands the bytes to the cable; false when the end refused them.
    bool Send(const std::string& bytes);
    // Everything received so far (what Take has gathered).
    const std::string& Received() const { return FReceived; }
    // Moves what has arrived into Received; returns the new bytes.
    std::string Take();
    // Keeps the event loop running until Received holds at least n bytes.
    bool WaitReceived(size_t n, int timeoutMs = 10000);
    // Our RTS is the panel's CTS; our DTR its DSR (and DCD).
    void SetRts(bool on);
    void SetDtr(bool on);

private:
    THandle FHandle = INVALID_HANDLE_VALUE;
    std::string FReceived;
};

// The bytes a port log file records, taken from the records' hex columns;
// false (with the bytes decoded so far) when the file is not a clean run of
// whole records of 1 to 16 bytes.
bool DecodePortLog(const std::string& log, std::string& bytes);

// Byte i of the test streams: (i + i/256) mod 256, so every value occurs and
// a lost, repeated or swapped byte shows.
inline char StreamByte(size_t i) { return static_cast<char>((i + i / 256) & 0xFF); }
