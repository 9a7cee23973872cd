#pragma once

// Expects a call to end in the fatal stop whose message is exactly the given
// text (EXPECT_THROW checks only the type).

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qel_core/fatal.hpp"

namespace testkit {

inline void expect_fatal_stop_text(const std::function<void()>& run, const std::string& message) {
  try {
    run();
    ADD_FAILURE() << "no fatal stop, expected: " << message;
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_EQ(std::string(stop.what()), message);
  }
}

}  // namespace testkit
