#include "common/ErrorBoxes.h"

#include <cstdio>

namespace testcommon {

void TErrorBoxRecorder::ShowErrorBox(const std::string& caption, const std::string& text) {
    {
        std::lock_guard<std::mutex> lk(FLock);
        FShown.push_back({caption, text});
    }
    // As the application does without an interface: a failing test's log
    // shows the error where it came.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

std::vector<TShownError> TErrorBoxRecorder::Shown() const {
    std::lock_guard<std::mutex> lk(FLock);
    return FShown;
}

void TErrorBoxRecorder::Clear() {
    std::lock_guard<std::mutex> lk(FLock);
    FShown.clear();
}

TErrorBoxRecorder& ErrorBoxes() {
    // Never destroyed: the application may still hold it at exit.
    static auto* recorder = new TErrorBoxRecorder;
    return *recorder;
}

void InstallErrorBoxRecorder() { Application().SetUi(&ErrorBoxes()); }

}  // namespace testcommon
