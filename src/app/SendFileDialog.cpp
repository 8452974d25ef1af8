/*
 * Builds the send-file dialog and drives a TFileSender from the user-interface thread.
 * StartSending reads the file on a detached thread (Load), and the bytes come back through the
 * user-interface queue to Loaded, which builds the sender from the controls and takes the first
 * step. Step then re-arms a single-shot timer with the wait the sender asks for, until the sender
 * reports the end; Finish then shows how the send ended and drops the sender. Received passes the
 * port's bytes to the sender and steps at once while a prompt is awaited. FLoading and
 * FStopWhenLoaded let Stop act while the file is still being read. FSelf, shared with the loading
 * thread, is cleared in the destructor so that a late result is dropped.
 */
#include "app/SendFileDialog.h"

#include "app/ByteText.h"
#include "app/Controls.h"
#include "platform/system/UiThread.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace {

QString FromStd(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TSendFileDialog::TSendFileDialog(QWidget* parent, TFileSender::TWriter writer)
    : QDialog(parent), FWriter(std::move(writer)) {
    setWindowTitle(QStringLiteral("Wyślij plik"));

    FFile = Named(new QLineEdit, QStringLiteral("Plik"));
    auto* choose = Named(new QPushButton(QStringLiteral("Wy&bierz…")), QStringLiteral("Wybierz plik"));
    connect(choose, &QPushButton::clicked, this, &TSendFileDialog::ChooseFile);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(FFile, 1);
    fileRow->addWidget(choose);

    FMode = Named(new QComboBox, QStringLiteral("Sposób"));
    // In TSendFileMode's order.
    FMode->addItems({QStringLiteral("cały plik"), QStringLiteral("wierszami"), QStringLiteral("porcjami")});
    FChunk = Named(new QSpinBox, QStringLiteral("Bajtów w porcji"));
    // Chunks of 1 to 65536 bytes, 64 by default.
    FChunk->setRange(1, 65536);
    FChunk->setValue(64);
    FPause = Named(new QSpinBox, QStringLiteral("Przerwa (ms)"));
    // From no pause up to 600000 ms, which is ten minutes.
    FPause->setRange(0, 600000);
    FPause->setToolTip(QStringLiteral("Po każdym wierszu lub porcji oprócz ostatniego"));
    FPrompt = Named(new QLineEdit, QStringLiteral("Czekaj na zachętę"));
    FPrompt->setPlaceholderText(QStringLiteral("nie czekaj"));
    FPrompt->setToolTip(QStringLiteral("Przed każdym wierszem lub porcją oprócz pierwszego czeka, aż port odbierze ten tekst"));
    FTimeout = Named(new QSpinBox, QStringLiteral("Limit czasu zachęty (ms)"));
    // From 1 ms up to 3600000 ms, which is an hour; 5000 ms by default.
    FTimeout->setRange(1, 3600000);
    FTimeout->setValue(5000);

    auto* form = new QFormLayout;
    // A row of a layout gets no buddy of its own: the edit is the label's.
    auto* fileLabel = new QLabel(QStringLiteral("&Plik:"));
    fileLabel->setBuddy(FFile);
    form->addRow(fileLabel, fileRow);
    form->addRow(QStringLiteral("Sp&osób:"), FMode);
    form->addRow(QStringLiteral("Ba&jtów w porcji:"), FChunk);
    form->addRow(QStringLiteral("P&rzerwa (ms):"), FPause);
    form->addRow(QStringLiteral("&Czekaj na zachętę:"), FPrompt);
    form->addRow(QStringLiteral("&Limit czasu zachęty (ms):"), FTimeout);

    const TJobControls job = AddJobControls(this, form, QStringLiteral("&Wyślij"), QStringLiteral("Wyślij"),
                                            QStringLiteral("&Stop"));
    FProgress = job.Progress, FStatus = job.Status, FSend = job.Start, FStop = job.Stop;
    connect(FSend, &QPushButton::clicked, this, &TSendFileDialog::StartSending);
    connect(FStop, &QPushButton::clicked, this, &TSendFileDialog::StopSending);

    FStep = new QTimer(this);
    // Single-shot, because each Step sets the next delay from what the sender returns.
    FStep->setSingleShot(true);
    connect(FStep, &QTimer::timeout, this, &TSendFileDialog::Step);
    // A change of mode enables or disables the chunk size.
    connect(FMode, &QComboBox::currentIndexChanged, this, &TSendFileDialog::UpdateControls);
    UpdateControls();
}

// Any load result still queued sees null through its copy of FSelf and is not handed to this
// dialog.
TSendFileDialog::~TSendFileDialog() { *FSelf = nullptr; }

void TSendFileDialog::UpdateControls() {
    const bool idle = !Sending();
    // While a send or a load is under way, nothing that shapes the send can be changed.
    for (QWidget* w : std::initializer_list<QWidget*>{FFile, FMode, FPause, FPrompt, FTimeout, FSend})
        w->setEnabled(idle);
    FChunk->setEnabled(idle && FMode->currentIndex() == static_cast<int>(TSendFileMode::Chunks));
    FStop->setEnabled(!idle);
}

void TSendFileDialog::ChooseFile() {
    const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Plik do wysłania"), FFile->text(),
                                                      QString(), nullptr, QFileDialog::DontUseNativeDialog);
    if (!name.isEmpty()) FFile->setText(name);
}

bool TSendFileDialog::StartSending() {
    if (Sending()) return false;
    const std::string path = FFile->text().toStdString();
    if (path.empty()) {
        FStatus->setText(QStringLiteral("Wybierz plik."));
        return false;
    }
    // FLoading makes Sending() true during the read, so a second start is refused. FStopWhenLoaded
    // is cleared in case an earlier Stop set it.
    FLoading = true;
    FStopWhenLoaded = false;
    FProgress->setValue(0);
    FStatus->setText(QStringLiteral("Wczytywanie pliku…"));
    UpdateControls();
    // The thread holds its own copies of FSelf and the path, never this, so it may outlive the
    // dialog.
    std::thread([self = FSelf, path] {
        TLoaded loaded = Load(path);
        // mutable so that the bytes can be moved out of the capture into Loaded.
        TUiThread::Instance().Post([self, loaded = std::move(loaded)]() mutable {
            if (*self) (*self)->Loaded(std::move(loaded));
        });
    }).detach();
    return true;
}

TSendFileDialog::TLoaded TSendFileDialog::Load(const std::string& path) {
    TLoaded out;
    // Not waiting for a FIFO's writer: only a regular file is sent.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Holds the first errno. fstat runs only if the open succeeded, and the read runs only if both
    // did.
    int error = fd < 0 ? errno : 0;
    struct stat st {};
    if (!error && ::fstat(fd, &st) != 0) error = errno;
    if (!error && !S_ISREG(st.st_mode)) {
        out.Error = path + " nie jest zwykłym plikiem.";
    } else if (!error) {
        // The size only sizes the buffer; the loop reads until read returns 0, so a file that
        // grows while it is read is taken whole.
        out.Bytes.reserve(static_cast<size_t>(st.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // An interrupted read is retried; any other failure keeps its errno and ends the loop,
            // as does the end of the file.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) break;
            out.Bytes.append(buffer, static_cast<size_t>(n));
        }
    }
    if (fd >= 0) ::close(fd);
    // The system's message table, not strerror's buffer.
    if (error) out.Error = "Nie można odczytać pliku " + path + ": " + std::system_category().message(error);
    return out;
}

void TSendFileDialog::Loaded(TLoaded loaded) {
    FLoading = false;
    // A Stop pressed during the read drops the loaded bytes. No sender is made in either case, so
    // once FLoading is cleared Sending() is false.
    if (FStopWhenLoaded || !loaded.Error.empty()) {
        FStatus->setText(FStopWhenLoaded ? QStringLiteral("Zatrzymano.") : FromStd(loaded.Error));
        UpdateControls();
        return;
    }
    TFileSendOptions options;
    // The controls have been disabled since the start, so these are the values they held when
    // Wyślij was pressed.
    options.Mode = static_cast<TSendFileMode>(FMode->currentIndex());
    options.ChunkBytes = static_cast<size_t>(FChunk->value());
    options.PauseMs = FPause->value();
    options.Prompt = TextToBytes(FPrompt->text());
    options.PromptTimeoutMs = FTimeout->value();
    FSender = std::make_unique<TFileSender>(std::move(loaded.Bytes), std::move(options), FWriter);
    // The clock starts here, and each Step gives the sender the milliseconds elapsed since then.
    FClock.start();
    UpdateControls();
    // The first step runs at once rather than through the timer.
    Step();
}

void TSendFileDialog::Step() {
    if (!FSender) return;
    // A negative result ends the send. Otherwise it is the wait in ms, capped at INT32_MAX because
    // QTimer takes an int: 5000 re-arms the timer for five seconds.
    const int64_t wait = FSender->Step(FClock.elapsed());
    if (wait < 0) return Finish();
    ShowProgress();
    FStep->start(static_cast<int>(std::min<int64_t>(wait, INT32_MAX)));
}

void TSendFileDialog::Received(std::string_view bytes) {
    if (!FSender) return;
    FSender->Receive(bytes);
    // The prompt may have come: the next step goes on at once.
    if (FSender->State() == TFileSender::TState::AwaitingPrompt) FStep->start(0);
}

void TSendFileDialog::StopSending() {
    // With no sender yet, the flag makes Loaded drop the file and show that the send was stopped.
    if (FLoading) FStopWhenLoaded = true;
    if (!FSender) return;
    FSender->Stop();
    // Finish reports whatever state the sender is in after Stop.
    Finish();
}

void TSendFileDialog::ShowProgress() {
    const size_t total = FSender->Total(), sent = FSender->Sent();
    // Per mille: 300 of 1200 bytes gives 250. An empty file, with a total of 0, shows as full, and
    // the product is taken in double so that it cannot overflow.
    FProgress->setValue(total == 0 ? 1000 : static_cast<int>(static_cast<double>(sent) * 1000 / total));
    QString text = QStringLiteral("Wysłano %1 z %2 bajtów").arg(sent).arg(total);
    const auto mode = static_cast<TSendFileMode>(FMode->currentIndex());
    // The piece counter is shown for lines and chunks only, while pieces remain, and counts from
    // one: piece 0 of 4 shows as 1 of 4.
    if (mode != TSendFileMode::Whole && FSender->Piece() < FSender->Pieces()) {
        text += (mode == TSendFileMode::Lines ? QStringLiteral(", wiersz %1 z %2") : QStringLiteral(", porcja %1 z %2"))
                    .arg(FSender->Piece() + 1)
                    .arg(FSender->Pieces());
    }
    switch (FSender->State()) {
        case TFileSender::TState::AwaitingPrompt: text += QStringLiteral(" — czekam na zachętę"); break;
        case TFileSender::TState::Pausing: text += QStringLiteral(" — przerwa"); break;
        default: text += u'.';
    }
    FStatus->setText(text);
}

void TSendFileDialog::Finish() {
    // No step stays pending after the sender is gone.
    FStep->stop();
    const size_t total = FSender->Total(), sent = FSender->Sent();
    switch (FSender->State()) {
        case TFileSender::TState::Done:
            FProgress->setValue(1000);
            FStatus->setText(QStringLiteral("Wysłano cały plik: %1 bajtów.").arg(total));
            break;
        case TFileSender::TState::Stopped:
            FStatus->setText(QStringLiteral("Zatrzymano po %1 z %2 bajtów.").arg(sent).arg(total));
            break;
        // Any state other than Done or Stopped is shown as an interrupted send, with the sender's
        // error.
        default:
            FStatus->setText(QStringLiteral("Wysyłanie przerwane po %1 z %2 bajtów: %3")
                                 .arg(sent)
                                 .arg(total)
                                 .arg(FromStd(FSender->Error())));
    }
    // With the sender gone, Sending() is false, so UpdateControls enables the controls again.
    FSender.reset();
    UpdateControls();
}
