/*
 * Builds the sequence dialog and drives at most one TSequenceRun at a time. StartRun checks the
 * script path, clears the list and creates the run with the TSequenceWindow that every run shares.
 * A 50 ms timer then calls Poll. Poll moves each step the run told into the list and onto the
 * window's hub. When the run reports that it ended, Poll stops the timer, frees the run, lists one
 * line per case and shows a count summary. UpdateButtons keeps Run and Stop opposite to whether
 * FRunning holds a run, and InstallSequenceAction makes the dialog on first use and reuses it
 * afterwards.
 */
#include "app/SequenceDialog.h"

#include "app/Controls.h"
#include "app/Panel.h"
#include "app/SequenceRun.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// How often the dialog takes what the run told.
constexpr int kPollMs = 50;

QString FromStd(const std::string& s) { return QString::fromStdString(s); }

// The buddy lets the label's & shortcut move keyboard focus to the given control.
QLabel* LabelFor(const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

// Formats with three decimals, e.g. 1.23456 gives "1.235 s".
QString Took(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return QString::fromLatin1(text);
}

// One line per case, as the command line's summary, in Polish.
QString CaseLine(const TSequenceCase& c) {
    using TOutcome = TSequenceCase::TOutcome;
    // Indexed by the outcome's integer value, so these three words must follow the order of the
    // outcome enum.
    static const char* const kWord[] = {"ZALICZONY", "NIEZALICZONY", "BŁĄD SKRYPTU"};
    QString line = QStringLiteral("%1  %2 (%3)")
                       .arg(QString::fromUtf8(kWord[static_cast<int>(c.Outcome)]), FromStd(c.Name), Took(c.Seconds));
    // Only a case that did not pass carries its message, e.g. "NIEZALICZONY  read (0.250 s):
    // timeout".
    if (c.Outcome != TOutcome::Passed) line += QStringLiteral(": ") + FromStd(c.Message);
    return line;
}

}  // namespace

// Every run made from this dialog shares FWindow, so its hub and panels are set once here, before
// any run can start.
TSequenceDialog::TSequenceDialog(QWidget* parent, TSessionHub& hub, const std::array<TPanel*, 2>& panels)
    : QDialog(parent), FHub(hub), FWindow(std::make_shared<TSequenceWindow>()) {
    setObjectName(QStringLiteral("SequenceDialog"));
    setWindowTitle(QStringLiteral("Uruchom sekwencję"));
    setAccessibleName(windowTitle());
    FWindow->Hub = &hub;
    FWindow->Panels = panels;

    FScript = Named(new QLineEdit, QStringLiteral("Skrypt"));
    FReport = Named(new QLineEdit, QStringLiteral("Raport JUnit"));
    FReport->setPlaceholderText(QStringLiteral("bez raportu"));
    auto* chooseScript = Named(new QPushButton(QStringLiteral("&Wybierz…")), QStringLiteral("Wybierz skrypt"));
    auto* chooseReport = Named(new QPushButton(QStringLiteral("Wy&bierz…")), QStringLiteral("Wybierz raport"));
    FRun = Named(new QPushButton(QStringLiteral("&Uruchom")), QStringLiteral("Uruchom"));
    FStop = Named(new QPushButton(QStringLiteral("S&top")), QStringLiteral("Stop"));
    FResults = Named(new QListWidget, QStringLiteral("Wyniki"));
    FStatus = Named(new QLabel, QStringLiteral("Stan"));
    FStatus->setWordWrap(true);

    auto* grid = new QGridLayout;
    grid->addWidget(LabelFor(QStringLiteral("&Skrypt (Lua):"), FScript), 0, 0);
    grid->addWidget(FScript, 0, 1);
    grid->addWidget(chooseScript, 0, 2);
    grid->addWidget(LabelFor(QStringLiteral("&Raport JUnit:"), FReport), 1, 0);
    grid->addWidget(FReport, 1, 1);
    grid->addWidget(chooseReport, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(FRun);
    buttons->addWidget(FStop);
    buttons->addStretch();
    auto* close = Named(new QPushButton(QStringLiteral("&Zamknij")), QStringLiteral("Zamknij"));
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->addWidget(LabelFor(QStringLiteral("W&yniki:"), FResults));
    layout->addWidget(FResults, 1);
    layout->addWidget(FStatus);
    resize(640, 420);

    // The timer runs only while a run is under way: StartRun starts it and Poll stops it when the
    // run ends.
    FPoll = new QTimer(this);
    FPoll->setInterval(kPollMs);
    connect(FPoll, &QTimer::timeout, this, &TSequenceDialog::Poll);
    connect(chooseScript, &QPushButton::clicked, this, &TSequenceDialog::ChooseScript);
    connect(chooseReport, &QPushButton::clicked, this, &TSequenceDialog::ChooseReport);
    connect(FRun, &QPushButton::clicked, this, [this] { StartRun(); });
    connect(FStop, &QPushButton::clicked, this, &TSequenceDialog::StopRun);
    // Closing only hides the dialog, so a run goes on and its results stay for the next show.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    // No run yet, so Run starts enabled and Stop disabled.
    UpdateButtons();
}

// The run ends before the window's panels and hub go (the form frees its
// windows first).
TSequenceDialog::~TSequenceDialog() = default;

void TSequenceDialog::ChooseScript() {
    // Opens at the current path; a cancelled chooser returns an empty name, which leaves the edit
    // unchanged.
    const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Wybierz skrypt sekwencji"), FScript->text(),
                                                      QStringLiteral("Sekwencje Lua (*.lua);;Wszystkie pliki (*)"),
                                                      nullptr, QFileDialog::DontUseNativeDialog);
    if (!name.isEmpty()) FScript->setText(name);
}

void TSequenceDialog::ChooseReport() {
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Raport JUnit"), FReport->text(),
                                                      QStringLiteral("Raporty JUnit (*.xml);;Wszystkie pliki (*)"),
                                                      nullptr, QFileDialog::DontUseNativeDialog);
    if (!name.isEmpty()) FReport->setText(name);
}

// A second start while FRunning holds a run is refused without touching the status text.
bool TSequenceDialog::StartRun() {
    if (FRunning) return false;
    const QString script = FScript->text().trimmed();
    if (script.isEmpty()) {
        FStatus->setText(QStringLiteral("Wybierz plik skryptu."));
        return false;
    }
    // Read on the sequence thread; only whether it is a file is asked here.
    if (!QFileInfo(script).isFile()) {
        FStatus->setText(QStringLiteral("Nie ma pliku skryptu %1.").arg(script));
        return false;
    }
    // The previous results are cleared only once the new run is sure to start.
    FResults->clear();
    // An empty trimmed report path means that no report is written.
    FRunning = std::make_unique<TSequenceRun>(FWindow, script.toStdString(), FReport->text().trimmed().toStdString());
    FStatus->setText(QStringLiteral("Sekwencja trwa…"));
    FPoll->start();
    UpdateButtons();
    return true;
}

// Only asks the run to stop. FRunning stays set, and Stop stays enabled, until Poll sees the news
// that the run ended.
void TSequenceDialog::StopRun() {
    if (!FRunning) return;
    FRunning->Stop();
    FStatus->setText(QStringLiteral("Zatrzymywanie…"));
}

void TSequenceDialog::Add(const QString& line) {
    FResults->addItem(line);
    // Keeps the newest line visible as steps stream in.
    FResults->scrollToBottom();
}

void TSequenceDialog::Poll() {
    if (!FRunning) return;
    // Each tick drains the steps told since the last tick. The list shows them even when the hub
    // is inactive, but they are published only while it is active.
    TSequenceRun::TNews news = FRunning->TakeNews();
    TSessionHub& hub = FHub;
    for (const TSessionEvent& step : news.Steps) {
        Add(FromStd(step.Bytes));
        if (hub.Active()) hub.Publish(step);
    }
    // Until the run reports its end, nothing else changes.
    if (!news.Ended) return;
    FPoll->stop();
    // TakeNews has already joined the thread on this news, so freeing the run here does not wait.
    FRunning.reset();
    using TOutcome = TSequenceCase::TOutcome;
    const TSequenceSuite& suite = news.Suite;
    for (const TSequenceCase& c : suite.Cases) Add(CaseLine(c));
    // E.g. "seq.lua: przypadki 3, zaliczone 2, niezaliczone 1, z błędem skryptu 0."
    QString status = QStringLiteral("%1: przypadki %2, zaliczone %3, niezaliczone %4, z błędem skryptu %5.")
                         .arg(FromStd(suite.File))
                         .arg(suite.Cases.size())
                         .arg(suite.Count(TOutcome::Passed))
                         .arg(suite.Count(TOutcome::Failed))
                         .arg(suite.Count(TOutcome::Error));
    // A failed report write is told only here, appended to the summary.
    if (!news.ReportError.empty()) status += QStringLiteral(" ") + FromStd(news.ReportError) + QStringLiteral(".");
    FStatus->setText(status);
    UpdateButtons();
}

void TSequenceDialog::UpdateButtons() {
    FRun->setEnabled(!FRunning);
    FStop->setEnabled(FRunning != nullptr);
}

void InstallSequenceAction(QWidget* form, QMenu* session, TSessionHub& hub, const std::array<TPanel*, 2>& panels) {
    QAction* action = session->addAction(QStringLiteral("&Uruchom sekwencję…"));
    action->setObjectName(QStringLiteral("Uruchom sekwencję"));
    QObject::connect(action, &QAction::triggered, form, [form, &hub, panels] {
        // Looks for a dialog already among the form's children, so repeated use of the item shows
        // the same dialog and its ongoing run.
        auto* dialog = form->findChild<TSequenceDialog*>();
        if (!dialog) dialog = new TSequenceDialog(form, hub, panels);
        dialog->show();
        // Raising and activating bring a hidden or covered dialog back in front.
        dialog->raise();
        dialog->activateWindow();
    });
}
