// A shared port against the panel alone, in the real window under Qt's
// offscreen platform, for bench/window-share: panel A open on a
// pseudo-terminal (COM1 mapped to the slave), shared as a raw TCP server on
// a free loopback port with one client connected, the device played on the
// master.
//
//   share_driver [COUNT] [MiB]
//
// Latency: COUNT single bytes 2 to 5 ms apart, each timed from the moment
// it is handed over until it arrives at the master: first given to the
// panel's sending path on the user-interface thread (the panel alone),
// then written by the TCP client (the share). Throughput: MiB of the
// pattern to the master the same two ways, and from the master to the
// client. Any lost, extra or changed byte, or an error box, fails the run.

#include "window_checks.h"
#include "window_loop.h"

#include "common/ErrorBoxes.h"
#include "common/PtyPair.h"
#include "common/TempFolder.h"

#include "app/Panel.h"
#include "app/QtPlatform.h"
#include "app/ShareDialog.h"
#include "app/ShareServer.h"
#include "app/Unit1.h"
#include "platform/system/Application.h"
#include "platform/system/UiThread.h"

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testcommon::TPtyPair;

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "share_driver: %s\n", why.c_str());
    std::exit(2);
}


// How bytes reach the device: handed to the panel on the user-interface
// thread, or written by the share's client. Either returns false when the
// bytes could not be handed over.
using TSender = std::function<bool(const std::string&)>;

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * (sorted.size() - 1) + 0.5))];
}

// Returns the median in microseconds, or a negative number on failure.
double Latency(const char* name, TPtyPair& device, const TSender& send, int count) {
    constexpr int kWarmUp = 20;
    const int total = kWarmUp + count;
    std::vector<double> written(total), arrived(total);
    std::atomic<bool> failed{false};
    std::atomic<int> sent{0};
    {
        TPatternReader reader(device.Master(), total, &arrived);
        std::thread far([&] {
            for (int i = 0; i < total && !failed; ++i) {
                // 2 to 5 ms apart, so each byte goes on its own.
                std::this_thread::sleep_for(std::chrono::microseconds(2000 + (i * 617) % 3000));
                written[i] = NowSeconds();
                if (!send(std::string(1, static_cast<char>(PatternByte(static_cast<uint64_t>(i)))))) failed = true;
                const double deadline = NowSeconds() + 5;
                while (reader.Got() <= static_cast<uint64_t>(i) && NowSeconds() < deadline)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (reader.Got() <= static_cast<uint64_t>(i)) failed = true;
                sent = i + 1;
            }
        });
        RunUntil([&] { return failed || sent == total; }, total * 5000 + 10000);
        far.join();
        if (!failed && !reader.Check().empty()) Die(reader.Check());
    }
    std::vector<double> us;
    for (int i = kWarmUp; i < total && !failed; ++i) us.push_back((arrived[i] - written[i]) * 1e6);
    std::sort(us.begin(), us.end());
    std::printf("latency %-13s min %5.0f us  median %5.0f us  p90 %5.0f us  p99 %5.0f us  max %6.0f us%s\n", name,
                Percentile(us, 0), Percentile(us, 0.5), Percentile(us, 0.9), Percentile(us, 0.99),
                Percentile(us, 1), failed ? "  FAILED: a byte did not arrive within 5 s" : "");
    std::fflush(stdout);
    return failed ? -1 : Percentile(us, 0.5);
}

// Prints one line; false when a byte was lost, added or changed.
bool Report(const char* name, uint64_t n, double seconds, const std::string& check) {
    std::printf("throughput %-22s %8.3f MB/s  %s\n", name, n / seconds / 1e6,
                check.empty() ? "ok" : ("FAILED: " + check).c_str());
    std::fflush(stdout);
    return check.empty();
}

// n bytes of the pattern to the master through `send`, in 1 KiB pieces
// with at most 2 KiB on the way: the port's output buffer holds 2048 bytes
// and a write past its free room fails with an error box, for the share's
// client as for the panel.
bool ToDevice(const char* name, TPtyPair& device, const TSender& send, uint64_t n) {
    constexpr uint64_t kPiece = 1024, kInFlight = 2048 - kPiece;
    TPatternReader reader(device.Master(), n);
    std::atomic<bool> failed{false}, finished{false};
    const double t0 = NowSeconds();
    std::thread far([&] {
        for (uint64_t at = 0; at < n && !failed;) {
            const double deadline = NowSeconds() + 10;
            while (at - reader.Got() > kInFlight && NowSeconds() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            std::string piece;
            for (uint64_t i = at; i < std::min(n, at + kPiece); ++i) piece += static_cast<char>(PatternByte(i));
            if (at - reader.Got() > kInFlight || !send(piece)) failed = true;
            at += piece.size();
        }
        finished = true;
    });
    // At least 20 kB/s, or something is badly wrong.
    RunUntil([&] { return failed || (finished && reader.Got() >= n); }, 60000 + static_cast<int>(n / 20));
    failed = failed || reader.Got() < n;
    far.join();
    const double seconds = (failed ? NowSeconds() : reader.Last()) - t0;
    return Report(name, n, seconds, failed ? "only " + std::to_string(reader.Got()) + " bytes arrived" : reader.Check());
}

// n bytes of the pattern from the master to the client.
bool FromDevice(const char* name, TPatternWriter& writer, int client, uint64_t n) {
    TPatternReader reader(client, n);
    const double t0 = NowSeconds();
    writer.Start(n);
    const bool done = RunUntil([&] { return reader.Got() >= n; }, 60000 + static_cast<int>(n / 20));
    std::string check = done ? reader.Check() : "only " + std::to_string(reader.Got()) + " bytes arrived";
    if (!writer.WaitWritten(done ? 10000 : 1) && check.empty()) check = "the writer did not finish";
    return Report(name, n, (done ? reader.Last() : NowSeconds()) - t0, check);
}

int ConnectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Die("cannot connect to the share");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const double mib = argc > 2 ? std::atof(argv[2]) : 10;
    if (!(mib > 0)) Die("the size must be a positive number of MiB");
    const uint64_t n = static_cast<uint64_t>(mib * 1048576);

    TPtyPair device({.Raw = true});
    // The writer forks: before any thread exists.
    TPatternWriter writer(device.Master());
    testcommon::InstallErrorBoxRecorder();
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int qargc = 1;
    static char qname[] = "zelvik";
    static char* qargv[] = {qname, nullptr};
    QApplication app(qargc, qargv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    Application().SetTitle("Zelvik v.1.4.");
    auto uiBridge = std::make_unique<TQtUiBridge>();
    testcommon::TTempFolder scratch("zelvik-bench");
    if (chdir(scratch.Path().c_str()) != 0) Die("cannot enter the scratch folder");
    setenv("ZELVIK_COM1", device.SlavePath().c_str(), 1);

    testcommon::ClearShownErrors();
    auto form = std::make_unique<TForm1>();
    form->show();
    form->PanelA().Open->click();
    if (!form->Port1->GetActive()) Die("panel A did not open: " + ErrorsShown());
    TPanel& panel = form->Panel(TPanelId::A);
    TShareServer& share = *ShareOf(*form, TPanelId::A);
    std::string error;
    if (!share.Start({"127.0.0.1", 0, TShareProtocol::Raw}, error)) Die("the share did not start: " + error);
    const int client = ConnectLoopback(share.ListeningPort());
    if (!RunUntil([&] { return share.ClientConnected(); }, 10000)) Die("the share did not take the client");

    // The panel alone: the bytes go where the share's client's would, the
    // panel's sending path on the user-interface thread.
    const TSender toPanel = [&panel](const std::string& bytes) {
        TUiThread::Instance().Post([&panel, bytes] { panel.WriteFromClient(bytes); });
        return true;
    };
    const TSender toClient = [client](const std::string& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t k = ::send(client, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (k <= 0) return false;
            at += static_cast<size_t>(k);
        }
        return true;
    };

    std::printf("share: panel A on %s, shared as raw TCP on 127.0.0.1:%u, one client, the list shown\n",
                device.SlavePath().c_str(), share.ListeningPort());
    std::printf("latency: %d single bytes 2 to 5 ms apart, handed over until at the device\n", count);
    const double alone = Latency("panel alone", device, toPanel, count);
    const double shared = Latency("share client", device, toClient, count);
    bool ok = alone >= 0 && shared >= 0;
    if (ok) std::printf("added by the share: median %.0f us\n", shared - alone);
    std::printf("\nthroughput: %llu bytes (%.3g MiB) of the pattern per way (MB = 10^6 bytes)\n",
                static_cast<unsigned long long>(n), mib);
    ok = ToDevice("panel alone -> device", device, toPanel, n) && ok;
    ok = ToDevice("client -> device", device, toClient, n) && ok;
    ok = FromDevice("device -> client", writer, client, n) && ok;
    const std::string errors = ErrorsShown();
    if (!errors.empty()) std::printf("FAILED: error: %s\n", errors.c_str());
    if (share.DroppedBytes() != 0)
        std::printf("FAILED: the share dropped %llu bytes\n", static_cast<unsigned long long>(share.DroppedBytes()));
    ok = ok && errors.empty() && share.DroppedBytes() == 0;
    ::close(client);
    share.Stop();
    form->PanelA().Close->click();
    form.reset();
    return ok ? 0 : 1;
}
