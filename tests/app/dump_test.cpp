/*
 * Checks the fixed-width dump record that TDumpLine builds one byte at a time: a hex column padded
 * to 48 characters, then "| ", then one character per byte, with some control bytes and '.' shown
 * as dots. It also checks the time stamp prefix and that the local clock agrees with the system
 * time. Finally it checks that SysLog appends records to a file with nothing between them and
 * stays silent when the file cannot be written.
 */
#include "app/DumpLine.h"

#include "app_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Each byte goes through Add as unsigned, so bytes above 0x7F keep their value in the record.
std::string RecordOf(const std::string& bytes) {
    TDumpLine line;
    for (char c : bytes) line.Add(static_cast<uint8_t>(c));
    return std::string(line.Record());
}

TEST(DumpLine, RecordIsPaddedHexSeparatorAndCharacters) {
    // Four bytes: 12 hex characters, 36 blanks, "| ", two letters, two dots.
    EXPECT_EQ(RecordOf("AB\r\n"), "41 42 0D 0A " + std::string(36, ' ') + "| AB..");
    EXPECT_EQ(RecordOf("AB\r\n").size(), 54u);

    // Sixteen bytes fill the hex column exactly, the last blank included.
    const std::string full = "0123456789ABCDEF";
    const std::string rec = RecordOf(full);
    // Sixteen bytes make 48 hex-column characters, 2 separator characters and 16 shown characters,
    // 66 in all: the 81-character list line less its 15-character time stamp.
    EXPECT_EQ(rec.size(), 81u - 15u);
    EXPECT_EQ(rec.substr(45, 5), "46 | ");
    EXPECT_EQ(rec.substr(50), full);

    // One byte takes 3 hex-column characters and 45 blanks to reach the 48-wide column; 0xFF is
    // shown as itself.
    EXPECT_EQ(RecordOf("\xff"), "FF " + std::string(45, ' ') + "| \xff");
}

TEST(DumpLine, CharacterColumn) {
    const struct {
        uint8_t Byte;
        char Shown;
    } cases[] = {
        {0x00, '.'}, {0x07, '.'}, {0x08, '.'}, {0x09, '.'}, {0x0A, '.'}, {0x0D, '.'},
        {0x7F, '.'}, {0x2E, '.'}, {0x01, '\x01'}, {0x0B, '\x0b'}, {0x0C, '\x0c'},
        {0x1B, '\x1b'}, {0x80, '\x80'}, {0xB9, '\xb9'}, {0xFF, '\xff'},
    };
    for (const auto& c : cases) {
        TDumpLine line;
        line.Add(c.Byte);
        // Only one byte was added, so its shown character is the record's last one.
        EXPECT_EQ(line.Record().back(), c.Shown) << int(c.Byte);
    }
}

TEST(DumpLine, ClearStartsANewLine) {
    TDumpLine line;
    line.Add('x');
    EXPECT_FALSE(line.Empty());
    line.Clear();
    EXPECT_TRUE(line.Empty());
    line.Add('y');
    EXPECT_EQ(line.Record(), "79 " + std::string(45, ' ') + "| y");
}

TEST(DumpLine, TimeStamp) {
    QString s;
    AppendTimeStamp(s, QTime(14, 3, 7, 125), QChar(u':'));
    EXPECT_EQ(s, QStringLiteral("14:03:07.125 | "));
    s.clear();
    AppendTimeStamp(s, QTime(0, 0, 0, 5), QChar(u'.'));
    EXPECT_EQ(s, QStringLiteral("00.00.00.005 | "));
    EXPECT_EQ(s.size(), 15);
}

TEST(DumpLine, LocalClockAgreesWithTheSystemTime) {
    // Read twice around the clock: the clock's time lies between them
    // (unless midnight passes in between, when the test is not telling).
    const QTime before = QTime::currentTime();
    const QTime now = TLocalClock().Now();
    const QTime after = QTime::currentTime();
    if (after < before) GTEST_SKIP() << "midnight passed";
    EXPECT_LE(before.msecsSinceStartOfDay() - 1, now.msecsSinceStartOfDay());
    EXPECT_LE(now.msecsSinceStartOfDay(), after.msecsSinceStartOfDay() + 1);
}

TEST(SysLog, CreatesThenAppendsWithNothingBetween) {
    testcommon::TTempFolder dir{"zelvik-app"};
    const std::string f = dir.File("port1.txt");
    SysLog(f, RecordOf(std::string(16, 'a')));
    // A 16-byte record is 66 bytes, so the new file holds exactly that record.
    EXPECT_EQ(ReadFileBytes(f).size(), 66u);
    SysLog(f, RecordOf(std::string(16, 'b')));
    SysLog(f, RecordOf("ccc"));
    const std::string log = ReadFileBytes(f);
    // Three bytes give 48 + 2 + 3 = 53; the exact sum shows that nothing was written between the
    // records.
    EXPECT_EQ(log.size(), 66u + 66u + 53u);
    EXPECT_EQ(log.find('\n'), std::string::npos);
    EXPECT_EQ(log.find('\r'), std::string::npos);
}

TEST(SysLog, FailuresAreSilent) {
    testcommon::TTempFolder dir{"zelvik-app"};
    // A directory cannot be opened as a file; a missing folder cannot hold one.
    EXPECT_NO_THROW(SysLog(dir.Path(), "x"));
    EXPECT_NO_THROW(SysLog(dir.File("missing/port1.txt"), "x"));
    EXPECT_FALSE(FileExists(dir.File("missing/port1.txt")));
}

}  // namespace
