// The private runtime folder the program makes where the session set none.

#include "app/RuntimeDir.h"
#include "app_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

// Each test starts with XDG_RUNTIME_DIR unset; the value found at start is put back afterwards.
class RuntimeDir : public ::testing::Test {
protected:
    void SetUp() override {
        const char* v = std::getenv("XDG_RUNTIME_DIR");
        FSaved = v ? v : "";
        unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override { setenv("XDG_RUNTIME_DIR", FSaved.c_str(), 1); }

    // lstat reports a symbolic link's own mode, not its target's, and a missing path leaves the
    // mode at 0.
    static mode_t Mode(const std::string& path) {
        struct stat st{};
        lstat(path.c_str(), &st);
        return st.st_mode;
    }
    // For example, with effective uid 1000 this is the base folder plus "/zelvik-runtime-1000".
    std::string Expected() const { return Base.Path() + "/zelvik-runtime-" + std::to_string(geteuid()); }

    testcommon::TTempFolder Base{"zelvik-app"};

private:
    std::string FSaved;
};

TEST_F(RuntimeDir, ASetVariableIsKept) {
    setenv("XDG_RUNTIME_DIR", "/somewhere/else", 1);
    EXPECT_EQ(EnsureRuntimeDir(Base.Path()), "/somewhere/else");
    EXPECT_STREQ(std::getenv("XDG_RUNTIME_DIR"), "/somewhere/else");
    // An empty base shows no folder was made when the variable was already set.
    EXPECT_TRUE(std::filesystem::is_empty(Base.Path()));
}

TEST_F(RuntimeDir, UnsetOrEmptyGetsAPrivateFolderReusedNextTime) {
    // A null pointer stands for an unset variable; both it and an empty value must lead to the
    // same folder.
    for (const char* before : {static_cast<const char*>(nullptr), ""}) {
        if (before)
            setenv("XDG_RUNTIME_DIR", before, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        // The second round finds the folder the first round made, since the base is not cleared
        // between rounds.
        EXPECT_EQ(EnsureRuntimeDir(Base.Path()), Expected());
        ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
        EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), Expected());
        EXPECT_TRUE(S_ISDIR(Mode(Expected())));
        EXPECT_EQ(Mode(Expected()) & 0777, 0700u);
    }
}

// What may lie in the folder's place: none of it is used or changed.
TEST_F(RuntimeDir, AnythingButAPrivateFolderOfOursIsPassedOver) {
    struct Case {
        const char* what;
        std::function<void(const std::string& place, const std::string& elsewhere)> make;
    };
    const Case cases[] = {
        {"a folder others may enter",
         [](const std::string& place, const std::string&) {
             // mkdir's mode is cut by the umask, so chmod sets the group and other bits for
             // certain.
             mkdir(place.c_str(), 0700);
             chmod(place.c_str(), 0755);
         }},
        {"a link to a private folder",
         [](const std::string& place, const std::string& elsewhere) {
             mkdir(elsewhere.c_str(), 0700);
             // A failing ASSERT here leaves only the lambda; ASSERT_NO_FATAL_FAILURE below carries
             // it to the test.
             ASSERT_EQ(symlink(elsewhere.c_str(), place.c_str()), 0);
         }},
        {"a plain file", [](const std::string& place, const std::string&) { close(creat(place.c_str(), 0600)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets an empty base, so nothing from the case before stays in the place.
        std::filesystem::remove_all(Base.Path());
        std::filesystem::create_directory(Base.Path());
        unsetenv("XDG_RUNTIME_DIR");
        ASSERT_NO_FATAL_FAILURE(c.make(Expected(), Base.File("elsewhere")));
        const mode_t before = Mode(Expected());
        const std::string got = EnsureRuntimeDir(Base.Path());
        ASSERT_FALSE(got.empty());
        EXPECT_NE(got, Expected());
        // rfind at position 0 checks only that the path starts with the prefix.
        EXPECT_EQ(got.rfind(Base.Path() + "/zelvik-runtime-", 0), 0u) << got;
        EXPECT_EQ(Mode(got) & 0777, 0700u);
        // The thing in the place keeps its mode and type, so it was not changed.
        EXPECT_EQ(Mode(Expected()), before);
    }
}

}  // namespace
