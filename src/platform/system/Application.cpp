/*
 * Singleton holding the title, the installed UI and the cursor under one lock. Error reporting and
 * cursor changes copy what they need under the lock, then call the UI after releasing it. With no
 * UI installed, errors go to standard error.
 */
#include "platform/system/Application.h"

#include "platform/system/Exceptions.h"

#include <cstdio>
#include <utility>

// The unsigned cast counts bytes above 7Fh as above '.'. "Done" becomes "Done.", while "Done." and
// "Failed!" ('!' is 21h) stay as they are.
std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text.push_back('.');
    return text;
}

TApplication& TApplication::Instance() {
    static TApplication app;
    return app;
}

std::string TApplication::Title() const {
    std::lock_guard<std::mutex> lk(FLock);
    return FTitle;
}

void TApplication::SetTitle(std::string title) {
    std::lock_guard<std::mutex> lk(FLock);
    FTitle = std::move(title);
}

TApplicationUi* TApplication::SetUi(TApplicationUi* ui) {
    std::lock_guard<std::mutex> lk(FLock);
    return std::exchange(FUi, ui);
}

// Rethrowing is how the dynamic type is tested: EAbort and its subclasses are dropped, and
// anything else falls through to the box.
void TApplication::HandleException(std::exception_ptr e) {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const EAbort&) {
        return;
    } catch (...) {
    }
    ShowException(e);
}

// The lock is not held while the UI runs, so a modal box blocks no other caller of Title or
// SetCursor.
void TApplication::ShowException(std::exception_ptr e) {
    if (!e) return;
    std::string caption, text = ErrorBoxText(ExceptionMessage(e));
    TApplicationUi* ui;
    {
        std::lock_guard<std::mutex> lk(FLock);
        caption = FTitle;
        ui = FUi;
    }
    if (ui) ui->ShowErrorBox(caption, text);
    else std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

TCursor TApplication::Cursor() const {
    std::lock_guard<std::mutex> lk(FLock);
    return FCursor;
}

// The cursor is stored even when no UI is installed.
void TApplication::SetCursor(TCursor cursor) {
    TApplicationUi* ui;
    {
        std::lock_guard<std::mutex> lk(FLock);
        FCursor = cursor;
        ui = FUi;
    }
    if (ui) ui->SetCursor(cursor);
}
