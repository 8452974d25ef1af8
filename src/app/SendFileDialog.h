#pragma once
// "Wyślij plik…": a file sent through a panel's port (session/FileSender.h),
// whole, by lines or by chunks, with a pause, a prompt to wait for and its
// time-out, a progress bar and "Stop". The caller gives the writer (its
// port, publishing what it took) and hands over what its port receives
// (Received) for the prompt. Closing the dialog hides it; a send goes on
// until it ends or "Stop" is pressed.
//
// Threads: the dialog lives on the user-interface thread and steps the
// sender from a single-shot timer there. The file is read on a thread of
// its own (detached: a read that hangs, on a stalled network disk, holds
// only that thread), which hands the bytes back through the user-interface
// queue; a result that finds the dialog gone (FSelf) is dropped.

#include "session/FileSender.h"

#include <QDialog>
#include <QElapsedTimer>

#include <memory>
#include <string>
#include <string_view>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;

class TSendFileDialog : public QDialog {
    Q_OBJECT
public:
    TSendFileDialog(QWidget* parent, TFileSender::TWriter writer);
    ~TSendFileDialog() override;

    // What the port received, for the prompt; harmless when nothing is sent.
    void Received(std::string_view bytes);
    // From "Wyślij" until the send has ended (the file's reading included).
    bool Sending() const { return FLoading || FSender != nullptr; }
    // As "Wyślij": false, with the reason shown, when the controls are not
    // usable or a send is under way.
    bool StartSending();
    // As "Stop".
    void StopSending();

    // For tests and the wiring: the controls by what they hold.
    QLineEdit* FileEdit() const { return FFile; }
    QComboBox* ModeBox() const { return FMode; }  // rows as TSendFileMode
    QSpinBox* ChunkBox() const { return FChunk; }
    QSpinBox* PauseBox() const { return FPause; }
    QLineEdit* PromptEdit() const { return FPrompt; }
    QSpinBox* TimeoutBox() const { return FTimeout; }
    QProgressBar* ProgressBar() const { return FProgress; }
    QLabel* StatusLabel() const { return FStatus; }
    QPushButton* SendButton() const { return FSend; }
    QPushButton* StopButton() const { return FStop; }

private:
    struct TLoaded {
        std::string Bytes;
        std::string Error;  // Polish, with the path
    };
    static TLoaded Load(const std::string& path);
    void Loaded(TLoaded loaded);
    void ChooseFile();
    void Step();
    void Finish();
    void ShowProgress();
    void UpdateControls();

    TFileSender::TWriter FWriter;
    QLineEdit* FFile;
    QComboBox* FMode;
    QSpinBox* FChunk;
    QSpinBox* FPause;
    QLineEdit* FPrompt;
    QSpinBox* FTimeout;
    QProgressBar* FProgress;
    QLabel* FStatus;
    QPushButton* FSend;
    QPushButton* FStop;
    QTimer* FStep;
    QElapsedTimer FClock;

    bool FLoading = false;
    bool FStopWhenLoaded = false;
    std::unique_ptr<TFileSender> FSender;
    std::shared_ptr<TSendFileDialog*> FSelf = std::make_shared<TSendFileDialog*>(this);
};
