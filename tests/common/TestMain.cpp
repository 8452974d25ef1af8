// The entry of every test program. Before any test runs, the program gets a
// home of its own beside it in the build folder (HOME, the XDG folders and
// a runtime folder with mode 0700), so that no test, and nothing a test
// starts, reads or writes the user's settings, caches or runtime sockets.
// Error boxes are recorded for the tests to check (common/ErrorBoxes.h).

#include "common/ErrorBoxes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace {

void UseOwnHome() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path home = fs::read_symlink("/proc/self/exe", ec).parent_path() / "test-home";
    if (ec) return;
    const struct {
        const char* variable;
        const char* folder;
    } kFolders[] = {{"XDG_CONFIG_HOME", "config"},
                    {"XDG_CACHE_HOME", "cache"},
                    {"XDG_DATA_HOME", "data"},
                    {"XDG_STATE_HOME", "state"},
                    {"XDG_RUNTIME_DIR", "run"}};
    for (const auto& f : kFolders) {
        fs::create_directories(home / f.folder, ec);
        setenv(f.variable, (home / f.folder).c_str(), 1);
    }
    chmod((home / "run").c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    UseOwnHome();
    testcommon::InstallErrorBoxRecorder();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
