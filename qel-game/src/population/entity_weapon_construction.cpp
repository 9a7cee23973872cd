/*
 * Turns a launch request into a weapon entity, and makes 25 such requests in a row for the type-85
 * death. The construction first runs the checks that need only the request, the level and the
 * shooter, then takes an allocation and builds the weapon in a local variable that joins the store
 * near the end, so a refusal on the way leaves no half-built entity behind. The random generator
 * is shared by the steps: launch jitter, lifetime and behaviour draw from it in that order, and
 * moving a draw changes the values after it.
 */
#include "qel_game/population/entity_weapon_construction.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::entity_weapon_construction {

namespace {

namespace fm = qel_formats::fixed_math;
namespace ipc = in_play_construction;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Kind = EntityWeaponBlock::Kind;

constexpr std::size_t COLLISION_SECTION = 12;
constexpr std::uint32_t REMOTE_OWNED = 0x80000000;  // state bit 31
constexpr std::uint32_t WATER_BITS = 0x00600000;
constexpr std::uint32_t WATER_AND_BASIS_BITS = 0x00600004;
constexpr std::int32_t LIFETIME_SPREAD = 2560;
constexpr std::int16_t METEOR_LAUNCH_SPEED = 2400;
constexpr std::uint32_t METEOR_GRID = 5;

constexpr std::string_view TOPOLOGY_AUTHENTICATED =
    "internal error: entered unreachable code: weapon topology was authenticated";
constexpr std::string_view ROCKET_HAS_LIFETIME = "internal error: entered unreachable code";

EntityWeaponBlock block(Kind kind) { return EntityWeaponBlock::of(kind); }

// The kind's metadata check. The grenade and meteor checks answer yes or
// no, which becomes `Metadata`; the others hand their own value back.
std::optional<EntityWeaponBlock> metadata_refusal(EntityWeaponKind kind, const EntityTypeRuntimeMetadata& metadata,
                                                  LevelFamilyServices& families) {
  // An empty result means the check passed. The family's own reason survives for rockets, mines
  // and guided missiles, so a caller can see what mismatched; for the other three it is dropped.
  std::optional<EntityWeaponBlock> refused = families.authenticate_weapon_metadata(kind, metadata);
  if (!refused) return std::nullopt;
  switch (kind) {
    case EntityWeaponKind::Grenade:
    case EntityWeaponKind::DepthCharge:
    case EntityWeaponKind::Meteor:
      return block(Kind::Metadata);
    default:
      return refused;
  }
}

bool models_and_shape_hold(const EntityTypeRuntimeMetadata& metadata, const resource_cache::ResourceCache& cache,
                           LevelFamilyServices& families) {
  for (const std::uint16_t model : metadata.model_slots) {
    if (cache.global_model(model) == nullptr) return false;
  }
  return families.weapon_metadata_shape_holds(metadata);
}

// A shooter must be a live body of this machine with an allocation handle,
// of a type the level knows.
bool source_stands(const EntityManager& manager, const resource_cache::ResourceCache& cache, std::uint32_t source_id) {
  // Id 0 stands for a launch without a shooter and passes; a nonzero id has to name an entity that
  // is still there.
  if (source_id == 0) return true;
  const Entity* source = manager.find_entity(source_id);
  if (source == nullptr || source->live != 1 || !source->allocation_handle) return false;
  const RetailStateWord& state = source->state_flags;
  // Ownership must be known, not assumed: an unknown bit 31 refuses the shooter just as a set one
  // does.
  if ((state.known_mask & REMOTE_OWNED) == 0 || (state.value & REMOTE_OWNED) != 0) return false;
  const resource_cache::CacheLayer* layer = cache.newest_with_section(COLLISION_SECTION);
  return layer != nullptr && source->entity_type < layer->level.collision->entries.size();
}

std::uint64_t pack(const std::array<std::int16_t, 3>& lanes) {
  // The casts keep the bits: an x of -1 becomes 65535, while y stays signed. Velocities go through
  // the same layout.
  return RawPosition{static_cast<std::uint16_t>(lanes[0]), lanes[1], static_cast<std::uint16_t>(lanes[2])}.packed();
}

std::array<std::uint16_t, 3> launch_position(const EntityWeaponLaunch& launch) {
  return {static_cast<std::uint16_t>(launch.position_raw[0]), static_cast<std::uint16_t>(launch.position_raw[1]),
          static_cast<std::uint16_t>(launch.position_raw[2])};
}

// The first tasks of each kind.
std::optional<EntityWeaponBlock> publish_first_tasks(Entity& weapon, const EntityWeaponLaunch& launch,
                                                     std::optional<std::uint16_t> lifetime, std::int16_t lifetime_base,
                                                     world_fx::WorldFx& world_fx, LevelFamilyServices& families) {
  ActorTasks& tasks = weapon.actor_tasks;
  const auto rolling = [&] {
    tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                           ActorTaskRuntime::make<ActorTaskRuntimeFamily::BoulderRolling>(
                                               BoulderRollingTaskState::flight(launch_position(launch))));
  };
  switch (launch.kind) {
    case EntityWeaponKind::Grenade:
    case EntityWeaponKind::DepthCharge:
      tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
      tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
      rolling();
      return std::nullopt;
    case EntityWeaponKind::Rocket:
      // The set-up below takes the lifetime by value, so a rocket type without a base ends the
      // program here instead of reading an empty optional.
      if (!lifetime) qel_core::fatal_stop(ROCKET_HAS_LIFETIME);
      // The family sets up the rocket itself and may refuse, so its answer is passed on; the other
      // listed kinds return empty.
      return families.initialize_rocket_class22(weapon, *lifetime, lifetime_base, world_fx.random);
    case EntityWeaponKind::Meteor:
      tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                             ActorTaskRuntime::make<ActorTaskRuntimeFamily::TrailingFire>());
      tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
      rolling();
      return std::nullopt;
    case EntityWeaponKind::ProximityMine:
      tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
      tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
      tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                             ActorTaskRuntime::make<ActorTaskRuntimeFamily::ProximityMine>(
                                                 actor_task_dispatcher::ProximityMinePhase::Falling));
      return std::nullopt;
    case EntityWeaponKind::GuidedMissile:
      tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
      tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                             ActorTaskRuntime::make<ActorTaskRuntimeFamily::RocketTrail>());
      tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                             ActorTaskRuntime::make<ActorTaskRuntimeFamily::GuidedMissile>(
                                                 GuidedMissileTaskState::launched(launch.velocity_raw)));
      return std::nullopt;
  }
  // Reached only when the kind holds a value outside the enumerators above.
  return block(Kind::Graph);
}

}  // namespace

const RetailOptional<std::uint16_t>& lifetime_base_word(const EntityTypeRuntimeMetadata& metadata) {
  return metadata.raw_word_at_0x80;
}

std::uint16_t drawn_lifetime(std::int16_t base, std::uint32_t stepped_state) {
  // Base 500 with top byte 0x80 gives 128 × 500 / 2560 = 25, so 525. The product needs 32 bits.
  // Base -1000 with top byte 255 gives -1099, returned as the word 64437, which a reader has to
  // take as signed again.
  const std::int32_t r = static_cast<std::int32_t>(stepped_state >> 24);
  return fm::wrap_cast<std::uint16_t>(base + r * base / LIFETIME_SPREAD);
}

std::expected<EntityWeaponReceipt, EntityWeaponBlock> construct_entity_weapon(
    EntityManager& manager, const EntityWeaponLaunch& launch, const resource_cache::ResourceCache& cache,
    world_fx::WorldFx& world_fx, std::uint32_t tick, LevelFamilyServices& families) {
  const std::uint32_t type = entity_weapon_type(launch.kind);
  // type + 1 is the smallest table length with a record at that index, for example 60 for the
  // grenade's type 59.
  const EntityTypeRuntimeMetadata* metadata = ipc::level_matched_metadata(manager, cache, type, std::size_t{type} + 1);
  if (metadata == nullptr) return std::unexpected(block(Kind::Metadata));
  if (std::optional<EntityWeaponBlock> refused = metadata_refusal(launch.kind, *metadata, families)) {
    return std::unexpected(std::move(*refused));
  }
  if (!models_and_shape_hold(*metadata, cache, families)) return std::unexpected(block(Kind::Metadata));
  const qel_formats::terrain::TerrainGrid* terrain = ipc::level_terrain(cache);
  if (terrain == nullptr) return std::unexpected(block(Kind::Terrain));

  const ipc::InPlayMotion motion{pack(launch.position_raw), pack(launch.velocity_raw), launch.heading_word,
                                 launch.pitch_word, launch.roll_word};
  const terrain_queries::GridTerrain queries(*terrain);
  // The water bits are worked out for the launch position at this tick, while a refusal still
  // costs nothing, and are merged into the state word further down.
  const std::optional<std::uint32_t> surface = entity_initializer::constructor_surface_bits_at_tick(
      motion.position_raw, queries, tick, manager.environment.wave_flag != 0);
  if (!surface) return std::unexpected(EntityWeaponBlock{Kind::Terrain, "launch cell outside the terrain"});
  if (!source_stands(manager, cache, launch.source_id)) return std::unexpected(block(Kind::SourceAllocation));

  // From here on a refusal leaves the allocation counter moved, so a check that does not need the
  // body belongs above this line.
  const auto allocation = ipc::allocate(manager);
  if (!allocation) {
    return std::unexpected(allocation.error() == ipc::AllocationRefusal::NativeAllocationOff
                               ? EntityWeaponBlock::runtime(std::string(ipc::NATIVE_BODY_STAMP_LINEAGE))
                               : block(Kind::Allocation));
  }
  Entity weapon = ipc::in_play_body(*allocation, type, *metadata, *terrain, motion);
  // A weapon can be struck and hurt: it starts with its type's health.
  if (metadata->initial_health) weapon.health_state = RetailRuntimeValue<std::uint32_t>::known(*metadata->initial_health);

  // There are two layers of absence. A null known_value() means the word is not known and stops
  // the program; a known but empty optional means the type has no lifetime and only skips the
  // draw.
  const RetailOptional<std::uint16_t> base_word = lifetime_base_word(*metadata);
  const std::optional<std::uint16_t>* base = base_word.known_value();
  if (base == nullptr) qel_core::fatal_stop(TOPOLOGY_AUTHENTICATED);
  const std::int16_t lifetime_base = static_cast<std::int16_t>(base->value_or(0));
  std::optional<std::uint16_t> lifetime;
  // This is the first generator step of the construction, taken only for a type with a base.
  // Without one, the behaviour draw below starts from the untouched generator.
  if (*base) lifetime = drawn_lifetime(lifetime_base, world_fx.random.next());

  if (!metadata->initializer) return std::unexpected(block(Kind::Graph));
  const auto drawn = entity_behavior::select_initial_behavior(metadata->initializer->behavior_choices,
                                                              entity_behavior::BehaviorRuleContext::counting_zero(),
                                                              entity_behavior::world_draw(world_fx.random));
  if (!drawn || !drawn->selection) return std::unexpected(block(Kind::Graph));
  entity_initializer::ResolvedEntityInitializer init = entity_initializer::resolve_entity_initializer_inner(
      native_initializer_input(metadata, terrain, motion.position()),
      entity_initializer::ExplicitBehaviorSelection{drawn->selection->program, drawn->selection->choice_index});
  const RetailStateWord resolved = init.state;
  // The surface decides bits 21 and 22, bit 2 starts clear, and bits that are not known are forced
  // to zero so that value and mask agree. With a resolved value and mask of 0x00200004 and a
  // surface of 0x00400000, the value becomes 0x00400000 and the mask 0x00600004.
  weapon.state_flags.value =
      ((resolved.value & ~WATER_AND_BASIS_BITS) | (*surface & WATER_BITS)) & (resolved.known_mask | WATER_BITS);
  weapon.state_flags.known_mask = resolved.known_mask | WATER_AND_BASIS_BITS;
  auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*drawn->selection->program);
  if (!context) return std::unexpected(block(Kind::Graph));
  weapon.initial_behavior = std::move(init.initial_behavior);
  weapon.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*context));
  // owner_id is the weapon's own id; the shooter is kept in the attachment handle and in
  // recorded_source_id. The lease is asked for by the allocated id, since the entity is not in the
  // store yet.
  weapon.entity_weapon = EntityWeaponRecord{.weapon_class = static_cast<std::uint8_t>(launch.kind),
                                            .lifetime = lifetime,
                                            .owner_id = allocation->entity_id,
                                            .stamp = manager.actor_lease(allocation->entity_id)};
  // A rocket's record has its rocket part, which its flight set-up fills.
  if (launch.kind == EntityWeaponKind::Rocket) weapon.entity_weapon->rocket = RocketFlightRecord{};
  ipc::start_scheduler_block(weapon);
  // A launched weapon is related to its shooter from its launch on.
  if (launch.source_id != 0) {
    weapon.attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(launch.source_id);
    weapon.attachment_age_micros = RetailRuntimeValue<std::uint32_t>::known(0);
  }

  // The weapon record, with its rocket part, has to be in place by now. This is the last step that
  // can refuse.
  if (auto refused = publish_first_tasks(weapon, launch, lifetime, lifetime_base, world_fx, families)) {
    return std::unexpected(std::move(*refused));
  }
  if (launch.source_id != 0) weapon.recorded_source_id = launch.source_id;

  // The weapon is moved into the store here, so everything after this reads the appended entity.
  const Entity& appended = ipc::append_in_play(manager, std::move(weapon), launch.pitch_word, launch.roll_word);
  const ActorTasks& tasks = appended.actor_tasks;
  return EntityWeaponReceipt{
      .task_slots = {tasks.task_in_slot(ActorTaskSlot::Primary), tasks.task_in_slot(ActorTaskSlot::Secondary),
                     tasks.task_in_slot(ActorTaskSlot::Tertiary)},
      .frame_token = manager.actor_lease(appended.id),
      .entity_id = appended.id,
      .weapon_kind = static_cast<std::uint8_t>(launch.kind),
  };
}

EntityWeaponLaunch type85_meteor_launch(std::uint64_t centre_raw, std::uint32_t number,
                                        qel_formats::world_random::WorldRandom& random) {
  const RawPosition centre = RawPosition::from_packed(centre_raw);
  // The first two states give the drift in x and z, the third the x jitter, the fourth the height,
  // and the separate fifth step the z jitter.
  const std::array<std::uint32_t, 4> s = random.next4();
  const std::uint32_t s5 = random.next();
  const auto drift = [](std::uint32_t state) {
    // The upper half is read as a signed word and scaled by 125/2048, rounding down: -32768 gives
    // -2000, 32767 gives 1999, and -1 gives -1 rather than 0.
    const std::int32_t u = static_cast<std::int16_t>(static_cast<std::uint16_t>(state >> 16));
    return static_cast<std::int16_t>(fm::floor_shr(u * 125, 11));
  };
  const std::int32_t row = static_cast<std::int32_t>(number / METEOR_GRID);
  const std::int32_t column = static_cast<std::int32_t>(number % METEOR_GRID);
  // The source id and the three angle words keep their zero defaults, so a meteor has no shooter
  // and no attachment.
  EntityWeaponLaunch launch;
  // Grid cells start 2048 below the centre in x and z and lie 1024 apart, each with 0 to 254 of
  // jitter; meteor 7 gets row 1, column 2. The height falls between 300 above the centre and 723
  // below it. Sums wrap at 16 bits: centre x 256 in column 0 gives -1792 before jitter, which is
  // 63744 as an unsigned coordinate.
  launch.position_raw = {
      fm::wrap_cast<std::int16_t>(centre.x - 2048 + 1024 * column + static_cast<std::int32_t>((s[2] >> 20) % 255)),
      fm::wrap_cast<std::int16_t>(centre.y + 300 - static_cast<std::int32_t>(s[3] >> 22)),
      fm::wrap_cast<std::int16_t>(centre.z - 2048 + 1024 * row + static_cast<std::int32_t>((s5 >> 20) % 255)),
  };
  launch.velocity_raw = {drift(s[0]), METEOR_LAUNCH_SPEED, drift(s[1])};
  launch.kind = EntityWeaponKind::Meteor;
  return launch;
}

}  // namespace qel_game::entity::entity_weapon_construction

namespace qel_game::entity {

void EntityManager::launch_type85_meteors(std::uint64_t centre_raw, const resource_cache::ResourceCache& cache,
                                          std::uint32_t tick, world_fx::WorldFx& world_fx,
                                          LevelFamilyServices* families) {
  namespace ewc = entity_weapon_construction;
  LevelFamilyServices& services = families != nullptr ? *families : shipped_family_services();
  for (std::uint32_t number = 0; number < ewc::METEOR_GRID * ewc::METEOR_GRID; ++number) {
    // The launch is drawn before the construction can refuse, so a refused meteor still uses up
    // its five steps.
    const ewc::EntityWeaponLaunch launch = ewc::type85_meteor_launch(centre_raw, number, world_fx.random);
    auto born = ewc::construct_entity_weapon(*this, launch, cache, world_fx, tick, services);
    if (born) {
      pending_entity_weapon_births.push_back(*born);
    } else {
      // A refusal is reported and the loop goes on, so one meteor that fails does not cost the
      // others.
      fmt::print(stderr, "Type85's meteor {} was not born: {}\n", number, debug_text(born.error()));
    }
  }
}

}  // namespace qel_game::entity
