#pragma once
// Writing files whole: every byte through short writes and interruptions,
// and a file replaced so that a reader sees the old text or the new one,
// never a part. Any thread; each call blocks its caller for the disk.

#include <sys/types.h>

#include <string>
#include <string_view>

// Writes all of `data` to the open file; 0, or the error that stopped it
// (ENOSPC when the file took nothing).
int WriteAll(int fd, std::string_view data);

// Writes `text` to a fresh file beside `path`, flushes it to the disk and
// renames it over `path`, with `mode` as its permissions; 0, or the error
// (the fresh file is removed then, and `path` is as it was).
int ReplaceFile(const std::string& path, std::string_view text, mode_t mode);
