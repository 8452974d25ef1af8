// Program entry: the command line, the application, its title, the main
// window, the loop.

#include "app/CaptureControl.h"
#include "app/CommandLine.h"
#include "app/CommConfigForm.h"
#include "app/QtPlatform.h"
#include "app/ShareDialog.h"
#include "app/RuntimeDir.h"
#include "app/ToolkitPolish.h"
#include "app/Unit1.h"

#include "platform/system/Application.h"
#include "platform/ports/CommConfigDialog.h"
#include "platform/ports/PortRegistry.h"
#include "script/RunCommand.h"
#include "session/ReplayCommand.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QStyleFactory>

#include <cstdio>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// With a capture on, an interrupt (Ctrl+C in the terminal of
// "zelvik --capture - | ...") or a termination ends the window as closing
// it does, so that the capture is written out and closed. The signals are
// blocked before any thread starts and read from a descriptor by the loop.
int BlockEndingSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &ending, nullptr) != 0) return -1;
    return signalfd(-1, &ending, SFD_NONBLOCK | SFD_CLOEXEC);
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> sequence = RunSequenceCommand(argc, argv)) return *sequence;
    TCommandLine commandLine = ParseCommandLine(ArgumentList(argc, argv), QStringLiteral(ZELVIK_VERSION));
    RequireDisplay(commandLine, [](const char* name) { return qEnvironmentVariable(name); });
    if (commandLine.ListPorts) commandLine.Output = FormatPortList(ProcessPortRegistry().KnownPorts());
    if (commandLine.Replay)
        commandLine.ExitStatus = RunReplayCommand(
            {commandLine.ReplayFile, commandLine.ReplayTargets, commandLine.ReplaySpeed, commandLine.ReplayMaxGapNs,
             commandLine.ReplayStreams, commandLine.ReplaySettings, commandLine.CaptureFile,
             {commandLine.CaptureMegabytes * 1'000'000, commandLine.CaptureSeconds}, {commandLine.CaptureGapNs},
             "Zelvik " ZELVIK_VERSION},
            [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    if (!commandLine.Run) {
        std::fputs(commandLine.Output.c_str(), stdout);
        std::fputs(commandLine.Errors.c_str(), stderr);
        return commandLine.ExitStatus;
    }

    const int endingSignals = commandLine.CaptureFile.empty() ? -1 : BlockEndingSignals();
    EnsureRuntimeDir();
    QApplication app(argc, argv);
    // Lets the desktop match the window to the installed entry and its icon;
    // window managers that read the icon from the window get it from the
    // theme (nothing when the program runs uninstalled).
    QGuiApplication::setDesktopFileName(QStringLiteral("zelvik"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("zelvik")));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (!InstallToolkitPolish(app))
        std::fputs("zelvik: the toolkit's Polish texts (qt6-translations-l10n) are not installed; "
                   "its dialogs stay English\n",
                   stderr);
    Application().SetTitle("Zelvik v.1.4.");

    TQtApplicationUi ui;
    Application().SetUi(&ui);
    TQtCommConfigDialog configDialog;
    SetCommConfigDialog(&configDialog);
    TQtUiBridge bridge;

    int rc;
    {
        TForm1 Form1;
        Form1.show();
        if (!commandLine.CaptureFile.empty())
            TCaptureControl::Of(Form1)->Start(
                {commandLine.CaptureFile,
                 {commandLine.CaptureMegabytes * 1'000'000, commandLine.CaptureSeconds},
                 {commandLine.CaptureGapNs}});
        for (TPanelId id : kPanelIds) {
            const TShareAddress& address = commandLine.Shares[Index(id)];
            std::string error;
            if (address.Port != 0 && !ShareOf(Form1, id)->Start(address, error))
                std::fprintf(stderr, "zelvik: cannot share port %s on %s:%u: %s\n", id == TPanelId::A ? "A" : "B",
                             address.Address.c_str(), address.Port, error.c_str());
        }
        std::unique_ptr<QSocketNotifier> ending;
        if (endingSignals >= 0) {
            ending = std::make_unique<QSocketNotifier>(endingSignals, QSocketNotifier::Read);
            QObject::connect(ending.get(), &QSocketNotifier::activated, [] { QCoreApplication::exit(0); });
        }
        rc = QApplication::exec();
    }
    SetCommConfigDialog(nullptr);
    Application().SetUi(nullptr);
    return rc;
}
