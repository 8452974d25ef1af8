#pragma once
// The Qt side of the platform services: the event loop serves the
// user-interface queue, errors show in a modal critical box, the hourglass
// is Qt's wait cursor, and every handler runs under the application-wide
// exception handler.

#include "platform/system/Application.h"

#include <QObject>

#include <memory>

#include <exception>

class QSocketNotifier;
class QWidget;

// The error box and the cursor.
class TQtApplicationUi : public TApplicationUi {
public:
    void ShowErrorBox(const std::string& caption, const std::string& text) override;
    void SetCursor(TCursor cursor) override;
};

// Makes the calling thread (Qt's GUI thread) the user-interface thread and
// lets Qt's event loop run its queue. A post wakes the loop through an event
// counter that Qt watches, so no Qt object crosses threads. Lives as long as
// the loop serves the queue.
class TQtUiBridge : public QObject {
    Q_OBJECT
public:
    TQtUiBridge();
    ~TQtUiBridge() override;

private:
    struct TWakeFd;
    std::shared_ptr<TWakeFd> FWake;
    QSocketNotifier* FNotifier = nullptr;
};

// Wraps a handler so that no exception ever leaves it into Qt: anything
// thrown goes to the application-wide exception handler. The signal's own
// arguments, if any, are not passed on.
template <typename F>
auto Guarded(F fn) {
    return [fn = std::move(fn)](auto&&...) {
        try {
            fn();
        } catch (...) {
            Application().HandleException(std::current_exception());
        }
    };
}
