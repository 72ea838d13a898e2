// Lets a test assert that a Result succeeded and see its error when not:
//   ASSERT_TRUE(Succeeded(machine.Update(change)));
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/Result.h"

namespace zarnix {

template <typename T>
::testing::AssertionResult Succeeded(const Result<T>& result) {
  if (result.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().message;
}

// The message of a refusal; "(succeeded)" when the call did not fail, so a
// comparison with the expected refusal text fails and shows why.
template <typename T>
std::string RefusalOf(const Result<T>& result) {
  return result.ok() ? std::string("(succeeded)") : result.error().message;
}

}  // namespace zarnix
