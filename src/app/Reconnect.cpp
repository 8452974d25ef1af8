#include "app/Reconnect.h"

#include "app/PanelEvent.h"
#include "app/QtPlatform.h"
#include "app/Unit1.h"
#include "platform/system/Exceptions.h"

#include <QAction>
#include <QGroupBox>
#include <QMenu>
#include <QTime>
#include <QTimer>

namespace {

// How soon a port that would not open is tried again. A path's open fails
// at once; so does a remote port's whose server is down (connection
// refused). One whose host does not answer waits up to the connect time-out
// with served waits, so the window stays live meanwhile.
constexpr int kRetryMs = 1000;

}  // namespace

void InstallReconnect(TForm1& form, QMenu* ports) {
    ports->addSeparator();
    for (TPanelId panel : kPanelIds) (new TReconnect(form, panel))->AddAction(ports);
}

TReconnect::TReconnect(TForm1& form, TPanelId panel) : QObject(&form), FForm(form), FPanel(panel) {
    setObjectName(panel == TPanelId::A ? QStringLiteral("ReconnectA") : QStringLiteral("ReconnectB"));
    FRetry = new QTimer(this);
    FRetry->setSingleShot(true);
    connect(FRetry, &QTimer::timeout, this, Guarded([this] { Try(); }));
    TAfComPort& port = Port();
    port.OnPortClose = [this, alive = FAlive, prev = port.OnPortClose](TObject* s) {
        if (prev) prev(s);
        if (*alive) PortClosed();
    };
    port.OnDeviceLost = [this, alive = FAlive, prev = port.OnDeviceLost](TObject* s) {
        const bool handled = prev && prev(s);
        return (*alive && DeviceLost()) || handled;
    };
}

TReconnect::~TReconnect() {
    // The window frees its ports before its children go; hooks they may
    // still hold do nothing from now on.
    *FAlive = false;
}

TAfComPort& TReconnect::Port() const { return FForm.Panel(FPanel).Port(); }

void TReconnect::AddAction(QMenu* ports) {
    // The menu's accessible names are the texts without '&'.
    FAction = ports->addAction(FPanel == TPanelId::A ? QStringLiteral("Ponowne łączenie &A")
                                                    : QStringLiteral("Ponowne łączenie &B"));
    FAction->setCheckable(true);
    connect(FAction, &QAction::triggered, this, [this](bool on) { Turn(on); });
}

void TReconnect::Turn(bool on) {
    if (on != FOn) Tell(TSessionKind::Reconnect, on ? 1 : 0);
    FOn = on;
    if (FAction) FAction->setChecked(on);
    if (!on) {
        EndWait();
        return;
    }
    // A port that went away before: its box was shown, and the panel waits
    // for it from now on.
    if (Port().GetActive() && Port().DeviceLost()) DeviceLost();
}

bool TReconnect::DeviceLost() {
    if (!FOn) return false;
    if (!FWaiting) {
        QGroupBox* panel = Panel();
        FCaption = panel->title();
        FToolTip = panel->toolTip();
        FSince = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        FWaiting = true;
        FTries = 0;
        ShowWaiting({});
        Tell(TSessionKind::ReconnectWait, 0, "COM" + std::to_string(Port().ComNumber()));
    }
    // Not here, inside the port's hand-over: the retry's close joins the
    // port's threads. The device may be back already (a server restarted
    // at once). The window's own tap has published Unplugged.
    FRetry->start(0);
    return true;
}

void TReconnect::PortClosed() {
    // The user closed a panel that waited: it waits no more.
    if (!FReopening) EndWait();
}

void TReconnect::Try() {
    if (!FWaiting) return;
    bool reopened = false;
    std::string failure;
    FReopening = true;
    try {
        reopened = FForm.Panel(FPanel).ReopenPort();
    } catch (...) {
        // Not yet: the device is not there or would not open.
        failure = ExceptionMessage(std::current_exception());
    }
    FReopening = false;
    if (reopened) {
        EndWait();
        return;
    }
    if (!FWaiting) return;
    // A panel busy with something else is tried again without a try counted.
    if (!failure.empty()) {
        ShowWaiting(failure);
        Tell(TSessionKind::ReconnectWait, ++FTries, failure);
    }
    FRetry->start(kRetryMs);
}

void TReconnect::Tell(TSessionKind kind, uint32_t value, std::string text) {
    PublishPanelEvent(FForm.Session(), FPanel, Port(), kind, value, std::move(text));
}

QGroupBox* TReconnect::Panel() const { return FForm.Panel(FPanel).Controls().Panel; }

void TReconnect::EndWait() {
    if (!FWaiting) return;
    FWaiting = false;
    FRetry->stop();
    Panel()->setTitle(FCaption);
    Panel()->setToolTip(FToolTip);
}

void TReconnect::ShowWaiting(const std::string& failure) {
    const QString number = QStringLiteral("COM%1").arg(Port().ComNumber());
    // "| Testowany port A |" becomes "| Testowany port A — oczekiwanie na COM5 |".
    QString caption = FCaption;
    const QString waiting = QStringLiteral(" — oczekiwanie na ") + number;
    if (caption.endsWith(QStringLiteral(" |")))
        caption.insert(caption.size() - 2, waiting);
    else
        caption += waiting;
    Panel()->setTitle(caption);
    QString tip = QStringLiteral("Port %1 odłączony o %2. Ponowne łączenie: próba otwarcia co sekundę; "
                                 "„Zamknij” kończy oczekiwanie.")
                      .arg(number, FSince);
    if (!failure.empty()) tip += QStringLiteral("\nOstatnia próba: ") + QString::fromStdString(failure);
    Panel()->setToolTip(tip);
}
