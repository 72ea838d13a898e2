// Lets a test assert that a Result succeeded and see its error when not:
//   ASSERT_TRUE(Succeeded(machine.Update(change)));
#pragma once

#include <gtest/gtest.h>

#include "platform/Result.h"

namespace zarnix {

template <typename T>
::testing::AssertionResult Succeeded(const Result<T>& result) {
  if (result.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().message;
}

}  // namespace zarnix
