#pragma once
// Fixed-capacity FIFO of bytes, the input queue of a serial device, with
// the time each byte arrived.

#include "platform/serial/ArrivalMarks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class TByteQueue {
public:
    explicit TByteQueue(size_t capacity) : FBuf(std::max<size_t>(capacity, 1)) {}

    size_t Size() const { return FSize; }
    size_t Capacity() const { return FBuf.size(); }
    size_t Free() const { return FBuf.size() - FSize; }

    // Appends as many bytes as fit, arrived at arrivalNs (ArrivalNow's
    // clock); returns how many.
    size_t Push(const uint8_t* data, size_t count, int64_t arrivalNs) {
        count = std::min(count, Free());
        size_t tail = (FHead + FSize) % FBuf.size();
        size_t first = std::min(count, FBuf.size() - tail);
        std::memcpy(FBuf.data() + tail, data, first);
        std::memcpy(FBuf.data(), data + first, count - first);
        FSize += count;
        FArrivals.Add(count, arrivalNs);
        return count;
    }

    // Removes up to count bytes from the front into out; returns how many.
    size_t Pop(uint8_t* out, size_t count) {
        count = CopyFront(out, count);
        FHead = (FHead + count) % FBuf.size();
        FSize -= count;
        FArrivals.Drop(count);
        return count;
    }

    // When the oldest byte queued arrived; 0 when the queue is empty.
    int64_t OldestArrival() const { return FArrivals.Oldest(); }

    void Clear() {
        FHead = FSize = 0;
        FArrivals.Clear();
    }

    // Changes the capacity, keeping the queued bytes: a capacity below the
    // queued count becomes that count, so nothing already received is lost.
    void SetCapacity(size_t capacity) {
        capacity = std::max({capacity, FSize, size_t{1}});
        std::vector<uint8_t> buf(capacity);
        CopyFront(buf.data(), FSize);
        FBuf.swap(buf);
        FHead = 0;
    }

private:
    size_t CopyFront(uint8_t* out, size_t count) const {
        count = std::min(count, FSize);
        size_t first = std::min(count, FBuf.size() - FHead);
        std::memcpy(out, FBuf.data() + FHead, first);
        std::memcpy(out + first, FBuf.data(), count - first);
        return count;
    }

    std::vector<uint8_t> FBuf;
    size_t FHead = 0;
    size_t FSize = 0;
    TArrivalMarks FArrivals;
};
