/*
 * Reads a FIFO on a thread of its own into a mutex-guarded string. The constructor opens the read
 * end non-blocking, so it does not wait for a writer, and then starts Run. Run polls in 5 ms
 * steps, or only sleeps while stalled, and appends each read. It stops at end of file (setting
 * FEnded), on Leave (closing the end itself), or when the destructor sets the stop flag. Leave and
 * the destructor both join, so the thread does not outlive the object.
 */
#include "common/FifoReader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testcommon {

void TFifoReader::Make(const std::string& path) {
    // Mode 0600 gives read and write to the owner only.
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
}

TFifoReader::TFifoReader(const std::string& path, bool stalled) : FStalled(stalled) {
    // Without waiting for a writer; one that has come and gone reads as
    // the end.
    FFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    FThread = std::thread([this] { Run(); });
}

TFifoReader::~TFifoReader() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FFd >= 0) ::close(FFd);
}

void TFifoReader::Leave() {
    FLeave = true;
    if (FThread.joinable()) FThread.join();
}

std::string TFifoReader::Bytes() const {
    const std::lock_guard lock(FLock);
    return FBytes;
}

void TFifoReader::Run() {
    char buffer[65536];
    while (!FStop) {
        if (FLeave) {
            ::close(FFd);
            FFd = -1;
            return;
        }
        pollfd p{FFd, POLLIN, 0};
        // While stalled nothing is read, so whatever the writer sends waits in the FIFO.
        if (FStalled || ::poll(&p, 1, 5) <= 0) {
            if (FStalled) ::usleep(2000);
            continue;
        }
        const ssize_t n = ::read(FFd, buffer, sizeof buffer);
        if (n > 0) {
            const std::lock_guard lock(FLock);
            FBytes.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            FEnded = true;
            return;
        }
    }
}

}  // namespace testcommon
