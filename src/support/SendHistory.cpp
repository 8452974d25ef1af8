/*
 * Keeps sent texts newest first, with no duplicates or empty entries and at most capacity of them.
 * It stores them one escaped entry per line in a file under the user's state folder. The file is
 * read once, by the constructor. Every change queues the whole list with the saver, so writes
 * happen off the caller's thread. An empty path keeps the history in memory only.
 */
#include "support/SendHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// Backslash, LF and CR are escaped so each entry stays on one line and every backslash starts an
// escape.
std::string Escaped(std::string_view entry) {
    std::string out;
    out.reserve(entry.size() + 2);
    for (const char c : entry) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// False for an escape the format does not write.
bool Unescape(std::string_view line, std::string& out) {
    out.clear();
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            out += line[i];
            continue;
        }
        // A backslash that ends the line fails like an unknown escape; ParseHistory then skips the
        // line.
        if (++i == line.size()) return false;
        switch (line[i]) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default: return false;
        }
    }
    return true;
}

// The file's first kMaxFileBytes; empty when it is missing or no regular
// file (a FIFO there would hold the reader).
std::string ReadHistoryFile(const std::string& path) {
    std::string text;
    // O_NONBLOCK keeps open from waiting on a FIFO with no writer; fstat then refuses anything but
    // a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return text;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[65536];
        while (text.size() < TSendHistory::kMaxFileBytes) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    // The last read may pass the limit by up to one buffer.
    if (text.size() > TSendHistory::kMaxFileBytes) text.resize(TSendHistory::kMaxFileBytes);
    return text;
}

}  // namespace

std::string FormatHistory(const std::vector<std::string>& entries) {
    std::string out;
    for (const std::string& e : entries) {
        out += Escaped(e);
        out += '\n';
    }
    return out;
}

std::vector<std::string> ParseHistory(std::string_view text, size_t capacity) {
    std::vector<std::string> entries;
    std::string entry;
    size_t from = 0;
    // Capacity 0 gives no entries. Bad, empty and repeated lines are skipped without counting
    // against the capacity.
    while (entries.size() < capacity) {
        const size_t end = text.find('\n', from);
        // Every line the file writes ends with a break: one that does not was cut.
        if (end == std::string_view::npos) break;
        if (Unescape(text.substr(from, end - from), entry) && !entry.empty() &&
            std::find(entries.begin(), entries.end(), entry) == entries.end())
            entries.push_back(entry);
        from = end + 1;
    }
    return entries;
}

std::string StateFolder(const char* xdgStateHome, const char* home) {
    // Relative values are ignored, as the XDG base directory rules require.
    if (xdgStateHome && xdgStateHome[0] == '/') return std::string(xdgStateHome) + "/zelvik";
    if (home && home[0] == '/') return std::string(home) + "/.local/state/zelvik";
    return {};
}

std::string StateFilePath(std::string_view name) {
    const std::string folder = StateFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
    return folder.empty() ? folder : folder + "/" + std::string(name);
}

TSendHistory::TSendHistory(std::string path, size_t capacity) : FPath(std::move(path)), FCapacity(capacity) {
    if (!FPath.empty()) FEntries = ParseHistory(ReadHistoryFile(FPath), FCapacity);
}

void TSendHistory::Add(std::string entry) {
    if (entry.empty()) return;
    const auto same = std::find(FEntries.begin(), FEntries.end(), entry);
    if (same != FEntries.end()) {
        // An entry that is already the newest moves nothing and saves nothing. Adding c to [a, b,
        // c] gives [c, a, b].
        if (same == FEntries.begin()) return;
        // Moved to the front, the entries before it one down.
        std::rotate(FEntries.begin(), same, same + 1);
    } else {
        FEntries.insert(FEntries.begin(), std::move(entry));
        if (FEntries.size() > FCapacity) FEntries.resize(FCapacity);
    }
    if (!FPath.empty()) FSaver.Save(FPath, FormatHistory(FEntries));
}
