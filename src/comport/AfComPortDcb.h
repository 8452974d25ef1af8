#pragma once
// Line settings of the serial port component and their mapping onto the
// device control block and back. Pure data: nothing here touches a device,
// so the mapping can be built and checked on its own.

#include "platform/serial/LineSettings.h"
#include "platform/serial/SerialTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

enum TAfBaudrate : uint8_t {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000,
    brUser
};

enum TAfDatabits : uint8_t { db4, db5, db6, db7, db8 };

enum TAfParity : uint8_t { paNone, paOdd, paEven, paMark, paSpace };

enum TAfStopbits : uint8_t { sbOne, sbOneAndHalf, sbTwo };

enum TAfFlowControl : uint8_t { fwNone, fwXOnXOff, fwRtsCts, fwDtrDsr };

enum TAfComOption : uint8_t {
    coParityCheck,
    coDsrSensitivity,
    coIgnoreXOff,
    coErrorChar,
    coStripNull
};

// A set of options in one byte: bit n stands for the option of ordinal n.
class TAfComOptions {
public:
    constexpr TAfComOptions() = default;
    constexpr TAfComOptions(std::initializer_list<TAfComOption> options) {
        for (TAfComOption o : options) Include(o);
    }
    static constexpr TAfComOptions FromBits(uint8_t bits) {
        TAfComOptions s;
        s.FBits = bits;
        return s;
    }

    constexpr bool Contains(TAfComOption o) const { return (FBits & Bit(o)) != 0; }
    constexpr void Include(TAfComOption o) { FBits = static_cast<uint8_t>(FBits | Bit(o)); }
    constexpr void Exclude(TAfComOption o) { FBits = static_cast<uint8_t>(FBits & ~Bit(o)); }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr uint8_t Bits() const { return FBits; }

    constexpr bool operator==(const TAfComOptions&) const = default;

private:
    static constexpr uint8_t Bit(TAfComOption o) { return static_cast<uint8_t>(1u << o); }
    uint8_t FBits = 0;
};

static_assert(sizeof(TAfBaudrate) == 1 && sizeof(TAfDatabits) == 1 && sizeof(TAfParity) == 1 &&
                  sizeof(TAfStopbits) == 1 && sizeof(TAfFlowControl) == 1 &&
                  sizeof(TAfComOptions) == 1,
              "every setting is held in one byte");

// The rate of each TAfBaudrate: the rates offered by name
// (platform/serial/LineSettings.h), then 0 for brUser, whose rate is
// UserBaudRate.
inline constexpr std::array<uint32_t, brUser + 1> AfBaudRates = [] {
    std::array<uint32_t, brUser + 1> rates{};
    size_t i = 0;
    for (const TNamedRate& r : kNamedRates)
        if (r.offered && i < brUser) rates[i++] = r.rate;
    return rates;
}();

// The enumerations are the tables' rows.
static_assert([] {
    size_t offered = 0;
    for (const TNamedRate& r : kNamedRates) offered += r.offered;
    return offered == brUser;
}(), "one TAfBaudrate for each rate offered");static_assert(std::size(kDataBits) == db8 + 1 && kDataBits[db4].value == 4 && kDataBits[db8].value == 8);
static_assert(std::size(kParities) == paSpace + 1 && kParities[paNone].value == NOPARITY &&
              kParities[paSpace].value == SPACEPARITY);
static_assert(std::size(kStopBits) == sbTwo + 1 && kStopBits[sbOne].value == ONESTOPBIT &&
              kStopBits[sbTwo].value == TWOSTOPBITS);
static_assert(std::size(kFlowModes) == fwDtrDsr + 1 && int(fwXOnXOff) == kFlowXOnXOff &&
              int(fwRtsCts) == kFlowRtsCts && int(fwDtrDsr) == kFlowDtrDsr);

// Flag-word bits of each flow control.
inline constexpr uint32_t AfFlowControlMasks[4] = {
    kFlowModes[fwNone].bits,
    kFlowModes[fwXOnXOff].bits,
    kFlowModes[fwRtsCts].bits,
    kFlowModes[fwDtrDsr].bits,
};
// Stored blocks carry these exact words: RTS handshake is 0x2000, never
// the 0x3000 of RTS toggling.
static_assert(AfFlowControlMasks[fwXOnXOff] == 0x0300 && AfFlowControlMasks[fwRtsCts] == 0x2004 &&
                  AfFlowControlMasks[fwDtrDsr] == 0x0028,
              "flow-control words of the device control block");

// Flag-word bit of each option.
inline constexpr uint32_t AfComOptionMasks[5] = {
    DCB_FPARITY,            // coParityCheck
    DCB_FDSRSENSITIVITY,    // coDsrSensitivity
    DCB_FTXCONTINUEONXOFF,  // coIgnoreXOff
    DCB_FERRORCHAR,         // coErrorChar
    DCB_FNULL,              // coStripNull
};

inline constexpr uint32_t AfDCBLength = sizeof(DCB);

// The settings that the device control block carries.
struct TAfComSettings {
    TAfBaudrate BaudRate = br9600;
    int32_t UserBaudRate = 0;
    TAfDatabits Databits = db8;
    TAfParity Parity = paNone;
    TAfStopbits Stopbits = sbOne;
    TAfFlowControl FlowControl = fwNone;
    TAfComOptions Options;
    bool DTR = true;
    bool RTS = true;
    char XOnChar = 17;
    char XOffChar = 19;
    uint16_t XOnLim = 0;
    uint16_t XOffLim = 0;
};

// A block built from the settings alone: everything they cannot express is 0.
DCB AfBuildDCB(const TAfComSettings& settings);

// Takes the settings a block expresses into `settings`. DTR and RTS are not
// read from the block; UserBaudRate changes only when the block's rate is
// neither in the rate table nor 0. The block's length is not checked here.
void AfSettingsFromDCB(const DCB& dcb, TAfComSettings& settings);

// XOnLim and XOffLim for an input queue size: both 0 without flow control,
// otherwise a quarter and the rest, each taken modulo 65536.
void AfOnOffLimits(int32_t inBufSize, TAfFlowControl flowControl, uint16_t& xOnLim,
                   uint16_t& xOffLim);

// (inBufSize - lim) modulo 65536: the partner of a limit set on its own.
uint16_t AfComplementLimit(int32_t inBufSize, uint16_t lim);
