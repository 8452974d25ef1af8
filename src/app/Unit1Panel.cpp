// The routines that both panels share.

#include "app/ByteText.h"
#include "app/PanelEvent.h"
#include "app/Unit1.h"
#include "session/PortBridge.h"

#include "platform/system/Exceptions.h"
#include "platform/system/Format.h"
#include "platform/system/IntConv.h"
#include "platform/ports/DeviceNames.h"
#include "platform/ports/PortRegistry.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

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

void TForm1::OpenPort(TPortPanel& P) {
    TBusyPanel busy(P.Busy);
    if (!busy.Taken()) return;
    const int32_t number = EditValue(P.C.pnum);
    P.Port->SetComNumber(static_cast<uint16_t>(number));
    P.Port->Open();
    P.C.Open->setEnabled(false);
    if (FSession.Active()) Publish(P, TSessionKind::Opened, 0, DeviceAndSettings(*P.Port));
}

void TForm1::ClosePort(TPortPanel& P) {
    TBusyPanel busy(P.Busy);
    if (!busy.Taken()) return;
    const bool wasOpen = P.Port->GetActive();
    P.Port->Close();
    P.C.Open->setEnabled(true);
    if (wasOpen) Publish(P, TSessionKind::Closed);
}

bool TForm1::ReopenPort(TPanelId panel) {
    TPortPanel& P = panel == TPanelId::A ? FA : FB;
    TBusyPanel busy(P.Busy);
    if (!busy.Taken()) return false;
    // The same component, so the same settings and lines.
    if (P.Port->GetActive()) P.Port->Close();
    P.Port->Open();
    if (FSession.Active()) Publish(P, TSessionKind::Reconnected, 0, DeviceAndSettings(*P.Port));
    return true;
}

void TForm1::PortSettings(TPortPanel& P) {
    TBusyPanel busy(P.Busy);
    if (!busy.Taken()) return;
    const DCB before = P.Port->GetDCB();
    P.Port->ExecuteConfigDialog();
    // Refused settings raise above: only those the port took are told.
    const DCB& after = P.Port->GetDCB();
    if (FSession.Active() && !SameSettings(before, after))
        Publish(P, TSessionKind::Settings, 0, SettingsText(after, true));
}

void TForm1::ClearLog(TPortPanel& P) { P.C.LOG->clear(); }

void TForm1::SaveLog(TPortPanel& P) {
    if (!Dialog1.Execute()) return;
    WriteWholeFile(Dialog1.FileName(), P.C.LOG->Text());
}

template <typename Take>
void TForm1::BridgedBytes(TPortPanel& P, int32_t Count, Take& take) {
    const int side = Index(P.Id);
    // Only what the far port can take now; the rest waits in the input
    // queue, and the device's flow control holds the sender meanwhile.
    Count = FBridge->Admit(side, Count);
    std::string bytes;
    bytes.reserve(static_cast<size_t>(Count));
    // Forwarded before the list's work, which would only delay it.
    auto pass = [&] {
        FBridge->Forward(side, bytes);
        for (char c : bytes) take(static_cast<uint8_t>(c));
    };
    try {
        for (int32_t i = 0; i < Count; ++i) {
            uint8_t b = 0;
            P.Port->ReadData(&b, 1);
            bytes.push_back(static_cast<char>(b));
        }
    } catch (...) {
        // What was read before the failure still goes on and is shown.
        pass();
        throw;
    }
    pass();
}

void TForm1::DataReceived(TPortPanel& P, int32_t Count) {
    TDumpList* log = P.C.LOG;
    if (log->Length() > kListLimit) log->clear();

    // The handler runs to its end without the event loop, so the check
    // boxes and the port-number edit cannot change within one event: they
    // are read once here instead of once per line.
    const bool show = !P.C.NOSCR->isChecked();
    const std::string logName = P.C.TOLOG->isChecked() ? PortLogFileName(P.C.pnum->text()) : std::string();

    // The event's lines are gathered and added to the list in one go.
    QString shown;
    if (show && Count > 0) {
        // Lines of the event, one more for a counter left over from a failed
        // event, with the line break: 15 + 48 + 2 + 16 + 1 characters each.
        const qsizetype lines = std::min<qsizetype>(Count / 16 + 2, 1 << 16);
        shown.reserve(lines * 82);
    }
    TDumpLine line;
    // The bytes of this event for the session's listeners, gathered only
    // while somebody listens.
    const bool tap = FSession.Active();
    std::string received;
    if (tap && Count > 0) received.reserve(static_cast<size_t>(Count));
    // The event's time is its first byte's arrival, which the device noted
    // when it read the byte, not this handler's run: under load the two
    // differ by what the user is measuring.
    const int64_t arrival = tap && Count > 0 ? P.Port->OldestInputArrival() : 0;
    // The time zone is looked up once per event, and only for a shown list.
    std::optional<TLocalClock> clock;
    if (show) clock.emplace();
    auto complete = [&] {
        const std::string_view record = line.Record();
        if (show) {
            AppendTimeStamp(shown, clock->Now(), FTimeSeparator);
            AppendByteChars(shown, record);
            shown.append(QChar(u'\n'));
        }
        if (!logName.empty()) SysLog(logName, record);
        line.Clear();
        *P.LineBytes = 0;
    };
    auto take = [&](uint8_t b) {
        if (tap) received.push_back(static_cast<char>(b));
        line.Add(b);
        if (++*P.LineBytes == 16) complete();
    };
    // What was read, then the bridge's copy of it as sent by the far port:
    // the record shows cause before effect.
    auto publish = [&] {
        int64_t at = 0;
        if (tap && !received.empty()) at = Publish(P, TSessionKind::Received, 0, std::move(received), arrival);
        if (FBridge) FBridge->PublishForwarded(Index(P.Id), at);
    };
    try {
        if (FBridge) {
            BridgedBytes(P, Count, take);
        } else {
            for (int32_t i = 0; i < Count; ++i) {
                uint8_t b = 0;
                P.Port->ReadData(&b, 1);
                take(b);
            }
        }
        if (!line.Empty()) complete();
    } catch (...) {
        // The lines completed before the failure stay shown; the unfinished
        // one is dropped while the counter keeps its bytes.
        log->AddLines(shown);
        publish();
        throw;
    }
    log->AddLines(shown);
    publish();
}

void TForm1::SendBox(TPortPanel& P) {
    Transmit(P, P.C.SEND->Text());
}

void TForm1::ClearBox(TPortPanel& P) { P.C.SEND->clear(); }

void TForm1::AppendCR(TPortPanel& P) { P.C.SEND->SetText(P.C.SEND->Text() + '\r'); }

void TForm1::AppendCode(TPortPanel& P) {
    try {
        const auto code = static_cast<uint8_t>(EditValue(P.C.Code) & 0xFF);
        // A NUL byte ends the box's text where it stands: nothing changes.
        if (code == 0) return;
        P.C.SEND->SetText(P.C.SEND->Text() + static_cast<char>(code));
    } catch (...) {
        // A code that is not a number changes nothing and says nothing.
    }
}

void TForm1::SendByte(TPortPanel& P, char b) { Transmit(P, std::string(1, b)); }

void TForm1::CyclicClick(TPortPanel& P) {
    P.Timer->SetInterval(static_cast<uint32_t>(EditValue(P.C.Cykl)));
    P.Timer->SetEnabled(P.C.Cen->isChecked());
}

void TForm1::TimerTick(TPortPanel& P, TTickSend how) {
    if (P.Pacing) {
        // Ticks do not overlap: this one comes when the row has gone out.
        P.TickDue = true;
        return;
    }
    if (*P.SendIndex >= P.C.SEND->RowCount()) {
        // The wrap tick sends nothing; a new period takes effect here.
        *P.SendIndex = 0;
        P.Timer->SetInterval(static_cast<uint32_t>(EditValue(P.C.Cykl)));
        return;
    }
    std::string row = P.C.SEND->Row(*P.SendIndex);
    if (P.C.Ls->isChecked()) RandomizeTail(row, EditValue(P.C.Los), RandomDigits);
    if (how == TTickSend::Whole) {
        Transmit(P, std::move(row));
        ++*P.SendIndex;
        return;
    }
    // Byte by byte with a pause after each, then CR and LF likewise. The
    // pauses run on the event loop, so the window and the port events of
    // both panels are served meanwhile.
    P.PaceBytes = std::move(row);
    P.PaceBytes.append("\r\n");
    P.PacePos = 0;
    P.Pacing = true;
    PaceStep(P);
}

void TForm1::PaceStep(TPortPanel& P) {
    if (!P.Pacing) return;
    if (P.PacePos == P.PaceBytes.size()) {
        ++*P.SendIndex;
        EndPacing(P);
        return;
    }
    try {
        Transmit(P, std::string(1, P.PaceBytes[P.PacePos++]));
    } catch (...) {
        // The row is not counted as sent: the next tick starts it again.
        EndPacing(P);
        throw;
    }
    P.PaceTimer->start(kPaceMs);
}

void TForm1::EndPacing(TPortPanel& P) {
    P.Pacing = false;
    P.PaceTimer->stop();
    P.PaceBytes.clear();
    if (!P.TickDue) return;
    P.TickDue = false;
    // The tick that fell due meanwhile comes now, unless the sender was
    // switched off in the meantime.
    QTimer::singleShot(0, this, [this, &P] {
        if (P.Timer->Running() && P.Timer->OnTimer) P.Timer->OnTimer();
    });
}

void TForm1::ToggleRts(TPortPanel& P) {
    if (P.Port->RTS()) {
        P.Port->Set_RTS(false);
        P.C.RtsShape->SetBrushColor(Qt::white);
    } else {
        P.Port->Set_RTS(true);
        P.C.RtsShape->SetBrushColor(Qt::red);
    }
    PublishOutputLines(P);
}

void TForm1::ToggleDtr(TPortPanel& P) {
    if (P.Port->DTR()) {
        P.Port->Set_DTR(false);
        P.C.DtrShape->SetBrushColor(Qt::white);
    } else {
        P.Port->Set_DTR(true);
        P.C.DtrShape->SetBrushColor(Qt::red);
    }
    PublishOutputLines(P);
}

void TForm1::PublishOutputLines(TPortPanel& P) {
    Publish(P, TSessionKind::OutputLines, (P.Port->RTS() ? kOutRts : 0) | (P.Port->DTR() ? kOutDtr : 0));
}

void TForm1::ModemLineChanged(TPortPanel& P, int32_t index, const char* name) {
    const bool on = P.Port->GetModemStatus(index);
    P.C.LOG->AddLine(std::string(name) + (on ? "=1" : "=0"));
    PublishLines(P);
}

void TForm1::PublishLines(TPortPanel& P) {
    if (!FSession.Active() || P.LinesTold) return;
    P.LinesTold = true;
    static constexpr uint32_t kBits[] = {MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON};
    uint32_t status = 0;
    for (int32_t i = 1; i <= 4; ++i)
        if (P.Port->GetModemStatus(i)) status |= kBits[i - 1];
    Publish(P, TSessionKind::Lines, status);
}

void TForm1::PublishLineError(TPortPanel& P, uint32_t errors) {
    Publish(P, TSessionKind::LineError, errors);
}

void TForm1::PublishPortEvent(TPortPanel& P, TAfCoreEvent kind) {
    P.LinesTold = false;
    // The exception that says the device went away reaches the user as an
    // error box; the session hears of it as an unplug.
    if (kind != ceException || !FSession.Active() || !P.Port->DeviceLost()) return;
    Publish(P, TSessionKind::Unplugged, 0, P.Port->GetDeviceName());
}

int64_t TForm1::Publish(TPortPanel& P, TSessionKind kind, uint32_t value, std::string text, int64_t timeNs) {
    return PublishPanelEvent(FSession, P.Id, *P.Port, kind, value, std::move(text), timeNs);
}

void TForm1::Transmit(TPortPanel& P, std::string bytes) {
    // Stamped before the hand-over: the far end may receive them before
    // the call returns.
    const int64_t handed = FSession.Active() ? SessionNow() : 0;
    P.Port->WriteString(bytes);
    if (!bytes.empty()) Publish(P, TSessionKind::Sent, 0, std::move(bytes), handed);
}

std::string DeviceAndSettings(TAfComPort& port) {
    const TDeviceTarget target = ResolveDevice(port.GetDeviceName());
    std::string device;
    switch (target.kind) {
        case TDeviceTarget::Path: device = target.path; break;
        case TDeviceTarget::Cable: device = CableValue(target.cable, target.end); break;
        case TDeviceTarget::Remote:
            device = std::string(target.raw ? "tcp" : "rfc2217") + "://" + target.host + ":" +
                     std::to_string(target.port);
            break;
        default: device = port.GetDeviceName(); break;
    }
    return device + " " + SettingsText(port.GetDCB(), false);
}
