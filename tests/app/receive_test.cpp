// The dump: received bytes in the list and the port log file. Panel A's
// port is the slave of a pseudo-terminal pair; the test writes into the
// master as the device at the other end of the line.

#include "window_fixture.h"

#include "app/DumpLine.h"
#include "common/PtyPair.h"
#include "platform/system/Application.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ReceiveTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        setenv("ZELVIK_COM7", FPty.SlavePath().c_str(), 1);
        Form->PanelA().pnum->setText(QStringLiteral("7"));
        Form->PanelA().Open->click();
        ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().front());
    }

    void TearDown() override {
        Form->PanelA().Close->click();
        unsetenv("ZELVIK_COM7");
        WindowTest::TearDown();
    }

    void Send(const std::string& bytes) { ASSERT_TRUE(FPty.Send(bytes)); }

    // Stops the port's own events from reading, so that the test can call
    // the handler with counts of its choice once the bytes are queued.
    void TakeOverEvents() { Form->Port1->OnDataReceived = nullptr; }
    void Queue(const std::string& bytes) {
        const int32_t before = Form->Port1->InBufUsed();
        ASSERT_NO_FATAL_FAILURE(Send(bytes));
        ASSERT_TRUE(WaitUntil([&] {
            return Form->Port1->InBufUsed() >= before + static_cast<int32_t>(bytes.size());
        }));
    }

    testcommon::TPtyPair FPty{{.Raw = true}};
};

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        out += digits[static_cast<uint8_t>(c) >> 4];
        out += digits[static_cast<uint8_t>(c) & 15];
        out += ' ';
    }
    return out;
}

std::string Pattern(size_t n, char first = 'a') {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
    return s;
}

TEST_F(ReceiveTest, LinesPerEvent) {
    TakeOverEvents();
    // Bytes of each event; line lengths that must result.
    const struct {
        std::vector<size_t> Events;
        std::vector<size_t> Lines;
    } cases[] = {
        {{0}, {}},
        {{16}, {16}},
        {{17}, {16, 1}},
        {{40}, {16, 16, 8}},
        {{8, 8}, {8, 8}},
    };
    for (const auto& c : cases) {
        Form->PanelA().LOG->clear();
        std::string all;
        for (size_t n : c.Events) {
            const std::string bytes = Pattern(n, static_cast<char>('A' + all.size() % 26));
            ASSERT_NO_FATAL_FAILURE(Queue(bytes));
            Form->Port1DataReceived(nullptr, static_cast<int32_t>(n));
            all += bytes;
        }
        const auto lines = Lines(Form->PanelA().LOG);
        ASSERT_EQ(lines.size(), c.Lines.size());
        size_t at = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const size_t k = c.Lines[i];
            const std::string part = all.substr(at, k);
            at += k;
            EXPECT_TRUE(IsDumpLine(lines[i])) << lines[i];
            EXPECT_EQ(lines[i].size(), 65 + k);
            EXPECT_EQ(lines[i].substr(15), Hex(part) + std::string(48 - 3 * k, ' ') + "| " + part);
        }
        EXPECT_EQ(LineBytes1, 0);
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ReceiveTest, ShowAndWriteSwitches) {
    TakeOverEvents();
    const struct {
        bool NoShow;
        bool Write;
        size_t ListLines;
        size_t FileBytes;
    } cases[] = {
        {false, false, 1, 0},
        {false, true, 1, 53},
        {true, true, 0, 53},
        {true, false, 0, 0},
    };
    for (const auto& c : cases) {
        Form->PanelA().LOG->clear();
        unlink("port7.txt");
        Form->PanelA().NOSCR->setChecked(c.NoShow);
        Form->PanelA().TOLOG->setChecked(c.Write);
        ASSERT_NO_FATAL_FAILURE(Queue("abc"));
        Form->Port1DataReceived(nullptr, 3);
        EXPECT_EQ(Lines(Form->PanelA().LOG).size(), c.ListLines);
        EXPECT_EQ(ReadFileBytes("port7.txt").size(), c.FileBytes);
        EXPECT_EQ(Form->Port1->InBufUsed(), 0) << "read and dropped in any case";
    }
    // The file name follows the edit's text at each record, not the open
    // port's number.
    Form->PanelA().TOLOG->setChecked(true);
    Form->PanelA().pnum->setText(QStringLiteral("12"));
    ASSERT_NO_FATAL_FAILURE(Queue("d"));
    Form->Port1DataReceived(nullptr, 1);
    EXPECT_EQ(ReadFileBytes("port12.txt"), "64 " + std::string(45, ' ') + "| d");

    // The edit is free text: a name that would leave the working directory
    // writes nothing, and the list goes on as before.
    Form->PanelA().NOSCR->setChecked(false);
    Form->PanelA().LOG->clear();
    mkdir("sub", 0755);
    unlink("sub/x.txt");
    Form->PanelA().pnum->setText(QStringLiteral("/../sub/x"));
    ASSERT_NO_FATAL_FAILURE(Queue("e"));
    Form->Port1DataReceived(nullptr, 1);
    EXPECT_EQ(access("sub/x.txt", F_OK), -1);
    EXPECT_EQ(Lines(Form->PanelA().LOG).size(), 1u);
}

TEST(PortLogName, NamesOnlyFilesOfTheWorkingDirectory) {
    EXPECT_EQ(PortLogFileName(QStringLiteral("1")), "port1.txt");
    EXPECT_EQ(PortLogFileName(QStringLiteral(" 7")), "port 7.txt");
    EXPECT_EQ(PortLogFileName(QStringLiteral("..")), "port...txt");
    EXPECT_EQ(PortLogFileName(QStringLiteral("1/../../etc/x")), "");
    EXPECT_EQ(PortLogFileName(QString(QChar(0))), "");
    EXPECT_EQ(PortLogFileName(QString(252, QChar(u'9'))), "");
    EXPECT_EQ(PortLogFileName(QString(251, QChar(u'9'))).size(), 259u);
}

TEST_F(ReceiveTest, ListIsEmptiedWhenLongerThanTheLimit) {
    TakeOverEvents();
    // 32000 characters: kept, the new line goes after them.
    const std::string line(98, 'x');
    std::string text;
    for (int i = 0; i < 320; ++i) text += line + "\r\n";
    Form->PanelA().LOG->SetText(text);
    ASSERT_EQ(Form->PanelA().LOG->Length(), 32000);
    ASSERT_NO_FATAL_FAILURE(Queue("z"));
    Form->Port1DataReceived(nullptr, 1);
    EXPECT_EQ(Lines(Form->PanelA().LOG).size(), 321u);

    // One more: emptied before the event's lines are added.
    Form->PanelA().LOG->SetText(text + "y");
    ASSERT_EQ(Form->PanelA().LOG->Length(), 32001);
    ASSERT_NO_FATAL_FAILURE(Queue("z"));
    Form->Port1DataReceived(nullptr, 1);
    ASSERT_EQ(Lines(Form->PanelA().LOG).size(), 1u);
    EXPECT_TRUE(IsDumpLine(Lines(Form->PanelA().LOG)[0]));

    // Count 0 still runs the test.
    Form->PanelA().LOG->SetText(text + "y");
    Form->Port1DataReceived(nullptr, 0);
    EXPECT_EQ(Form->PanelA().LOG->Text(), "");
}

TEST_F(ReceiveTest, ReadErrorDropsTheUnfinishedLineButKeepsItsCount) {
    TakeOverEvents();
    Form->PanelA().TOLOG->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(Queue(Pattern(19)));
    // 16 make a line; then 3 are read and the fourth read fails.
    EXPECT_THROW(Form->Port1DataReceived(nullptr, 20), EAfComPortError);
    ASSERT_EQ(Lines(Form->PanelA().LOG).size(), 1u);
    EXPECT_EQ(ReadFileBytes("port7.txt").size(), 66u);
    EXPECT_EQ(LineBytes1, 3);

    // The next line is completed after 13 bytes.
    ASSERT_NO_FATAL_FAILURE(Queue(Pattern(14, 'A')));
    Form->Port1DataReceived(nullptr, 14);
    const auto lines = Lines(Form->PanelA().LOG);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].size(), 65u + 13u);
    EXPECT_EQ(lines[2].size(), 65u + 1u);
}

TEST_F(ReceiveTest, EveryByteValueReachesListAndFileUnchanged) {
    // Through the port's own events this time, in whatever pieces they come.
    Form->PanelA().TOLOG->setChecked(true);
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    ASSERT_NO_FATAL_FAILURE(Send(all));
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, all.size()));
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), all);

    // The file: records one after the other, no line ends; each record's
    // character column holds the bytes themselves but for the seven that
    // become ".".
    const std::string log = ReadFileBytes("port7.txt");
    std::string hexBytes, chars;
    size_t at = 0;
    while (at < log.size()) {
        size_t k = 0;
        while (k < 16 && log[at + 3 * k] != ' ') ++k;
        ASSERT_GT(k, 0u);
        const std::string record = log.substr(at, 50 + k);
        hexBytes += record.substr(0, 3 * k);
        chars += record.substr(50);
        at += 50 + k;
    }
    EXPECT_EQ(at, log.size());
    EXPECT_EQ(hexBytes, Hex(all));
    std::string expected = all;
    for (char& c : expected)
        if (c == 0 || c == 7 || c == 8 || c == 9 || c == 10 || c == 13 || c == 127) c = '.';
    EXPECT_EQ(chars, expected);

    // The list shows the same bytes in its 8-bit text.
    std::string listChars;
    for (const auto& line : Lines(Form->PanelA().LOG)) listChars += line.substr(65);
    EXPECT_EQ(listChars, expected);
}

}  // namespace
