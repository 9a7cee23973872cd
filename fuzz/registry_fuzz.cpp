// The registry stand-in's file (registry.json) from arbitrary bytes, read as
// a run reads it: the settings with the registry's values, and the first
// release's save folder. Saving the settings then sets the system's own key:
// the first release's key reads as before, and the settings read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "fuzz_folder.hpp"
#include "qel_game/main/run_setup.hpp"
#include "qel_render/config.hpp"
#include "qel_render/platform/registry.hpp"
#include "testkit/process.hpp"

namespace {

namespace fs = std::filesystem;
using qel_render::config::GameConfig;
using qel_render::platform::registry::Hive;
using qel_render::platform::registry::Key;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& folder = fuzz::scratch_folder("registry");
  const fs::path settings = folder / "settings";
  std::error_code ignored;
  fs::remove_all(settings, ignored);
  // A broken file is set aside beside it, under a name of its own each time.
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path(), ignored);
  testkit::write_file(folder / "registry.json", std::vector<std::uint8_t>(data, data + size));
  const Hive hive(folder / "registry.json");

  GameConfig config = GameConfig::load(settings, hive);
  (void)qel_render::config::retail_save_directory(hive);
  const auto first_release = hive.open(Key::FirstRelease);
  const auto saved = config.try_save(settings, hive);
  if (hive.open(Key::FirstRelease) != first_release) std::abort();
  if (saved && !qel_game::same_stored_settings(GameConfig::load(settings, hive), config)) std::abort();
  return 0;
}
