/*
 * Builds one entity from a level's spawn record and puts it in the manager's store. The body is
 * filled in a fixed order: model slots and position, then the height from ground, model and lift,
 * then the presets of fresh level one, which may override the height. After that the path forks:
 * on the native route a family service takes over the body and publishes it, while on the other
 * route the body is finished here and appended. Both routes move the body away, so later steps
 * find the entity again by its id.
 */
#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_core/one_of.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type66/level_one_factory.hpp"
#include "qel_game/families/ordinary_type47/level_one.hpp"
#include "qel_game/population/authored_world.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/population/fresh_level_one.hpp"
#include "qel_game/population/hive_construction.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/population/instance_body.hpp"

namespace qel_game::entity {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_formats::levels::SpawnFields;
using qel_formats::terrain::TerrainGrid;

// For this type an authored height of 0 is a real height; for other types without a behaviour
// program it means "place on the ground".
constexpr std::uint32_t STAYS_AT_ITS_HEIGHT = 52;

// The type's height offset: its lift's clearance, 0 without a lift, none while
// the lift cannot be read.
std::optional<std::int32_t> height_offset_raw(const EntityTypeRuntimeMetadata& metadata) {
  const auto* lift = metadata.lift.known_value();
  // An unreadable lift is kept apart from a missing one, so the caller can leave the height alone
  // instead of placing the entity without its clearance.
  if (lift == nullptr) return std::nullopt;
  return *lift ? std::int32_t{(*lift)->base_clearance_raw} : 0;
}

// The gunner descriptor of the first level's type-47 gunners, field by field:
// two 32-bit words, six 16-bit words, two bytes.
bool is_level_one_gunner(const EntityTypeRuntimeMetadata& metadata) {
  const auto* emitter = metadata.projectile_emitter.known_value();
  if (emitter == nullptr || !*emitter) return false;
  const auto& w = (*emitter)->words;
  // Each comparison covers two 16-bit fields at once, the first in the low half: in w[2] that is
  // 100 low and 16000 high. Of w[5] only the low half is compared, so its upper half may hold
  // anything.
  return w[0] == 30 && w[1] == 750000 && w[2] == (100u | 16000u << 16) && w[3] == (0u | 0x600u << 16) &&
         w[4] == (70u | 150u << 16) && (w[5] & 0xFFFF) == 0;
}

// What the presets ask of the steps that follow. The default values mean an ordinary spawn; the
// two level-one flags also take the entity off the native route.
struct PresetOutcome {
  std::optional<AuthoredPairPreset> pair_preset;
  bool publish_after_append = false;  // the factory's and the Main Base's level-one records
  // The first level's factory: completed here, without the working
  // factories' allocation record, and run as the level-one factory.
  bool level_one_factory = false;
  // The first level's gunners of spawns 11 to 13: built here, not as
  // authored gunners, and published once appended.
  bool level_one_gunner = false;
};

// The first release's presets for the records of fresh level one.
PresetOutcome apply_level_one_presets(Entity& body, const SpawnFields& f, const SpawnConstructionContext& context,
                                      const EntityTypeRuntimeMetadata* metadata, const TerrainGrid* terrain,
                                      std::optional<std::uint16_t> constructor_model, LevelFamilyServices& families) {
  PresetOutcome out;
  const std::uint64_t index = f.spawn_index;
  switch (f.entity_type) {
    case 17:
      bind_fresh_level1_type17_constructor_surface(body.state_flags, context.provenance.kind, true, f, body.model_slots,
                                                   metadata, terrain);
      break;
    case 47: {
      // Every condition must hold, since a gunner that fails one keeps its ordinary class and
      // route. Passing here also proves that the metadata exists, which the later publishing step
      // relies on when it dereferences it.
      if (index < 11 || index > 13 || constructor_model != 302 || metadata == nullptr) break;
      const auto* steering = metadata->steering.known_value();
      if (!is_level_one_gunner(*metadata) || steering == nullptr || !*steering ||
          !families.is_level_one_type47_steering(**steering)) {
        break;
      }
      // Spawns 11, 12 and 13 get classes 43, 44 and 45.
      body.sidecar_class = static_cast<std::uint8_t>(43 + (index - 11));
      out.level_one_gunner = true;
      const std::uint32_t policy = metadata->initializer ? metadata->initializer->state_policy : 0;
      const bool hugs_ground = has_behavior_program(metadata) && (policy & entity_collision_state::STATE_POLICY_HEIGHT_FROM_TERRAIN) != 0;
      // Types that also need their model's height are left out, because no model height is at hand
      // here.
      if (hugs_ground && (policy & entity_collision_state::STATE_POLICY_HEIGHT_FROM_MODEL) == 0 && terrain != nullptr) {
        const std::int32_t ground = terrain->bilinear_height_raw(f.x, f.z);
        // An unreadable lift counts as no clearance here, so the gunner still lands on the ground,
        // whereas the general height step would have left it at its authored height.
        body.position.set(1, fm::wrap_cast<std::int16_t>(ground + height_offset_raw(*metadata).value_or(0)) / 256.0f);
      }
      break;
    }
    case 68:
      // This applies whatever the authored height was and whether or not the type has a program,
      // unlike the general ground placement.
      if (index == 5 && terrain != nullptr) body.position.set(1, terrain->height_at(body.position[0], body.position[2]));
      break;
    case 66:
      // All parts must match, down to a pose of three zeros; otherwise the record is built like
      // any other of its type.
      out.publish_after_append = index == 23 &&
                                 body.model_slots == std::array<std::optional<std::uint16_t>, 4>{227, 225, 227, 225} &&
                                 metadata != nullptr && families.is_level_one_type66_metadata(*metadata) &&
                                 constructor_model == 227 && f.pose == std::array<std::uint16_t, 3>{};
      out.level_one_factory = out.publish_after_append;
      break;
    case 6:
      out.publish_after_append =
          index == 6 && constructor_model == 286 && f.pose == std::array<std::uint16_t, 3>{0x2CCC, 0, 0};
      break;
    case 52:
      // Only the listed spawns get a pair preset; for the rest it stays empty and is passed on
      // that way.
      if (qel_core::one_of(index, {0, 1, 2, 3, 7, 21, 27, 28, 29, 30, 31}))
        out.pair_preset = AuthoredPairPreset{{145, 145, 145, 145}, {}};
      break;
    case 62:
      if (qel_core::one_of(index, {4, 25, 26})) out.pair_preset = AuthoredPairPreset{{38, 38, 38, 38}, {5, 50, 6}};
      break;
    case 54:
      // The Main Base's sea-level host: its family reads the record as built.
      if (index == 8 && metadata != nullptr) families.is_class0_host_row_metadata(54, *metadata);
      break;
    default:
      break;
  }
  return out;
}

}  // namespace

std::expected<void, FreshNewGameEntityConstructionError> EntityManager::construct_level_spawn(
    const qel_formats::levels::EntitySpawn& spawn, const SpawnConstructionContext& context,
    std::optional<TickWithWorldFx> process, const TerrainOverride* terrain_override) {
  const SpawnFields f = qel_formats::levels::spawn_fields(spawn);
  // An override counts only if it carries a terrain; an empty one falls back to the world's. The
  // result may still be null, so each use below checks it.
  const TerrainGrid* terrain =
      terrain_override != nullptr && terrain_override->terrain != nullptr ? terrain_override->terrain
                                                                          : context.world.terrain;
  const EntityTypeRuntimeMetadata* metadata = metadata_of(context.metadata, f.entity_type);
  LevelFamilyServices& families =
      context.world.families != nullptr ? *context.world.families : shipped_family_services();

  // Taken before any step that can return an error, so a spawn refused later has already drawn its
  // handle.
  const std::optional<std::uint16_t> handle = take_allocation_handle();
  bool native_route = context.provenance.native() && authored_world::has_authored_family(f.entity_type);
  std::optional<SubDAllocation> sub_d;
  if (context.provenance.native()) {
    // A native context without a process stops the program here, which is why the native route
    // below can dereference the process without checking again.
    if (!process) qel_core::fatal_stop("native process construction");
    sub_d = in_play_construction::allocate_sub_d(metadata, process->world_fx.sub_d_slot_counter);
  }

  std::array<std::uint16_t, 4> models = metadata != nullptr ? metadata->model_slots : std::array<std::uint16_t, 4>{};
  for (std::size_t i = 0; i < 4; ++i) {
    // An override of 0 means "keep the type's model", so a spawn cannot use it to select model 0.
    if (f.model_overrides[i] != 0) models[i] = fm::wrap_cast<std::uint16_t>(f.model_overrides[i]);
  }
  Entity body;
  // The steps below read the position, state flags and model slots that this call fills, so it has
  // to come first.
  spawn_instance_body(body, take_next_entity_id(), handle, metadata, terrain, f.entity_type, {f.x, f.y, f.z},
                      f.initializer_word, models);
  body.creation_kind = 1;
  body.authored_spawn_index = f.spawn_index;
  body.heading = hover::radians_from_heading_word(f.pose[0]);
  // Packs the second pose word into the low half and the third into the high half: 0x10 and 0x20
  // give 0x00200010.
  body.attitude = std::uint32_t{f.pose[1]} | std::uint32_t{f.pose[2]} << 16;
  body.sub_d_allocation = sub_d;

  const bool program = has_behavior_program(metadata);
  // Types with a behaviour program are left out because their state policy decides the height
  // further down.
  if (!program && terrain != nullptr && f.y == 0 && f.entity_type != STAYS_AT_ITS_HEIGHT) {
    body.position.set(1, terrain->height_at(body.position[0], body.position[2]));
  }

  const std::optional<std::uint8_t> slot = state_selected_model_slot(body.state_flags);
  // Stays empty when the state flags select no slot or the selected slot holds no model;
  // model-based steps are then skipped or get no height.
  const std::optional<std::uint16_t> constructor_model = slot ? body.model_slots.value()[*slot] : std::nullopt;

  const std::uint32_t policy = program ? metadata->initializer->state_policy : 0;
  if (program && terrain != nullptr && (policy & entity_collision_state::STATE_POLICY_HEIGHT_FROM_TERRAIN) != 0) {
    // Zero means no model height is needed, while empty means one is needed but could not be had.
    // In the second case the height stays as authored.
    std::optional<std::int32_t> height_word = 0;
    if ((policy & entity_collision_state::STATE_POLICY_HEIGHT_FROM_MODEL) != 0) {
      height_word.reset();
      // The native route does not ask for the model's height at this point, so a type that needs
      // it keeps its position until its family publishes it.
      if (!native_route && context.world.model_query && constructor_model) {
        height_word = context.world.model_query(*constructor_model);
      }
    }
    const std::optional<std::int32_t> offset = height_offset_raw(*metadata);
    if (height_word && offset) {
      const std::int32_t ground = terrain->bilinear_height_raw(f.x, f.z);
      // The sum is in raw units, 256 to a world unit: a model height of 32, a clearance of 16 and
      // ground at 464 make 512, which is 2.0. It wraps to 16 bits before the division.
      body.position.set(1, fm::wrap_cast<std::int16_t>(*height_word + *offset + ground) / 256.0f);
    }
  }

  if (f.entity_type == hive_construction::HIVE_TYPE) {
    std::optional<std::int16_t> height;
    // Asked even on the native route, unlike the height step above, and passed on empty if there
    // is no query or no model.
    if (context.world.model_query && constructor_model) height = context.world.model_query(*constructor_model);
    body.hive = hive_construction::authored_hive_record(
        body, height, metadata != nullptr ? metadata->initial_health : std::nullopt);
  }

  PresetOutcome preset;
  if (context.fresh_level_one) {
    // Runs after the general height steps so that a preset's height is the one that stays.
    preset = apply_level_one_presets(body, f, context, metadata, terrain, constructor_model, families);
  }
  body.authored_pair_state = families.audited_first_world_authored_pair_state(
      {context.fresh_level_one, f.spawn_index, f.entity_type, slot, constructor_model, f.pose, preset.pair_preset});
  // Has to come before the fork: these two are completed by the code below it, even if their type
  // has an authored family.
  if (preset.level_one_factory || preset.level_one_gunner) native_route = false;

  using Error = FreshNewGameEntityConstructionError;
  // Saved now because the body is moved from on either route.
  const std::uint32_t id = body.id;
  if (native_route) {
    const AuthoredActorRequest request{metadata,          spawn, context,          terrain, process->tick,
                                       context.wave_flag, sub_d, process->world_fx};
    // An error here ends the spawn before the birth step, which looks the actor up by id and so
    // needs it published.
    if (auto published = families.publish_native_authored_actor(*this, std::move(body), request); !published) {
      return std::unexpected(Error::native_actor(f.spawn_index, published.error()));
    }
    // Called whatever the completed-world word holds, while the other route calls it only if one
    // of the word's two low bits is set.
    if (auto born = families.apply_completed_world_birth(*this, id, spawn, context.completed_world_word,
                                                         terrain_override, process->world_fx);
        !born) {
      return std::unexpected(Error::native_actor(f.spawn_index, born.error()));
    }
    // The first level's type-17 beacon followers take the behaviour their
    // construction chose.
    if (context.fresh_level_one && f.entity_type == 17 && f.spawn_index >= 17 && f.spawn_index <= 20 &&
        metadata != nullptr) {
      Entity* follower = find_entity(id);
      // If the entity can no longer be found there is nothing to publish, and the spawn still
      // counts as a success.
      if (follower == nullptr) return {};
      if (auto published = families.publish_fresh_type17(*follower, *metadata, process->world_fx.random);
          !published) {
        return std::unexpected(Error{Error::Kind::Type17, published.error()});
      }
      // Its numbered state is its record, by which its family adopts it.
      follower->state_word = static_cast<std::uint32_t>(f.spawn_index);
    }
    return {};
  }

  if (context.provenance.native() && terrain != nullptr && process) {
    // Entities on the native route have returned by now, so this serves those of a native context
    // that are completed here, such as the level-one factory and gunners.
    merge_water_state_bits(body.state_flags, authored_world::water_state_bits(f.packed_position(), *terrain,
                                                                              process->tick, context.wave_flag));
  }
  if (preset.publish_after_append) {
    const auto* chosen = body.initial_behavior.known_value();
    if (chosen != nullptr && *chosen && (*chosen)->program != nullptr) {
      // The choice is stored in the body before it is appended. If no program is selected, the
      // behaviour context stays as the body was built.
      if (auto selected =
              entity_behavior::BehaviorContextRuntime::from_published_weighted_selection(*(*chosen)->program)) {
        body.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*selected));
      }
    }
  }
  if (preset.level_one_factory) {
    // Done before the append, so a factory that is refused does not enter the store.
    if (auto published = intro2_type66::publish_level_one_factory(body, spawn); !published) {
      return std::unexpected(Error::native_actor(
          f.spawn_index, "working factory: " + std::string(intro2_type66::debug_name(published.error()))));
    }
  }
  append_live_entity(std::move(body));
  if (preset.level_one_gunner && process && terrain != nullptr) {
    // The gunner is published after the append because it needs a lease on an actor already in the
    // store, and it is looked up again since the body was moved.
    Entity* gunner = find_entity(id);
    if (gunner != nullptr) {
      auto published =
          ordinary_type47::publish_level_one_type47(*gunner, *metadata, *terrain, actor_lease(id), process->world_fx.random);
      // The append has already happened, so on this error the gunner stays in the store although
      // the spawn reports a failure.
      if (!published) return std::unexpected(Error::native_actor(f.spawn_index, published.error()));
      fresh_level1_type47_productions.push_back(*published);
    }
  }
  // Bits above the lowest two do not count: a word of 4 skips this step, while 5 runs it.
  if ((context.completed_world_word & 3) != 0 && process) {
    if (auto born = families.apply_completed_world_birth(*this, id, spawn, context.completed_world_word,
                                                         terrain_override, process->world_fx);
        !born) {
      return std::unexpected(Error::native_actor(f.spawn_index, born.error()));
    }
  }
  return {};
}

}  // namespace qel_game::entity
