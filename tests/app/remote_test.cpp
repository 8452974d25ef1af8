// A panel on a remote port served by ser2net beside a panel on a local
// pseudo-terminal: the same bytes give the same list and the same port log,
// sending works, and the server going away reads as an unplugged device.

#include "window_fixture.h"

#include "common/PtyPair.h"
#include "common/Ser2net.h"
#include "platform/Application.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

namespace {

class RemoteWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        std::string error;
        ASSERT_TRUE(Server.Start(error)) << error;
        setenv("ZELVIK_COM9", Server.Mapping().c_str(), 1);
        setenv("ZELVIK_COM8", FLocal.SlavePath().c_str(), 1);
        Form->PanelA().pnum->setText(QStringLiteral("9"));
        Form->PanelB().pnum->setText(QStringLiteral("8"));
        Form->PanelA().TOLOG->setChecked(true);
        Form->PanelB().TOLOG->setChecked(true);
        Form->PanelA().Open->click();
        Form->PanelB().Open->click();
        ASSERT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().front());
        ASSERT_TRUE(Form->Port2->GetActive()) << (Errors().empty() ? "" : Errors().front());
    }
    void TearDown() override {
        Form->PanelA().Close->click();
        Form->PanelB().Close->click();
        unsetenv("ZELVIK_COM9");
        unsetenv("ZELVIK_COM8");
        if (HasFailure()) std::cerr << Server.Output();
        WindowTest::TearDown();
    }

    testcommon::TSer2net Server;
    testcommon::TPtyPair FLocal{{.Raw = true}};
};

TEST_F(RemoteWindowTest, ReceivedBytesShowAsFromALocalPort) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    bytes += "\r\n\xFF\xFF\r\x00";
    // In pieces of a line each, every piece shown on both panels before the
    // next, so that both dumps break their lines alike.
    for (size_t at = 0; at < bytes.size(); at += 16) {
        const std::string piece = bytes.substr(at, 16);
        ASSERT_TRUE(Server.Far().Send(piece));
        ASSERT_TRUE(FLocal.Send(piece));
        ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, at + piece.size()));
        ASSERT_TRUE(WaitForBytes(Form->PanelB().LOG, at + piece.size()));
    }
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), bytes);
    EXPECT_EQ(DumpedBytes(Form->PanelB().LOG), bytes);
    const std::string remoteLog = ReadFileBytes("port9.txt");
    EXPECT_FALSE(remoteLog.empty());
    EXPECT_EQ(remoteLog, ReadFileBytes("port8.txt"));

    Form->PanelA().SEND->SetText("ping");
    Form->PanelA().Send->click();
    std::string got;
    EXPECT_TRUE(WaitUntil([&] {
        got += Server.Far().Pending();
        return got == "ping";
    })) << got;
}

TEST_F(RemoteWindowTest, ServerGoneReadsAsAnUnpluggedDevice) {
    ASSERT_TRUE(Server.Far().Send("before"));
    ASSERT_TRUE(WaitForBytes(Form->PanelA().LOG, 6));
    Server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }, 10000));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Device COM9 is not connected."});
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), "before");
    Form->PanelA().Close->click();
    EXPECT_FALSE(Form->Port1->GetActive());
    EXPECT_TRUE(Form->Port2->GetActive());
}

}  // namespace
