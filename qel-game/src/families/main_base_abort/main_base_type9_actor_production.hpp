#pragma once

// The people the Main Base's abort set exploding: the scheduler ticks each
// one's owner once a frame. A tick checks the frame and the person (its
// scheduler state, its model and surface), runs the person's frame timer
// (a waiting person does nothing else), its exploding step, and the tail
// that commits its motion and plays its surface (bubbles under water, the
// gurgle on land). The owner ends once the explosion is complete and the
// person is queued for destruction, or when the person is gone.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/families/main_base_abort/main_base_type9_production.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/owners/main_base_type9_actor_owner.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::main_base_type9_actor_production {

using main_base_type9_production::MainBaseType9ExplodingProductionBlock;
using main_base_type9_production::MainBaseType9ExplodingProductionDrop;
using ordinary_type9_outer_tail::OuterTailCounters;

// The global model the exploding people wear, and its radius word.
inline constexpr std::uint16_t EXPLODING_PERSON_MODEL = 558;
inline constexpr std::uint16_t EXPLODING_PERSON_MODEL_RADIUS = 165;
// The only flag words an exploding person's tick accepts.
inline constexpr std::uint32_t EXPLODING_DEFAULT_FLAGS = 0xFFFFFFFF;
inline constexpr std::uint32_t EXPLODING_EFFECTIVE_FLAGS = 0x00C64825;
// The effective bits the world's own passes rewrite on every actor, which
// the tick leaves out of that comparison: the view pass's in-view and
// in-detail bits (25 and 26) and the surface bits (21 under the water, 22
// above it, 23 landed), which the person's outer tail sets from its first
// frame on. In view a person explodes every frame without the timer's
// draws, as every actor in view runs.
inline constexpr std::uint32_t EXPLODING_PASS_BITS = 0x06E00000;

// The owner of a person whose abort death set it exploding under lease
// `handle`, over its exploding task `task_id`: running, at receipt sequence 1.
MainBaseType9ActorOwner exploding_person_owner(std::uint64_t handle, std::uint32_t id,
                                               actor_task_owner::ActorTaskId task_id);

// The scheduler side of the person: its flag words, relation and owner
// state, as a person the scheduler owns locally and ticks every frame.
std::expected<void, MainBaseType9ExplodingProductionBlock> preflight_normal_scheduler_owner(const entity::Entity& e);

// The person wears model 558 in every slot, shows its dying model, and the
// global model 558 has its radius word 165.
std::expected<void, MainBaseType9ExplodingProductionBlock> preflight_model_and_surface_profile(
    const entity::Entity& e, const resource_cache::ResourceCache& cache);

// What the tail commits and re-reads of the person.
struct MainBaseType9OuterState {
  std::uint32_t state_flags = 0;
  std::uint8_t animation_offset_pending = 0;
  std::uint32_t surface_timer_ms = 0;
  std::uint64_t position_raw = 0;
  std::uint64_t velocity_raw = 0;
  std::uint16_t heading_word = 0;
  std::uint16_t pitch_word = 0;
  std::uint16_t roll_word = 0;
  friend constexpr bool operator==(const MainBaseType9OuterState&, const MainBaseType9OuterState&) = default;
};

std::expected<MainBaseType9OuterState, MainBaseType9ExplodingProductionBlock> snapshot_outer_state(
    const entity::EntityManager& store, std::uint64_t lease, std::uint32_t id);

// The tail of one frame, driven to its end within the call: the counters of
// the bubbles and sounds it played, or the block that ended it.
std::expected<OuterTailCounters, MainBaseType9ExplodingProductionBlock> run_main_base_type9_outer_tail(
    entity::EntityManager& store, std::uint64_t lease, std::uint32_t id, std::uint32_t step_micros,
    const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx, std::uint32_t frame_stamp);

// The frame a tick runs in.
struct MainBaseType9ActorFrame {
  std::uint32_t actor_micros = 0;
  std::uint32_t global_micros = 0;
  std::uint32_t frame_stamp = 0;  // the level tick; stamps the bubbles
  const resource_cache::ResourceCache* cache = nullptr;
};

struct MainBaseType9ActorTick {
  enum class Kind : std::uint8_t { Waiting, Continued, TransitionSuppressed, TransitionCompleted, Blocked, Dropped };
  Kind kind = Kind::Blocked;
  std::uint32_t entity_id = 0;
  std::optional<main_base_type9_production::ExplodingStepResult> production;
  OuterTailCounters counters{};
  std::optional<MainBaseType9ExplodingProductionBlock> block;
  std::optional<MainBaseType9ExplodingProductionDrop> drop;
  bool keeps_owner() const { return kind != Kind::TransitionCompleted && kind != Kind::Dropped; }
};

MainBaseType9ActorTick tick_main_base_type9_actor_owner_with_random(entity::EntityManager& store,
                                                                    MainBaseType9ActorOwner& owner,
                                                                    const MainBaseType9ActorFrame& frame,
                                                                    world_fx::WorldFx& fx);

const specialized_actor_task_production::SpecializedActorTaskFamilyOperations& shipped_main_base_type9_exploding_family();

}  // namespace qel_game::main_base_type9_actor_production
