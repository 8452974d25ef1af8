/*
 * Checks TFileSaver. Save takes the text for a file, Flush(timeout) is waited on before reading
 * the file back, and LastError keeps the text of the last failed write.
 */
#include "support/FileSaver.h"

#include "common/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FileSaver, WritesTheLatestTextOfEachFileBeforeItGoes) {
    testcommon::TTempFolder folder("saver");
    {
        TFileSaver saver;
        // Each file gets fifty texts in turn, yet only the last must land, and the folders a and
        // a/b are not made beforehand.
        for (int i = 0; i < 50; ++i) {
            saver.Save(folder.File("a/one.txt"), "one " + std::to_string(i));
            saver.Save(folder.File("a/b/two.txt"), "two " + std::to_string(i));
        }
        // Left for the destructor.
    }
    EXPECT_EQ(ReadFile(folder.File("a/one.txt")), "one 49");
    EXPECT_EQ(ReadFile(folder.File("a/b/two.txt")), "two 49");
}

TEST(FileSaver, TellsWhyASaveFailed) {
    testcommon::TTempFolder folder("saver");
    // A plain file named "plain" makes its path unusable as a folder, so the save below fails, and
    // the system's reason follows the path.
    std::ofstream(folder.File("plain")) << "x";
    TFileSaver saver;
    EXPECT_EQ(saver.LastError(), "");
    saver.Save(folder.File("plain/under/file.txt"), "text");
    ASSERT_TRUE(saver.Flush(10s));
    EXPECT_EQ(saver.LastError(), folder.File("plain/under/file.txt") + ": Not a directory");
    // A later save that works leaves the failure told.
    saver.Save(folder.File("good.txt"), "text");
    ASSERT_TRUE(saver.Flush(10s));
    EXPECT_EQ(ReadFile(folder.File("good.txt")), "text");
}

}  // namespace
