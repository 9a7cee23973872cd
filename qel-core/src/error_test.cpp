/*
 * Pins the display text of each error kind, which kinds have a source, and the message a fatal
 * stop carries.
 */
#include "qel_core/error.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"

namespace qel_core::error_test {
namespace {

TEST(QelError, DisplayTexts) {
  struct Case {
    QelError error;
    const char* text;
  };
  // The first text ends in the system's own message for the error code; the others are built
  // wholly from the fields given.
  const Case cases[] = {
      {QelError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "I/O error: No such file or directory"},
      {QelError::ovl_format("expected 15 'abcd' markers, found 14"),
       "OVL format error: expected 15 'abcd' markers, found 14"},
      {QelError::section(12, "entry too short"), "Section 12 error: entry too short"},
      {QelError::truncated(4096, 4, 3), "Data truncated: need 4 bytes at offset 4096, have 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

TEST(QelError, OnlyIoHasASource) {
  auto io = QelError::io(std::make_error_code(std::errc::permission_denied));
  // An ASSERT, because the next line dereferences the pointer and must not run on null.
  ASSERT_NE(io.source(), nullptr);
  EXPECT_EQ(*io.source(), std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(QelError::truncated(0, 4, 0).source(), nullptr);
  EXPECT_EQ(QelError::ovl_format("x").source(), nullptr);
}

TEST(FatalStop, CarriesTheConditionVerbatim) {
  try {
    fatal_stop("a task slot must reference an owned wrapper");
    // Reached only if fatal_stop returns instead of throwing.
    FAIL();
  } catch (const FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "a task slot must reference an owned wrapper");
  }
}

}  // namespace
}  // namespace qel_core::error_test
