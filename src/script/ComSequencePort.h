#pragma once
// A sequence's port on the command line: a port component of its own,
// opened by a COM number, a device path, a cable end or a remote port's
// URL, publishing what it does into the session (as a panel does) while it
// has a capture slot. Its events come on the user-interface thread, which
// the engine's waits serve. The user-interface thread only.

#include "script/SequencePort.h"

#include "session/SessionEvent.h"

#include <cstdint>
#include <memory>
#include <string>

class TAfComPort;

// The COM number a sequence's port name opens: "COMn" itself; a device
// path (starting with "/"), "cable:NAME:A" or "rfc2217://HOST:PORT" (or
// "tcp://") through the port registry, which gives a number of this run's
// own to a device that has none. 0 when the name is none of these.
int SequencePortNumber(const std::string& name);

class TComSequencePort final : public TSequencePort {
public:
    // Opens the port; settings as ParseLineSettings takes them, empty for
    // the port's defaults. Throws std::invalid_argument for a name or
    // settings that name no port or settings, ESequenceFailure with the
    // reason (in English) when the port does not open. slot: 0 A, 1 B; the
    // session hears of ports in those only.
    TComSequencePort(const std::string& name, const std::string& settings, uint8_t slot, TSessionHub& hub);
    ~TComSequencePort() override;

    std::string Name() const override { return FName; }
    uint16_t ComNumber() const override;
    int64_t Write(const std::string& bytes) override;
    int32_t OutputRoom() override;
    int32_t OutputSize() const override;
    void SetRts(bool on) override;
    void SetDtr(bool on) override;
    void SetBreak(bool on) override;
    uint32_t ModemStatus() override;
    void TakeInput() override;
    int64_t QueuedSince() override;
    std::string Lost() const override { return FLost; }

private:
    void Publish(TSessionKind kind, std::string bytes = {}, uint32_t value = 0, int64_t timeNs = 0);
    void PublishOutputLines();

    std::unique_ptr<TAfComPort> FPort;
    std::string FName;
    uint8_t FSlot;
    TSessionHub& FHub;
    std::string FLost;
    // The modem status last told the session: a port event may come with
    // the lines unchanged.
    uint32_t FToldLines = ~0u;
};
