// A native save slot (the first release's 2048-byte "SlotNN" file) from
// arbitrary bytes, read the ways a run reads one: the menus' slot list and
// loading a row of it, the start save a start state names, and the restore
// of a loadable body onto the craft. Both ways must agree on what loads.
// What a recording keeps of the slots must read back the same.
//
// The first byte picks what the rest is and where it lies:
//   bit 0 clear  the slot file itself
//   bit 0 set    a body (cut or zero-padded to 584 bytes) in a slot file whose
//                records all check out, so that the body's own reader is reached
//   bit 1 clear  beside the executable, as a checkpoint
//   bit 1 set    in the data folder, as the first release keeps its slots
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <vector>

#include "fuzz_folder.hpp"
#include "qel_game/craft/player.hpp"
#include "qel_game/flow/save/native_restore.hpp"
#include "qel_game/flow/save/save.hpp"
#include "qel_game/main/slot_commands.hpp"
#include "qel_game/main/start_setup.hpp"
#include "testkit/native_save_writer.hpp"
#include "testkit/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace save = qel_game::save;

constexpr std::size_t SLOT = 3;

std::vector<std::uint8_t> slot_file(std::span<const std::uint8_t> input) {
  const std::uint8_t mode = input[0];
  const auto rest = input.subspan(1);
  if (mode % 2 == 0) return {rest.begin(), rest.end()};
  std::array<std::uint8_t, 584> body{};
  std::copy_n(rest.begin(), std::min(rest.size(), body.size()), body.begin());
  return testkit::native_slot_image(body, mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& folder = fuzz::scratch_folder("native-save");
  std::error_code ignored;
  for (const char* part : {"beside", "data", "kept"}) fs::remove_all(folder / part, ignored);
  const save::SavePathContext context{folder / "beside", folder / "data", std::nullopt};
  const auto path = ((data[0] & 2) ? context.data_dir : context.executable_dir) / save::paths::native_slot_file_name(SLOT);
  testkit::write_file(path, slot_file({data, size}));

  const auto manager = save::SaveManager::load_paths(context);
  const save::SaveSlotEntry& entry = manager.entries()[SLOT];
  if (entry.slot && entry.slot->native) (void)save::native_restore::native_rank_score(entry.slot->native->body);
  const auto load = qel_game::slot_commands::load_slot(manager.entries(), SLOT);
  if (load.has_value() != (entry.kind == save::SaveSlotEntry::Kind::Loaded)) std::abort();

  const auto start = qel_game::start_setup::read_start_save(path);
  if (start.has_value() != load.has_value()) std::abort();
  if (start) {
    qel_game::player::PlayerCraft craft;
    start->first.restore_craft(craft);
    if (start->second != entry.slot->level_id) std::abort();
  }

  if (!manager.keep_loadable(folder / "kept")) std::abort();
  if (save::SaveManager::load_paths(save::SavePathContext::replay_copy(folder / "kept")).entries() != manager.entries())
    std::abort();
  return 0;
}
