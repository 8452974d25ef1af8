#include "app/ReplayDialog.h"

#include "platform/system/IntConv.h"
#include "session/CaptureReader.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Named for tests and screen readers alike.
template <typename T>
T* Named(T* widget, const QString& name) {
    widget->setObjectName(name);
    widget->setAccessibleName(name);
    return widget;
}

QString FromStd(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TReplayDialog::TReplayDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Odtwórz zapis"));

    FFile = Named(new QLineEdit, QStringLiteral("Plik zapisu"));
    auto* choose = Named(new QPushButton(QStringLiteral("&Wybierz…")), QStringLiteral("Wybierz plik"));
    connect(choose, &QPushButton::clicked, this, &TReplayDialog::ChooseFile);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(FFile, 1);
    fileRow->addWidget(choose);

    // A port number, as the panels take it; empty: that stream stays out.
    FPort[0] = Named(new QLineEdit, QStringLiteral("Odebrane przez port A, do portu COM"));
    FPort[1] = Named(new QLineEdit, QStringLiteral("Odebrane przez port B, do portu COM"));
    for (QLineEdit* edit : FPort) edit->setPlaceholderText(QStringLiteral("nie odtwarzaj"));

    FSpeed = Named(new QComboBox, QStringLiteral("Szybkość"));
    FSpeed->setEditable(true);
    FSpeed->addItems({QStringLiteral("0,1"), QStringLiteral("0,5"), QStringLiteral("1"), QStringLiteral("2"),
                      QStringLiteral("10"), QStringLiteral("100"), QStringLiteral("max")});
    FSpeed->setCurrentText(QStringLiteral("1"));
    FSpeed->setToolTip(QStringLiteral("Tempo zapisu razy x, od 0,1 do 100; max: tak szybko, jak port przyjmie"));

    FLines = Named(new QCheckBox(QStringLiteral("&Linie modemowe (CTS jako RTS, DSR jako DTR)")),
                   QStringLiteral("Linie modemowe (CTS jako RTS, DSR jako DTR)"));
    FLines->setChecked(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Plik:"), fileRow);
    form->addRow(QStringLiteral("Odebrane przez port &A → COM:"), FPort[0]);
    form->addRow(QStringLiteral("Odebrane przez port &B → COM:"), FPort[1]);
    form->addRow(QStringLiteral("&Szybkość:"), FSpeed);
    form->addRow(FLines);

    FProgress = Named(new QProgressBar, QStringLiteral("Postęp"));
    FProgress->setRange(0, 1000);
    FProgress->setValue(0);
    FStatus = Named(new QLabel, QStringLiteral("Stan"));
    FStatus->setWordWrap(true);

    FStart = Named(new QPushButton(QStringLiteral("S&tart")), QStringLiteral("Start"));
    FStop = Named(new QPushButton(QStringLiteral("St&op")), QStringLiteral("Stop"));
    auto* close = Named(new QPushButton(QStringLiteral("&Zamknij")), QStringLiteral("Zamknij"));
    connect(FStart, &QPushButton::clicked, this, &TReplayDialog::StartReplay);
    connect(FStop, &QPushButton::clicked, this, &TReplayDialog::StopReplay);
    connect(close, &QPushButton::clicked, this, &TReplayDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(FStart);
    buttons->addWidget(FStop);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(FProgress);
    layout->addWidget(FStatus);
    layout->addLayout(buttons);

    FTimer = new QTimer(this);
    FTimer->setInterval(100);
    connect(FTimer, &QTimer::timeout, this, &TReplayDialog::Poll);
    UpdateButtons();
}

TReplayDialog::~TReplayDialog() {
    StopReplay();
    if (FWorker.joinable()) FWorker.join();
    for (TReplayOutput& o : FOutputs) CloseHandle(o.Handle);
}

void TReplayDialog::Show(const QString& status) { FStatus->setText(status); }

void TReplayDialog::UpdateButtons() {
    FStart->setEnabled(!Running());
    FStop->setEnabled(Running());
}

void TReplayDialog::ChooseFile() {
    const QString name = QFileDialog::getOpenFileName(
        this, QStringLiteral("Plik zapisu"), FFile->text(),
        QStringLiteral("Zapisy sesji (*.pcapng);;Wszystkie pliki (*)"), nullptr, QFileDialog::DontUseNativeDialog);
    if (!name.isEmpty()) FFile->setText(name);
}

bool TReplayDialog::StartReplay() {
    if (Running()) return false;
    const std::string path = FFile->text().toStdString();
    if (path.empty()) {
        Show(QStringLiteral("Wybierz plik zapisu."));
        return false;
    }
    std::vector<std::string> targets(2);
    for (int panel = 0; panel < 2; ++panel) {
        const std::string text = FPort[panel]->text().trimmed().toStdString();
        if (text.empty()) continue;
        int32_t number = 0;
        if (!TryStrToInt(text, number) || number < 1 || number > 65535) {
            Show(QStringLiteral("'%1' nie jest numerem portu.").arg(FromStd(text)));
            return false;
        }
        targets[panel] = "COM" + std::to_string(number);
    }
    if (targets[0].empty() && targets[1].empty()) {
        Show(QStringLiteral("Podaj port dla strumienia A lub B."));
        return false;
    }
    if (targets[0] == targets[1]) {
        Show(QStringLiteral("Strumienie A i B nie mogą iść do jednego portu."));
        return false;
    }
    const std::optional<double> speed = ParseReplaySpeed(FSpeed->currentText().trimmed().toStdString());
    if (!speed) {
        Show(QStringLiteral("Szybkość: od 0,1 do 100 albo max."));
        return false;
    }

    for (const std::string& name : targets) {
        if (name.empty()) continue;
        std::string error;
        const THandle h = OpenReplayPort(name, error);
        if (h == INVALID_HANDLE_VALUE) {
            for (TReplayOutput& o : FOutputs) CloseHandle(o.Handle);
            FOutputs.clear();
            Show(QStringLiteral("Nie można otworzyć portu: %1").arg(FromStd(error)));
            return false;
        }
        FOutputs.push_back({name, h});
    }

    TReplayOptions options;
    options.Routes = ReceivedRoutes(targets);
    options.Speed = *speed;
    options.Lines = FLines->isChecked();
    FReplay = std::make_unique<TReplay>(FOutputs, options);
    FRead = 0;
    FSize = 0;
    FFinished = false;
    FDone = false;
    FTruncated = false;
    FFileError.clear();
    FProgress->setRange(0, 1000);
    FProgress->setValue(0);
    Show(QStringLiteral("Odtwarzanie…"));
    // The file is read once, as the replay goes; opening it may wait (a
    // FIFO), so that too happens on the replay's thread.
    FWorker = std::thread([this, path] {
        TCaptureReader reader(path);
        FSize = reader.Size();
        FDone = FReplay->Run([&] {
            std::optional<TSessionEvent> e = reader.Next();
            FRead = reader.Position();
            return e;
        });
        FTruncated = reader.Truncated();
        if (!reader.Error().empty()) {
            FFileError = reader.Error();
            FDone = false;
        }
        FFinished.store(true);
    });
    FTimer->start();
    UpdateButtons();
    return true;
}

void TReplayDialog::StopReplay() {
    if (FReplay) FReplay->Stop();
}

void TReplayDialog::Poll() {
    if (!FReplay) return;
    // Of a pipe the length is not known: the bar only shows that it runs.
    if (const uint64_t size = FSize.load())
        FProgress->setValue(static_cast<int>(std::min<uint64_t>(FRead.load(), size) * 1000 / size));
    else if (FRead.load() != 0)
        FProgress->setRange(0, 0);
    if (FFinished.load()) Finish();
}

void TReplayDialog::Finish() {
    FTimer->stop();
    FWorker.join();
    for (TReplayOutput& o : FOutputs) CloseHandle(o.Handle);
    FOutputs.clear();
    FProgress->setRange(0, 1000);
    if (!FFileError.empty()) {
        Show(QStringLiteral("Nie można odczytać zapisu: %1").arg(FromStd(FFileError)));
    } else if (FDone && FReplay->Progress().Events == 0) {
        Show(QStringLiteral("Wybrane porty nic w tym zapisie nie odebrały; nic nie wysłano."));
    } else if (FDone) {
        FProgress->setValue(FProgress->maximum());
        Show(FTruncated ? QStringLiteral("Odtworzono do ostatniego całego bloku (zapis jest urwany).")
                        : QStringLiteral("Odtworzono cały zapis."));
    } else if (FReplay->Stopped()) {
        Show(QStringLiteral("Zatrzymano."));
    } else {
        Show(QStringLiteral("Odtwarzanie przerwane: %1").arg(FromStd(FReplay->Error())));
    }
    FReplay.reset();
    UpdateButtons();
}

void InstallReplayAction(QMenu* menu, QWidget* parent) {
    QAction* action = menu->addAction(QStringLiteral("&Odtwórz zapis…"));
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    QObject::connect(action, &QAction::triggered, parent, [parent] {
        auto* dialog = parent->findChild<TReplayDialog*>();
        if (!dialog) dialog = new TReplayDialog(parent);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    });
}
