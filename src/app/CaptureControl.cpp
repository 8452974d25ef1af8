#include "app/CaptureControl.h"

#include "session/SessionEvent.h"
#include "platform/system/Application.h"
#include "platform/system/Exceptions.h"
#include "platform/system/UiThread.h"

#include <QAction>
#include <QWidget>
#include <QMenu>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>

namespace {

const QString kObjectName = QStringLiteral("CaptureControl");

void ShowError(const std::string& message) {
    Application().ShowException(std::make_exception_ptr(Exception(message)));
}

// Not inside a handler that may be under way (a panel's that published an
// event, the action's): the box waits for the user.
void ShowErrorLater(QObject* context, const std::string& message) {
    QTimer::singleShot(0, context, [message] { ShowError(message); });
}

}  // namespace

TCaptureControl* TCaptureControl::Of(QWidget& window) {
    return window.findChild<TCaptureControl*>(kObjectName, Qt::FindDirectChildrenOnly);
}

TCaptureControl::TCaptureControl(QWidget& window, TSessionHub& hub, TDescriber describe)
    : QObject(&window), FWindow(window), FHub(hub), FDescribe(std::move(describe)), FChooser(&TCaptureDialog::Ask) {
    setObjectName(kObjectName);
    FAction = new QAction(QStringLiteral("&Zapis sesji"), this);
    FAction->setCheckable(true);
    FAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(FAction, &QAction::toggled, this, &TCaptureControl::Toggled);
    FDue = new QTimer(this);
    FDue->setSingleShot(true);
    FDue->setTimerType(Qt::PreciseTimer);
    // Behind the calls already queued for this thread, so that bytes a port
    // had read before the gap passed join their packet first.
    connect(FDue, &QTimer::timeout, this, [self = FSelf] {
        TUiThread::Instance().Post([self] {
            if (*self) (*self)->Due();
        });
    });
}

// The window's hub is gone by now (children go after the window's
// members): only the file is closed, without a box, and the thread ends
// before the object it tells.
TCaptureControl::~TCaptureControl() {
    if (FCapture) {
        FPackets->Flush(FReady);
        Queue();
    }
    FCapture.reset();
    *FSelf = nullptr;
}

void TCaptureControl::AddTo(QMenu* menu) {
    if (!menu->isEmpty()) menu->addSeparator();
    menu->addAction(FAction);
    // The shortcut works with the menu closed too.
    FWindow.addAction(FAction);
}

void TCaptureControl::ShowCheck(bool on) {
    const QSignalBlocker quiet(FAction);
    FAction->setChecked(on);
}

void TCaptureControl::Toggled(bool on) {
    if (!on) {
        Stop();
        return;
    }
    const std::optional<TCaptureChoice> choice = FChooser(&FWindow, FLast);
    if (!choice) {
        ShowCheck(false);
        return;
    }
    Start(*choice);
}

bool TCaptureControl::Start(const TCaptureChoice& choice) {
    Stop();
    FLast = choice;
    auto writer = std::make_unique<TCaptureWriter>(choice.Path, "Zelvik " ZELVIK_VERSION, choice.Limits);
    // Ports opened before the capture began are described as they are now;
    // later opens come as events.
    for (uint8_t p = 0; p < 2; ++p) {
        TCapturePort port = FDescribe(p);
        writer->DescribePort(p, port.ComNumber, std::move(port.Device));
    }
    // The thread's news come through the user-interface queue; one still
    // queued when this object goes finds FSelf cleared.
    auto capture = std::make_unique<TCaptureThread>(
        std::move(writer),
        [self = FSelf] {
            TUiThread::Instance().Post([self] {
                if (*self) (*self)->Heard();
            });
        },
        FQueueBytes);
    if (!capture->Start()) {
        FFiles.clear();
        ShowCheck(false);
        ShowError("Nie można utworzyć pliku zapisu sesji " + capture->Error());
        return false;
    }
    FCapture = std::move(capture);
    FPackets = std::make_unique<TPacketBuilder>(choice.Gap);
    for (uint8_t p = 0; p < 2; ++p) FPackets->SetSettings(p, FDescribe(p).Device);
    FFiles = {choice.Path};
    FListener = FHub.Subscribe([this](const TSessionEvent& e) { Take(e); });
    ShowCheck(true);
    return true;
}

void TCaptureControl::Stop() {
    if (!FCapture) return;
    FHub.Unsubscribe(FListener);
    FPackets->Flush(FReady);
    Queue();
    FPackets.reset();
    // Gone from FCapture before the wait, so that nothing the wait serves
    // finds it.
    const std::unique_ptr<TCaptureThread> capture = std::move(FCapture);
    ShowCheck(false);
    capture->RequestStop();
    // A disk that is slow to sync, a reader that is slow to take the rest:
    // the window stays live meanwhile.
    while (!capture->WaitStopped(std::chrono::milliseconds(20))) TUiThread::Instance().ServeOnce();
    const bool ok = capture->Stop();
    FFiles = capture->Files();
    if (!ok) ShowErrorLater(this, "Zapis sesji zatrzymany: nie można zapisać pliku " + capture->Error());
}

void TCaptureControl::Take(const TSessionEvent& event) {
    if (!FCapture) return;
    if (event.Kind == TSessionKind::Opened || event.Kind == TSessionKind::Reconnected ||
        event.Kind == TSessionKind::Settings)
        FPackets->SetSettings(event.Port, event.Bytes);
    FLastTaken = std::chrono::steady_clock::now();
    FPackets->Add(event, FReady);
    Queue();
}

void TCaptureControl::Due() {
    if (!FCapture) return;
    // The gaps are reckoned on the events' wall clock; should it be set
    // back, the packets still end once nothing has come for their longest
    // span.
    if (std::chrono::steady_clock::now() - FLastTaken >= std::chrono::nanoseconds(TPacketBuilder::kMaxSpanNs))
        FPackets->Flush(FReady);
    else
        FPackets->Due(SessionNow(), FReady);
    Queue();
}

// Hands what the builder let go to the thread, and sets the timer for the
// next packet's gap.
void TCaptureControl::Queue() {
    for (const TSessionEvent& e : FReady) FCapture->Write(e);
    FReady.clear();
    const std::optional<int64_t> next = FPackets ? FPackets->NextDue() : std::nullopt;
    if (!next) {
        FDue->stop();
        return;
    }
    // At least once a second while a packet is open (see Due).
    const int64_t left = (std::max<int64_t>(*next - SessionNow(), 0) + 999'999) / 1'000'000;
    FDue->start(static_cast<int>(std::min<int64_t>(left, 1000)));
}

void TCaptureControl::Heard() {
    if (!FCapture) return;
    const TCaptureNews news = FCapture->TakeNews();
    if (news.Dropping)
        ShowErrorLater(this, "Zapis sesji nie nadąża: " + FLast.Path +
                                 " nie przyjmuje zdarzeń dość szybko. Zdarzenia, które nie mieszczą się w "
                                 "kolejce, są pomijane; ich liczba trafi do zapisu jako notatka.");
    if (news.Renewed)
        ShowErrorLater(this, "Plik zapisu sesji " + FLast.Path +
                                 " został usunięty lub zastąpiony; zapis idzie dalej w nowym pliku o tej nazwie.");
    // A failure: Stop says which.
    if (news.Ended) Stop();
}
