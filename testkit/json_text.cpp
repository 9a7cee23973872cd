/*
 * Escapes and joins JSON text. The object writer keeps its members as finished text and lays them
 * out in str, so a nested object is built first and passed in through raw.
 */
#include "testkit/json_text.hpp"

#include <fmt/format.h>

namespace testkit {

std::string json_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string json_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + items[i];
  return out + "]";
}

std::string json_numbers(std::initializer_list<std::int64_t> numbers) {
  std::vector<std::string> items;
  for (std::int64_t n : numbers) items.push_back(std::to_string(n));
  return json_array(items);
}

JsonObjectWriter& JsonObjectWriter::raw(std::string_view key, std::string_view json) {
  members_.emplace_back(key, json);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::number(std::string_view key, std::int64_t value) {
  return raw(key, std::to_string(value));
}

// Values above the signed 64-bit maximum would come out negative through number.
JsonObjectWriter& JsonObjectWriter::unsigned_number(std::string_view key, std::uint64_t value) {
  return raw(key, std::to_string(value));
}

std::string JsonObjectWriter::str() const {
  if (members_.empty()) return "{}";
  std::string out = "{";
  for (std::size_t i = 0; i < members_.size(); ++i) {
    // A value of several lines (an object within) is indented with its member.
    std::string value = members_[i].second;
    // Resuming at + 3 skips the newline and the two spaces just inserted. json_quoted has escaped
    // newlines within strings, so those stay untouched.
    for (std::size_t at = value.find('\n'); at != std::string::npos; at = value.find('\n', at + 3))
      value.insert(at + 1, "  ");
    out += fmt::format("{}\n  {}: {}", i == 0 ? "" : ",", json_quoted(members_[i].first), value);
  }
  return out + "\n}";
}

}  // namespace testkit
