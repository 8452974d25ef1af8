#include "app/CaptureControl.h"

#include "app/Unit1.h"

#include "platform/system/Application.h"
#include "platform/system/Exceptions.h"

#include <QAction>
#include <QMenu>
#include <QSignalBlocker>
#include <QTimer>

namespace {

const QString kObjectName = QStringLiteral("CaptureControl");

void ShowError(const std::string& message) {
    Application().ShowException(std::make_exception_ptr(Exception(message)));
}

}  // namespace

TCaptureControl& TCaptureControl::Of(TForm1& form) {
    if (auto* c = form.findChild<TCaptureControl*>(kObjectName, Qt::FindDirectChildrenOnly)) return *c;
    return *new TCaptureControl(form);
}

TCaptureControl::TCaptureControl(TForm1& form) : QObject(&form), FForm(form), FChooser(&TCaptureDialog::Ask) {
    setObjectName(kObjectName);
    FAction = new QAction(QStringLiteral("&Zapis sesji"), this);
    FAction->setCheckable(true);
    FAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(FAction, &QAction::toggled, this, &TCaptureControl::Toggled);
}

// The window's hub is gone by now (children go after the window's
// members): only the file is closed.
TCaptureControl::~TCaptureControl() {
    if (FWriter) FWriter->Close();
}

void TCaptureControl::AddTo(QMenu* menu) {
    menu->addAction(FAction);
    // The shortcut works with the menu closed too.
    FForm.addAction(FAction);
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
    const std::optional<TCaptureChoice> choice = FChooser(&FForm, FLast);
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
    const TAfComPort* ports[2] = {FForm.Port1, FForm.Port2};
    for (uint8_t p = 0; p < 2; ++p)
        writer->DescribePort(p, ports[p]->ComNumber(), ports[p]->GetActive() ? ports[p]->GetDeviceName() : "");
    if (!writer->Open()) {
        FFiles.clear();
        ShowCheck(false);
        ShowError("Nie można utworzyć pliku zapisu sesji " + writer->Error());
        return false;
    }
    FWriter = std::move(writer);
    FFiles = FWriter->Files();
    FListener = FForm.Session().Subscribe([this](const TSessionEvent& e) { Take(e); });
    ShowCheck(true);
    return true;
}

void TCaptureControl::Stop() {
    if (!FWriter) return;
    FForm.Session().Unsubscribe(FListener);
    FWriter->Close();
    FFiles = FWriter->Files();
    FWriter.reset();
    ShowCheck(false);
}

void TCaptureControl::Take(const TSessionEvent& event) {
    if (!FWriter || FWriter->Write(event)) return;
    const std::string message =
        "Zapis sesji zatrzymany: nie można zapisać pliku " + FWriter->Error();
    Stop();
    // Not inside the panel's handler that published the event: the box
    // waits for the user.
    QTimer::singleShot(0, this, [message] { ShowError(message); });
}
