#pragma once
// Fixed-capacity byte ring buffer. Writes are all or nothing; the consumer
// reads the oldest bytes in place (GetStartPtr / BufLinearUsed) and then
// removes what it consumed. The buffer takes no lock: its owner serialises
// every call with its own lock.

#include <cstdint>

class TAfCircularBuffer {
public:
    // A Size of 0 or less allocates nothing and gives a buffer that accepts
    // no bytes. Exhausted memory raises std::bad_alloc.
    explicit TAfCircularBuffer(int32_t Size);
    ~TAfCircularBuffer();
    TAfCircularBuffer(const TAfCircularBuffer&) = delete;
    TAfCircularBuffer& operator=(const TAfCircularBuffer&) = delete;

    void Clear();
    int32_t BufUsed() const;
    int32_t BufFree() const;
    // Stored bytes that lie contiguously from the read position up to the
    // physical end of the storage.
    int32_t BufLinearUsed() const;
    // First of the BufLinearUsed contiguous bytes.
    uint8_t* GetStartPtr() const { return FBuf + FStartPtr; }

    // Appends Count bytes, all or nothing.
    bool Write(const void* Data, int32_t Count);
    // Drops Count bytes from the front, all or nothing.
    bool InternalRemove(int32_t Count);
    void Remove(int32_t Count) { InternalRemove(Count); }

    // Advances a position (FStartPtr or FEndPtr) by Count with one wrap.
    // Count must not exceed FSize.
    void IncPtr(int32_t& Position, int32_t Count) const;

    // Read-only views of the state, for owners that need to copy past the
    // wrap and for tests.
    int32_t Size() const { return FSize; }
    int32_t StartPos() const { return FStartPtr; }
    int32_t EndPos() const { return FEndPtr; }
    bool Full() const { return FFull; }
    const uint8_t* Storage() const { return FBuf; }

private:
    uint8_t* FBuf = nullptr;
    int32_t FSize = 0;
    int32_t FStartPtr = 0;
    int32_t FEndPtr = 0;
    bool FFull = false;
};
