/*
 * Builds one entity of type 69 during play for a shooter already in the store, and returns the
 * owner that its scheduler ticks it by. Checks that need no entity id run first: type record,
 * family approval, model, terrain, water surface and shooter. Then an allocation is taken, and the
 * body is filled in as a local value that joins the store in a single append. Refusals before the
 * append therefore leave the entity list alone, though those after the allocation leave its
 * counter advanced. The family services decide on approval, shooter observation, search and
 * adoption.
 */
#include "qel_game/population/native_type69_construction.hpp"

#include "qel_formats/fixed_math.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::native_type69_construction {

namespace {

namespace ipc = in_play_construction;
using Kind = Type69Error::Kind;

constexpr std::uint32_t REMOTE_OWNED = 0x80000000;  // state bit 31: a network peer drives the body

// The shooter must still be a live body of this machine that the Main-Base
// abort can observe.
bool shooter_stands(const EntityManager& manager, std::uint32_t shooter_id, LevelFamilyServices& families) {
  const Entity* shooter = manager.find_entity(shooter_id);
  if (shooter == nullptr || shooter->live != 1) return false;
  const RetailStateWord& state = shooter->state_flags;
  // Bit 31 has to be both known and clear: a word whose mask lacks the bit is refused just like
  // one with the bit set, even if its value is 0.
  if ((state.known_mask & REMOTE_OWNED) == 0 || (state.value & REMOTE_OWNED) != 0) return false;
  return families.main_base_abort_observes(manager, shooter_id);
}

// The beam's behaviour program: the class of its type's one authored choice.
const entity_behavior::BehaviorProgram* beam_program(const EntityTypeRuntimeMetadata& metadata) {
  // Guards front(), which is undefined on an empty list. A non-null result also proves that the
  // record has an initializer, which the construction relies on when it dereferences it later.
  if (!metadata.initializer || metadata.initializer->behavior_choices.empty()) return nullptr;
  return entity_behavior::behavior_program(metadata.initializer->behavior_choices.front().behavior_class_id);
}

}  // namespace

std::expected<Type69Owner, Type69Error> construct_native_type69(EntityManager& manager,
                                                                const NativeType69Request& request,
                                                                const resource_cache::ResourceCache& cache,
                                                                world_fx::WorldFx& world_fx, std::uint32_t tick,
                                                                LevelFamilyServices& families) {
  // The type number serves as an index, so the table needs 70 records: one of 69 ends at type 68
  // and is refused as Metadata.
  const EntityTypeRuntimeMetadata* metadata =
      ipc::level_matched_metadata(manager, cache, TRACTOR_BEAM_TYPE, TRACTOR_BEAM_TYPE + 1);
  if (metadata == nullptr) return std::unexpected(Type69Error::of(Kind::Metadata));
  if (std::optional<Type69Error> refused = families.authenticate_type69_metadata(*metadata)) {
    return std::unexpected(std::move(*refused));
  }
  if (!ipc::global_model_extent(cache, TRACTOR_BEAM_MODEL)) return std::unexpected(Type69Error::of(Kind::Metadata));
  const qel_formats::terrain::TerrainGrid* terrain = ipc::level_terrain(cache);
  if (terrain == nullptr) return std::unexpected(Type69Error::of(Kind::Terrain));

  const ipc::InPlayMotion motion{ipc::pack_lanes(request.position_xy, request.position_z),
                                 ipc::pack_lanes(request.velocity_xy, request.velocity_z), request.heading_word,
                                 request.pitch_word, request.roll_word};
  const terrain_queries::GridTerrain queries(*terrain);
  const std::optional<std::uint32_t> surface = entity_initializer::constructor_surface_bits_at_tick(
      motion.position_raw, queries, tick, manager.environment.wave_flag != 0);
  if (!surface) return std::unexpected(Type69Error::of(Kind::Terrain));
  // Last of the checks before the allocation, so a shot whose shooter is gone does not advance the
  // allocation counter.
  if (!shooter_stands(manager, request.shooter_id, families)) {
    return std::unexpected(Type69Error::of(Kind::SourceAllocation));
  }

  const auto allocation = ipc::allocate(manager);
  if (!allocation) {
    // Only switched-off native allocation gets the runtime error with its text; other refusals,
    // such as a next id already in use, become Allocation.
    return std::unexpected(allocation.error() == ipc::AllocationRefusal::NativeAllocationOff
                               ? Type69Error::runtime(std::string(ipc::NATIVE_BODY_STAMP_LINEAGE))
                               : Type69Error::of(Kind::Allocation));
  }
  Entity beam = ipc::in_play_body(*allocation, TRACTOR_BEAM_TYPE, *metadata, *terrain, motion);

  const entity_behavior::BehaviorProgram* program = beam_program(*metadata);
  if (program == nullptr) return std::unexpected(Type69Error::of(Kind::Selection));
  // Choice index 0 has to agree with beam_program, which takes the front choice; change both
  // together.
  entity_initializer::ResolvedEntityInitializer init = entity_initializer::resolve_entity_initializer_inner(
      native_initializer_input(metadata, terrain, motion.position()),
      entity_initializer::ExplicitBehaviorSelection{program, 0});
  auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
  if (!context) return std::unexpected(Type69Error::of(Kind::Selection));
  // Assigns the whole state word, so it must come before the water bits are merged below, or they
  // would be overwritten.
  beam.state_flags = init.state;
  // The beam's ticks hold it to its type's state policy and time it from a
  // scheduler block that starts at zero; its search reaches its type's guard
  // range and takes its candidate filter.
  const entity_collision_state::EntityInitializerSpec& initializer = *metadata->initializer;
  beam.effective_flags = RetailRuntimeValue<std::uint32_t>::known(initializer.state_policy);
  ipc::start_scheduler_block(beam);
  beam.actor_common_axis = RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(
      {qel_formats::fixed_math::wrap_cast<std::int32_t>(initializer.raw_dword_at_0xc8),
       qel_formats::fixed_math::wrap_cast<std::uint16_t>(initializer.raw_dword_at_0xcc)});
  // Adds the surface result worked out before the allocation to the initializer's state.
  merge_water_state_bits(beam.state_flags, *surface);
  beam.initial_behavior = std::move(init.initial_behavior);
  beam.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*context));
  families.publish_type69_search(beam, ipc::world_fx_access(world_fx));
  beam.recorded_source_id = request.shooter_id;
  beam.beam_lease = ActorLease{manager.actor_lease(allocation->entity_id), allocation->entity_id};

  // The local beam is moved from here, so later steps go through the returned reference. Pitch and
  // roll are handed over again as separate words.
  const Entity& appended = ipc::append_in_play(manager, std::move(beam), request.pitch_word, request.roll_word);
  std::optional<Type69Owner> owner = families.adopt_type69(manager, appended.id);
  if (!owner) return std::unexpected(Type69Error::runtime("native Type69 owner"));
  return *owner;
}

}  // namespace qel_game::entity::native_type69_construction
