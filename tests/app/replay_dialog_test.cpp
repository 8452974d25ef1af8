// "Odtwórz zapis…": a capture replayed from the window's menu into its own
// cable, where panel B receives it; what the dialog refuses and says; and a
// stop in the middle of a long gap.

#include "app/CaptureControl.h"
#include "app/ReplayDialog.h"

#include "window_fixture.h"

#include "common/PtyPair.h"
#include "platform/serial/TermiosKernel.h"
#include "session/CaptureReader.h"
#include "session/CaptureWriter.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace {

class ReplayDialogTest : public WindowTest {
protected:
    void TearDown() override {
        Form->PanelB().Close->click();
        WindowTest::TearDown();
    }

    // The window's menu "Sesja", as a user finds it.
    TReplayDialog* OpenDialog() {
        const QList<QAction*> actions = Form->SessionMenu()->actions();
        const auto it = std::find_if(actions.begin(), actions.end(), [](QAction* a) {
            return a->text().remove(QLatin1Char('&')) == QStringLiteral("Odtwórz zapis…");
        });
        if (it == actions.end()) return nullptr;
        EXPECT_EQ((*it)->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
        (*it)->trigger();
        return Form->findChild<TReplayDialog*>();
    }

    std::string WriteCapture(const std::vector<TSessionEvent>& events) {
        const std::string path = Dir->File("session.pcapng");
        TCaptureWriter writer(path, "Zelvik test");
        EXPECT_TRUE(writer.Open()) << writer.Error();
        for (const TSessionEvent& e : events) EXPECT_TRUE(writer.Write(e)) << writer.Error();
        writer.Close();
        return path;
    }

    static TSessionEvent Event(int64_t ms, uint8_t port, TSessionKind kind, std::string bytes, uint32_t value = 0) {
        TSessionEvent e;
        e.TimeNs = 1'700'000'000'000'000'000 + ms * 1'000'000;
        e.Port = port;
        e.ComNumber = 7;
        e.Kind = kind;
        e.Value = value;
        e.Bytes = std::move(bytes);
        return e;
    }

    static bool Finished(TReplayDialog* dialog) {
        return WaitUntil([&] { return !dialog->Running(); }, 20000);
    }

};

// What panel A's port received goes out through COM1, the cable end facing
// panel B: panel B's dump shows the bytes in order, and the line change as
// panel B sees its CTS and DSR.
TEST_F(ReplayDialogTest, ReplaysIntoTheCableThatPanelBWatches) {
    const std::string capture = WriteCapture({
        Event(0, 0, TSessionKind::Received, "Hello, "),
        Event(5, 1, TSessionKind::Received, "not routed"),
        Event(40, 0, TSessionKind::Lines, "", 0),
        Event(80, 0, TSessionKind::Received, std::string("\0\x01\xfe\xff", 4)),
        Event(90, 0, TSessionKind::Sent, "not routed either"),
        Event(120, 0, TSessionKind::Received, "world"),
    });
    Form->PanelB().Open->click();
    ASSERT_TRUE(Form->Port2->GetActive());
    // The window records what panel B receives of the replay.
    TCaptureControl* recorder = TCaptureControl::Of(*Form);
    ASSERT_NE(recorder, nullptr);
    const std::string again = Dir->File("again.pcapng");
    ASSERT_TRUE(recorder->Start({again, {}, {}}));

    // The time line listens to the hub as this does.
    std::string sentOnHub;
    std::vector<std::string> notes;
    const int listener = Form->Session().Subscribe([&](const TSessionEvent& e) {
        if (e.Kind == TSessionKind::Sent && e.Port == 0 && e.ComNumber == 1) sentOnHub += e.Bytes;
        if (e.Kind == TSessionKind::Note) notes.push_back(e.Bytes);
    });
    TReplayDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    dialog->FileEdit()->setText(QString::fromStdString(capture));
    dialog->PortEdit(0)->setText(QStringLiteral("1"));
    dialog->SpeedBox()->setCurrentText(QStringLiteral("2"));
    dialog->StartButton()->click();
    ASSERT_TRUE(dialog->Running()) << dialog->StatusLabel()->text().toStdString();
    EXPECT_FALSE(dialog->StartButton()->isEnabled());
    ASSERT_TRUE(Finished(dialog));
    EXPECT_EQ(dialog->StatusLabel()->text(), QStringLiteral("Odtworzono cały zapis."));
    EXPECT_EQ(dialog->ProgressBar()->value(), dialog->ProgressBar()->maximum());
    EXPECT_TRUE(dialog->StartButton()->isEnabled());

    const std::string expected = std::string("Hello, \0\x01\xfe\xffworld", 16);
    ASSERT_TRUE(WaitForBytes(Form->PanelB().LOG, expected.size()));
    EXPECT_EQ(DumpedBytes(Form->PanelB().LOG), expected);
    // The line events come to the dump on their own hand-over.
    for (const char* line : {"CTS=0", "DSR=0"})
        EXPECT_TRUE(WaitUntil([&] {
            const std::vector<std::string> lines = Lines(Form->PanelB().LOG);
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        })) << line;
    EXPECT_TRUE(Errors().empty());

    // Recorded again, the replay is the same bytes in the same order, sent
    // by panel A's stream through COM1 and received by panel B.
    recorder->Stop();
    Form->Session().Unsubscribe(listener);
    EXPECT_EQ(sentOnHub, expected);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front(), "odtwarzanie zapisu " + capture + " przez COM1");
    TCaptureReader reader(again);
    std::string received, sent;
    while (const std::optional<TSessionEvent> e = reader.Next()) {
        if (e->Port == 1 && e->Kind == TSessionKind::Received) received += e->Bytes;
        if (e->Port == 0 && e->Kind == TSessionKind::Sent) sent += e->Bytes;
    }
    EXPECT_EQ(reader.Error(), "");
    EXPECT_EQ(received, expected);
    EXPECT_EQ(sent, expected);

    // The same dialog comes back, and COM1 was closed: it replays again.
    EXPECT_EQ(OpenDialog(), dialog);
    dialog->SpeedBox()->setCurrentText(QStringLiteral("max"));
    ASSERT_TRUE(dialog->StartReplay());
    ASSERT_TRUE(Finished(dialog));
    ASSERT_TRUE(WaitForBytes(Form->PanelB().LOG, 2 * expected.size()));
    EXPECT_EQ(DumpedBytes(Form->PanelB().LOG), expected + expected);
}

// The file is read once, as the replay goes: a FIFO, which gives its bytes
// only once, replays whole. A capture in which panel A's port received
// nothing sends nothing, and says so.
TEST_F(ReplayDialogTest, ReadsAFifoOnceAndSaysWhenNothingWasSent) {
    const std::string capture = WriteCapture({
        Event(0, 0, TSessionKind::Received, "through "),
        Event(20, 1, TSessionKind::Received, "not routed"),
        Event(40, 0, TSessionKind::Received, "a FIFO"),
    });
    std::ifstream in(capture, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string fifo = Dir->File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening for writing waits for the replay's reader; should the test
    // fail before there is one, a reader of the test's own lets it go.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes; });
    const std::shared_ptr<void> release(nullptr, [&](void*) {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        if (fd >= 0) ::close(fd);
    });

    Form->PanelB().Open->click();
    ASSERT_TRUE(Form->Port2->GetActive());
    TReplayDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->FileEdit()->setText(QString::fromStdString(fifo));
    dialog->PortEdit(0)->setText(QStringLiteral("1"));
    dialog->SpeedBox()->setCurrentText(QStringLiteral("max"));
    ASSERT_TRUE(dialog->StartReplay()) << dialog->StatusLabel()->text().toStdString();
    ASSERT_TRUE(Finished(dialog));
    EXPECT_EQ(dialog->StatusLabel()->text(), QStringLiteral("Odtworzono cały zapis."));
    ASSERT_TRUE(WaitForBytes(Form->PanelB().LOG, 14));
    EXPECT_EQ(DumpedBytes(Form->PanelB().LOG), "through a FIFO");

    const std::string onlyB = WriteCapture({Event(0, 1, TSessionKind::Received, "B's")});
    dialog->FileEdit()->setText(QString::fromStdString(onlyB));
    ASSERT_TRUE(dialog->StartReplay());
    ASSERT_TRUE(Finished(dialog));
    EXPECT_EQ(dialog->StatusLabel()->text(),
              QStringLiteral("Wybrane porty nic w tym zapisie nie odebrały; nic nie wysłano."));
    EXPECT_EQ(DumpedBytes(Form->PanelB().LOG), "through a FIFO");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ReplayDialogTest, RefusesWhatCannotBeReplayedAndStops) {
    const std::string capture = WriteCapture({
        Event(0, 0, TSessionKind::Received, "first"),
        Event(3'600'000, 0, TSessionKind::Received, "an hour later"),
    });
    Form->PanelB().Open->click();
    ASSERT_TRUE(Form->Port2->GetActive());
    TReplayDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);

    const struct {
        QString File, PortA, PortB, Speed;
        QString Status;  // the start of what the dialog says
        QString Settings = {};
    } refused[] = {
        {"", "1", "", "1", "Wybierz plik zapisu."},
        {"c", "", "", "1", "Podaj port dla strumienia A lub B."},
        {"c", "abc", "", "1", "'abc' nie jest numerem portu."},
        {"c", "ttyS0", "", "1", "'ttyS0' nie jest numerem portu."},
        {"c", "1", "1", "1", "Strumienie A i B nie mogą iść do jednego portu."},
        {"c", "/dev/pts/9", "/dev/pts/9", "1", "Strumienie A i B nie mogą iść do jednego portu."},
        {"c", "1", "", "1000", "Szybkość: od 0,1 do 100 albo max."},
        {"c", "1", "", "1", "Ustawienia: szybkość i ramka, np. 115200,8E1", "115200"},
        // Panel B holds COM2; each reason in Polish.
        {"c", "2", "", "1", "Nie można otworzyć portu COM2: port jest zajęty."},
        {"c", QString::fromStdString(Dir->File("no-such-tty")), "", "1",
         QString::fromStdString("Nie można otworzyć portu " + Dir->File("no-such-tty") + ": nie ma takiego portu.")},
        {"c", "", "cable:replay-test", "1",
         "Nie można otworzyć portu cable:replay-test: jego przypisanie nie wskazuje urządzenia."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.Status.toStdString());
        dialog->FileEdit()->setText(c.File == "c" ? QString::fromStdString(capture) : c.File);
        dialog->PortEdit(0)->setText(c.PortA);
        dialog->PortEdit(1)->setText(c.PortB);
        dialog->SpeedBox()->setCurrentText(c.Speed);
        dialog->SettingsEdit()->setText(c.Settings);
        EXPECT_FALSE(dialog->StartReplay());
        EXPECT_FALSE(dialog->Running());
        EXPECT_TRUE(dialog->StatusLabel()->text().startsWith(c.Status)) << dialog->StatusLabel()->text().toStdString();
    }

    // A file that is no capture sends nothing.
    const std::string text = Dir->File("notes.txt");
    FILE* f = std::fopen(text.c_str(), "w");
    std::fputs("notes\n", f);
    std::fclose(f);
    dialog->FileEdit()->setText(QString::fromStdString(text));
    dialog->PortEdit(0)->setText(QStringLiteral("1"));
    dialog->PortEdit(1)->clear();
    dialog->SpeedBox()->setCurrentText(QStringLiteral("1"));
    dialog->SettingsEdit()->clear();
    ASSERT_TRUE(dialog->StartReplay());
    ASSERT_TRUE(Finished(dialog));
    EXPECT_TRUE(dialog->StatusLabel()->text().startsWith(QStringLiteral("Nie można odczytać zapisu: not a capture file")))
        << dialog->StatusLabel()->text().toStdString();

    // Stop cuts the hour short.
    dialog->FileEdit()->setText(QString::fromStdString(capture));
    ASSERT_TRUE(dialog->StartReplay());
    ASSERT_TRUE(WaitForBytes(Form->PanelB().LOG, 5));
    EXPECT_TRUE(dialog->StopButton()->isEnabled());
    dialog->StopButton()->click();
    ASSERT_TRUE(Finished(dialog));
    EXPECT_EQ(dialog->StatusLabel()->text(), QStringLiteral("Zatrzymano."));
    EXPECT_EQ(DumpedBytes(Form->PanelB().LOG), "first");
    EXPECT_TRUE(Errors().empty());
}

// Each label's mnemonic leads to its control; "&Plik:" to the file's.
TEST_F(ReplayDialogTest, EveryMnemonicLeadsToItsControl) {
    TReplayDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    int labels = 0;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (!label->text().contains(QLatin1Char('&'))) continue;
        ++labels;
        EXPECT_NE(label->buddy(), nullptr) << label->text().toStdString();
        if (label->text() == QStringLiteral("&Plik:")) {
            EXPECT_EQ(label->buddy(), dialog->FileEdit());
        }
    }
    EXPECT_GT(labels, 0);
}

// Into a pseudo-terminal named by its path: the rate and stop bits recorded
// for panel A, then those the dialog is given (read back from the kernel,
// which keeps no parity on a pseudo-terminal); a recorded parity it
// cannot take ends the replay with a Polish line.
TEST_F(ReplayDialogTest, AppliesTheRecordedSettingsOrItsOwn) {
    const std::string capture = WriteCapture({
        Event(0, 0, TSessionKind::Opened, "/dev/ttyUSB0 115200 8N2"),
        Event(10, 0, TSessionKind::Received, "abc"),
        Event(20, 0, TSessionKind::Sent, "req"),
    });
    TReplayDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    const struct {
        QString Settings;
        int Streams;
        std::string Bytes;
        uint32_t Rate;
        bool TwoStopBits;
    } cases[] = {
        {"", 0, "abc", 115200, true},
        {"57600,8N1", 2, "abcreq", 57600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Settings.toStdString());
        testcommon::TPtyPair pty({.Raw = true});
        dialog->FileEdit()->setText(QString::fromStdString(capture));
        dialog->PortEdit(0)->setText(QString::fromStdString(pty.SlavePath()));
        dialog->PortEdit(1)->clear();
        dialog->SettingsEdit()->setText(c.Settings);
        dialog->StreamsBox()->setCurrentIndex(c.Streams);
        dialog->SpeedBox()->setCurrentText(QStringLiteral("max"));
        ASSERT_TRUE(dialog->StartReplay()) << dialog->StatusLabel()->text().toStdString();
        ASSERT_TRUE(Finished(dialog));
        EXPECT_EQ(dialog->StatusLabel()->text(), QStringLiteral("Odtworzono cały zapis."));
        EXPECT_EQ(pty.Receive(c.Bytes.size()), c.Bytes);
        TLineSettings line;
        ASSERT_EQ(KernelGetSettings(pty.Master(), line), 0);
        EXPECT_EQ(line.baud, c.Rate);
        EXPECT_EQ(line.twoStopBits, c.TwoStopBits);
    }

    testcommon::TPtyPair pty({.Raw = true});
    dialog->FileEdit()->setText(QString::fromStdString(WriteCapture({
        Event(0, 0, TSessionKind::Opened, "/dev/ttyUSB0 115200 8E1"),
        Event(10, 0, TSessionKind::Received, "abc"),
    })));
    dialog->PortEdit(0)->setText(QString::fromStdString(pty.SlavePath()));
    dialog->SettingsEdit()->clear();
    dialog->StreamsBox()->setCurrentIndex(0);
    ASSERT_TRUE(dialog->StartReplay());
    ASSERT_TRUE(Finished(dialog));
    EXPECT_EQ(dialog->StatusLabel()->text(),
              QString::fromStdString("Odtwarzanie przerwane: " + pty.SlavePath() +
                                     ": port nie przyjmuje ustawień 115200 8E1"));
    EXPECT_EQ(pty.Pending(), "");
    EXPECT_TRUE(Errors().empty());
}

// A FIFO that nothing writes to: the replay waits for it, Stop ends the
// wait, and so does closing the window's dialog for good, at once.
TEST_F(ReplayDialogTest, StopAndTheDialogsEndEndAWaitForAFifo) {
    const std::string fifo = Dir->File("silent");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Form->PanelB().Open->click();
    ASSERT_TRUE(Form->Port2->GetActive());
    TReplayDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->FileEdit()->setText(QString::fromStdString(fifo));
    dialog->PortEdit(0)->setText(QStringLiteral("1"));
    ASSERT_TRUE(dialog->StartReplay()) << dialog->StatusLabel()->text().toStdString();
    EXPECT_TRUE(dialog->Running());
    dialog->StopButton()->click();
    ASSERT_TRUE(Finished(dialog));
    EXPECT_EQ(dialog->StatusLabel()->text(), QStringLiteral("Zatrzymano."));

    // Again, and the dialog goes while it waits.
    ASSERT_TRUE(dialog->StartReplay());
    EXPECT_TRUE(dialog->Running());
    const auto before = std::chrono::steady_clock::now();
    delete dialog;
    const auto took = std::chrono::steady_clock::now() - before;
    std::printf("the dialog's end took %.1f ms\n", std::chrono::duration<double, std::milli>(took).count());
    EXPECT_LT(took, std::chrono::seconds(2));
    // COM1 was closed with it: a new dialog replays through it.
    dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->FileEdit()->setText(
        QString::fromStdString(WriteCapture({Event(0, 0, TSessionKind::Received, "after")})));
    dialog->PortEdit(0)->setText(QStringLiteral("1"));
    ASSERT_TRUE(dialog->StartReplay()) << dialog->StatusLabel()->text().toStdString();
    ASSERT_TRUE(Finished(dialog));
    ASSERT_TRUE(WaitForBytes(Form->PanelB().LOG, 5));
    EXPECT_EQ(DumpedBytes(Form->PanelB().LOG), "after");
    EXPECT_TRUE(Errors().empty());
}

}  // namespace
