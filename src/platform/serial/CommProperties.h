#pragma once
// What each kind of device can be set to, as a properties record, and the
// check of a block's line settings against such a record. No device is
// involved: the kind decides.

#include "platform/serial/SerialTypes.h"

#include <cstdint>

enum class TDeviceKind {
    Uart,            // a serial port with a line behind it (ttyS, USB adapters)
    PseudoTerminal,  // no line: the driver forces 8 data bits, no parity
    Cable,           // the built-in virtual null-modem cable
    Remote,          // a server's port over the com-port control option
    RawTcp,          // a TCP connection carrying the bytes only (tcp://)
};

// The largest input or output queue a device takes: larger requests are
// refused rather than allocated.
constexpr uint32_t kMaxCommQueue = 16u << 20;

// The record for a kind of device whose input queue now holds rxQueue bytes.
COMMPROP CommPropertiesOf(TDeviceKind kind, uint32_t rxQueue);

// The flag that names a value in the record's masks; 0 for a value that has
// none (4 data bits, a rate such as 31250 that only BAUD_USER covers).
uint32_t BaudFlag(uint32_t rate);
uint16_t DataBitsFlag(uint8_t byteSize);
uint16_t ParityFlag(uint8_t parity);
uint16_t StopBitsFlag(uint8_t stopBits);

// A UART makes 1.5 stop bits only with 5 data bits, and 2 only with more;
// the masks cannot say so, so every device is held to it.
bool FramingFits(uint8_t byteSize, uint8_t stopBits);

// Whether a device with these properties takes the settings a user picks in
// a block: rate, data bits, parity, stop bits and the flow control
// handshakes. The block's other fields are not looked at.
bool LineSettingsAllowed(const COMMPROP& properties, const DCB& dcb);
