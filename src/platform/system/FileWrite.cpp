/*
 * Atomic file replacement: write a temporary file, set its mode, fsync it, close it, then rename
 * it over the target. The first error stops the later steps and removes the temporary file.
 */
#include "platform/system/FileWrite.h"

#include "platform/system/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

int ReplaceFile(const std::string& path, std::string_view text, mode_t mode) {
    std::string temp = path + ".XXXXXX";
    // mkostemp puts a unique suffix in place of XXXXXX in the target's directory, so rename stays
    // within one file system; O_CLOEXEC keeps the descriptor from child processes.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int error = WriteAll(fd, text);
    if (!error && ::fchmod(fd, mode) != 0) error = errno;
    if (!error && ::fsync(fd) != 0) error = errno;
    // close runs even after an earlier error, but its own error is reported only when nothing
    // failed before.
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) ::unlink(temp.c_str());
    return error;
}
