// The window as a screen reader reaches it: over the accessibility bus
// (AT-SPI over D-Bus), not through the toolkit's interfaces in the same
// process. The test starts a session bus and the accessibility bus of its
// own, then runs this program again under Xvfb with the toolkit's X11
// platform, whose bridge puts the window on that bus (the offscreen platform
// has none). There an assistive tool in a process of its own
// (tests/app/atspi_client.py, with the desktop's AT-SPI library) reads and
// edits the window's texts as a screen reader's user would.

#include "common/ChildProcess.h"
#include "common/PollUntil.h"
#include "window_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWindow>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* const kInnerVariable = "ZELVIK_ATSPI_INNER";
// Debian's interpreter, the one its GObject bindings are installed for.
const char* const kPython = "/usr/bin/python3";
const char* const kBusLauncher = "/usr/libexec/at-spi-bus-launcher";

std::filesystem::path ProgramPath() { return std::filesystem::read_symlink("/proc/self/exe"); }

class AccessibilityBusInner : public WindowTest {
protected:
    void SetUp() override {
        if (!std::getenv(kInnerVariable)) GTEST_SKIP() << "runs only under Xvfb, started by AccessibilityBus";
        WindowTest::SetUp();
        ASSERT_TRUE(WaitUntil([&] { return Form->windowHandle() && Form->windowHandle()->isExposed(); }));
    }

    // Runs the assistive tool on this program's window, serving the event
    // loop (and so the bus) meanwhile; its answer to each command.
    QJsonArray AskTheTool(const QJsonArray& commands) {
        const std::string script = std::string(ZELVIK_SOURCE_DIR) + "/tests/app/atspi_client.py";
        const QByteArray json = QJsonDocument(commands).toJson(QJsonDocument::Compact);
        testcommon::TBackgroundChild tool({kPython, script, std::to_string(getpid()), json.toStdString()});
        EXPECT_TRUE(tool.Started()) << tool.Result().Tail();
        EXPECT_TRUE(WaitUntil([&] { return tool.Ended(); }, 60000)) << tool.Output();
        const testcommon::TChildRun& run = tool.Stop();
        EXPECT_TRUE(run.Succeeded()) << run.Tail();
        QJsonArray answers;
        for (const QByteArray& line : QByteArray::fromStdString(run.output).split('\n')) {
            if (!line.startsWith("answer ")) continue;
            answers.append(QJsonDocument::fromJson("[" + line.mid(7) + "]").array().at(0));
        }
        EXPECT_EQ(answers.size(), commands.size()) << run.output;
        return answers;
    }
};

// Every edit of the window offers a screen reader both its text and the
// editing of it; the received-data lists take edits as the transmit boxes
// do: set, insert, delete, with what comes in cleaned as typed text is.
TEST_F(AccessibilityBusInner, EveryEditOffersEditingAndTheListsTakeIt) {
    const QString panel = QStringLiteral("| Testowany port A |");
    const QString list = QStringLiteral("| Dane odbierane |");
    const QJsonArray commands = {
        QJsonArray{"editables"},
        QJsonArray{"set", panel, list, QString::fromUtf8("Zażółć gęślą jaźń\n中")},
        QJsonArray{"text", panel, list},
        QJsonArray{"insert", panel, list, 3, "++"},
        QJsonArray{"delete", panel, list, 0, 2},
        QJsonArray{"text", panel, list},
    };
    const QJsonArray answers = AskTheTool(commands);
    ASSERT_EQ(answers.size(), commands.size());

    int lists = 0, boxes = 0;
    for (const QJsonValue& entry : answers[0].toArray()) {
        const QJsonObject o = entry.toObject();
        const QString what = o["panel"].toString() + " " + o["name"].toString() + " (" + o["role"].toString() + ")";
        const QJsonArray interfaces = o["interfaces"].toArray();
        EXPECT_TRUE(interfaces.contains("Text")) << what.toStdString();
        EXPECT_TRUE(interfaces.contains("EditableText")) << what.toStdString();
        lists += o["name"].toString() == list;
        boxes += o["name"].toString() == QString::fromUtf8("| Dane wysyłane |");
    }
    EXPECT_EQ(lists, 2);
    EXPECT_EQ(boxes, 2);

    for (int step : {1, 3, 4})
        EXPECT_EQ(answers[step], QJsonValue(true)) << commands[step].toArray()[0].toString().toStdString();
    EXPECT_EQ(answers[2].toString(), QString::fromUtf8("Zażółć gęślą jaźń\n?"));
    EXPECT_EQ(answers[5].toString(), QString::fromUtf8("ż++ółć gęślą jaźń\n?"));
    EXPECT_EQ(Form->PanelA().LOG->Text(), "\xbf++\xf3\xb3\xe6 g\xea\x9cl\xb9 ja\x9f\xf1\r\n?");
    EXPECT_EQ(Form->PanelB().LOG->Text(), "");
}

TEST(AccessibilityBus, AScreenReaderEditsTheWindowsTexts) {
    using testcommon::HaveProgram;
    for (const char* program : {"xvfb-run", "dbus-daemon"})
        if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    for (const char* path : {kPython, kBusLauncher})
        if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed";
    // The buses keep their sockets and state in the home and runtime folder.
    testcommon::TPrivateHome home;
    std::vector<std::string> env = home.Environment();

    testcommon::TBackgroundChild session({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, env);
    ASSERT_TRUE(session.Started()) << session.Result().Tail();
    std::string address;
    ASSERT_TRUE(testcommon::PollUntil(
        [&] {
            const std::string out = session.Output();
            const size_t start = out.find("unix:");
            const size_t end = out.find('\n', start);
            if (start == std::string::npos || end == std::string::npos) return false;
            address = out.substr(start, end - start);
            return true;
        },
        std::chrono::seconds(10)))
        << session.Output();
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    // The launcher takes the accessibility bus's name on the session bus and
    // starts that bus, which it ends when it is stopped.
    testcommon::TBackgroundChild bus({kBusLauncher, "--launch-immediately"}, env);
    ASSERT_TRUE(bus.Started()) << bus.Result().Tail();

    env.push_back(std::string(kInnerVariable) + "=1");
    env.push_back("QT_QPA_PLATFORM=xcb");
    // The bridge offers the window even without a screen reader's request.
    env.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    // As for the screenshot: Qt's own event dispatcher, whose threads the
    // thread sanitizer follows, and two address-sanitizer checks relaxed that
    // the X11 platform's system libraries trip.
    env.push_back("QT_NO_GLIB=1");
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back("ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0:strict_string_checks=0");
    const testcommon::TChildRun run =
        testcommon::RunChild({"xvfb-run", "-a", "-s", "-screen 0 1024x768x24", ProgramPath().string(),
                              "--gtest_filter=AccessibilityBusInner.*"},
                             env);
    ASSERT_TRUE(run.Succeeded()) << run.Tail(80) << "\nthe accessibility bus said:\n" << bus.Output();
    // A skipped inner test ends well too.
    EXPECT_TRUE(run.output.find("[  PASSED  ] 1 test") != std::string::npos) << "no inner test ran: " << run.Tail(80);
}

}  // namespace
