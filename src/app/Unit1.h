#pragma once
// The main window: two identical port panels, A above B, each driving one
// serial port component. A control lives in its panel's TPanelControls and
// carries the object name of the window's inventory (Button1, pnum1, ...),
// set from one table per panel. The twin panels share one code path: each
// named handler is a thin entry that calls a routine with its own panel.

#include "app/Controls.h"
#include "app/DumpLine.h"
#include "app/DumpList.h"
#include "app/Memo.h"
#include "app/PanelId.h"
#include "comport/AfComPort.h"
#include "session/SessionEvent.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <random>
#include <string>

class QCheckBox;
class QGroupBox;
class TPortBridge;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;

// Program-level state of the panels: the bytes of the dump line under
// construction, and the transmit-box row the next timer tick sends.
extern int32_t LineBytes1, LineBytes2;
extern int32_t SendIndex1, SendIndex2;
// Draws the random digits of the cyclic sender; seeded by FormCreate.
extern std::mt19937 RandomDigits;

// The window's font, which its dialogs share.
QFont WindowFont();

// The controls of one panel, in the order of the window's inventory.
struct TPanelControls {
    QGroupBox* Panel;
    QGroupBox* Received;
    QGroupBox* Sent;
    TDumpList* LOG;
    TMemo* SEND;
    QLabel* PortLabel;
    QLineEdit* pnum;
    QPushButton* Open;
    QPushButton* Close;
    QPushButton* Settings;
    QPushButton* ClearLog;
    QPushButton* Save;
    QCheckBox* TOLOG;
    QCheckBox* NOSCR;
    QPushButton* CR;
    QPushButton* Asc;
    QLineEdit* Code;
    QPushButton* Xon;
    QPushButton* Xoff;
    QPushButton* Send;
    QPushButton* ClearSend;
    QPushButton* Rts;
    QPushButton* Dtr;
    TShape* RtsShape;
    TShape* DtrShape;
    QCheckBox* Cen;
    QCheckBox* Ls;
    QLabel* PeriodLabel;
    QLineEdit* Cykl;
    QLineEdit* Los;
    QLabel* TailLabel;
};

// One panel: its controls, port, timer and counters, and the state of a
// paced send in progress.
struct TPortPanel {
    TPanelId Id = TPanelId::A;
    TPanelControls C{};
    TAfComPort* Port = nullptr;
    TTimer* Timer = nullptr;
    int32_t* LineBytes = nullptr;
    int32_t* SendIndex = nullptr;
    // Paced sending: the bytes of the row being sent, the next one to go,
    // and whether a tick fell due meanwhile.
    QTimer* PaceTimer = nullptr;
    std::string PaceBytes;
    size_t PacePos = 0;
    bool Pacing = false;
    bool TickDue = false;
    // An open, close or settings change is under way. A remote port's wait
    // serves the window's events, so a handler can be reached again before
    // it returns; such a second call is dropped.
    bool Busy = false;
    // The port event being handled has told the session the modem lines
    // already: one change event can raise several line handlers.
    bool LinesTold = false;
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls of each panel; their object names are those of the
    // window's inventory (Button1, pnum1, ...).
    const TPanelControls& PanelA() const { return FA.C; }
    const TPanelControls& PanelB() const { return FB.C; }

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

    // Opens the panel's port again on the number and
    // settings it has, closing what is left of it first, and tells the
    // session it is back (Reconnected). False, changing nothing, while the
    // panel is busy with an open, a close or a settings change; throws what
    // the open throws.
    bool ReopenPort(TPanelId panel);

    // The bridge between the two ports while it is on, else null: the data
    // handlers then read only what the far port can take, and forward it.
    void SetBridge(TPortBridge* bridge) { FBridge = bridge; }

    // Components without a control.
    TAfComPort *Port1, *Port2;
    TTimer *Timer1, *Timer2;
    TSaveDialog Dialog1;

    // Start-up, open, close, settings, clear, save.
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void ZamknijClick();
    void Button5Click();
    void Button14Click();
    void Button15Click();
    void KasujClick();
    void Button4Click();
    void LOG1DblClick();
    void LOG2DblClick();
    void ZapiszClick();
    void Button3Click();

    // The dump.
    void Port1DataReceived(TObject* Sender, int32_t Count);
    void Port2DataReceived(TObject* Sender, int32_t Count);

    // Transmit controls and the cyclic sender.
    void Button6Click();
    void Button9Click();
    void Button7Click();
    void Button8Click();
    void SEND1Click();
    void SEND2Click();
    void Button20Click();
    void Button21Click();
    void Button22Click();
    void Button23Click();
    void Button10Click();
    void Button13Click();
    void Button11Click();
    void Button12Click();
    void Cen1Click();
    void Cen2Click();
    void Timer1Timer();
    void Timer2Timer();

    // Modem lines.
    void Button16Click();
    void Button18Click();
    void Button17Click();
    void Button19Click();
    void Port1CTSChanged(TObject* Sender);
    void Port2CTSChanged(TObject* Sender);
    void Port1DSRChanged(TObject* Sender);
    void Port2DSRChanged(TObject* Sender);

private:
    struct TPanelNames;
    TPanelControls BuildPanel(const TPanelNames& names, int top, int height);
    TAfComPort* CreatePort(const char* name, uint16_t comNumber);
    void Wire(TPortPanel& P);

    // The shared routines.
    void OpenPort(TPortPanel& P);
    void ClosePort(TPortPanel& P);
    void PortSettings(TPortPanel& P);
    void ClearLog(TPortPanel& P);
    void SaveLog(TPortPanel& P);
    void DataReceived(TPortPanel& P, int32_t Count);
    // The data handler's reading while the bridge is on: reads what the far
    // port can take, forwards it, then hands each byte to take.
    template <typename Take>
    void BridgedBytes(TPortPanel& P, int32_t Count, Take& take);
    void SendBox(TPortPanel& P);
    void ClearBox(TPortPanel& P);
    void AppendCR(TPortPanel& P);
    void AppendCode(TPortPanel& P);
    void SendByte(TPortPanel& P, char b);
    void CyclicClick(TPortPanel& P);
    // One tick of the cyclic sender: panel A paces the row byte by byte
    // and ends it with CR LF, panel B sends it in one piece.
    enum class TTickSend { Paced, Whole };
    void TimerTick(TPortPanel& P, TTickSend how);
    void PaceStep(TPortPanel& P);
    void EndPacing(TPortPanel& P);
    void ToggleRts(TPortPanel& P);
    void ToggleDtr(TPortPanel& P);
    void ModemLineChanged(TPortPanel& P, int32_t index, const char* name);

    // What the panels tell the session's listeners (PublishPanelEvent:
    // nothing while nobody listens). Returns the event's stamp.
    int64_t Publish(TPortPanel& P, TSessionKind kind, uint32_t value = 0, std::string text = {},
                    int64_t timeNs = 0);
    // Hands bytes to the port and tells the session they were sent.
    void Transmit(TPortPanel& P, std::string bytes);
    void PublishLines(TPortPanel& P);
    // RTS and DTR as the panel's button left them.
    void PublishOutputLines(TPortPanel& P);
    void PublishLineError(TPortPanel& P, uint32_t errors);
    void PublishPortEvent(TPortPanel& P, TAfCoreEvent kind);

    void BuildMenus();

    QMenuBar* FMenuBar = nullptr;
    QWidget* FClient = nullptr;
    QMenu* FSessionMenu = nullptr;
    QMenu* FPortsMenu = nullptr;
    TPortPanel FA;
    TPortPanel FB;
    QChar FTimeSeparator;
    TSessionHub FSession;
    TPortBridge* FBridge = nullptr;
};

// Adds the bridge's actions to the menu, served by a child of the window
// (src/app/BridgeControl.cpp).
void InstallBridge(TForm1& form, QMenu* ports);
// Adds a separator and both panels' reconnect actions to the menu, each
// served by a child of the window (TReconnect, src/app/Reconnect.cpp).
void InstallReconnect(TForm1& form, QMenu* ports);

// The device a port is open on and its settings, as "/dev/ttyUSB0 9600 8N1"
// (", przepływ: RTS/CTS" follows for a flow control; SettingsText).
std::string DeviceAndSettings(TAfComPort& port);

// The bytes of a line with its last N + 1 characters replaced by random
// digits; a negative N changes nothing, and a line shorter than N + 1
// becomes digits throughout.
void RandomizeTail(std::string& line, int32_t N, std::mt19937& gen);
