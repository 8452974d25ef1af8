/*
 * Lets a sequence thread drive a port that a window panel already holds open. The constructor
 * resolves the name to a panel on the user-interface thread, checks any requested settings and
 * subscribes to the hub. The hub listener then files that panel's received bytes, and the first
 * close or unplug reason, into a tap under the tap's own lock. TakeInput, QueuedSince and Lost
 * read the tap from the sequence thread. Every other call hops to the user-interface thread
 * through OnUi, which turns a gone window or a thrown failure into an exception on the caller's
 * thread.
 */
#include "app/PanelSequencePort.h"

#include "app/Panel.h"
#include "app/PanelEvent.h"
#include "comport/AfComPort.h"
#include "script/SequenceText.h"
#include "session/SessionEvent.h"

#include "platform/serial/SerialDevice.h"
#include "platform/system/UiThread.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

// Shared by the listener on the user-interface thread and the readers on the sequence thread; its
// lock guards both Pending and Lost.
struct TPanelSequencePort::TTap {
    std::mutex Lock;
    // What the panel received and TakeInput has not taken: (bytes, arrival).
    std::deque<std::pair<std::string, int64_t>> Pending;
    // The first reason the port went away, empty while it is there; a later close or unplug never
    // overwrites it.
    std::string Lost;
};

namespace {

std::string Upper(std::string s) {
    // Each char goes through unsigned char because std::toupper needs that range; "a" and "com3"
    // then match like "A" and "COM3".
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

const char* PanelName(TPanelId id) { return id == TPanelId::A ? "A" : "B"; }

// The panel `name` means, on the user-interface thread.
TPanel& FindPanel(const TSequenceWindow& window, const std::string& name) {
    const std::string upper = Upper(name);
    for (TPanelId id : kPanelIds) {
        TPanel& panel = *window.Panels[Index(id)];
        if (upper == PanelName(id)) {
            // A letter picks its panel even when that port is closed, so the call fails here
            // instead of falling through to the COM search.
            if (!panel.Port().GetActive())
                throw ESequenceFailure("port panelu " + std::string(PanelName(id)) + " (COM" +
                                       std::to_string(panel.Port().ComNumber()) +
                                       ") nie jest otwarty: otwórz go w panelu przed uruchomieniem sekwencji");
            return panel;
        }
    }
    // Only "COM" followed by one or more digits counts as a number: "COM" alone or "COM3x" reaches
    // the last failure, and "com07" becomes 7.
    if (upper.rfind("COM", 0) == 0 && upper.size() > 3 &&
        std::all_of(upper.begin() + 3, upper.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const unsigned long number = std::stoul(upper.substr(3));
        for (TPanelId id : kPanelIds) {
            TPanel& panel = *window.Panels[Index(id)];
            // Only open ports are searched; when both panels hold the same number, A is found
            // first.
            if (panel.Port().GetActive() && panel.Port().ComNumber() == number) return panel;
        }
        throw ESequenceFailure("port " + upper + " nie jest otwarty w żadnym panelu: otwórz go przed uruchomieniem "
                                                 "sekwencji");
    }
    throw ESequenceFailure("w oknie port(\"" + name +
                           "\") nie wskazuje panelu: podaj \"A\", \"B\" albo numer portu otwartego w panelu "
                           "(\"COM3\")");
}

}  // namespace

TPanelSequencePort::TPanelSequencePort(std::shared_ptr<TSequenceWindow> window, const std::string& name,
                                       const std::string& settings)
    : FWindow(std::move(window)), FTap(std::make_shared<TTap>()) {
    std::optional<DCB> wanted;
    // An empty string skips the settings check; a non-empty one that does not parse is refused
    // before any hop to the user-interface thread.
    if (!settings.empty() && !(wanted = ParseLineSettings(settings)))
        throw std::invalid_argument("'" + settings +
                                    "' are no line settings: give the rate and the format, as \"115200 8N1\", and "
                                    "a flow control if any (rtscts, dtrdsr, xonxoff)");
    bool found = false;
    OnUi([&](TPanel&) {
        // The lambda ignores OnUi's panel argument because FPanel is not yet set; it finds the
        // panel by name instead.
        TPanel& panel = FindPanel(*FWindow, name);
        TAfComPort& port = panel.Port();
        // The user's port keeps its settings: a script that wants others
        // says so instead of changing them behind the panel.
        if (wanted && !SameSettings(*wanted, port.GetDCB()))
            throw ESequenceFailure("port " + port.GetDeviceName() + " panelu " + PanelName(panel.Id()) +
                                   " ma ustawienia " + SettingsText(port.GetDCB(), true) + ", a sekwencja chce " +
                                   SettingsText(*wanted, true) + ": zmień je przyciskiem \"Ustawienia\"");
        // Copied once here, so Name, ComNumber and OutputSize never need a hop later.
        FPanel = panel.Id();
        FName = port.GetDeviceName();
        FComNumber = port.ComNumber();
        FOutputSize = port.OutBufSize();
        Subscribe();
        found = true;
    });
    if (!found) throw ESequenceFailure("okno zostało zamknięte");
}

TPanelSequencePort::~TPanelSequencePort() {
    try {
        // Hub and Taps are touched only on the user-interface thread, so even the destructor hops
        // there.
        OnUi([this](TPanel&) {
            FWindow->Hub->Unsubscribe(FSubscription);
            std::erase(FWindow->Taps, FSubscription);
        });
    } catch (const std::exception&) {
        // The window is gone; its owner ended the subscription.
    }
}

void TPanelSequencePort::Subscribe() {
    // The listener runs on the user-interface thread until the destructor
    // (or the owner giving the window up) unsubscribes it there, so `this`
    // outlives every call of it.
    const uint8_t panel = EventPort(FPanel);
    // The tap is captured through its own shared pointer rather than reached through this.
    FSubscription = FWindow->Hub->Subscribe([this, panel, tap = FTap](const TSessionEvent& e) {
        if (e.Port != panel) return;
        switch (e.Kind) {
            case TSessionKind::Received: {
                const std::lock_guard<std::mutex> lock(tap->Lock);
                tap->Pending.emplace_back(e.Bytes, e.TimeNs);
                break;
            }
            case TSessionKind::Closed:
            case TSessionKind::Unplugged: {
                const std::lock_guard<std::mutex> lock(tap->Lock);
                if (tap->Lost.empty())
                    tap->Lost = e.Kind == TSessionKind::Closed ? "port został zamknięty w panelu"
                                                               : "urządzenie zostało odłączone";
                break;
            }
            // Line changes queue nothing but still reach Activity(); events of any other kind
            // return without calling it.
            case TSessionKind::Lines: break;
            default: return;
        }
        Activity();
    });
    FWindow->Taps.push_back(FSubscription);
}

void TPanelSequencePort::OnUi(const std::function<void(TPanel&)>& fn) {
    // Stays false when the window was given up, even if Invoke reports that it ran.
    bool reached = false;
    // A failure comes back as its text and is thrown anew here: an
    // exception object handed between threads is freed by whichever lets
    // it go last, through reference counts the sanitizers cannot see.
    enum class TFailed { No, Sequence, Other } failed = TFailed::No;
    std::string why;
    const bool ran = TUiThread::Instance().Invoke([&] {
        if (!FWindow->Alive) return;
        reached = true;
        try {
            fn(*FWindow->Panels[Index(FPanel)]);
        } catch (const ESequenceFailure& e) {
            failed = TFailed::Sequence, why = e.what();
        } catch (const std::exception& e) {
            failed = TFailed::Other, why = e.what();
        }
    });
    // A refused Invoke and a window no longer Alive both read as a closed window; a caught failure
    // is rethrown as a sequence failure or a runtime_error, matching how it was caught.
    if (!ran || !reached) throw ESequenceFailure("okno zostało zamknięte");
    if (failed == TFailed::Sequence) throw ESequenceFailure(why);
    if (failed == TFailed::Other) throw std::runtime_error(why);
}

int64_t TPanelSequencePort::Write(const std::string& bytes) {
    int64_t handed = 0;
    OnUi([&](TPanel& panel) {
        TAfComPort& port = panel.Port();
        if (!port.Connected()) throw ESequenceFailure(FName + ": port nie jest już otwarty");
        // Stamped before the hand-over, as the panel stamps what it sends.
        handed = SessionNow();
        try {
            port.WriteData(bytes.data(), static_cast<int32_t>(bytes.size()));
        } catch (const std::exception& e) {
            throw ESequenceFailure(FName + ": " + e.what());
        }
        // Published only after a successful write, carrying the pre-write stamp that Write also
        // returns.
        PublishPanelEvent(*FWindow->Hub, panel.Id(), port, TSessionKind::Sent, 0, bytes, handed);
    });
    return handed;
}

int32_t TPanelSequencePort::OutputRoom() {
    int32_t room = 0;
    OnUi([&](TPanel& panel) { room = panel.Port().Connected() ? panel.Port().OutBufFree() : 0; });
    return room;
}

void TPanelSequencePort::SetRts(bool on) {
    OnUi([on](TPanel& panel) {
        // The panel toggles only when the line differs, which keeps its button and lamp in step
        // and makes a repeated call do nothing.
        if (panel.Port().RTS() != on) panel.ToggleRts();
    });
}

void TPanelSequencePort::SetDtr(bool on) {
    OnUi([on](TPanel& panel) {
        if (panel.Port().DTR() != on) panel.ToggleDtr();
    });
}

void TPanelSequencePort::SetBreak(bool on) {
    OnUi([&](TPanel& panel) {
        TAfComPort& port = panel.Port();
        // EscapeCommFunction returns zero on failure; a disconnected port fails the same way
        // without the call being made.
        if (!port.Connected() || !EscapeCommFunction(port.GetHandle(), on ? SETBREAK : CLRBREAK))
            throw ESequenceFailure(FName + ": nie można " + (on ? "ustawić" : "zdjąć") + " przerwy (break)");
        PublishPanelEvent(*FWindow->Hub, panel.Id(), port, TSessionKind::Break, on ? 1 : 0);
    });
}

uint32_t TPanelSequencePort::ModemStatus() {
    static constexpr uint32_t kLines[] = {MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON};
    uint32_t status = 0;
    OnUi([&](TPanel& panel) {
        if (!panel.Port().Connected()) return;
        // Indices 1 to 4 map in order onto kLines, so indices 1 and 4 set give MS_CTS_ON |
        // MS_RLSD_ON; a disconnected port gives 0.
        for (int32_t i = 0; i < 4; ++i)
            if (panel.Port().GetModemStatus(i + 1)) status |= kLines[i];
    });
    return status;
}

void TPanelSequencePort::TakeInput() {
    const std::lock_guard<std::mutex> lock(FTap->Lock);
    // Chunks move in arrival order, each with its own stamp, and the queue is cleared under the
    // same lock, so none is taken twice.
    for (const auto& [bytes, arrival] : FTap->Pending) Received().Add(bytes, arrival);
    FTap->Pending.clear();
}

int64_t TPanelSequencePort::QueuedSince() {
    const std::lock_guard<std::mutex> lock(FTap->Lock);
    // The arrival of the oldest untaken chunk, or 0 when nothing waits.
    return FTap->Pending.empty() ? 0 : FTap->Pending.front().second;
}

std::string TPanelSequencePort::Lost() const {
    const std::lock_guard<std::mutex> lock(FTap->Lock);
    return FTap->Lost;
}
