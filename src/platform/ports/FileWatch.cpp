#include "platform/ports/FileWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr uint32_t kEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
}  // namespace

TFileWatch::TFileWatch() : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

TFileWatch::~TFileWatch() {
    if (FFd >= 0) ::close(FFd);
}

void TFileWatch::Watch(const std::vector<TWatchedPath>& paths) {
    if (FFd < 0) return;
    // A file or folder watched already gives back its own watch, with nothing
    // queued; removing and adding it again would queue an IN_IGNORED each time.
    std::vector<TWatch> now;
    for (const TWatchedPath& p : paths)
        if (const int wd = ::inotify_add_watch(FFd, p.path.c_str(), kEvents); wd >= 0) now.push_back({wd, p.entry});
    for (const TWatch& old : FWatches)
        if (std::none_of(now.begin(), now.end(), [&](const TWatch& w) { return w.wd == old.wd; }))
            ::inotify_rm_watch(FFd, old.wd);
    FWatches = std::move(now);
}

bool TFileWatch::Drain() {
    if (FFd < 0) return false;
    bool changed = false;
    // Room for at least one event with the longest name.
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(FFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return changed;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event e;
            std::memcpy(&e, buf + at, sizeof e);
            const char* name = buf + at + sizeof e;
            at += static_cast<ssize_t>(sizeof e + e.len);
            // Events were lost: anything may have changed.
            if (e.mask & IN_Q_OVERFLOW) {
                changed = true;
                continue;
            }
            if (e.mask & IN_IGNORED) continue;
            // A watch dropped since: what it saw was read afresh when it was.
            // By value: clang takes no lambda capture of a struct with a flexible array.
            const int wd = e.wd;
            const auto w = std::find_if(FWatches.begin(), FWatches.end(), [wd](const TWatch& x) { return x.wd == wd; });
            if (w == FWatches.end()) continue;
            // An event on a folder's entry carries its name; one on the folder
            // itself (moved, removed) has none and always counts.
            if (!w->entry.empty() && e.len > 0 && w->entry != std::string(name, strnlen(name, e.len))) continue;
            changed = true;
        }
    }
}
