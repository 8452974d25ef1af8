/*
 * Tests a fixed-size ring of bytes through its public counters: used, free, the contiguous run
 * from the read position (BufLinearUsed, read through GetStartPtr), the start and end positions,
 * and Full, which tells a full ring from an empty one when both positions are equal. Write accepts
 * only a whole block that fits, and InternalRemove consumes from the read position. A seeded
 * random run checks all of this against a deque model.
 */
#include "support/AfCircularBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <numeric>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(int n, uint8_t first = 1)
{
    std::vector<uint8_t> v(static_cast<size_t>(n));
    // Consecutive values from first make every byte traceable to where it was written, so
    // wrap-around placement can be checked in Storage.
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Expected state: Linear is how many used bytes run from Start before the physical end or the
// data's end, and Full separates a full ring from an empty one when Start == End.
struct TState {
    int32_t Used, Free, Linear, Start, End;
    bool Full;
};

void ExpectState(const TAfCircularBuffer& b, const TState& s)
{
    EXPECT_EQ(b.BufUsed(), s.Used);
    EXPECT_EQ(b.BufFree(), s.Free);
    EXPECT_EQ(b.BufLinearUsed(), s.Linear);
    EXPECT_EQ(b.StartPos(), s.Start);
    EXPECT_EQ(b.EndPos(), s.End);
    EXPECT_EQ(b.Full(), s.Full);
    // The read pointer must always be Storage plus the start position; in-place readers depend on
    // this.
    EXPECT_EQ(b.GetStartPtr(), b.Storage() + s.Start);
}

// Moves both positions to pos with an empty buffer.
void EmptyAt(TAfCircularBuffer& b, int32_t pos)
{
    // Write rejects a count of 0, so position 0 is reached by doing nothing.
    if (pos == 0) return;
    auto d = Bytes(pos);
    // Writing pos bytes and removing them all moves both positions to pos with nothing left;
    // callers keep pos below the size.
    ASSERT_TRUE(b.Write(d.data(), pos));
    ASSERT_TRUE(b.InternalRemove(pos));
}

TEST(AfCircularBuffer, NewBufferIsEmpty)
{
    TAfCircularBuffer b(10);
    ExpectState(b, {0, 10, 0, 0, 0, false});
}

TEST(AfCircularBuffer, WriteRejectsNonPositiveAndOversizedCounts)
{
    TAfCircularBuffer b(10);
    auto d = Bytes(11);
    ASSERT_TRUE(b.Write(d.data(), 4));
    // With 4 of 10 used, 7 exceeds the 6 free and 11 exceeds the capacity; a rejected write must
    // leave every counter untouched, so no partial block is stored.
    for (int32_t count : {0, -1, -100, 7, 11}) {
        SCOPED_TRACE(count);
        EXPECT_FALSE(b.Write(d.data(), count));
        ExpectState(b, {4, 6, 4, 0, 4, false});
    }
}

TEST(AfCircularBuffer, WriteExactlyFreeFillsBuffer)
{
    TAfCircularBuffer b(10);
    auto d = Bytes(10);
    ASSERT_TRUE(b.Write(d.data(), 3));
    ASSERT_TRUE(b.Write(d.data(), 7));
    // Write ended at the physical end: the write position wraps to 0.
    ExpectState(b, {10, 0, 10, 0, 0, true});
    EXPECT_FALSE(b.Write(d.data(), 1));
}

TEST(AfCircularBuffer, WriteWrapsAroundPhysicalEnd)
{
    TAfCircularBuffer b(10);
    ASSERT_NO_FATAL_FAILURE(EmptyAt(b, 7));
    ExpectState(b, {0, 10, 0, 7, 7, false});

    auto d = Bytes(5, 0xA0);
    ASSERT_TRUE(b.Write(d.data(), 5));
    // From position 7 the 5 bytes split 3 + 2: Linear is 10 − 7 = 3, and End wraps to 2.
    ExpectState(b, {5, 5, 3, 7, 2, false});
    const uint8_t* s = b.Storage();
    EXPECT_EQ(std::vector<uint8_t>(s + 7, s + 10), std::vector<uint8_t>(d.begin(), d.begin() + 3));
    EXPECT_EQ(std::vector<uint8_t>(s, s + 2), std::vector<uint8_t>(d.begin() + 3, d.end()));

    // Removing exactly the linear part makes Start wrap to 0, and the wrapped 2 bytes become the
    // whole linear run.
    b.Remove(3);
    ExpectState(b, {2, 8, 2, 0, 2, false});
    EXPECT_EQ(b.GetStartPtr()[0], 0xA3);
    EXPECT_EQ(b.GetStartPtr()[1], 0xA4);
}

TEST(AfCircularBuffer, WriteIntoGapBeforeReadPosition)
{
    TAfCircularBuffer b(10);
    ASSERT_NO_FATAL_FAILURE(EmptyAt(b, 6));
    auto d = Bytes(10, 0x10);
    ASSERT_TRUE(b.Write(d.data(), 6));  // 6..9 and 0..1
    ASSERT_TRUE(b.Write(d.data() + 6, 4));  // the gap 2..5
    // Filling the gap makes End reach Start at 6; Linear is 10 − 6 = 4, not 10, because the data
    // wraps.
    ExpectState(b, {10, 0, 4, 6, 6, true});
    const uint8_t* s = b.Storage();
    EXPECT_EQ(std::vector<uint8_t>(s + 2, s + 6), std::vector<uint8_t>(d.begin() + 6, d.end()));
}

TEST(AfCircularBuffer, FullBufferLinearPartEndsAtPhysicalEnd)
{
    TAfCircularBuffer b(10);
    ASSERT_NO_FATAL_FAILURE(EmptyAt(b, 4));
    auto d = Bytes(10);
    ASSERT_TRUE(b.Write(d.data(), 10));
    ExpectState(b, {10, 0, 6, 4, 4, true});
}

TEST(AfCircularBuffer, RemoveEdgeCases)
{
    TAfCircularBuffer b(10);
    ASSERT_NO_FATAL_FAILURE(EmptyAt(b, 4));
    auto d = Bytes(10);
    ASSERT_TRUE(b.Write(d.data(), 10));

    // Zero, negative and too-large counts leave a full buffer full.
    EXPECT_TRUE(b.InternalRemove(0));
    EXPECT_FALSE(b.InternalRemove(-1));
    EXPECT_FALSE(b.InternalRemove(11));
    b.Remove(11);
    b.Remove(-3);
    ExpectState(b, {10, 0, 6, 4, 4, true});

    // Removing everything leaves it empty, not full.
    EXPECT_TRUE(b.InternalRemove(10));
    // After removing everything Start == End == 4, but Full stays false, so emptying never leaves
    // a stale full flag.
    ExpectState(b, {0, 10, 0, 4, 4, false});
}

TEST(AfCircularBuffer, ClearRestoresNewState)
{
    TAfCircularBuffer b(10);
    ASSERT_NO_FATAL_FAILURE(EmptyAt(b, 5));
    auto d = Bytes(10);
    ASSERT_TRUE(b.Write(d.data(), 10));
    b.Clear();
    // Clear resets both positions to 0 as well as the counts, so a full-size write afterwards is
    // again one linear run.
    ExpectState(b, {0, 10, 0, 0, 0, false});
    ASSERT_TRUE(b.Write(d.data(), 10));
    EXPECT_EQ(b.GetStartPtr()[9], d[9]);
}

TEST(AfCircularBuffer, ZeroAndNegativeSizesAcceptNothing)
{
    for (int32_t size : {0, -5}) {
        SCOPED_TRACE(size);
        // A ring of zero or negative size has no room; every call must refuse work rather than
        // divide by or index into an empty store.
        TAfCircularBuffer b(size);
        uint8_t byte = 1;
        EXPECT_FALSE(b.Write(&byte, 1));
        EXPECT_EQ(b.BufUsed(), 0);
        EXPECT_EQ(b.BufFree(), 0);
        EXPECT_EQ(b.BufLinearUsed(), 0);
        EXPECT_FALSE(b.InternalRemove(1));
        EXPECT_FALSE(b.Full());
    }
}

// Random traffic against a deque model. The consumer reads only in place,
// the way the write thread does.
TEST(AfCircularBuffer, MatchesDequeModelUnderRandomTraffic)
{
    // Fixed seed so any failing step can be reproduced.
    std::mt19937 rng(20240611);
    for (int32_t size : {1, 2, 7, 64}) {
        SCOPED_TRACE(size);
        TAfCircularBuffer b(size);
        std::deque<uint8_t> model;
        uint8_t next = 0;
        for (int step = 0; step < 5000; ++step) {
            const int op = static_cast<int>(rng() % 10);
            if (op < 5) {
                // Counts run from −2 to size + 1 so that refused writes (non-positive or too
                // large) are drawn as often as valid ones.
                const int32_t count = static_cast<int32_t>(rng() % (size + 4)) - 2;
                std::vector<uint8_t> d(static_cast<size_t>(std::max(count, 0)));
                for (auto& x : d) x = next++;
                const bool fits = count >= 1 && count <= size - static_cast<int32_t>(model.size());
                ASSERT_EQ(b.Write(d.data(), count), fits) << "step " << step;
                if (fits) model.insert(model.end(), d.begin(), d.end());
            } else if (op < 9) {
                const int32_t linear = b.BufLinearUsed();
                ASSERT_LE(linear, static_cast<int32_t>(model.size()));
                // A non-empty ring must always expose at least one byte in place; otherwise an
                // in-place consumer would make no progress.
                ASSERT_TRUE(model.empty() || linear > 0) << "step " << step;
                for (int32_t i = 0; i < linear; ++i)
                    ASSERT_EQ(b.GetStartPtr()[i], model[static_cast<size_t>(i)]) << "step " << step;
                // Remove counts run from −1 to used + 1, so both kinds of refusal and the zero
                // no-op are exercised.
                const int32_t count = static_cast<int32_t>(rng() % (model.size() + 3)) - 1;
                const bool ok = count >= 0 && count <= static_cast<int32_t>(model.size());
                ASSERT_EQ(b.InternalRemove(count), ok) << "step " << step;
                if (ok) model.erase(model.begin(), model.begin() + count);
            } else if (rng() % 8 == 0) {
                b.Clear();
                model.clear();
            }
            ASSERT_EQ(b.BufUsed(), static_cast<int32_t>(model.size())) << "step " << step;
            ASSERT_EQ(b.BufFree(), size - static_cast<int32_t>(model.size()));
            ASSERT_EQ(b.Full(), static_cast<int32_t>(model.size()) == size);
            ASSERT_GE(b.StartPos(), 0);
            ASSERT_LT(b.StartPos(), size);
            ASSERT_GE(b.EndPos(), 0);
            ASSERT_LT(b.EndPos(), size);
        }
    }
}

}  // namespace
