#pragma once
// "Odtwórz zapis…": a capture replayed from the window into ports, panel A's
// recorded streams through one port, panel B's through another (a number,
// a device path or a remote port), with the recorded settings or chosen
// ones, a speed and a progress bar. Closing the dialog hides it; a running
// replay goes on until it ends or "Stop" is pressed. The dialog gathers
// what its controls hold, opens the ports at once (a refusal is shown
// before anything starts), and runs the replay (session/ReplayJob.h) on the
// job's own thread; it polls the progress, and publishes what was sent on
// the window's hub, so that the time line and a capture show it as any
// other sent bytes.
//
// Threads: the dialog lives on the user-interface thread. The job's thread
// opens and reads the file once, as it replays, and writes the ports; it
// shares with the dialog only the job's atomics and the mailbox of sent
// events (its own lock, a leaf; the thread only adds, the user-interface
// thread takes and publishes). Neither the file's open nor its reads wait
// past Stop (a FIFO nobody writes to), so the dialog's end joins the
// thread at once.

#include "session/ReplayJob.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;
class TSessionHub;

class TReplayDialog : public QDialog {
    Q_OBJECT

public:
    // hub: where the replay's sent bytes are published; may be null.
    explicit TReplayDialog(QWidget* parent = nullptr, TSessionHub* hub = nullptr);
    ~TReplayDialog() override;

    // For tests and the menu: the controls by what they hold.
    QLineEdit* FileEdit() const { return FFile; }
    QLineEdit* PortEdit(int panel) const { return FPort[panel]; }
    QComboBox* StreamsBox() const { return FStreams; }
    QLineEdit* SettingsEdit() const { return FSettings; }
    QComboBox* SpeedBox() const { return FSpeed; }
    QCheckBox* LinesBox() const { return FLines; }
    QPushButton* StartButton() const { return FStart; }
    QPushButton* StopButton() const { return FStop; }
    QProgressBar* ProgressBar() const { return FProgress; }
    QLabel* StatusLabel() const { return FStatus; }
    bool Running() const { return FJob != nullptr; }

    // Starts with what the controls hold; false, with the reason shown, when
    // they are not usable or a port does not open.
    bool StartReplay();
    void StopReplay();

private:
    // The replay thread's sent events on their way to the hub.
    struct TMailbox;

    void ChooseFile();
    void Poll();
    void Finish();
    void Show(const QString& status);
    void UpdateButtons();
    // User-interface thread: publishes what the mailbox holds.
    void Deliver();

    QLineEdit* FFile;
    QLineEdit* FPort[2];
    QComboBox* FStreams;
    QLineEdit* FSettings;
    QComboBox* FSpeed;
    QCheckBox* FLines;
    QPushButton* FStart;
    QPushButton* FStop;
    QProgressBar* FProgress;
    QLabel* FStatus;
    QTimer* FTimer;
    TSessionHub* FHub;
    std::shared_ptr<TMailbox> FMailbox;

    // From the start to the end's report.
    std::unique_ptr<TReplayJob> FJob;
};

// Adds "&Odtwórz zapis…" (Ctrl+P) to the menu; it shows one dialog, made on
// first use as a child of `parent`, publishing on `hub`.
void InstallReplayAction(QMenu* menu, QWidget* parent, TSessionHub* hub = nullptr);
