#include <gtest/gtest.h>

#include "platform/network/CurlLibrary.h"

// A library that is missing, or present without libcurl's functions, gives nothing to call
// instead of a half-filled table.
TEST(CurlLibrary, UnusableLibraryGivesNothing) {
  for (const char* soname : {"libcurl-not-installed.so.4", "libc.so.6"})
    EXPECT_FALSE(LoadCurlLibrary(soname).has_value()) << soname;
}
