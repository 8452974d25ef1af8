#pragma once
// The bridge between the two panels' ports ("Most A ↔ B" in the "Porty"
// menu, with "Linie modemowe przez most" for the modem lines). Both are off
// until the user turns them on; then the window behaves as before but for
// what they add. Opening a port again after its device went away is
// TReconnect's (Reconnect.h).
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
class TForm1;
class TPortBridge;

class TBridgeControl : public QObject {
    Q_OBJECT
public:
    // A child of the window, whose ports it serves; it lives as long as
    // the window.
    explicit TBridgeControl(TForm1& form);
    ~TBridgeControl() override;

    // Adds the actions, in this order: "&Most A ↔ B" (Ctrl+B), "&Linie
    // modemowe przez most". Both are checkable and start unchecked.
    void AddActions(QMenu* ports);

    bool BridgeOn() const { return FBridge != nullptr; }

private:
    void Hook(int side);
    TAfComPort& Port(int side) const;

    void TurnBridge(bool on);
    // Stops the bridge because port `side` is `why` ("zamknięty",
    // "odłączony"); false when it was off already.
    bool StopBridge(int side, const char* why);
    void TurnLines(bool on);
    void FollowLines(int side);
    void OutFree(int side);
    void PortClosed(int side);
    bool DeviceLost(int side);

    // Publishes what the control did, while somebody listens.
    void Tell(int side, TSessionKind kind, uint32_t value, std::string text = {});

    TForm1& FForm;
    // Cleared when the control goes: the ports' hooks then only pass on.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    QAction* FBridgeAction = nullptr;
    QAction* FLinesAction = nullptr;
    std::unique_ptr<TPortBridge> FBridge;
    bool FLines = false;
};
