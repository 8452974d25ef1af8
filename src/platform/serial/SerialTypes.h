#pragma once
// Records and constants of the serial communications interface, laid out as
// the system's serial interface lays them out (little-endian, packed as the
// sizes below say).

#include "platform/system/Sync.h"

#include <cstddef>
#include <cstdint>

// Device control block, 28 bytes. The flag word is kept as one 32-bit value;
// the DCB_F* masks below name its fields.
struct DCB {
    uint32_t DCBlength;
    uint32_t BaudRate;
    uint32_t Flags;
    uint16_t wReserved;
    uint16_t XonLim;
    uint16_t XoffLim;
    uint8_t ByteSize;
    uint8_t Parity;
    uint8_t StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    uint16_t wReserved1;
};
static_assert(sizeof(DCB) == 28, "device control block is 28 bytes");
static_assert(offsetof(DCB, Flags) == 8);
static_assert(offsetof(DCB, XonLim) == 14);
static_assert(offsetof(DCB, ByteSize) == 18);
static_assert(offsetof(DCB, XonChar) == 21);
static_assert(offsetof(DCB, wReserved1) == 26);

constexpr uint32_t DCB_FBINARY = 0x0001;
constexpr uint32_t DCB_FPARITY = 0x0002;
constexpr uint32_t DCB_FOUTXCTSFLOW = 0x0004;
constexpr uint32_t DCB_FOUTXDSRFLOW = 0x0008;
constexpr uint32_t DCB_FDTRCONTROL_MASK = 0x0030;
constexpr uint32_t DCB_FDTRCONTROL_SHIFT = 4;
constexpr uint32_t DCB_FDSRSENSITIVITY = 0x0040;
constexpr uint32_t DCB_FTXCONTINUEONXOFF = 0x0080;
constexpr uint32_t DCB_FOUTX = 0x0100;
constexpr uint32_t DCB_FINX = 0x0200;
constexpr uint32_t DCB_FERRORCHAR = 0x0400;
constexpr uint32_t DCB_FNULL = 0x0800;
constexpr uint32_t DCB_FRTSCONTROL_MASK = 0x3000;
constexpr uint32_t DCB_FRTSCONTROL_SHIFT = 12;
constexpr uint32_t DCB_FABORTONERROR = 0x4000;

constexpr uint32_t DTR_CONTROL_DISABLE = 0;
constexpr uint32_t DTR_CONTROL_ENABLE = 1;
constexpr uint32_t DTR_CONTROL_HANDSHAKE = 2;
constexpr uint32_t RTS_CONTROL_DISABLE = 0;
constexpr uint32_t RTS_CONTROL_ENABLE = 1;
constexpr uint32_t RTS_CONTROL_HANDSHAKE = 2;
constexpr uint32_t RTS_CONTROL_TOGGLE = 3;

// The RTS and DTR control fields of a block's flag word, read and replaced.
constexpr uint32_t RtsControlOf(uint32_t flags) {
    return (flags & DCB_FRTSCONTROL_MASK) >> DCB_FRTSCONTROL_SHIFT;
}
constexpr uint32_t DtrControlOf(uint32_t flags) {
    return (flags & DCB_FDTRCONTROL_MASK) >> DCB_FDTRCONTROL_SHIFT;
}
constexpr uint32_t WithRtsControl(uint32_t flags, uint32_t value) {
    return (flags & ~DCB_FRTSCONTROL_MASK) | ((value << DCB_FRTSCONTROL_SHIFT) & DCB_FRTSCONTROL_MASK);
}
constexpr uint32_t WithDtrControl(uint32_t flags, uint32_t value) {
    return (flags & ~DCB_FDTRCONTROL_MASK) | ((value << DCB_FDTRCONTROL_SHIFT) & DCB_FDTRCONTROL_MASK);
}

constexpr uint8_t NOPARITY = 0;
constexpr uint8_t ODDPARITY = 1;
constexpr uint8_t EVENPARITY = 2;
constexpr uint8_t MARKPARITY = 3;
constexpr uint8_t SPACEPARITY = 4;
constexpr uint8_t ONESTOPBIT = 0;
constexpr uint8_t ONE5STOPBITS = 1;
constexpr uint8_t TWOSTOPBITS = 2;

// The largest 32-bit value; in a read time-out it means "at once".
constexpr uint32_t MAXDWORD = 0xFFFFFFFFu;

// Time-out record: five 32-bit fields.
struct COMMTIMEOUTS {
    uint32_t ReadIntervalTimeout;
    uint32_t ReadTotalTimeoutMultiplier;
    uint32_t ReadTotalTimeoutConstant;
    uint32_t WriteTotalTimeoutMultiplier;
    uint32_t WriteTotalTimeoutConstant;
};
static_assert(sizeof(COMMTIMEOUTS) == 20);

// Status record, 12 bytes: a flag word, then the input and output counts.
struct COMSTAT {
    uint32_t Flags;
    uint32_t cbInQue;
    uint32_t cbOutQue;
};
static_assert(sizeof(COMSTAT) == 12, "status record is 12 bytes");

// Configuration record, 52 bytes, with the device control block at byte 8.
struct COMMCONFIG {
    uint32_t dwSize;
    uint16_t wVersion;
    uint16_t wReserved;
    DCB dcb;
    uint32_t dwProviderSubType;
    uint32_t dwProviderOffset;
    uint32_t dwProviderSize;
    uint16_t wcProviderData[2];
};
static_assert(sizeof(COMMCONFIG) == 52, "configuration record is 52 bytes");
static_assert(offsetof(COMMCONFIG, dcb) == 8, "the block sits at byte 8");

constexpr uint32_t PST_RS232 = 1;

// Properties record, 64 bytes: what a device can be set to. The settable
// masks hold one flag per value (the BAUD_*, DATABITS_*, STOPBITS_* and
// PARITY_* constants below); they cannot say which values go together, so
// the framing rule (FramingFits in platform/serial/CommProperties.h) applies beside
// them.
struct COMMPROP {
    uint16_t wPacketLength;
    uint16_t wPacketVersion;
    uint32_t dwServiceMask;
    uint32_t dwReserved1;
    uint32_t dwMaxTxQueue;  // 0: no limit
    uint32_t dwMaxRxQueue;
    uint32_t dwMaxBaud;
    uint32_t dwProvSubType;
    uint32_t dwProvCapabilities;
    uint32_t dwSettableParams;
    uint32_t dwSettableBaud;
    uint16_t wSettableData;
    uint16_t wSettableStopParity;
    uint32_t dwCurrentTxQueue;
    uint32_t dwCurrentRxQueue;
    uint32_t dwProvSpec1;
    uint32_t dwProvSpec2;
    uint16_t wcProvChar[1];
};
static_assert(sizeof(COMMPROP) == 64, "properties record is 64 bytes");
static_assert(offsetof(COMMPROP, dwMaxBaud) == 20);
static_assert(offsetof(COMMPROP, dwSettableBaud) == 36);
static_assert(offsetof(COMMPROP, wSettableData) == 40);
static_assert(offsetof(COMMPROP, wSettableStopParity) == 42);
static_assert(offsetof(COMMPROP, wcProvChar) == 60);

constexpr uint32_t SP_SERIALCOMM = 0x0001;  // dwServiceMask

// dwProvCapabilities.
constexpr uint32_t PCF_DTRDSR = 0x0001;
constexpr uint32_t PCF_RTSCTS = 0x0002;
constexpr uint32_t PCF_RLSD = 0x0004;
constexpr uint32_t PCF_PARITY_CHECK = 0x0008;
constexpr uint32_t PCF_XONXOFF = 0x0010;
constexpr uint32_t PCF_SETXCHAR = 0x0020;
constexpr uint32_t PCF_TOTALTIMEOUTS = 0x0040;
constexpr uint32_t PCF_INTTIMEOUTS = 0x0080;
constexpr uint32_t PCF_SPECIALCHARS = 0x0100;

// dwSettableParams: which settings can be changed at all.
constexpr uint32_t SP_PARITY = 0x0001;
constexpr uint32_t SP_BAUD = 0x0002;
constexpr uint32_t SP_DATABITS = 0x0004;
constexpr uint32_t SP_STOPBITS = 0x0008;
constexpr uint32_t SP_HANDSHAKING = 0x0010;
constexpr uint32_t SP_PARITY_CHECK = 0x0020;
constexpr uint32_t SP_RLSD = 0x0040;

// dwMaxBaud and dwSettableBaud. BAUD_USER: any rate, not only those listed.
constexpr uint32_t BAUD_075 = 0x00000001;
constexpr uint32_t BAUD_110 = 0x00000002;
constexpr uint32_t BAUD_134_5 = 0x00000004;
constexpr uint32_t BAUD_150 = 0x00000008;
constexpr uint32_t BAUD_300 = 0x00000010;
constexpr uint32_t BAUD_600 = 0x00000020;
constexpr uint32_t BAUD_1200 = 0x00000040;
constexpr uint32_t BAUD_1800 = 0x00000080;
constexpr uint32_t BAUD_2400 = 0x00000100;
constexpr uint32_t BAUD_4800 = 0x00000200;
constexpr uint32_t BAUD_7200 = 0x00000400;
constexpr uint32_t BAUD_9600 = 0x00000800;
constexpr uint32_t BAUD_14400 = 0x00001000;
constexpr uint32_t BAUD_19200 = 0x00002000;
constexpr uint32_t BAUD_38400 = 0x00004000;
constexpr uint32_t BAUD_56K = 0x00008000;
constexpr uint32_t BAUD_128K = 0x00010000;
constexpr uint32_t BAUD_115200 = 0x00020000;
constexpr uint32_t BAUD_57600 = 0x00040000;
constexpr uint32_t BAUD_USER = 0x10000000;

// wSettableData.
constexpr uint16_t DATABITS_5 = 0x0001;
constexpr uint16_t DATABITS_6 = 0x0002;
constexpr uint16_t DATABITS_7 = 0x0004;
constexpr uint16_t DATABITS_8 = 0x0008;
constexpr uint16_t DATABITS_16 = 0x0010;
constexpr uint16_t DATABITS_16X = 0x0020;

// wSettableStopParity: stop bits in the low byte, parities in the high one.
constexpr uint16_t STOPBITS_10 = 0x0001;
constexpr uint16_t STOPBITS_15 = 0x0002;
constexpr uint16_t STOPBITS_20 = 0x0004;
constexpr uint16_t PARITY_NONE = 0x0100;
constexpr uint16_t PARITY_ODD = 0x0200;
constexpr uint16_t PARITY_EVEN = 0x0400;
constexpr uint16_t PARITY_MARK = 0x0800;
constexpr uint16_t PARITY_SPACE = 0x1000;

// Overlapped record: zero but for its event. The system's record is 20
// bytes with a 32-bit handle; here the handle is pointer-sized, so the record
// is 24 bytes on 64-bit machines. Internal holds the state of the operation
// for the device that runs it.
struct OVERLAPPED {
    uintptr_t Internal;
    uintptr_t InternalHigh;
    uint32_t Offset;
    uint32_t OffsetHigh;
    THandle hEvent;
};

// Communication events.
constexpr uint32_t EV_RXCHAR = 0x0001;
constexpr uint32_t EV_RXFLAG = 0x0002;
constexpr uint32_t EV_TXEMPTY = 0x0004;
constexpr uint32_t EV_CTS = 0x0008;
constexpr uint32_t EV_DSR = 0x0010;
constexpr uint32_t EV_RLSD = 0x0020;
constexpr uint32_t EV_BREAK = 0x0040;
constexpr uint32_t EV_ERR = 0x0080;
constexpr uint32_t EV_RING = 0x0100;

// Modem status bits.
constexpr uint32_t MS_CTS_ON = 0x0010;
constexpr uint32_t MS_DSR_ON = 0x0020;
constexpr uint32_t MS_RING_ON = 0x0040;
constexpr uint32_t MS_RLSD_ON = 0x0080;

// Line errors.
constexpr uint32_t CE_RXOVER = 0x0001;
constexpr uint32_t CE_OVERRUN = 0x0002;
constexpr uint32_t CE_RXPARITY = 0x0004;
constexpr uint32_t CE_FRAME = 0x0008;
constexpr uint32_t CE_BREAK = 0x0010;
constexpr uint32_t CE_TXFULL = 0x0100;

// Purge flags.
constexpr uint32_t PURGE_TXABORT = 0x0001;
constexpr uint32_t PURGE_RXABORT = 0x0002;
constexpr uint32_t PURGE_TXCLEAR = 0x0004;
constexpr uint32_t PURGE_RXCLEAR = 0x0008;

// Escape functions.
constexpr uint32_t SETXOFF = 1;
constexpr uint32_t SETXON = 2;
constexpr uint32_t SETRTS = 3;
constexpr uint32_t CLRRTS = 4;
constexpr uint32_t SETDTR = 5;
constexpr uint32_t CLRDTR = 6;
constexpr uint32_t SETBREAK = 8;
constexpr uint32_t CLRBREAK = 9;
