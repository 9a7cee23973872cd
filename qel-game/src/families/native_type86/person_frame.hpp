#pragma once

// The frame both native person families run, written once: the tick, which
// proves the owner still describes its person and takes a fresh owner from
// it, and the world frame: the checks of the person and its surroundings, the
// scheduler prefix, the task step, the detailed sound, the body basis, the
// wind, the ground, the surface pass and the motion commit.
//
// A family hands in what differs between them (`Family` below): its owner and
// record, its family check, its type check and model, its task step, and how
// the capture custody and the family table name it.
//
//   struct Family {
//     using Owner = ...;      // entity_id, runtime, graph, interrupted
//     using Runtime = ...;    // allocation, entity_id, relation_graph, ...
//     static constexpr SpecializedActorTaskFamily FAMILY;
//     static constexpr CaptureChildKind CAPTURE_KIND;
//     static constexpr std::string_view MODEL_REFUSAL;
//     static bool surface_allocation_authenticates(const Entity&);
//     static const std::optional<Runtime>& runtime(const Entity&);
//     static std::optional<Owner> adopt(const Entity&);
//     static bool same_person(const Runtime&, const Runtime&);
//     static std::expected<void, Type86Block> person_type(const Entity&);
//     static std::expected<void, Type86Block> validate(const Entity&, const EntityTypeRuntimeMetadata&);
//     // optional: `validate` of the person's type as a check of the row alone
//     static TypeMetadataTable::RowCheck row_check(const Entity&);
//     static std::uint16_t model(const Entity&);
//     static bool carried(const Owner&);
//     static std::expected<TaskVisitOutcome, Type86Block> run_task(EntityManager&, Owner&, const TaskStepContext&, WorldFx&);
//   };

#include <algorithm>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "qel_game/actors/common_mover/environment.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/intro2_common_dying/surface_lifecycle.hpp"
#include "qel_game/families/common/native_ground_actor/world.hpp"
#include "qel_game/families/native_type86/task.hpp"
#include "qel_game/families/native_type86/world.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/presentation/actor_detailed_sound.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/world_fx/spawn.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type86::person_frame {

inline constexpr std::uint32_t OUTER_STATE_BITS = 0x8A8E1000;  // bits 12, 17, 18, 19, 23, 25, 27 and 31
inline constexpr std::uint32_t REMOTE_BIT = 1u << 31;
inline constexpr std::uint32_t DETAILED_BIT = 1u << 25;
inline constexpr std::uint32_t GROUNDED_BIT = 1u << 23;
inline constexpr std::uint32_t CALLBACK_BIT = 1u << 17;
inline constexpr std::uint32_t ATTACHED_BIT = 1u << 12;
inline constexpr std::uint32_t VISIBLE_BIT = 1u << 11;
inline constexpr std::uint32_t BASIS_BIT = 0x4;
inline constexpr std::uint32_t PERSON_FLAGS = 47;
inline constexpr std::uint32_t DETAILED_SOUND_RATE = 0x10000;

inline std::unexpected<Type86Block> refusal(std::string_view text) { return std::unexpected(Type86Block::runtime(text)); }

// The carrier holds the person in its attachment list.
bool carried_by(const entity::EntityManager& store, const entity::Entity& person);

// `known_mask` gains the bit; `value` keeps only its known bits and the bit.
inline void publish_bit(entity::RetailStateWord& word, std::uint32_t bit) {
  const std::uint32_t known = word.known_mask;
  word.known_mask = known | bit;
  word.value = (word.value & known) | bit;
}

inline Type86Outcome outcome(Type86Outcome::Kind kind, std::uint32_t id) { return {kind, id, std::nullopt, false, {}}; }

// The fresh owner goes on from the old one: the same graph, or the graph the
// person's last relation transaction recorded.
template <class Family>
bool continues(const typename Family::Owner& fresh, const typename Family::Owner& old) {
  if (!Family::same_person(fresh.runtime, old.runtime)) return false;
  if (fresh.graph.task_id == old.graph.task_id && fresh.graph.context == old.graph.context) return true;
  const auto& recorded = fresh.runtime.relation_graph;
  return recorded && recorded->task_id == fresh.graph.task_id && recorded->context == fresh.graph.context;
}

template <class Family>
std::expected<Type86FrameResult, Type86Block> run_frame(entity::EntityManager& store, typename Family::Owner& owner,
                                                        const Type86TickContext& context, bool& prefix_committed) {
  using entity::Entity;
  namespace ngw = native_ground_actor::world;
  namespace surface = intro2_common_dying::surface;
  prefix_committed = false;
  const std::uint32_t id = owner.entity_id;
  // The person, its type and its type's metadata.
  Entity* found = store.find_entity(id);
  if (found == nullptr) return refusal("entity");
  if (auto typed = Family::person_type(*found); !typed) return std::unexpected(typed.error());
  // The type table does not change within a frame: the frame reads its row
  // in place, and only reads the table.
  const entity::TypeMetadataTable& rows = store.type_metadata;
  if (found->entity_type >= rows.size()) return refusal("metadata");
  const entity::EntityTypeRuntimeMetadata& metadata = rows[found->entity_type];
  // A family that names its type's check as a row check has a row that
  // passed it trusted until the table changes; the check's refusal is read
  // from the full check.
  bool checked = false;
  if constexpr (requires { Family::row_check(*found); }) {
    const auto check = Family::row_check(*found);
    checked = check != nullptr && rows.passes(found->entity_type, check);
  }
  if (!checked) {
    if (auto valid = Family::validate(*found, metadata); !valid) return std::unexpected(valid.error());
  }

  // The level: terrain, wind, surface and the person's model.
  if (context.terrain == nullptr || context.resources == nullptr || context.world_fx == nullptr) return refusal("terrain");
  const qel_formats::terrain::TerrainGrid& terrain = *context.terrain;
  const resource_cache::ResourceCache& cache = *context.resources;
  world_fx::WorldFx& fx = *context.world_fx;
  using specialized_actor_task_production::PassLevel;
  const resource_cache::CacheLayer* level = PassLevel::level_layer(context.level, cache);
  if (level == nullptr || !level->level.level_desc) return refusal("world wind descriptor");
  const common_mover::environment::CommonWindDrag wind = entity::level_wind_drag(store.environment);
  const world_fx::TerrainCollisionContext collision = PassLevel::collision(context.level, cache);
  if (collision.terrain == nullptr) return refusal("surface environment");
  const qel_formats::models::ModelEntry* model = PassLevel::global_model(context.level, cache, Family::model(*found));
  if (model == nullptr) return refusal(Family::MODEL_REFUSAL);

  // The state word, the relation and the person's flags.
  Entity& e = *found;
  if ((e.state_flags.known_mask & OUTER_STATE_BITS) != OUTER_STATE_BITS) return refusal("outer state");
  if ((e.state_flags.value & REMOTE_BIT) != 0) return refusal("local actor");
  const std::uint32_t state = e.state_flags.value;
  const bool carried = Family::carried(owner);
  if (carried) {
    if ((state & ATTACHED_BIT) == 0 || !carried_by(store, e)) return refusal("carried relation membership");
  } else if ((state & ATTACHED_BIT) != 0 || e.carrier_id) {
    return refusal("local unattached actor");
  }
  const std::uint32_t* flags = e.effective_flags.known_value();
  if (flags == nullptr || *flags != PERSON_FLAGS) return refusal("effective2F");

  // The scheduler prefix.
  const auto plan = entity_scheduler::plan_common_scheduler_prefix(e, context.prefix_micros, fx.random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) return refusal("scheduler");
  entity_scheduler::store_scheduler_prefix_plan(e, plan);
  prefix_committed = true;
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    e.pending_callback_mass = {};
    return Type86FrameResult{};
  }
  const std::uint32_t step = plan.step;
  Type86FrameResult result{.advanced = true, .detailed = (state & DETAILED_BIT) != 0, .callback_elapsed_micros = step};

  // A person whose callback is off only moves on.
  if ((state & CALLBACK_BIT) == 0) {
    if (!native_ground_actor::live::commit_motion(e, step)) return refusal("state bits");
    return result;
  }
  // The mass the wind drags, then the task step.
  if (e.pending_callback_mass.flag != 0) return refusal("callback B2");
  e.mass = callback_mass_word(metadata.mass, e.pending_callback_mass.adjustment);
  const TaskStepContext task{.metadata = metadata,
                             .terrain = terrain,
                             .step_micros = step,
                             .frame_micros = context.task_micros,
                             .quiet = !result.detailed,
                             .rows = &rows};
  const auto ran = Family::run_task(store, owner, task, fx);
  if (!ran) return std::unexpected(ran.error());
  result.terminal = ran->destroyed;

  // The detailed sound.
  Entity& p = *store.find_entity(id);
  if (result.detailed) {
    if (cache.global_entity_type(p.entity_type) == nullptr) return refusal("type record");
    const std::uint32_t* health = p.health_state.known_value();
    if (health == nullptr) return refusal("health");
    if ((p.state_flags.known_mask & VISIBLE_BIT) == 0) return refusal("visibility");
    const auto sound = actor_detailed_sound::plan_actor_detailed_sound(
        {.type_record = actor_detailed_sound::detailed_sound_fields(metadata.common_dying),
         .health = static_cast<std::int32_t>(*health),
         .elapsed = step,
         .visible = (p.state_flags.value & VISIBLE_BIT) != 0},
        fx.random.state);
    if (sound.play) fx.queue_networked_positional_sound_raw_at_rate(sound.sound_id, p.position_raw(), DETAILED_SOUND_RATE);
  }

  // The body basis from the heading and the two angle words.
  const auto yaw = static_cast<std::uint16_t>(ngw::heading_word(p.heading));
  const hover::HoverBasis basis = hover::HoverBasis::from_angle_words(yaw, static_cast<std::uint16_t>(p.attitude),
                                                                      static_cast<std::uint16_t>(p.attitude >> 16));
  p.body_basis = basis;
  publish_bit(p.state_flags, BASIS_BIT);

  // The wind and the drag.
  hover::RawVelocity velocity = entity::raw_velocity(p);
  common_mover::environment::AngleWords angles{yaw, static_cast<std::uint16_t>(p.attitude),
                                               static_cast<std::uint16_t>(p.attitude >> 16)};
  const entity::RawPosition at = entity::raw_position(p);
  common_mover::environment::apply_common_wind_drag_raw(
      velocity, angles, wind, {terrain, basis, step, static_cast<std::uint16_t>(p.mass), at.x, at.y, at.z});
  p.heading = ngw::stored_heading(angles[0]);
  p.attitude = std::uint32_t{angles[1]} | std::uint32_t{angles[2]} << 16;

  // The ground.
  std::uint64_t raw = p.position_raw();
  if (!carried) {
    velocity[1] = 0;
    const auto ground = static_cast<std::uint16_t>(terrain.bilinear_height_raw(static_cast<std::uint16_t>(raw),
                                                                               static_cast<std::uint16_t>(raw >> 32)));
    raw = (raw & ~(std::uint64_t{0xFFFF} << 16)) | std::uint64_t{ground} << 16;
  }
  p.set_position_raw(raw);
  entity::set_velocity_raw(p, velocity);
  if (!carried) {
    p.state_flags.value = (p.state_flags.value | GROUNDED_BIT) & (p.state_flags.known_mask | GROUNDED_BIT);
    p.state_flags.known_mask |= GROUNDED_BIT;
  }

  // The surface pass.
  const surface::ActorSurfaceContext surface_context{
      .birth_context = world_fx::BirthContext::over_terrain(terrain, static_cast<std::int32_t>(context.tick)),
      .type_metadata = metadata,
      .terrain = terrain,
      .elapsed_micros = step,
      .wave_clock = context.tick,
      .model_extent_raw = static_cast<std::uint16_t>(model->height_offset())};
  const auto& services =
      context.capture != nullptr ? *context.capture : specialized_actor_task_production::shipped_family_table().capture();
  surface::LifecycleDeathSlot death;
  const auto kind = Family::CAPTURE_KIND;
  const auto surfaced =
      carried && p.carrier_id
          ? surface::run_carried_actor_surface_with_lifecycle<Family>(store, id, surface_context, fx, death, kind,
                                                                      *p.carrier_id, services)
          : surface::run_actor_surface_with_lifecycle<Family>(store, id, surface_context, fx, death, kind,
                                                              metadata.initializer.has_value(), PERSON_FLAGS, services);
  if (!surfaced) return std::unexpected(Type86Block{surfaced.error()});
  if (death && *death) {
    if (const auto* next = (*death)->template get_if<Family::FAMILY>()) owner = *next;
  }

  // The motion.
  Entity* after = store.find_entity(id);
  if (after == nullptr) return refusal("entity");
  if (!native_ground_actor::live::commit_motion(*after, step)) return refusal("state bits");
  return result;
}

// The frame of the person `held` names. The held owner is only read until
// the frame goes on with the fresh owner the person gives: `place` puts that
// owner where the frame's owner goes on (which may be over `held` itself) and
// hands it back. The answer says which owner goes on.
enum class PersonGoesOn : std::uint8_t { No, Held, Placed };
template <class Family, class Place>
std::pair<PersonGoesOn, Type86Outcome> person_tick(entity::EntityManager& store, const typename Family::Owner& held,
                                                   const Type86TickContext& context, Place&& place) {
  using Kind = Type86Outcome::Kind;
  using enum PersonGoesOn;
  const std::uint32_t id = held.runtime.entity_id;
  const entity::Entity* e = store.find_entity(id);
  const bool leased = held.runtime.allocation.entity_id == id &&
                      held.runtime.allocation.frame_token == store.actor_lease(id);
  if (e == nullptr || !leased || !Family::surface_allocation_authenticates(*e) || !Family::runtime(*e) ||
      !Family::same_person(*Family::runtime(*e), held.runtime)) {
    return {No, outcome(Kind::Dropped, id)};
  }
  if (held.interrupted) return {Held, outcome(Kind::Pending, id)};
  auto fresh = Family::adopt(*e);
  if (!fresh || !continues<Family>(*fresh, held)) return {No, outcome(Kind::Dropped, id)};
  fresh->interrupted = false;
  typename Family::Owner& owner = place(std::move(*fresh));

  bool committed = false;
  const auto ran = run_frame<Family>(store, owner, context, committed);
  if (!ran) {
    owner.interrupted = committed;
    return {Placed, {Kind::Blocked, id, ran.error(), committed, {}}};
  }
  if (!ran->advanced) return {Placed, outcome(Kind::Waiting, id)};
  Type86Outcome advanced = outcome(Kind::Advanced, id);
  advanced.frame = *ran;
  if (ran->terminal) return {No, advanced};
  return {Placed, advanced};
}

// The frame, the owner to keep handed back.
template <class Family>
PersonTick<typename Family::Owner> tick(entity::EntityManager& store, const typename Family::Owner& held,
                                        const Type86TickContext& context) {
  using Owner = typename Family::Owner;
  PersonTick<Owner> ticked;
  const auto [goes, said] = person_tick<Family>(
      store, held, context, [&](Owner&& fresh) -> Owner& { return ticked.owner.emplace(std::move(fresh)); });
  if (goes == PersonGoesOn::Held) ticked.owner = held;
  if (goes == PersonGoesOn::No) ticked.owner.reset();
  ticked.outcome = said;
  return ticked;
}

// The frame on the owner where its holder keeps it: the owner it goes on with
// is written over `held`.
template <class Family>
PersonStep tick_in_place(entity::EntityManager& store, typename Family::Owner& held, const Type86TickContext& context) {
  using Owner = typename Family::Owner;
  const auto [goes, said] = person_tick<Family>(store, held, context, [&](Owner&& fresh) -> Owner& {
    held = std::move(fresh);
    return held;
  });
  return {goes != PersonGoesOn::No, said};
}

}  // namespace qel_game::native_type86::person_frame
