#include "app/RuntimeDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// A directory of ours that nobody else can enter (lstat: a link to one
// does not count).
bool IsPrivateDir(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

}  // namespace

std::string EnsureRuntimeDir(const std::string& base) {
    const char* current = std::getenv("XDG_RUNTIME_DIR");
    if (current && *current) return current;
    std::string root = base;
    if (root.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        root = tmp && *tmp ? tmp : "/tmp";
    }
    std::string dir = root + "/zelvik-runtime-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), 0700) != 0 && !IsPrivateDir(dir)) {
        // Someone else's, a link, or open to others: a fresh one.
        std::string tmpl = root + "/zelvik-runtime-XXXXXX";
        if (!mkdtemp(tmpl.data())) return std::string();
        dir = tmpl;
    }
    if (!IsPrivateDir(dir)) return std::string();
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    return dir;
}
