/*
 * Renders each value to JSON text as it is added and keeps the pieces under their key, so text()
 * only has to join them. Keys come out sorted, whatever the order of the calls, while the values
 * of a key keep call order. A name given twice is written twice.
 */
#include "testkit/registry_writer.hpp"

#include <fmt/format.h>

#include "testkit/json_text.hpp"

namespace testkit {

RegistryWriter& RegistryWriter::dword(std::string_view key, std::string_view name, std::uint32_t value) {
  keys_[std::string(key)].emplace_back(name, fmt::format(R"({{"type": "REG_DWORD", "data": {}}})", value));
  return *this;
}

RegistryWriter& RegistryWriter::sz(std::string_view key, std::string_view name, std::string_view text) {
  keys_[std::string(key)].emplace_back(name, fmt::format(R"({{"type": "REG_SZ", "data": {}}})", json_quoted(text)));
  return *this;
}

RegistryWriter& RegistryWriter::raw(std::string_view key, std::string_view name, std::uint32_t type,
                                    const std::vector<std::uint8_t>& bytes) {
  // Type 4 with bytes 1 and 0 becomes {"type": 4, "bytes": [1, 0]}, the type a bare number.
  keys_[std::string(key)].emplace_back(name,
                                       fmt::format(R"({{"type": {}, "bytes": [{}]}})", type, fmt::join(bytes, ", ")));
  return *this;
}

RegistryWriter& RegistryWriter::key(std::string_view key) {
  // Indexing inserts the key when it is absent and leaves the values of an existing one alone.
  keys_[std::string(key)];
  return *this;
}

std::string RegistryWriter::text() const {
  std::string out = "{";
  // Separators go before an entry, so no comma trails the last one.
  const char* key_separator = "\n";
  for (const auto& [key, values] : keys_) {
    out += fmt::format("{}  {}: {{", key_separator, json_quoted(key));
    const char* separator = "\n";
    for (const auto& [name, value] : values) {
      out += fmt::format("{}    {}: {}", separator, json_quoted(name), value);
      separator = ",\n";
    }
    out += values.empty() ? "}" : "\n  }";
    key_separator = ",\n";
  }
  return out + "\n}\n";
}

}  // namespace testkit
