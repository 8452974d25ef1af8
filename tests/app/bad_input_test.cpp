// What a user can type or choose wrongly: numbers in every field, devices
// that are missing or busy, a log folder that takes no file, a save path in
// a missing folder, a list grown past its limit. Each gets its outcome, the
// program keeps working, and what panel A has received stays in its list.
// Both panels are open on the window's virtual cable; B sends to A.

#include "far_end.h"
#include "window_fixture.h"

#include "common/ErrorBoxes.h"
#include "common/PtyPair.h"
#include "platform/system/Application.h"

#include <cctype>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class BadInputTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Every COM number a row can reach names a device of this test, never
        // one of the machine's ports.
        setenv("ZELVIK_COM7", ("cable:" + Cable + "-7:A").c_str(), 1);
        setenv("ZELVIK_COM31", ("cable:" + Cable + "-31:A").c_str(), 1);
        setenv("ZELVIK_COM65535", Dir->File("no-such-tty").c_str(), 1);
        Form->PanelA().Open->click();
        Form->PanelB().Open->click();
        ASSERT_TRUE(Form->Port1->GetActive() && Form->Port2->GetActive());
        ASSERT_NO_FATAL_FAILURE(SendFromB("received before"));
        Kept = Form->PanelA().LOG->Text();
        testcommon::ClearShownErrors();
    }
    void TearDown() override {
        Form->PanelA().Close->click();
        Form->PanelB().Close->click();
        for (const char* n : {"ZELVIK_COM7", "ZELVIK_COM8", "ZELVIK_COM9", "ZELVIK_COM31", "ZELVIK_COM65535"})
            unsetenv(n);
        WindowTest::TearDown();
    }

    // Panel B sends; waits until panel A shows the bytes.
    void SendFromB(const std::string& bytes) {
        const size_t before = DumpedBytes(Form->PanelA().LOG).size();
        Form->PanelB().SEND->SetText(bytes);
        Form->PanelB().Send->click();
        ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, before + bytes.size()));
    }
    // Panel B's port sends any bytes (a box cannot hold a NUL byte); waits
    // until panel A's port log holds `total` bytes.
    void SendLogged(const std::string& bytes, size_t total) {
        Form->Port2->WriteString(bytes);
        ASSERT_TRUE(WaitUntil([&] {
            std::string logged;
            return DecodePortLog(ReadFileBytes("port1.txt"), logged) && logged.size() >= total;
        }));
    }
    // The list still begins with what was received before the bad input,
    // and panel A still receives.
    void ExpectKeptAndWorking() {
        EXPECT_EQ(Form->PanelA().LOG->Text().substr(0, Kept.size()), Kept);
        if (!Form->Port1->GetActive()) {
            Form->PanelA().pnum->setText(QStringLiteral("1"));
            Form->PanelA().Open->click();
        }
        ASSERT_TRUE(Form->Port1->GetActive());
        const std::string before = DumpedBytes(Form->PanelA().LOG);
        ASSERT_NO_FATAL_FAILURE(SendFromB("still here"));
        EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), before + "still here");
    }

    std::string Kept;
};

TEST_F(BadInputTest, PortNumbers) {
    Form->PanelA().Close->click();
    const struct {
        const char* Text;
        const char* Error;  // empty: the port opens
        int ComNumber;      // after the click
    } cases[] = {
        // A message ending in ")" gets no full stop in the error box.
        {"", "'' is not a valid integer value.", 1},
        {"abc", "'abc' is not a valid integer value.", 1},
        {"0", "Invalid port number (COM0)", 0},
        {"-1", "Invalid port number (COM65535)", 65535},
        {"65536", "Invalid port number (COM0)", 0},
        {"65537", "", 1},
        {"2147483648", "'2147483648' is not a valid integer value.", 1},
        {" 7", "", 7},
        {"$1F", "", 31},
        {"0x", "'0x' is not a valid integer value.", 31},
        {"1 2", "'1 2' is not a valid integer value.", 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        testcommon::ClearShownErrors();
        Form->PanelA().pnum->setText(QString::fromLatin1(c.Text));
        Form->PanelA().Open->click();
        EXPECT_EQ(Form->Port1->ComNumber(), c.ComNumber);
        if (*c.Error) {
            EXPECT_EQ(Errors(), std::vector<std::string>{c.Error});
            EXPECT_FALSE(Form->Port1->GetActive());
            EXPECT_TRUE(Form->PanelA().Open->isEnabled());
            EXPECT_EQ(Application().Cursor(), TCursor::crDefault);
        } else {
            EXPECT_TRUE(Errors().empty()) << Errors().front();
            EXPECT_TRUE(Form->Port1->GetActive());
            EXPECT_FALSE(Form->PanelA().Open->isEnabled());
            Form->PanelA().Close->click();
        }
        EXPECT_EQ(Form->PanelA().LOG->Text(), Kept);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectKeptAndWorking());
}

TEST_F(BadInputTest, Periods) {
    const struct {
        const char* Text;
        bool Valid;
        uint32_t Interval;  // when valid
    } cases[] = {
        {"", false, 0},         {"abc", false, 0},       {"0", true, 0},
        {"-1", true, 0xFFFFFFFFu}, {"65536", true, 65536}, {"65537", true, 65537},
        {"2147483648", false, 0}, {" 7", true, 7},       {"$1F", true, 31},
        {"0x", false, 0},       {"1 2", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        testcommon::ClearShownErrors();
        Form->Timer2->SetInterval(1000);
        Form->PanelB().Cykl->setText(QString::fromLatin1(c.Text));
        Form->PanelB().Cen->click();
        EXPECT_TRUE(Form->PanelB().Cen->isChecked());
        if (c.Valid) {
            EXPECT_TRUE(Errors().empty()) << Errors().front();
            EXPECT_EQ(Form->Timer2->Interval(), c.Interval);
            EXPECT_TRUE(Form->Timer2->Enabled());
            EXPECT_EQ(Form->Timer2->Running(), c.Interval != 0);
        } else {
            EXPECT_EQ(Errors(), std::vector<std::string>{"'" + std::string(c.Text) +
                                                         "' is not a valid integer value."});
            EXPECT_EQ(Form->Timer2->Interval(), 1000u);
            EXPECT_FALSE(Form->Timer2->Enabled());
        }
        // Off again with a good period.
        Form->PanelB().Cykl->setText(QStringLiteral("7000"));
        Form->PanelB().Cen->click();
        EXPECT_FALSE(Form->Timer2->Enabled());
        EXPECT_EQ(Form->PanelA().LOG->Text(), Kept);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectKeptAndWorking());
}

TEST_F(BadInputTest, RandomDigitCounts) {
    const std::string row = "ABCDEFGHIJKL";
    Form->PanelB().SEND->SetText(row);
    Form->PanelB().Ls->setChecked(true);
    const struct {
        const char* Text;
        bool Valid;
        size_t Kept;  // characters of the row sent as they are
    } cases[] = {
        {"", false, 0},          {"abc", false, 0},      {"0", true, 11},   {"-1", true, 12},
        {"65536", true, 0},      {"65537", true, 0},     {"2147483648", false, 0},
        {" 7", true, 4},         {"$1F", true, 0},       {"0x", false, 0},  {"1 2", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        testcommon::ClearShownErrors();
        SendIndex2 = 0;
        Form->PanelB().Los->setText(QString::fromLatin1(c.Text));
        const std::string before = DumpedBytes(Form->PanelA().LOG);
        Form->Timer2->OnTimer();  // one tick, errors shown as the timer's would be
        if (!c.Valid) {
            EXPECT_EQ(Errors(), std::vector<std::string>{"'" + std::string(c.Text) +
                                                         "' is not a valid integer value."});
            EXPECT_EQ(SendIndex2, 0) << "the row is tried again at the next tick";
            continue;
        }
        EXPECT_TRUE(Errors().empty()) << Errors().front();
        EXPECT_EQ(SendIndex2, 1);
        ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, before.size() + row.size()));
        const std::string sent = DumpedBytes(Form->PanelA().LOG).substr(before.size());
        ASSERT_EQ(sent.size(), row.size());
        EXPECT_EQ(sent.substr(0, c.Kept), row.substr(0, c.Kept));
        for (size_t i = c.Kept; i < sent.size(); ++i)
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(sent[i]))) << sent;
    }
    EXPECT_EQ(Form->PanelB().SEND->Text(), row);
    // Nothing went out for the bad rows: the list holds what came before
    // and the good rows only.
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG).size(), std::string("received before").size() + 6 * row.size());
    EXPECT_EQ(Form->PanelA().LOG->Text().substr(0, Kept.size()), Kept);
    Form->PanelB().Ls->setChecked(false);
    ASSERT_NO_FATAL_FAILURE(ExpectKeptAndWorking());
}

TEST_F(BadInputTest, CharacterCodesAreSilent) {
    const struct {
        const char* Text;
        std::string Appended;
    } cases[] = {
        {"", ""},      {"abc", ""},        {"0", ""},           {"-1", "\xff"},
        {"65536", ""}, {"65537", "\x01"},  {"2147483648", ""},  {" 7", "\x07"},
        {"$1F", "\x1f"}, {"0x", ""},       {"1 2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        Form->PanelA().SEND->SetText("x");
        Form->PanelA().Code->setText(QString::fromLatin1(c.Text));
        Form->PanelA().Asc->click();
        EXPECT_EQ(Form->PanelA().SEND->Text(), "x" + c.Appended);
    }
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    EXPECT_EQ(Form->PanelA().LOG->Text(), Kept);
    ASSERT_NO_FATAL_FAILURE(ExpectKeptAndWorking());
}

TEST_F(BadInputTest, MissingAndBusyDevices) {
    // A path that does not exist, a dangling link, a file that is no tty,
    // the other panel's port, a terminal another program holds, and the
    // pseudo-terminal multiplexer, which is no port.
    ASSERT_EQ(symlink(Dir->File("gone").c_str(), Dir->File("dangling").c_str()), 0);
    close(open(Dir->File("plain-file").c_str(), O_CREAT | O_WRONLY, 0644));
    const testcommon::TPtyPair pty;
    const std::string tty = pty.SlavePath();
    const int holder = open(tty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const struct {
        std::string Device;  // mapped to COM9; empty: COM1 itself
        const char* Number;
        const char* Error;
    } cases[] = {
        {Dir->File("no-such-tty"), "9", "Invalid port number (COM9)"},
        {Dir->File("dangling"), "9", "Invalid port number (COM9)"},
        {Dir->File("plain-file"), "9", "Can't open device COM9."},
        {"", "1", "Can't open device COM1."},
        {tty, "9", "Can't open device COM9."},
        {"/dev/ptmx", "9",
         "Can't open device COM9: /dev/ptmx przy każdym otwarciu tworzy nowy pseudoterminal i nie jest portem; "
         "przypisz /dev/pts/N."},
    };
    Form->PanelB().Close->click();  // panel B tries them; A keeps receiving
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Device);
        testcommon::ClearShownErrors();
        if (!c.Device.empty()) setenv("ZELVIK_COM9", c.Device.c_str(), 1);
        Form->PanelB().pnum->setText(QString::fromLatin1(c.Number));
        Form->PanelB().Open->click();
        EXPECT_EQ(Errors(), std::vector<std::string>{c.Error});
        EXPECT_FALSE(Form->Port2->GetActive());
        EXPECT_TRUE(Form->PanelB().Open->isEnabled());
        EXPECT_TRUE(Form->Port1->GetActive());
    }
    close(holder);
    testcommon::ClearShownErrors();
    Form->PanelB().pnum->setText(QStringLiteral("2"));
    Form->PanelB().Open->click();
    ASSERT_NO_FATAL_FAILURE(ExpectKeptAndWorking());
}

// As root a read-only folder still takes files, so the log file name is
// made unusable instead: a folder stands where port1.txt would go.
TEST_F(BadInputTest, LogFileThatCannotBeWritten) {
    ASSERT_EQ(mkdir("port1.txt", 0755), 0);
    Form->PanelA().TOLOG->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(SendFromB("lost to the log"));
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    EXPECT_EQ(Form->PanelA().LOG->Text().substr(0, Kept.size()), Kept);
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), "received beforelost to the log");

    // Once the name is free, records are written again.
    ASSERT_EQ(rmdir("port1.txt"), 0);
    ASSERT_NO_FATAL_FAILURE(SendFromB("logged"));
    std::string logged;
    EXPECT_TRUE(DecodePortLog(ReadFileBytes("port1.txt"), logged));
    EXPECT_EQ(logged, "logged");
    ASSERT_NO_FATAL_FAILURE(ExpectKeptAndWorking());
}

TEST_F(BadInputTest, SaveIntoAMissingFolder) {
    const std::string missing = Dir->File("no-folder/dump.txt");
    QString chosen = QString::fromStdString(missing);
    TSaveDialog::SetRunner([&](QString& name) {
        name = chosen;
        return true;
    });
    Form->PanelA().Save->click();
    EXPECT_EQ(Errors(), std::vector<std::string>{"Cannot create file \"" + missing +
                                                 "\". No such file or directory."});
    EXPECT_FALSE(FileExists(missing));
    EXPECT_EQ(Form->PanelA().LOG->Text(), Kept);

    // The next choice works and saves the list as it is.
    chosen = QString::fromStdString(Dir->File("dump.txt"));
    Form->PanelA().Save->click();
    EXPECT_EQ(ReadFileBytes(Dir->File("dump.txt")), Kept);
    ASSERT_NO_FATAL_FAILURE(ExpectKeptAndWorking());
}

TEST_F(BadInputTest, ListPastItsLimit) {
    // Text typed into the list past 32000 characters: the next event
    // empties it before adding its lines.
    Form->PanelA().TOLOG->setChecked(true);
    Form->PanelA().LOG->SetText(Kept + std::string(32001, 'x'));
    ASSERT_NO_FATAL_FAILURE(SendLogged("after typing", 12));
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), "after typing");
    EXPECT_EQ(Lines(Form->PanelA().LOG).size(), 1u);

    // A long stream: the list is emptied again and again (also by an event
    // that brings no bytes) and stays near its limit, while the port log
    // keeps every byte in order.
    std::string stream;
    for (size_t i = 0; i < 20000; ++i) stream.push_back(StreamByte(i));
    for (size_t at = 0; at < stream.size(); at += 2000) {
        ASSERT_NO_FATAL_FAILURE(SendLogged(stream.substr(at, 2000), 12 + at + 2000));
        // One event of 2000 bytes adds 125 lines of 83 characters.
        EXPECT_LE(Form->PanelA().LOG->Length(), 32000 + 125 * 83);
    }
    std::string logged;
    EXPECT_TRUE(DecodePortLog(ReadFileBytes("port1.txt"), logged));
    EXPECT_EQ(logged.size(), 12 + stream.size());
    EXPECT_TRUE(logged == "after typing" + stream);
    const std::string shown = DumpedBytes(Form->PanelA().LOG);
    EXPECT_EQ(shown, stream.substr(stream.size() - shown.size())) << "the list ends with the stream";
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

}  // namespace
