// A picture of the window on a real X server: this program runs itself
// again under Xvfb, where the inner test shows the window as a start from
// the menu finds it (no mapping, an empty home), both panels open on the
// built-in cable's ends and having talked, and saves what the server shows
// as a PNG next to the program.

#include "common/ChildProcess.h"
#include "common/TempFolder.h"
#include "look.h"
#include "window_fixture.h"

#include "platform/ports/PortRegistry.h"

#include <QImage>
#include <QTextDocument>
#include <QScreen>
#include <QWindow>

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* const kInnerVariable = "ZELVIK_SCREENSHOT_FILE";

std::filesystem::path ProgramPath() { return std::filesystem::read_symlink("/proc/self/exe"); }

// The window as a start from the menu makes it: no mapping variables and
// a home with no port map, so the port lists hold what any machine has, the
// built-in cable's two ends first among them.
class ScreenshotInner : public WindowTest {
protected:
    void SetUp() override {
        if (!std::getenv(kInnerVariable)) GTEST_SKIP() << "runs only under Xvfb, started by Screenshot";
        WindowTest::SetUp();
        Form.reset();
        unsetenv("ZELVIK_COM1");
        unsetenv("ZELVIK_COM2");
        setenv("XDG_CONFIG_HOME", Config.Path().c_str(), 1);
        Form = std::make_unique<TForm1>();
        Form->show();
    }

    // The number the menu start gave a cable end ("cable:zelvik:A").
    static QString NumberOf(const std::string& device) {
        for (const TKnownPort& port : ProcessPortRegistry().KnownPorts())
            if (port.device == device) return QString::number(port.number);
        return {};
    }

    testcommon::TTempFolder Config{"zelvik-screenshot"};
};

TEST_F(ScreenshotInner, SaveWindow) {
    const QString a = NumberOf("cable:zelvik:A"), b = NumberOf("cable:zelvik:B");
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    Form->PanelA().pnum->setText(a);
    Form->PanelB().pnum->setText(b);
    Form->PanelA().Open->click();
    Form->PanelB().Open->click();
    ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().back());
    ASSERT_TRUE(Form->Port2->GetActive()) << (Errors().empty() ? "" : Errors().back());
    // "Zażółć gęślą jaźń" in the window's 8-bit set, and an answer.
    Form->PanelA().SEND->SetText("Za\xbf\xf3\xb3\xe6 g\xea\x9cl\xb9 ja\x9f\xf1\r\n");
    Form->PanelA().Send->click();
    Form->PanelA().Rts->click();
    ASSERT_TRUE(WaitForBytes(Form->PanelB().LOG, 19));
    ASSERT_TRUE(WaitUntil([&] { return Lines(Form->PanelB().LOG).size() >= 3; }));
    Form->PanelB().SEND->SetText("OK\r\n");
    Form->PanelB().Send->click();
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 4));
    // The lists' lines reach their documents, and so the screen, at the
    // next frame.
    ASSERT_TRUE(WaitUntil([&] {
        for (const TMemo* memo : {Form->PanelA().LOG, Form->PanelB().LOG})
            if (memo->document()->blockCount() < static_cast<int>(Lines(memo).size())) return false;
        return true;
    }));
    Form->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return Form->windowHandle() && Form->windowHandle()->isExposed(); }));
    // Let the server draw what was exposed.
    QCoreApplication::processEvents();
    // The client area below the menu bar, as the window was laid out.
    const QRect client = Form->ClientArea()->geometry();
    QImage shot = Form->screen()
                      ->grabWindow(Form->winId(), client.x(), client.y(), client.width(), client.height())
                      .toImage();
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(QString::fromLocal8Bit(std::getenv(kInnerVariable)), "PNG"));
    // As the server drew it: captions on their frame lines, controls inside
    // their frames, button texts inside a margin.
    EXPECT_THAT(LookFaults(*Form->ClientArea(), shot), ::testing::IsEmpty());
    Form->PanelA().Close->click();
    Form->PanelB().Close->click();
}

TEST(Screenshot, WindowUnderXvfb) {
    using testcommon::HaveProgram;
    if (!HaveProgram("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    const std::filesystem::path png = ProgramPath().parent_path() / "zelvik-window.png";
    std::filesystem::remove(png);
    // The child gets a home, runtime folder and (where the machine has one)
    // a session bus of its own: on a desktop machine the toolkit's
    // accessibility bridge starts the accessibility bus, which must neither
    // reach the user's session nor leave state in the user's home.
    testcommon::TPrivateHome home;
    ASSERT_FALSE(home.Path().empty());
    std::vector<std::string> env = home.Environment();
    env.push_back(std::string(kInnerVariable) + "=" + png.string());
    // Qt's own event dispatcher rather than GLib's, whose helper thread the
    // thread sanitizer cannot follow. Under the address sanitizer two checks
    // are relaxed that the X11 platform's system libraries trip (a D-Bus
    // buffer kept at exit, an unterminated string read by the keyboard
    // library); the window code is checked in full by the other tests.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back("ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0:strict_string_checks=0");
    env.push_back("QT_NO_GLIB=1");
    env.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<std::string> argv;
    if (HaveProgram("dbus-run-session")) argv = {"dbus-run-session", "--"};
    argv.insert(argv.end(), {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24", ProgramPath().string(),
                             "--gtest_filter=ScreenshotInner.SaveWindow"});
    const testcommon::TChildRun run = testcommon::RunChild(argv, env);
    ASSERT_TRUE(run.Succeeded()) << run.Tail();
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(png.string()), "PNG")) << png << "\n" << run.Tail();
    EXPECT_EQ(image.size(), QSize(683, 529));
}

}  // namespace
