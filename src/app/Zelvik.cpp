// Program entry: the application, its title, the main window, the loop.

#include "app/CommConfigForm.h"
#include "app/QtPlatform.h"
#include "app/RuntimeDir.h"
#include "app/Unit1.h"

#include "platform/Application.h"
#include "platform/CommConfigDialog.h"
#include "platform/PortRegistry.h"

#include <QApplication>
#include <QStyleFactory>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    // Answered before the toolkit starts, so it needs no display.
    if (argc == 2 && std::string_view(argv[1]) == "--list-ports") {
        std::fputs(FormatPortList(ProcessPortRegistry().KnownPorts()).c_str(), stdout);
        return 0;
    }
    EnsureRuntimeDir();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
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
        rc = QApplication::exec();
    }
    SetCommConfigDialog(nullptr);
    Application().SetUi(nullptr);
    return rc;
}
