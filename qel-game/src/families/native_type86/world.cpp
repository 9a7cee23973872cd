#include "qel_game/families/native_type86/world.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_game/actors/common_mover/environment.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/intro2_common_dying/surface_lifecycle.hpp"
#include "qel_game/families/common/native_ground_actor/world.hpp"
#include "qel_game/families/native_type86/task.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/presentation/actor_detailed_sound.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/world_fx/spawn.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type86 {

namespace {

namespace ngw = native_ground_actor::world;
namespace surface = intro2_common_dying::surface;
using entity::Entity;
using T86Kind = Type86Outcome::Kind;

constexpr std::uint32_t T86_OUTER_STATE_BITS = 0x8A8E1000;  // bits 12, 17, 18, 19, 23, 25, 27 and 31
constexpr std::uint32_t T86_REMOTE_BIT = 1u << 31;
constexpr std::uint32_t T86_DETAILED_BIT = 1u << 25;
constexpr std::uint32_t T86_GROUNDED_BIT = 1u << 23;
constexpr std::uint32_t T86_CALLBACK_BIT = 1u << 17;
constexpr std::uint32_t T86_FRAME_ATTACHED_BIT = 1u << 12;
constexpr std::uint32_t T86_VISIBLE_BIT = 1u << 11;
constexpr std::uint32_t T86_BASIS_BIT = 0x4;
constexpr std::uint32_t T86_PERSON_FLAGS = 47;
constexpr std::uint32_t T86_DETAILED_SOUND_RATE = 0x10000;

std::unexpected<Type86Block> t86_frame_refusal(std::string_view text) { return std::unexpected(Type86Block::runtime(text)); }

// The surface passes see a person of the family.
struct Type86SurfaceHead {
  static bool surface_allocation_authenticates(const Entity& person) {
    return native_type86_allocation_authenticates(person);
  }
};

// The identity the owner's copy of the person's record must keep.
bool t86_same_person(const NativeType86Runtime& a, const NativeType86Runtime& b) {
  return a.allocation == b.allocation && a.profile == b.profile && a.entity_id == b.entity_id &&
         a.spawn_index == b.spawn_index && a.anchor_raw == b.anchor_raw && a.model_slots == b.model_slots &&
         a.sub_d_seed == b.sub_d_seed;
}

// The fresh owner goes on from the old one: the same graph, or the graph the
// person's last relation transaction recorded.
bool t86_continues(const Type86Owner& fresh, const Type86Owner& old) {
  if (!t86_same_person(fresh.runtime, old.runtime)) return false;
  if (fresh.graph.task_id == old.graph.task_id && fresh.graph.context == old.graph.context) return true;
  const auto& recorded = fresh.runtime.relation_graph;
  return recorded && recorded->task_id == fresh.graph.task_id && recorded->context == fresh.graph.context;
}

Type86Outcome t86_outcome(T86Kind kind, std::uint32_t id) { return {kind, id, std::nullopt, false, {}}; }

// The carrier holds the person in its attachment list.
bool t86_carried_by(const entity::EntityManager& store, const Entity& person) {
  if (!person.carrier_id) return false;
  const Entity* carrier = store.find_entity(*person.carrier_id);
  if (carrier == nullptr || carrier->live != 1) return false;
  if ((carrier->state_flags.known_mask & T86_REMOTE_BIT) == 0 || (carrier->state_flags.value & T86_REMOTE_BIT) != 0) return false;
  const auto* sub_j = carrier->sub_j_runtime.known_value();
  if (sub_j == nullptr || !sub_j->has_value()) return false;
  return std::ranges::find((*sub_j)->ids, person.id) != (*sub_j)->ids.end();
}

void t86_publish_bit(entity::RetailStateWord& word, std::uint32_t bit) {
  const std::uint32_t known = word.known_mask;
  word.known_mask = known | bit;
  word.value = (word.value & known) | bit;
}

}  // namespace

std::uint32_t Type86Outcome::code() const {
  if (kind == Kind::Blocked) return reason ? static_cast<std::uint32_t>(reason->reason.index()) : 0;
  return static_cast<std::uint32_t>(kind);
}

std::string debug_text(const Type86Block& block) {
  if (const auto* r = std::get_if<Type86Block::Runtime>(&block.reason)) return fmt::format("Runtime({})", r->text);
  if (const auto* m = std::get_if<common_mover::actor_abdi::abdi_outcome::Blocked>(&block.reason)) {
    return fmt::format("Mover({})", static_cast<int>(m->kind));
  }
  return fmt::format("Surface({})", intro2_common_dying::debug_text(std::get<intro2_common_dying::Intro2CommonDyingBlock>(block.reason)));
}

std::expected<Type86FrameResult, Type86Block> run_frame(entity::EntityManager& store, Type86Owner& owner,
                                                        const Type86TickContext& context, bool& prefix_committed) {
  prefix_committed = false;
  const std::uint32_t id = owner.entity_id;
  // 1. to 4. The person, its profile and its type's metadata.
  Entity* found = store.find_entity(id);
  if (found == nullptr) return t86_frame_refusal("entity");
  const auto profile = profile_of_type(found->entity_type);
  if (!profile) return t86_frame_refusal("person profile");
  if (found->entity_type >= store.type_metadata.size()) return t86_frame_refusal("metadata");
  // The type table does not change within a frame: the frame reads its row in place.
  const entity::EntityTypeRuntimeMetadata& metadata = store.type_metadata[found->entity_type];
  if (auto valid = validate_metadata(*profile, metadata); !valid) return std::unexpected(valid.error());

  // 5. to 8. The level: terrain, wind, surface and the person's model.
  if (context.terrain == nullptr || context.resources == nullptr || context.world_fx == nullptr) return t86_frame_refusal("terrain");
  const qel_formats::terrain::TerrainGrid& terrain = *context.terrain;
  const resource_cache::ResourceCache& cache = *context.resources;
  world_fx::WorldFx& fx = *context.world_fx;
  const resource_cache::CacheLayer* level = cache.level_layer();
  if (level == nullptr || !level->level.level_desc) return t86_frame_refusal("world wind descriptor");
  const common_mover::environment::CommonWindDrag wind = entity::level_wind_drag(store.environment);
  const world_fx::TerrainCollisionContext collision = world_fx::TerrainCollisionContext::from_current_level_cache(cache);
  if (collision.terrain == nullptr) return t86_frame_refusal("surface environment");
  const qel_formats::models::ModelEntry* model = cache.global_model(profile_values(*profile).model);
  if (model == nullptr) return t86_frame_refusal("person model");

  // 9. to 11. The state word, the relation and the person's flags.
  Entity& e = *found;
  if ((e.state_flags.known_mask & T86_OUTER_STATE_BITS) != T86_OUTER_STATE_BITS) return t86_frame_refusal("outer state");
  if ((e.state_flags.value & T86_REMOTE_BIT) != 0) return t86_frame_refusal("local actor");
  const std::uint32_t state = e.state_flags.value;
  const bool carried = owner.graph.kind == TaskKind::Carried;
  if (carried) {
    if ((state & T86_FRAME_ATTACHED_BIT) == 0 || !t86_carried_by(store, e)) return t86_frame_refusal("carried relation membership");
  } else if ((state & T86_FRAME_ATTACHED_BIT) != 0 || e.carrier_id) {
    return t86_frame_refusal("local unattached actor");
  }
  const std::uint32_t* flags = e.effective_flags.known_value();
  if (flags == nullptr || *flags != T86_PERSON_FLAGS) return t86_frame_refusal("effective2F");

  // 12. and 13. The scheduler prefix.
  const auto plan = entity_scheduler::plan_common_scheduler_prefix(e, context.prefix_micros, fx.random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) return t86_frame_refusal("scheduler");
  entity_scheduler::store_scheduler_prefix_plan(e, plan);
  prefix_committed = true;
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    e.pending_callback_mass = {};
    return Type86FrameResult{};
  }
  const std::uint32_t step = plan.step;
  Type86FrameResult result{.advanced = true, .detailed = (state & T86_DETAILED_BIT) != 0, .callback_elapsed_micros = step};

  // 14.3 A person whose callback is off only moves on.
  if ((state & T86_CALLBACK_BIT) == 0) {
    if (!native_ground_actor::live::commit_motion(e, step)) return t86_frame_refusal("state bits");
    return result;
  }
  // 14.4 to 14.6 The mass the wind drags, then the task step.
  if (e.pending_callback_mass.flag != 0) return t86_frame_refusal("callback B2");
  e.mass = callback_mass_word(metadata.mass, e.pending_callback_mass.adjustment);
  const TaskStepContext task{.metadata = metadata,
                             .terrain = terrain,
                             .step_micros = step,
                             .frame_micros = context.task_micros,
                             .quiet = !result.detailed};
  const auto ran = run_task(store, owner, task, fx);
  if (!ran) return std::unexpected(ran.error());
  result.terminal = ran->destroyed;

  // 14.7 The detailed sound.
  Entity& p = *store.find_entity(id);
  if (result.detailed) {
    if (cache.global_entity_type(p.entity_type) == nullptr) return t86_frame_refusal("type record");
    const std::uint32_t* health = p.health_state.known_value();
    if (health == nullptr) return t86_frame_refusal("health");
    if ((p.state_flags.known_mask & T86_VISIBLE_BIT) == 0) return t86_frame_refusal("visibility");
    const auto sound = actor_detailed_sound::plan_actor_detailed_sound(
        {.type_record = actor_detailed_sound::detailed_sound_fields(metadata.common_dying),
         .health = static_cast<std::int32_t>(*health),
         .elapsed = step,
         .visible = (p.state_flags.value & T86_VISIBLE_BIT) != 0},
        fx.random.state);
    if (sound.play) fx.queue_networked_positional_sound_raw_at_rate(sound.sound_id, p.position_raw(), T86_DETAILED_SOUND_RATE);
  }

  // 14.8 The body basis from the heading and the two angle words.
  const auto yaw = static_cast<std::uint16_t>(ngw::heading_word(p.heading));
  const hover::HoverBasis basis = hover::HoverBasis::from_angle_words(yaw, static_cast<std::uint16_t>(p.attitude),
                                                                      static_cast<std::uint16_t>(p.attitude >> 16));
  p.body_basis = basis;
  t86_publish_bit(p.state_flags, T86_BASIS_BIT);

  // 14.9 The wind and the drag.
  hover::RawVelocity velocity = entity::raw_velocity(p);
  common_mover::environment::AngleWords angles{yaw, static_cast<std::uint16_t>(p.attitude),
                                               static_cast<std::uint16_t>(p.attitude >> 16)};
  const entity::RawPosition at = entity::raw_position(p);
  common_mover::environment::apply_common_wind_drag_raw(
      velocity, angles, wind, {terrain, basis, step, static_cast<std::uint16_t>(p.mass), at.x, at.y, at.z});
  p.heading = ngw::stored_heading(angles[0]);
  p.attitude = std::uint32_t{angles[1]} | std::uint32_t{angles[2]} << 16;

  // 14.10 The ground.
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
    p.state_flags.value = (p.state_flags.value | T86_GROUNDED_BIT) & (p.state_flags.known_mask | T86_GROUNDED_BIT);
    p.state_flags.known_mask |= T86_GROUNDED_BIT;
  }

  // 14.11 The surface pass.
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
  const auto kind = specialized_actor_task_production::CaptureChildKind::FourChoice;
  const auto surfaced =
      carried && p.carrier_id
          ? surface::run_carried_actor_surface_with_lifecycle<Type86SurfaceHead>(store, id, surface_context, fx, death,
                                                                                 kind, *p.carrier_id, services)
          : surface::run_actor_surface_with_lifecycle<Type86SurfaceHead>(store, id, surface_context, fx, death, kind,
                                                                         metadata.initializer.has_value(),
                                                                         T86_PERSON_FLAGS, services);
  if (!surfaced) return std::unexpected(Type86Block{surfaced.error()});
  if (death && *death) {
    if (const Type86Owner* next = (*death)->get_if<specialized_actor_task_production::SpecializedActorTaskFamily::NativeType86>()) {
      owner = *next;
    }
  }

  // 14.12 The motion.
  Entity* after = store.find_entity(id);
  if (after == nullptr) return t86_frame_refusal("entity");
  if (!native_ground_actor::live::commit_motion(*after, step)) return t86_frame_refusal("state bits");
  return result;
}

Type86Tick tick_type86(entity::EntityManager& store, Type86Owner owner, const Type86TickContext& context) {
  const std::uint32_t id = owner.runtime.entity_id;
  const Entity* e = store.find_entity(id);
  const bool leased = owner.runtime.allocation.entity_id == id &&
                      owner.runtime.allocation.frame_token == store.actor_lease(id);
  if (e == nullptr || !leased || !native_type86_allocation_authenticates(*e) || !e->type86_runtime ||
      !t86_same_person(*e->type86_runtime, owner.runtime)) {
    return {std::nullopt, t86_outcome(T86Kind::Dropped, id)};
  }
  if (owner.interrupted) return {std::move(owner), t86_outcome(T86Kind::Pending, id)};
  std::optional<Type86Owner> fresh = adopt_published(*e);
  if (!fresh || !t86_continues(*fresh, owner)) return {std::nullopt, t86_outcome(T86Kind::Dropped, id)};
  fresh->interrupted = false;
  owner = std::move(*fresh);

  bool committed = false;
  const auto ran = run_frame(store, owner, context, committed);
  if (!ran) {
    owner.interrupted = committed;
    return {std::move(owner), {T86Kind::Blocked, id, ran.error(), committed, {}}};
  }
  if (!ran->advanced) return {std::move(owner), t86_outcome(T86Kind::Waiting, id)};
  Type86Outcome advanced = t86_outcome(T86Kind::Advanced, id);
  advanced.frame = *ran;
  if (ran->terminal) return {std::nullopt, advanced};
  return {std::move(owner), advanced};
}

}  // namespace qel_game::native_type86
