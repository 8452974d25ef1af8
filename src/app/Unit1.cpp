#include "app/Unit1.h"

#include "app/CaptureControl.h"
#include "app/DumpLine.h"
#include "app/PanelTools.h"
#include "app/PortList.h"
#include "app/QtPlatform.h"
#include "app/ReplayDialog.h"
#include "app/SequenceDialog.h"
#include "app/TimeLineWindow.h"
#include "app/WindowStyle.h"

#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <chrono>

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

TForm1::TForm1(QWidget* parent) : QWidget(parent), Dialog1(this) {
    BuildFrame();
    const QChar timeSeparator = RegionalTimeSeparator();
    FA = std::make_unique<TPanel>(TPanelId::A, FClient, FSession, Dialog1, timeSeparator, this);
    FB = std::make_unique<TPanel>(TPanelId::B, FClient, FSession, Dialog1, timeSeparator, this);
    Port1 = &FA->Port(), Timer1 = &FA->Timer();
    Port2 = &FB->Port(), Timer2 = &FB->Timer();
    StylePanels();
    // Both port-number edits offer the ports known now and name the device
    // of the typed number.
    auto* ports = new TPortList(this);
    for (TPanelId id : kPanelIds) ports->Attach(Panel(id).Controls().pnum);

    // The features of the menus, each adding its own actions.
    InstallTimeLine(this, FSession, FSessionMenu);
    auto* capture = new TCaptureControl(*this, FSession, [this](uint8_t p) {
        TAfComPort& port = p == 0 ? *Port1 : *Port2;
        return TCapturePort{port.ComNumber(), port.GetActive() ? DeviceAndSettings(port) : std::string()};
    });
    capture->SetQueuedInput([this](uint8_t p) { return (p == 0 ? Port1 : Port2)->OldestInputArrival(); });
    capture->AddTo(FSessionMenu);
    InstallReplayAction(FSessionMenu, this, &FSession);
    InstallSequenceAction(this, FSessionMenu, FSession, {FA.get(), FB.get()});
    InstallBridge(*this, FPortsMenu);
    InstallReconnect(*this, FPortsMenu);
    InstallShare(*this, FPortsMenu);
    for (TPanelId id : kPanelIds)
        FTools[Index(id)] = std::make_unique<TPanelTools>(Panel(id), this, FMenuBar, FTextHistory, FHexHistory);
    FA->Controls().Open->setFocus();
    FormCreate();
}

TForm1::~TForm1() {
    // Windows of the form's features listen to the hub, a member that goes
    // before the form's children would: they go first.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isWindow()) delete w;
    // Neither panel sends any more while a port closes: a close may serve
    // the window's events.
    FA->StopSending();
    FB->StopSending();
    // No client reaches a port being freed.
    for (TPanelId id : kPanelIds) Panel(id).StopShare();
    // Freed while both panels are whole: the ports' close hooks reach the
    // window's features, and through them both panels.
    FA->FreePort();
    FB->FreePort();
}

void TForm1::BuildFrame() {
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
}

void TForm1::StylePanels() {
    // Made after the controls, so the form frees it after them.
    auto* style = new TWindowStyle;
    style->setParent(this);
    for (QGroupBox* box : findChildren<QGroupBox*>()) box->setStyle(style);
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

void TForm1::SetBridge(TPortBridge* bridge) {
    FA->SetBridge(bridge);
    FB->SetBridge(bridge);
}

void TForm1::FormCreate() {
    FA->RestartCycle();
    FB->RestartCycle();
    RandomDigits.seed(static_cast<std::mt19937::result_type>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()));
}
