#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_render::config::json {

struct Member;

// A parsed JSON document that keeps what a settings reader must see and a
// general JSON library hides: the members of an object in file order, with
// every repeat of a key.
struct Value {
  enum class Type { Null, Bool, Signed, Unsigned, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::int64_t signed_value = 0;     // negative integers
  std::uint64_t unsigned_value = 0;  // non-negative integers
  double float_value = 0;            // numbers with a fraction or exponent
  std::string string;
  std::vector<Value> items;
  std::vector<Member> members;

  const Value* find(std::string_view key) const;  // the last member of that key
};

struct Member {
  std::string key;
  Value value;
};

// Strict JSON: one value, nothing after it but spaces, tabs, line feeds and
// carriage returns; no byte-order mark; valid UTF-8. Nesting deeper than a
// settings file could need is refused rather than followed.
std::optional<Value> parse(std::string_view text);

// `text` as a JSON string literal. Nothing when it is not valid UTF-8.
std::optional<std::string> quote(std::string_view text);

}  // namespace qel_render::config::json
