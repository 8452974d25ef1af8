// What the panels tell the session, with both panels on the two ends of the
// window's virtual cable: every kind of event, in the order it happened.

#include "window_fixture.h"

#include "far_end.h"

#include "app/TimeLineWindow.h"
#include "common/ErrorBoxes.h"
#include "common/PollUntil.h"
#include "common/PtyPair.h"
#include "common/ScriptServer.h"
#include "platform/serial/SerialTypes.h"
#include "platform/serial/VirtualCable.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <thread>

namespace {

class SessionTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Id = Form->Session().Subscribe([this](const TSessionEvent& e) { Events.push_back(e); });
    }
    void TearDown() override {
        Form->Session().Unsubscribe(Id);
        Form->PanelA().Close->click();
        Form->PanelB().Close->click();
        WindowTest::TearDown();
    }
    void OpenBoth() {
        Form->PanelA().Open->click();
        Form->PanelB().Open->click();
        ASSERT_TRUE(Form->Port1->GetActive() && Form->Port2->GetActive())
            << (Errors().empty() ? "" : Errors().front());
    }
    bool WaitForKind(TSessionKind kind) {
        return WaitUntil([&] {
            return std::any_of(Events.begin(), Events.end(), [&](const TSessionEvent& e) { return e.Kind == kind; });
        });
    }

    // One line per event, "A sent 48 69"; received bytes of one port in a
    // row are joined, as the reading side may split them over events.
    std::vector<std::string> Trace() const {
        std::vector<std::string> out;
        static const char* const kNames[] = {"received", "sent",       "lines",    "line error",    "opened",
                                             "closed",   "unplugged",  "reconnected", "note",       "settings",
                                             "outputs",  "break",      "bridge",   "reconnect",     "waiting"};
        static_assert(std::size(kNames) == static_cast<size_t>(kLastSessionKind) + 1);
        const TSessionEvent* last = nullptr;
        for (const TSessionEvent& e : Events) {
            std::string line = std::string(e.Port == 0 ? "A" : "B") + " " + kNames[static_cast<int>(e.Kind)];
            if (e.Kind == TSessionKind::Received || e.Kind == TSessionKind::Sent) {
                const bool join = e.Kind == TSessionKind::Received && last && last->Kind == e.Kind &&
                                  last->Port == e.Port;
                std::string hex;
                for (unsigned char c : e.Bytes) {
                    char h[4];
                    std::snprintf(h, sizeof h, " %02X", c);
                    hex += h;
                }
                if (join) {
                    out.back() += hex;
                    last = &e;
                    continue;
                }
                line += hex;
            } else if (e.Kind == TSessionKind::Lines || e.Kind == TSessionKind::LineError ||
                       e.Kind == TSessionKind::OutputLines) {
                line += " " + std::to_string(e.Value);
            } else if (!e.Bytes.empty()) {
                line += " " + e.Bytes;
            }
            out.push_back(line);
            last = &e;
        }
        return out;
    }

    int Id = 0;
    std::vector<TSessionEvent> Events;
};

// Whether `have` holds the lines of `wanted` in this order, others between.
bool InOrder(const std::vector<std::string>& have, const std::vector<std::string>& wanted) {
    size_t next = 0;
    for (const std::string& line : have)
        if (next < wanted.size() && line == wanted[next]) ++next;
    return next == wanted.size();
}

TEST_F(SessionTest, PanelsPublishWhatTheirPortsDoInOrder) {
    ASSERT_NO_FATAL_FAILURE(OpenBoth());
    const auto line = TVirtualCable::Get(Cable);
    Form->PanelA().SEND->SetText("Hi\r\n");
    Form->PanelA().Send->click();
    ASSERT_TRUE(WaitForBytes(Form->PanelB().LOG, 4));
    Form->PanelB().Xon->click();
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 1));
    // DTR of B is DSR and DCD of A: one event of the lines for both.
    const size_t before = Events.size();
    Form->PanelB().Dtr->click();
    ASSERT_TRUE(WaitUntil([&] {
        return std::any_of(Events.begin() + static_cast<std::ptrdiff_t>(before), Events.end(),
                           [](const TSessionEvent& e) {
                               return e.Kind == TSessionKind::Lines && e.Port == 0 &&
                                      e.Value == (MS_DSR_ON | MS_RLSD_ON);
                           });
    }));
    // Panel A's cyclic sender paces its row out byte by byte.
    Form->PanelA().SEND->SetText("ok");
    Form->PanelA().Cykl->setText(QStringLiteral("20"));
    Form->PanelA().Cen->click();
    ASSERT_TRUE(WaitForBytes(Form->PanelB().LOG, 8));
    Form->PanelA().Cen->click();
    line->InjectLineErrors(TVirtualCable::EndA, CE_FRAME);
    ASSERT_TRUE(WaitForKind(TSessionKind::LineError));
    Form->PanelB().Close->click();
    line->Unplug(TVirtualCable::EndA);
    ASSERT_TRUE(WaitForKind(TSessionKind::Unplugged));

    const std::vector<std::string> trace = Trace();
    const std::string dsrDcd = std::to_string(MS_DSR_ON | MS_RLSD_ON);
    const std::string bOutputs = std::to_string((Form->Port2->RTS() ? kOutRts : 0) | kOutDtr);
    EXPECT_TRUE(InOrder(trace, {
                                   "A opened cable:" + Cable + ":A 9600 8N1",
                                   "B opened cable:" + Cable + ":B 9600 8N1",
                                   "A sent 48 69 0D 0A",
                                   "B received 48 69 0D 0A",
                                   "B sent 11",
                                   "A received 11",
                                   "B outputs " + bOutputs,
                                   "A lines " + dsrDcd,
                                   "A sent 6F",
                                   "A sent 6B",
                                   "A sent 0D",
                                   "A sent 0A",
                                   "A line error " + std::to_string(CE_FRAME),
                                   "B closed",
                                   "A unplugged COM1",
                               }))
        << testing::PrintToString(trace);
    // One line event, not one per line handler.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "A lines " + dsrDcd), 1) << testing::PrintToString(trace);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Device COM1 is not connected."});
    // The times are in order. A received packet's is its first byte's
    // arrival, which may come before events published ahead of it, but not
    // before the port's earlier packets; every other time is taken when the
    // event happens on this thread, so it follows every earlier event's.
    int64_t latest = 0;
    int64_t lastReceived[2] = {0, 0};
    for (size_t i = 0; i < Events.size(); ++i) {
        const TSessionEvent& e = Events[i];
        EXPECT_EQ(e.ComNumber, e.Port + 1) << i;
        if (e.Kind == TSessionKind::Received) {
            EXPECT_GE(e.TimeNs, lastReceived[e.Port]) << i;
            lastReceived[e.Port] = e.TimeNs;
        } else {
            EXPECT_GE(e.TimeNs, latest) << i;
        }
        latest = std::max(latest, e.TimeNs);
    }
}

// A received packet is stamped with its first byte's arrival, which the
// device noted when it read the byte, not with the data handler's run: the
// bytes come while this thread, the window's, is held, and the stamp falls
// between the far end's write and the hold's end, on each kind of port.
TEST_F(SessionTest, ReceivedBytesAreStampedWhenTheyArriveNotWhenTheWindowTakesThem) {
    struct TPort {
        const char* name;
        // Maps panel A's COM number and gives what sends into it.
        std::function<std::function<bool(const std::string&)>()> setUp;
    };
    std::unique_ptr<TFarEnd> cableEnd;
    std::unique_ptr<testcommon::TPtyPair> pty;
    std::unique_ptr<testcommon::TScriptServer> server;
    const TPort ports[] = {
        {"cable",
         [&] {
             cableEnd = std::make_unique<TFarEnd>(Cable);
             return [&](const std::string& s) { return cableEnd->Send(s); };
         }},
        {"pty",
         [&] {
             pty = std::make_unique<testcommon::TPtyPair>(testcommon::TPtyOptions{.Raw = true});
             setenv("ZELVIK_COM7", pty->SlavePath().c_str(), 1);
             Form->PanelA().pnum->setText(QStringLiteral("7"));
             return [&](const std::string& s) { return pty->Send(s); };
         }},
        {"remote",
         [&] {
             server = std::make_unique<testcommon::TScriptServer>(testcommon::TScriptServer::TMode::Answering);
             setenv("ZELVIK_COM7", server->Mapping().c_str(), 1);
             Form->PanelA().pnum->setText(QStringLiteral("7"));
             return [&](const std::string& s) { return server->Send(std::vector<uint8_t>(s.begin(), s.end())); };
         }},
    };
    std::vector<int64_t> publishedAt;
    const int id = Form->Session().Subscribe([&](const TSessionEvent& e) {
        if (e.Kind == TSessionKind::Received) publishedAt.push_back(SessionNow());
    });
    for (const TPort& port : ports) {
        SCOPED_TRACE(port.name);
        const auto send = port.setUp();
        Form->PanelA().Open->click();
        ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().front());
        Events.clear();
        publishedAt.clear();

        const int64_t sent = SessionNow();
        ASSERT_TRUE(send("stamp"));
        // Held: no event is served until the bytes are queued, and for a
        // while after that.
        ASSERT_TRUE(testcommon::PollUntil([&] { return Form->Port1->OldestInputArrival() != 0; },
                                          std::chrono::seconds(10)));
        const int64_t queued = SessionNow();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int64_t released = SessionNow();
        ASSERT_TRUE(WaitForKind(TSessionKind::Received));

        const auto received = std::find_if(Events.begin(), Events.end(), [](const TSessionEvent& e) {
            return e.Kind == TSessionKind::Received;
        });
        ASSERT_FALSE(publishedAt.empty());
        EXPECT_EQ(received->Bytes.substr(0, 1), "s");
        EXPECT_GE(received->TimeNs, sent);
        EXPECT_LE(received->TimeNs, queued);
        EXPECT_GE(publishedAt.front(), released);
        std::cout << port.name << ": stamped " << (received->TimeNs - sent) / 1000 << " us after the write, published "
                  << (publishedAt.front() - received->TimeNs) / 1000 << " us after the stamp" << std::endl;
        Form->PanelA().Close->click();
        unsetenv("ZELVIK_COM7");
    }
    Form->Session().Unsubscribe(id);
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

// The action of a menu by its text without the marker.
QAction* FindAction(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text().remove(u'&') == text) return a;
    return nullptr;
}

using TimeLineTest = WindowTest;

TEST_F(TimeLineTest, ListsBothPortsInOrderWhileOpen) {
    // Nobody listens until the time line opens.
    EXPECT_FALSE(Form->Session().Active());
    QAction* open = FindAction(Form->SessionMenu(), QStringLiteral("Oś czasu"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->shortcut(), QKeySequence(QStringLiteral("Ctrl+T")));
    open->trigger();
    auto* window = Form->findChild<TTimeLineWindow*>();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Oś czasu"));
    EXPECT_EQ(window->MergeBox()->accessibleName(), QStringLiteral("Łącz bajty"));
    EXPECT_TRUE(Form->Session().Active());

    Form->PanelA().Open->click();
    Form->PanelB().Open->click();
    ASSERT_TRUE(Form->Port1->GetActive() && Form->Port2->GetActive());
    // A request, its answer (one byte with a Polish letter), a line change.
    Form->PanelA().SEND->SetText("AT\r\n");
    Form->PanelA().Send->click();
    ASSERT_TRUE(WaitForBytes(Form->PanelB().LOG, 4));
    Form->PanelB().SEND->SetText("\xb9");
    Form->PanelB().Send->click();
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 1));
    Form->PanelA().Rts->click();
    const auto rows = [&] {
        std::vector<QString> out;
        const QAbstractItemModel* model = window->View()->model();
        for (int i = 0; i < model->rowCount(); ++i) out.push_back(model->index(i, 0).data().toString());
        return out;
    };
    const auto has = [&](const QString& tail) {
        for (const QString& row : rows())
            if (row.endsWith(tail)) return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil([&] { return has(QStringLiteral("B (COM2)  linie: CTS=1 DSR=0 RING=0 RLSD=0")); }));

    // Merged, the request and the answer are one entry each on each side.
    window->MergeBox()->setChecked(true);
    const std::vector<QString> wanted = {
        QStringLiteral("A (COM1)  otwarty: cable:") + QString::fromStdString(Cable) + QStringLiteral(":A 9600 8N1"),
        QStringLiteral("B (COM2)  otwarty: cable:") + QString::fromStdString(Cable) + QStringLiteral(":B 9600 8N1"),
        QStringLiteral("A (COM1)  →  41 54 0D 0A  |AT♪◙|"),
        QStringLiteral("B (COM2)  ←  41 54 0D 0A  |AT♪◙|"),
        QStringLiteral("B (COM2)  →  B9  |ą|"),
        QStringLiteral("A (COM1)  ←  B9  |ą|"),
        QStringLiteral("B (COM2)  linie: CTS=1 DSR=0 RING=0 RLSD=0"),
    };
    // Each row: the local time with microseconds, then the port and what it did.
    const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{6}  "));
    const std::vector<QString> got = rows();
    size_t next = 0;
    for (const QString& row : got) {
        EXPECT_TRUE(stamp.match(row).hasMatch()) << row.toStdString();
        if (next < wanted.size() && row.mid(17) == wanted[next]) ++next;
    }
    std::string all;
    for (const QString& row : got) all += row.toStdString() + "\n";
    EXPECT_EQ(next, wanted.size()) << all;
    EXPECT_FALSE(window->DroppedLabel()->isVisible());

    // Closed, it stops listening; the panels go on as before.
    window->close();
    EXPECT_FALSE(Form->Session().Active());
    Form->PanelA().Close->click();
    Form->PanelB().Close->click();
    EXPECT_EQ(rows().size(), got.size());
    EXPECT_TRUE(Errors().empty());
    // Open again, it stays listening while the form goes.
    open->trigger();
    EXPECT_TRUE(Form->Session().Active());
}

// Ctrl+A then Ctrl+C copies every row, a scattered selection its rows in
// the list's order; "Zapisz jako tekst…" writes what the list shows.
TEST_F(TimeLineTest, CopiesEverySelectedRowAndSavesWhatItShows) {
    QAction* open = FindAction(Form->SessionMenu(), QStringLiteral("Oś czasu"));
    ASSERT_NE(open, nullptr);
    open->trigger();
    auto* window = Form->findChild<TTimeLineWindow*>();
    ASSERT_NE(window, nullptr);
    using K = TSessionKind;
    const std::vector<TSessionEvent> events = {
        MakeSessionEvent(0, 1, K::Opened, 0, "cable:x:A 9600 8N1"),
        MakeSessionEvent(0, 1, K::Sent, 0, "AT"),
        MakeSessionEvent(0, 1, K::Sent, 0, "\r\n"),  // one entry when merged
        MakeSessionEvent(1, 2, K::Received, 0, "AT\r\n"),
        MakeSessionEvent(1, 2, K::Sent, 0, "OK but longer than a row holds"),
        MakeSessionEvent(1, 2, K::OutputLines, kOutRts),
    };
    // A microsecond apart, well within the merging's gap.
    for (size_t i = 0; i < events.size(); ++i) {
        TSessionEvent e = events[i];
        e.TimeNs = events[0].TimeNs + static_cast<int64_t>(i) * 1000;
        Form->Session().Publish(e);
    }
    QTreeView* view = window->View();
    ASSERT_TRUE(WaitUntil([&] { return view->model()->rowCount() == 7; }));
    const auto shown = [&] {
        QStringList rows;
        for (int i = 0; i < view->model()->rowCount(); ++i) rows << view->model()->index(i, 0).data().toString();
        return rows;
    };
    const QStringList rows = shown();
    const auto lines = [&](std::initializer_list<int> which) {
        QString text;
        for (int i : which) text += rows[i] + u'\n';
        return text;
    };
    const auto done = [&] { return WaitUntil([&] { return !window->Exporting(); }); };
    int asked = 0;  // the file dialog's
    const std::string path = Dir->File("timeline.txt");
    TSaveDialog::SetRunner([&](QString& name) {
        ++asked;
        name = QString::fromStdString(path);
        return true;
    });

    const auto key = [&](int k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::ControlModifier);
        QCoreApplication::sendEvent(view, &press);
    };
    view->setCurrentIndex(view->model()->index(2, 0));
    key(Qt::Key_A);
    key(Qt::Key_C);
    // One at a time: a save asked for meanwhile does nothing.
    EXPECT_TRUE(window->Exporting());
    EXPECT_FALSE(window->SaveButton()->isEnabled());
    window->SaveAsText();
    EXPECT_EQ(asked, 0);
    ASSERT_TRUE(done());
    EXPECT_TRUE(window->SaveButton()->isEnabled());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), lines({0, 1, 2, 3, 4, 5, 6}));
    // Picked out of order, copied in the list's order, through the list's menu.
    view->clearSelection();
    for (int row : {4, 1, 6})
        view->selectionModel()->select(view->model()->index(row, 0), QItemSelectionModel::Select);
    QAction* copy = nullptr;
    for (QAction* a : view->actions())
        if (a->text().remove(u'&') == QStringLiteral("Kopiuj")) copy = a;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->shortcut(), QKeySequence(QKeySequence::Copy));
    copy->trigger();
    ASSERT_TRUE(done());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), lines({1, 4, 6}));

    // Saved as the list shows it: each entry, then merged.
    EXPECT_EQ(window->SaveButton()->text(), QStringLiteral("Zapisz jako tekst…"));
    auto saved = [&] {
        std::ifstream in(path, std::ios::binary);
        return QString::fromUtf8(std::string(std::istreambuf_iterator<char>(in), {}));
    };
    window->SaveButton()->click();
    ASSERT_TRUE(done());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(saved(), lines({0, 1, 2, 3, 4, 5, 6}));
    window->MergeBox()->setChecked(true);
    ASSERT_EQ(shown().size(), 6);
    window->SaveButton()->click();
    ASSERT_TRUE(done());
    EXPECT_EQ(saved(), shown().join(u'\n') + u'\n');
    EXPECT_TRUE(Errors().empty());

    // A file it cannot write: one error box, in the window's language.
    TSaveDialog::SetRunner([&](QString& name) {
        name = QString::fromStdString(Dir->File("no/such/folder/timeline.txt"));
        return true;
    });
    window->SaveButton()->click();
    ASSERT_TRUE(done());
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].rfind("Nie można zapisać osi czasu do pliku ", 0), 0u) << Errors()[0];
    EXPECT_NE(Errors()[0].find("no/such/folder/timeline.txt"), std::string::npos) << Errors()[0];
}

}  // namespace
