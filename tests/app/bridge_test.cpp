// The bridge between the two panels' ports, driven through its menu actions:
// what each port receives goes out of the other byte for byte, both ways at
// once, while both lists show it; a far end that reads late loses nothing;
// the modem lines follow when asked; and the bridge stops, with a message,
// when a port is closed or goes away. Panels on pseudo-terminals and on the
// window's virtual cable; the far ends are played by the test. Each test's
// session is captured, and the capture shows cause before effect: the
// bridge's copy after what it forwards.

#include "far_end.h"
#include "window_fixture.h"

#include "app/BridgeControl.h"
#include "app/Reconnect.h"
#include "app/CaptureControl.h"
#include "common/ErrorBoxes.h"
#include "common/PtyPair.h"
#include "platform/serial/SerialDevice.h"
#include "session/CaptureReader.h"

#include <QAction>
#include <QMenu>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

// One far end of a panel's line: a pseudo-terminal's master, or the other
// end of a virtual cable.
class TFar {
public:
    virtual ~TFar() = default;
    // What the panel's port opens ("ZELVIK_COMn").
    virtual std::string Device() const = 0;
    virtual bool Send(const std::string& bytes) = 0;
    // What has come so far, without waiting.
    virtual std::string Take() = 0;
};

class TPtyFar : public TFar {
public:
    std::string Device() const override { return Pty.SlavePath(); }
    bool Send(const std::string& bytes) override { return Pty.Send(bytes); }
    std::string Take() override { return Pty.Pending(); }
    testcommon::TPtyPair Pty{{.Raw = true, .KeepSlave = false}};
};

class TCableFar : public TFar {
public:
    explicit TCableFar(std::string cable) : Cable(std::move(cable)), End(Cable) {}
    std::string Device() const override { return "cable:" + Cable + ":A"; }
    bool Send(const std::string& bytes) override { return End.Send(bytes); }
    std::string Take() override { return End.Take(); }
    std::string Cable;
    TFarEnd End;
};

std::string Stream(size_t n, size_t offset = 0) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(StreamByte(i + offset));
    return s;
}

// Where two byte strings part, for a failure message.
std::string Mismatch(const std::string& got, const std::string& want) {
    const size_t n = std::min(got.size(), want.size());
    size_t at = 0;
    while (at < n && got[at] == want[at]) ++at;
    return std::to_string(got.size()) + " bytes against " + std::to_string(want.size()) +
           ", the first difference at " + std::to_string(at);
}

class BridgeTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Control = Form->findChild<TBridgeControl*>();
        ASSERT_NE(Control, nullptr);
        Sent[0].clear();
        Sent[1].clear();
        Sub = Form->Session().Subscribe([this](const TSessionEvent& e) {
            if (e.Kind == TSessionKind::Sent) Sent[e.Port] += e.Bytes;
            if (e.Kind == TSessionKind::OutputLines) Driven[e.Port].push_back(e.Value);
        });
        Capture = Dir->File("bridge.pcapng");
        ASSERT_TRUE(TCaptureControl::Of(*Form)->Start({Capture, {}, {}}));
    }
    void TearDown() override {
        Form->PanelA().Close->click();
        Form->PanelB().Close->click();
        CheckCapture();
        Form->Session().Unsubscribe(Sub);
        WindowTest::TearDown();
        Far[0].reset();
        Far[1].reset();
    }

    QAction* Action(const QString& name) const {
        for (QAction* a : Form->PortsMenu()->actions())
            if (a->text().remove(QLatin1Char('&')) == name) return a;
        return nullptr;
    }
    void Toggle(const QString& name) {
        QAction* a = Action(name);
        ASSERT_NE(a, nullptr) << name.toStdString();
        a->trigger();
    }
    bool BridgeChecked() const { return Action(QStringLiteral("Most A \u2194 B"))->isChecked(); }

    // Both panels open on the far ends given, then the bridge on.
    void Open(std::unique_ptr<TFar> a, std::unique_ptr<TFar> b) {
        Far[0] = std::move(a);
        Far[1] = std::move(b);
        setenv("ZELVIK_COM1", Far[0]->Device().c_str(), 1);
        setenv("ZELVIK_COM2", Far[1]->Device().c_str(), 1);
        Form->PanelA().Open->click();
        Form->PanelB().Open->click();
        ASSERT_TRUE(Form->Port1->GetActive() && Form->Port2->GetActive())
            << (Errors().empty() ? "" : Errors().front());
        ASSERT_NO_FATAL_FAILURE(Toggle(QStringLiteral("Most A \u2194 B")));
        ASSERT_TRUE(Control->BridgeOn()) << (Errors().empty() ? "" : Errors().front());
        EXPECT_TRUE(BridgeChecked());
    }

    // Gathers what far end `side` receives until it holds n bytes.
    bool Gather(int side, std::string& into, size_t n, int timeoutMs = 20000) {
        return WaitUntil(
            [&] {
                into += Far[side]->Take();
                return into.size() >= n;
            },
            timeoutMs);
    }

    // Stops the capture and checks that each Sent packet of a port (the
    // bridge's copy) comes after the Received packet of the other port that
    // holds its first byte, and is stamped no earlier. The bytes a port
    // received while bridged all went to the other, so the n'th byte one
    // port sent is the n'th the other received. Returns how many Sent
    // packets there were; 0 when the capture had already stopped.
    size_t CheckCapture() {
        TCaptureControl* control = TCaptureControl::Of(*Form);
        if (!control->Capturing()) return 0;
        control->Stop();
        TCaptureReader reader(Capture);
        struct TReceived {
            size_t End;  // the port's received bytes up to this packet's last
            int64_t TimeNs;
        };
        std::vector<TReceived> received[2];
        size_t receivedBytes[2] = {0, 0};
        size_t sentBytes[2] = {0, 0};
        size_t packets = 0;
        while (std::optional<TSessionEvent> e = reader.Next()) {
            const int port = e->Port;
            if (e->Kind == TSessionKind::Received) {
                receivedBytes[port] += e->Bytes.size();
                received[port].push_back({receivedBytes[port], e->TimeNs});
            } else if (e->Kind == TSessionKind::Sent) {
                const std::vector<TReceived>& cause = received[1 - port];
                const size_t first = sentBytes[port];
                const auto holder = std::find_if(cause.begin(), cause.end(),
                                                 [&](const TReceived& r) { return r.End > first; });
                if (holder == cause.end()) {
                    ADD_FAILURE() << "sent packet " << packets << " of port " << port << " (bytes from " << first
                                  << ") before the packet that received them";
                } else {
                    EXPECT_LE(holder->TimeNs, e->TimeNs) << "sent packet " << packets << " of port " << port;
                }
                sentBytes[port] += e->Bytes.size();
                ++packets;
            }
        }
        EXPECT_EQ(reader.Error(), "");
        return packets;
    }

    TBridgeControl* Control = nullptr;  // a child of the window
    std::unique_ptr<TFar> Far[2];
    std::string Sent[2];
    // The RTS and DTR each port was set to, as published.
    std::vector<uint32_t> Driven[2];
    int Sub = 0;
    std::string Capture;
};

// Every byte value both ways at once, in order, nothing more: the far ends
// get each other's bytes, both lists show what their ports received, and the
// forwarded bytes are published as sent by the far port.
TEST_F(BridgeTest, ForwardsEveryByteBothWays) {
    const struct {
        const char* name;
        bool cableA;
    } cases[] = {{"two pseudo-terminals", false}, {"cable and pseudo-terminal", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::unique_ptr<TFar> a;
        if (c.cableA)
            a = std::make_unique<TCableFar>(Cable + "-far");
        else
            a = std::make_unique<TPtyFar>();
        ASSERT_NO_FATAL_FAILURE(Open(std::move(a), std::make_unique<TPtyFar>()));

        const std::string ab = Stream(4096), ba = Stream(4096, 77);
        // In pieces, so that forwarding runs while more arrives.
        for (size_t at = 0; at < ab.size(); at += 512) {
            ASSERT_TRUE(Far[0]->Send(ab.substr(at, 512)));
            ASSERT_TRUE(Far[1]->Send(ba.substr(at, 512)));
        }
        std::string atB, atA;
        ASSERT_TRUE(Gather(1, atB, ab.size()));
        ASSERT_TRUE(Gather(0, atA, ba.size()));
        ASSERT_TRUE(DrainUiQueue());
        atB += Far[1]->Take();
        atA += Far[0]->Take();
        EXPECT_TRUE(atB == ab) << Mismatch(atB, ab);
        EXPECT_TRUE(atA == ba) << Mismatch(atA, ba);
        // The lists keep their last lines only; what they show is the end.
        const std::string shownA = DumpedBytes(Form->PanelA().LOG), shownB = DumpedBytes(Form->PanelB().LOG);
        ASSERT_FALSE(shownA.empty());
        ASSERT_FALSE(shownB.empty());
        EXPECT_TRUE(ab.substr(ab.size() - shownA.size()) == shownA);
        EXPECT_TRUE(ba.substr(ba.size() - shownB.size()) == shownB);
        EXPECT_TRUE(Sent[1] == ab) << Mismatch(Sent[1], ab);
        EXPECT_TRUE(Sent[0] == ba) << Mismatch(Sent[0], ba);
        EXPECT_TRUE(Errors().empty()) << Errors().front();
        EXPECT_GT(CheckCapture(), 0u);
    }
}

// Far end B reads nothing until far end A has sent much more than every
// buffer on the way holds: the bridge holds A back (the writer blocks)
// instead of dropping, and once B reads, every byte comes, in order.
TEST_F(BridgeTest, ASlowFarEndLosesNothing) {
    ASSERT_NO_FATAL_FAILURE(Open(std::make_unique<TPtyFar>(), std::make_unique<TPtyFar>()));
    Form->PanelA().NOSCR->setChecked(true);
    const size_t total = 512 * 1024;
    const std::string bytes = Stream(total);
    std::atomic<bool> written{false};
    const int master = static_cast<TPtyFar&>(*Far[0]).Pty.Master();
    std::thread writer([&] {
        size_t at = 0;
        while (at < total) {
            const ssize_t n = ::write(master, bytes.data() + at, std::min<size_t>(total - at, 4096));
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        written = at == total;
    });
    // B's far end reads only once a good part has gone through the bridge
    // (the buffers on B's side hold about 14 kB here).
    EXPECT_TRUE(WaitUntil([&] { return Sent[1].size() >= 8 * 1024; }, 30000)) << Sent[1].size();
    std::string atB;
    const bool all = Gather(1, atB, total, 120000);
    writer.join();
    ASSERT_TRUE(all) << atB.size() << " of " << total;
    EXPECT_TRUE(written);
    EXPECT_TRUE(atB == bytes) << Mismatch(atB, bytes);
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

// Two cables, whose ends have modem lines: what panel A's port sees as CTS
// and DSR, panel B's port sends as RTS and DTR, and the other way round,
// from the moment the lines are turned on; without them nothing follows.
TEST_F(BridgeTest, ModemLinesFollowWhenAsked) {
    auto* farA = new TCableFar(Cable);  // the window's own cable: panel A on end A
    auto* farB = new TCableFar(Cable + "-second");
    for (TCableFar* far : {farA, farB}) {
        far->End.SetRts(false);
        far->End.SetDtr(false);
    }
    ASSERT_NO_FATAL_FAILURE(Open(std::unique_ptr<TFar>(farA), std::unique_ptr<TFar>(farB)));
    auto lines = [](TCableFar* far) {
        uint32_t status = 0;
        GetCommModemStatus(far->End.Handle(), status);
        return status & (MS_CTS_ON | MS_DSR_ON);
    };
    auto logged = [&](const char* line) {
        const std::vector<std::string> all = Lines(Form->PanelA().LOG);
        return std::find(all.begin(), all.end(), line) != all.end();
    };
    const uint32_t before = lines(farB);
    farA->End.SetRts(true);
    ASSERT_TRUE(WaitUntil([&] { return logged("CTS=1"); }));
    farA->End.SetRts(false);
    ASSERT_TRUE(WaitUntil([&] { return logged("CTS=0"); }));
    EXPECT_EQ(lines(farB), before) << "lines off: nothing follows";

    // Turned on: each port at once sends what the other sees, none of it.
    ASSERT_NO_FATAL_FAILURE(Toggle(QStringLiteral("Linie modemowe przez most")));
    EXPECT_EQ(lines(farB), 0u);
    EXPECT_EQ(lines(farA), 0u);
    EXPECT_EQ(Form->PanelB().RtsShape->BrushColor(), QColor(Qt::white));

    const struct {
        TCableFar* from;
        bool rts;
        bool on;
        TCableFar* to;
        uint32_t seen;
    } steps[] = {
        {farA, true, true, farB, MS_CTS_ON},   // A's CTS drives B's RTS
        {farA, false, true, farB, MS_CTS_ON | MS_DSR_ON},  // A's DSR drives B's DTR
        {farB, false, true, farA, MS_DSR_ON},  // and the other way
        {farB, true, true, farA, MS_CTS_ON | MS_DSR_ON},
        {farA, true, false, farB, MS_DSR_ON},
    };
    for (const auto& s : steps) {
        if (s.rts)
            s.from->End.SetRts(s.on);
        else
            s.from->End.SetDtr(s.on);
        EXPECT_TRUE(WaitUntil([&] { return lines(s.to) == s.seen; })) << lines(s.to) << " not " << s.seen;
        // The session hears what the bridge set, on the port it set it on.
        const std::vector<uint32_t>& driven = Driven[s.to == farB ? 1 : 0];
        const uint32_t outputs = (s.seen & MS_CTS_ON ? kOutRts : 0) | (s.seen & MS_DSR_ON ? kOutDtr : 0);
        EXPECT_TRUE(!driven.empty() && driven.back() == outputs) << testing::PrintToString(driven);
    }
    EXPECT_EQ(Form->PanelB().DtrShape->BrushColor(), QColor(Qt::red));
    EXPECT_EQ(Form->PanelB().RtsShape->BrushColor(), QColor(Qt::white));
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

// Closed by the user or gone: the bridge stops with a message and its
// action unchecks, and the ports work on as without it; a port gone shows
// that one box only. Turning it on with a port not open is refused.
TEST_F(BridgeTest, StopsWhenAPortGoesAndRefusesAClosedOne) {
    Form->PanelA().Open->click();
    ASSERT_NO_FATAL_FAILURE(Toggle(QStringLiteral("Most A \u2194 B")));
    EXPECT_FALSE(Control->BridgeOn());
    EXPECT_FALSE(BridgeChecked());
    EXPECT_EQ(Errors(), std::vector<std::string>{"Nie można włączyć mostu: port COM2 nie jest otwarty."});
    Form->PanelA().Close->click();
    ASSERT_TRUE(DrainUiQueue());
    testcommon::ClearShownErrors();

    ASSERT_NO_FATAL_FAILURE(Open(std::make_unique<TPtyFar>(), std::make_unique<TPtyFar>()));
    Form->PanelB().Close->click();
    EXPECT_FALSE(Control->BridgeOn());
    EXPECT_FALSE(BridgeChecked());
    ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Most zatrzymany: port COM2 zamknięty."});
    // Panel A goes on receiving, and nothing goes anywhere.
    ASSERT_TRUE(Far[0]->Send("after"));
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 5));
    EXPECT_EQ(Sent[1], "");

    // Far end B goes away: one box, the bridge's, which says both what went
    // and what stopped, whether panel B then waits to reconnect or not.
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "reconnect on" : "reconnect off");
        testcommon::ClearShownErrors();
        Form->PanelA().Close->click();
        Form->PanelB().Close->click();
        ASSERT_NO_FATAL_FAILURE(Open(std::make_unique<TPtyFar>(), std::make_unique<TPtyFar>()));
        auto* waiter = Form->findChild<TReconnect*>(QStringLiteral("ReconnectB"));
        ASSERT_NE(waiter, nullptr);
        if (reconnect) {
            ASSERT_NO_FATAL_FAILURE(Toggle(QStringLiteral("Ponowne łączenie B")));
        }
        static_cast<TPtyFar&>(*Far[1]).Pty.CloseMaster();
        ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }));
        ASSERT_TRUE(DrainUiQueue());
        EXPECT_EQ(Errors(), std::vector<std::string>{"Most zatrzymany: port COM2 odłączony."});
        EXPECT_FALSE(BridgeChecked());
        EXPECT_EQ(waiter->Waiting(), reconnect);
    }
}

}  // namespace
