#pragma once
// The application object: the title, the application-wide exception handler
// with its error box, and the mouse cursor. The toolkit supplies the actual
// box and cursor through TApplicationUi.

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

enum class TCursor : uint8_t { crDefault, crHourGlass };

class TApplicationUi {
public:
    virtual ~TApplicationUi() = default;
    // A modal box with an error icon and one OK button.
    virtual void ShowErrorBox(const std::string& caption, const std::string& text) = 0;
    virtual void SetCursor(TCursor cursor) = 0;
};

// The text of the error box: the message with a full stop appended unless it
// is empty or its last character's code is at most that of "." (2Eh).
std::string ErrorBoxText(std::string_view message);

class TApplication {
public:
    static TApplication& Instance();

    std::string Title() const;
    void SetTitle(std::string title);

    // Installs the toolkit's box and cursor; null restores the default,
    // which writes errors to standard error and keeps the cursor in memory.
    // Returns the interface it replaced.
    TApplicationUi* SetUi(TApplicationUi* ui);

    // The application-wide exception handler: EAbort is dropped silently,
    // any other exception shows the error box captioned with the title.
    void HandleException(std::exception_ptr e);
    // Shows one exception in the error box (the standard exception box).
    void ShowException(std::exception_ptr e);

    TCursor Cursor() const;
    void SetCursor(TCursor cursor);

private:
    TApplication() = default;
    mutable std::mutex FLock;
    std::string FTitle;
    TApplicationUi* FUi = nullptr;
    TCursor FCursor = TCursor::crDefault;
};

inline TApplication& Application() { return TApplication::Instance(); }
