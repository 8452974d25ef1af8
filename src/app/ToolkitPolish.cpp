#include "app/ToolkitPolish.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool InstallToolkitPolish(QCoreApplication& app) {
    // Only the toolkit reads the default locale: the program's own numbers
    // and the dump's time stamps do not depend on it.
    const QLocale polish(QLocale::Polish, QLocale::Poland);
    QLocale::setDefault(polish);
    auto* catalogue = new QTranslator(&app);
    if (!catalogue->load(polish, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete catalogue;
        return false;
    }
    return QCoreApplication::installTranslator(catalogue);
}
