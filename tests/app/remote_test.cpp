// A panel on a remote port served by ser2net beside a panel on a local
// pseudo-terminal: the same bytes give the same list and the same port log,
// sending works, and the server going away reads as an unplugged device.

#include "window_fixture.h"

#include "common/Ser2net.h"
#include "platform/Application.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace {

class RemoteWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        std::string error;
        ASSERT_TRUE(Server.Start(error)) << error;
        char name[256];
        ASSERT_EQ(openpty(&FLocalMaster, &FLocalSlave, name, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(FLocalMaster, &t);
        cfmakeraw(&t);
        tcsetattr(FLocalMaster, TCSANOW, &t);
        setenv("ZELVIK_COM9", Server.Mapping().c_str(), 1);
        setenv("ZELVIK_COM8", name, 1);
        Form->pnum1->setText(QStringLiteral("9"));
        Form->pnum2->setText(QStringLiteral("8"));
        Form->TOLOG1->setChecked(true);
        Form->TOLOG2->setChecked(true);
        Form->Button1->click();
        Form->Button2->click();
        ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().front());
        ASSERT_TRUE(Form->Port2->GetActive()) << (Errors().empty() ? "" : Errors().front());
    }
    void TearDown() override {
        Form->Zamknij->click();
        Form->Button5->click();
        if (FLocalSlave >= 0) close(FLocalSlave);
        if (FLocalMaster >= 0) close(FLocalMaster);
        unsetenv("ZELVIK_COM9");
        unsetenv("ZELVIK_COM8");
        if (HasFailure()) std::cerr << Server.Output();
        WindowTest::TearDown();
    }

    testcommon::TSer2net Server;
    int FLocalMaster = -1;
    int FLocalSlave = -1;
};

TEST_F(RemoteWindowTest, ReceivedBytesShowAsFromALocalPort) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    bytes += "\r\n\xFF\xFF\r\x00";
    // In pieces of a line each, every piece shown on both panels before the
    // next, so that both dumps break their lines alike.
    for (size_t at = 0; at < bytes.size(); at += 16) {
        const std::string piece = bytes.substr(at, 16);
        ASSERT_EQ(write(Server.Master(), piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        ASSERT_EQ(write(FLocalMaster, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        ASSERT_TRUE(WaitForBytes(Form->LOG1, at + piece.size()));
        ASSERT_TRUE(WaitForBytes(Form->LOG2, at + piece.size()));
    }
    EXPECT_EQ(DumpedBytes(Form->LOG1), bytes);
    EXPECT_EQ(DumpedBytes(Form->LOG2), bytes);
    const std::string remoteLog = ReadFileBytes("port9.txt");
    EXPECT_FALSE(remoteLog.empty());
    EXPECT_EQ(remoteLog, ReadFileBytes("port8.txt"));

    Form->SEND1->SetText("ping");
    Form->Button6->click();
    std::string got;
    EXPECT_TRUE(WaitUntil([&] {
        char buf[64];
        const ssize_t n = read(Server.Master(), buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        return got == "ping";
    })) << got;
}

TEST_F(RemoteWindowTest, ServerGoneReadsAsAnUnpluggedDevice) {
    ASSERT_EQ(write(Server.Master(), "before", 6), 6);
    ASSERT_TRUE(WaitForBytes(Form->LOG1, 6));
    Server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }, 10000));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Device COM9 is not connected."});
    EXPECT_EQ(DumpedBytes(Form->LOG1), "before");
    Form->Zamknij->click();
    EXPECT_FALSE(Form->Port1->GetActive());
    EXPECT_TRUE(Form->Port2->GetActive());
}

}  // namespace
