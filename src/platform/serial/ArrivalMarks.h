#pragma once
// When received bytes arrived: the time a device read them from the kernel
// (or a cable or a socket delivered them), kept beside a FIFO of those bytes
// so that whoever takes them later can tell when the first one came. One
// mark per delivery, not per byte: taking bytes costs an addition and a
// comparison, no clock read and no allocation.
//
// Not thread-safe: the owner's lock guards it as it guards the bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

// Now, as arrival times count it: wall-clock nanoseconds since 1970
// (CLOCK_REALTIME), the session events' time.
inline int64_t ArrivalNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

class TArrivalMarks {
public:
    // count bytes arrived at timeNs, behind those held.
    void Add(size_t count, int64_t timeNs) {
        if (count == 0) return;
        FAdded += count;
        // Past the limit a delivery joins the newest one and reads as its
        // time: the marks of a queue left unread stay bounded whatever its
        // size.
        if (FCount > 0 && (Back().timeNs == timeNs || FCount == kMaxMarks)) {
            Back().end = FAdded;
            return;
        }
        if (FCount == FRing.size()) Grow();
        FRing[(FHead + FCount) & (FRing.size() - 1)] = TMark{FAdded, timeNs};
        ++FCount;
    }

    // The oldest count bytes held have been taken.
    void Drop(size_t count) {
        FTaken = std::min<uint64_t>(FTaken + count, FAdded);
        while (FCount > 0 && FRing[FHead].end <= FTaken) {
            FHead = (FHead + 1) & (FRing.size() - 1);
            --FCount;
        }
    }

    // When the oldest byte held arrived; 0 when none is held.
    int64_t Oldest() const { return FCount > 0 ? FRing[FHead].timeNs : 0; }
    // How many bytes from the oldest on arrived at Oldest().
    size_t OldestRun() const { return FCount > 0 ? static_cast<size_t>(FRing[FHead].end - FTaken) : 0; }

    void Clear() {
        FHead = FCount = 0;
        FTaken = FAdded;
    }

    static constexpr size_t kMaxMarks = size_t{1} << 16;

private:
    struct TMark {
        // The running count of bytes added, up to and including this mark's.
        uint64_t end;
        int64_t timeNs;
    };

    TMark& Back() { return FRing[(FHead + FCount - 1) & (FRing.size() - 1)]; }

    void Grow() {
        std::vector<TMark> ring(std::max<size_t>(FRing.size() * 2, 16));
        for (size_t i = 0; i < FCount; ++i) ring[i] = FRing[(FHead + i) & (FRing.size() - 1)];
        FRing.swap(ring);
        FHead = 0;
    }

    // A ring whose size is a power of two (or empty while nothing came).
    std::vector<TMark> FRing;
    size_t FHead = 0;
    size_t FCount = 0;
    uint64_t FAdded = 0;
    uint64_t FTaken = 0;
};
