/*
 * Checks that VersionIsNewer on UTF-16 views and VersionIsNewerUtf8 on the same texts as UTF-8
 * give the same answer for every row of one table. Each row names the installed version, a
 * candidate, and whether the candidate counts as newer.
 */
#include <gtest/gtest.h>

#include "updater/VersionIsNewer.h"

namespace {

// char16_t texts let rows hold digits of other scripts; each is converted to UTF-8 for the second
// function.
struct VersionCase {
  const char16_t* current;
  const char16_t* candidate;
  bool newer;
};

class VersionIsNewerTest : public testing::TestWithParam<VersionCase> {};

// The failure message quotes both texts, since several rows differ only in characters that are
// hard to tell apart.
TEST_P(VersionIsNewerTest, ComparesComponentWise) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(UpdaterEngine::VersionIsNewer(QStringView(c.current), QStringView(c.candidate)),
            c.newer)
      << "current \"" << QString::fromUtf16(c.current).toStdString() << "\", candidate \""
      << QString::fromUtf16(c.candidate).toStdString() << "\"";
  const QByteArray current = QString::fromUtf16(c.current).toUtf8();
  const QByteArray candidate = QString::fromUtf16(c.candidate).toUtf8();
  EXPECT_EQ(
      UpdaterEngine::VersionIsNewerUtf8(std::string_view(current), std::string_view(candidate)),
      c.newer)
      << "as UTF-8";
}

// "1.0" to "1.0.0" is newer because the extra component counts, and "1.9" to "1.10" compares 9
// with 10, not as text; "4294967297" wraps to 1, so against "1" neither is newer.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionIsNewerTest,
    testing::Values(
        // The eighteen built-in self-test cases.
        VersionCase{u"1", u"2", true}, VersionCase{u"2", u"1", false},
        VersionCase{u"1", u"1.2", true}, VersionCase{u"1.2", u"1", false},
        VersionCase{u"1.1", u"1.2", true}, VersionCase{u"1.2", u"1.1", false},
        VersionCase{u"1.1", u"1.1.1", true}, VersionCase{u"1.2", u"1.1.1", false},
        VersionCase{u"1.1.1", u"1.1.2", true}, VersionCase{u"1.1.2", u"1.1.1", false},
        VersionCase{u"1.1.1r1", u"1.1.1r2", true}, VersionCase{u"1.1.1r2", u"1.1.1r1", false},
        VersionCase{u"2.0.1b12", u"2.0.2", true}, VersionCase{u"2.0.1.12", u"2.0.2", true},
        VersionCase{u"1.21", u"1.22.5", true}, VersionCase{u"1.21.1.3", u"1.25", true},
        VersionCase{u"1.22.5", u"1.21", false}, VersionCase{u"1.25", u"1.21.1.3", false},
        // Ties, padding and letters.
        VersionCase{u"1.0", u"1.0", false}, VersionCase{u"1.0", u"1.0.0", true},
        VersionCase{u"1.0.0", u"1.0", false}, VersionCase{u"1.0a", u"1.0", false},
        VersionCase{u"1.0", u"1.0a", false}, VersionCase{u"2.0", u"2.0b1", true},
        VersionCase{u"2.0b1", u"2.0", false}, VersionCase{u"1.9", u"1.10", true},
        VersionCase{u"1.01", u"1.1", false},
        // Separators that differ.
        VersionCase{u"release 1.2", u"1-2", false}, VersionCase{u"1-2", u"release 1.2", false},
        VersionCase{u"1..2", u"1.2", false}, VersionCase{u"1.2", u"1..2", false},
        // Empty texts and texts without digits.
        VersionCase{u"", u"", false}, VersionCase{u"", u"0", true}, VersionCase{u"", u"1.0", true},
        VersionCase{u"1.0", u"", false}, VersionCase{u"beta", u"alpha", false},
        VersionCase{u"beta", u"0", true},
        // Runs that wrap modulo 2^32 and are read as signed.
        VersionCase{u"2147483647", u"2147483646", false},
        VersionCase{u"2147483646", u"2147483647", true}, VersionCase{u"2147483648", u"1", true},
        VersionCase{u"1", u"2147483648", false}, VersionCase{u"1", u"4294967297", false},
        VersionCase{u"4294967297", u"1", false}, VersionCase{u"", u"2147483648", false},
        // Digits of other scripts separate like letters.
        VersionCase{u"1", u"1\u0663", false}, VersionCase{u"", u"\u0661\u0662", false},
        VersionCase{u"2", u"\uFF13", false}, VersionCase{u"1.5", u"1\u06602", false}));

}  // namespace
