#pragma once
// "Udostępnij port A…" / "…B" in the "Porty" menu: each panel's share
// (TShareServer, a child of the panel) and the dialog that starts and
// stops it: the TCP port, the address to listen on (the loopback address
// unless the user names another), the protocol, a warning that whoever
// reaches the port drives the device, and whether a client is connected.
//
// Thread contract: user-interface thread only.

#include "app/PanelId.h"
#include "app/ShareServer.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class TForm1;

// The share of a panel of a window that InstallShare served, else null.
TShareServer* ShareOf(const TForm1& form, TPanelId panel);

class TShareDialog : public QDialog {
    Q_OBJECT
public:
    TShareDialog(TShareServer& share, TPanelId panel, QWidget* parent);
    ~TShareDialog() override;

    // Starts the share with what the dialog shows; a failure is shown in
    // the dialog.
    void StartShare();
    void StopShare();

private:
    void ShowState();

    TShareServer& FShare;
    QSpinBox* FPort = nullptr;
    QLineEdit* FAddress = nullptr;
    QComboBox* FProtocol = nullptr;
    QLabel* FState = nullptr;
    QPushButton* FStart = nullptr;
    QPushButton* FStop = nullptr;
};
