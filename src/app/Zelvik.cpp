// Program entry: the application, its title, the main window, the loop.

#include "app/CommConfigForm.h"
#include "app/QtPlatform.h"
#include "app/RuntimeDir.h"
#include "app/ToolkitPolish.h"
#include "app/Unit1.h"

#include "platform/Application.h"
#include "platform/CommConfigDialog.h"

#include <QApplication>
#include <QStyleFactory>

#include <cstdio>

int main(int argc, char** argv) {
    EnsureRuntimeDir();
    QApplication app(argc, argv);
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
        rc = QApplication::exec();
    }
    SetCommConfigDialog(nullptr);
    Application().SetUi(nullptr);
    return rc;
}
