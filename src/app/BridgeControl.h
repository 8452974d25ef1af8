#pragma once
// The "Porty" menu's own features: the bridge between the two panels' ports
// ("Most A ↔ B", with "Linie modemowe przez most" for the modem lines) and,
// per panel, opening the port again when its device comes back after it
// went away ("Ponowne łączenie A" / "B"). All are off until the user turns
// them on; then the window behaves as before but for what they add.
//
// The control hooks into both ports' events once, when made, and passes
// each event on to the handler that was there before it.
//
// Thread contract: user-interface thread only.

#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "comport/AfComPort.h"
#include "session/SessionEvent.h"

class QAction;
class QMenu;
class QSocketNotifier;
class QTimer;
class TForm1;
class TPortBridge;
class TPortMonitor;

class TBridgeControl : public QObject {
    Q_OBJECT
public:
    // A child of the window, whose ports it serves; it lives as long as
    // the window.
    explicit TBridgeControl(TForm1& form);
    ~TBridgeControl() override;

    // Adds the actions, in this order: "&Most A ↔ B" (Ctrl+B), "&Linie
    // modemowe przez most", a separator, "Ponowne łączenie &A", "Ponowne
    // łączenie &B". All are checkable and start unchecked.
    void AddActions(QMenu* ports);

    bool BridgeOn() const { return FBridge != nullptr; }
    // Whether panel `side` waits for its device to come back.
    bool Reconnecting(int side) const { return FWaiting[side]; }

private:
    void Hook(int side);
    TAfComPort& Port(int side) const;

    void TurnBridge(bool on);
    // Stops the bridge because port `side` is `why` ("zamknięty", "odłączony").
    void StopBridge(int side, const char* why);
    void TurnLines(bool on);
    void FollowLines(int side);
    void OutFree(int side);
    void PortClosed(int side);
    bool DeviceLost(int side);

    void TurnReconnect(int side, bool on);
    void WatchDevices();
    void TryReconnect();
    // Publishes what the control did, while somebody listens.
    void Tell(int side, TSessionKind kind, uint32_t value, std::string text = {});

    TForm1& FForm;
    // Cleared when the control goes: the ports' hooks then only pass on.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    QAction* FBridgeAction = nullptr;
    QAction* FLinesAction = nullptr;
    QAction* FReconnectAction[2] = {nullptr, nullptr};
    std::unique_ptr<TPortBridge> FBridge;
    bool FLines = false;

    bool FReconnect[2] = {false, false};
    bool FWaiting[2] = {false, false};
    // Set while a reconnect closes and opens a port, whose close is then
    // not the user's.
    bool FReopening = false;
    std::unique_ptr<TPortMonitor> FMonitor;
    std::unique_ptr<QSocketNotifier> FNotifier;  // dropped before the monitor
    QTimer* FRetry = nullptr;
};
