// The three settings-file readers on arbitrary text. Whatever a reader
// accepts is written back in the saved layout and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qel_render/config.hpp"
#include "qel_render/config/persistence.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel_render::config::persistence;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)parse_game_config(text);
  if (auto native = parse_native_settings(text)) {
    auto written = to_json(*native);
    if (!written || parse_native_settings(*written) != native) std::abort();
  }
  if (auto preferences = parse_port_preferences(text)) {
    if (parse_port_preferences(to_json(*preferences)) != preferences) std::abort();
  }
  return 0;
}
