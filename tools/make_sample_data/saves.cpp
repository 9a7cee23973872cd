#include <optional>
#include <span>
#include <utility>
#include <stdexcept>
#include <string>
#include <string_view>

#include "qel_game/flow/save/native_snapshot.hpp"
#include "sample.hpp"

namespace sample {

namespace {

namespace save = qel_game::save::native_snapshot;

// Where the first world's player starts, facing a quarter turn.
constexpr std::uint64_t kFirstWorldArrival =
    qel_game::campaign_transition::pack_arrival(77 << 8, 0x0800, 58 << 8, 0x4000);
constexpr std::uint32_t kStamp = 1;
constexpr std::string_view kFirstWorldName = "Green Harbour 1";

}  // namespace

Bytes arrival_checkpoint() { return armed_checkpoint(std::nullopt); }

Bytes armed_checkpoint(std::optional<std::pair<std::uint32_t, std::uint32_t>> selected) {
  const qel_game::player::PlayerCraft craft;
  qel_game::weapon_inventory::WeaponInventory weapons;
  weapons.slots[0] = {18, 0, *qel_game::weapon_inventory::weapon_descriptor(18)};  // the craft's own gun
  if (selected) {
    const auto [kind, rounds] = *selected;
    weapons.slots[1] = {kind, rounds, *qel_game::weapon_inventory::weapon_descriptor(kind)};
    weapons.selected = 1;
  }
  const qel_game::entity::campaign_cargo_identity::CampaignCargoControllerState cargo{.capacity = 2};
  const qel_game::campaign_transition::CampaignProgress progress{.valid = true, .current_world = 1};
  const save::NativeSaveSnapshotInput input{.craft = craft,
                                            .health = {},
                                            .weapons = weapons,
                                            .flags = {},
                                            .cargo = cargo,
                                            .progress = progress,
                                            .position = {},
                                            .logical_world = 1};
  const auto name = std::span(reinterpret_cast<const std::uint8_t*>(kFirstWorldName.data()), kFirstWorldName.size());
  const auto snapshot =
      save::NativeSaveSnapshot::encode_campaign_checkpoint(input, save::NativeBody{}, true, kFirstWorldArrival, name);
  if (!snapshot)
    throw std::runtime_error("the sample checkpoint does not encode: " + save::debug_text(snapshot.error()));
  const save::NativeImage image = snapshot->image(kStamp);
  return Bytes(image.begin(), image.end());
}

std::string portable_save() {
  return R"({
  "timestamp": "sample",
  "level_id": 14,
  "level_name": "Ash Ridge 2",
  "player": {
    "position_raw": [16512, 1024, 16512],
    "velocity_raw": [0, 0, 0],
    "heading_raw": 16384,
    "roll_raw": 0,
    "pitch_raw": 0,
    "health_raw": 40000
  }
}
)";
}

}  // namespace sample
