/*
 * Builds native workers as values in two stages. The first takes a slot, a steering descriptor and
 * a drive draw from the shared counters into a start record; the second reads the store without
 * changing it and turns that start into a body with its first task. Separate checks and planners
 * let a caller learn of a missing source, base, record or terrain beforehand. Refusals travel back
 * as MainBaseScientistSpawnError values, while a type missing at the first stage is a fatal stop.
 */
#include "qel_game/population/type8_construction.hpp"


#include <algorithm>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/population/raw_position.hpp"
#include "qel_render/gl_backend/world_surface.hpp"

namespace qel_game::entity {

namespace {

using Kind = MainBaseScientistSpawnError::Kind;
using Error = MainBaseScientistSpawnError;

constexpr std::uint32_t MAIN_BASE_TYPE = 6;
constexpr std::uint32_t BODY_STATE_PUBLISHED = 0x4;
// The two behaviour classes a new worker may start with; build_type8_scientist_entity refuses any
// other.
constexpr std::uint8_t TYPE8_WANDER_NEAR = 6;
constexpr std::uint8_t TYPE8_GO_TO_JOB = 54;

// Reads through the initializer without a check, so callers must have made sure that the type has
// one.
bool height_from_terrain(const EntityTypeRuntimeMetadata& metadata) {
  return (metadata.initializer->state_policy & entity_collision_state::STATE_POLICY_HEIGHT_FROM_TERRAIN) != 0;
}

// `at` with its height from the terrain when the type asks for it.
std::expected<RawPosition, Error> birth_height(const EntityTypeRuntimeMetadata& metadata, RawPosition at,
                                               const qel_formats::terrain::TerrainGrid* terrain) {
  // A type without the policy keeps the requested height and needs no terrain, so a null grid is
  // an error only past this line.
  if (!height_from_terrain(metadata)) return at;
  if (terrain == nullptr) return std::unexpected(Error::of(Kind::ScientistTerrainUnavailable));
  // The requested height is dropped and x and z stay as they are, so the result is the ground
  // right under the requested point.
  at.y = qel_render::gl_backend::retail_terrain_height_raw(terrain->cells, at.x, at.z);
  return at;
}

// Turns the start drawn earlier into the body's drive state. All three kinds give a known value: a
// running drive, a drive marked ABSENT, or a known lack of one, which is not the same as an
// unknown state.
RetailOptional<SubAPropulsionRuntime> sub_a_runtime(const NativeWorkerBodyStart& start) {
  using Runtime = RetailOptional<SubAPropulsionRuntime>;
  switch (start.sub_a_kind) {
    case SubAStartKind::Drawn:
      return Runtime::known(SubAPropulsionRuntime{RetailRuntimeValue<std::int32_t>::known(start.sub_a_value), 1, 100});
    case SubAStartKind::SwitchedOff:
      return Runtime::known(SubAPropulsionRuntime{{}, 1, 100, sub_a_phase::ABSENT});
    case SubAStartKind::None:
      break;
  }
  return Runtime::known(std::nullopt);
}

// A drive that was switched off at the start has the phase ABSENT and fails this test, and both
// first tasks require it to pass.
bool sub_a_drawn(const Entity& body) { return sub_a_phase_of(body.propulsion_runtime) < sub_a_phase::ABSENT; }

}  // namespace

// Checked by build_type8_scientist_entity but not by build_native_worker_body, which takes any
// type that has an initializer.
bool is_native_worker_type(std::uint32_t type) {
  return type == 8 || type == 79 || type == 90 || type == 91 || type == 116;
}

// Unknown topology or an unknown descriptor counts as no. A true result also promises a descriptor
// that can be dereferenced, and the wander setup relies on that.
bool wander_near_topology(const EntityTypeRuntimeMetadata& metadata) {
  const auto* t = metadata.topology.known_value();
  const auto* descriptor = metadata.propulsion.known_value();
  return t != nullptr && t->sub_a && !t->sub_f && !t->sub_g && !t->sub_h && descriptor != nullptr && *descriptor;
}

// The casts make the upper half of x and z negative: 0xC800 becomes -14336 before scaling, while
// 0x4000 stays 16384. The height is scaled as it is stored.
std::array<float, 3> signed_world_position(RawPosition at) {
  return {static_cast<std::int16_t>(at.x) * RAW_UNIT, at.y * RAW_UNIT, static_cast<std::int16_t>(at.z) * RAW_UNIT};
}

std::string debug_text(const MainBaseScientistSpawnError& error) {
  constexpr std::string_view NAMES[] = {"SourceUnavailable",
                                        "SourceDestroyNotPending",
                                        "MainBaseUnavailable",
                                        "ScientistMetadataUnavailable",
                                        "ScientistInitializerUnavailable",
                                        "ScientistTerrainUnavailable",
                                        "SelectedBehaviorNotAuthored",
                                        "UnsupportedScientistBehaviorClass",
                                        "ScientistBehaviorContextUnavailable",
                                        "GoToJobSetup",
                                        "GoToJobSubARuntimeUnavailable",
                                        "GoToJobOwnerRuntimeMismatch",
                                        "WanderNearSubARuntimeUnavailable",
                                        "NativeWorkerPublication"};
  // The kind is used as an index, so NAMES must follow the order of the Kind enumerators exactly;
  // a new kind needs its name at the same place.
  qel_core::DebugStruct text(NAMES[static_cast<std::size_t>(error.kind)]);
  switch (error.kind) {
    case Kind::SourceUnavailable:
    case Kind::SourceDestroyNotPending:
      return text.field("source_id", error.id).finish();
    case Kind::MainBaseUnavailable:
      return text.field("main_base_id", error.id).finish();
    case Kind::SelectedBehaviorNotAuthored:
      return text.field("choice_index", error.choice_index)
          .field("behavior_class_id", std::uint32_t{error.behavior_class_id})
          .finish();
    case Kind::UnsupportedScientistBehaviorClass:
      return text.field("behavior_class_id", std::uint32_t{error.behavior_class_id}).finish();
    case Kind::GoToJobSetup:
      // Put together by hand because this variant wraps a whole struct in parentheses:
      // GoToJobSetup(GoToJobSetupError { ... }).
      return std::string(NAMES[static_cast<std::size_t>(error.kind)]) + "(" +
             qel_core::DebugStruct("GoToJobSetupError")
                 .field("kind", error.go_to_job.kind)
                 .field("entity_id", error.go_to_job.entity_id)
                 .finish() +
             ")";
    case Kind::GoToJobOwnerRuntimeMismatch:
      return text.field("planned_owner_id", error.owners.planned_owner_id)
          .field("runtime_owner_id", error.owners.runtime_owner_id)
          .finish();
    // The remaining kinds carry no data, so their text is the bare name.
    default:
      return text.finish();
  }
}

// Takes a flat snapshot of the store for the job planner. Later changes to an entity do not reach
// a candidate, so the list should be made right before planning.
std::vector<JobCandidate> job_candidates(const EntityManager& manager) {
  std::vector<JobCandidate> candidates;
  candidates.reserve(manager.entities().size());
  for (const Entity& stored : manager.entities()) {
    // Looks the id up again instead of using the stored entity: if two entities share an id, both
    // candidates describe the first. The id was just read from the store, so the lookup finds one.
    const Entity& e = *manager.find_entity(stored.id);
    JobCandidate c;
    c.job_class_word = e.capability_flags;
    // The production record goes before the factory block. With staffing it gives tag 1 and the
    // counts, without staffing tag 2; an entity with neither source keeps the candidate's default
    // tag.
    if (e.factory_production) {
      if (const auto& staffing = e.factory_production->staffing) {
        c.staffing_tag = 1;
        // Only the low 16 bits count as the number of staff: a raw 0x00010003 reads as 3.
        c.current_scientists = staffing->current_scientists_raw & 0xFFFF;
        c.scientist_capacity = staffing->scientist_capacity_raw & 0xFFFF;
      } else {
        c.staffing_tag = 2;
      }
    } else if (e.factory_block && e.factory_block->block_tag == 1) {
      // A working factory keeps its staff in its own production block.
      c.staffing_tag = 1;
      c.current_scientists = e.factory_block->runtime.current_scientists_raw & 0xFFFF;
      c.scientist_capacity = e.factory_block->runtime.scientist_capacity_raw & 0xFFFF;
    }
    c.entity_id = e.id;
    // The value and its known mask travel together, since a clear bit in the value means clear
    // only where the mask has that bit set.
    c.first_flags = e.state_flags.value;
    c.second_flags = e.state_flags.known_mask;
    c.position = raw_position(e);
    candidates.push_back(c);
  }
  return candidates;
}

// The generator steps only for a descriptor that is known and present. The other ways out leave it
// untouched, so a type without a readable drive does not shift later draws.
std::pair<SubAStartKind, std::int32_t> begin_sub_a(const EntityTypeRuntimeMetadata& metadata,
                                                   qel_formats::world_random::WorldRandom& random) {
  const auto* descriptor = metadata.propulsion.known_value();
  if (descriptor != nullptr && *descriptor) {
    // Keeps the top 8 bits of the draw: 0xAB123456 gives 0xAB, a number from 0 to 255 that varies
    // the duration around the descriptor's acceleration_raw.
    const auto r = static_cast<std::uint8_t>(random.next() >> 24);
    return {SubAStartKind::Drawn, randomised_duration((*descriptor)->acceleration_raw, r)};
  }
  // The type has the component but no drive we can read: it is switched off.
  const auto* topology = metadata.topology.known_value();
  // An unknown descriptor is enough for SwitchedOff, whatever the topology says. A descriptor
  // known to be empty gives SwitchedOff if the topology is known to have sub_a, and None
  // otherwise.
  if (descriptor == nullptr || (topology != nullptr && topology->sub_a)) return {SubAStartKind::SwitchedOff, 0};
  return {SubAStartKind::None, 0};
}

// Reads the store and changes nothing. The checks run in order and the first failure is reported,
// so a missing source hides a missing base.
std::expected<void, MainBaseScientistSpawnError> preflight_main_base_scientist_append(const EntityManager& manager,
                                                                                      std::uint32_t source_id,
                                                                                      std::uint32_t main_base_id) {
  if (manager.find_entity(source_id) == nullptr)
    return std::unexpected(Error::with_id(Kind::SourceUnavailable, source_id));
  // The source must already wait in the conversion queue; being in the store is not enough. The
  // entry stays in the queue.
  if (std::ranges::find(manager.main_base_conversion_queue, source_id) == manager.main_base_conversion_queue.end()) {
    return std::unexpected(Error::with_id(Kind::SourceDestroyNotPending, source_id));
  }
  // Id and type must match on the same entity, so an id that now belongs to something other than a
  // Main Base is refused.
  const bool stands = std::ranges::any_of(
      manager.entities(), [&](const Entity& e) { return e.id == main_base_id && e.entity_type == MAIN_BASE_TYPE; });
  if (!stands) return std::unexpected(Error::with_id(Kind::MainBaseUnavailable, main_base_id));
  return {};
}

std::expected<RawPosition, MainBaseScientistSpawnError> type8_scientist_birth_position_raw(
    std::span<const EntityTypeRuntimeMetadata> metadata, std::uint32_t entity_type, RawPosition at,
    const qel_formats::terrain::TerrainGrid* terrain) {
  const EntityTypeRuntimeMetadata* type = metadata_of(metadata, entity_type);
  if (type == nullptr) return std::unexpected(Error::of(Kind::ScientistMetadataUnavailable));
  // Must come before birth_height, which reads the height policy through the initializer.
  if (!type->initializer) return std::unexpected(Error::of(Kind::ScientistInitializerUnavailable));
  return birth_height(*type, at, terrain);
}

std::expected<GoToJobSetupPlan, MainBaseScientistSpawnError> prepare_type8_scientist_go_to_job(
    const EntityManager& manager, std::uint32_t entity_type, RawPosition birth, NativeWorkerServices& services) {
  const EntityTypeRuntimeMetadata* type = metadata_of(std::as_const(manager.type_metadata), entity_type);
  if (type == nullptr) return std::unexpected(Error::of(Kind::ScientistMetadataUnavailable));
  if (!type->initializer) return std::unexpected(Error::of(Kind::ScientistInitializerUnavailable));
  const std::vector<JobCandidate> candidates = job_candidates(manager);
  // The plan is made for the store's next entity id, the id the body will bear. It fits only as
  // long as nothing else is appended between planning and appending the body.
  auto plan = services.plan_go_to_job_setup(candidates, *type, manager.next_entity_id, birth, entity_type);
  if (!plan) {
    Error error = Error::of(Kind::GoToJobSetup);
    // The planner's own error is carried inside, so the caller can tell which entity and reason
    // stopped the setup.
    error.go_to_job = plan.error();
    return std::unexpected(error);
  }
  return *plan;
}

// First stage of a worker, and the one that moves shared counters. Run it once per body and hand
// the result to the build: a second call takes another slot and may draw again.
NativeWorkerBodyStart begin_type8_body_construction(EntityManager& manager, std::uint32_t entity_type,
                                                    WorldFxAccess world_fx) {
  NativeWorkerBodyStart start;
  // The order of these steps is part of the result: the handle comes first, then the descriptor
  // from the construction counter, then the drive draw, which steps the generator for a type with
  // a readable drive.
  start.slot = manager.take_allocation_handle();
  const EntityTypeRuntimeMetadata* type = metadata_of(std::as_const(manager.type_metadata), entity_type);
  if (type == nullptr) qel_core::fatal_stop("worker metadata was preflighted");
  start.birth_descriptor = in_play_construction::allocate_sub_d(type, world_fx.sub_d_slot_counter);
  std::tie(start.sub_a_kind, start.sub_a_value) = begin_sub_a(*type, world_fx.random);
  // Remembered so that build_native_worker_body can refuse a start that was made for another type.
  start.entity_type = entity_type;
  return start;
}

std::expected<NativeWorkerBody, MainBaseScientistSpawnError> build_native_worker_body(
    const EntityManager& manager, const NativeWorkerBodyRequest& request) {
  // The descriptor and drive value came from the planned type's record and would not suit a body
  // of another type.
  if (request.entity_type != request.start.entity_type) {
    return std::unexpected(Error::of(Kind::NativeWorkerPublication));
  }
  const EntityTypeRuntimeMetadata* type = metadata_of(std::as_const(manager.type_metadata), request.entity_type);
  if (type == nullptr) return std::unexpected(Error::of(Kind::ScientistMetadataUnavailable));
  if (!type->initializer) return std::unexpected(Error::of(Kind::ScientistInitializerUnavailable));
  // Settled before any part of the body is built, so missing terrain ends the call here.
  const auto birth = birth_height(*type, request.position, request.terrain);
  if (!birth) return std::unexpected(birth.error());

  NativeWorkerBody built{{}, *birth};
  Entity& body = built.entity;
  // The initializer works from the place as requested; the body stands at
  // its birth place.
  native_instance_body(
      body, manager.next_entity_id, request.start.slot, *type, request.terrain,
      {request.entity_type, request.position, 0},
      entity_initializer::ExplicitBehaviorSelection{request.program, static_cast<std::size_t>(request.choice_index)});
  // Replaces the place the initializer worked from. For a type that follows the terrain, the
  // height can differ from the requested one.
  body.position = signed_world_position(*birth);

  RetailStateWord& state = body.state_flags;
  // Given surface bits become known and replace the old ones; bits outside SURFACE_BITS are kept
  // on both sides. Without them, the initializer's state stands.
  if (request.surface_bits_given) {
    state.known_mask |= state_bit::SURFACE_BITS;
    state.value = (state.value & ~state_bit::SURFACE_BITS) | (request.surface_bits & state_bit::SURFACE_BITS);
  }
  // Drops value bits that are not known, then publishes the body. With value 1011 and mask 0011 in
  // binary, the value becomes 0011 and then 0111, and the mask becomes 0111, so no value bit lies
  // outside the mask. The value must be masked before the mask grows.
  state.value = (state.value & state.known_mask) | BODY_STATE_PUBLISHED;
  state.known_mask |= BODY_STATE_PUBLISHED;

  // Set after the initializer has run, so the drive and descriptor taken in the first stage are
  // the ones the body keeps.
  body.propulsion_runtime = sub_a_runtime(request.start);
  body.sub_d_allocation = request.start.birth_descriptor;
  body.owner_link = {OwnerLink::UNLINKED, 0};
  return built;
}

std::expected<NativeWorkerBody, MainBaseScientistSpawnError> build_type8_scientist_entity(
    const EntityManager& manager, const Type8ScientistRequest& request, std::optional<std::uint16_t>& suffix_word,
    WorldFxAccess world_fx, NativeWorkerServices& services) {
  // Bits outside the surface group are refused here; the body builder would mask them away
  // silently and hide the caller's mistake.
  const bool stray_bits = request.surface_bits_given && (request.surface_bits & ~state_bit::SURFACE_BITS) != 0;
  if (!is_native_worker_type(request.entity_type) || request.entity_type != request.planned_type || stray_bits) {
    return std::unexpected(Error::of(Kind::NativeWorkerPublication));
  }
  const EntityTypeRuntimeMetadata* type = metadata_of(std::as_const(manager.type_metadata), request.entity_type);
  if (type == nullptr) return std::unexpected(Error::of(Kind::ScientistMetadataUnavailable));
  if (!type->initializer) return std::unexpected(Error::of(Kind::ScientistInitializerUnavailable));

  const auto& choices = type->initializer->behavior_choices;
  const entity_behavior::BehaviorProgram* program = request.program;
  // The order of the tests matters: the index is checked before it is used, and the class must be
  // below 256 before it is looked up. The program is compared by address, so it must be the
  // table's own entry and not an equal copy.
  const bool authored = request.choice_index < choices.size() &&
                        choices[request.choice_index].behavior_class_id < 256 && program != nullptr &&
                        entity_behavior::behavior_program(choices[request.choice_index].behavior_class_id) == program;
  if (!authored) {
    Error error = Error::of(Kind::SelectedBehaviorNotAuthored);
    error.choice_index = request.choice_index;
    // A null program is reported as class 0, since there is none to read an id from.
    error.behavior_class_id = program != nullptr ? program->class_id : 0;
    return std::unexpected(error);
  }
  if (program->class_id != TYPE8_WANDER_NEAR && program->class_id != TYPE8_GO_TO_JOB) {
    Error error = Error::of(Kind::UnsupportedScientistBehaviorClass);
    error.behavior_class_id = program->class_id;
    return std::unexpected(error);
  }
  // Made before the body, so a program that yields no context is refused before any task setup
  // runs.
  auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
  if (!context) return std::unexpected(Error::of(Kind::ScientistBehaviorContextUnavailable));

  // The fields are given by position and must follow the order of NativeWorkerBodyRequest.
  auto built = build_native_worker_body(
      manager, {request.surface_bits_given, request.surface_bits, program, request.choice_index, request.terrain,
                request.start, request.entity_type, request.position});
  if (!built) return built;
  Entity& body = built->entity;

  if (program->class_id == TYPE8_WANDER_NEAR) {
    // Both tests are needed: the first looks at what the type can do, the second at what this
    // body's start took. A start with a switched-off drive is refused even for a type that could
    // wander.
    if (!wander_near_topology(*type) || !sub_a_drawn(body)) {
      return std::unexpected(Error::of(Kind::WanderNearSubARuntimeUnavailable));
    }
    using actor_task_owner::ActorTaskSlot;
    // The two dereferences rest on wander_near_topology, which has just shown the descriptor to be
    // known and present.
    const std::int16_t base = (*type->propulsion.known_value())->acceleration_raw;
    // The plan names the slots from tertiary to primary; only the primary entry is given the birth
    // place and the base acceleration.
    const OrdinaryType9WanderSetupPlan plan{{{ActorTaskSlot::Tertiary, false, {}, 0},
                                             {ActorTaskSlot::Secondary, false, {}, 0},
                                             {ActorTaskSlot::Primary, true, built->birth_position, base}}};
    services.apply_wander_setup(plan, body, suffix_word, world_fx);
  } else {
    GoToJobSetupPlan plan;
    // A plan from the caller is used as it stands. Otherwise one is made now from the birth
    // position, which already has the terrain height.
    if (request.go_to_job) {
      plan = *request.go_to_job;
    } else {
      auto prepared = prepare_type8_scientist_go_to_job(manager, request.entity_type, built->birth_position, services);
      if (!prepared) return std::unexpected(prepared.error());
      plan = *prepared;
    }
    // Comes after planning, so a planning error is reported ahead of a missing drive, but before
    // the setup is applied to the body.
    if (!sub_a_drawn(body)) return std::unexpected(Error::of(Kind::GoToJobSubARuntimeUnavailable));
    if (auto applied = services.apply_go_to_job_setup(plan, body, suffix_word, world_fx); !applied) {
      Error error = Error::of(Kind::GoToJobOwnerRuntimeMismatch);
      // Carries the planned and the actual owner id, which debug_text prints side by side.
      error.owners = applied.error();
      return std::unexpected(error);
    }
  }

  // Stored once the first task is in place. The context is moved out here and must not be used
  // further down.
  body.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*context));
  // Last of the steps that can fail, so no runtime is retained for a worker refused earlier. A
  // body without a birth descriptor skips the call, and a refusal by the service discards the
  // finished body.
  if (request.start.birth_descriptor &&
      !services.retain_native_type8_runtime(allocation_handle_of(manager, body.id), body, *type, request.start)) {
    return std::unexpected(Error::of(Kind::NativeWorkerPublication));
  }
  return built;
}

}  // namespace qel_game::entity
