// Fixed-width integers to and from bytes, in both orders, at an odd address.

#include "platform/system/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ByteOrder, ReadsAndWritesEachWidthInEachOrder) {
    // One byte in, so that no access is aligned.
    const unsigned char bytes[] = {0xEE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const unsigned char* p = bytes + 1;
    EXPECT_EQ(LoadLe16(p), 0x2301u);
    EXPECT_EQ(LoadBe16(p), 0x0123u);
    EXPECT_EQ(LoadLe32(p), 0x67452301u);
    EXPECT_EQ(LoadBe32(p), 0x01234567u);
    EXPECT_EQ(LoadLe64(p), 0xEFCDAB8967452301u);
    EXPECT_EQ(LoadBe64(p), 0x0123456789ABCDEFu);

    unsigned char out[9];
    std::memcpy(out, bytes, sizeof out);
    std::memset(out + 1, 0, 6);
    StoreLe32(out + 1, 0x67452301u);
    StoreLe16(out + 5, 0xAB89u);
    EXPECT_EQ(std::memcmp(out, bytes, sizeof out), 0);
    std::memset(out + 1, 0, 4);
    StoreBe32(out + 1, 0x01234567u);
    EXPECT_EQ(std::memcmp(out, bytes, sizeof out), 0);

    std::string appended = "x";
    AppendLe16(appended, 0x2301u);
    AppendLe32(appended, 0x89674523u);
    EXPECT_EQ(appended, std::string("x\x01\x23\x23\x45\x67\x89"));
}

}  // namespace
