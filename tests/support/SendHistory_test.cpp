/*
 * Checks TSendHistory, which loads its file in the constructor, puts each Add at the front and
 * writes the file through its Saver. Entries are newest first, each held once and capped in
 * number. ParseHistory reads the file's text, and StateFolder with StateFilePath choose where the
 * file lives.
 */
#include "support/SendHistory.h"

#include "common/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Entries = std::vector<std::string>;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(SendHistory, KeepsAnyBytesAcrossRuns) {
    testcommon::TTempFolder folder("history");
    // The state folder is made on the first save.
    const std::string path = folder.File("state/zelvik/historia.txt");
    // The entries hold a carriage return, a zero byte, backslashes, a line break and bytes above
    // 127, and all of them must come back unchanged.
    const Entries sent = {"AT\r", std::string("a\0b", 3), "C:\\n\\r", "two\r\nlines", "\xB9\xEA\xFF"};
    {
        TSendHistory history(path);
        EXPECT_TRUE(history.Entries().empty());
        for (const std::string& s : sent) history.Add(s);
        ASSERT_TRUE(history.Saver().Flush(10s));
        EXPECT_EQ(history.Saver().LastError(), "");
    }
    EXPECT_EQ(TSendHistory(path).Entries(), Entries(sent.rbegin(), sent.rend()));
    // One line per entry, with its breaks and backslashes escaped.
    EXPECT_EQ(ReadFile(path), "\xB9\xEA\xFF\ntwo\\r\\nlines\nC:\\\\n\\\\r\na\0b\nAT\\r\n"s);
    // The user's alone, and no temporary file left beside it.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.File("state/zelvik").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.File("state/zelvik")),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(SendHistory, KeepsTheLastHundredNewestFirstEachOnce) {
    testcommon::TTempFolder folder("history");
    const std::string path = folder.File("historia.txt");
    TSendHistory history(path);
    // 105 adds against a cap of 100 drop e0 to e4, the oldest.
    for (int i = 0; i < 105; ++i) history.Add("e" + std::to_string(i));
    ASSERT_EQ(history.Entries().size(), 100u);
    EXPECT_EQ(history.Entries().front(), "e104");
    EXPECT_EQ(history.Entries().back(), "e5");

    // Sent again: to the front, the others keep their order.
    history.Add("e50");
    ASSERT_EQ(history.Entries().size(), 100u);
    EXPECT_EQ(history.Entries()[0], "e50");
    EXPECT_EQ(history.Entries()[1], "e104");
    EXPECT_EQ(std::count(history.Entries().begin(), history.Entries().end(), "e50"), 1);
    EXPECT_EQ(history.Entries().back(), "e5");
    // An empty text is not added, so e50 stays first.
    history.Add("");
    EXPECT_EQ(history.Entries()[0], "e50");

    ASSERT_TRUE(history.Saver().Flush(10s));
    EXPECT_EQ(TSendHistory(path).Entries(), history.Entries());
    // A smaller capacity keeps the newest.
    EXPECT_EQ(TSendHistory(path, 2).Entries(), Entries({"e50", "e104"}));
}

TEST(SendHistory, ADamagedFileGivesWhatReadsWell) {
    // A line counts only when a line feed ends it and its escapes read well. An unknown escape
    // such as backslash-x, or a backslash at the end, drops that line. Empty lines are skipped,
    // and a repeat keeps its first place.
    const struct {
        const char* name;
        std::string text;
        Entries entries;
    } kCases[] = {
        {"empty", "", {}},
        {"last line cut", "a\nb", {"a"}},
        {"bad escapes", "a\n\\x\nb\\\nc\n", {"a", "c"}},
        {"empty lines and repeats", "a\n\n\na\nb\n", {"a", "b"}},
        {"binary", std::string("\0\xFF\n\n\x01", 5), {std::string("\0\xFF", 2)}},
    };
    testcommon::TTempFolder folder("history");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.File(c.name);
        WriteFile(path, c.text);
        EXPECT_EQ(TSendHistory(path).Entries(), c.entries);
    }
    std::string many;
    for (int i = 0; i < 150; ++i) many += std::to_string(i) + "\n";
    // 150 lines give 100 entries, so ParseHistory applies the limit while reading.
    EXPECT_EQ(ParseHistory(many, 100).size(), 100u);

    // No file, a folder, a FIFO with no writer: an empty history, at once.
    EXPECT_TRUE(TSendHistory(folder.File("missing")).Entries().empty());
    EXPECT_TRUE(TSendHistory(folder.Sub("folder")).Entries().empty());
    ASSERT_EQ(::mkfifo(folder.File("fifo").c_str(), 0600), 0);
    // Opening a FIFO with no writer for reading in the usual blocking way would wait, so the empty
    // result here shows the constructor does not wait.
    EXPECT_TRUE(TSendHistory(folder.File("fifo")).Entries().empty());
    // In memory only.
    TSendHistory memory("");
    memory.Add("x");
    EXPECT_EQ(memory.Entries(), Entries({"x"}));
}

TEST(SendHistory, StateFolderFollowsTheXdgRules) {
    const struct {
        const char* xdg;
        const char* home;
        const char* folder;
    } kCases[] = {
        {"/s", "/h", "/s/zelvik"},
        {nullptr, "/h", "/h/.local/state/zelvik"},
        {"", "/h", "/h/.local/state/zelvik"},
        {"relative", "/h", "/h/.local/state/zelvik"},
        {nullptr, nullptr, ""},
        {nullptr, "relative", ""},
    };
    // The XDG value is used only when it is an absolute path. Otherwise HOME, which must itself be
    // absolute, gets .local/state added, and with neither the folder is empty.
    for (const auto& c : kCases) EXPECT_EQ(StateFolder(c.xdg, c.home), c.folder);
    // The tests' main gives each program a state folder of its own.
    EXPECT_EQ(StateFilePath(kHexHistoryFile), std::string(std::getenv("XDG_STATE_HOME")) + "/zelvik/historia-hex.txt");
}

}  // namespace
