#pragma once
// Opening a panel's port again after its device went away ("Ponowne
// łączenie A" / "B" in the "Porty" menu), off until the user turns it on.
// While on, a lost device shows no error box: the panel waits, says so in
// its caption and tool tip, and tries the same COM number again once a
// second, whatever it is mapped to (a found device, a path or link, a
// DOS-device entry, a cable end, a remote port whose server may come back),
// until an open succeeds, the user closes the panel or turns the option off.
// The same component is opened again, so the settings and lines stay.
//
// The session hears the option turned on and off (Reconnect), and the wait
// (ReconnectWait): when it begins, with what it waits for, and after each
// try that failed, with the count and why.
//
// One per panel, a child of the window. It hooks its port's OnDeviceLost
// and OnPortClose once, when made, and calls the handler that was there
// before it first.
//
// Thread contract: user-interface thread only.

#include "app/PanelId.h"
#include "session/SessionEvent.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QGroupBox;
class QMenu;
class QTimer;
class TAfComPort;
class TForm1;

class TReconnect : public QObject {
    Q_OBJECT
public:
    // Serves panel `panel` of the window; object name
    // "ReconnectA" or "ReconnectB".
    TReconnect(TForm1& form, TPanelId panel);
    ~TReconnect() override;

    // Adds "Ponowne łączenie &A" (or "&B"), checkable, unchecked.
    void AddAction(QMenu* ports);

    bool On() const { return FOn; }
    // Turned on for a port that went away already, the wait begins; turned
    // off, a wait ends where it stands: the panel stays as the loss left it.
    void Turn(bool on);
    // Whether the panel waits for its port to open again.
    bool Waiting() const { return FWaiting; }

private:
    TAfComPort& Port() const;
    bool DeviceLost();
    void PortClosed();
    void Try();
    QGroupBox* Panel() const;
    void EndWait();
    // Publishes what the reconnect did, while somebody listens.
    void Tell(TSessionKind kind, uint32_t value, std::string text = {});
    // The caption and tool tip of the wait, with why the last try failed.
    void ShowWaiting(const std::string& failure);

    TForm1& FForm;
    const TPanelId FPanel;
    // Cleared when the control goes: the port's hooks then only pass on.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    QAction* FAction = nullptr;
    QTimer* FRetry = nullptr;
    bool FOn = false;
    bool FWaiting = false;
    // The failed tries of the wait under way.
    uint32_t FTries = 0;
    // Set while a retry closes and opens the port, whose close is then not
    // the user's.
    bool FReopening = false;
    // The panel's own caption and tool tip, given back when a wait ends,
    // and when the wait began.
    QString FCaption;
    QString FToolTip;
    QString FSince;
};
