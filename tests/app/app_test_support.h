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
// becomes the user-interface thread. Errors go to the tests' error-box
// recorder (common/ErrorBoxes.h), not to modal boxes.
QApplication& TestApp();

// Runs the event loop until cond holds or timeoutMs pass; true when it holds.
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 5000);
// Runs the event loop until every call queued for the user-interface thread
// so far (hand-overs of port events included) has run; false on time-out.
bool DrainUiQueue(int timeoutMs = 5000);

std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
