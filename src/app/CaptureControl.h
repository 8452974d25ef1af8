#pragma once
// "Zapis sesji": while on, every session event of both panels goes into a
// capture file (session/CaptureWriter.h), written by the capture's writer
// thread (session/CaptureThread.h). The window makes one control, a child of
// its own, and puts its checkable action into the session menu. Turning it
// on asks for the file and the rotation limits; a file that cannot be
// written stops the capture with one error box. Events dropped because the
// file or its reader does not keep up, and a file deleted or replaced while
// recording, are said once each. Byte events become packets by the silence
// between them (session/PacketBuilder.h) before they are queued; a timer
// writes a packet once its gap has passed. User-interface thread only.

#include "app/CaptureDialog.h"
#include "session/CaptureThread.h"
#include "session/PacketBuilder.h"

#include <QObject>

#include <chrono>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QTimer;
class QMenu;
class QWidget;
class TSessionHub;

// A port as a capture that begins describes it: its COM number and, when
// it is open, its device and settings (empty when closed).
struct TCapturePort {
    uint16_t ComNumber = 0;
    std::string Device;
};

class TCaptureControl : public QObject {
    Q_OBJECT
public:
    using TDescriber = std::function<TCapturePort(uint8_t port)>;
    // A child of the window, listening to its hub while capturing.
    TCaptureControl(QWidget& window, TSessionHub& hub, TDescriber describe);
    ~TCaptureControl() override;
    // The window's control; null when it has none.
    static TCaptureControl* Of(QWidget& window);

    // Adds "&Zapis sesji" (checkable, Ctrl+R) to the menu.
    void AddTo(QMenu* menu);
    QAction* Action() const { return FAction; }

    // Asks for the file and the limits, given the last choice; nullopt when
    // the user cancels. The default shows TCaptureDialog; tests put their own.
    using TChooser = std::function<std::optional<TCaptureChoice>(QWidget* parent, const TCaptureChoice& last)>;
    void SetChooser(TChooser chooser) { FChooser = std::move(chooser); }

    // Starts recording (stopping a capture under way first); false, with an
    // error box, when the file cannot be made. A FIFO with no reader yet is
    // waited for in the background. The action shows the state.
    bool Start(const TCaptureChoice& choice);
    // Writes out what is queued and closes the file, keeping the window
    // live meanwhile; a failed sync or close shows the error box.
    void Stop();
    bool Capturing() const { return FCapture != nullptr; }
    // The capture under way; null when none.
    const TCaptureThread* Capture() const { return FCapture.get(); }
    // The bound of the writer thread's queue for the captures started from
    // now on (tests make it small).
    void SetQueueBytes(size_t bytes) { FQueueBytes = bytes; }
    // The files of the capture under way or the last one.
    const std::vector<std::string>& Files() const { return FFiles; }

private:
    void Toggled(bool on);
    void Take(const TSessionEvent& event);
    void Due();
    void Queue();
    void Heard();
    void ShowCheck(bool on);

    QWidget& FWindow;
    TSessionHub& FHub;
    TDescriber FDescribe;
    QAction* FAction = nullptr;
    TChooser FChooser;
    TCaptureChoice FLast;
    // This object for the writer thread's news, cleared when it goes.
    std::shared_ptr<TCaptureControl*> FSelf = std::make_shared<TCaptureControl*>(this);
    std::unique_ptr<TCaptureThread> FCapture;
    std::unique_ptr<TPacketBuilder> FPackets;
    std::vector<TSessionEvent> FReady;  // what the builder let go, for the thread
    QTimer* FDue = nullptr;             // a packet's gap passes
    std::chrono::steady_clock::time_point FLastTaken;
    size_t FQueueBytes = TCaptureThread::kDefaultQueueBytes;
    int FListener = 0;
    std::vector<std::string> FFiles;
};
