/*
 * Pins the exact debug text of records, variants, strings and numbers. The enumeration and record
 * declared here take part through debug_name and debug_text, which append_debug finds because they
 * sit in the same namespace as their types.
 */
#include "qel_core/debug_form.hpp"

#include <gtest/gtest.h>

namespace qel_core::debug_form_test {
namespace {

enum class Colour { Red, DeepBlue };
std::string_view debug_name(Colour c) { return c == Colour::Red ? "Red" : "DeepBlue"; }

struct Inner {
  std::uint32_t id = 0;
};
std::string debug_text(const Inner& inner) { return DebugStruct("Inner").field("id", inner.id).finish(); }

TEST(DebugForm, RecordsListTheirFieldsInOrder) {
  const std::optional<Inner> some = Inner{7};
  const std::vector<std::int16_t> list = {-1, 2};
  // The nested record passes through the optional branch first, hence Some(...) around its own
  // text. The byte must print as the number 200, not as a character.
  EXPECT_EQ(DebugStruct("Conflict")
                .field("entity_id", std::uint32_t{7})
                .field("existing", Colour::DeepBlue)
                .field("inner", some)
                .field("none", std::optional<int>{})
                .field("list", list)
                .field("empty", std::vector<int>{})
                .field("flag", false)
                .field("byte", std::uint8_t{200})
                .finish(),
            "Conflict { entity_id: 7, existing: DeepBlue, inner: Some(Inner { id: 7 }), none: None, list: [-1, 2], "
            "empty: [], flag: false, byte: 200 }");
}

TEST(DebugForm, RecordsAndVariantsWithoutFieldsAreTheirNameAlone) {
  EXPECT_EQ(DebugStruct("Dropped").finish(), "Dropped");
  EXPECT_EQ(DebugTuple("Idle").finish(), "Idle");
  EXPECT_EQ(DebugTuple("NativeType30").item(Inner{3}).item(Colour::Red).finish(), "NativeType30(Inner { id: 3 }, Red)");
}

TEST(DebugForm, TextsAndNumbers) {
  struct Case {
    std::string form;
    const char* expected;
  };
  // The view's explicit length of 4 keeps it from ending at its leading zero byte. The f suffixes
  // select the float overload, whose shortest text can be shorter than the double's. The smallest
  // int64 is written as a subtraction because 9223372036854775808 does not fit the type.
  const Case cases[] = {
      {debug_quoted("plain"), "\"plain\""},
      {debug_quoted("say \"hi\"\\\n\t"), "\"say \\\"hi\\\"\\\\\\n\\t\""},
      {debug_quoted(std::string_view("\0\x1b\x7f\r", 4)), "\"\\0\\u{1b}\\u{7f}\\r\""},
      {debug_float(1.5707964f), "1.5707964"},
      {debug_float(77.0f), "77.0"},
      {debug_float(-0.5), "-0.5"},
      {debug_float(1e-7f), "1e-7"},
      {debug_float(1e16), "1e16"},
      {DebugStruct("T").field("text", std::string("a\"b")).field("view", std::string_view("c")).finish(),
       "T { text: \"a\\\"b\", view: \"c\" }"},
      {DebugStruct("T").field("raw", DebugVerbatim{"Already(1)"}).finish(), "T { raw: Already(1) }"},
      {DebugStruct("T").field("min", std::int64_t{-9223372036854775807 - 1}).finish(),
       "T { min: -9223372036854775808 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.form, c.expected);
}

}  // namespace
}  // namespace qel_core::debug_form_test
