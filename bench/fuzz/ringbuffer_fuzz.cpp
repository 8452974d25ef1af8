// The byte ring buffer under arbitrary sequences of writes, removes, clears
// and in-place reads, checked after every step against a std::deque model.
//
// Input: one byte for the capacity (signed, so 0 and negative sizes occur),
// then operations of two bytes each: the operation and its argument. The
// bytes written are a running sequence number, so any byte read back in the
// wrong order or from the wrong place shows.

#include "support/AfCircularBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, size_t step) {
    std::fprintf(stderr, "ringbuffer: %s (operation %zu)\n", what, step);
    std::abort();
}

void Check(const TAfCircularBuffer& buf, const std::deque<uint8_t>& model, int32_t size,
           size_t step) {
    const auto used = static_cast<int32_t>(model.size());
    if (buf.BufUsed() != used) Fail("BufUsed differs from the model", step);
    if (buf.BufFree() != size - used) Fail("BufFree is not the capacity minus BufUsed", step);
    if (buf.Full() != (size > 0 && used == size)) Fail("Full flag wrong", step);
    if (size == 0) {
        if (buf.BufLinearUsed() != 0) Fail("empty storage reports linear bytes", step);
        return;
    }
    const int32_t start = buf.StartPos();
    if (start < 0 || start >= size || buf.EndPos() < 0 || buf.EndPos() >= size)
        Fail("position outside the storage", step);
    if ((start + used) % size != buf.EndPos())
        Fail("write position does not follow the stored bytes", step);

    // The consumer's view: the bytes up to the physical end in place, the
    // rest from index 0.
    const int32_t linear = buf.BufLinearUsed();
    if (linear != std::min(used, size - start)) Fail("BufLinearUsed wrong", step);
    if (buf.GetStartPtr() != buf.Storage() + start)
        Fail("GetStartPtr is not the read position", step);
    if (!std::equal(model.begin(), model.begin() + linear, buf.GetStartPtr()))
        Fail("bytes at the read position differ from the model", step);
    if (!std::equal(model.begin() + linear, model.end(), buf.Storage()))
        Fail("bytes past the wrap differ from the model", step);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int32_t requested = static_cast<int8_t>(data[0]);
    const int32_t capacity = std::max(requested, 0);
    TAfCircularBuffer buf(requested);
    if (buf.Size() != capacity) Fail("capacity wrong", 0);

    std::deque<uint8_t> model;
    std::vector<uint8_t> block;
    uint8_t next = 0;
    Check(buf, model, capacity, 0);

    for (size_t i = 1, step = 1; i + 1 < size; i += 2, ++step) {
        const uint8_t op = data[i] % 4;
        const int32_t arg = static_cast<int8_t>(data[i + 1]);
        const auto used = static_cast<int32_t>(model.size());
        switch (op) {
        case 0: {  // write: all or nothing
            block.clear();
            for (int32_t k = 0; k < arg; ++k) block.push_back(next++);
            const bool fits = arg >= 1 && arg <= capacity - used;
            // A refused write must not read its data, so a null block is
            // passed for counts below 1.
            if (buf.Write(arg >= 1 ? block.data() : nullptr, arg) != fits)
                Fail("Write result wrong", step);
            if (fits) model.insert(model.end(), block.begin(), block.end());
            break;
        }
        case 1: {  // remove from the front: all or nothing
            const bool ok = buf.InternalRemove(arg);
            if (arg >= 0) {
                if (ok != (arg <= used)) Fail("InternalRemove result wrong", step);
                if (ok) model.erase(model.begin(), model.begin() + arg);
            }
            // A negative count is nobody's call; it must at least not
            // disturb the stored bytes, which Check verifies.
            break;
        }
        case 2:
            buf.Clear();
            model.clear();
            if (buf.StartPos() != 0 || buf.EndPos() != 0) Fail("Clear left a position", step);
            break;
        case 3: {  // the write thread's pass: use bytes in place, then remove them
            const int32_t linear = buf.BufLinearUsed();
            const int32_t n = linear == 0 ? 0 : static_cast<uint8_t>(arg) % (linear + 1);
            buf.Remove(n);
            model.erase(model.begin(), model.begin() + n);
            break;
        }
        }
        Check(buf, model, capacity, step);
    }
    return 0;
}
