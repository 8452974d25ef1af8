#pragma once
// Writing a whole buffer to a descriptor: the one loop every writer of a
// file, a pipe or a pseudo-terminal uses. Any thread.

#include <functional>
#include <string_view>

// Waits until `fd` takes more; false gives the write up.
using TAwaitWritable = std::function<bool(int fd)>;

// Writes all of `data`, going on after interruptions and short writes.
// 0, or the error that stopped it: ENOSPC when the descriptor took
// nothing; EAGAIN from a non-blocking descriptor that is full, unless
// `awaitWritable` is given and waits for room (EAGAIN again when it gives
// up).
int WriteAll(int fd, std::string_view data, const TAwaitWritable& awaitWritable = {});
