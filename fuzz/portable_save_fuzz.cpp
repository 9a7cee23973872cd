// A portable save slot (slot_<n>.json) from arbitrary bytes, read the way the
// menus read their slot list and load a row of it. What a recording keeps of
// the slots must read back the same, and so must a slot that reads, written
// back by the test kit's writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "fuzz_folder.hpp"
#include "qel_game/flow/save/save.hpp"
#include "qel_game/main/slot_commands.hpp"
#include "testkit/portable_save_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace save = qel_game::save;
using Kind = save::SaveSlotEntry::Kind;

constexpr std::size_t SLOT = 3;

std::string written_back(const save::SaveSlot& slot) {
  testkit::PortableSaveWriter writer;
  writer.timestamp(slot.timestamp).level(slot.level_id, slot.level_name);
  if (slot.source == save::SaveSlot::Source::NativeCompatibilityPreview) writer.source("native_compatibility_preview");
  if (!slot.player) return writer.no_player().text();
  const save::SavedPlayerState& p = *slot.player;
  return writer.position(p.position_raw[0], p.position_raw[1], p.position_raw[2])
      .velocity(p.velocity_raw[0], p.velocity_raw[1], p.velocity_raw[2])
      .attitude(p.heading_raw, p.roll_raw, p.pitch_raw)
      .health(p.health_raw)
      .text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& folder = fuzz::scratch_folder("portable-save");
  std::error_code ignored;
  fs::remove_all(folder / "kept", ignored);
  const save::SavePathContext context{folder / "beside", folder / "data", std::nullopt};
  const auto path = context.executable_dir / save::paths::portable_slot_file_name(SLOT);
  testkit::write_file(path, std::vector<std::uint8_t>(data, data + size));

  const auto manager = save::SaveManager::load_paths(context);
  const save::SaveSlotEntry& entry = manager.entries()[SLOT];
  const auto load = qel_game::slot_commands::load_slot(manager.entries(), SLOT);
  if (load.has_value() != (entry.kind == Kind::Loaded)) std::abort();
  if (!manager.keep_loadable(folder / "kept")) std::abort();
  if (save::SaveManager::load_paths(save::SavePathContext::replay_copy(folder / "kept")).entries() != manager.entries())
    std::abort();
  if (!entry.slot) return 0;

  testkit::write_text(path, written_back(*entry.slot));
  if (save::load_slot(context, SLOT) != entry) std::abort();
  return 0;
}
