#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// Builds the registry stand-in's file (registry.json): keys "port" and
// "first_release", each value as {"type": ..., "data"|"bytes": ...}.
class RegistryWriter {
 public:
  // Key names as the stand-in spells them.
  static constexpr std::string_view PORT = "port";
  static constexpr std::string_view FIRST_RELEASE = "first_release";

  RegistryWriter& dword(std::string_view key, std::string_view name, std::uint32_t value);
  RegistryWriter& sz(std::string_view key, std::string_view name, std::string_view text);
  // Any type (by number) with raw bytes, e.g. a REG_DWORD of the wrong size.
  RegistryWriter& raw(std::string_view key, std::string_view name, std::uint32_t type,
                      const std::vector<std::uint8_t>& bytes);
  // An empty key.
  RegistryWriter& key(std::string_view key);

  std::string text() const;

 private:
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> keys_;
};

}  // namespace testkit
