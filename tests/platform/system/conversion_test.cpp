/*
 * Checks text-to-integer conversion, Format and the exception helpers. A parameterised table feeds
 * each text to both TryStrToInt and StrToInt. Where parsing succeeds, both must give the row's
 * value; where it fails, StrToInt must throw EConvertError with a message that quotes the text.
 * Format must fill directives from left to right and throw EConvertError for any argument that
 * does not fit its directive.
 */
#include "platform/system/Exceptions.h"
#include "platform/system/Format.h"
#include "platform/system/IntConv.h"

#include <gtest/gtest.h>

namespace {

struct TIntCase {
    const char* Text;
    bool Ok;
    int32_t Value;
};

class IntConversion : public ::testing::TestWithParam<TIntCase> {};

TEST_P(IntConversion, ParsesOrRejects) {
    const TIntCase& c = GetParam();
    // Seeded with a value no successful row expects, so a success that never wrote v would be
    // caught.
    int32_t v = 12345;
    EXPECT_EQ(TryStrToInt(c.Text, v), c.Ok) << "'" << c.Text << "'";
    if (c.Ok) {
        EXPECT_EQ(v, c.Value) << "'" << c.Text << "'";
        EXPECT_EQ(StrToInt(c.Text), c.Value);
    } else {
        try {
            StrToInt(c.Text);
            // Reached only if StrToInt returned instead of throwing; an exception of any other
            // type is not caught here and fails the test.
            ADD_FAILURE() << "no error for '" << c.Text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + c.Text + "' is not a valid integer value");
        }
    }
}

// Read together, the rows set the rules. Leading blanks pass but trailing ones fail. Hex may start
// with $, x, X, 0x or 0X. Hex keeps 32 bits, so $80000000 gives INT32_MIN and $FFFFFFFF gives -1.
// Extra leading zeros are allowed ($00000000FF is 255), while a ninth significant digit
// ($100000000) fails.
INSTANTIATE_TEST_SUITE_P(
    Table, IntConversion,
    ::testing::Values(
        TIntCase{"0", true, 0}, TIntCase{"7", true, 7}, TIntCase{"  7", true, 7},
        TIntCase{"\t12", true, 12}, TIntCase{"+5", true, 5}, TIntCase{"-1", true, -1},
        TIntCase{"007", true, 7}, TIntCase{"2147483647", true, 2147483647},
        TIntCase{"-2147483648", true, INT32_MIN}, TIntCase{"$1F", true, 31}, TIntCase{"x1f", true, 31},
        TIntCase{"X1F", true, 31}, TIntCase{"0x1F", true, 31}, TIntCase{"0X1f", true, 31},
        TIntCase{"-$10", true, -16}, TIntCase{"$7FFFFFFF", true, 2147483647},
        TIntCase{"$80000000", true, INT32_MIN}, TIntCase{"$FFFFFFFF", true, -1},
        TIntCase{"$00000000FF", true, 255}, TIntCase{"65536", true, 65536},
        // failures
        TIntCase{"", false, 0}, TIntCase{" ", false, 0}, TIntCase{"abc", false, 0},
        TIntCase{"7 ", false, 0}, TIntCase{"1 2", false, 0}, TIntCase{"2147483648", false, 0},
        TIntCase{"-2147483649", false, 0}, TIntCase{"99999999999999999999", false, 0},
        TIntCase{"$100000000", false, 0}, TIntCase{"0x", false, 0}, TIntCase{"$", false, 0},
        TIntCase{"-", false, 0}, TIntCase{"+-1", false, 0}, TIntCase{"--1", false, 0},
        TIntCase{"1.5", false, 0}, TIntCase{"$G", false, 0}, TIntCase{"0x0x1", false, 0},
        TIntCase{"- 1", false, 0}));

TEST(Format, FillsDirectivesInOrder) {
    EXPECT_EQ(Format("Invalid port number (COM%d)", -1), "Invalid port number (COM-1)");
    EXPECT_EQ(Format("%s - %s ", "Port nie został zamknięty", "Port1"),
              "Port nie został zamknięty - Port1 ");
    EXPECT_EQ(Format("[żądano: %d, wolnych: %d]", 2049, 2048u), "[żądano: 2049, wolnych: 2048]");
    EXPECT_EQ(Format("100%%"), "100%");
    EXPECT_EQ(Format("%u", -1), "4294967295");
}

// One row for each kind of mismatch: a wrong type, a missing argument, an unknown directive and a
// lone % at the end.
TEST(Format, RejectsMismatchedArguments) {
    EXPECT_THROW(Format("%d", "x"), EConvertError);
    EXPECT_THROW(Format("%s", 1), EConvertError);
    EXPECT_THROW(Format("%d %d", 1), EConvertError);
    EXPECT_THROW(Format("%q", 1), EConvertError);
    EXPECT_THROW(Format("trailing %"), EConvertError);
}

TEST(Exceptions, MessageOfAnyException) {
    EXPECT_EQ(ExceptionMessage(std::make_exception_ptr(Exception("boom"))), "boom");
    EXPECT_EQ(ExceptionMessage(std::make_exception_ptr(std::runtime_error("std"))), "std");
    EXPECT_THROW(Abort(), EAbort);
}

}  // namespace
