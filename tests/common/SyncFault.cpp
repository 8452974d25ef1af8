#include "common/SyncFault.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

extern "C" int __real_fdatasync(int fd);
extern "C" int __real_close(int fd);

namespace {

std::mutex gLock;
std::string gPath;
testcommon::TSyncFault::TCall gCall;
std::atomic<bool> gArmed{false};

// Whether the call on fd is to fail: the fault is armed for this call and
// fd is open on its file.
bool Fails(int fd, testcommon::TSyncFault::TCall call) {
    if (!gArmed) return false;
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    const std::lock_guard lock(gLock);
    return gArmed && gCall == call && std::string(target, static_cast<size_t>(n)) == gPath;
}

}  // namespace

extern "C" int __wrap_fdatasync(int fd) {
    const bool fail = Fails(fd, testcommon::TSyncFault::TCall::Sync);
    const int rc = __real_fdatasync(fd);
    if (!fail) return rc;
    errno = EIO;
    return -1;
}

extern "C" int __wrap_close(int fd) {
    const bool fail = Fails(fd, testcommon::TSyncFault::TCall::Close);
    const int rc = __real_close(fd);
    if (!fail) return rc;
    errno = EIO;
    return -1;
}

namespace testcommon {

TSyncFault::TSyncFault(const std::string& path, TCall call) {
    const std::lock_guard lock(gLock);
    // As the kernel names the descriptor's file.
    gPath = std::filesystem::weakly_canonical(path).string();
    gCall = call;
    gArmed = true;
}

TSyncFault::~TSyncFault() {
    const std::lock_guard lock(gLock);
    gArmed = false;
}

}  // namespace testcommon
