#pragma once
// What the test process holds, read from /proc: its threads and open
// descriptors, for tests that check a port leaves nothing behind.

#include <cstddef>
#include <string>
#include <vector>

namespace testcommon {

// The process's threads. Sanitizer runtimes start helper threads of their
// own when the first thread is created; the first call starts one first, so
// that they are in the baseline and not taken for a thread a port left.
size_t ThreadCount();
// The process's open descriptors, not counting the one that reads them.
size_t DescriptorCount();

struct TThreadInfo {
    std::string Id;
    // As the kernel keeps it: 15 characters at most.
    std::string Name;
    // The scheduler's letter: 'R' running, 'S' sleeping, …
    char State = '?';
    int Nice = 0;
};
// Each thread of the process, the calling one too.
std::vector<TThreadInfo> Threads();
// The calling thread's id in the form Threads() gives.
std::string ThisThreadId();

}  // namespace testcommon
