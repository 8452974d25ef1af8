#include "common/Confined.h"

#include "common/ChildProcess.h"
#include "common/TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testcommon {
namespace {

// Its presence, with any value, marks the confined child; the parent sets it to 1.
constexpr const char* kMarker = "ZELVIK_TEST_CONFINED";

[[noreturn]] void Refuse(const std::string& what) {
    // errno must still hold the failing call's code here; callers that clean up first save and
    // restore it.
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The silent name server and the files that send every look-up to it; kept
// for the child's life (it runs one test).
class TSilentNameServer {
public:
    TSilentNameServer() : FFolder("zelvik-dns") {
        LoopbackUp();
        // Questions queue up on the socket and are never read.
        FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Port 53 is below 1024; the bind is allowed because --map-root-user makes the child root
        // in its namespaces.
        a.sin_port = htons(53);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed socket() also ends here, and Refuse reports that call's errno.
        if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            Refuse("cannot bind 127.0.0.1:53");
        // resolv.conf sends queries to the silent socket, and nsswitch makes DNS the only source
        // for hosts, so /etc/hosts cannot answer first.
        Replace("/etc/resolv.conf", "nameserver 127.0.0.1\n");
        Replace("/etc/nsswitch.conf", "hosts: dns\n");
    }

private:
    static void LoopbackUp() {
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq r{};
        std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
        // The comma expression sets IFF_UP on the flags just read and writes them back;
        // short-circuiting skips both ioctls when the socket failed.
        const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &r) == 0 &&
                        (r.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &r) == 0);
        // errno is saved across close, so Refuse reports the socket or ioctl failure and not a
        // close error.
        const int err = errno;
        if (s >= 0) ::close(s);
        errno = err;
        if (!up) Refuse("cannot bring the loopback interface up");
    }

    // Seen by this mount namespace only.
    void Replace(const std::string& target, const std::string& text) {
        // The replacement sits in the temporary folder under the target's own file name, for
        // example resolv.conf.
        const std::string file = FFolder.File(std::filesystem::path(target).filename());
        std::ofstream(file) << text;
        if (::mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) Refuse("cannot bind " + target);
    }

    TTempFolder FFolder;
    int FSocket = -1;
};

// A function-local static, so the server outlives SetUp and stays up for the child's test; a later
// SetUp replaces it.
std::unique_ptr<TSilentNameServer>& NameServer() {
    static std::unique_ptr<TSilentNameServer> server;
    return server;
}

std::unique_ptr<TPtyPair>& Terminal() {
    static std::unique_ptr<TPtyPair> terminal;
    return terminal;
}

void SetUp(TConfinement kind) {
    if (kind == TConfinement::SilentNameServer) {
        NameServer() = std::make_unique<TSilentNameServer>();
        return;
    }
    // The controlling process gets a hang-up when the pair goes at exit.
    std::signal(SIGHUP, SIG_IGN);
    Terminal() = std::make_unique<TPtyPair>();
    // TIOCSCTTY needs a session leader with no controlling terminal, which the setsid wrapper
    // gives the child.
    if (::ioctl(Terminal()->Slave(), TIOCSCTTY, 0) != 0) Refuse("cannot make the pseudo-terminal the controlling one");
}

std::vector<std::string> Wrapper(TConfinement kind) {
    // --wait makes setsid wait for the child and exit with its status.
    if (kind == TConfinement::OwnTerminal) return {"setsid", "--wait"};
    return {"unshare", "--user", "--map-root-user", "--net", "--mount"};
}

// GTEST_SKIP returns only from this helper, so each caller returns true right after it to end the
// test.
void Skip(const std::string& why) { GTEST_SKIP() << why; }

}  // namespace

bool RunConfined(TConfinement kind) {
    if (std::getenv(kMarker)) {
        try {
            SetUp(kind);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "cannot confine the test: " << e.what();
        }
        // False lets the test body go on inside the confinement, even after a recorded set-up
        // failure.
        return false;
    }
    std::vector<std::string> argv = Wrapper(kind);
    std::vector<std::string> probe = argv;
    probe.push_back("true");
    // The wrapper runs `true` as a probe; where it fails, as without user namespaces, the test is
    // skipped and not failed.
    if (const TChildRun r = RunChild(probe); !r.Succeeded()) {
        Skip("no confined child here (" + argv.front() + "): " + r.Tail(3));
        return true;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The path comes from /proc, so a program started by a relative name or through PATH is found
    // again.
    argv.push_back(std::filesystem::read_symlink("/proc/self/exe"));
    // For example --gtest_filter=Suite.Name, so the child runs this test alone.
    argv.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
    const TChildRun r = RunChild(argv, {std::string(kMarker) + "=1"});
    EXPECT_TRUE(r.Succeeded()) << "the confined run failed: " << r.Tail();
    // The test's own lines (its figures), without the framework's.
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.front() != '[' && line.rfind("Note:", 0) != 0) std::cout << line << "\n";
    if (r.output.find("[  SKIPPED ]") != std::string::npos) Skip("skipped in the confined run");
    return true;
}

TPtyPair& ConfinedTerminal() { return *Terminal(); }

}  // namespace testcommon
