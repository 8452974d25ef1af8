// A panel's port shared over TCP: pyserial's own RFC 2217 client and a raw
// socket drive a pseudo-terminal through panel A (every byte value both
// ways, a rate change reaching the line), RTS/DTR and CTS/DSR go across the
// virtual cable, the session hears the client's writes and requests, a
// second client is refused, and a client that stops reading costs the
// panel nothing but its own dropped bytes.

#include "window_fixture.h"

#include "app/DumpList.h"
#include "app/ShareDialog.h"
#include "common/ChildProcess.h"
#include "common/PtyPair.h"
#include "platform/serial/TermiosKernel.h"

#include <QApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>

namespace {

using namespace std::chrono_literals;

std::string AllBytes() {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    return all;
}

// A loopback client socket, blocking, or -1.
int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What arrives on fd within the window's events, until n bytes or the end
// of the stream.
std::string ReadServing(int fd, size_t n, std::chrono::milliseconds timeout = 10s) {
    std::string got;
    WaitUntil(
        [&] {
            pollfd p{fd, POLLIN, 0};
            while (got.size() < n && ::poll(&p, 1, 0) > 0) {
                char buf[4096];
                const ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
                if (r <= 0) return true;
                got.append(buf, static_cast<size_t>(r));
            }
            return got.size() >= n;
        },
        static_cast<int>(timeout.count()));
    return got;
}

class ShareTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        setenv("ZELVIK_COM8", Pty.SlavePath().c_str(), 1);
        Listener = Form->Session().Subscribe([this](const TSessionEvent& e) { Events.push_back(e); });
    }
    void TearDown() override {
        Form->Session().Unsubscribe(Listener);
        unsetenv("ZELVIK_COM8");
        WindowTest::TearDown();
    }
    // Opens panel A on `number` and shares it on a free port.
    TShareServer& Share(const char* number, TShareProtocol protocol) {
        Form->PanelA().pnum->setText(QString::fromLatin1(number));
        Form->PanelA().Open->click();
        EXPECT_TRUE(Form->Port1->GetActive()) << (Errors().empty() ? "" : Errors().front());
        TShareServer& share = *ShareOf(*Form, TPanelId::A);
        std::string error;
        EXPECT_TRUE(share.Start({"127.0.0.1", 0, protocol}, error)) << error;
        return share;
    }
    // Runs a python script beside the window, serving the window's events
    // until it ends; `far` runs meanwhile (the test's end of the line).
    testcommon::TChildRun RunClient(const std::string& script, uint16_t port,
                                    const std::function<bool()>& far = {}) {
        const std::string path = Dir->File("client.py");
        std::ofstream(path) << script;
        // Debian's python, whose pyserial python3-serial is.
        testcommon::TBackgroundChild child({"/usr/bin/python3", path, std::to_string(port)});
        EXPECT_TRUE(child.Started());
        bool farDone = !far;
        WaitUntil(
            [&] {
                if (!farDone) farDone = far();
                return child.Ended();
            },
            60000);
        const testcommon::TChildRun run = child.Stop();
        if (!run.Succeeded()) std::cerr << run.Tail();
        return run;
    }
    std::string SentBytes() const {
        std::string sent;
        for (const TSessionEvent& e : Events)
            if (e.Kind == TSessionKind::Sent && e.Port == 0) sent += e.Bytes;
        return sent;
    }
    bool Told(TSessionKind kind) const {
        return std::any_of(Events.begin(), Events.end(), [&](const TSessionEvent& e) { return e.Kind == kind; });
    }

    testcommon::TPtyPair Pty{{.Raw = true, .NonBlockingMaster = true}};
    int Listener = 0;
    std::vector<TSessionEvent> Events;
};

TEST_F(ShareTest, PyserialDrivesAPtyThroughThePanel) {
    TShareServer& share = Share("8", TShareProtocol::Rfc2217);
    // The client writes every byte value, changes the rate, then reads every
    // byte value back from the device.
    const std::string script = R"(
import sys, serial
s = serial.serial_for_url('rfc2217://127.0.0.1:%s' % sys.argv[1], baudrate=9600, timeout=10)
s.write(bytes(range(256)))
s.baudrate = 115200
got = s.read(256)
assert got == bytes(range(256)), got
s.close()
)";
    std::string atDevice;
    const testcommon::TChildRun run = RunClient(script, share.ListeningPort(), [&] {
        char buf[512];
        atDevice.append(buf, testcommon::ReceiveSomeFrom(Pty.Master(), buf, sizeof buf, 0ms));
        if (atDevice.size() < 256) return false;
        return Pty.Send(AllBytes());
    });
    EXPECT_TRUE(run.Succeeded()) << run.Tail();
    EXPECT_EQ(atDevice, AllBytes());
    TLineSettings line;
    ASSERT_EQ(KernelGetSettings(Pty.Master(), line), 0);
    EXPECT_EQ(line.baud, 115200u);
    // The session heard the writes as sent bytes and the rate as settings;
    // the panel's list shows the device's bytes as always.
    EXPECT_EQ(SentBytes(), AllBytes());
    EXPECT_TRUE(std::any_of(Events.begin(), Events.end(), [](const TSessionEvent& e) {
        return e.Kind == TSessionKind::Settings && e.Bytes.find("115200") != std::string::npos;
    }));
    EXPECT_TRUE(WaitForBytes(Form->PanelA().LOG, 256));
    EXPECT_EQ(DumpedBytes(Form->PanelA().LOG), AllBytes());
    // A client that went leaves the port open.
    EXPECT_TRUE(WaitUntil([&] { return !share.ClientConnected(); }));
    EXPECT_TRUE(Form->Port1->GetActive());
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

TEST_F(ShareTest, ModemLinesCrossTheCableBothWays) {
    TShareServer& share = Share("1", TShareProtocol::Rfc2217);
    Form->PanelB().Open->click();
    ASSERT_TRUE(Form->Port2->GetActive());
    // The client raises RTS and DTR, which panel B sees as CTS and DSR; B
    // raises its own, which the client hears as CTS and DSR.
    const std::string script = R"(
import sys, time, serial
s = serial.serial_for_url('rfc2217://127.0.0.1:%s' % sys.argv[1], baudrate=9600, timeout=5, do_not_open=True)
s.rts = False
s.dtr = False
s.open()
s.rts = True
s.dtr = True
deadline = time.time() + 20
while not (s.cts and s.dsr):
    assert time.time() < deadline, 'no CTS/DSR'
    time.sleep(0.05)
s.close()
)";
    const testcommon::TChildRun run = RunClient(script, share.ListeningPort(), [&] {
        if (!Form->Port2->GetModemStatus(1) || !Form->Port2->GetModemStatus(2)) return false;
        Form->PanelB().Rts->click();
        Form->PanelB().Dtr->click();
        return true;
    });
    EXPECT_TRUE(run.Succeeded()) << run.Tail();
    EXPECT_TRUE(Told(TSessionKind::OutputLines));
}

TEST_F(ShareTest, RawClientSecondRefusedAndAStalledClientDropsAlone) {
    TShareServer& share = Share("8", TShareProtocol::Raw);
    const int client = Connect(share.ListeningPort());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(WaitUntil([&] { return share.ClientConnected(); }));
    const std::string all = AllBytes();
    ASSERT_EQ(::send(client, all.data(), all.size(), 0), 256);
    std::string atDevice;
    ASSERT_TRUE(WaitUntil([&] {
        char buf[512];
        atDevice.append(buf, testcommon::ReceiveSomeFrom(Pty.Master(), buf, sizeof buf, 0ms));
        return atDevice.size() >= 256;
    }));
    EXPECT_EQ(atDevice, all);
    ASSERT_TRUE(Pty.Send(all));
    EXPECT_EQ(ReadServing(client, 256), all);

    // A burst far past the port's output buffer goes out as the buffer
    // empties, whole and with no error box.
    std::string burst;
    for (int i = 0; i < 64 * 1024; ++i) burst += static_cast<char>(i * 7 + i / 256);
    size_t written = 0;
    atDevice.clear();
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (written < burst.size()) {
                const ssize_t n = ::send(client, burst.data() + written, burst.size() - written, MSG_DONTWAIT);
                if (n > 0) written += static_cast<size_t>(n);
            }
            char buf[4096];
            atDevice.append(buf, testcommon::ReceiveSomeFrom(Pty.Master(), buf, sizeof buf, 0ms));
            return atDevice.size() >= burst.size();
        },
        30000))
        << atDevice.size() << " of " << burst.size();
    EXPECT_TRUE(atDevice == burst);
    EXPECT_TRUE(Errors().empty()) << Errors().front();

    const int second = Connect(share.ListeningPort());
    ASSERT_GE(second, 0);
    EXPECT_EQ(ReadServing(second, 1000), "zelvik: port A is in use by another client\r\n");
    ::close(second);

    // The first client stops reading; the device goes on sending well past
    // its queue. The panel shows all of it, and says the drop once.
    Form->PanelA().NOSCR->setChecked(true);
    const std::string chunk(64 * 1024, 'x');
    const size_t total = 4 * TShareServer::kQueueLimit + 2 * 1024 * 1024;
    size_t sent = 0;
    std::chrono::nanoseconds longest{0};
    bool fed = WaitUntil(
        [&] {
            if (sent < total) {
                const ssize_t n = ::write(Pty.Master(), chunk.data(), chunk.size());
                if (n > 0) sent += static_cast<size_t>(n);
            }
            const auto begin = std::chrono::steady_clock::now();
            QApplication::processEvents();
            longest = std::max(longest, std::chrono::steady_clock::now() - begin);
            return sent >= total && share.DroppedBytes() > 0;
        },
        60000);
    EXPECT_TRUE(fed) << sent << " sent, " << share.DroppedBytes() << " dropped";
    std::cout << "longest event-loop pass while the client stalled: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms\n";
    const auto notes = std::count_if(Events.begin(), Events.end(), [](const TSessionEvent& e) {
        return e.Kind == TSessionKind::Note && e.Bytes.find("nie odbiera") != std::string::npos;
    });
    EXPECT_EQ(notes, 1);
    ::close(client);
    EXPECT_TRUE(WaitUntil([&] { return !share.ClientConnected(); }));
    EXPECT_TRUE(Form->Port1->GetActive());
}

TEST_F(ShareTest, ClientOfAClosedPortIsToldAndClosed) {
    TShareServer& share = *ShareOf(*Form, TPanelId::A);
    std::string error;
    ASSERT_TRUE(share.Start({"127.0.0.1", 0, TShareProtocol::Raw}, error)) << error;
    const int client = Connect(share.ListeningPort());
    ASSERT_GE(client, 0);
    EXPECT_EQ(ReadServing(client, 1000), "zelvik: port A is not open\r\n");
    ::close(client);
    share.Stop();
    EXPECT_FALSE(share.Running());
}

}  // namespace
