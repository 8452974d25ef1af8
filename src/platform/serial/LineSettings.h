#pragma once
// The line settings a port can be given, one table for each: rates, data
// bits, parities, stop bits and flow control. The capability record
// (CommProperties.h), the port component's settings (comport/AfComPortDcb.h),
// the settings dialog (app/CommConfigForm.cpp) and the short text of a
// frame ("115200 8E1", below) all read them from here; the component's
// enumerations follow the tables' order.

#include "platform/serial/SerialTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The rates with a name, ascending: those the record's masks have a flag
// for and those the port's settings offer by name.
struct TNamedRate {
    uint32_t rate;
    uint32_t flag;  // the record's BAUD_* flag; 0 where the masks have none
    bool offered;   // in the component's rate list and the dialog's
};
inline constexpr TNamedRate kNamedRates[] = {
    {75, BAUD_075, false},       {110, BAUD_110, true},       {150, BAUD_150, false},
    {300, BAUD_300, true},       {600, BAUD_600, true},       {1200, BAUD_1200, true},
    {1800, BAUD_1800, false},    {2400, BAUD_2400, true},     {4800, BAUD_4800, true},
    {7200, BAUD_7200, false},    {9600, BAUD_9600, true},     {14400, BAUD_14400, true},
    {19200, BAUD_19200, true},   {38400, BAUD_38400, true},   {56000, BAUD_56K, true},
    {57600, BAUD_57600, true},   {115200, BAUD_115200, true}, {128000, BAUD_128K, true},
    {256000, 0, true},
};

// A value of a block's ByteSize, Parity or StopBits, the record's flag for
// it (0 where the masks have none), what the settings dialog calls it and
// how a frame's short text writes it (the 8, E and 1 of "8E1").
struct TLineChoice {
    uint8_t value;
    uint16_t flag;
    const char* caption;  // UTF-8
    const char* code;
};
inline constexpr TLineChoice kDataBits[] = {
    {4, 0, "4", "4"}, {5, DATABITS_5, "5", "5"}, {6, DATABITS_6, "6", "6"}, {7, DATABITS_7, "7", "7"},
    {8, DATABITS_8, "8", "8"},
};
inline constexpr TLineChoice kParities[] = {
    {NOPARITY, PARITY_NONE, "Brak", "N"},          {ODDPARITY, PARITY_ODD, "Nieparzysta", "O"},
    {EVENPARITY, PARITY_EVEN, "Parzysta", "E"},    {MARKPARITY, PARITY_MARK, "Znacznik", "M"},
    {SPACEPARITY, PARITY_SPACE, "Odstęp", "S"},
};
inline constexpr TLineChoice kStopBits[] = {
    {ONESTOPBIT, STOPBITS_10, "1", "1"},
    {ONE5STOPBITS, STOPBITS_15, "1,5", "1.5"},
    {TWOSTOPBITS, STOPBITS_20, "2", "2"},
};

// The flow controls, by their row in kFlowModes.
enum TFlowMode : uint8_t { kFlowNone, kFlowXOnXOff, kFlowRtsCts, kFlowDtrDsr };
struct TFlowModeRow {
    uint32_t bits;        // the flag-word bits that make it
    uint32_t capability;  // the record's PCF_* flag that offers it; 0: always offered
    const char* caption;  // UTF-8
};
// Stored blocks carry these exact words: RTS handshake is 0x2000, never the
// 0x3000 of RTS toggling.
inline constexpr TFlowModeRow kFlowModes[] = {
    {0, 0, "Brak"},
    {DCB_FOUTX | DCB_FINX, PCF_XONXOFF, "Xon / Xoff"},
    {DCB_FOUTXCTSFLOW | RTS_CONTROL_HANDSHAKE << DCB_FRTSCONTROL_SHIFT, PCF_RTSCTS, "Sprzętowe (RTS/CTS)"},
    {DCB_FOUTXDSRFLOW | DTR_CONTROL_HANDSHAKE << DCB_FDTRCONTROL_SHIFT, PCF_DTRDSR, "Sprzętowe (DTR/DSR)"},
};

// The flow control a flag word makes, most specific first as a port takes a
// block back: the empty word of kFlowNone matches when nothing else does.
constexpr TFlowMode FlowModeOf(uint32_t flags) {
    for (int f = kFlowDtrDsr; f > kFlowNone; --f)
        if ((flags & kFlowModes[f].bits) == kFlowModes[f].bits) return static_cast<TFlowMode>(f);
    return kFlowNone;
}

// The row of `value` in a table, or null.
template <size_t N>
constexpr const TLineChoice* FindLineChoice(const TLineChoice (&table)[N], uint8_t value) {
    for (const TLineChoice& c : table)
        if (c.value == value) return &c;
    return nullptr;
}

// A line's rate and frame, as a capture's Opened event records them
// ("/dev/ttyUSB0 115200 8E1") and --settings gives them ("115200,8E1").
struct TLineFormat {
    uint32_t Rate = 9600;
    uint8_t DataBits = 8;
    uint8_t Parity = NOPARITY;
    uint8_t StopBits = ONESTOPBIT;

    bool operator==(const TLineFormat&) const = default;
};

// The highest rate the short text takes: the settings dialog's nine digits.
inline constexpr uint32_t kMaxLineRate = 999'999'999;

// "115200 8E1": the rate, then the data bits, parity and stop bits by their
// codes; a value no table holds is written "?".
std::string LineFormatText(const TLineFormat& format);
// The rate and frame at the end of `text` ("115200 8E1", "115200,8E1",
// "cable:x:A 9600 8N1.5" or "/dev/ttyUSB0 9600 8N1"): the rate from 1 to
// kMaxLineRate and each of the frame's parts a row of its table (the parity
// letter in either case). Nothing when the end of the text is not such.
std::optional<TLineFormat> ParseLineFormat(std::string_view text);

TLineFormat LineFormatOf(const DCB& dcb);
// Sets the block's rate and frame; the rest of it stays.
void SetLineFormat(DCB& dcb, const TLineFormat& format);
