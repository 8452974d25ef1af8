#include "app/Panel.h"

#include "app/ByteText.h"
#include "app/Controls.h"
#include "app/DumpLine.h"
#include "app/DumpList.h"
#include "app/Memo.h"
#include "app/PanelEvent.h"
#include "app/QtPlatform.h"
#include "session/PortBridge.h"

#include "platform/system/Exceptions.h"
#include "platform/system/Format.h"
#include "platform/system/IntConv.h"
#include "platform/system/WriteAll.h"
#include "platform/ports/DeviceNames.h"
#include "platform/ports/PortRegistry.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

TCounterName LineBytes1, LineBytes2;
TCounterName SendIndex1, SendIndex2;
std::mt19937 RandomDigits;

namespace {

// The dump list is emptied at the start of an event that finds it longer.
constexpr int kListLimit = 32000;
constexpr int kPaceMs = 50;

int32_t EditValue(const QLineEdit* edit) { return StrToInt(edit->text().toStdString()); }

// Creates or empties the file and writes all of data to it.
void WriteWholeFile(const QString& name, const std::string& data) {
    const std::string path = name.toStdString();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw Exception(Format("Cannot create file \"%s\". %s", path, std::strerror(errno)));
    if (const int err = WriteAll(fd, data)) {
        ::close(fd);
        throw Exception(Format("Cannot write file \"%s\". %s", path, std::strerror(err)));
    }
    if (::close(fd) != 0)
        throw Exception(Format("Cannot write file \"%s\". %s", path, std::strerror(errno)));
}

// What sets the panels apart beyond their controls: the names of the
// window's inventory for the component and the timers, the COM number the
// port starts with, how the cyclic sender sends a row, and the
// program-level names of the counters.
struct TPanelParts {
    const char* Port;
    uint16_t ComNumber;
    const char* Timer;
    const char* PaceTimer;
    bool PacedRows;
    TCounterName* LineBytes;
    TCounterName* SendIndex;
};

const TPanelParts kPartsA{"Port1", 1, "Timer1", "PaceTimerA", true, &LineBytes1, &SendIndex1};
const TPanelParts kPartsB{"Port2", 2, "Timer2", "PaceTimerB", false, &LineBytes2, &SendIndex2};

const TPanelParts& PartsOf(TPanelId id) { return id == TPanelId::A ? kPartsA : kPartsB; }

TAfComPort* CreatePort(const char* name, uint16_t comNumber) {
    // The settings stored for the window's ports; everything else keeps the
    // component's defaults.
    auto* port = new TAfComPort(nullptr);
    port->BeginLoading();
    port->SetName(name);
    port->SetComNumber(comNumber);
    port->SetBaudRate(br9600);
    port->Set_DTR(false);
    port->Set_RTS(false);
    port->SetInBufSize(16384);
    port->SetOptions({coIgnoreXOff});
    port->SetWriteThreadPriority(tpNormal);
    port->Loaded();
    return port;
}

}  // namespace

void RandomizeTail(std::string& line, int32_t N, std::mt19937& gen) {
    if (N < 0) return;
    // Never before the first character: a short line becomes digits throughout.
    const size_t count = std::min(line.size(), static_cast<size_t>(N) + 1);
    std::uniform_int_distribution<int> digit(0, 9);
    for (size_t i = 0; i < count; ++i) line[line.size() - 1 - i] = static_cast<char>('0' + digit(gen));
}

namespace {
// Marks a panel busy for one handler; false when it already was.
class TBusyPanel {
public:
    explicit TBusyPanel(bool& busy) : FBusy(busy), FTaken(!busy) { FBusy = true; }
    ~TBusyPanel() {
        if (FTaken) FBusy = false;
    }
    TBusyPanel(const TBusyPanel&) = delete;
    TBusyPanel& operator=(const TBusyPanel&) = delete;
    bool Taken() const { return FTaken; }

private:
    bool& FBusy;
    bool FTaken;
};
}  // namespace

TPanel::TPanel(TPanelId id, QWidget* client, TSessionHub& session, TSaveDialog& saveDialog, QChar timeSeparator,
               QObject* parent)
    : QObject(parent), FId(id), FSession(session), FSaveDialog(saveDialog), FTimeSeparator(timeSeparator) {
    const TPanelParts& parts = PartsOf(id);
    setObjectName(id == TPanelId::A ? QStringLiteral("PanelA") : QStringLiteral("PanelB"));
    FC = BuildPanelControls(client, id);
    FPort = CreatePort(parts.Port, parts.ComNumber);
    FTimer = new TTimer(this);
    FTimer->setObjectName(QString::fromLatin1(parts.Timer));
    FTickSend = parts.PacedRows ? TTickSend::Paced : TTickSend::Whole;
    FPaceTimer = new QTimer(this);
    // Runs exactly while a row is being paced out.
    FPaceTimer->setObjectName(QString::fromLatin1(parts.PaceTimer));
    FPaceTimer->setSingleShot(true);
    FPaceTimer->setTimerType(Qt::PreciseTimer);
    parts.LineBytes->Attach(&FLineBytes);
    parts.SendIndex->Attach(&FSendIndex);
    Wire();
}

TPanel::~TPanel() {
    const TPanelParts& parts = PartsOf(FId);
    parts.LineBytes->Detach(&FLineBytes);
    parts.SendIndex->Detach(&FSendIndex);
    StopSending();
    FreePort();
}

void TPanel::Wire() {
    // Each control's event goes to its handler, under the application-wide
    // exception handler.
    auto on = [this](QPushButton* button, auto handler) {
        connect(button, &QPushButton::clicked, this, Guarded(std::move(handler)));
    };
    on(FC.Open, [this] { OpenPort(); });
    on(FC.Close, [this] { ClosePort(); });
    on(FC.Settings, [this] { PortSettings(); });
    on(FC.ClearLog, [this] { ClearLog(); });
    on(FC.Save, [this] { SaveLog(); });
    on(FC.Send, [this] { SendBox(); });
    on(FC.ClearSend, [this] { ClearBox(); });
    on(FC.CR, [this] { AppendCR(); });
    on(FC.Asc, [this] { AppendCode(); });
    on(FC.Xon, [this] { SendByte(0x11); });
    on(FC.Xoff, [this] { SendByte(0x13); });
    on(FC.Rts, [this] { ToggleRts(); });
    on(FC.Dtr, [this] { ToggleDtr(); });
    // The cyclic sender follows its box however the box changes: mouse and
    // keyboard click it, an accessibility tool's toggle does not.
    connect(FC.Cen, &QCheckBox::toggled, this, Guarded([this] { CyclicClick(); }));
    FC.LOG->OnDblClick = Guarded([this] { ClearLog(); });
    FC.SEND->OnDblClick = Guarded([this] { ClearBox(); });
    FTimer->OnTimer = Guarded([this] { TimerTick(); });
    connect(FPaceTimer, &QTimer::timeout, this, Guarded([this] { PaceStep(); }));

    // Port events arrive through the user-interface queue, whose delivery
    // hands any error to the application-wide handler.
    FPort->OnDataReceived = [this](TObject*, int32_t count) { DataReceived(count); };
    FPort->OnCTSChanged = [this](TObject*) { ModemLineChanged(1, "CTS"); };
    FPort->OnDSRChanged = [this](TObject*) { ModemLineChanged(2, "DSR"); };
    // Heard only by the session's listeners: the window shows none of these.
    FPort->OnRINGDetected = [this](TObject*) { PublishLines(); };
    FPort->OnRLSDChanged = [this](TObject*) { PublishLines(); };
    FPort->OnLineError = [this](TObject*, uint32_t errors) { PublishLineError(errors); };
    FPort->OnSyncEvent = [this](TObject*, TAfCoreEvent kind, uint32_t) { PublishPortEvent(kind); };
}

void TPanel::StopSending() {
    FPaceTimer->stop();
    FTimer->SetEnabled(false);
}

void TPanel::FreePort() {
    // Destroying a component closes its port and stops its threads.
    TComponent::Free(FPort);
    FPort = nullptr;
}

void TPanel::OpenPort() {
    TBusyPanel busy(FBusy);
    if (!busy.Taken()) return;
    const int32_t number = EditValue(FC.pnum);
    FPort->SetComNumber(static_cast<uint16_t>(number));
    FPort->Open();
    FC.Open->setEnabled(false);
    if (FSession.Active()) Publish(TSessionKind::Opened, 0, DeviceAndSettings(*FPort));
}

void TPanel::ClosePort() {
    TBusyPanel busy(FBusy);
    if (!busy.Taken()) return;
    const bool wasOpen = FPort->GetActive();
    FPort->Close();
    FC.Open->setEnabled(true);
    if (wasOpen) Publish(TSessionKind::Closed);
}

bool TPanel::ReopenPort() {
    TBusyPanel busy(FBusy);
    if (!busy.Taken()) return false;
    // The same component, so the same settings and lines.
    if (FPort->GetActive()) FPort->Close();
    FPort->Open();
    if (FSession.Active()) Publish(TSessionKind::Reconnected, 0, DeviceAndSettings(*FPort));
    return true;
}

void TPanel::PortSettings() {
    TBusyPanel busy(FBusy);
    if (!busy.Taken()) return;
    const DCB before = FPort->GetDCB();
    FPort->ExecuteConfigDialog();
    // Refused settings raise above: only those the port took are told.
    const DCB& after = FPort->GetDCB();
    if (FSession.Active() && !SameSettings(before, after))
        Publish(TSessionKind::Settings, 0, SettingsText(after, true));
}

void TPanel::ClearLog() { FC.LOG->clear(); }

void TPanel::SaveLog() {
    if (!FSaveDialog.Execute()) return;
    WriteWholeFile(FSaveDialog.FileName(), FC.LOG->Text());
}

void TPanel::DataReceived(int32_t count) {
    // A held list is not emptied under its reader: the clear waits for the
    // first event after the list follows again.
    if (FC.LOG->Length() > kListLimit && FC.LOG->Follow()) FC.LOG->clear();
    TEventBytes in = ReadEvent(count);
    if (FShare) FShare->Offer(in.Bytes);
    ShowAndLog(in.Bytes, !in.Failure);
    if (OnBytesRead && !in.Bytes.empty()) OnBytesRead(in.Bytes);
    PublishReceived(in.Tap, std::move(in.Bytes), in.ArrivalNs);
    // What was read before a failure has been forwarded, shown and told.
    if (in.Failure) std::rethrow_exception(in.Failure);
}

TPanel::TEventBytes TPanel::ReadEvent(int32_t count) {
    TEventBytes in;
    // The bytes go to the session only while somebody listens.
    in.Tap = FSession.Active();
    // The event's time is its first byte's arrival, which the device noted
    // when it read the byte, not this handler's run: under load the two
    // differ by what the user is measuring.
    if (in.Tap && count > 0) in.ArrivalNs = FPort->OldestInputArrival();
    // With the bridge on, only what the far port can take now; the rest
    // waits in the input queue, and the device's flow control holds the
    // sender meanwhile.
    if (FBridge) count = FBridge->Admit(Index(FId), count);
    if (count > 0) in.Bytes.reserve(static_cast<size_t>(count));
    try {
        for (int32_t i = 0; i < count; ++i) {
            uint8_t b = 0;
            FPort->ReadData(&b, 1);
            in.Bytes.push_back(static_cast<char>(b));
        }
    } catch (...) {
        in.Failure = std::current_exception();
    }
    // Forwarded before the list's work, which would only delay it. A far
    // port that refuses them (gone meanwhile) ends the event here, with
    // nothing shown: the bridge stops with its close.
    if (FBridge) FBridge->Forward(Index(FId), in.Bytes);
    return in;
}

void TPanel::ShowAndLog(const std::string& bytes, bool endLine) {
    // The handler runs to its end without the event loop, so the check
    // boxes and the port-number edit cannot change within one event: they
    // are read once here instead of once per line.
    const bool show = !FC.NOSCR->isChecked();
    const std::string logName = FC.TOLOG->isChecked() ? PortLogFileName(FC.pnum->text()) : std::string();

    // The event's lines are gathered and added to the list in one go.
    QString shown;
    if (show && !bytes.empty()) {
        // Lines of the event, one more for a counter left over from a failed
        // event, with the line break: 15 + 48 + 2 + 16 + 1 characters each.
        const qsizetype lines = std::min<qsizetype>(static_cast<qsizetype>(bytes.size() / 16) + 2, 1 << 16);
        shown.reserve(lines * 82);
    }
    // The time zone is looked up once per event, and only for a shown list.
    std::optional<TLocalClock> clock;
    if (show) clock.emplace();
    TDumpLine line;
    auto complete = [&] {
        const std::string_view record = line.Record();
        if (show) {
            AppendTimeStamp(shown, clock->Now(), FTimeSeparator);
            AppendByteChars(shown, record);
            shown.append(QChar(u'\n'));
        }
        if (!logName.empty()) SysLog(logName, record);
        line.Clear();
        FLineBytes = 0;
    };
    for (char c : bytes) {
        line.Add(static_cast<uint8_t>(c));
        if (++FLineBytes == 16) complete();
    }
    // After a failed read the unfinished line is dropped while the counter
    // keeps its bytes; the lines completed before the failure stay shown.
    if (endLine && !line.Empty()) complete();
    FC.LOG->AddLines(shown);
}

void TPanel::PublishReceived(bool tap, std::string bytes, int64_t arrivalNs) {
    // What was read, then the bridge's copy of it as sent by the far port:
    // the record shows cause before effect.
    int64_t at = 0;
    if (tap && !bytes.empty()) at = Publish(TSessionKind::Received, 0, std::move(bytes), arrivalNs);
    if (FBridge) FBridge->PublishForwarded(Index(FId), at);
}

void TPanel::SendBox() {
    std::string text = FC.SEND->Text();
    Transmit(text + std::string(LineEndingBytes(FLineEnding)));
    if (OnBoxSent) OnBoxSent(text);
}

size_t TPanel::SendSome(std::string_view bytes) {
    if (!FPort->GetActive()) throw Exception("Port jest zamknięty.");
    const size_t room = static_cast<size_t>(std::max<int32_t>(FPort->OutBufFree(), 0));
    const size_t taken = std::min(bytes.size(), room);
    if (taken > 0) Transmit(std::string(bytes.substr(0, taken)));
    return taken;
}

void TPanel::ClearBox() { FC.SEND->clear(); }

void TPanel::AppendCR() { FC.SEND->SetText(FC.SEND->Text() + '\r'); }

void TPanel::AppendCode() {
    try {
        const auto code = static_cast<uint8_t>(EditValue(FC.Code) & 0xFF);
        // A NUL byte ends the box's text where it stands: nothing changes.
        if (code == 0) return;
        FC.SEND->SetText(FC.SEND->Text() + static_cast<char>(code));
    } catch (...) {
        // A code that is not a number changes nothing and says nothing.
    }
}

void TPanel::SendByte(char b) { Transmit(std::string(1, b)); }

void TPanel::CyclicClick() {
    FTimer->SetInterval(static_cast<uint32_t>(EditValue(FC.Cykl)));
    FTimer->SetEnabled(FC.Cen->isChecked());
}

void TPanel::TimerTick() {
    if (FPacing) {
        // Ticks do not overlap: this one comes when the row has gone out.
        FTickDue = true;
        return;
    }
    if (FSendIndex >= FC.SEND->RowCount()) {
        // The wrap tick sends nothing; a new period takes effect here.
        FSendIndex = 0;
        FTimer->SetInterval(static_cast<uint32_t>(EditValue(FC.Cykl)));
        return;
    }
    std::string row = FC.SEND->Row(FSendIndex);
    if (FC.Ls->isChecked()) RandomizeTail(row, EditValue(FC.Los), RandomDigits);
    if (FTickSend == TTickSend::Whole) {
        Transmit(std::move(row));
        ++FSendIndex;
        return;
    }
    // Byte by byte with a pause after each, then CR and LF likewise. The
    // pauses run on the event loop, so the window and the port events of
    // both panels are served meanwhile.
    FPaceBytes = std::move(row);
    FPaceBytes.append("\r\n");
    FPacePos = 0;
    FPacing = true;
    PaceStep();
}

void TPanel::PaceStep() {
    if (!FPacing) return;
    if (FPacePos == FPaceBytes.size()) {
        ++FSendIndex;
        EndPacing();
        return;
    }
    try {
        Transmit(std::string(1, FPaceBytes[FPacePos++]));
    } catch (...) {
        // The row is not counted as sent: the next tick starts it again.
        EndPacing();
        throw;
    }
    FPaceTimer->start(kPaceMs);
}

void TPanel::EndPacing() {
    FPacing = false;
    FPaceTimer->stop();
    FPaceBytes.clear();
    if (!FTickDue) return;
    FTickDue = false;
    // The tick that fell due meanwhile comes now, unless the sender was
    // switched off in the meantime.
    QTimer::singleShot(0, this, [this] {
        if (FTimer->Running() && FTimer->OnTimer) FTimer->OnTimer();
    });
}

void TPanel::ToggleRts() { SetRts(!FPort->RTS()); }

void TPanel::ToggleDtr() { SetDtr(!FPort->DTR()); }

void TPanel::SetRts(bool on) {
    FPort->Set_RTS(on);
    FC.RtsShape->SetBrushColor(on ? Qt::red : Qt::white);
    PublishOutputLines();
}

void TPanel::SetDtr(bool on) {
    FPort->Set_DTR(on);
    FC.DtrShape->SetBrushColor(on ? Qt::red : Qt::white);
    PublishOutputLines();
}

void TPanel::ChangeSettingsFromClient(const DCB& dcb) {
    const DCB before = FPort->GetDCB();
    FPort->SetDCB(dcb);
    const DCB& after = FPort->GetDCB();
    if (FSession.Active() && !SameSettings(before, after))
        Publish(TSessionKind::Settings, 0, SettingsText(after, true));
}

void TPanel::SetBreakFromClient(bool on) {
    FPort->SetBreak(on);
    Publish(TSessionKind::Break, on ? 1 : 0);
}

void TPanel::PublishOutputLines() {
    Publish(TSessionKind::OutputLines, (FPort->RTS() ? kOutRts : 0) | (FPort->DTR() ? kOutDtr : 0));
}

void TPanel::ModemLineChanged(int32_t index, const char* name) {
    const bool on = FPort->GetModemStatus(index);
    FC.LOG->AddLine(std::string(name) + (on ? "=1" : "=0"));
    PublishLines();
}

void TPanel::PublishLines() {
    if (FShare) FShare->LinesChanged();
    if (!FSession.Active() || FLinesTold) return;
    FLinesTold = true;
    static constexpr uint32_t kBits[] = {MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON};
    uint32_t status = 0;
    for (int32_t i = 1; i <= 4; ++i)
        if (FPort->GetModemStatus(i)) status |= kBits[i - 1];
    Publish(TSessionKind::Lines, status);
}

void TPanel::PublishLineError(uint32_t errors) {
    Publish(TSessionKind::LineError, errors);
}

void TPanel::PublishPortEvent(TAfCoreEvent kind) {
    FLinesTold = false;
    // The exception that says the device went away reaches the user as an
    // error box; the session hears of it as an unplug.
    if (kind != ceException || !FSession.Active() || !FPort->DeviceLost()) return;
    Publish(TSessionKind::Unplugged, 0, FPort->GetDeviceName());
}

int64_t TPanel::Publish(TSessionKind kind, uint32_t value, std::string text, int64_t timeNs) {
    return PublishPanelEvent(FSession, FId, *FPort, kind, value, std::move(text), timeNs);
}

void TPanel::Transmit(std::string bytes) {
    // Stamped before the hand-over: the far end may receive them before
    // the call returns.
    const int64_t handed = FSession.Active() ? SessionNow() : 0;
    FPort->WriteString(bytes);
    if (!bytes.empty()) Publish(TSessionKind::Sent, 0, std::move(bytes), handed);
}
