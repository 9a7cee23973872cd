#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace qel_render::platform::registry {

// The two settings keys of the current user: the first release's own values
// (read only) and the system's copy of them.
enum class Key { FirstRelease, Port };

// Value types by their registry numbers.
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;

// A value as the registry stores it: its type and its raw bytes (a REG_DWORD
// is four little-endian bytes, a REG_SZ zero-terminated UTF-16LE text).
struct Value {
  std::uint32_t type = REG_BINARY;
  std::vector<std::uint8_t> data;

  static Value dword(std::uint32_t v);
  static Value sz(std::string_view utf8);
  friend bool operator==(const Value&, const Value&) = default;
};

using Values = std::map<std::string, Value, std::less<>>;

// `text` as UTF-16 code units (surrogate pairs included) followed by one zero
// unit. Invalid UTF-8 sequences become U+FFFD.
std::vector<std::uint16_t> wide(std::string_view text);

// UTF-16 code units as UTF-8; a lone surrogate becomes U+FFFD.
std::string narrow(std::span<const std::uint16_t> units);

// The current user's part of the registry. On this platform it is a JSON file
// in the user's configuration folder; a Hive can be pointed at any file.
class Hive {
 public:
  explicit Hive(std::filesystem::path file) : file_(std::move(file)) {}

  // registry.json in the user's configuration folder.
  static Hive current_user();

  const std::filesystem::path& file() const { return file_; }

  // The values of a key, or nothing when the key cannot be opened (it does
  // not exist, or the store cannot be read).
  std::optional<Values> open(Key key) const;

  // Creates the key when missing and sets the given values in it, keeping its
  // other values and every other key.
  std::expected<void, std::error_code> set_values(Key key, std::span<const std::pair<std::string, Value>> values) const;

 private:
  std::filesystem::path file_;
};

}  // namespace qel_render::platform::registry
