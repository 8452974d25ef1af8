#include "platform/ports/FileWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr uint32_t kEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
}  // namespace

TFileWatch::TFileWatch() : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

TFileWatch::~TFileWatch() {
    if (FFd >= 0) ::close(FFd);
}

void TFileWatch::Watch(const std::vector<std::string>& paths) {
    if (FFd < 0) return;
    for (int wd : FWatches) ::inotify_rm_watch(FFd, wd);
    FWatches.clear();
    for (const std::string& path : paths)
        if (const int wd = ::inotify_add_watch(FFd, path.c_str(), kEvents); wd >= 0) FWatches.push_back(wd);
}

bool TFileWatch::Drain() {
    if (FFd < 0) return false;
    bool any = false;
    // Room for at least one event with the longest name.
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(FFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return any;
        any = true;
    }
}
