#include "platform/ports/PortMap.h"

#include "platform/ports/DeviceNames.h"
#include "platform/system/WriteAll.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

constexpr char kHeader[] =
    "# Zelvik's port map: one COMn=<device> line each, editable by hand.\n"
    "# Devices the program finds are added with the number they first got.\n";

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Closes the descriptor, which also drops a flock held through it.
struct TFd {
    int fd = -1;
    ~TFd() {
        if (fd >= 0) ::close(fd);
    }
};

// The line as a message may show it: a NUL would end the message there.
std::string Shown(const std::string& line) {
    std::string out;
    for (char c : line) out += c == '\0' ? std::string("\\0") : std::string(1, c);
    return out;
}

// Where the map's text lives: the end of its chain of symbolic links, so
// that a linked map (a dotfiles folder, say) is written through to its
// target and keeps its link. ELOOP for a chain that does not end.
int FollowLinks(std::string& path) {
    namespace fs = std::filesystem;
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            path = p.string();
            return 0;
        }
        std::error_code ec;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) return ec.value();
        p = (to.is_absolute() ? to : p.parent_path() / to).lexically_normal();
    }
    return ELOOP;
}

// Takes the lock within `wait`. flock has no time-out of its own, so a held
// lock is tried again every few milliseconds.
int LockWithin(int fd, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        if (std::chrono::steady_clock::now() >= deadline) return kMapLockBusy;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Writes `text` to a fresh file beside `path` and renames it over `path`.
int ReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
    std::string temp = path + ".XXXXXX";
    TFd out{::mkostemp(temp.data(), O_CLOEXEC)};
    if (out.fd < 0) return errno;
    int error = WriteAll(out.fd, text);
    if (!error && ::fchmod(out.fd, mode) != 0) error = errno;
    if (!error && ::fsync(out.fd) != 0) error = errno;
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) ::unlink(temp.c_str());
    return error;
}

}  // namespace

TParsedMap ParsePortMap(const std::string& text) {
    TParsedMap map;
    std::map<int, int> lineOf;  // number -> line that gave it
    std::istringstream in(text);
    int lineNo = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++lineNo;
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line.find('\0') != std::string::npos) {
            map.problems.push_back({lineNo, Shown(line), "a NUL byte in the line"});
            continue;
        }
        const size_t eq = line.find('=');
        const int n = eq == std::string::npos ? 0 : ComNumber(Trim(line.substr(0, eq)));
        if (n == 0) {
            map.problems.push_back({lineNo, line, "not COMn=<device>"});
            continue;
        }
        if (n > kMaxComNumber) {
            map.problems.push_back({lineNo, line, "beyond COM" + std::to_string(kMaxComNumber)});
            continue;
        }
        const std::string device = Trim(line.substr(eq + 1));
        if (device.empty()) {
            map.problems.push_back({lineNo, line, "no device after '='"});
            continue;
        }
        if (auto [it, fresh] = lineOf.emplace(n, lineNo); !fresh) {
            map.problems.push_back(
                {lineNo, line, "COM" + std::to_string(n) + " is given on line " + std::to_string(it->second) + " already"});
            continue;
        }
        map.entries.push_back({n, device});
    }
    return map;
}

std::string FormatMapLine(const TMapEntry& entry) {
    return "COM" + std::to_string(entry.number) + "=" + entry.device;
}

std::string PortMapPath(const std::map<std::string, std::string>& env) {
    auto get = [&](const char* name) {
        auto it = env.find(name);
        return it == env.end() ? std::string() : it->second;
    };
    const std::string xdg = get("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg[0] == '/') return xdg + "/zelvik/ports.conf";
    const std::string home = get("HOME");
    if (!home.empty() && home[0] == '/') return home + "/.config/zelvik/ports.conf";
    return "";
}

std::vector<TMapEntry> NumberNewPorts(const std::vector<TMapEntry>& held, std::vector<TFoundPort> found,
                                      const std::set<int>& reserved) {
    std::set<int> taken;
    for (const TMapEntry& e : held) taken.insert(e.number);
    std::set<int> serialPorts;
    for (const TFoundPort& p : found)
        if (const int k = SerialPortIndex(p.node); k >= 0) serialPorts.insert(k + 1);

    SortForNumbering(found);
    std::vector<TMapEntry> added;
    for (const TFoundPort& port : found) {
        bool isHeld = false;
        for (const TMapEntry& e : held) isHeld = isHeld || HasName(port, e.device);
        if (isHeld) continue;
        // A ttyS port's own number unless a mapping holds it: the mapping
        // ranks above what is found.
        int n = SerialPortIndex(port.node) + 1;
        if (n == 0 || taken.count(n) || reserved.count(n)) {
            n = 3;
            while (taken.count(n) || serialPorts.count(n) || reserved.count(n)) ++n;
        }
        taken.insert(n);
        added.push_back({n, StableName(port)});
    }
    return added;
}

std::string MapErrorText(int error) {
    switch (error) {
        case kMapNotRegular: return "not a regular file";
        case kMapTooLarge: return "larger than " + std::to_string(kMaxMapSize / 1024 / 1024) + " MB";
        case kMapLockBusy: return "its lock is held by another process";
        default: return std::strerror(error);
    }
}

int TPortMapFile::Read(std::string& text) const {
    // Looked at before it is opened: opening a fifo waits for a writer, and
    // opening a serial device may change its lines.
    struct stat st;
    if (::stat(FPath.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return kMapNotRegular;
    // What is opened may have been swapped since: never wait, and look again.
    TFd in{::open(FPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (in.fd < 0) return errno;
    if (::fstat(in.fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return kMapNotRegular;
    if (static_cast<unsigned long long>(st.st_size) > kMaxMapSize) return kMapTooLarge;
    text.clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        // It may grow while it is read.
        if (text.size() + static_cast<size_t>(n) > kMaxMapSize) return kMapTooLarge;
        text.append(buf, static_cast<size_t>(n));
    }
}

int TPortMapFile::Append(const std::function<std::vector<TMapEntry>(const TParsedMap&)>& add,
                         std::chrono::milliseconds lockWait) const {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(FPath).parent_path(), ec);
    if (ec) return ec.value();
    TFd lock{::open((FPath + ".lock").c_str(), O_RDWR | O_CREAT | O_NOCTTY | O_CLOEXEC, 0644)};
    if (lock.fd < 0) return errno;
    if (const int error = LockWithin(lock.fd, lockWait)) return error;

    std::string text;
    const int readError = Read(text);
    if (readError == ENOENT)
        text = kHeader;
    else if (readError)
        return readError;
    const std::vector<TMapEntry> added = add(ParsePortMap(text));
    if (added.empty()) return 0;
    if (!text.empty() && text.back() != '\n') text += '\n';
    for (const TMapEntry& e : added) text += FormatMapLine(e) + "\n";

    std::string target = FPath;
    if (const int error = FollowLinks(target)) return error;
    if (target != FPath) {
        std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
        if (ec) return ec.value();
    }
    struct stat st;
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    return ReplaceFile(target, text, mode);
}
