#include "app/QtPlatform.h"

#include "platform/system/UiThread.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
bool OnGuiThread() { return QThread::currentThread() == qApp->thread(); }
}  // namespace

void TQtApplicationUi::ShowErrorBox(const std::string& caption, const std::string& text) {
    if (!OnGuiThread()) {
        // Widgets belong to the GUI thread: show it there, without waiting.
        TUiThread::Instance().Post([this, caption, text] { ShowErrorBox(caption, text); });
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void TQtApplicationUi::SetCursor(TCursor cursor) {
    if (!OnGuiThread()) {
        TUiThread::Instance().Post([this, cursor] { SetCursor(cursor); });
        return;
    }
    // One cursor for the whole application, set and reset, never stacked.
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    if (cursor == TCursor::crHourGlass) QApplication::setOverrideCursor(Qt::WaitCursor);
}

// The counter closes with the last waker that may still be running on a
// worker thread.
struct TQtUiBridge::TWakeFd {
    int Fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~TWakeFd() {
        if (Fd >= 0) ::close(Fd);
    }
    void Signal() const {
        const uint64_t one = 1;
        while (::write(Fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    void Drain() const {
        uint64_t count;
        while (::read(Fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
};

TQtUiBridge::TQtUiBridge() : FWake(std::make_shared<TWakeFd>()) {
    if (FWake->Fd < 0) qFatal("cannot create the event counter of the user-interface queue");
    FNotifier = new QSocketNotifier(FWake->Fd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, Guarded([this] {
                FWake->Drain();
                TUiThread::Instance().ProcessQueue();
            }));
    TUiThread& ui = TUiThread::Instance();
    ui.Attach();
    ui.SetWaker([wake = FWake] { wake->Signal(); });
    // A wait on a slow peer serves repaints, timers and the hand-overs, but
    // not user input: that stays queued until the waiting handler returns,
    // so a second click cannot re-enter it.
    ui.SetEventPump([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
    // Calls queued before the bridge existed.
    FWake->Signal();
}

TQtUiBridge::~TQtUiBridge() {
    TUiThread& ui = TUiThread::Instance();
    ui.SetWaker(nullptr);
    ui.SetEventPump(nullptr);
    ui.ProcessQueue();
    ui.Detach();
}
