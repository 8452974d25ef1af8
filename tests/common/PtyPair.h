#pragma once
// A pseudo-terminal pair for tests and benchmarks: the port under test is
// opened by the slave's path, and the caller plays the device at the other
// end of the line on the master. Both descriptors are close-on-exec, so no
// child program (ser2net, a peer, the program itself) holds an end and keeps
// the line alive. Not thread-safe: one thread uses the far end at a time.

#include <chrono>
#include <cstddef>
#include <string>

namespace testcommon {

struct TPtyOptions {
    // No echo, no line editing, no translation, 8 bits. Off: the line as the
    // kernel makes it, for tests of what opening a port does to it.
    bool Raw = false;
    // Off: the slave is closed at once and only the port under test opens
    // it, so that closing the port hangs up the master as unplugging would,
    // and a descriptor the port leaks keeps the line up where a test sees it.
    bool KeepSlave = true;
    bool NonBlockingMaster = false;
};

// Reads from a pseudo-terminal's master (a pair's, or a test bed's) until n
// bytes have come or the time-out passed; never more than n, so the next
// call gets the rest.
std::string ReceiveFrom(int master, size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Waits at most `wait` for bytes on the master, then reads what is there, up
// to max; 0 when nothing came.
size_t ReceiveSomeFrom(int master, void* buffer, size_t max, std::chrono::milliseconds wait);

class TPtyPair {
public:
    // Throws std::runtime_error, with the system's reason, when no pair can
    // be made.
    explicit TPtyPair(TPtyOptions options = {});
    ~TPtyPair();
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    int Master() const { return FMaster; }
    // -1 when the slave was not kept or has been closed.
    int Slave() const { return FSlave; }
    const std::string& SlavePath() const { return FSlavePath; }

    // The device at the far end goes away.
    void CloseMaster();
    void CloseSlave();

    // Writes all bytes to the master; false on an error, or when a
    // non-blocking master found no room for `timeout`.
    bool Send(const void* data, size_t size,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool Send(const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return Send(bytes.data(), bytes.size(), timeout);
    }
    // Reads from the master until n bytes have come or the time-out passed;
    // never more than n, so the next call gets the rest.
    std::string Receive(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return ReceiveFrom(FMaster, n, timeout);
    }
    // Waits at most `wait` for bytes, then reads what is there, up to max;
    // 0 when nothing came.
    size_t ReceiveSome(void* buffer, size_t max, std::chrono::milliseconds wait) {
        return ReceiveSomeFrom(FMaster, buffer, max, wait);
    }
    // What has come and not been read yet, without waiting.
    std::string Pending();

private:
    int FMaster = -1;
    int FSlave = -1;
    std::string FSlavePath;
};

}  // namespace testcommon
