// The serial port component's SetDCB with arbitrary 28-byte blocks, on a
// component whose port is never opened.
//
// Input: one byte whose bits 0 and 1 give DTR and RTS, then any number of
// 28-byte blocks handed to SetDCB one after the other on the same component
// (so what a block leaves behind, such as UserBaudRate, meets the next one).
//
// After every block: a block whose length field is not 28 is refused with the
// component's error and changes nothing; any other block gives the settings a
// reference mapping, written here byte by byte from the layout, expects, the
// rebuilt block is the one those settings express and nothing else, and
// handing that rebuilt block back changes neither settings nor block.

#include "comport/AfComPort.h"
#include "platform/system/ByteOrder.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Bytes = std::array<uint8_t, 28>;

[[noreturn]] void Fail(const char* what, size_t block) {
    std::fprintf(stderr, "dcb: %s (block %zu)\n", what, block);
    std::abort();
}

constexpr uint32_t kRates[16] = {110,   300,   600,    1200,   2400,   4800,   9600, 14400,
                                 19200, 38400, 56000,  57600,  115200, 128000, 256000, 0};

// Everything the component holds that a block can set or that shapes the
// rebuilt block, as plain numbers.
struct TState {
    int baud;  // ordinal of the rate, 15 for the user rate
    int32_t userBaud;
    int databits, parity, stopbits, flow;
    uint8_t options;
    bool dtr, rts;
    uint8_t xonChar, xoffChar;
    uint16_t xonLim, xoffLim;
    bool operator==(const TState&) const = default;
};

TState StateOf(const TAfComPort& p) {
    return {p.BaudRate(),
            p.UserBaudRate(),
            p.Databits(),
            p.Parity(),
            p.Stopbits(),
            p.FlowControl(),
            p.Options().Bits(),
            p.DTR(),
            p.RTS(),
            static_cast<uint8_t>(p.XOnChar()),
            static_cast<uint8_t>(p.XOffChar()),
            p.XOnLim(),
            p.XOffLim()};
}

Bytes BlockOf(const TAfComPort& p) {
    Bytes b;
    std::memcpy(b.data(), &p.GetDCB(), b.size());
    return b;
}

// The settings a block gives, starting from the component's state before it.
TState Expected(const uint8_t* b, TState s) {
    const uint32_t rate = LoadLe32(b + 4);
    const uint32_t flags = LoadLe32(b + 8);
    int found = 15;
    while (found >= 0 && kRates[found] != rate) --found;
    // The table holds each rate once, so the first match from br110 up is
    // the only one.
    if (found >= 0) {
        s.baud = found;
    } else {
        s.baud = 15;
        s.userBaud = static_cast<int32_t>(rate);
    }
    s.databits = b[18] >= 4 && b[18] <= 8 ? b[18] - 4 : 4;
    s.parity = b[19] <= 4 ? b[19] : 0;
    s.stopbits = b[20] <= 2 ? b[20] : 0;
    if ((flags & 0x0028) == 0x0028) s.flow = 3;
    else if ((flags & 0x2004) == 0x2004) s.flow = 2;
    else if ((flags & 0x0300) == 0x0300) s.flow = 1;
    else s.flow = 0;
    const uint32_t optionBits[5] = {0x0002, 0x0040, 0x0080, 0x0400, 0x0800};
    s.options = 0;
    for (int o = 0; o < 5; ++o)
        if (flags & optionBits[o]) s.options |= static_cast<uint8_t>(1u << o);
    s.xonLim = LoadLe16(b + 14);
    s.xoffLim = LoadLe16(b + 16);
    s.xonChar = b[21];
    s.xoffChar = b[22];
    return s;
}

// The block that a state expresses; every byte it cannot express is 0.
Bytes Rebuilt(const TState& s) {
    Bytes b{};
    StoreLe32(&b[0], 28);
    StoreLe32(&b[4], s.baud == 15 ? static_cast<uint32_t>(s.userBaud) : kRates[s.baud]);
    const uint32_t flowBits[4] = {0x0000, 0x0300, 0x2004, 0x0028};
    const uint32_t optionBits[5] = {0x0002, 0x0040, 0x0080, 0x0400, 0x0800};
    uint32_t flags = 0x0001 | flowBits[s.flow];
    for (int o = 0; o < 5; ++o)
        if (s.options & (1u << o)) flags |= optionBits[o];
    if (s.dtr && s.flow != 3) flags |= 0x0010;
    if (s.rts && s.flow != 2) flags |= 0x1000;
    StoreLe32(&b[8], flags);
    StoreLe16(&b[14], s.xonLim);
    StoreLe16(&b[16], s.xoffLim);
    b[18] = static_cast<uint8_t>(s.databits + 4);
    b[19] = static_cast<uint8_t>(s.parity);
    b[20] = static_cast<uint8_t>(s.stopbits);
    b[21] = s.xonChar;
    b[22] = s.xoffChar;
    return b;
}

DCB ToDCB(const uint8_t* bytes) {
    DCB d;
    std::memcpy(&d, bytes, sizeof d);
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto* port = new TAfComPort(nullptr);
    port->SetName("Port1");
    port->Set_DTR((data[0] & 1) != 0);
    port->Set_RTS((data[0] & 2) != 0);

    size_t index = 0;
    for (size_t at = 1; at + 28 <= size; at += 28, ++index) {
        const uint8_t* block = data + at;
        const TState before = StateOf(*port);
        const Bytes blockBefore = BlockOf(*port);

        if (LoadLe32(block) != 28) {
            try {
                port->SetDCB(ToDCB(block));
                Fail("a block of the wrong length was taken", index);
            } catch (const EAfComPortError& e) {
                if (e.Message() != "Nie można ustawić parametrów DCB - Port1 ")
                    Fail("wrong error text", index);
            }
            if (!(StateOf(*port) == before) || BlockOf(*port) != blockBefore)
                Fail("a refused block changed the component", index);
            continue;
        }

        port->SetDCB(ToDCB(block));
        const TState after = StateOf(*port);
        if (!(after == Expected(block, before))) Fail("settings differ from the reference", index);
        const Bytes rebuilt = BlockOf(*port);
        if (rebuilt != Rebuilt(after)) Fail("block is not the one the settings express", index);

        port->SetDCB(port->GetDCB());
        if (!(StateOf(*port) == after)) Fail("the rebuilt block changed the settings", index);
        if (BlockOf(*port) != rebuilt) Fail("the rebuilt block was not rebuilt to itself", index);
    }
    TComponent::Free(port);
    return 0;
}
