#include "comport/AfComPortDcb.h"

#include <cstring>

DCB AfBuildDCB(const TAfComSettings& s) {
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = AfDCBLength;
    dcb.BaudRate = s.BaudRate == brUser ? static_cast<uint32_t>(s.UserBaudRate)
                                        : AfBaudRates[s.BaudRate];
    // The data-bits, parity and stop-bits ordinals are the tables' rows.
    dcb.ByteSize = kDataBits[s.Databits].value;
    dcb.Parity = kParities[s.Parity].value;
    dcb.StopBits = kStopBits[s.Stopbits].value;
    dcb.XonChar = s.XOnChar;
    dcb.XoffChar = s.XOffChar;
    dcb.XonLim = s.XOnLim;
    dcb.XoffLim = s.XOffLim;

    uint32_t flags = AfFlowControlMasks[s.FlowControl] | DCB_FBINARY;
    for (uint8_t o = coParityCheck; o <= coStripNull; ++o)
        if (s.Options.Contains(static_cast<TAfComOption>(o))) flags |= AfComOptionMasks[o];
    // A handshake flow control owns its line; otherwise the line follows the
    // property.
    if (s.DTR && s.FlowControl != fwDtrDsr) flags |= DTR_CONTROL_ENABLE << DCB_FDTRCONTROL_SHIFT;
    if (s.RTS && s.FlowControl != fwRtsCts) flags |= RTS_CONTROL_ENABLE << DCB_FRTSCONTROL_SHIFT;
    dcb.Flags = flags;
    return dcb;
}

void AfSettingsFromDCB(const DCB& dcb, TAfComSettings& s) {
    // A rate of 0 matches the brUser entry, so UserBaudRate is kept then.
    int found = -1;
    for (int i = br110; i <= brUser; ++i) {
        if (AfBaudRates[i] == dcb.BaudRate) {
            found = i;
            break;
        }
    }
    if (found >= 0) {
        s.BaudRate = static_cast<TAfBaudrate>(found);
    } else {
        s.BaudRate = brUser;
        s.UserBaudRate = static_cast<int32_t>(dcb.BaudRate);
    }

    // A value outside the table leaves the default.
    const TLineChoice* c = FindLineChoice(kDataBits, dcb.ByteSize);
    s.Databits = c ? static_cast<TAfDatabits>(c - kDataBits) : db8;
    c = FindLineChoice(kParities, dcb.Parity);
    s.Parity = c ? static_cast<TAfParity>(c - kParities) : paNone;
    c = FindLineChoice(kStopBits, dcb.StopBits);
    s.Stopbits = c ? static_cast<TAfStopbits>(c - kStopBits) : sbOne;

    s.FlowControl = static_cast<TAfFlowControl>(FlowModeOf(dcb.Flags));

    TAfComOptions options;
    for (uint8_t o = coParityCheck; o <= coStripNull; ++o)
        if ((dcb.Flags & AfComOptionMasks[o]) != 0) options.Include(static_cast<TAfComOption>(o));
    s.Options = options;

    s.XOnChar = dcb.XonChar;
    s.XOffChar = dcb.XoffChar;
    s.XOnLim = dcb.XonLim;
    s.XOffLim = dcb.XoffLim;
}

void AfOnOffLimits(int32_t inBufSize, TAfFlowControl flowControl, uint16_t& xOnLim,
                   uint16_t& xOffLim) {
    if (flowControl == fwNone) {
        xOnLim = 0;
        xOffLim = 0;
        return;
    }
    const int32_t quarter = inBufSize / 4;  // truncates toward zero
    xOnLim = static_cast<uint16_t>(quarter);
    xOffLim = AfComplementLimit(inBufSize, static_cast<uint16_t>(quarter));
}

uint16_t AfComplementLimit(int32_t inBufSize, uint16_t lim) {
    // Unsigned arithmetic wraps where the signed difference could overflow;
    // the low 16 bits are the same either way.
    return static_cast<uint16_t>(static_cast<uint32_t>(inBufSize) - lim);
}
