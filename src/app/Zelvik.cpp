// Program entry: the application, its title, the main window, the loop.

#include "app/CommConfigForm.h"
#include "app/QtPlatform.h"
#include "app/RuntimeDir.h"
#include "app/Unit1.h"

#include "platform/Application.h"
#include "platform/CommConfigDialog.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char** argv) {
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
