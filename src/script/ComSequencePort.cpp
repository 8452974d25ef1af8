/*
 * Opens a port component by the number SequencePortNumber gives for the name and routes the
 * component's events to input intake, modem-line reports and loss. Each open, send, line change,
 * break, receipt and close is mirrored into the session hub, but only for slot A or B. Failures
 * throw ESequenceFailure, prefixed with the display name FName. A lost device is kept in FLost,
 * and Write refuses from then on. Received bytes are cut into pieces by arrival stamp before going
 * to Received() and the session. The destructor detaches every handler before it closes.
 */
#include "script/ComSequencePort.h"

#include "script/SequenceText.h"
#include "session/PortDevice.h"

#include "comport/AfComPort.h"
#include "platform/ports/DeviceNames.h"
#include "platform/ports/PortRegistry.h"
#include "platform/serial/OpenFailure.h"
#include "platform/serial/SerialDevice.h"

#include <stdexcept>

int SequencePortNumber(const std::string& name) {
    // A COM number above kMaxComNumber gives 0 rather than being clamped: "COM3" gives 3. A name
    // that ComNumber does not read falls through to the other forms.
    if (const int n = ComNumber(name)) return n <= kMaxComNumber ? n : 0;
    // Only path-like, cable and remote-mapping names reach the registry. Any other name, such as
    // "ttyS0" without the slash, gives 0 and makes the constructor throw.
    const bool named = (!name.empty() && name[0] == '/') || name.rfind("cable:", 0) == 0 || IsRemoteMapping(name);
    return named ? ProcessPortRegistry().NumberFor(name) : 0;
}

TComSequencePort::TComSequencePort(const std::string& name, const std::string& settings, uint8_t slot,
                                   TSessionHub& hub)
    : FSlot(slot), FHub(hub) {
    const int number = SequencePortNumber(name);
    if (number == 0)
        throw std::invalid_argument("'" + name +
                                    "' names no port: give COMn, a device path, cable:NAME:A or rfc2217://HOST:PORT");
    std::optional<DCB> dcb;
    // The assignment inside the condition keeps the parsed DCB for SetDCB below. Empty settings
    // leave dcb unset, so the port keeps its defaults.
    if (!settings.empty() && !(dcb = ParseLineSettings(settings)))
        throw std::invalid_argument("'" + settings +
                                    "' are no line settings: give the rate and the format, as \"115200 8N1\", and "
                                    "a flow control if any (rtscts, dtrdsr, xonxoff)");
    FPort = std::make_unique<TAfComPort>(nullptr);
    FPort->SetComNumber(static_cast<uint16_t>(number));
    if (dcb) FPort->SetDCB(*dcb);
    // The display name used in every message; the device is added in parentheses only when it
    // differs from the component's name.
    FName = FPort->GetDeviceName();
    const std::string device = PortDevice(*FPort);
    if (device != FName) FName += " (" + device + ")";

    FPort->OnDataReceived = [this](TObject*, int32_t) { TakeInput(); };
    // One handler serves all four modem-line events. FToldLines starts at ~0u, which ModemStatus's
    // four bits can never equal, so the first event always publishes; later events publish only on
    // a change. Activity runs either way.
    const auto lines = [this](TObject*) {
        if (const uint32_t status = ModemStatus(); status != FToldLines) {
            FToldLines = status;
            Publish(TSessionKind::Lines, {}, status);
        }
        Activity();
    };
    FPort->OnCTSChanged = lines;
    FPort->OnDSRChanged = lines;
    FPort->OnRINGDetected = lines;
    FPort->OnRLSDChanged = lines;
    FPort->OnLineError = [this](TObject*, uint32_t errors) { Publish(TSessionKind::LineError, {}, errors); };
    // Setting FLost makes Write throw and Lost() report the loss from now on.
    FPort->OnDeviceLost = [this](TObject*) {
        FLost = "the device went away";
        Publish(TSessionKind::Unplugged, FPort->GetDeviceName());
        Activity();
        return true;
    };

    // Cleared so that a nonzero last error after a failed Open belongs to this open and not to an
    // earlier call.
    SetLastError(0);
    try {
        FPort->Open();
    } catch (const std::exception& e) {
        // The component's message is the window's; the reason in English
        // is in the last error the open left.
        const uint32_t error = GetLastError();
        // The last error's English text is preferred; the exception text is used only when Open
        // left no error.
        throw ESequenceFailure(FName + ": " + (error != 0 ? OpenFailureText(error, TLanguage::English) : e.what()));
    }
    // Published only after Open succeeded, so a failed open tells the session nothing.
    Publish(TSessionKind::Opened, DeviceAndSettings(*FPort));
}

TComSequencePort::~TComSequencePort() {
    // Nothing of this object is called while the component closes.
    FPort->OnDataReceived = nullptr;
    FPort->OnCTSChanged = FPort->OnDSRChanged = FPort->OnRINGDetected = FPort->OnRLSDChanged = nullptr;
    FPort->OnLineError = nullptr;
    FPort->OnDeviceLost = nullptr;
    // Read before Close so that Closed is published only for a port that was active.
    const bool open = FPort->GetActive();
    try {
        FPort->Close();
    } catch (const std::exception&) {
        // A device gone already: closing what is left cannot fail the run.
    }
    if (open) Publish(TSessionKind::Closed);
}

void TComSequencePort::Publish(TSessionKind kind, std::string bytes, uint32_t value, int64_t timeNs) {
    // Slots above 1 and an inactive hub publish nothing. A timeNs of 0 keeps the stamp
    // MakeSessionEvent gave.
    if (FSlot > 1 || !FHub.Active()) return;
    TSessionEvent e = MakeSessionEvent(FSlot, FPort->ComNumber(), kind, value, std::move(bytes));
    if (timeNs != 0) e.TimeNs = timeNs;
    FHub.Publish(e);
}

uint16_t TComSequencePort::ComNumber() const { return FPort->ComNumber(); }

int64_t TComSequencePort::Write(const std::string& bytes) {
    // The check on FLost refuses writes after a loss even while the component may still report
    // itself connected.
    if (!FLost.empty() || !FPort->Connected()) throw ESequenceFailure(FName + ": the port is not open");
    // Stamped before the hand-over: the far end may have them before
    // WriteData returns.
    const int64_t now = SessionNow();
    try {
        FPort->WriteData(bytes.data(), static_cast<int32_t>(bytes.size()));
    } catch (const std::exception& e) {
        throw ESequenceFailure(FName + ": " + e.what());
    }
    // Published with the stamp taken before the hand-over. The same stamp is returned so the
    // caller can measure latency from it.
    Publish(TSessionKind::Sent, bytes, 0, now);
    return now;
}

// A port that is not connected reports no room, so a writer waiting for room does not go on.
int32_t TComSequencePort::OutputRoom() { return FPort->Connected() ? FPort->OutBufFree() : 0; }

int32_t TComSequencePort::OutputSize() const { return FPort->OutBufSize(); }

void TComSequencePort::PublishOutputLines() {
    // Both output lines go out in one mask after either changes, so the session always holds the
    // pair.
    Publish(TSessionKind::OutputLines, {}, (FPort->RTS() ? kOutRts : 0) | (FPort->DTR() ? kOutDtr : 0));
}

void TComSequencePort::SetRts(bool on) {
    FPort->Set_RTS(on);
    PublishOutputLines();
}

void TComSequencePort::SetDtr(bool on) {
    FPort->Set_DTR(on);
    PublishOutputLines();
}

void TComSequencePort::SetBreak(bool on) {
    // Short-circuit: EscapeCommFunction is not called on a port that is not connected, and either
    // failure throws.
    if (!FPort->Connected() || !EscapeCommFunction(FPort->GetHandle(), on ? SETBREAK : CLRBREAK))
        throw ESequenceFailure(FName + ": the break could not be " + (on ? "set" : "cleared"));
    Publish(TSessionKind::Break, {}, on ? 1 : 0);
}

// GetModemStatus takes 1 to 4 in the order of kLines. With CTS and RLSD up, the result is
// MS_CTS_ON | MS_RLSD_ON.
uint32_t TComSequencePort::ModemStatus() {
    static constexpr uint32_t kLines[] = {MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON};
    uint32_t status = 0;
    for (int32_t i = 0; i < 4; ++i)
        if (FPort->GetModemStatus(i + 1)) status |= kLines[i];
    return status;
}

// 0 while not connected, the same value as "nothing queued".
int64_t TComSequencePort::QueuedSince() { return FPort->Connected() ? FPort->OldestInputArrival() : 0; }

void TComSequencePort::TakeInput() {
    bool any = false;
    try {
        // Each pass takes the bytes of one arrival. With five bytes queued, three stamped t1 and
        // two stamped t2, the first pass yields three bytes at t1 and the next yields two at t2.
        while (FPort->Connected() && FPort->InBufUsed() > 0) {
            // The bytes of one arrival at a time, each piece with its stamp.
            const int32_t count = FPort->InBufUsed();
            int64_t stamp = FPort->OldestInputArrival();
            // Without an arrival stamp the piece is stamped now.
            if (stamp == 0) stamp = SessionNow();
            std::string bytes;
            for (int32_t i = 0; i < count; ++i) {
                // After i bytes are read, the oldest arrival is that of the next byte, so a
                // changed stamp means a new arrival begins.
                if (i > 0 && FPort->OldestInputArrival() != stamp) break;
                uint8_t b = 0;
                FPort->ReadData(&b, 1);
                bytes.push_back(static_cast<char>(b));
            }
            Received().Add(bytes, stamp);
            Publish(TSessionKind::Received, bytes, 0, stamp);
            any = true;
        }
    } catch (const std::exception& e) {
        // Only the first failure's text is kept. any is set so that waiters wake up and see the
        // loss.
        if (FLost.empty()) FLost = e.what();
        any = true;
    }
    if (any) Activity();
}
