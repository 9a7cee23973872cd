#include "qel_game/families/intro2_meteors/meteors.hpp"

#include <atomic>
#include <cstdio>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/intro2_gun_turret/task/math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/class49_terminal.hpp"
#include "qel_game/hits/damage.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/presentation/world_entities.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_meteors {

namespace {

namespace fm = qel_formats::fixed_math;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using entity::ActorTaskRuntime;
using entity::ActorTaskSlot;
using entity::Entity;
using entity_behavior::BehaviorContextRuntime;

struct MeteorPlace {
  std::uint64_t spawn_index;
  std::array<std::uint16_t, 3> position;
};
constexpr std::array<MeteorPlace, 4> METEOR_PLACES = {{
    {31, {0x8700, 0x1900, 0x9000}},
    {33, {0x8E00, 0x1400, 0x9A00}},
    {34, {0x7E00, 0x1400, 0x9A00}},
    {35, {0x8A00, 0x1400, 0x9A00}},
}};

// Published meteors leave 5 units back in x and 10 ahead in z, flying.
constexpr std::int32_t METEOR_LAUNCH_DX = -0x500;
constexpr std::int32_t METEOR_LAUNCH_DZ = 0xA00;
constexpr hover::RawVelocity METEOR_LAUNCH_VELOCITY = {1500, -400, -3000};

constexpr std::uint8_t METEOR_FLAME_CLASS = 40;
constexpr std::uint32_t METEOR_FLAME_SPACING_MICROS = 30000;
constexpr std::int32_t METEOR_TRAIL_SPEED_SQUARED = 490000;
constexpr std::uint32_t METEOR_STALL_VISITS = 10;
constexpr std::uint16_t METEOR_BASE_MASS = 100;

constexpr std::string_view VISIT_FINISHED = "assertion failed: entity.actor_tasks.finish_exact_visit(visit)";
constexpr std::string_view METEOR_EXPLODE_PROGRAM = "audited class-1 Explode descriptor";
constexpr std::string_view METEOR_PLAIN_CONTEXT =
    "internal error: entered unreachable code: authenticated class-19 context";

std::atomic<std::uint64_t> next_meteor_continuation{1};

std::array<std::uint16_t, 3> meteor_lanes_of(const RawPosition& p) { return {p.x, static_cast<std::uint16_t>(p.y), p.z}; }
RawPosition meteor_position_of(const std::array<std::uint16_t, 3>& lanes) {
  return {lanes[0], static_cast<std::int16_t>(lanes[1]), lanes[2]};
}

const BehaviorContextRuntime* plain_meteor_context(const Entity& e) {
  const std::optional<BehaviorContextRuntime>* context = e.behavior_context.known_value();
  if (context == nullptr || !*context || (*context)->descriptor.program() == nullptr) return nullptr;
  return &**context;
}

bool meteor_slot_holds(const Entity& e, ActorTaskSlot slot, ActorTaskRuntimeFamily family) {
  const ActorTaskRuntime* state = e.actor_task_state(slot);
  return state != nullptr && state->family() == family;
}

// Runs `visit` on the rolling (or trail) state of task `id` and finishes the
// visit; a task that cannot be visited is a broken meteor.
template <ActorTaskRuntimeFamily F, class Visit>
auto visit_meteor_task(Entity& e, ActorTaskSlot slot, std::uint64_t id, Visit&& visit) {
  using State = ActorTaskRuntime::StateOf<F>;
  using R = std::invoke_result_t<Visit&, State&>;
  bool matched = false;
  std::optional<R> result;
  const bool began = e.actor_tasks.begin_exact_visit_with(slot, id, [&](ActorTaskRuntime& runtime) {
    State* state = runtime.template get_if<F>();
    if (state == nullptr) return;
    matched = true;
    result.emplace(visit(*state));
  });
  if (!began) qel_core::fatal_stop("meteor task visit");
  if (!e.actor_tasks.finish_exact_visit(id)) qel_core::fatal_stop(VISIT_FINISHED);
  if (!matched) qel_core::fatal_stop("meteor task state");
  return *result;
}

const entity::EntityTypeRuntimeMetadata* meteor_metadata(const entity::EntityManager& store) {
  return METEOR_TYPE < store.type_metadata.size() ? &store.type_metadata[METEOR_TYPE] : nullptr;
}

meteor_outcome::Blocked meteor_blocked(std::uint32_t id, Intro2MeteorBlock reason) { return {id, reason}; }

}  // namespace

std::uint16_t meteor_mass_word(const Entity& e) {
  const auto mass = static_cast<std::uint16_t>(e.attached_particles.attached_mass + METEOR_BASE_MASS);
  return mass == 0 ? std::uint16_t{1} : mass;
}

bool rolling_context(const Entity& e) {
  const BehaviorContextRuntime* context = plain_meteor_context(e);
  return context != nullptr && context->descriptor.program()->descriptor_address == METEOR_BEHAVIOR_IDENTITY;
}

std::optional<std::array<std::uint16_t, 3>> meteor_table_position(std::uint64_t spawn_index) {
  for (const MeteorPlace& place : METEOR_PLACES) {
    if (place.spawn_index == spawn_index) return place.position;
  }
  return std::nullopt;
}

bool published_meteor_shape(const Entity& e) {
  if (!meteor_table_position(e.authored_spawn_index) || e.creation_kind != 1) return false;
  if (e.live != 1 || e.entity_type != METEOR_TYPE || e.carrier_id) return false;
  for (const auto& slot : e.model_slots) {
    if (slot != METEOR_MODEL) return false;
  }
  return true;
}

std::expected<Intro2MeteorOwner, Intro2MeteorBlock> adopt_published(const Entity& e) {
  if (!published_meteor_shape(e)) return std::unexpected(Intro2MeteorBlock::Identity);
  const ActorTaskRuntime* secondary = e.actor_task_state(ActorTaskSlot::Secondary);
  const bool secondary_clear = !e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary) ||
                               (secondary != nullptr && secondary->family() == ActorTaskRuntimeFamily::None);
  if (!meteor_slot_holds(e, ActorTaskSlot::Primary, ActorTaskRuntimeFamily::BoulderRolling) ||
      !meteor_slot_holds(e, ActorTaskSlot::Tertiary, ActorTaskRuntimeFamily::TrailingFire) || !secondary_clear) {
    return std::unexpected(Intro2MeteorBlock::TaskChanged);
  }
  return Intro2MeteorOwner{.spawn_index = e.authored_spawn_index,
                           .primary_task = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary),
                           .tertiary_task = *e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary),
                           .entity_id = e.id};
}

std::expected<Intro2MeteorOwner, Intro2MeteorBlock> publish_intro2_meteor(
    Entity& e, const entity::EntityTypeRuntimeMetadata& metadata, qel_formats::world_random::WorldRandom& random) {
  if (!published_meteor_shape(e)) return std::unexpected(Intro2MeteorBlock::Identity);
  if (!authenticate_metadata(metadata)) return std::unexpected(Intro2MeteorBlock::Metadata);
  const std::array<std::uint16_t, 3> place = *meteor_table_position(e.authored_spawn_index);
  for (std::size_t axis = 0; axis < 3; ++axis) {
    if (static_cast<std::uint16_t>(fm::raw_from_world(e.position[axis])) != place[axis]) {
      return std::unexpected(Intro2MeteorBlock::AlreadyPublished);
    }
  }
  if (hover::heading_word_from_radians(e.heading) != 0 || e.attitude != 0 ||
      e.actor_tasks.task_in_slot(ActorTaskSlot::Primary) || e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
    return std::unexpected(Intro2MeteorBlock::AlreadyPublished);
  }

  // The behaviour first: a refused draw leaves the meteor as it was.
  if (!metadata.initializer) return std::unexpected(Intro2MeteorBlock::Metadata);
  const auto drawn = entity_behavior::select_initial_behavior(metadata.initializer->behavior_choices,
                                                              entity_behavior::BehaviorRuleContext::counting_zero(),
                                                              entity_behavior::world_draw(random));
  if (!drawn || !drawn->selection) return std::unexpected(Intro2MeteorBlock::Metadata);
  std::optional<BehaviorContextRuntime> context =
      BehaviorContextRuntime::from_fresh_weighted_selection(*drawn->selection->program);
  if (!context) return std::unexpected(Intro2MeteorBlock::Metadata);
  e.initial_behavior = entity::RetailOptional<entity_behavior::BehaviorSelection>::known(*drawn->selection);
  e.behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(std::move(*context));

  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::TrailingFire>());
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary,
      ActorTaskRuntime::make<ActorTaskRuntimeFamily::BoulderRolling>(BoulderRollingTaskState::flight(place)));

  e.attached_particles.attached_mass = 0;
  // Its ground blows take their damage from the type's health.
  e.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(metadata.initial_health.value_or(0));
  // The construction leaves a new body's scheduler block unresolved; a
  // meteor's ticks time themselves from a block that starts at zero.
  e.scheduler_clock = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_step_timer = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_secondary_timer = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_mode = {.tag = 0, .unit_step = 0};
  e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
  e.physical_body_matrix = 0;

  // Published still: the scene's script switches the meteor on.
  const std::uint32_t old_known = e.state_flags.known_mask;
  e.state_flags.known_mask |= meteor_bit::BEHAVIOR_ENABLE;
  e.state_flags.value = (e.state_flags.value & old_known) & ~meteor_bit::BEHAVIOR_ENABLE;

  const RawPosition launch{fm::wrap_cast<std::uint16_t>(place[0] + METEOR_LAUNCH_DX),
                           static_cast<std::int16_t>(place[1]),
                           fm::wrap_cast<std::uint16_t>(place[2] + METEOR_LAUNCH_DZ)};
  e.set_motion_raw(launch.packed(), entity::pack_raw_velocity(METEOR_LAUNCH_VELOCITY));
  return adopt_published(e);
}

void rotate_pair(hover::Q31Axis& a, hover::Q31Axis& b, std::uint16_t angle) {
  intro2_gun_turret::task::math::rotate(a, b, angle);
}

std::uint32_t emit_meteor_trail(world_fx::WorldFx& fx, std::uint32_t entity_id, const RawPosition& position,
                                const hover::RawVelocity& velocity, std::uint32_t elapsed_micros) {
  const auto offset = [](std::int32_t v) {
    return fm::wrap_cast<std::int16_t>(fm::floor_shr(v * 30000, 20) - 16);
  };
  const std::int16_t dx = offset(velocity[0]);
  const std::int16_t dz = offset(velocity[2]);
  std::array<std::uint16_t, 3> point = meteor_lanes_of(position);
  std::uint32_t count = 0;
  do {
    fx.materialize_descriptor_particle_raw(meteor_position_of(point).packed(), METEOR_FLAME_CLASS, {0, 0, 0}, 1, entity_id,
                                           1, static_cast<std::uint8_t>(METEOR_TYPE), 0);
    ++count;
    const std::uint32_t r1 = fx.random.next();
    const std::uint32_t r2 = fx.random.next();
    const std::uint32_t r3 = fx.random.next();
    const std::int16_t dy = offset(velocity[1] - 43 * static_cast<std::int32_t>(count));
    point[0] = fm::wrap_cast<std::uint16_t>(point[0] + dx + static_cast<std::int32_t>(r1 >> 27));
    point[1] = fm::wrap_cast<std::uint16_t>(point[1] + dy + static_cast<std::int32_t>(r2 >> 27));
    point[2] = fm::wrap_cast<std::uint16_t>(point[2] + dz + static_cast<std::int32_t>(r3 >> 27));
  } while (std::int64_t{elapsed_micros} - std::int64_t{METEOR_FLAME_SPACING_MICROS} * count > 0);
  return count;
}

MeteorTerrainResponse plan_meteor_terrain_response(const std::array<std::uint16_t, 3>& position,
                                                   const hover::RawVelocity& velocity, std::uint16_t mass,
                                                   const TerrainContact& contact) {
  const auto& n = contact.normal_q12;
  std::int32_t dot = 0;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    dot = fm::wrap_add(dot, std::int32_t{velocity[axis]} * std::int32_t{n[axis]});
  }
  const std::int32_t d = fm::floor_shr(dot, 12);
  MeteorTerrainResponse r;
  r.velocity = velocity;
  if (d < 0) {
    const auto magnitude = static_cast<std::int64_t>(fm::unsigned_abs(d));
    const auto j = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(magnitude + ((magnitude * 0x7FFFFFFF) >> 31)));
    const std::int32_t k = fm::floor_shr(j, 1);
    std::array<std::int16_t, 3> delta{};
    std::int32_t squares = 0;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      delta[axis] = fm::wrap_cast<std::int16_t>(fm::floor_shr(std::int64_t{k} * n[axis], 12));
      r.velocity[axis] = fm::wrap_cast<std::int16_t>(r.velocity[axis] + delta[axis]);
      squares = fm::wrap_add(squares, std::int32_t{delta[axis]} * std::int32_t{delta[axis]});
    }
    r.impulse = static_cast<std::uint32_t>(j) * 2u;
    r.strength = fm::floor_shr(fm::wrap_mul(fm::floor_shr(squares, 7), std::int32_t{mass}), 10);
  }
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const std::int64_t push = fm::floor_shr(std::int64_t{contact.depth} * n[axis], 12);
    r.position[axis] = fm::wrap_cast<std::uint16_t>(std::int64_t{position[axis]} + push);
  }
  return r;
}

std::int32_t meteor_impact_damage(std::int32_t strength) {
  return damage::DamagePacket{{1, 0}, {strength, 0}}.filtered_raw_with_ratio(METEOR_DAMAGE_PROFILE);
}

MeteorTerminalReceipt begin_meteor_death(Entity& e, const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                                         const MeteorCallbackSuffix& callback_suffix) {
  return begin_meteor_death_with(entity_behavior::audited_behavior_program(1), e, cache, fx, callback_suffix);
}

MeteorTerminalReceipt begin_meteor_death_with(const entity_behavior::BehaviorProgram* explode, Entity& e,
                                              const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                                              const MeteorCallbackSuffix& callback_suffix) {
  const std::optional<std::uint64_t> primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const std::optional<std::uint64_t> tertiary = e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  if (!primary || !tertiary) qel_core::fatal_stop("meteor death tasks");
  e.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);

  const std::uint32_t old_known = e.state_flags.known_mask;
  e.state_flags.known_mask |= meteor_bit::DYING;
  e.state_flags.value = (e.state_flags.value & old_known) | meteor_bit::DYING;
  if (e.model_slots[1]) {
    e.active_model = e.model_slots[1];
    e.state_flags.commit(entity::state_bit::DYING_MODEL, 0);
  }

  if (explode == nullptr) qel_core::fatal_stop(METEOR_EXPLODE_PROGRAM);
  const BehaviorContextRuntime* current = plain_meteor_context(e);
  if (current == nullptr) qel_core::fatal_stop(METEOR_PLAIN_CONTEXT);
  std::optional<BehaviorContextRuntime> dying = BehaviorContextRuntime::named_audited(
      *explode, explode->initial_style_table_index_raw, current->choice_list_source, current->target_handle_at_0x08,
      current->auxiliary_word_at_0x0c, explode->initial_style);
  if (!dying) qel_core::fatal_stop(METEOR_EXPLODE_PROGRAM);
  e.behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(std::move(*dying));

  const qel_formats::models::ModelEntry* model = cache.global_model(METEOR_MODEL);
  if (model == nullptr) qel_core::fatal_stop("meteor model 560");
  const std::uint16_t size = world_entities::model_size_word(*model);

  const RawPosition at = entity::raw_position(e);
  fx.emit_direction_table_scatter_raw(at.packed(), {.owner_tag = 1,
                                                    .owner_payload = e.id,
                                                    .count = 10,
                                                    .speed = 8,
                                                    .tag_present = 1,
                                                    .tag = static_cast<std::uint8_t>(METEOR_TYPE),
                                                    .spread = size,
                                                    .even_class = 16,
                                                    .odd_class = 16,
                                                    .remote = 0});
  if (const qel_formats::terrain::TerrainGrid* terrain = entity::in_play_construction::level_terrain(cache)) {
    fx.emit_scatter_surface_sound_tail_raw(at.packed(), true, terrain->sea_level(), 1, e.id, 1,
                                           static_cast<std::uint8_t>(METEOR_TYPE), 0);
  } else {
    fx.materialize_descriptor_particle_raw(at.packed(), 18, {0, 500, 0}, 1, e.id, 1,
                                           static_cast<std::uint8_t>(METEOR_TYPE), 0);
    const std::uint64_t sound_at = RawPosition{static_cast<std::uint16_t>(at.x / 256),
                                               static_cast<std::int16_t>(at.y / 256),
                                               static_cast<std::uint16_t>(at.z / 256)}
                                       .packed();
    fx.queue_networked_positional_sound_raw_at_rate(62, sound_at, 0x10000u | (fx.random.next() >> 19));
  }

  const qel_formats::collision::CollisionEntry* record = cache.global_entity_type(METEOR_TYPE);
  if (record == nullptr) qel_core::fatal_stop("meteor type record");
  radial_damage::RadialDamageTemplate radial = class49_terminal::type_explosion_template(*record);
  radial.trailing_raw = {static_cast<std::int32_t>(METEOR_TYPE), static_cast<std::int32_t>(e.id)};

  const MeteorTerminalReceipt receipt{.callback_suffix = callback_suffix,
                                      .radial_damage = radial,
                                      .primary = *primary,
                                      .tertiary = *tertiary,
                                      .continuation_id = next_meteor_continuation.fetch_add(1),
                                      .entity_id = e.id,
                                      .position_raw = meteor_lanes_of(at)};
  visit_meteor_task<ActorTaskRuntimeFamily::BoulderRolling>(e, ActorTaskSlot::Primary, *primary,
                                                     [&](BoulderRollingTaskState& state) {
                                                       state.radial_continuation = MeteorRadialContinuation{
                                                           MeteorRadialContinuation::Stage::Issued, receipt};
                                                       return true;
                                                     });
  return receipt;
}

namespace {

const Entity* first_meteor_with_id(std::span<const Entity> entities, std::uint32_t id) {
  for (const Entity& e : entities) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

bool meteor_continuation_is(const Entity& e, MeteorRadialContinuation::Stage stage, const MeteorTerminalReceipt& receipt) {
  const ActorTaskRuntime* runtime = e.actor_task_state(ActorTaskSlot::Primary);
  const BoulderRollingTaskState* state =
      runtime != nullptr ? runtime->get_if<ActorTaskRuntimeFamily::BoulderRolling>() : nullptr;
  return state != nullptr && state->radial_continuation &&
         *state->radial_continuation == MeteorRadialContinuation{stage, receipt};
}

}  // namespace

bool meteor_terminal_receipt_identity_is_current(std::span<const Entity> entities,
                                                 const MeteorTerminalReceipt& receipt) {
  const Entity* e = first_meteor_with_id(entities, receipt.entity_id);
  if (e == nullptr || !published_meteor_shape(*e)) return false;
  if (meteor_lanes_of(entity::raw_position(*e)) != receipt.position_raw) return false;
  constexpr std::uint32_t DEATH_BITS = meteor_bit::DYING | meteor_bit::FINISHED;
  if ((e->state_flags.known_mask & DEATH_BITS) != DEATH_BITS ||
      (e->state_flags.value & DEATH_BITS) != meteor_bit::DYING) {
    return false;
  }
  if (e->actor_tasks.task_in_slot(ActorTaskSlot::Primary) != receipt.primary ||
      e->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary) != receipt.tertiary) {
    return false;
  }
  const std::uint32_t* health = e->health_state.known_value();
  if (health == nullptr || *health != 0) return false;
  const BehaviorContextRuntime* context = plain_meteor_context(*e);
  return context != nullptr && context->descriptor.program()->style_table_base_address == METEOR_DEATH_STYLE_IDENTITY;
}

MeteorDeathCompletion complete_intro2_meteor_death(const intro2_radial::Intro2RadialRequest& request,
                                                   const MeteorTerminalReceipt& receipt) {
  using Stage = MeteorRadialContinuation::Stage;
  entity::EntityManager& store = request.store;
  if (!meteor_terminal_receipt_identity_is_current(store.entities(), receipt)) return std::nullopt;
  Entity* e = store.find_entity(receipt.entity_id);
  if (e == nullptr || !meteor_continuation_is(*e, Stage::Issued, receipt)) return std::nullopt;
  visit_meteor_task<ActorTaskRuntimeFamily::BoulderRolling>(*e, ActorTaskSlot::Primary, receipt.primary,
                                                     [&](BoulderRollingTaskState& state) {
                                                       state.radial_continuation =
                                                           MeteorRadialContinuation{Stage::Claimed, receipt};
                                                       return true;
                                                     });

  const std::uint64_t centre = meteor_position_of(receipt.position_raw).packed();
  Intro2MeteorDeathReport report{intro2_radial::apply_intro2_radial_damage(request, centre, receipt.radial_damage),
                                 false};
  if (const auto* lookup = std::get_if<intro2_radial::Intro2RadialStaticLookupBlocked>(&report.radial)) {
    // The death is committed: a meteor left here would stay dying for good.
    // The objects it would have burnt go unburnt; the actors still feel it.
    std::fputs("Intro2 meteor: explosion's static damage dropped (terrain object lookup failed)\n", stderr);
    report.radial = intro2_radial::Intro2RadialApplied{
        {}, intro2_radial::apply_intro2_live_pass(request, centre, receipt.radial_damage)};
    static_cast<void>(lookup);
  }
  const auto& applied = std::get<intro2_radial::Intro2RadialApplied>(report.radial);

  e = store.find_entity(receipt.entity_id);
  if (applied.dynamic.blocked || e == nullptr ||
      !meteor_terminal_receipt_identity_is_current(store.entities(), receipt) ||
      !meteor_continuation_is(*e, Stage::Claimed, receipt)) {
    return report;
  }
  for (ActorTaskSlot slot : {ActorTaskSlot::Primary, ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary}) {
    e->actor_tasks.clear_slot_with_retirement(slot);
  }
  constexpr std::uint32_t FINISH_MASK = entity::state_bit::DESTRUCTION_MARK_MASK;
  e->state_flags.known_mask |= FINISH_MASK;
  e->state_flags.value = ((e->state_flags.value & ~FINISH_MASK) | meteor_bit::FINISHED) & e->state_flags.known_mask;
  if (receipt.callback_suffix.present == 1) {
    const MeteorCallbackSuffix& last = receipt.callback_suffix;
    hover::RawVelocity velocity = entity::raw_velocity(*e);
    entity::apply_type13_common_environment_raw(velocity, last.elapsed_micros, meteor_mass_word(*e),
                                                last.passed_word != 0, static_cast<std::uint32_t>(last.wind));
    entity::set_velocity_raw(*e, velocity);
    e->attached_particles.attached_mass = 0;
    entity::commit_known_common_master_motion(*e, last.elapsed_micros);
  }
  store.queue_actor_deferred_destroy(receipt.entity_id);
  report.removed = true;
  return report;
}

MeteorTick tick_intro2_meteor_with_random(entity::EntityManager& store, const Intro2MeteorOwner& owner,
                                          const MeteorTickContext& context) {
  const std::uint32_t id = owner.entity_id;
  Entity* e = store.find_entity(id);
  if (e == nullptr) return {std::nullopt, meteor_outcome::Dropped{id}};
  const auto adopted = adopt_published(*e);
  if (!adopted || *adopted != owner) return {std::nullopt, meteor_outcome::Dropped{id}};
  const auto keep = [&](Intro2MeteorOutcome outcome) { return MeteorTick{owner, std::move(outcome)}; };

  const entity::EntityTypeRuntimeMetadata* metadata = meteor_metadata(store);
  if (metadata == nullptr || !authenticate_metadata(*metadata)) return keep(meteor_blocked(id, Intro2MeteorBlock::Metadata));
  // The wind (its drag word) is the level's: a cache without the level's
  // descriptor has none to give.
  const resource_cache::CacheLayer* level = context.cache.level_layer();
  if (level == nullptr || !level->level.level_desc) return keep(meteor_blocked(id, Intro2MeteorBlock::Wind));
  const auto wind = static_cast<std::int32_t>(store.environment.air_drag);
  const qel_formats::models::ModelEntry* model = context.cache.global_model(METEOR_MODEL);
  const std::uint16_t size = model != nullptr ? world_entities::model_size_word(*model) : std::uint16_t{0};
  if (size == 0) return keep(meteor_blocked(id, Intro2MeteorBlock::Model));

  const entity::RetailStateWord& state = e->state_flags;
  if ((state.known_mask & meteor_bit::TICK_KNOWN) != meteor_bit::TICK_KNOWN) {
    return keep(meteor_blocked(id, Intro2MeteorBlock::RuntimeState));
  }
  if ((state.value & meteor_bit::DEATH_PENDING) != 0) return keep(meteor_blocked(id, Intro2MeteorBlock::DeathPending));
  if (e->physical_body_matrix != 0 || !e->body_basis) return keep(meteor_blocked(id, Intro2MeteorBlock::RuntimeState));
  if (!rolling_context(*e)) return keep(meteor_blocked(id, Intro2MeteorBlock::TaskChanged));

  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(*e, context.elapsed_micros, context.fx.random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return keep(meteor_blocked(id, Intro2MeteorBlock::RuntimeState));
  }
  entity_scheduler::store_scheduler_prefix_plan(*e, plan);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    e->attached_particles.attached_mass = 0;
    return keep(meteor_outcome::Waiting{id});
  }
  const std::uint32_t elapsed = plan.step;

  std::uint32_t trail = 0;
  if ((e->state_flags.value & meteor_bit::MOVES) != 0) {
    if (e->attached_particles.update_flag != 0) return keep(meteor_blocked(id, Intro2MeteorBlock::RuntimeState));
    const std::uint16_t mass = meteor_mass_word(*e);
    const bool roll = (e->state_flags.value & meteor_bit::ROLLS) != 0;
    const RawPosition at = entity::raw_position(*e);
    hover::RawVelocity velocity = entity::raw_velocity(*e);
    hover::HoverBasis basis = *e->body_basis;
    const std::uint32_t rolled_ms = visit_meteor_task<ActorTaskRuntimeFamily::BoulderRolling>(
        *e, ActorTaskSlot::Primary, owner.primary_task, [&](BoulderRollingTaskState& rolling) {
          rolling.step(meteor_lanes_of(at), velocity, basis, size, elapsed, roll);
          return rolling.elapsed_ms;
        });
    entity::set_velocity_raw(*e, velocity);
    e->body_basis = basis;
    e->physical_body_matrix = 0;
    if (rolled_ms > METEOR_ROLLING_LIFE_MS) {
      MeteorTerminalReceipt receipt = begin_meteor_death(*e, context.cache, context.fx, {1, elapsed, 0, wind});
      return {std::nullopt, meteor_outcome::Terminal{std::move(receipt), id}};
    }

    std::int32_t speed_squared = 0;
    for (std::int16_t lane : velocity) speed_squared = fm::wrap_add(speed_squared, std::int32_t{lane} * lane);
    const bool trails = roll && speed_squared > METEOR_TRAIL_SPEED_SQUARED;
    if (trails) trail = emit_meteor_trail(context.fx, id, at, velocity, elapsed);
    visit_meteor_task<ActorTaskRuntimeFamily::TrailingFire>(*e, ActorTaskSlot::Tertiary, owner.tertiary_task,
                                                     [&](TrailingFireTaskState& fire) {
                                                       fire.elapsed_ms += elapsed / 1000;
                                                       if (trails) fire.emitted_state_bit_at_0x84 = true;
                                                       return true;
                                                     });
    entity::apply_type13_common_environment_raw(velocity, elapsed, mass, false, static_cast<std::uint32_t>(wind));
    entity::set_velocity_raw(*e, velocity);
  }

  e->attached_particles.attached_mass = 0;
  entity::commit_known_common_master_motion(*e, elapsed);
  return keep(meteor_outcome::Advanced{id, elapsed, trail});
}

}  // namespace qel_game::intro2_meteors

namespace qel_game {

bool BoulderRollingTaskState::step(const std::array<std::uint16_t, 3>& position, hover::RawVelocity& velocity,
                                   hover::HoverBasis& basis, std::uint16_t size, std::uint32_t elapsed_micros,
                                   bool roll) {
  namespace fm = qel_formats::fixed_math;
  elapsed_ms += elapsed_micros / 1000;
  if (position == previous_position_raw) {
    ++stationary_visits;
    if (stationary_visits > 10) {
      movement_words_at_0x14 = 0;
      return true;
    }
  } else {
    if (roll) {
      if (size == 0) qel_core::fatal_stop("assertion failed: rolling body size word is nonzero");
      const auto quotient = [&](std::size_t axis) {
        const auto moved = static_cast<std::int16_t>(static_cast<std::uint16_t>(previous_position_raw[axis] -
                                                                                position[axis]));
        return std::int32_t{moved} * 16384 / std::int32_t{size};
      };
      const auto q31 = [](std::int64_t x, std::int64_t y) { return static_cast<std::int32_t>((x * y) >> 31); };
      const std::int32_t ax = q31(quotient(0), 0x7FFFFFFF);
      const std::int32_t az = fm::wrap_neg(q31(quotient(2), 0x7FFFFFFF));
      const auto turn = [&](const hover::Q31Axis& b) { return fm::wrap_add(q31(b[0], az), q31(b[2], ax)); };
      const std::int32_t w = turn(basis.forward);
      const std::int32_t o = turn(basis.lateral);
      const std::int32_t r = turn(basis.up);
      if (w != 0) intro2_meteors::rotate_pair(basis.lateral, basis.up, static_cast<std::uint16_t>(w));
      if (o != 0) intro2_meteors::rotate_pair(basis.up, basis.forward, static_cast<std::uint16_t>(o));
      if (r != 0) intro2_meteors::rotate_pair(basis.lateral, basis.forward, static_cast<std::uint16_t>(fm::wrap_neg(r)));
    }
    stationary_visits = 0;
    previous_position_raw = position;
  }
  const auto friction = static_cast<std::int32_t>(elapsed_micros >> 13);
  for (std::size_t axis : {std::size_t{0}, std::size_t{2}}) {
    const std::int32_t v = velocity[axis];
    velocity[axis] = static_cast<std::int16_t>(v > 0 ? std::max(0, v - friction) : std::min(0, v + friction));
  }
  return false;
}

}  // namespace qel_game
