#pragma once
// A panel's open port as a test sequence run from the window drives it
// ("Uruchom sekwencję…", src/app/SequenceDialog.h). The panel keeps its port:
// its data handler reads the bytes and lists, logs and publishes them as
// always, and this port takes them from the panel's Received events on the
// window's hub (stamped with their arrival), never from the device. It
// sends as the panel sends (the bytes published as Sent, so the time line
// and a capture show them), sets RTS and DTR as the panel's buttons do
// (lamps included), and never closes the panel's port.
//
// Which panel a name means: "A" and "B" the panels, "COMn" the panel whose
// open port is COMn; a port that is not open fails the case in Polish.
//
// Threads: made, called and freed on the sequence thread (SequenceRun.h).
// Every call that touches a panel runs on the user-interface thread
// (TUiThread::Invoke) while the window is there (TSequenceWindow::Alive);
// the received bytes come over under the tap's own lock, a leaf.

#include "app/PanelId.h"
#include "script/SequencePort.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TPanel;
class TSessionHub;

// The window as a run's ports reach it. User-interface thread only, apart
// from the pointer to it, which the sequence thread holds.
struct TSequenceWindow {
    TSessionHub* Hub = nullptr;
    std::array<TPanel*, 2> Panels{};
    // False once the run's owner gave the window up: no call reaches it then.
    bool Alive = true;
    // The hub subscriptions of the ports still open, so that the owner can
    // end them when it gives the window up before the ports are freed.
    std::vector<int> Taps;
};

class TPanelSequencePort : public TSequencePort {
public:
    // Finds the panel that `name` means and takes its port as it is;
    // `settings` ("115200 8N1"), when given, must be the port's. Throws
    // ESequenceFailure (in Polish) when there is no such open port, and
    // std::invalid_argument for settings that are none.
    TPanelSequencePort(std::shared_ptr<TSequenceWindow> window, const std::string& name,
                       const std::string& settings);
    ~TPanelSequencePort() override;
    TPanelSequencePort(const TPanelSequencePort&) = delete;
    TPanelSequencePort& operator=(const TPanelSequencePort&) = delete;

    TPanelId Panel() const { return FPanel; }

    std::string Name() const override { return FName; }
    uint16_t ComNumber() const override { return FComNumber; }
    int64_t Write(const std::string& bytes) override;
    int32_t OutputRoom() override;
    int32_t OutputSize() const override { return FOutputSize; }
    void SetRts(bool on) override;
    void SetDtr(bool on) override;
    void SetBreak(bool on) override;
    uint32_t ModemStatus() override;
    void TakeInput() override;
    int64_t QueuedSince() override;
    std::string Lost() const override;

private:
    struct TTap;
    // Runs fn on the user-interface thread with the panel; throws
    // ESequenceFailure when the window is gone.
    void OnUi(const std::function<void(TPanel&)>& fn);
    void Subscribe();

    std::shared_ptr<TSequenceWindow> FWindow;
    std::shared_ptr<TTap> FTap;
    TPanelId FPanel = TPanelId::A;
    std::string FName;
    uint16_t FComNumber = 0;
    int32_t FOutputSize = 0;
    int FSubscription = 0;  // user-interface thread
};
