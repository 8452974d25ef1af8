#pragma once
// One port panel of the window: its controls, its serial port component,
// the cyclic sender's timers, its counters, and the handlers of all of them.
// The window builds two, A above B; the named handlers of the window's
// inventory (Button1Click, Port1DataReceived, ...) are entry points that
// call the panel's own.
//
// Thread contract: user-interface thread only, like the controls and the
// component's events.

#include "app/PanelControls.h"
#include "app/PanelId.h"
#include "comport/AfComPort.h"
#include "session/PortDevice.h"
#include "session/SessionEvent.h"
#include "support/LineEnding.h"

#include <QChar>
#include <QObject>

#include <cstdint>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <string_view>

class QTimer;
class QWidget;
class TPortBridge;
class TSaveDialog;
class TTimer;

// The program-level name of a panel counter (LineBytes1, SendIndex2, ...),
// which tests and benchmarks read and set as a plain number. It stands for
// the counter of the live panel it is attached to; with none attached, for
// a number of its own.
class TCounterName {
public:
    TCounterName() = default;
    TCounterName(const TCounterName&) = delete;

    operator int32_t() const { return *FCounter; }
    TCounterName& operator=(int32_t value) {
        *FCounter = value;
        return *this;
    }
    TCounterName& operator=(const TCounterName& other) { return *this = static_cast<int32_t>(other); }

    void Attach(int32_t* counter) { FCounter = counter; }
    void Detach(const int32_t* counter) {
        if (FCounter == counter) FCounter = &FOwn;
    }

private:
    int32_t FOwn = 0;
    int32_t* FCounter = &FOwn;
};

// The bytes of the dump line under construction, and the transmit-box row
// the next timer tick sends, of panels A (1) and B (2).
extern TCounterName LineBytes1, LineBytes2;
extern TCounterName SendIndex1, SendIndex2;
// Draws the random digits of the cyclic sender; seeded by FormCreate.
extern std::mt19937 RandomDigits;

class TPanel : public QObject {
    Q_OBJECT
public:
    // Builds panel `id` in the window's client area `client`, with a port
    // component of its own (closed, COM1 for A, COM2 for B). It tells
    // `session` what its port does and saves its list through `saveDialog`
    // (both the window's, which outlive it); `timeSeparator` goes between
    // the hours, minutes and seconds of the dump's time stamps.
    TPanel(TPanelId id, QWidget* client, TSessionHub& session, TSaveDialog& saveDialog, QChar timeSeparator,
           QObject* parent);
    // Frees the port component, which closes the port and stops its threads.
    ~TPanel() override;

    TPanelId Id() const { return FId; }
    const TPanelControls& Controls() const { return FC; }
    TAfComPort& Port() const { return *FPort; }
    // The cyclic sender's timer.
    TTimer& Timer() const { return *FTimer; }

    // The bridge between the two ports while it is on, else null: the data
    // handler then reads only what the far port can take, and forwards it.
    void SetBridge(TPortBridge* bridge) { FBridge = bridge; }
    // What shares the port with a client (TShareServer) while it runs: the
    // data handler offers it what it read, the line handlers tell it the
    // lines. An interface, so that the panel needs not know the server.
    class TShare {
    public:
        virtual void Offer(const std::string& bytes) = 0;
        virtual void LinesChanged() = 0;
        // Lets the client go and stops listening.
        virtual void Stop() = 0;

    protected:
        ~TShare() = default;
    };
    // The share while it runs, else null.
    void SetShare(TShare* share) { FShare = share; }
    void StopShare() {
        if (FShare) FShare->Stop();
    }
    // What a share's client does, the way the panel's own controls do it:
    // its bytes go out as the transmit box's, its settings as "Ustawienia"
    // sets them, its RTS and DTR as the buttons do, each told the session.
    void WriteFromClient(std::string bytes) { Transmit(std::move(bytes)); }
    void ChangeSettingsFromClient(const DCB& dcb);
    void SetRts(bool on);
    void SetDtr(bool on);
    void SetBreakFromClient(bool on);
    // The cyclic sender starts again at the transmit box's first row.
    void RestartCycle() { FSendIndex = 0; }
    // Stops the cyclic sender and a paced row for good, before the window
    // frees the ports.
    void StopSending();
    // Frees the port component now, while the window is whole: its close
    // may reach the window's features through the port's hooks.
    void FreePort();

    // Open, close, settings; the list and its file.
    void OpenPort();
    void ClosePort();
    // Opens the port again on the number and settings it has, closing what
    // is left of it first, and tells the session it is back (Reconnected).
    // False, changing nothing, while the panel is busy with an open, a
    // close or a settings change; throws what the open throws.
    bool ReopenPort();
    void PortSettings();
    void ClearLog();
    void SaveLog();

    // The dump: `count` bytes are waiting in the port's input queue.
    void DataReceived(int32_t count);

    // The transmit box and the cyclic sender.
    void SendBox();
    void ClearBox();
    void AppendCR();
    void AppendCode();
    void SendByte(char b);
    void CyclicClick();
    // One tick of the cyclic sender: panel A paces the row byte by byte
    // and ends it with CR LF, panel B sends it in one piece.
    void TimerTick();

    // The conveniences' hooks (PanelTools.h). What "Wyślij" appends to the
    // box's text: nothing unless chosen.
    void SetLineEnding(TLineEnding ending) { FLineEnding = ending; }
    TLineEnding LineEnding() const { return FLineEnding; }
    // The box's text as typed, once "Wyślij" has handed it to the port.
    std::function<void(const std::string& text)> OnBoxSent;
    // What each data event read, after it was shown and logged.
    std::function<void(std::string_view bytes)> OnBytesRead;
    // Bytes out through the port, told to the session as sent.
    void Send(std::string bytes) { Transmit(std::move(bytes)); }
    // As much of `bytes` as the port's output buffer takes now (told as
    // sent); how much that was.
    size_t SendSome(std::string_view bytes);

    // Modem lines: RTS and DTR as the buttons set them, CTS and DSR
    // (index 1 and 2 of GetModemStatus) as the port reports them.
    void ToggleRts();
    void ToggleDtr();
    void ModemLineChanged(int32_t index, const char* name);

private:
    void Wire();

    // How a tick of the cyclic sender sends its row.
    enum class TTickSend { Paced, Whole };
    // What one data event read.
    struct TEventBytes {
        std::string Bytes;
        // Whether somebody listened when the event began, and when its first
        // byte arrived (SessionNow's clock; 0 unknown).
        bool Tap = false;
        int64_t ArrivalNs = 0;
        // What stopped the reading; the bytes read before it still go on.
        std::exception_ptr Failure;
    };
    // The data handler's stages: read the event's bytes (and forward them
    // while the bridge is on), show and log them, publish them.
    TEventBytes ReadEvent(int32_t count);
    // Adds the bytes to the dump line by line (16 bytes each), shown with
    // their time unless "Nie wyświetlaj" is checked and written to the port's
    // log file while "Zapisuj" is; `endLine` completes a shorter last line.
    void ShowAndLog(const std::string& bytes, bool endLine);
    // `tap`: whether somebody listened when the event began.
    void PublishReceived(bool tap, std::string bytes, int64_t arrivalNs);
    void PaceStep();
    void EndPacing();

    // What the panel tells the session's listeners (PublishPanelEvent:
    // nothing while nobody listens). Returns the event's stamp.
    int64_t Publish(TSessionKind kind, uint32_t value = 0, std::string text = {}, int64_t timeNs = 0);
    // Hands bytes to the port and tells the session they were sent.
    void Transmit(std::string bytes);
    void PublishLines();
    // RTS and DTR as the panel's button left them.
    void PublishOutputLines();
    void PublishLineError(uint32_t errors);
    void PublishPortEvent(TAfCoreEvent kind);

    const TPanelId FId;
    TSessionHub& FSession;
    TSaveDialog& FSaveDialog;
    const QChar FTimeSeparator;
    TPanelControls FC{};
    TAfComPort* FPort = nullptr;
    TTimer* FTimer = nullptr;
    TPortBridge* FBridge = nullptr;
    TShare* FShare = nullptr;
    TTickSend FTickSend = TTickSend::Whole;
    TLineEnding FLineEnding = TLineEnding::None;
    // The bytes of the dump line under construction, and the transmit-box
    // row the next timer tick sends.
    int32_t FLineBytes = 0;
    int32_t FSendIndex = 0;
    // Paced sending: the bytes of the row being sent, the next one to go,
    // and whether a tick fell due meanwhile.
    QTimer* FPaceTimer = nullptr;
    std::string FPaceBytes;
    size_t FPacePos = 0;
    bool FPacing = false;
    bool FTickDue = false;
    // An open, close or settings change is under way. A remote port's wait
    // serves the window's events, so a handler can be reached again before
    // it returns; such a second call is dropped.
    bool FBusy = false;
    // The port event being handled has told the session the modem lines
    // already: one change event can raise several line handlers.
    bool FLinesTold = false;
};

// The bytes of a line with its last N + 1 characters replaced by random
// digits; a negative N changes nothing, and a line shorter than N + 1
// becomes digits throughout.
void RandomizeTail(std::string& line, int32_t N, std::mt19937& gen);
