/*
 * Builds the replay dialog's controls, checks what they hold and runs a TReplayJob on the job's
 * own thread while the user-interface thread watches it. StartReplay turns the port fields into
 * targets, parses the settings and speed, and opens the ports before anything starts; it then
 * starts the job and a 100 ms timer. Poll moves the progress bar and calls Finish once the job has
 * finished; Finish takes the outcome, drops the job and shows the result. Events from the job's
 * thread go into a shared mailbox, and Deliver publishes them on the hub from the user-interface
 * thread. The mailbox is shared by pointer, so it outlives the dialog, and the destructor clears
 * its Owner so that a late delivery does nothing.
 */
#include "app/ReplayDialog.h"

#include "app/Controls.h"

#include "platform/ports/DeviceNames.h"
#include "platform/system/IntConv.h"
#include "platform/system/UiThread.h"
#include "session/SessionEvent.h"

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
#include <mutex>

namespace {

// Texts from the job and the parsers are std::string; Qt reads them as UTF-8.
QString FromStd(const std::string& s) { return QString::fromStdString(s); }

// A label whose mnemonic moves the focus to `buddy`.
QLabel* LabelFor(const QString& text, QWidget* buddy) {
    // Used for the file row, whose field is a layout: addRow with a plain text and a layout would
    // make a label with no buddy for its mnemonic.
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// Held by the dialog, by the job's OnEvent closure and by each posted delivery, so it lives as
// long as the longest of them. Lock guards Events only.
struct TReplayDialog::TMailbox {
    std::mutex Lock;
    std::vector<TSessionEvent> Events;
    // User-interface thread only; cleared when the dialog goes.
    TReplayDialog* Owner = nullptr;
};

TReplayDialog::TReplayDialog(QWidget* parent, TSessionHub* hub)
    : QDialog(parent), FHub(hub), FMailbox(std::make_shared<TMailbox>()) {
    // Checked by every posted delivery before it calls Deliver, and set to null in the destructor.
    FMailbox->Owner = this;
    setWindowTitle(QStringLiteral("Odtwórz zapis"));

    FFile = Named(new QLineEdit, QStringLiteral("Plik zapisu"));
    auto* choose = Named(new QPushButton(QStringLiteral("&Wybierz…")), QStringLiteral("Wybierz plik"));
    connect(choose, &QPushButton::clicked, this, &TReplayDialog::ChooseFile);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(FFile, 1);
    fileRow->addWidget(choose);

    // A port number as the panels take it, or a device as the port map
    // names it; empty: that panel's streams stay out.
    FPort[0] = Named(new QLineEdit, QStringLiteral("Port A z zapisu, do portu"));
    FPort[1] = Named(new QLineEdit, QStringLiteral("Port B z zapisu, do portu"));
    // Both port fields share the placeholder and the tool tip; an empty field leaves that panel
    // out of the replay.
    for (QLineEdit* edit : FPort) {
        edit->setPlaceholderText(QStringLiteral("nie odtwarzaj"));
        edit->setToolTip(QStringLiteral("Numer portu (3), ścieżka urządzenia (/dev/ttyUSB0) albo "
                                        "rfc2217://HOST:PORT"));
    }

    // In TReplayStreams' order.
    FStreams = Named(new QComboBox, QStringLiteral("Strumienie"));
    // The order matters: currentIndex is cast to TReplayStreams in StartReplay and indexes
    // kNothing in Finish.
    FStreams->addItems({QStringLiteral("odebrane przez port"), QStringLiteral("wysłane przez panel"),
                        QStringLiteral("odebrane i wysłane")});

    FSettings = Named(new QLineEdit, QStringLiteral("Ustawienia"));
    FSettings->setPlaceholderText(QStringLiteral("z zapisu"));
    FSettings->setToolTip(QStringLiteral("Szybkość i ramka dla każdego portu zamiast zapisanych, np. 115200,8E1"));

    FSpeed = Named(new QComboBox, QStringLiteral("Szybkość"));
    FSpeed->setEditable(true);
    // Editable, so other values can be typed; StartReplay checks whatever the text holds with
    // ParseReplaySpeed. The default is "1".
    FSpeed->addItems({QStringLiteral("0,1"), QStringLiteral("0,5"), QStringLiteral("1"), QStringLiteral("2"),
                      QStringLiteral("10"), QStringLiteral("100"), QStringLiteral("max")});
    FSpeed->setCurrentText(QStringLiteral("1"));
    FSpeed->setToolTip(QStringLiteral("Tempo zapisu razy x, od 0,1 do 100; max: tak szybko, jak port przyjmie"));

    FLines = Named(new QCheckBox(QStringLiteral("&Linie modemowe (CTS jako RTS, DSR jako DTR)")),
                   QStringLiteral("Linie modemowe (CTS jako RTS, DSR jako DTR)"));
    FLines->setChecked(true);

    auto* form = new QFormLayout;
    form->addRow(LabelFor(QStringLiteral("&Plik:"), FFile), fileRow);
    form->addRow(QStringLiteral("Port &A z zapisu → do portu:"), FPort[0]);
    form->addRow(QStringLiteral("Port &B z zapisu → do portu:"), FPort[1]);
    form->addRow(QStringLiteral("St&rumienie:"), FStreams);
    form->addRow(QStringLiteral("&Ustawienia:"), FSettings);
    form->addRow(QStringLiteral("&Szybkość:"), FSpeed);
    form->addRow(FLines);

    const TJobControls job = AddJobControls(this, form, QStringLiteral("S&tart"), QStringLiteral("Start"),
                                            QStringLiteral("St&op"));
    // The comma operator assigns the four returned controls in order.
    FProgress = job.Progress, FStatus = job.Status, FStart = job.Start, FStop = job.Stop;
    connect(FStart, &QPushButton::clicked, this, &TReplayDialog::StartReplay);
    connect(FStop, &QPushButton::clicked, this, &TReplayDialog::StopReplay);

    // Runs only while a job runs: it is started after the job starts and stopped in Finish.
    FTimer = new QTimer(this);
    FTimer->setInterval(100);
    connect(FTimer, &QTimer::timeout, this, &TReplayDialog::Poll);
    // With no job yet, Start is enabled and Stop is not.
    UpdateButtons();
}

// The window's hub may be gone by now (children go after the window's
// members): nothing is published, and a delivery still queued finds no
// owner.
TReplayDialog::~TReplayDialog() {
    // Owner is cleared before the job is released, so a delivery already queued on the
    // user-interface thread finds no dialog to call.
    FMailbox->Owner = nullptr;
    FJob.reset();
}

void TReplayDialog::Deliver() {
    // The whole list is swapped out under the lock and published after the lock is released, so
    // the job's thread can keep adding meanwhile. The empty list left behind makes the next event
    // post a new delivery.
    std::vector<TSessionEvent> events;
    {
        std::lock_guard lock(FMailbox->Lock);
        events.swap(FMailbox->Events);
    }
    // The events are already taken, so with no active hub they are dropped rather than kept for
    // later.
    if (!FHub || !FHub->Active()) return;
    for (TSessionEvent& e : events) {
        // The replay's port is none of the panels': its settings are a
        // note, so that no panel seems opened by it.
        if (e.Kind == TSessionKind::Opened) {
            e.Kind = TSessionKind::Note;
            e.Bytes = "odtwarzanie przez " + e.Bytes;
        }
        FHub->Publish(e);
    }
}

void TReplayDialog::Show(const QString& status) { FStatus->setText(status); }

// Running() is simply whether FJob is set, so these buttons follow the job's start in StartReplay
// and its reset in Finish.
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
    // Indexed by panel: 0 for A, 1 for B. An empty entry means that panel's streams are not
    // replayed.
    std::vector<std::string> targets(2);
    for (int panel = 0; panel < 2; ++panel) {
        const std::string text = FPort[panel]->text().trimmed().toStdString();
        if (text.empty()) continue;
        int32_t number = 0;
        // Device values are kept as typed. A number from 1 to kMaxComNumber becomes a COM name,
        // for example "3" becomes "COM3". Anything else stops the start before any port is opened.
        if (IsDeviceValue(text)) {
            targets[panel] = text;
        } else if (TryStrToInt(text, number) && number >= 1 && number <= kMaxComNumber) {
            targets[panel] = "COM" + std::to_string(number);
        } else {
            Show(QStringLiteral("'%1' nie jest numerem portu. Podaj numer, ścieżkę urządzenia (/dev/…) albo "
                                "rfc2217://HOST:PORT.")
                     .arg(FromStd(text)));
            return false;
        }
    }
    // At least one panel must have a target.
    if (targets[0].empty() && targets[1].empty()) {
        Show(QStringLiteral("Podaj port dla strumienia A lub B."));
        return false;
    }
    // The same check as the command line's.
    if (!targets[0].empty() && !targets[1].empty() && !ParseReplayTargets(targets[0] + "," + targets[1])) {
        Show(QStringLiteral("Strumienie A i B nie mogą iść do jednego portu."));
        return false;
    }
    // Left empty, settings stays unset, which the placeholder shows as the recorded settings.
    std::optional<TLineFormat> settings;
    if (const QString text = FSettings->text().trimmed(); !text.isEmpty()) {
        settings = ParseLineFormat(text.toStdString());
        if (!settings) {
            Show(QStringLiteral("Ustawienia: szybkość i ramka, np. 115200,8E1 (bity danych 5–8, parzystość N, O, "
                                "E, M lub S, bity stopu 1, 1.5 lub 2)."));
            return false;
        }
    }
    const std::optional<double> speed = ParseReplaySpeed(FSpeed->currentText().trimmed().toStdString());
    if (!speed) {
        Show(QStringLiteral("Szybkość: od 0,1 do 100 albo max."));
        return false;
    }

    TReplayRequest request;
    request.File = path;
    request.Targets = targets;
    request.Speed = *speed;
    // max guards the -1 a combo box reports when it has no current item.
    request.Streams = static_cast<TReplayStreams>(std::max(0, FStreams->currentIndex()));
    request.Settings = settings;
    request.Lines = FLines->isChecked();
    request.Language = TLanguage::Polish;
    // Handed over, never published here: the hub is the user-interface
    // thread's. One delivery is queued for what comes until it runs.
    request.OnEvent = [mailbox = FMailbox](const TSessionEvent& e) {
        bool first = false;
        {
            std::lock_guard lock(mailbox->Lock);
            first = mailbox->Events.empty();
            mailbox->Events.push_back(e);
        }
        if (first)
            TUiThread::Instance().Post([mailbox] {
                if (mailbox->Owner) mailbox->Owner->Deliver();
            });
    };
    auto job = std::make_unique<TReplayJob>(std::move(request));
    // The ports are opened here, before the job starts. If opening fails, the job is destroyed on
    // return and FJob stays null, so nothing runs and nothing is published.
    if (std::string error; !job->OpenPorts(error)) {
        Show(QStringLiteral("Nie można otworzyć portu %1.").arg(FromStd(error)));
        return false;
    }
    // One note per target on the active hub. A number above kMaxComNumber is published as 0.
    if (FHub && FHub->Active())
        for (size_t panel = 0; panel < targets.size(); ++panel) {
            if (targets[panel].empty()) continue;
            const int number = ComNumber(targets[panel]);
            FHub->Publish(MakeSessionEvent(static_cast<uint8_t>(panel),
                                           static_cast<uint16_t>(number <= kMaxComNumber ? number : 0),
                                           TSessionKind::Note, 0,
                                           "odtwarzanie zapisu " + path + " przez " + targets[panel]));
        }
    // The bar counts per mille. Resetting the range undoes the busy display a previous replay from
    // a pipe may have left.
    FProgress->setRange(0, 1000);
    FProgress->setValue(0);
    Show(QStringLiteral("Odtwarzanie…"));
    // The file is read once, as the replay goes; opening it may wait (a
    // FIFO), so that too happens on the job's thread.
    FJob = std::move(job);
    FJob->Start();
    FTimer->start();
    UpdateButtons();
    return true;
}

void TReplayDialog::StopReplay() {
    // This only asks the job to stop; Poll sees it finish and calls Finish.
    if (FJob) FJob->Stop();
}

void TReplayDialog::Poll() {
    if (!FJob) return;
    // Of a pipe the length is not known: the bar only shows that it runs.
    const uint64_t read = FJob->BytesRead();
    // Per mille of the file read: 512 of 2048 bytes gives 250. min keeps the bar at 1000 if more
    // than the size was read. With a size of 0, the first bytes read switch the bar to a busy
    // display.
    if (const uint64_t size = FJob->FileSize())
        FProgress->setValue(static_cast<int>(std::min<uint64_t>(read, size) * 1000 / size));
    else if (read != 0)
        FProgress->setRange(0, 0);
    if (FJob->Finished()) Finish();
}

void TReplayDialog::Finish() {
    using TEnd = TReplayOutcome::TEnd;
    FTimer->stop();
    // FJob is released right after the outcome is taken, so Running() is false before the buttons
    // are updated.
    const TReplayOutcome outcome = FJob->Wait();
    FJob.reset();
    // What the thread sent last is published before the result is shown.
    Deliver();
    // Leaves the busy display a pipe may have caused.
    FProgress->setRange(0, 1000);
    switch (outcome.End) {
        case TEnd::Unreadable:
        case TEnd::Damaged: Show(QStringLiteral("Nie można odczytać zapisu: %1").arg(FromStd(outcome.Error))); break;
        case TEnd::Nothing: {
            // Indexed like the streams combo box; clamp keeps a -1 index inside the table.
            static const char* const kNothing[] = {"nic w tym zapisie nie odebrały", "nic w tym zapisie nie wysłały",
                                                   "nic w tym zapisie nie odebrały ani nie wysłały"};
            Show(QStringLiteral("Wybrane porty %1; nic nie wysłano.")
                     .arg(QString::fromUtf8(kNothing[std::clamp(FStreams->currentIndex(), 0, 2)])));
            break;
        }
        case TEnd::Sent:
            // Filled to the end even when the file's size was not known.
            FProgress->setValue(FProgress->maximum());
            Show(outcome.Truncated ? QStringLiteral("Odtworzono do ostatniego całego bloku (zapis jest urwany).")
                                   : QStringLiteral("Odtworzono cały zapis."));
            break;
        case TEnd::Stopped: Show(QStringLiteral("Zatrzymano.")); break;
        case TEnd::OpenFailed:
        case TEnd::CaptureFailed:
        case TEnd::PortFailed: Show(QStringLiteral("Odtwarzanie przerwane: %1").arg(FromStd(outcome.Error))); break;
    }
    UpdateButtons();
}

void InstallReplayAction(QMenu* menu, QWidget* parent, TSessionHub* hub) {
    QAction* action = menu->addAction(QStringLiteral("&Odtwórz zapis…"));
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    // The connection belongs to parent, so it ends with it. findChild reuses the dialog made on
    // first use instead of making another.
    QObject::connect(action, &QAction::triggered, parent, [parent, hub] {
        auto* dialog = parent->findChild<TReplayDialog*>();
        if (!dialog) dialog = new TReplayDialog(parent, hub);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    });
}
