#pragma once

// JSON text for the test kit's writers of small JSON files: quoted strings
// and objects or arrays built member by member, written as given (a writer
// may put a member twice or leave one out on purpose).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// `text` as a JSON string: quotes, backslashes and control characters
// escaped, every other byte as it is.
std::string json_quoted(std::string_view text);

// "[a, b, c]" of items that are JSON text already.
std::string json_array(const std::vector<std::string>& items);
std::string json_numbers(std::initializer_list<std::int64_t> numbers);

class JsonObjectWriter {
 public:
  // A member whose value is JSON text already.
  JsonObjectWriter& raw(std::string_view key, std::string_view json);
  JsonObjectWriter& number(std::string_view key, std::int64_t value);
  JsonObjectWriter& unsigned_number(std::string_view key, std::uint64_t value);
  JsonObjectWriter& text(std::string_view key, std::string_view value) { return raw(key, json_quoted(value)); }
  JsonObjectWriter& boolean(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
  JsonObjectWriter& null(std::string_view key) { return raw(key, "null"); }

  bool empty() const { return members_.empty(); }
  // "{}" or one member a line, in the order given.
  std::string str() const;

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

}  // namespace testkit
