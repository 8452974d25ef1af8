#pragma once
// Fixed-capacity FIFO of bytes, the input queue of a serial device.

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

    // Appends as many bytes as fit; returns how many.
    size_t Push(const uint8_t* data, size_t count) {
        count = std::min(count, Free());
        size_t tail = (FHead + FSize) % FBuf.size();
        size_t first = std::min(count, FBuf.size() - tail);
        std::memcpy(FBuf.data() + tail, data, first);
        std::memcpy(FBuf.data(), data + first, count - first);
        FSize += count;
        return count;
    }

    // Removes up to count bytes from the front into out; returns how many.
    size_t Pop(uint8_t* out, size_t count) {
        count = std::min(count, FSize);
        size_t first = std::min(count, FBuf.size() - FHead);
        std::memcpy(out, FBuf.data() + FHead, first);
        std::memcpy(out + first, FBuf.data(), count - first);
        FHead = (FHead + count) % FBuf.size();
        FSize -= count;
        return count;
    }

    void Clear() { FHead = FSize = 0; }

    // Changes the capacity, keeping the queued bytes: a capacity below the
    // queued count becomes that count, so nothing already received is lost.
    void SetCapacity(size_t capacity) {
        capacity = std::max({capacity, FSize, size_t{1}});
        std::vector<uint8_t> buf(capacity);
        size_t size = FSize;
        Pop(buf.data(), size);
        FBuf.swap(buf);
        FHead = 0;
        FSize = size;
    }

private:
    std::vector<uint8_t> FBuf;
    size_t FHead = 0;
    size_t FSize = 0;
};
