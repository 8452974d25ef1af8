/*
 * Reads, numbers and appends entries of the COM port map. ParsePortMap turns text into entries and
 * problems, and NumberNewPorts picks numbers for found ports that no entry holds.
 * TPortMapFile::Append takes an exclusive flock on a sibling .lock file, rereads the map, lets the
 * caller's callback choose entries from the parsed text, and writes the whole text back through
 * ReplaceFile.
 */
#include "platform/PortMap.h"

#include "platform/DeviceNames.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>

namespace {

constexpr char kHeader[] =
    "# Zelvik's port map: one COMn=<device> line each, editable by hand.\n"
    "# Devices the program finds are added with the number they first got.\n";

// Strips spaces, tabs and carriage returns at both ends, so CRLF files parse like LF ones; an
// all-blank line becomes empty.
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

// Resumes after short writes and retries interrupted calls; returns 0 or the errno of the first
// real failure.
int WriteAll(int fd, const std::string& text) {
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        off += static_cast<size_t>(n);
    }
    return 0;
}

// Writes `text` to a fresh file beside `path` and renames it over `path`.
int ReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
    std::string temp = path + ".XXXXXX";
    TFd out{::mkostemp(temp.data(), O_CLOEXEC)};
    if (out.fd < 0) return errno;
    int error = WriteAll(out.fd, text);
    if (!error && ::fchmod(out.fd, mode) != 0) error = errno;
    // Flushing before the rename keeps the map's name from ending up on a file whose data never
    // reached disk.
    if (!error && ::fsync(out.fd) != 0) error = errno;
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    // On any failure the temporary file is removed; `path` changes only through the rename, so it
    // stays as it was.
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
        const size_t eq = line.find('=');
        // A line without '=' gets 0 here and shares the bad-name reason.
        const int n = eq == std::string::npos ? 0 : ComNumber(Trim(line.substr(0, eq)));
        if (n == 0) {
            map.problems.push_back({lineNo, line, "not COMn=<device>"});
            continue;
        }
        const std::string device = Trim(line.substr(eq + 1));
        if (device.empty()) {
            map.problems.push_back({lineNo, line, "no device after '='"});
            continue;
        }
        // The first line to give a number keeps it; later ones are reported with that line's
        // number.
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
        // A ttyS port's own number is kept from the environment too: the
        // variable hides it only while it is set, as before the map.
        int n = SerialPortIndex(port.node) + 1;
        // Example: with COM1 and COM3 held and 4 reserved, ttyS0 finds COM1 taken, skips 3 and 4,
        // and takes COM5. A port whose index is -1 gets n = 0 here and always searches.
        if (n == 0 || taken.count(n)) {
            n = 3;
            while (taken.count(n) || serialPorts.count(n) || reserved.count(n)) ++n;
        }
        taken.insert(n);
        added.push_back({n, StableName(port)});
    }
    return added;
}

int TPortMapFile::Read(std::string& text) const {
    TFd in{::open(FPath.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return errno;
    text.clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;  // EISDIR for a folder in the map's place
        if (n == 0) return 0;
        text.append(buf, static_cast<size_t>(n));
    }
}

int TPortMapFile::Append(const std::function<std::vector<TMapEntry>(const TParsedMap&)>& add) const {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(FPath).parent_path(), ec);
    if (ec) return ec.value();
    TFd lock{::open((FPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
    if (lock.fd < 0) return errno;
    // Blocks until other writers release the lock; only an interrupted wait is retried.
    while (::flock(lock.fd, LOCK_EX) != 0)
        if (errno != EINTR) return errno;

    std::string text;
    const int readError = Read(text);
    // A missing map starts as the header alone, so the first Append creates the file with it.
    if (readError == ENOENT)
        text = kHeader;
    else if (readError)
        return readError;
    const std::vector<TMapEntry> added = add(ParsePortMap(text));
    // With nothing to add, the map is neither written nor created, though the folder and lock file
    // may have been.
    if (added.empty()) return 0;
    // Keeps appended lines separate when a hand edit left the last line unterminated.
    if (!text.empty() && text.back() != '\n') text += '\n';
    for (const TMapEntry& e : added) text += FormatMapLine(e) + "\n";

    struct stat st;
    // Keeps the file's permission bits across the replacement; 0644 is used when stat fails, as
    // for a new map.
    const mode_t mode = ::stat(FPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    return ReplaceFile(FPath, text, mode);
}
