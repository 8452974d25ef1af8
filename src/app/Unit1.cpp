#include "app/Unit1.h"

#include "app/CaptureControl.h"
#include "app/PortList.h"
#include "app/QtPlatform.h"
#include "app/ReplayDialog.h"
#include "app/TimeLineWindow.h"
#include "app/WindowStyle.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <chrono>

int32_t LineBytes1 = 0, LineBytes2 = 0;
int32_t SendIndex1 = 0, SendIndex2 = 0;
std::mt19937 RandomDigits;

// Fonts: the window's sans serif, the fixed pitch of the dump lists, and
// the smaller face of "Ustawienia" (Liberation Sans has Arial's metrics).
QFont WindowFont() {
    QFont f;
    f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"),
                   QStringLiteral("sans-serif")});
    f.setPixelSize(11);
    // Narrowed to about the width of the classic bitmap face the window was
    // laid out for, so that button texts keep a margin inside their buttons.
    f.setStretch(90);
    return f;
}

namespace {

QFont SettingsFont() {
    QFont f;
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    f.setPixelSize(9);
    return f;
}

template <typename W>
W* Make(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* w = new W(text, parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

}  // namespace

// The object names of one panel's controls (and its caption and port
// number), field by field: the tables below name every field they fill.
struct TForm1::TPanelNames {
    const char* Panel;
    const char* Caption;
    const char* Received;
    const char* Sent;
    const char* LOG;
    const char* SEND;
    const char* PortLabel;
    const char* pnum;
    const char* PortNumber;
    const char* Open;
    const char* Close;
    const char* Settings;
    const char* ClearLog;
    const char* Save;
    const char* TOLOG;
    const char* NOSCR;
    const char* CR;
    const char* Asc;
    const char* Code;
    const char* Xon;
    const char* Xoff;
    const char* Send;
    const char* ClearSend;
    const char* Rts;
    const char* Dtr;
    const char* RtsShape;
    const char* DtrShape;
    const char* Cen;
    const char* Ls;
    const char* PeriodLabel;
    const char* Cykl;
    const char* Los;
    const char* TailLabel;
};

namespace {
constexpr const char* kCaptionA = "| Testowany port A |";
constexpr const char* kCaptionB = "| Testowany port B |";
}  // namespace

TPanelControls TForm1::BuildPanel(const TPanelNames& n, int top, int height) {
    TPanelControls c{};
    c.Panel = Make<QGroupBox>(FClient, n.Panel, QString::fromUtf8(n.Caption), QRect(0, top, 681, height));

    c.Received = Make<QGroupBox>(c.Panel, n.Received, QStringLiteral("| Dane odbierane |"),
                                 QRect(6, 14, 438, 240));
    c.LOG = new TDumpList(c.Received);
    c.LOG->setObjectName(QString::fromLatin1(n.LOG));
    c.LOG->setGeometry(4, 15, 430, 221);

    // Rows of controls between the two boxes, top to bottom.
    const int x = 450;
    c.PortLabel = Make<QLabel>(c.Panel, n.PortLabel, QStringLiteral("Port nr:"), QRect(x, 16, 40, 14));
    c.pnum = Make<QLineEdit>(c.Panel, n.pnum, QString::fromLatin1(n.PortNumber), QRect(490, 14, 24, 18));
    c.Open = Make<QPushButton>(c.Panel, n.Open, QStringLiteral("Otwórz"), QRect(516, 14, 50, 18));
    c.Close = Make<QPushButton>(c.Panel, n.Close, QStringLiteral("Zamknij"), QRect(568, 14, 50, 18));
    c.Settings =
        Make<QPushButton>(c.Panel, n.Settings, QStringLiteral("Ustawienia"), QRect(620, 14, 56, 18));
    c.Settings->setFont(SettingsFont());

    c.ClearLog = Make<QPushButton>(c.Panel, n.ClearLog, QStringLiteral("Wyczyść"), QRect(516, 34, 50, 18));
    c.Save = Make<QPushButton>(c.Panel, n.Save, QStringLiteral("Zapisz"), QRect(568, 34, 50, 18));
    c.TOLOG = Make<QCheckBox>(c.Panel, n.TOLOG, QStringLiteral("Zapisuj"), QRect(620, 35, 58, 16));

    c.NOSCR = Make<QCheckBox>(c.Panel, n.NOSCR, QStringLiteral("Nie wyświetlaj"), QRect(x, 53, 110, 16));

    c.CR = Make<QPushButton>(c.Panel, n.CR, QStringLiteral("CR"), QRect(x, 70, 34, 18));
    c.Xon = Make<QPushButton>(c.Panel, n.Xon, QStringLiteral("Xon"), QRect(516, 70, 36, 18));
    c.Send = Make<QPushButton>(c.Panel, n.Send, QStringLiteral("Wyślij"), QRect(554, 70, 52, 18));
    c.Rts = Make<QPushButton>(c.Panel, n.Rts, QStringLiteral("RTS"), QRect(608, 70, 40, 18));
    c.RtsShape = new TShape(c.Panel);
    c.RtsShape->setObjectName(QString::fromLatin1(n.RtsShape));
    c.RtsShape->setGeometry(654, 70, 17, 17);

    c.Asc = Make<QPushButton>(c.Panel, n.Asc, QStringLiteral("ASC:"), QRect(x, 90, 34, 18));
    c.Code = Make<QLineEdit>(c.Panel, n.Code, QStringLiteral("254"), QRect(486, 90, 28, 18));
    c.Xoff = Make<QPushButton>(c.Panel, n.Xoff, QStringLiteral("Xoff"), QRect(516, 90, 36, 18));
    c.ClearSend = Make<QPushButton>(c.Panel, n.ClearSend, QStringLiteral("Wyczyść"), QRect(554, 90, 52, 18));
    c.Dtr = Make<QPushButton>(c.Panel, n.Dtr, QStringLiteral("DTR"), QRect(608, 90, 40, 18));
    c.DtrShape = new TShape(c.Panel);
    c.DtrShape->setObjectName(QString::fromLatin1(n.DtrShape));
    c.DtrShape->setGeometry(654, 90, 17, 17);

    c.Cen = Make<QCheckBox>(c.Panel, n.Cen, QStringLiteral("Wysyłaj w cyklu"), QRect(x, 109, 100, 16));
    c.Ls = Make<QCheckBox>(c.Panel, n.Ls, QStringLiteral("Losowo:"), QRect(554, 109, 70, 16));

    c.PeriodLabel = Make<QLabel>(c.Panel, n.PeriodLabel, QStringLiteral("Czas (ms):"), QRect(x, 128, 54, 14));
    c.Cykl = Make<QLineEdit>(c.Panel, n.Cykl, QStringLiteral("7000"), QRect(505, 126, 40, 18));
    c.Los = Make<QLineEdit>(c.Panel, n.Los, QStringLiteral("9"), QRect(554, 126, 24, 18));
    c.TailLabel =
        Make<QLabel>(c.Panel, n.TailLabel, QStringLiteral("znaków od końca"), QRect(582, 128, 96, 14));

    c.Sent = Make<QGroupBox>(c.Panel, n.Sent, QStringLiteral("| Dane wysyłane |"), QRect(450, 146, 225, 112));
    c.SEND = new TMemo(c.Sent, true);
    c.SEND->setObjectName(QString::fromLatin1(n.SEND));
    c.SEND->setGeometry(4, 15, 217, 93);

    // Screen readers and test automation know an edit by its label (the
    // toolkit would give it the panel's title) and a list or transmit box
    // by its group box; the panel's group box tells A from B.
    c.PortLabel->setBuddy(c.pnum);
    c.Code->setAccessibleName(c.Asc->text());
    c.PeriodLabel->setBuddy(c.Cykl);
    c.TailLabel->setBuddy(c.Los);
    c.LOG->setAccessibleName(c.Received->title());
    c.SEND->setAccessibleName(c.Sent->title());
    return c;
}

TAfComPort* TForm1::CreatePort(const char* name, uint16_t comNumber) {
    // The settings stored for the window's ports; everything else keeps the
    // component's defaults.
    auto* port = new TAfComPort(nullptr);
    port->BeginLoading();
    port->SetName(name);
    port->SetComNumber(comNumber);
    port->SetBaudRate(br9600);
    port->Set_DTR(false);
    port->Set_RTS(false);
    port->SetInBufSize(16384);
    port->SetOptions({coIgnoreXOff});
    port->SetWriteThreadPriority(tpNormal);
    port->Loaded();
    return port;
}

TForm1::TForm1(QWidget* parent) : QWidget(parent), Dialog1(this) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Zelvik v.1.4"));
    setFont(WindowFont());
    setAutoFillBackground(true);
    // The panels keep the geometry they were laid out with, in a client
    // area of their own below the menu bar.
    FClient = new QWidget(this);
    FClient->setObjectName(QStringLiteral("ClientArea"));
    FClient->setFixedSize(683, 529);
    BuildMenus();
    const int bar = FMenuBar->sizeHint().height();
    FMenuBar->setGeometry(0, 0, 683, bar);
    FClient->move(0, bar);
    setFixedSize(683, 529 + bar);

    static constexpr TPanelNames kA{
        .Panel = "GroupBox4",
        .Caption = kCaptionA,
        .Received = "GroupBox5",
        .Sent = "GroupBox6",
        .LOG = "LOG1",
        .SEND = "SEND1",
        .PortLabel = "Label4",
        .pnum = "pnum1",
        .PortNumber = "1",
        .Open = "Button1",
        .Close = "Zamknij",
        .Settings = "Button14",
        .ClearLog = "Kasuj",
        .Save = "Zapisz",
        .TOLOG = "TOLOG1",
        .NOSCR = "NOSCR1",
        .CR = "Button20",
        .Asc = "Button22",
        .Code = "Edit1",
        .Xon = "Button10",
        .Xoff = "Button11",
        .Send = "Button6",
        .ClearSend = "Button7",
        .Rts = "Button16",
        .Dtr = "Button17",
        .RtsShape = "Shape1",
        .DtrShape = "Shape2",
        .Cen = "Cen1",
        .Ls = "ls1",
        .PeriodLabel = "Label1",
        .Cykl = "Cykl1",
        .Los = "Los1",
        .TailLabel = "Label5",
    };
    static constexpr TPanelNames kB{
        .Panel = "GroupBox1",
        .Caption = kCaptionB,
        .Received = "GroupBox2",
        .Sent = "GroupBox3",
        .LOG = "LOG2",
        .SEND = "SEND2",
        .PortLabel = "Label3",
        .pnum = "pnum2",
        .PortNumber = "2",
        .Open = "Button2",
        .Close = "Button5",
        .Settings = "Button15",
        .ClearLog = "Button4",
        .Save = "Button3",
        .TOLOG = "TOLOG2",
        .NOSCR = "NOSCR2",
        .CR = "Button21",
        .Asc = "Button23",
        .Code = "Edit2",
        .Xon = "Button13",
        .Xoff = "Button12",
        .Send = "Button9",
        .ClearSend = "Button8",
        .Rts = "Button18",
        .Dtr = "Button19",
        .RtsShape = "Shape3",
        .DtrShape = "Shape4",
        .Cen = "Cen2",
        .Ls = "Ls2",
        .PeriodLabel = "Label2",
        .Cykl = "Cykl2",
        .Los = "Los2",
        .TailLabel = "Label6",
    };

    FA.C = BuildPanel(kA, 0, 261);
    FB.C = BuildPanel(kB, 261, 260);
    // Made after the controls, so the form frees it after them.
    auto* style = new TWindowStyle;
    style->setParent(this);
    for (QGroupBox* box : findChildren<QGroupBox*>()) box->setStyle(style);
    // Panel B's transmit box starts with one empty line.
    FB.C.SEND->SetText("\r\n");
    // Both port-number edits offer the ports known now and name the device
    // of the typed number.
    auto* ports = new TPortList(this);
    ports->Attach(FA.C.pnum);
    ports->Attach(FB.C.pnum);

    Port1 = CreatePort("Port1", 1);
    Port2 = CreatePort("Port2", 2);
    Timer1 = new TTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer2 = new TTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));

    FA.Id = TPanelId::A, FB.Id = TPanelId::B;
    FA.Port = Port1, FA.Timer = Timer1, FA.LineBytes = &LineBytes1, FA.SendIndex = &SendIndex1;
    FB.Port = Port2, FB.Timer = Timer2, FB.LineBytes = &LineBytes2, FB.SendIndex = &SendIndex2;
    Wire(FA);
    Wire(FB);

    // Each control's event goes to its named handler, under the
    // application-wide exception handler.
    auto on = [this](QPushButton* button, void (TForm1::*handler)()) {
        connect(button, &QPushButton::clicked, this, Guarded([this, handler] { (this->*handler)(); }));
    };
    on(FA.C.Open, &TForm1::Button1Click);
    on(FB.C.Open, &TForm1::Button2Click);
    on(FA.C.Close, &TForm1::ZamknijClick);
    on(FB.C.Close, &TForm1::Button5Click);
    on(FA.C.Settings, &TForm1::Button14Click);
    on(FB.C.Settings, &TForm1::Button15Click);
    on(FA.C.ClearLog, &TForm1::KasujClick);
    on(FB.C.ClearLog, &TForm1::Button4Click);
    on(FA.C.Save, &TForm1::ZapiszClick);
    on(FB.C.Save, &TForm1::Button3Click);
    on(FA.C.Send, &TForm1::Button6Click);
    on(FB.C.Send, &TForm1::Button9Click);
    on(FA.C.ClearSend, &TForm1::Button7Click);
    on(FB.C.ClearSend, &TForm1::Button8Click);
    on(FA.C.CR, &TForm1::Button20Click);
    on(FB.C.CR, &TForm1::Button21Click);
    on(FA.C.Asc, &TForm1::Button22Click);
    on(FB.C.Asc, &TForm1::Button23Click);
    on(FA.C.Xon, &TForm1::Button10Click);
    on(FB.C.Xon, &TForm1::Button13Click);
    on(FA.C.Xoff, &TForm1::Button11Click);
    on(FB.C.Xoff, &TForm1::Button12Click);
    on(FA.C.Rts, &TForm1::Button16Click);
    on(FB.C.Rts, &TForm1::Button18Click);
    on(FA.C.Dtr, &TForm1::Button17Click);
    on(FB.C.Dtr, &TForm1::Button19Click);
    // The cyclic sender follows its box however the box changes: mouse and
    // keyboard click it, an accessibility tool's toggle does not.
    connect(FA.C.Cen, &QCheckBox::toggled, this, Guarded([this] { Cen1Click(); }));
    connect(FB.C.Cen, &QCheckBox::toggled, this, Guarded([this] { Cen2Click(); }));
    FA.C.LOG->OnDblClick = Guarded([this] { LOG1DblClick(); });
    FB.C.LOG->OnDblClick = Guarded([this] { LOG2DblClick(); });
    FA.C.SEND->OnDblClick = Guarded([this] { SEND1Click(); });
    FB.C.SEND->OnDblClick = Guarded([this] { SEND2Click(); });
    Timer1->OnTimer = Guarded([this] { Timer1Timer(); });
    Timer2->OnTimer = Guarded([this] { Timer2Timer(); });

    // Port events arrive through the user-interface queue, whose delivery
    // hands any error to the application-wide handler.
    Port1->OnDataReceived = [this](TObject* s, int32_t n) { Port1DataReceived(s, n); };
    Port2->OnDataReceived = [this](TObject* s, int32_t n) { Port2DataReceived(s, n); };
    Port1->OnCTSChanged = [this](TObject* s) { Port1CTSChanged(s); };
    Port2->OnCTSChanged = [this](TObject* s) { Port2CTSChanged(s); };
    Port1->OnDSRChanged = [this](TObject* s) { Port1DSRChanged(s); };
    Port2->OnDSRChanged = [this](TObject* s) { Port2DSRChanged(s); };
    // Heard only by the session's listeners: the window shows none of these.
    for (TPortPanel* P : {&FA, &FB}) {
        P->Port->OnRINGDetected = [this, P](TObject*) { PublishLines(*P); };
        P->Port->OnRLSDChanged = [this, P](TObject*) { PublishLines(*P); };
        P->Port->OnLineError = [this, P](TObject*, uint32_t errors) { PublishLineError(*P, errors); };
        P->Port->OnSyncEvent = [this, P](TObject*, TAfCoreEvent kind, uint32_t) { PublishPortEvent(*P, kind); };
    }

    FTimeSeparator = RegionalTimeSeparator();
    // The features of the menus, each adding its own actions.
    InstallTimeLine(this, FSession, FSessionMenu);
    auto* capture = new TCaptureControl(*this, FSession, [this](uint8_t p) {
        TAfComPort& port = p == 0 ? *Port1 : *Port2;
        return TCapturePort{port.ComNumber(), port.GetActive() ? DeviceAndSettings(port) : std::string()};
    });
    capture->AddTo(FSessionMenu);
    InstallReplayAction(FSessionMenu, this);
    InstallBridge(*this, FPortsMenu);
    InstallReconnect(*this, FPortsMenu);
    FA.C.Open->setFocus();
    FormCreate();
}

TForm1::~TForm1() {
    // Windows of the form's features listen to the hub, a member that goes
    // before the form's children would: they go first.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isWindow()) delete w;
    FA.PaceTimer->stop();
    FB.PaceTimer->stop();
    Timer1->SetEnabled(false);
    Timer2->SetEnabled(false);
    // Destroying a component closes its port and stops its threads.
    TComponent::Free(Port1);
    TComponent::Free(Port2);
}

void TForm1::BuildMenus() {
    FMenuBar = new QMenuBar(this);
    FMenuBar->setObjectName(QStringLiteral("MenuBar"));
    FMenuBar->setNativeMenuBar(false);
    FSessionMenu = FMenuBar->addMenu(QStringLiteral("&Sesja"));
    FSessionMenu->setObjectName(QStringLiteral("SessionMenu"));
    FPortsMenu = FMenuBar->addMenu(QStringLiteral("&Porty"));
    FPortsMenu->setObjectName(QStringLiteral("PortsMenu"));
    // Screen readers and tests know a menu by its text without the marker.
    for (QMenu* menu : {FSessionMenu, FPortsMenu}) {
        const QString name = menu->title().remove(u'&');
        menu->setAccessibleName(name);
        menu->menuAction()->setObjectName(name);
    }
}

void TForm1::Wire(TPortPanel& P) {
    P.PaceTimer = new QTimer(this);
    // Runs exactly while a row is being paced out.
    P.PaceTimer->setObjectName(P.Id == TPanelId::A ? "PaceTimerA" : "PaceTimerB");
    P.PaceTimer->setSingleShot(true);
    P.PaceTimer->setTimerType(Qt::PreciseTimer);
    connect(P.PaceTimer, &QTimer::timeout, this, Guarded([this, &P] { PaceStep(P); }));
}

void TForm1::FormCreate() {
    SendIndex1 = 0;
    SendIndex2 = 0;
    RandomDigits.seed(static_cast<std::mt19937::result_type>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()));
}

// The handlers: each calls the shared routine with its own panel.
void TForm1::Button1Click() { OpenPort(FA); }
void TForm1::Button2Click() { OpenPort(FB); }
void TForm1::ZamknijClick() { ClosePort(FA); }
void TForm1::Button5Click() { ClosePort(FB); }
void TForm1::Button14Click() { PortSettings(FA); }
void TForm1::Button15Click() { PortSettings(FB); }
void TForm1::KasujClick() { ClearLog(FA); }
void TForm1::Button4Click() { ClearLog(FB); }
void TForm1::LOG1DblClick() { ClearLog(FA); }
void TForm1::LOG2DblClick() { ClearLog(FB); }
void TForm1::ZapiszClick() { SaveLog(FA); }
void TForm1::Button3Click() { SaveLog(FB); }

void TForm1::Port1DataReceived(TObject*, int32_t Count) { DataReceived(FA, Count); }
void TForm1::Port2DataReceived(TObject*, int32_t Count) { DataReceived(FB, Count); }

void TForm1::Button6Click() { SendBox(FA); }
void TForm1::Button9Click() { SendBox(FB); }
void TForm1::Button7Click() { ClearBox(FA); }
void TForm1::Button8Click() { ClearBox(FB); }
void TForm1::SEND1Click() { ClearBox(FA); }
void TForm1::SEND2Click() { ClearBox(FB); }
void TForm1::Button20Click() { AppendCR(FA); }
void TForm1::Button21Click() { AppendCR(FB); }
void TForm1::Button22Click() { AppendCode(FA); }
void TForm1::Button23Click() { AppendCode(FB); }
void TForm1::Button10Click() { SendByte(FA, 0x11); }
void TForm1::Button13Click() { SendByte(FB, 0x11); }
void TForm1::Button11Click() { SendByte(FA, 0x13); }
void TForm1::Button12Click() { SendByte(FB, 0x13); }
void TForm1::Cen1Click() { CyclicClick(FA); }
void TForm1::Cen2Click() { CyclicClick(FB); }
void TForm1::Timer1Timer() { TimerTick(FA, TTickSend::Paced); }
void TForm1::Timer2Timer() { TimerTick(FB, TTickSend::Whole); }

void TForm1::Button16Click() { ToggleRts(FA); }
void TForm1::Button18Click() { ToggleRts(FB); }
void TForm1::Button17Click() { ToggleDtr(FA); }
void TForm1::Button19Click() { ToggleDtr(FB); }
void TForm1::Port1CTSChanged(TObject*) { ModemLineChanged(FA, 1, "CTS"); }
void TForm1::Port2CTSChanged(TObject*) { ModemLineChanged(FB, 1, "CTS"); }
void TForm1::Port1DSRChanged(TObject*) { ModemLineChanged(FA, 2, "DSR"); }
void TForm1::Port2DSRChanged(TObject*) { ModemLineChanged(FB, 2, "DSR"); }
