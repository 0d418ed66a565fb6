/*
 * Checks that a failure keeps its kind while its text grows on the way up, and that an empty text
 * falls back to the kind's name.
 */
#include "common/util/result.h"

#include <gtest/gtest.h>

#include <string>

namespace volara::util {
namespace {

Result<int> Half(int n) {
  if (n % 2 != 0) return Fail(ErrorKind::kInvalidArgument, std::to_string(n) + " is odd");
  return n / 2;
}

Status Check(int n) {
  Result<int> half = Half(n);
  // Half and Check return different Result types, so the error is taken out and wrapped anew;
  // Within adds the prefix and keeps the kind.
  if (!half) return Fail(half.error().Within("checking"));
  return {};
}

TEST(ResultTest, CarriesTheValueOrTheErrorWithItsKind) {
  Result<int> even = Half(8);
  ASSERT_TRUE(even);
  EXPECT_EQ(*even, 4);

  Status odd = Check(3);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().kind(), ErrorKind::kInvalidArgument);
  EXPECT_EQ(odd.error().message(), "checking: 3 is odd");
  EXPECT_EQ(ErrorText(odd), "checking: 3 is odd");
  EXPECT_EQ(ErrorText(Check(4)), "");
}

TEST(ResultTest, AnErrorWithoutTextReadsAsItsKind) {
  EXPECT_EQ(Error(ErrorKind::kNotFound, "").message(), "not found");
}

}  // namespace
}  // namespace volara::util
