/*
 * Start makes a pty pair and a temporary folder, picks a free loopback port and calls Launch.
 * Launch writes a ser2net configuration, spawns ser2net with its output in a log file in the
 * folder, and polls until the process either ends or shows a listening socket in /proc/net/tcp.
 * Stop ends the process by its id, first with SIGTERM and then with SIGKILL. Restart reuses the
 * pair and the port, and Output gathers the command line, the configuration and the log for
 * failure messages.
 */
#include "common/Ser2net.h"

#include "common/PollUntil.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace testcommon {

namespace {

// A port the system has just handed out, so free for ser2net to take.
uint16_t FreePort() {
    // The socket is closed before returning, so the port is only likely to be free. The result is
    // 0 when bind or getsockname fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TSer2net::~TSer2net() {
    Stop();
}

bool TSer2net::Start(std::string& error) {
    // ser2net sets the line up itself; the pair's descriptors are
    // close-on-exec, so it holds only the path it opens.
    try {
        FPty = std::make_unique<TPtyPair>(TPtyOptions{.NonBlockingMaster = true});
        FFolder = std::make_unique<TTempFolder>("zv-ser2net");
    } catch (const std::runtime_error& e) {
        error = e.what();
        return false;
    }
    // The port is free when asked for, but another program may take it
    // before ser2net does: a few tries.
    for (int attempt = 0; attempt < 3; ++attempt) {
        FPort = FreePort();
        error.clear();
        if (Launch(error)) return true;
        if (!error.empty()) return false;  // not started at all
    }
    error = "ser2net did not start listening\n" + Output();
    return false;
}

bool TSer2net::Restart(std::string& error) {
    if (!FPty || FPort == 0) {
        error = "ser2net was not started";
        return false;
    }
    Stop();
    error.clear();
    if (Launch(error)) return true;
    if (error.empty()) error = "ser2net did not start listening again on its port\n" + Output();
    return false;
}

bool TSer2net::Launch(std::string& error) {
    const std::string config = FFolder->File("ser2net.yaml");
    const std::string log = FFolder->File("output.txt");
    {
        std::ofstream f(config);
        f << "connection: &zelvik\n"
          << "  accepter: " << (FRaw ? "" : "telnet(rfc2217),") << "tcp,127.0.0.1," << FPort << "\n"
          << "  connector: serialdev," << FPty->SlavePath() << ",9600n81,local\n"
          << "  options:\n"
          << "    kickolduser: true\n";
    }
    const std::string pidFile = FFolder->File("ser2net.pid");
    std::vector<std::string> args = {"ser2net", "-n", "-u", "-c", config, "-P", pidFile};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The log is opened for appending, so output from a Restart follows that of earlier runs, and
    // Output shows both. Standard error shares it, and standard input is /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Debian puts it in /usr/sbin, which a user's PATH may lack.
    const char* program = ::access("/usr/sbin/ser2net", X_OK) == 0 ? "/usr/sbin/ser2net" : "ser2net";
    const int r = posix_spawnp(&FPid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        FPid = -1;
        error = "cannot start ser2net (installed by scripts/setup.sh?)";
        return false;
    }
    // Reaping an exited child sets FPid to -1 and ends the polling. The check after the polling
    // then tells that case apart from a child that is listening.
    if (PollUntil([&] {
            int status = 0;
            if (::waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                return true;
            }
            return Listening();
        }, std::chrono::seconds(10)) && FPid > 0 && Listening())
        return true;
    // Kills a child that never listened; error stays empty so Start may try another port.
    Stop();
    return false;
}

// Whether a socket listens on the port, read from the kernel's table so
// that no connection is made.
bool TSer2net::Listening() const {
    std::ifstream f("/proc/net/tcp");
    std::string line;
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", FPort);
    while (std::getline(f, line)) {
        std::istringstream s(line);
        std::string slot, local, remote, state;
        s >> slot >> local >> remote >> state;
        if (local == want && state == "0A") return true;
    }
    return false;
}

void TSer2net::Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    int status = 0;
    // The child gets five seconds to end on SIGTERM; then SIGKILL and a blocking wait reap it, so
    // no zombie is left.
    if (!PollUntil([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; }, std::chrono::seconds(5))) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, &status, 0);
    }
    FPid = -1;
}

std::string TSer2net::Mapping() const {
    return (FRaw ? "tcp://127.0.0.1:" : "rfc2217://127.0.0.1:") + std::to_string(FPort);
}

std::string TSer2net::Output() const {
    if (!FFolder) return "ser2net was not started\n";
    return "ser2net -n -u -c " + FFolder->File("ser2net.yaml") + "\n--- configuration\n" +
           ReadFile(FFolder->File("ser2net.yaml")) + "--- output\n" + ReadFile(FFolder->File("output.txt"));
}

}  // namespace testcommon
