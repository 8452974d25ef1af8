/*
 * Implements the ring with a read position FStartPtr, a write position FEndPtr and FFull, which
 * tells a full buffer from an empty one when the two positions are equal. Write copies in one or
 * two pieces around the physical end of the storage. InternalRemove only moves the read position.
 * Both move positions with IncPtr, which wraps at most once.
 */
#include "support/AfCircularBuffer.h"

#include <cstring>

TAfCircularBuffer::TAfCircularBuffer(int32_t Size)
    // A negative size would make BufFree negative; such a buffer holds
    // nothing, so it is a buffer of size 0.
    : FSize(Size > 0 ? Size : 0)
{
    if (FSize > 0) FBuf = new uint8_t[static_cast<size_t>(FSize)];
    // Starts empty.
    Clear();
}

TAfCircularBuffer::~TAfCircularBuffer()
{
    delete[] FBuf;
}

void TAfCircularBuffer::Clear()
{
    FStartPtr = 0;
    FEndPtr = 0;
    FFull = false;
}

int32_t TAfCircularBuffer::BufUsed() const
{
    // Equal positions mean either empty or full; the flag settles which.
    if (FFull) return FSize;
    if (FEndPtr >= FStartPtr) return FEndPtr - FStartPtr;
    // Example: size 8, start 6, end 2 gives 2 + 8 - 6 = 4 bytes.
    return FEndPtr + FSize - FStartPtr;
}

int32_t TAfCircularBuffer::BufFree() const
{
    return FSize - BufUsed();
}

int32_t TAfCircularBuffer::BufLinearUsed() const
{
    if (FFull) return FSize - FStartPtr;
    if (FEndPtr >= FStartPtr) return FEndPtr - FStartPtr;
    // The wrapped part stops at the physical end: start 6 of size 8 gives 2.
    return FSize - FStartPtr;
}

bool TAfCircularBuffer::Write(const void* Data, int32_t Count)
{
    // A zero or negative count is refused, so an empty write returns false.
    if (Count < 1) return false;
    if (Count > BufFree()) return false;
    const auto* src = static_cast<const uint8_t*>(Data);
    if (FEndPtr < FStartPtr) {
        std::memcpy(FBuf + FEndPtr, src, static_cast<size_t>(Count));
    } else {
        // Example: size 8, end 6, count 4 copies 2 bytes at the end, then 2 at the start.
        const int32_t tail = FSize - FEndPtr;
        if (tail >= Count) {
            std::memcpy(FBuf + FEndPtr, src, static_cast<size_t>(Count));
        } else {
            std::memcpy(FBuf + FEndPtr, src, static_cast<size_t>(tail));
            std::memcpy(FBuf, src + tail, static_cast<size_t>(Count - tail));
        }
    }
    IncPtr(FEndPtr, Count);
    // Count is at least 1 here, so equal positions after a write mean full, never empty.
    FFull = (FStartPtr == FEndPtr);
    return true;
}

bool TAfCircularBuffer::InternalRemove(int32_t Count)
{
    // A negative count would move the read position backwards over bytes
    // already consumed; it is refused and nothing changes.
    if (Count < 0) return false;
    if (Count > BufUsed()) return false;
    IncPtr(FStartPtr, Count);
    // Removing nothing keeps a full buffer full.
    if (Count > 0) FFull = false;
    return true;
}

void TAfCircularBuffer::IncPtr(int32_t& Position, int32_t Count) const
{
    // Example: position 6 plus 4 in a size of 8 becomes 2.
    if (Position + Count < FSize)
        Position += Count;
    else
        Position = Position + Count - FSize;
}
