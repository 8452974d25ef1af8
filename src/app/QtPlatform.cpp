#include "app/QtPlatform.h"

#include "platform/UiThread.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace {
bool OnGuiThread() { return QThread::currentThread() == qApp->thread(); }
}  // namespace

void TQtApplicationUi::ShowErrorBox(const std::string& caption, const std::string& text) {
    if (!OnGuiThread()) {
        // Widgets belong to the GUI thread: show it there, without waiting.
        QMetaObject::invokeMethod(qApp, [this, caption, text] { ShowErrorBox(caption, text); },
                                  Qt::QueuedConnection);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void TQtApplicationUi::SetCursor(TCursor cursor) {
    if (!OnGuiThread()) {
        QMetaObject::invokeMethod(qApp, [this, cursor] { SetCursor(cursor); }, Qt::QueuedConnection);
        return;
    }
    // One cursor for the whole application, set and reset, never stacked.
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    if (cursor == TCursor::crHourGlass) QApplication::setOverrideCursor(Qt::WaitCursor);
}

TQtUiBridge::TQtUiBridge() {
    TUiThread& ui = TUiThread::Instance();
    ui.Attach();
    ui.SetWaker([this] { Wake(); });
    // Calls queued before the bridge existed.
    Wake();
}

TQtUiBridge::~TQtUiBridge() {
    TUiThread& ui = TUiThread::Instance();
    ui.SetWaker(nullptr);
    ui.ProcessQueue();
    ui.Detach();
}

void TQtUiBridge::Wake() {
    if (FWakePosted.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FWakePosted.store(false);
            TUiThread::Instance().ProcessQueue();
        },
        Qt::QueuedConnection);
}
