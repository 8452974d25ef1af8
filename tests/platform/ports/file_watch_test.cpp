// The watch on the port map as the port list sets it up: the map, and its
// folder for the map's entry. What a user or another program does beside it
// is a change or none, and watching the same paths again after each reading,
// as the list does, is never one: that would read the map for ever.

#include "platform/ports/FileWatch.h"

#include "common/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

TEST(FileWatch, OnlyTheMapsOwnChangesCountAndWatchingAgainIsNone) {
    const testcommon::TTempFolder home{"zelvik-watch"};
    const std::string config = home.File("config"), folder = config + "/zelvik", map = folder + "/ports.conf";
    // What the port list watches for the map where it stands now.
    auto paths = [&] {
        return fs::is_directory(folder) ? std::vector<TWatchedPath>{{map, ""}, {folder, "ports.conf"}}
                                        : std::vector<TWatchedPath>{{map, ""}, {config, "zelvik"}};
    };
    auto write = [](const std::string& path, const std::string& text, std::ios::openmode mode = std::ios::out) {
        std::ofstream(path, mode) << text;
    };
    const struct {
        const char* what;
        std::function<void()> act;
        bool changed;
    } cases[] = {
        {"nothing done", [] {}, false},
        {"a comment appended", [&] { write(map, "# x\n", std::ios::app); }, true},
        {"replaced by a rename, as an editor saves",
         [&] {
             write(map + ".new", "COM9=/dev/pts/9\n");
             fs::rename(map + ".new", map);
         },
         true},
        {"its mode changed", [&] { fs::permissions(map, fs::perms::owner_read, fs::perm_options::remove); }, true},
        {"an editor's swap file beside it", [&] { write(folder + "/.ports.conf.swp", "swap"); }, false},
        {"the lock beside it opened by a writer",
         [&] { ::close(::open((map + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)); }, false},
        {"read", [&] { std::ifstream(map).get(); }, false},
        {"removed", [&] { fs::remove(map); }, true},
        {"made anew", [&] { write(map, "COM7=cable:zelvik:A\n"); }, true},
        {"its folder removed", [&] { fs::remove_all(folder); }, true},
        {"another folder made beside where it was", [&] { fs::create_directories(config + "/other"); }, false},
        {"its folder made again", [&] { fs::create_directories(folder); }, true},
        {"made in the folder made again", [&] { write(map, "COM7=cable:zelvik:A\n"); }, true},
    };
    fs::create_directories(folder);
    write(map, "COM8=cable:zelvik:B\n");
    TFileWatch watch;
    ASSERT_GE(watch.Fd(), 0);
    watch.Watch(paths());
    EXPECT_FALSE(watch.Drain());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        EXPECT_EQ(watch.Drain(), c.changed);
        // Read again, and watched where it stands now: no change of its own,
        // whatever the watches before saw last.
        watch.Watch(paths());
        EXPECT_FALSE(watch.Drain());
        watch.Watch(paths());
        EXPECT_FALSE(watch.Drain());
    }

    // Watching elsewhere: the old map's changes are no longer seen.
    const std::string other = home.File("elsewhere.conf");
    write(other, "");
    watch.Watch({{other, ""}});
    EXPECT_FALSE(watch.Drain());
    write(map, "# x\n", std::ios::app);
    EXPECT_FALSE(watch.Drain());
    write(other, "# x\n", std::ios::app);
    EXPECT_TRUE(watch.Drain());
    watch.Watch({});
    write(other, "# x\n", std::ios::app);
    EXPECT_FALSE(watch.Drain());
}

}  // namespace
