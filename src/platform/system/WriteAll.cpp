/*
 * Writes the whole view through write(2), dropping each accepted prefix and retrying after EINTR.
 * On EAGAIN it retries only once awaitWritable returns true; otherwise it returns errno.
 */
#include "platform/system/WriteAll.h"

#include <unistd.h>

#include <cerrno>

int WriteAll(int fd, std::string_view data, const TAwaitWritable& awaitWritable) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        // A write that accepts nothing would loop without end, so it stops with ENOSPC.
        if (n == 0) return ENOSPC;
        const int error = errno;
        if (error == EINTR) continue;
        if (error == EAGAIN && awaitWritable && awaitWritable(fd)) continue;
        return error;
    }
    return 0;
}
