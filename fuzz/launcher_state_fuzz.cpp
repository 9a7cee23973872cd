// The launcher's preference file on arbitrary text. A text the reader
// accepts is written back in the six-line form, which must read back as the
// same record and be written again byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qel_game/launcher/launcher_preferences.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel_game::launcher_preferences;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto preferences = parse(text);
  if (!preferences) return 0;
  const auto written = file_text(*preferences);
  // Whatever was read came from JSON strings, which hold only UTF-8.
  if (!written) std::abort();
  const auto again = parse(*written);
  if (again != preferences || file_text(*again) != written) std::abort();
  return 0;
}
