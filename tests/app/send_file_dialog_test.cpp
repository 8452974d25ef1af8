// "Wyślij plik…": the dialog runs a file send against a writer given by the
// test (a fake port, or a pseudo-terminal's slave end) and the bytes it
// hands to Received.

#include "app/SendFileDialog.h"

#include "app_test_support.h"
#include "common/PtyPair.h"
#include "watchdog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using TState = TFileSender::TState;

class SendFileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        Dir = std::make_unique<testcommon::TTempFolder>("sendfile");
    }

    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = Dir->File(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    void Make(TFileSender::TWriter writer) { Dialog = std::make_unique<TSendFileDialog>(nullptr, std::move(writer)); }

    // Starts with the file and the mode, as the user would.
    void Start(const std::string& path, TSendFileMode mode) {
        Dialog->FileEdit()->setText(QString::fromStdString(path));
        Dialog->ModeBox()->setCurrentIndex(static_cast<int>(mode));
        Dialog->SendButton()->click();
        EXPECT_TRUE(Dialog->Sending());
        EXPECT_FALSE(Dialog->SendButton()->isEnabled());
        EXPECT_TRUE(Dialog->StopButton()->isEnabled());
    }

    bool Ended(const std::function<void()>& meanwhile = {}) {
        return WaitUntil(
            [&] {
                if (meanwhile) meanwhile();
                return !Dialog->Sending();
            },
            30000);
    }

    std::string Status() const { return Dialog->StatusLabel()->text().toStdString(); }

    static std::string RandomBytes(size_t n) {
        std::mt19937 random(7);
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        return bytes;
    }

    std::unique_ptr<testcommon::TTempFolder> Dir;
    std::unique_ptr<TSendFileDialog> Dialog;
};

// Writes to a pseudo-terminal's slave end without waiting: what the kernel's
// buffer has no room for is not taken, as a full output buffer of a port.
size_t WriteSome(int fd, std::string_view bytes) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (n < 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    return static_cast<size_t>(n);
}

TEST_F(SendFileDialogTest, SendsEveryByteThroughAWriterThatTakesLittle) {
    const std::string bytes = RandomBytes(5000);
    std::string out;
    int calls = 0;
    Make([&](std::string_view offered) -> size_t {
        // Every other call finds the buffer full.
        if (++calls % 2) return 0;
        const size_t n = std::min<size_t>(offered.size(), 700);
        out.append(offered.substr(0, n));
        return n;
    });
    Start(File("random.bin", bytes), TSendFileMode::Whole);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(Status(), "Wysłano cały plik: 5000 bajtów.");
    EXPECT_EQ(Dialog->ProgressBar()->value(), Dialog->ProgressBar()->maximum());
    EXPECT_TRUE(Dialog->SendButton()->isEnabled());
    EXPECT_FALSE(Dialog->StopButton()->isEnabled());
}

// Through a pseudo-terminal, line by line: the far end answers each line
// with its prompt, which the dialog gets from the slave's reads.
TEST_F(SendFileDialogTest, SendsLineByLineWaitingForThePrompt) {
    testcommon::TPtyPair pty({.Raw = true, .KeepSlave = true, .NonBlockingMaster = true});
    ::fcntl(pty.Slave(), F_SETFL, ::fcntl(pty.Slave(), F_GETFL) | O_NONBLOCK);
    std::string file;
    for (int i = 0; i < 100; ++i) file += "SET " + std::to_string(i) + " = " + std::string(i % 40, 'x') + "\r\n";
    Make([&](std::string_view offered) { return WriteSome(pty.Slave(), offered); });
    Dialog->PromptEdit()->setText(QStringLiteral("OK>"));
    Dialog->TimeoutBox()->setValue(10000);
    Start(File("commands.txt", file), TSendFileMode::Lines);

    std::string arrived;
    size_t answered = 0;
    char buffer[4096];
    const auto farEnd = [&] {
        arrived += pty.Pending();
        // One prompt per line, after it has come whole.
        for (; answered < static_cast<size_t>(std::count(arrived.begin(), arrived.end(), '\n')); ++answered)
            pty.Send("\r\nOK>");
        const ssize_t n = ::read(pty.Slave(), buffer, sizeof buffer);
        if (n > 0) Dialog->Received(std::string_view(buffer, static_cast<size_t>(n)));
    };
    ASSERT_TRUE(Ended(farEnd)) << Status();
    arrived += pty.Pending();
    EXPECT_EQ(arrived, file);
    EXPECT_EQ(Status(), "Wysłano cały plik: " + std::to_string(file.size()) + " bajtów.");
}

// A far end that reads nothing for a while: the kernel's buffer fills, the
// writer is refused, and the send waits; nothing is lost.
TEST_F(SendFileDialogTest, WaitsWhileThePortTakesNothing) {
    testcommon::TPtyPair pty({.Raw = true, .KeepSlave = true, .NonBlockingMaster = true});
    ::fcntl(pty.Slave(), F_SETFL, ::fcntl(pty.Slave(), F_GETFL) | O_NONBLOCK);
    const std::string bytes = RandomBytes(256 * 1024);
    bool refused = false;
    Make([&](std::string_view offered) {
        const size_t n = WriteSome(pty.Slave(), offered);
        refused = refused || n < offered.size();
        return n;
    });
    Start(File("big.bin", bytes), TSendFileMode::Chunks);
    ASSERT_TRUE(WaitUntil([&] { return refused; }));
    EXPECT_TRUE(Dialog->Sending());
    std::string arrived;
    ASSERT_TRUE(Ended([&] { arrived += pty.Pending(); })) << Status();
    arrived += pty.Pending();
    EXPECT_EQ(arrived.size(), bytes.size());
    EXPECT_TRUE(arrived == bytes);
}

TEST_F(SendFileDialogTest, EndsOnATimeOutOrStopAndSaysWhy) {
    std::string out;
    size_t room = 1000;
    int calls = 0;
    Make([&](std::string_view offered) {
        ++calls;
        const size_t n = std::min(room, offered.size());
        out.append(offered.substr(0, n));
        return n;
    });
    Dialog->PromptEdit()->setText(QStringLiteral(">"));
    Dialog->TimeoutBox()->setValue(200);
    Start(File("two.txt", "a\nb\n"), TSendFileMode::Lines);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(out, "a\n");
    EXPECT_EQ(Status(), "Wysyłanie przerwane po 2 z 4 bajtów: Zachęta nie nadeszła w ciągu 200 ms przed wierszem 2.");

    room = 0;
    Dialog->PromptEdit()->clear();
    Start(File("two.txt", "a\nb\n"), TSendFileMode::Lines);
    ASSERT_TRUE(WaitUntil([&] { return calls > 3; }));
    Dialog->StopButton()->click();
    EXPECT_FALSE(Dialog->Sending());
    EXPECT_EQ(Status(), "Zatrzymano po 0 z 4 bajtów.");

    // What is no file to send.
    ASSERT_EQ(::mkfifo(Dir->File("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string status;
    } kCases[] = {
        {Dir->File("missing"), "Nie można odczytać pliku " + Dir->File("missing") + ": No such file or directory"},
        {Dir->Sub("folder"), Dir->File("folder") + " nie jest zwykłym plikiem."},
        {Dir->File("fifo"), Dir->File("fifo") + " nie jest zwykłym plikiem."},
    };
    for (const auto& c : kCases) {
        Start(c.path, TSendFileMode::Whole);
        ASSERT_TRUE(Ended());
        EXPECT_EQ(Status(), c.status);
    }
    Dialog->FileEdit()->clear();
    EXPECT_FALSE(Dialog->StartSending());
    EXPECT_EQ(Status(), "Wybierz plik.");
}

// Every control is named, and reached by a mnemonic of its own or of its
// label.
TEST_F(SendFileDialogTest, EveryControlIsNamedAndReachedFromTheKeyboard) {
    Make([](std::string_view) -> size_t { return 0; });
    QSet<QWidget*> labelled;
    QSet<QChar> keys;
    for (QLabel* label : Dialog->findChildren<QLabel*>()) {
        if (!label->buddy()) continue;
        labelled.insert(label->buddy());
        keys.insert(label->text().at(label->text().indexOf(u'&') + 1).toLower());
    }
    for (QWidget* w : Dialog->findChildren<QWidget*>()) {
        const bool input = qobject_cast<QLineEdit*>(w) || qobject_cast<QSpinBox*>(w) || qobject_cast<QComboBox*>(w);
        if (input && w->parent() != Dialog.get()) continue;  // a spin box's own edit
        if (input) {
            EXPECT_TRUE(labelled.contains(w)) << w->accessibleName().toStdString();
        }
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            ASSERT_TRUE(b->text().contains(u'&')) << b->text().toStdString();
            keys.insert(b->text().at(b->text().indexOf(u'&') + 1).toLower());
        }
        if (input || qobject_cast<QPushButton*>(w) || qobject_cast<QProgressBar*>(w)) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
        }
    }
    // No two share a key: 6 labels, 4 buttons.
    EXPECT_EQ(keys.size(), 10);
}

// A large file to a port that takes everything at once: the window still
// runs its loop between steps. A figure, printed.
TEST_F(SendFileDialogTest, ALargeFileLeavesTheWindowLive) {
    const std::string bytes(8 << 20, 'z');
    size_t taken = 0;
    Make([&](std::string_view offered) {
        taken += offered.size();
        return offered.size();
    });
    TWatchdog watchdog;
    const long longest = watchdog.Measure([&] {
        Start(File("large.bin", bytes), TSendFileMode::Whole);
        ASSERT_TRUE(Ended());
    });
    TWatchdog::Print("8 MiB file sent", longest);
    EXPECT_EQ(taken, bytes.size());
}

}  // namespace
