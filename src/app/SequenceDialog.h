#pragma once
// "Uruchom sekwencję…" (menu "Sesja"): a test sequence (docs/sequences.md)
// run on the panels' open ports, the script file with "Wybierz…", an
// optional JUnit report, "Uruchom" and "Stop", and the steps and results as
// they come. The run (SequenceRun.h) goes on its own thread; the dialog
// polls it, lists what it told and publishes the steps on the window's hub
// as Notes of their panel, so that the time line shows them. Closing the
// dialog hides it and the run goes on; closing the window stops it.
//
// Threads: user-interface thread only.

#include <QDialog>

#include <array>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QTimer;
class TPanel;
class TSessionHub;
class TSequenceRun;
struct TSequenceWindow;

class TSequenceDialog : public QDialog {
    Q_OBJECT
public:
    // parent: the window; hub: its session; panels: A and B, all of which
    // outlive the dialog (the window frees its windows first).
    TSequenceDialog(QWidget* parent, TSessionHub& hub, const std::array<TPanel*, 2>& panels);
    ~TSequenceDialog() override;

    // For tests and screen readers: the controls.
    QLineEdit* ScriptEdit() const { return FScript; }
    QLineEdit* ReportEdit() const { return FReport; }
    QPushButton* RunButton() const { return FRun; }
    QPushButton* StopButton() const { return FStop; }
    QListWidget* Results() const { return FResults; }
    QLabel* StatusLabel() const { return FStatus; }
    bool Running() const { return FRunning != nullptr; }

    // Starts the script the edit names; false, with the reason shown, when
    // there is none or a run is under way.
    bool StartRun();
    void StopRun();

private:
    void ChooseScript();
    void ChooseReport();
    void Poll();
    void Add(const QString& line);
    void UpdateButtons();

    TSessionHub& FHub;
    std::shared_ptr<TSequenceWindow> FWindow;
    std::unique_ptr<TSequenceRun> FRunning;
    QLineEdit* FScript;
    QLineEdit* FReport;
    QPushButton* FRun;
    QPushButton* FStop;
    QListWidget* FResults;
    QLabel* FStatus;
    QTimer* FPoll;
};

// Adds "Uruchom sekwencję…" to the window's "Sesja" menu; the dialog is
// made at its first use, a window of its own owned by `form`.
void InstallSequenceAction(QWidget* form, QMenu* session, TSessionHub& hub, const std::array<TPanel*, 2>& panels);
