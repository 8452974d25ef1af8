#pragma once
// The toolkit's own texts in Polish, to match the window: the file dialog,
// the standard buttons, the edits' context menus, whatever the user's
// locale is.

class QCoreApplication;

// Installs the toolkit's Polish catalogue on the application and makes
// Polish the default locale, from which the toolkit takes the file-type
// names of the file dialog. False when the catalogue is not installed
// (Debian: qt6-translations-l10n); the toolkit's texts then stay English.
bool InstallToolkitPolish(QCoreApplication& app);
