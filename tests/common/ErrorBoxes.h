#pragma once
// The error boxes of a test program, recorded instead of shown. The test
// main installs the recorder before any test runs, so an error that reaches
// the application-wide handler is there for the test to check; a test that
// installs a user interface of its own puts the one it replaced back.

#include "platform/system/Application.h"

#include <mutex>
#include <string>
#include <vector>

namespace testcommon {

struct TShownError {
    std::string Caption;
    std::string Text;
};

class TErrorBoxRecorder : public TApplicationUi {
public:
    void ShowErrorBox(const std::string& caption, const std::string& text) override;
    // The application keeps the cursor itself.
    void SetCursor(TCursor) override {}

    std::vector<TShownError> Shown() const;
    void Clear();

private:
    mutable std::mutex FLock;
    std::vector<TShownError> FShown;
};

// The program's one recorder, installed as the application's interface.
TErrorBoxRecorder& ErrorBoxes();
void InstallErrorBoxRecorder();

// Every error box shown since the last clear, as caption and text.
inline std::vector<TShownError> ShownErrors() { return ErrorBoxes().Shown(); }
inline void ClearShownErrors() { ErrorBoxes().Clear(); }

}  // namespace testcommon
