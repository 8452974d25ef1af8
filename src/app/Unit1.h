#pragma once
// The main window: a menu bar above two identical port panels (TPanel), A
// above B, each driving one serial port component. The named handlers and
// components of the window's inventory (Button1Click, Port1, ...) are thin
// entries to their panel's own.
//
// Thread contract: user-interface thread only.

#include "app/Controls.h"
#include "app/DumpLine.h"
#include "app/Panel.h"
#include "app/PanelId.h"
#include "comport/AfComPort.h"
#include "session/PortDevice.h"
#include "session/SessionEvent.h"
#include "support/SendHistory.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

class QMenu;
class QMenuBar;
class TPanelTools;
class TPortBridge;

// The window's font, which its dialogs share.
QFont WindowFont();

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The panels, A above B.
    TPanel& Panel(TPanelId id) const { return id == TPanelId::A ? *FA : *FB; }
    // The controls of each panel; their object names are those of the
    // window's inventory (Button1, pnum1, ...).
    const TPanelControls& PanelA() const { return FA->Controls(); }
    const TPanelControls& PanelB() const { return FB->Controls(); }

    // Each panel's conveniences (its menu "Panel A", "Panel B").
    TPanelTools& Tools(TPanelId id) const { return *FTools[Index(id)]; }
    // The texts sent with "Wyślij" and the hex bytes sent, both panels'
    // alike, kept in the user's state folder.
    TSendHistory& TextHistory() { return FTextHistory; }
    TSendHistory& HexHistory() { return FHexHistory; }

    // What both panels' ports do, for the features that follow the session
    // (time line, capture, bridge). Nothing listens until the user turns one on.
    TSessionHub& Session() { return FSession; }

    // The menu bar above the panels. The panels live in the client area
    // below it, 683 x 529 pixels as the window was laid out; the window is
    // taller by the bar.
    QMenuBar* MenuBar() const { return FMenuBar; }
    QWidget* ClientArea() const { return FClient; }
    // "Sesja" and "Porty": each feature adds its actions through these.
    QMenu* SessionMenu() const { return FSessionMenu; }
    QMenu* PortsMenu() const { return FPortsMenu; }

    // The bridge between the two ports while it is on, else null: the data
    // handlers then read only what the far port can take, and forward it.
    void SetBridge(TPortBridge* bridge);

    // Components without a control: the panels' ports and cyclic senders'
    // timers, by the names of the window's inventory.
    TAfComPort *Port1, *Port2;
    TTimer *Timer1, *Timer2;
    // The file-save dialog both panels share.
    TSaveDialog Dialog1;

    // The named handlers of the window's inventory: each calls its panel's
    // own, which its control's event reaches directly.
    // Start-up, open, close, settings, clear, save.
    void FormCreate();
    void Button1Click() { FA->OpenPort(); }
    void Button2Click() { FB->OpenPort(); }
    void ZamknijClick() { FA->ClosePort(); }
    void Button5Click() { FB->ClosePort(); }
    void Button14Click() { FA->PortSettings(); }
    void Button15Click() { FB->PortSettings(); }
    void KasujClick() { FA->ClearLog(); }
    void Button4Click() { FB->ClearLog(); }
    void LOG1DblClick() { FA->ClearLog(); }
    void LOG2DblClick() { FB->ClearLog(); }
    void ZapiszClick() { FA->SaveLog(); }
    void Button3Click() { FB->SaveLog(); }

    // The dump.
    void Port1DataReceived(TObject*, int32_t Count) { FA->DataReceived(Count); }
    void Port2DataReceived(TObject*, int32_t Count) { FB->DataReceived(Count); }

    // Transmit controls and the cyclic sender.
    void Button6Click() { FA->SendBox(); }
    void Button9Click() { FB->SendBox(); }
    void Button7Click() { FA->ClearBox(); }
    void Button8Click() { FB->ClearBox(); }
    void SEND1Click() { FA->ClearBox(); }
    void SEND2Click() { FB->ClearBox(); }
    void Button20Click() { FA->AppendCR(); }
    void Button21Click() { FB->AppendCR(); }
    void Button22Click() { FA->AppendCode(); }
    void Button23Click() { FB->AppendCode(); }
    void Button10Click() { FA->SendByte(0x11); }
    void Button13Click() { FB->SendByte(0x11); }
    void Button11Click() { FA->SendByte(0x13); }
    void Button12Click() { FB->SendByte(0x13); }
    void Cen1Click() { FA->CyclicClick(); }
    void Cen2Click() { FB->CyclicClick(); }
    void Timer1Timer() { FA->TimerTick(); }
    void Timer2Timer() { FB->TimerTick(); }

    // Modem lines.
    void Button16Click() { FA->ToggleRts(); }
    void Button18Click() { FB->ToggleRts(); }
    void Button17Click() { FA->ToggleDtr(); }
    void Button19Click() { FB->ToggleDtr(); }
    void Port1CTSChanged(TObject*) { FA->ModemLineChanged(1, "CTS"); }
    void Port2CTSChanged(TObject*) { FB->ModemLineChanged(1, "CTS"); }
    void Port1DSRChanged(TObject*) { FA->ModemLineChanged(2, "DSR"); }
    void Port2DSRChanged(TObject*) { FB->ModemLineChanged(2, "DSR"); }

private:
    // The window's title, font and size, its menu bar and the client area.
    void BuildFrame();
    void BuildMenus();
    // The group boxes drawn as a classic desktop dialog draws them.
    void StylePanels();

    QMenuBar* FMenuBar = nullptr;
    QWidget* FClient = nullptr;
    QMenu* FSessionMenu = nullptr;
    QMenu* FPortsMenu = nullptr;
    // The panels tell the hub what their ports do until they go: it goes
    // after them.
    TSessionHub FSession;
    std::unique_ptr<TPanel> FA;
    std::unique_ptr<TPanel> FB;
    // The histories outlive the tools that add to them; the tools unhook
    // themselves from the panels, which outlive them.
    TSendHistory FTextHistory{StateFilePath(kTextHistoryFile)};
    TSendHistory FHexHistory{StateFilePath(kHexHistoryFile)};
    std::unique_ptr<TPanelTools> FTools[2];
};

// Adds the bridge's actions to the menu, served by a child of the window
// (src/app/BridgeControl.cpp).
void InstallBridge(TForm1& form, QMenu* ports);
// Adds a separator and both panels' reconnect actions to the menu, each
// served by a child of the window (TReconnect, src/app/Reconnect.cpp).
void InstallReconnect(TForm1& form, QMenu* ports);
// Adds a separator and both panels' "Udostępnij port …" to the menu, each
// share a child of its panel (TShareServer, src/app/ShareServer.h).
void InstallShare(TForm1& form, QMenu* ports);
