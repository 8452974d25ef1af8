// The transmit path: the output ring, its device writes and ceOutFree.

#include "core_helpers.h"

#include "platform/serial/SerialDevice.h"

#include <gtest/gtest.h>

using namespace coretest;

namespace {

constexpr int kCom = 45;

// Byte i is (7·i + seed) mod 256; with seed 3 the bytes run 3, 10, 17. Because 7 is odd, the
// values repeat only every 256 bytes, so a 100-byte payload has no repeats.
std::string Pattern(size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
    return s;
}

bool Write(TCoreRig& rig, const std::string& bytes) {
    bool ok = false;
    // WriteData runs on the UI thread, and its result is handed back through ok.
    rig.OnUi([&] { ok = rig.Core().WriteData(bytes.data(), static_cast<int32_t>(bytes.size())); });
    return ok;
}

int32_t OutBuffFree(TCoreRig& rig) {
    int32_t n = 0;
    rig.OnUi([&] { n = rig.Core().OutBuffFree(); });
    return n;
}

// Our block obeys CTS, and the far end drops its RTS: device writes stay
// pending, and the bytes stay in the ring, until Release.
DCB HoldingDcb() {
    DCB d = PlainDcb();
    d.Flags |= DCB_FOUTXCTSFLOW;
    return d;
}
// Hold is called before Open, so the core's first device write already stalls.
void Hold(TCoreRig& rig) { ASSERT_TRUE(EscapeCommFunction(rig.Far(), CLRRTS)); }
void Release(TCoreRig& rig) { ASSERT_TRUE(EscapeCommFunction(rig.Far(), SETRTS)); }

TEST(CoreWrite, AcceptsExactlyTheFreeRoom) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    rig.OnUi([&] { rig.Core().SetOutBuffSize(64); });
    ASSERT_NO_FATAL_FAILURE(Hold(rig));
    ASSERT_TRUE(rig.Open(HoldingDcb()));
    EXPECT_EQ(OutBuffFree(rig), 64);

    rig.OnUi([&] {
        TAfComPortCore& core = rig.Core();
        // Zero and negative lengths are both rejected.
        EXPECT_FALSE(core.WriteData("x", 0));
        EXPECT_FALSE(core.WriteData("x", -1));
        const std::string tooMuch = Pattern(65);
        // A write larger than the free room is rejected whole, with nothing queued.
        EXPECT_FALSE(core.WriteData(tooMuch.data(), 65));
        EXPECT_EQ(core.OutBuffFree(), 64);  // nothing of it was queued
    });
    const std::string payload = Pattern(64, 3);
    EXPECT_TRUE(Write(rig, payload));
    EXPECT_EQ(OutBuffFree(rig), 0);
    // With the ring full, even one more byte is refused.
    EXPECT_FALSE(Write(rig, "!"));

    ASSERT_NO_FATAL_FAILURE(Release(rig));
    EXPECT_EQ(rig.FarReceive(64), payload);
    // Draining the full ring raises exactly one ceOutFree.
    EXPECT_TRUE(rig.Recorder().WaitCount(ceOutFree, 1));
    EXPECT_EQ(OutBuffFree(rig), 64);
}

class CoreWriteOnLink : public ::testing::TestWithParam<TLinkKind> {};

INSTANTIATE_TEST_SUITE_P(Links, CoreWriteOnLink, ::testing::Values(TLinkKind::Cable, TLinkKind::Pty),
                         [](const auto& info) { return LinkName(info.param); });

TEST_P(CoreWriteOnLink, BytesAcrossTheEndOfTheRingGoOutInOrderWithOneOutFree) {
    TCoreRig rig(GetParam(), kCom);
    rig.OnUi([&] { rig.Core().SetOutBuffSize(16); });
    ASSERT_TRUE(rig.Open());

    EXPECT_TRUE(Write(rig, "0123456789"));
    EXPECT_EQ(rig.FarReceive(10), "0123456789");
    ASSERT_TRUE(rig.Recorder().WaitCount(ceOutFree, 1));
    // The read position now sits at 10 of 16: six bytes fit before the end
    // of the storage, the other four wrap to its start.
    EXPECT_TRUE(Write(rig, "abcdefghij"));
    EXPECT_EQ(rig.FarReceive(10), "abcdefghij");
    ASSERT_TRUE(rig.Recorder().WaitCount(ceOutFree, 2));
    // The wrapped write drained completely, so all 16 bytes are free again.
    EXPECT_EQ(OutBuffFree(rig), 16);
    rig.Close();
    // One ceOutFree per drained write, and Close adds none.
    EXPECT_EQ(rig.Recorder().Count(ceOutFree), 2u);
}

TEST(CoreWrite, BytesAppendedDuringAWriteFollowItWithOneOutFree) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    ASSERT_NO_FATAL_FAILURE(Hold(rig));
    ASSERT_TRUE(rig.Open(HoldingDcb()));
    EXPECT_TRUE(Write(rig, "first,"));
    // The second write lands behind the stalled first one and goes out right after it.
    EXPECT_TRUE(Write(rig, "second"));
    ASSERT_NO_FATAL_FAILURE(Release(rig));
    EXPECT_EQ(rig.FarReceive(12), "first,second");
    ASSERT_TRUE(rig.Recorder().WaitCount(ceOutFree, 1));
    rig.Close();
    // Both writes drained together, so they raised a single ceOutFree.
    EXPECT_EQ(rig.Recorder().Count(ceOutFree), 1u);
}

TEST(CoreWrite, CloseDiscardsQueuedBytes) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    ASSERT_NO_FATAL_FAILURE(Hold(rig));
    ASSERT_TRUE(rig.Open(HoldingDcb()));
    EXPECT_TRUE(Write(rig, "stale bytes"));
    // Close happens while the bytes are still held, so they are dropped rather than sent.
    rig.Close();
    ASSERT_NO_FATAL_FAILURE(Release(rig));

    ASSERT_TRUE(rig.Open());
    // The reopened core starts with an empty ring.
    rig.OnUi([&] { EXPECT_EQ(rig.Core().OutBuffFree(), rig.Core().OutBuffSize()); });
    EXPECT_TRUE(Write(rig, "fresh"));
    EXPECT_EQ(rig.FarReceive(5), "fresh");
    COMSTAT far{};
    uint32_t errors = 0;
    ASSERT_TRUE(ClearCommError(rig.Far(), &errors, &far));
    // After "fresh" has been read, the far end's input queue is empty, so the stale bytes were
    // never sent.
    EXPECT_EQ(far.cbInQue, 0u);
}

TEST(CoreWrite, ShortDeviceWritesSendEveryByteOnce) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    TVirtualCable::TFaults faults;
    // The cable's shortWrite fault is set to 7, for every device write of this test.
    faults.shortWrite = 7;
    rig.SetFaults(faults);
    ASSERT_TRUE(rig.Open());

    const std::string payload = Pattern(100, 1);
    EXPECT_TRUE(Write(rig, payload));
    // The payload arrives whole and in order despite the fault.
    EXPECT_EQ(rig.FarReceive(100), payload);
    ASSERT_TRUE(rig.Recorder().WaitCount(ceOutFree, 1));
    // Nothing was sent twice: the next bytes follow directly.
    EXPECT_TRUE(Write(rig, "END"));
    EXPECT_EQ(rig.FarReceive(3), "END");
    ASSERT_TRUE(rig.Recorder().WaitCount(ceOutFree, 2));
    EXPECT_EQ(OutBuffFree(rig), rig.Core().OutBuffSize());
    rig.Close();
    EXPECT_EQ(rig.Recorder().Count(ceOutFree), 2u);
}

TEST(CoreWrite, FailedWriteKeepsItsBytesForTheNextWrite) {
    TCoreRig rig(TLinkKind::Cable, kCom);
    TVirtualCable::TFaults faults;
    faults.writeError = ERROR_GEN_FAILURE;
    rig.SetFaults(faults);
    ASSERT_TRUE(rig.Open());
    // WriteData still reports success, because the bytes were accepted into the ring even though
    // the device write failed.
    EXPECT_TRUE(Write(rig, "abc"));
    // The three bytes stay queued after the failed device write.
    EXPECT_EQ(OutBuffFree(rig), rig.Core().OutBuffSize() - 3);

    rig.SetFaults({});
    EXPECT_TRUE(Write(rig, "d"));
    // The next write sends the kept bytes first and then the new one.
    EXPECT_EQ(rig.FarReceive(4), "abcd");
    ASSERT_TRUE(rig.Recorder().WaitCount(ceOutFree, 1));
}

}  // namespace
