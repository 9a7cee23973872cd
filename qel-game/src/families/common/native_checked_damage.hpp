#pragma once

// Checked damage on one actor that a scheduler family runs (creatures,
// people, gunners, flyers, the Main Base, factories, boulders, class-0
// actors). Two steps, always in this order: the prepare step asks whether
// the actor may be changed now (its owner must stand at a completed
// boundary); only then the damage steps run the target's checked-damage
// state and, when health runs out, publish its death, first through the
// caller's callbacks and otherwise by the target's type. Everything that
// depends on who runs the actor is asked of `DynamicRadialLiveCallbacks`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/common/player_feedback.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::native_checked_damage {

using DeathPublication = specialized_actor_task_production::DynamicRadialDeathPublication;
using NativeActorDamageRequest = live_actor_checked_damage::LiveActorDamageRequest;
using live_actor_checked_damage::LiveActorDamagePhase;

// Why a radial or checked hit could not publish an actor's death, by family.
enum class DynamicRadialLiveBlockReason : std::uint8_t {
  NativeActorMutationCustody,
  Checked,
  Intro2Class12,
  Type17Capture,
  Intro2Type8,
  NativeType123,
  NativeType86,
  Intro2Type66,
  MainBase,
  Intro2Type10,
  Intro2Type57,
  Class49,
  Runtime,
  Type47Death,
  Type9Death,
  Fish,
  NativeType56,
  NativeType40,
  NativeType31,
  RollingBoulder,
  NativeFlyer,
  Zezuvuv,
  Possessed,
  UnsupportedDeath,
};

struct DeathBlock {
  DynamicRadialLiveBlockReason reason = DynamicRadialLiveBlockReason::UnsupportedDeath;
  std::uint32_t entity_type = 0;                 // UnsupportedDeath
  std::optional<std::uint32_t> alternate_class;  // UnsupportedDeath
  std::string text;                              // the family's own block, in its debug form
  friend bool operator==(const DeathBlock&, const DeathBlock&) = default;
};

struct PublishedDeath {
  bool kill_credit = false;
  std::optional<DeathPublication> publication;
};
using DeathAnswer = std::expected<PublishedDeath, DeathBlock>;

// The death a hit asks for: the target's standard one, or the type-31
// family's split under the 0x416820 gate.
using live_actor_checked_damage::LethalSplitDeath;

// The operations through which radial and checked damage reach an actor's
// family. Each default is the answer of a caller that provides nothing.
class DynamicRadialLiveCallbacks {
 public:
  virtual ~DynamicRadialLiveCallbacks() = default;
  // 1: the custody that takes captured people a killed captor lets go.
  virtual specialized_actor_task_production::SpecializedActorTaskScheduler* capture_task_custody() { return nullptr; }
  // 2: may the pass change this actor now.
  virtual bool before_native_actor_mutation(const entity::EntityManager& store, std::uint32_t id) = 0;
  // 3: a pending class-49 terminal call still names this actor.
  virtual bool active_terminal_call(const entity::EntityManager&, std::uint32_t) { return false; }
  // 4.
  virtual void retain_death_publication(const DeathPublication&) {}
  // 5: none: this caller does not handle the death.
  virtual std::optional<DeathAnswer> standard_death(entity::EntityManager&, world_fx::WorldFx&, std::uint32_t /*id*/,
                                                    std::uint32_t /*type*/, std::uint32_t /*clock*/,
                                                    player_feedback::PlayerFeedbackRecord* /*screen*/) {
    return std::nullopt;
  }
  // 6.
  virtual bool lethal_split_custody() { return false; }
  // 7: none: no split (the outcome value 14).
  virtual std::optional<DeathAnswer> lethal_split(entity::EntityManager&, world_fx::WorldFx&, std::uint32_t,
                                                  const LethalSplitDeath&) {
    return std::nullopt;
  }
  // 8, 9.
  virtual std::optional<std::int32_t> hive_dying_burst_model_extent_raw(std::uint16_t) { return std::nullopt; }
  virtual std::optional<std::int32_t> hive_dying_burst_sea_level_raw() { return std::nullopt; }
};

struct NativeActorDamageContext {
  world_fx::WorldFx& fx;
  player_feedback::PlayerFeedbackRecord* screen = nullptr;  // the kill notice's record when the request names none
  DynamicRadialLiveCallbacks& callbacks;
  std::uint32_t clock = 0;
};

using LiveActorDamageOutcome = live_actor_checked_damage::LiveActorDamageOutcome<DeathPublication>;
using LiveActorDamageError = live_actor_checked_damage::LiveActorDamageError<DeathBlock, DeathPublication>;
using NativeDamageResult = std::expected<LiveActorDamageOutcome, LiveActorDamageError>;

// True: damage may be applied to the target now.
bool prepare_native_actor_damage_mutation(const entity::EntityManager& store, std::uint32_t target_id,
                                          bool type16_precedence, DynamicRadialLiveCallbacks& callbacks);

NativeDamageResult apply_native_actor_checked_damage(entity::EntityManager& store,
                                                     const NativeActorDamageRequest& request,
                                                     const NativeActorDamageContext& context);

// The death of a target whose health ran out (or that the gate split).
DeathAnswer publish_native_actor_death(entity::EntityManager& store, const NativeActorDamageContext& context,
                                       std::uint32_t target_id, std::uint32_t target_type,
                                       const std::optional<LethalSplitDeath>& split);

// `Variant(payload)` as the block is written in diagnostics.
std::string debug_text(const DeathBlock& block);
std::string debug_text(const LiveActorDamageError& error);

}  // namespace qel_game::native_checked_damage
