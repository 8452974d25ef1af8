#include "app_test_support.h"

#include "app/QtPlatform.h"
#include "app/ToolkitPolish.h"
#include "platform/system/Application.h"
#include "platform/system/UiThread.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <QStyleFactory>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

QApplication* gApp = nullptr;
TQtUiBridge* gBridge = nullptr;

// Takes the application down after the last test, while the program can
// still do so in order.
class TAppEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete gBridge;
        gBridge = nullptr;
        delete gApp;
        gApp = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new TAppEnvironment);

}  // namespace

QApplication& TestApp() {
    if (!gApp) {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "zelvik-test";
        static char* argv[] = {name, nullptr};
        gApp = new QApplication(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        InstallToolkitPolish(*gApp);
        Application().SetTitle("Zelvik v.1.4.");
        // The queue is served by Qt's loop from here on.
        gBridge = new TQtUiBridge;
    }
    return *gApp;
}

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs) return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(1000);
    }
    return true;
}

bool DrainUiQueue(int timeoutMs) {
    // The queue runs in order: once this call has run, so has every one
    // queued before it. Shared, as it may run after a time-out.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    TUiThread::Instance().Post([ran] { ran->store(true); });
    return WaitUntil([&] { return ran->load(); }, timeoutMs);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }
