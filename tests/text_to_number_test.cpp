/*
 * Table-driven checks that TextToInt32 reads the leading decimal number of a text. The table
 * expects leading blanks to be skipped, fractions truncated toward zero, exponents applied,
 * results clamped to the qint32 range, and 0 when no digit leads.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/core/TextToNumber.h"

namespace {

struct NumberCase {
  const char16_t* text;
  qint32 value;
};

class TextToInt32Test : public testing::TestWithParam<NumberCase> {};

TEST_P(TextToInt32Test, ReadsLeadingNumberClamped) {
  // The streamed text names the failing case in GoogleTest's message.
  EXPECT_EQ(TextToInt32(QStringView(GetParam().text)), GetParam().value)
      << QString::fromUtf16(GetParam().text).toStdString();
}

constexpr qint32 kMax = std::numeric_limits<qint32>::max();
constexpr qint32 kMin = std::numeric_limits<qint32>::min();

// "2e" gives 2 because a bare exponent marker is ignored, "1e-400" underflows to 0, and
// "2147483648" and "1e400" clamp to the maximum.
INSTANTIATE_TEST_SUITE_P(
    Table, TextToInt32Test,
    testing::Values(NumberCase{u"", 0}, NumberCase{u"   ", 0}, NumberCase{u"abc", 0},
                    NumberCase{u"1234", 1234}, NumberCase{u"  \t42", 42}, NumberCase{u"+7", 7},
                    NumberCase{u"-7", -7}, NumberCase{u"- 7", 0}, NumberCase{u"12.9", 12},
                    NumberCase{u"-12.9", -12}, NumberCase{u".5", 0}, NumberCase{u"1e3", 1000},
                    NumberCase{u"1.5E+2", 150}, NumberCase{u"2e", 2}, NumberCase{u"99 bytes", 99},
                    NumberCase{u"0x1F", 0}, NumberCase{u"inf", 0}, NumberCase{u"nan", 0},
                    NumberCase{u"2147483647", kMax}, NumberCase{u"2147483648", kMax},
                    NumberCase{u"-2147483649", kMin}, NumberCase{u"1e400", kMax},
                    NumberCase{u"-1e400", kMin}, NumberCase{u"1e-400", 0},
                    NumberCase{u"99999999999999999999999", kMax}));

}  // namespace
