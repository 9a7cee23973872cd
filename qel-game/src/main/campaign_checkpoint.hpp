#pragma once

// The checkpoint a campaign warp takes of the world it leaves: the player's
// craft, weapons, cargo and campaign progress written as a native save body
// and read straight back, so that the world it enters restores from it as it
// would from a slot. Nothing of the live world is changed; a refusal is a
// reason and the warp is cancelled.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel_game/flow/campaign_transition/campaign_transition.hpp"
#include "qel_game/population/campaign_cargo_identity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/main/loading/loading_memory.hpp"
#include "qel_game/craft/player.hpp"
#include "qel_game/flow/save/native_restore.hpp"
#include "qel_game/flow/save/native_snapshot.hpp"
#include "qel_game/craft/weapon_inventory.hpp"

namespace qel_game::campaign_checkpoint {

using CargoState = entity::campaign_cargo_identity::CampaignCargoControllerState;

// The string the global list holds first for the campaign worlds' names, and
// the one a short list falls back to.
inline constexpr std::uint64_t WORLD_NAME_STRINGS = 152;
inline constexpr std::uint64_t FALLBACK_NAME_STRING = 128;

// Where the player's carried cargo comes from: the hold of the world left.
using CargoSource = std::function<std::optional<CargoState>(const entity::EntityManager&)>;

// What the checkpoint reads; everything is borrowed from the run.
struct CheckpointSources {
  const entity::EntityManager* store = nullptr;  // the live world's, when one is live
  std::uint32_t destination = 0;                 // the level the warp loads
  std::span<const std::string_view> global_strings;
  const player::PlayerCraft& craft;
  std::int32_t health = 0;
  const weapon_inventory::WeaponInventory& weapons;
  const campaign_transition::CampaignProgress& campaign;
  // The session's last native body (all zero when there is none): what the
  // checkpoint does not define is kept from it.
  const save::native_snapshot::NativeBody& last_snapshot;
  std::uint16_t arrival_flag = 0;
  std::uint64_t arrival_word = 0;
  CargoSource cargo;
};

// The raw word of a world coordinate: × 256, rounded half away from zero,
// saturated, its low 16 bits kept (255.999 gives 0, 255.998 gives 65535).
std::int16_t raw_word(float world_units);

// The name of logical world `world`: global string world + 152, else (a
// shorter list) string 128; none when the list is shorter still.
std::optional<std::string_view> world_name(std::span<const std::string_view> global_strings, std::uint64_t world);

// The player's part of a checkpoint, as the session keeps it.
struct PlayerRecordSources {
  const player::PlayerCraft& craft;
  std::int32_t health = 0;
  const weapon_inventory::WeaponInventory& weapons;
  const campaign_transition::CampaignProgress& campaign;
  const save::native_snapshot::NativeBody& last_snapshot;
};

// The checkpoint record of `player` carrying `cargo`, encoded over the last
// snapshot for logical world `world` under `name`.
std::expected<save::native_snapshot::NativeSaveSnapshot, save::native_snapshot::NativeSaveSnapshotError>
encode_player_checkpoint(const entity::Entity& player, const CargoState& cargo, const PlayerRecordSources& sources,
                         std::uint32_t world, bool at_arrival, std::uint64_t arrival_word, std::string_view name);

// The checkpoint read back, or why none can be taken.
std::expected<save::native_restore::NativeSaveRestore, std::string> take_campaign_checkpoint(
    const CheckpointSources& sources);

// The checkpoint of the run's live world, as its loads ask for it.
std::unique_ptr<loading::CampaignCheckpoint> run_campaign_checkpoint();

}  // namespace qel_game::campaign_checkpoint
