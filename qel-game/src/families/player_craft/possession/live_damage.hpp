#pragma once

// The possessed body's damage, death and cargo. While the player drives it
// the body is outside every scheduler family, so its hits run the same
// checked-damage steps as any actor's with the possession's own answers: the
// body may always be changed, and its death is the possession's, which drops
// its cargo, bursts it and releases it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/possession/live.hpp"
#include "qel_game/families/common/native_checked_damage.hpp"
#include "qel_game/families/player_craft/possession/advance_blocks.hpp"
#include "qel_game/families/player_craft/static_contact.hpp"
#include "qel_game/families/player_craft/possession/release.hpp"
#include "qel_game/families/player_craft/possession/takeover.hpp"
#include "qel_game/hits/damage.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::possession::live {

struct PossessedContactBlock {
  enum class Kind : std::uint8_t { UnsupportedCraterKind, StaticLookup, UnsupportedStaticKind, Damage, Death, Cargo };
  Kind kind = Kind::Damage;
  std::string text{};                // StaticLookup, Damage, Death
  std::uint32_t kind_of_static = 0;  // UnsupportedStaticKind
  friend bool operator==(const PossessedContactBlock&, const PossessedContactBlock&) = default;
};
// "Damage(...)", "Death(\"sound attachment\")", "Cargo", ...
std::string debug_text(const PossessedContactBlock& block);

struct DroppedCargo {
  bool dropped = false;
  std::uint32_t id = 0;
  friend constexpr bool operator==(const DroppedCargo&, const DroppedCargo&) = default;
};

// Releases one piece of the body's cargo; nothing dropped from an empty hold.
std::expected<DroppedCargo, PossessedContactBlock> drop_cargo(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                              CaptorHold& captors, std::uint32_t clock,
                                                              std::uint32_t body_id);

// What a hit on the possessed body works with.
struct PossessedDamageContext {
  entity::EntityManager& store;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  world_fx::WorldFx& fx;
  const resource_cache::ResourceCache& cache;
  std::uint32_t now = 0;
  player_feedback::PlayerFeedbackRecord* screen = nullptr;  // the kill notice's record
  CaptorHold& captors = no_captured_bodies();
  ReleasedBodyOwners& owners = no_released_body_owners();
};

// The body's death: its death sound, its cargo dropped, the wreck burst, and
// the release, whose record is the result.
std::expected<Released, PossessedContactBlock> die(PossessedDamageContext& context, const Possession& possession);

// The possessed body's answers to the radial and checked damage steps: always
// open to a hit, its death the possession's. Other answers keep the
// interface's defaults (no custody, no split).
class PossessedRadialCallbacks final : public native_checked_damage::DynamicRadialLiveCallbacks {
 public:
  PossessedRadialCallbacks(PossessedDamageContext& context, const Possession& possession)
      : context_(context), possession_(possession) {}
  bool before_native_actor_mutation(const entity::EntityManager&, std::uint32_t) override { return true; }
  std::optional<native_checked_damage::DeathAnswer> standard_death(entity::EntityManager&, world_fx::WorldFx&,
                                                                   std::uint32_t, std::uint32_t, std::uint32_t,
                                                                   player_feedback::PlayerFeedbackRecord*) override;
  // The release of the last death, taken once.
  std::optional<Released> take_released() { return std::exchange(released_, std::nullopt); }

 private:
  PossessedDamageContext& context_;
  const Possession& possession_;
  std::optional<Released> released_;
};

struct DamageRequest {
  damage::DamagePacket packet{};
  std::uint32_t source_type = 0;  // 46: the player craft
  std::uint32_t source_id = 0;
};

// One hit on the possessed body (the scheduler's possession names it): the
// release when the hit killed it; `filtered_damage_raw`, when given, gets the
// hit's filtered damage.
std::expected<std::optional<Released>, PossessedContactBlock> checked_damage(
    PossessedDamageContext& context, const Possession& possession, const DamageRequest& request,
    std::int32_t* filtered_damage_raw = nullptr);

// The pair response's hit: a death empties the possession slot at once and
// leaves its release for the next frame's possession step.
std::optional<PossessedContactBlock> possessed_pair_damage(PossessedDamageContext& context,
                                                           const DamageRequest& request);

// The possessed body against the static objects of its cell: the contact's
// response moves the body; what the contact did, or why it could not run.
struct PossessedStaticContact {
  static_contact::StaticModelContact contact;
  std::uint32_t impact_energy = 0;
  std::array<std::int16_t, 3> velocity_before{};
  std::array<std::int16_t, 3> position_before{};
  friend bool operator==(const PossessedStaticContact&, const PossessedStaticContact&) = default;
};
using StaticContactResult = std::expected<std::optional<PossessedStaticContact>, PossessedBodyBlock>;
StaticContactResult possessed_static_contact(entity::Entity& body, const resource_cache::ResourceCache& cache,
                                             std::uint32_t tick);

// The energy of a static impact: the squared change of speed, weighed by the body's mass.
std::uint32_t static_impact_energy(const std::array<std::int16_t, 3>& before, const std::array<std::int16_t, 3>& after,
                                   std::uint16_t mass);

}  // namespace qel_game::possession::live
