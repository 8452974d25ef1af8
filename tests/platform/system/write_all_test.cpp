// The one loop that writes a whole buffer: through a pipe that fills up, with
// and without a wait for room, and into a device that takes nothing.

#include "platform/system/WriteAll.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

struct TPipe {
    int Read = -1, Write = -1;
    TPipe() {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            Read = fds[0];
            Write = fds[1];
        }
    }
    ~TPipe() {
        ::close(Read);
        ::close(Write);
    }
    std::string Drain() const {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(Read, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }
};

// Several times what a pipe holds, so that every case meets a full pipe.
std::string Pattern() {
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    return data;
}

TEST(WriteAll, WritesThroughAFullPipeOnlyWhileTheWaitGivesRoom) {
    const std::string data = Pattern();
    {
        // The wait empties the pipe: everything arrives, in order.
        TPipe pipe;
        ASSERT_GE(pipe.Write, 0);
        std::string got;
        int waits = 0;
        EXPECT_EQ(WriteAll(pipe.Write, data,
                           [&](int fd) {
                               EXPECT_EQ(fd, pipe.Write);
                               ++waits;
                               got += pipe.Drain();
                               return true;
                           }),
                  0);
        got += pipe.Drain();
        EXPECT_GT(waits, 0);
        EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
    }
    for (const bool withWait : {false, true}) {
        // No wait, or one that gives up: the full pipe's EAGAIN, after what it took.
        SCOPED_TRACE(withWait);
        TPipe pipe;
        int waits = 0;
        const TAwaitWritable givesUp = [&](int) { return ++waits, false; };
        EXPECT_EQ(WriteAll(pipe.Write, data, withWait ? givesUp : TAwaitWritable{}), EAGAIN);
        EXPECT_EQ(waits, withWait ? 1 : 0);
        const std::string got = pipe.Drain();
        EXPECT_FALSE(got.empty());
        EXPECT_TRUE(data.starts_with(got));
    }
}

TEST(WriteAll, SaysTheErrorThatStoppedIt) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(WriteAll(full, "abc"), ENOSPC);
    EXPECT_EQ(WriteAll(full, ""), 0);  // nothing to write is no write
    ::close(full);
    EXPECT_EQ(WriteAll(-1, "abc"), EBADF);
}

}  // namespace
