#pragma once
// A file replaced so that a reader sees the old text or the new one, never
// a part. Any thread; each call blocks its caller for the disk.

#include <sys/types.h>

#include <string>
#include <string_view>

// Writes `text` to a fresh file beside `path`, flushes it to the disk and
// renames it over `path`, with `mode` as its permissions; 0, or the error
// (the fresh file is removed then, and `path` is as it was).
int ReplaceFile(const std::string& path, std::string_view text, mode_t mode);
