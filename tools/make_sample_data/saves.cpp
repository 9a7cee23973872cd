#include <optional>
#include <span>
#include <utility>
#include <vector>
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
// The smart bombs' checkpoint: the first world's craft hovering low over the
// rising ground 4 world units short of the Main Base, facing it, so that a
// bomb thrown ahead bursts within its blast's reach of the craft.
constexpr std::uint64_t kFirstWorldBaseApproach =
    qel_game::campaign_transition::pack_arrival(0x4C00, 0x08C0, 0x3C00, 0x0000);
constexpr std::uint32_t kStamp = 1;
constexpr std::string_view kFirstWorldName = "Green Harbour 1";
// The type-17 world (world 34, level 46): the craft arrives low, three world
// units short of its first type-17 actor on -z and a little above it, facing
// it.
constexpr std::uint32_t kType17World = 34;
constexpr std::uint64_t kType17WorldArrival =
    qel_game::campaign_transition::pack_arrival(0x5000, 0x0800, 0xB000 - 3 * 256, 0x4000);
constexpr std::string_view kType17WorldName = "Type 17 world";

// The class-0 world (world 32, level 44): the craft arrives where a world
// started by its number puts it, with an autobot (type 64) among the
// bodies it owns outside the hold, which the world's start bears beside it.
constexpr std::uint32_t kClass0World = 32;
constexpr std::uint32_t kAutobotType = 64;
constexpr std::string_view kClass0WorldName = "Class-0 world";

// A checkpoint on arrival in `world` at `arrival`, with a second weapon
// (kind, rounds) in slot 1, selected, when one is given, and the types of
// the bodies the craft owns outside its hold.
Bytes checkpoint_in(std::optional<std::pair<std::uint32_t, std::uint32_t>> selected, std::uint32_t world,
                    std::uint64_t arrival, std::string_view world_name,
                    std::vector<std::uint32_t> auxiliary_owned_types = {}, std::uint32_t cheat_flags = 0,
                    std::vector<std::uint32_t> held_slots = {}) {
  const qel_game::player::PlayerCraft craft;
  qel_game::weapon_inventory::WeaponInventory weapons;
  weapons.slots[0] = {18, 0, *qel_game::weapon_inventory::weapon_descriptor(18)};  // the craft's own gun
  if (selected) {
    const auto [kind, rounds] = *selected;
    weapons.slots[1] = {kind, rounds, *qel_game::weapon_inventory::weapon_descriptor(kind)};
    weapons.selected = 1;
  }
  qel_game::entity::campaign_cargo_identity::CampaignCargoControllerState cargo{.capacity = 2};
  cargo.auxiliary_owned_types = std::move(auxiliary_owned_types);
  for (const std::uint32_t payload : held_slots) {
    cargo.slots.push_back(qel_game::entity::campaign_cargo_identity::CampaignCargoSlot::stamped(payload));
  }
  const qel_game::campaign_transition::CampaignProgress progress{.valid = true, .current_world = world};
  const save::NativeSaveSnapshotInput input{.craft = craft,
                                            .health = {},
                                            .weapons = weapons,
                                            .flags = {},
                                            .cargo = cargo,
                                            .progress = progress,
                                            .position = {},
                                            .logical_world = world};
  const auto name = std::span(reinterpret_cast<const std::uint8_t*>(world_name.data()), world_name.size());
  // The cheats on when the game was saved ride in the body's word at byte 432.
  save::NativeBody template_body{};
  for (std::size_t i = 0; i < 4; ++i) {
    template_body[save::body_layout::TEMPLATE_WORD + i] = static_cast<std::uint8_t>(cheat_flags >> (8 * i));
  }
  const auto snapshot = save::NativeSaveSnapshot::encode_campaign_checkpoint(input, template_body, true, arrival, name);
  if (!snapshot)
    throw std::runtime_error("the sample checkpoint does not encode: " + save::debug_text(snapshot.error()));
  const save::NativeImage image = snapshot->image(kStamp);
  return Bytes(image.begin(), image.end());
}

}  // namespace

Bytes arrival_checkpoint() { return armed_checkpoint(std::nullopt); }

Bytes armed_checkpoint(std::optional<std::pair<std::uint32_t, std::uint32_t>> selected) {
  return checkpoint_in(selected, 1, kFirstWorldArrival, kFirstWorldName);
}

Bytes cheats_checkpoint(std::uint32_t cheat_flags) {
  return checkpoint_in(std::pair{6u, 20u}, 1, kFirstWorldBaseApproach, kFirstWorldName, {}, cheat_flags);
}

Bytes smart_bombs_checkpoint() {
  return checkpoint_in(std::pair{6u, 20u}, 1, kFirstWorldBaseApproach, kFirstWorldName);
}

Bytes class0_autobot_checkpoint() {
  return checkpoint_in(std::nullopt, kClass0World, kFirstWorldArrival, kClass0WorldName, {kAutobotType});
}

Bytes held_cargo_checkpoint() {
  // A class-0 body (type 68) under body stamp 0x0123, then a person (type 9)
  // under 0x0042, whom the next world does not bring back.
  constexpr std::uint32_t kHeldBody = 68 | 0x0123u << 16;
  constexpr std::uint32_t kPerson = 9 | 0x0042u << 16;
  return checkpoint_in(std::nullopt, 1, kFirstWorldArrival, kFirstWorldName, {}, 0, {kHeldBody, kPerson});
}

Bytes held_person_checkpoint() {
  // The same class-0 body in the hold, and a person the craft owned outside
  // it, whom the next world bears again at the craft.
  constexpr std::uint32_t kHeldBody = 68 | 0x0123u << 16;
  constexpr std::uint32_t kPersonType = 9;
  return checkpoint_in(std::nullopt, 1, kFirstWorldArrival, kFirstWorldName, {kPersonType}, 0, {kHeldBody});
}

Bytes held_turret_checkpoint() {
  // The same class-0 body in the hold, and a gun turret (type 92) among the
  // bodies the craft owned outside it: the next world bears the turret again
  // at the craft, and the hold takes it.
  constexpr std::uint32_t kHeldBody = 68 | 0x0123u << 16;
  constexpr std::uint32_t kTurretType = 92;
  return checkpoint_in(std::nullopt, 1, kFirstWorldArrival, kFirstWorldName, {kTurretType}, 0, {kHeldBody});
}

Bytes type17_ray_checkpoint() {
  return checkpoint_in(std::pair{27u, 1u}, kType17World, kType17WorldArrival, kType17WorldName);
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
