#pragma once

// The actor surface passes that end a walking or swimming actor's frame,
// after its motion is committed. The head advances the actor's surface timer
// (the milliseconds it has spent below the water line, against the lifetime
// its type authors) and tells the caller whether the actor is steady, running
// low or out of lifetime; it never kills and never emits anything. The caller
// then kills or releases an expired actor, and the tail gives one running low
// its signs: now and then a bubble, now and then a gurgle.
//
// The head is one routine with an instance per family: a family proves that
// the entity still belongs to it with its own allocation check, called
// directly (a `SurfaceHeadProfile`), and everything after that is the same.

#include <concepts>
#include <cstdint>
#include <expected>
#include <span>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/common_mover/type9_surface.hpp"
#include "qel_game/families/common/intro2_common_dying/intro2_common_dying.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_common_dying::surface {

using entity_collision_state::EntityTypeRuntimeMetadata;

// The per-frame input of the surface passes, built by the caller once per
// actor frame and borrowed by them.
struct ActorSurfaceContext {
  world_fx::BirthContext birth_context{};  // handed unchanged to the tail's bubble
  const EntityTypeRuntimeMetadata& type_metadata;
  const qel_formats::terrain::TerrainGrid& terrain;  // its sea level is the water surface
  std::uint32_t elapsed_micros = 0;
  std::uint32_t wave_clock = 0;
  std::uint16_t model_extent_raw = 0;  // the active model's extent, raw height units
};

struct SurfaceHeadOutcome {
  enum class Kind : std::uint8_t { Steady, RunningLow, Expired };
  Kind kind = Kind::Steady;
  std::uint32_t percent = 0;  // RunningLow and Expired: the lifetime left
  friend constexpr bool operator==(const SurfaceHeadOutcome&, const SurfaceHeadOutcome&) = default;
};

using SurfaceHeadResult = std::expected<SurfaceHeadOutcome, Intro2CommonDyingBlock>;
using SurfaceTailResult = std::expected<void, Intro2CommonDyingBlock>;

// A family's instance of the head: its allocation check, read only.
template <class Profile>
concept SurfaceHeadProfile = requires(const entity::Entity& actor) {
  { Profile::surface_allocation_authenticates(actor) } -> std::same_as<bool>;
};

// The actor `entity_id`, the first in store order: a scan of the list, or the
// store's own look-up, which answers the same.
inline entity::Entity* find_surface_actor(std::span<entity::Entity> entities, std::uint32_t entity_id) {
  for (entity::Entity& e : entities) {
    if (e.id == entity_id) return &e;
  }
  return nullptr;
}
inline entity::Entity* find_surface_actor(entity::EntityManager& entities, std::uint32_t entity_id) {
  return entities.find_entity(entity_id);
}

// Everything of the head after the allocation check, on the found actor.
SurfaceHeadResult advance_actor_surface_head(entity::Entity& actor, const ActorSurfaceContext& context);

// One head pass for the actor `entity_id`. Every block ends the pass before
// anything is written.
template <SurfaceHeadProfile Profile, class Entities>
SurfaceHeadResult run_actor_surface_head(Entities& entities, std::uint32_t entity_id,
                                         const ActorSurfaceContext& context) {
  entity::Entity* actor = find_surface_actor(entities, entity_id);
  if (actor == nullptr) return std::unexpected(Intro2CommonDyingBlock::allocation_unavailable());
  if (!Profile::surface_allocation_authenticates(*actor)) {
    return std::unexpected(Intro2CommonDyingBlock::unauthenticated_allocation());
  }
  return advance_actor_surface_head(*actor, context);
}

// The tail's `enabled`: the head ran low, or a surface death or release left
// an expired actor with less than 75 % of its lifetime.
constexpr bool surface_tail_enabled(const SurfaceHeadOutcome& head) {
  return head.kind == SurfaceHeadOutcome::Kind::RunningLow ||
         (head.kind == SurfaceHeadOutcome::Kind::Expired &&
          head.percent < common_mover::type9_surface::RUNNING_LOW_BELOW_PERCENT);
}

// The tail's bubble after an open gate (the gate's draw taken), and its
// sound; each on the actor found again, or null.
SurfaceTailResult emit_actor_surface_bubble(const entity::Entity* actor, std::uint16_t model_extent_raw,
                                            const world_fx::BirthContext& birth_context, std::uint32_t wave_clock,
                                            world_fx::WorldFx& world_fx);
SurfaceTailResult play_actor_surface_sound(const entity::Entity* actor, world_fx::WorldFx& world_fx);

// One tail pass. A disabled tail returns at once, without a look-up or a
// draw. A bubble made before a later block stays made.
template <class Entities>
SurfaceTailResult run_actor_surface_tail(Entities& entities, std::uint32_t entity_id, bool enabled,
                                         std::uint32_t percentage, std::uint16_t model_extent_raw,
                                         const world_fx::BirthContext& birth_context, std::uint32_t wave_clock,
                                         world_fx::WorldFx& world_fx) {
  if (!enabled) return {};
  if (common_mover::type9_surface::surface_bubble_gate_open(world_fx.random.next(), percentage)) {
    if (auto made = emit_actor_surface_bubble(find_surface_actor(entities, entity_id), model_extent_raw, birth_context,
                                              wave_clock, world_fx);
        !made) {
      return made;
    }
  }
  return play_actor_surface_sound(find_surface_actor(entities, entity_id), world_fx);
}

}  // namespace qel_game::intro2_common_dying::surface
