#pragma once
// What the window tests share: one Qt application for the test program,
// with its event loop serving the user-interface queue, and waits that keep
// the loop running.

#include "common/TempFolder.h"

#include <QApplication>
#include <QString>

#include <functional>
#include <ostream>
#include <string>

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// The application, created on first use on the calling thread, which
// becomes the user-interface thread. Errors go to the recording default of
// the application object (no modal boxes), and so does the cursor.
QApplication& TestApp();

// Runs the event loop until cond holds or timeoutMs pass; true when it holds.
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 5000);
// Runs the event loop for ms milliseconds (only to let something that must
// NOT happen get its chance).
void RunLoopFor(int ms);

std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
