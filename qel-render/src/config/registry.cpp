/*
 * Moves settings between the registry and NativeSettings, and finds the first release's save
 * folder. Reading accepts either key and checks type and size before it decodes any bytes, while
 * writing goes to the system's own key alone. The save folder takes two steps: save_directory
 * checks the raw value and builds UTF-16 units, then decode_save_directory cuts and converts them.
 */
#include "qel_render/config/registry.hpp"

#include <string>
#include <utility>
#include <vector>

namespace qel_render::config::persistence::registry {

namespace {

using platform::registry::REG_DWORD;
using platform::registry::REG_SZ;
using platform::registry::Value;

// Where REG_SZ bytes end: the largest text the first release's key may hold.
constexpr std::size_t MAX_SAVE_PATH_BYTES = 65536;

}  // namespace

std::optional<NativeSettings> read(Key key, const Hive& hive) {
  auto values = hive.open(key);
  if (!values) return std::nullopt;
  // Starts from an empty map, not the table defaults, so that a value the key lacks stays missing
  // and can still come from another source.
  NativeSettings taken{NativeSettings::Map{}};
  for (const auto& retail : RETAIL_VALUES) {
    auto found = values->find(retail.key);
    if (found == values->end() || found->second.type != REG_DWORD || found->second.data.size() != 4) continue;
    const auto& d = found->second.data;
    // The lowest byte comes first: 0x10, 0x27, 0, 0 gives 10000. The top byte is made unsigned
    // before its shift, since 128 or more would not fit a signed int.
    taken.values.emplace(retail.key, d[0] | (d[1] << 8) | (d[2] << 16) | (std::uint32_t{d[3]} << 24));
  }
  if (taken.values.empty()) return std::nullopt;
  return taken;
}

std::expected<void, std::error_code> write(const NativeSettings& native, const Hive& hive) {
  std::vector<std::pair<std::string, Value>> values;
  // Walks the table and not the map, so extra keys in the native values do not reach the registry.
  for (const auto& retail : RETAIL_VALUES)
    values.emplace_back(std::string(retail.key), Value::dword(native.get(retail.key)));
  return hive.set_values(Key::Port, values);
}

std::optional<std::filesystem::path> decode_save_directory(std::span<const std::uint16_t> units) {
  std::size_t length = 0;
  while (length < units.size() && units[length] != 0) ++length;
  if (length == 0) return std::nullopt;
  return std::filesystem::path(platform::registry::narrow(units.first(length)));
}

std::optional<std::filesystem::path> save_directory(const Hive& hive) {
  auto values = hive.open(Key::FirstRelease);
  if (!values) return std::nullopt;
  auto found = values->find("Save Path");
  if (found == values->end()) return std::nullopt;
  const Value& v = found->second;
  // An even size of at least two bytes keeps the index 2 * i + 1 below within the data.
  if (v.type != REG_SZ || v.data.size() % 2 != 0 || v.data.size() < 2 || v.data.size() > MAX_SAVE_PATH_BYTES)
    return std::nullopt;
  std::vector<std::uint16_t> units(v.data.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<std::uint16_t>(v.data[2 * i] | (v.data[2 * i + 1] << 8));
  return decode_save_directory(units);
}

}  // namespace qel_render::config::persistence::registry
