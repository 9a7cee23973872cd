#pragma once

// A particle's hit on an airborne actor of the type-10 family (types 10, 5,
// 80, 126, 55, 81 and 29): the hit is proven (its damage provenance, the
// actor's allocation and metadata, no parked prefix, the owner's custody),
// registered on the actor (the model switch of an infecting or curing
// particle, or the last-hit tick), the active style decides through its
// callback policy whether the actor chooses its behaviour again, the hit
// pushes the actor, checked damage takes its health and an accepted hit is
// heard and shown. A refusal once the hit is registered parks the actor:
// its owner is adopted again in its blocked-prefix form and flagged, and
// every later hit waits with "pending actor prefix".
//
// A hit that would push an actor a network peer owns is refused before it
// changes anything: the peer applies the hits on its own actors.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/intro2_type10/live.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::intro2_type10::impact {

using entity_behavior::ImpactCallbackPolicy;

// Whether the active style is an audited style or the initializer's fallback.
enum class StyleState : std::uint8_t { Audited, InitializerFailureFallback };

// The fallback style is looked up under this frame.
inline constexpr std::uint32_t FALLBACK_STYLE_FRAME = 0x4C74F8;

// One style's row of a policy table: the impact callback of each hit slot
// (0: none, 0x40C690: the behaviour is chosen again).
struct PolicyRow {
  std::uint32_t frame_address = 0;
  std::array<std::uint32_t, 3> callbacks{};
};
// The policy of `rows`; a callback of another routine stops the program,
// the tables being closed.
std::optional<ImpactCallbackPolicy> table_policy(std::span<const PolicyRow> rows, StyleState state,
                                                 std::uint32_t frame_address, unsigned hit_slot);

// The policy of a hit in `hit_slot` (0 ordinary, 1 infecting, 2 curing) on an
// actor whose active style has `frame_address`; none: the style has no row.
std::optional<ImpactCallbackPolicy> callback_policy(StyleState state, std::uint32_t frame_address,
                                                    unsigned hit_slot);

// `Callback(ReselectBehavior)`, `Callback(UnknownAddress(0x40c000))`, ...: a
// refused policy as the hit blocks' debug forms give it.
std::string callback_debug(const ImpactCallbackPolicy& policy);

using Intro2Type10DamageError =
    live_actor_checked_damage::LiveActorDamageError<death_continuations::DeathContinuationBlock,
                                                    death_continuations::PublishedDeath>;

// Why a hit was refused: a condition named in words, a policy this handler
// does not run, the reselection's or adoption's block, or checked damage's error.
struct Intro2Type10ImpactBlock {
  struct Runtime {
    std::string_view text;
    friend constexpr bool operator==(const Runtime&, const Runtime&) = default;
  };
  struct Callback {
    ImpactCallbackPolicy policy;
    friend constexpr bool operator==(const Callback&, const Callback&) = default;
  };
  struct Behavior {
    Intro2Type10Block block;
    friend constexpr bool operator==(const Behavior&, const Behavior&) = default;
  };
  struct Damage {
    Intro2Type10DamageError error;
    friend bool operator==(const Damage&, const Damage&) = default;
  };
  std::variant<Runtime, Callback, Behavior, Damage> value;
  // `Runtime("metadata")`, `Callback(UnknownAddress(0x40c000))`, `Behavior(Constructor(Selection))`, ...
  std::string debug() const;
  friend bool operator==(const Intro2Type10ImpactBlock&, const Intro2Type10ImpactBlock&) = default;
};

// Applied: checked damage's figures (zero for a hit without damage), with
// `death_published` when a lethal hit made the actor tumble out of the sky
// (an auto-pilot carrier's explosion publishes nothing).
using Intro2Type10ImpactOutcome = shared_actor_impact::FamilyOutcome<shared_actor_impact::HitReport,
                                                                     Intro2Type10ImpactBlock>;

// What a hit needs besides the particle: the world, the scheduler, the
// deaths a lethal hit publishes and the current tick.
struct Type10HitContext {
  resource_cache::ResourceCache& cache;
  entity::EntityManager& store;
  world_fx::WorldFx& fx;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  death_continuations::DeathPublishers& publishers;
  death_continuations::FramePiecesTag pieces = death_continuations::FramePiecesTag::Absent;
  std::uint32_t tick = 0;
};

Intro2Type10ImpactOutcome apply(const Type10HitContext& context, const world_fx::ParticleEntityImpact& hit);

// What a kind of flier has of its own in a hit: the type-10 family's hit and
// type 57's are one sequence over two kinds of actor, each with its own
// checks, owners, policy table and death.
struct HitSide {
  // The actors the hit is for, and those passing their allocation check.
  bool (*family_actor)(const entity::Entity& entity);
  bool (*authenticates)(const entity::Entity& entity);
  // The actor's type metadata, checked; none: "metadata".
  const ecs::EntityTypeRuntimeMetadata* (*metadata)(const entity::EntityManager& store, const entity::Entity& entity);
  // The metadata is checked before the allocation (type 57's order).
  bool metadata_first = false;
  // A parked owner holds the actor; the owner stands at a completed boundary.
  bool (*prefix_pending)(const entity::EntityManager& store,
                         specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                         std::uint32_t id);
  bool (*custody)(const entity::EntityManager& store,
                  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler, std::uint32_t id);
  std::optional<ImpactCallbackPolicy> (*policy)(StyleState state, std::uint32_t frame_address, unsigned hit_slot);
  // The reselection a policy asks for: none, or the block.
  std::optional<Intro2Type10ImpactBlock> (*reselect)(const Type10HitContext& context, std::uint32_t id,
                                                     const ecs::EntityTypeRuntimeMetadata& metadata);
  // A committed hit that stops: the actor's owner put back and flagged.
  void (*park)(const Type10HitContext& context, std::uint32_t id);
  // Checked damage with the side's death, and the publication it makes
  // when the actor falls.
  live_actor_checked_damage::DamageResultOf<death_continuations::Type10FamilyContinuation> (*damage)(
      const Type10HitContext& context, live_actor_checked_damage::LiveActorDamageRequest& request, std::uint32_t id);
  death_continuations::PublishedDeath falls;
};

Intro2Type10ImpactOutcome apply_with(const HitSide& side, const Type10HitContext& context,
                                     const world_fx::ParticleEntityImpact& hit);

// Whether a parked contact prefix of the actor, or one of its owners of the
// live family `Live` (blocked prefix) or of the tumbling family `Tumble`
// (pending), holds it; and those owners flagged.
template <specialized_actor_task_production::SpecializedActorTaskFamily Live,
          specialized_actor_task_production::SpecializedActorTaskFamily Tumble>
bool owners_hold(const specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler, std::uint32_t id) {
  for (const auto& owner : scheduler.owners) {
    if (const auto* prefix = owner.contact_prefix(); prefix != nullptr && prefix->entity_id == id) return true;
    if (const auto* view = owner.template get_if<Live>(); view != nullptr && view->entity_id == id && view->blocked_prefix) {
      return true;
    }
    if (const auto* fall = owner.template get_if<Tumble>(); fall != nullptr && fall->entity_id == id && fall->pending) {
      return true;
    }
  }
  return false;
}
template <specialized_actor_task_production::SpecializedActorTaskFamily Live,
          specialized_actor_task_production::SpecializedActorTaskFamily Tumble>
void flag_owners(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler, std::uint32_t id) {
  for (auto& owner : scheduler.owners) {
    if (auto* view = owner.template get_if<Live>(); view != nullptr && view->entity_id == id) view->blocked_prefix = true;
    if (auto* fall = owner.template get_if<Tumble>(); fall != nullptr && fall->entity_id == id) fall->pending = true;
  }
}

}  // namespace qel_game::intro2_type10::impact

namespace qel_game::intro2_type10 {

// A playing level's hit: its world, deaths and frame pieces, and its tick.
impact::Intro2Type10ImpactOutcome apply_playing_type10_family_particle_hit(
    const shared_actor_impact::PlayingActorHitContext& context, const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::intro2_type10
