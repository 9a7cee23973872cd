/*
 * Replaces a person at the Main Base with a new worker in two stages. The prepare stage reads the
 * store without changing it, checks every condition it can, and returns the spawn facts and
 * behavior rows, or an error while the person still stands. The construct stage takes that result,
 * rolls one behavior by weight, builds the body, gives it its tasks and appends it to the store. A
 * condition that fails in the second stage is a fatal stop, because the first stage should have
 * refused it. Both stages share the weight and job set-up helpers, so they judge the rows by the
 * same rules.
 */
#include "qel_game/families/main_base_conversion/main_base_conversion_runtime.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_type8/converted_worker.hpp"
#include "qel_game/families/intro2_type8/profile.hpp"
#include "qel_game/families/main_base_conversion/main_base_person_contact.hpp"
#include "qel_game/families/native_type86/birth.hpp"
#include "qel_game/families/ordinary_type9/go_to_job.hpp"
#include "qel_game/families/type8_go_to_job/type8_go_to_job_production.hpp"

namespace qel_game::main_base_conversion_runtime {

namespace {

using Error = MainBaseReplacementError;
using Kind = Error::Kind;
using SelectionKind = BehaviorSelectionError::Kind;
using actor_task_owner::ActorTaskSlot;

constexpr std::uint32_t MAIN_BASE_TYPE = 6;
constexpr std::uint32_t SCIENTIST_TYPE = 8;
constexpr std::uint32_t PERSON_TYPE = 9;
constexpr std::uint32_t RULE_ALWAYS = 1;
constexpr std::uint32_t RULE_JOB_NEARBY = 13;
constexpr std::size_t MAX_ROWS = 8;
constexpr std::int32_t WEIGHT_CAP = 32767;
constexpr std::uint32_t WANDER_NEAR = 6;
constexpr std::uint32_t GO_TO_JOB = 54;
constexpr std::uint32_t ABOVE_SURFACE = 1u << 22;
constexpr std::uint32_t BELOW_SURFACE = 1u << 21;

// `id` holds whatever number the kind needs: a source or Main Base id, a replacement type or a row
// index.
Error of(Kind kind, std::uint32_t id = 0) { return Error{.kind = kind, .id = id}; }
Error selection(SelectionKind kind, std::uint32_t value) {
  return Error{.kind = Kind::BehaviorSelection, .selection = {kind, value}};
}
Error constructor(entity::MainBaseScientistSpawnError e) { return Error{.kind = Kind::ScientistConstructor, .constructor = e}; }

job_nearby::RawJobPosition job_position(entity::RawPosition p) {
  // The height keeps its bits but becomes unsigned, so -1 is passed as 65535.
  return {p.x, static_cast<std::uint16_t>(p.y), p.z};
}
job_nearby::RawJobPosition job_position(const entity::Entity& e) { return job_position(entity::raw_position(e)); }

const entity::EntityTypeRuntimeMetadata* metadata_of(const entity::EntityManager& store, std::uint32_t type) {
  // A type beyond the table gives null, which callers must test before use.
  return type < store.type_metadata.size() ? &store.type_metadata[type] : nullptr;
}

std::int32_t job_radius(const entity::EntityTypeRuntimeMetadata& metadata) {
  // A type without an initializer gets a radius of 0 instead of an error.
  return static_cast<std::int32_t>(metadata.initializer ? metadata.initializer->raw_dword_at_0xc8 : 0);
}

// Is there a job with room near `at`, the source left out?
std::expected<bool, job_nearby::JobNearbyError> job_nearby_flag(const entity::EntityManager& store,
                                                                const entity::EntityTypeRuntimeMetadata& metadata,
                                                                std::uint32_t source_id, entity::RawPosition at) {
  std::vector<job_nearby::JobNearbyCandidate> candidates;
  candidates.reserve(store.entities().size());
  // Each entity is offered as a candidate, the source included; the evaluator is given the
  // source's id to leave it out. The search is centered on `at`, the worker's birth position, not
  // on where the person stands.
  for (const entity::Entity& e : store.entities()) {
    const go_to_job::GoToJobCandidateEvidence words = go_to_job::go_to_job_candidate_evidence(e);
    candidates.push_back({words.capacity_tag, words.count, words.limit, e.id, words.state, job_position(e)});
  }
  return job_nearby::evaluate_job_nearby(
      {candidates, 0, metadata.capability_flags, source_id, job_position(at), job_radius(metadata)});
}

// The Go To Job set-up of a worker of `type` born at `birth`, under the store's next id.
std::expected<go_to_job::GoToJobSetupPlan, go_to_job::GoToJobSetupError> go_to_job_setup(
    const entity::EntityManager& store, const entity::EntityTypeRuntimeMetadata& metadata, std::uint32_t type,
    entity::RawPosition birth) {
  // Only plans, as the store is const. The prepare stage uses it to find out whether a set-up is
  // possible and drops the plan; the construct stage plans again and commits that result.
  std::vector<go_to_job::GoToJobCandidate> jobs;
  jobs.reserve(store.entities().size());
  for (const entity::Entity& e : store.entities()) {
    const go_to_job::GoToJobCandidateEvidence w = go_to_job::go_to_job_candidate_evidence(e);
    jobs.push_back({w.capability_tag, w.capability_bits, w.capacity_tag, w.count, w.limit, e.id, w.state, job_position(e)});
  }
  go_to_job::GoToJobSetupRequest request;
  request.candidates = jobs;
  request.owner_capability_bits = metadata.capability_flags;
  request.sub_a = go_to_job::SubADescriptorWords::of(metadata);
  request.owner_id = store.next_entity_id;
  request.owner_position_raw = job_position(birth);
  request.owner_entity_type = static_cast<std::uint16_t>(type);
  request.topology = metadata.topology;
  request.box_radius = job_radius(metadata);
  return go_to_job::plan_go_to_job_setup(request);
}

std::string selection_text(const BehaviorSelectionError& s) {
  switch (s.kind) {
    case SelectionKind::TooManyChoices: return fmt::format("Selection(TooManyChoices {{ count: {} }})", s.value);
    case SelectionKind::UnknownWeightRule: return fmt::format("Selection(UnknownWeightRule {{ raw: {} }})", s.value);
    case SelectionKind::UnknownBehaviorClass: return fmt::format("Selection(UnknownBehaviorClass {{ raw: {} }})", s.value);
    // The nested job error is shown by its number only, and `value` is not used for this kind.
    case SelectionKind::JobNearby: return fmt::format("JobNearby({})", static_cast<unsigned>(s.job_nearby.kind));
    case SelectionKind::UnsupportedWeightRule: return fmt::format("UnsupportedWeightRule {{ raw: {} }}", s.value);
  }
  return "Selection";
}

}  // namespace

std::string debug_text(const MainBaseReplacementError& e) {
  using qel_core::DebugStruct;
  switch (e.kind) {
    case Kind::UnsupportedReplacementType:
      return DebugStruct("UnsupportedReplacementType").field("replacement_type", e.id).finish();
    case Kind::SourceUnavailable: return DebugStruct("SourceUnavailable").field("source_id", e.id).finish();
    case Kind::SourceTypeMismatch:
      return DebugStruct("SourceTypeMismatch").field("source_id", e.id).field("entity_type", e.entity_type).finish();
    case Kind::SourceDestroyAlreadyPending:
      return DebugStruct("SourceDestroyAlreadyPending").field("source_id", e.id).finish();
    case Kind::MainBaseUnavailable: return DebugStruct("MainBaseUnavailable").field("main_base_id", e.id).finish();
    case Kind::ScientistMetadataUnavailable: return "ScientistMetadataUnavailable";
    case Kind::ScientistInitializerUnavailable: return "ScientistInitializerUnavailable";
    case Kind::BehaviorSelection: return fmt::format("BehaviorSelection({})", selection_text(e.selection));
    case Kind::ScientistConstructor: return fmt::format("ScientistConstructor({})", entity::debug_text(e.constructor));
    case Kind::NegativeEffectiveWeight:
      return DebugStruct("NegativeEffectiveWeight").field("choice_index", e.id).field("weight", e.weight).finish();
    case Kind::NoBehaviorSelected: return "NoBehaviorSelected";
  }
  return "NoBehaviorSelected";
}

bool is_accepted_replacement_type(std::uint32_t type) { return entity::is_native_worker_type(type); }

// Tells how a height lies against the water surface, not the ground: one flag for above, another
// for below, and 0 for exactly level. No terrain gives an empty result, which is different from 0
// and is passed on as such when the body is built.
std::optional<std::uint32_t> surface_relation(const qel_formats::terrain::TerrainGrid* terrain, entity::RawPosition at,
                                              std::uint32_t wave_clock, const entity::EntityManager& store) {
  if (terrain == nullptr) return std::nullopt;
  // The high bytes pick the cell, with x as the major index: x = 0x5100 and z = 0x3C00 give 81 *
  // 256 + 60 = 20796.
  const std::size_t cell = std::size_t{static_cast<std::uint32_t>(at.x) >> 8} * 256 + (static_cast<std::uint32_t>(at.z) >> 8);
  if (cell >= terrain->cells.size()) qel_core::fatal_stop("replacement spawn cell lies on the terrain grid");
  // The height byte is signed and counts steps of 32 raw units, so a byte of 0xFE is -2 and gives
  // -64.
  const auto ground = static_cast<std::int16_t>(static_cast<std::int8_t>(terrain->cells[cell][0]) * 32);
  std::int16_t surface = terrain->sea_level();
  // Waves move the surface only where the ground lies under sea level and the wave flag is set;
  // elsewhere the flat sea level is compared, even over higher ground.
  if (ground < surface && store.environment.wave_flag != 0) {
    surface = qel_formats::terrain::wave_surface_raw(at.x, at.z, wave_clock, surface, ground);
  }
  if (at.y > surface) return ABOVE_SURFACE;
  if (at.y < surface) return BELOW_SURFACE;
  return 0u;
}

// Returns one weight per row under the same index, which lets a picked index be used on the rows
// directly. A row that depends on a nearby job drops to 0 when there is none.
std::expected<std::vector<std::int32_t>, MainBaseReplacementError> effective_weights(
    std::span<const entity_behavior::BehaviorChoice> rows, bool job_nearby) {
  std::vector<std::int32_t> weights;
  weights.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Any rule other than RULE_ALWAYS is treated as the job rule here, so callers must refuse
    // other rules before the call. Both callers do.
    const std::int32_t multiplier = rows[i].weight_rule == RULE_ALWAYS ? 1 : (job_nearby ? 1 : 0);
    const std::int32_t weight = multiplier * rows[i].weight;
    if (weight < 0) {
      return std::unexpected(Error{.kind = Kind::NegativeEffectiveWeight, .id = static_cast<std::uint32_t>(i), .weight = weight});
    }
    // The program is looked up only for rows that can be picked; an unknown class with an
    // effective weight of 0 is let through.
    if (weight != 0 && entity_behavior::behavior_program(rows[i].behavior_class_id) == nullptr) {
      return std::unexpected(selection(SelectionKind::UnknownBehaviorClass, rows[i].behavior_class_id));
    }
    weights.push_back(weight);
  }
  return weights;
}

// The order of the checks decides which error is reported when several apply. The behavior roll is
// left to construct_prepared_worker, so every row with a positive weight has to be workable here,
// not just one of them.
std::expected<PreparedFirstWorldMainBaseReplacement, MainBaseReplacementError> prepare_first_world_main_base_replacement(
    const entity::EntityManager& store, const qel_formats::terrain::TerrainGrid* terrain,
    const MainBaseReplacementRequest& request, std::uint32_t tick) {
  const std::uint32_t type = request.replacement_type;
  if (!is_accepted_replacement_type(type)) return std::unexpected(of(Kind::UnsupportedReplacementType, type));
  const entity::Entity* source = store.find_entity(request.source_id);
  if (source == nullptr) return std::unexpected(of(Kind::SourceUnavailable, request.source_id));
  // A type 9 source without a native receipt is accepted directly. Any other source has to pass
  // the native allocation check, or it is refused with its actual type.
  const bool captured = source->entity_type == PERSON_TYPE && !source->type9_native_receipt;
  if (!captured && !main_base_person_contact::native_person_allocation_authenticates(store, request.source_id)) {
    return std::unexpected(Error{.kind = Kind::SourceTypeMismatch, .id = request.source_id, .entity_type = source->entity_type});
  }
  // A source already in the conversion queue is refused, so that one person cannot be turned into
  // two workers.
  if (std::ranges::find(store.main_base_conversion_queue, request.source_id) != store.main_base_conversion_queue.end()) {
    return std::unexpected(of(Kind::SourceDestroyAlreadyPending, request.source_id));
  }
  const entity::Entity* base = store.find_entity(request.main_base_id);
  if (base == nullptr || base->entity_type != MAIN_BASE_TYPE || base->live != 1) {
    return std::unexpected(of(Kind::MainBaseUnavailable, request.main_base_id));
  }

  const entity::EntityTypeRuntimeMetadata* metadata = metadata_of(store, type);
  if (metadata == nullptr) return std::unexpected(of(Kind::ScientistMetadataUnavailable));
  if (!metadata->initializer || metadata->initializer->behavior_choices.empty()) {
    return std::unexpected(of(Kind::ScientistInitializerUnavailable));
  }
  // The construction keeps the worker's runtime, which only a worker's own
  // record admits: another record is refused while the person still stands.
  // A scientist's record is judged last, once its rows have been read.
  const bool own_record = intro2_type8::validate_worker_metadata(type, *metadata).has_value();
  const Error not_own_record =
      constructor(entity::MainBaseScientistSpawnError::of(entity::MainBaseScientistSpawnError::Kind::NativeWorkerPublication));
  if (type != SCIENTIST_TYPE && !own_record) return std::unexpected(not_own_record);

  PreparedFirstWorldMainBaseReplacement prepared;
  prepared.request = request;
  prepared.rows = metadata->initializer->behavior_choices;
  // The surface relation is taken at the requested spawn position, while the job search and set-up
  // below use the birth position derived from it.
  prepared.surface_relation = surface_relation(terrain, request.spawn_position, tick, store);
  auto birth = entity::type8_scientist_birth_position_raw(store.type_metadata, type, request.spawn_position, terrain);
  if (!birth) return std::unexpected(constructor(birth.error()));
  prepared.birth_position = *birth;

  if (prepared.rows.size() > MAX_ROWS) {
    return std::unexpected(selection(SelectionKind::TooManyChoices, static_cast<std::uint32_t>(prepared.rows.size())));
  }
  // This has to run before effective_weights, which would read an unsupported rule as the job
  // rule.
  for (const entity_behavior::BehaviorChoice& row : prepared.rows) {
    if (row.weight_rule != RULE_ALWAYS && row.weight_rule != RULE_JOB_NEARBY) {
      return std::unexpected(selection(SelectionKind::UnsupportedWeightRule, row.weight_rule));
    }
  }
  auto nearby = job_nearby_flag(store, *metadata, request.source_id, prepared.birth_position);
  if (!nearby) {
    return std::unexpected(Error{.kind = Kind::BehaviorSelection, .selection = {SelectionKind::JobNearby, 0, nearby.error()}});
  }
  prepared.job_nearby = *nearby;

  auto weights = effective_weights(prepared.rows, prepared.job_nearby);
  if (!weights) return std::unexpected(weights.error());
  // The sum is 64 bits wide, so eight large 32-bit weights cannot overflow it.
  std::int64_t sum = 0;
  bool wander = false;
  bool go_to_job = false;
  for (std::size_t i = 0; i < weights->size(); ++i) {
    sum += (*weights)[i];
    if ((*weights)[i] == 0) continue;
    const std::uint32_t program = prepared.rows[i].behavior_class_id;
    // A worker starts by wandering or going to a job; a row that could pick
    // anything else is refused while the person still stands.
    if (program != WANDER_NEAR && program != GO_TO_JOB) {
      entity::MainBaseScientistSpawnError e =
          entity::MainBaseScientistSpawnError::of(entity::MainBaseScientistSpawnError::Kind::UnsupportedScientistBehaviorClass);
      e.behavior_class_id = static_cast<std::uint8_t>(program);
      return std::unexpected(constructor(e));
    }
    wander = wander || program == WANDER_NEAR;
    go_to_job = go_to_job || program == GO_TO_JOB;
  }
  // Weights are not negative by now, so this means a sum of 0: for example, when all rows need a
  // nearby job and there is none.
  if (sum <= 0) return std::unexpected(of(Kind::NoBehaviorSelected));
  // Wandering needs a known, present propulsion record and a suitable topology. It is tested
  // whenever a wander row could win the roll, even if a job row is more likely.
  if (wander) {
    const auto* drive = metadata->propulsion.known_value();
    if (drive == nullptr || !*drive || !entity::wander_near_topology(*metadata)) {
      return std::unexpected(
          constructor(entity::MainBaseScientistSpawnError::of(entity::MainBaseScientistSpawnError::Kind::WanderNearSubARuntimeUnavailable)));
    }
  }
  if (go_to_job) {
    auto setup = go_to_job_setup(store, *metadata, type, prepared.birth_position);
    if (!setup) {
      entity::MainBaseScientistSpawnError e =
          entity::MainBaseScientistSpawnError::of(entity::MainBaseScientistSpawnError::Kind::GoToJobSetup);
      e.go_to_job = {static_cast<std::uint32_t>(setup.error().kind), setup.error().id};
      return std::unexpected(constructor(e));
    }
    // The kind says that going to a job is possible, not that it was chosen: with a wander row of
    // positive weight beside it, the later roll may still pick wandering.
    prepared.kind = PreparedFirstWorldMainBaseReplacement::Kind::WorkerGoingToJob;
  }
  // Only a scientist can be refused here; other types with a foreign record were turned away
  // above.
  if (!own_record) return std::unexpected(not_own_record);
  return prepared;
}

// Picks the first row whose running total exceeds a threshold scaled from the random draw. With
// weights {3, 1}, high bits of 0x8000 give threshold 2 and row 0, and 0xC000 gives 3 and row 1. A
// row of weight 0 never wins, since it leaves the running total as it was. The weights must not be
// negative.
std::optional<std::size_t> pick_behavior(std::span<const std::int32_t> weights, qel_formats::world_random::WorldRandom& random) {
  std::int64_t total = 0;
  for (const std::int32_t w : weights) total += w;
  // The cap keeps the product below within 32 bits: 65535 * 32767 is less than 2^31. It also means
  // that rows starting at a running total of 32767 or more cannot be reached.
  const auto sum = static_cast<std::uint32_t>(std::min<std::int64_t>(total, WEIGHT_CAP));
  // One number is drawn even if the weights are empty or all 0, so the generator moves on by one
  // step in each call.
  const std::uint32_t state = random.next();
  const std::uint32_t threshold = ((state >> 16) * sum) >> 16;
  std::uint32_t running = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    running += static_cast<std::uint32_t>(weights[i]);
    if (running > threshold) return i;
  }
  // Reached only when the weights add up to 0, because the threshold is always less than a
  // positive sum.
  return std::nullopt;
}

// Carries out a prepared replacement and returns the new worker's id. Nothing is returned on
// failure: each unmet condition stops the program, so `prepared` must come from a successful
// prepare call whose facts still hold.
std::uint32_t construct_prepared_worker(entity::EntityManager& store, const qel_formats::terrain::TerrainGrid* terrain,
                                        const PreparedFirstWorldMainBaseReplacement& prepared,
                                        entity::WorldFxAccess world_fx) {
  const std::uint32_t type = prepared.request.replacement_type;
  if (!entity::preflight_main_base_scientist_append(store, prepared.request.source_id, prepared.request.main_base_id)) {
    qel_core::fatal_stop("replacement source destruction and live Main Base precede104B0");
  }
  const entity::EntityTypeRuntimeMetadata* metadata = metadata_of(store, type);
  if (metadata == nullptr) qel_core::fatal_stop("worker metadata was preflighted");
  // The start record is used twice, for building the body and for the runtime retained under the
  // worker's id, so it is made once and kept.
  const entity::NativeWorkerBodyStart start = entity::begin_type8_body_construction(store, type, world_fx);

  // The rules are tested again before effective_weights, which does not tell an unknown rule from
  // the job rule.
  for (const entity_behavior::BehaviorChoice& row : prepared.rows) {
    if (row.weight_rule == RULE_ALWAYS || row.weight_rule == RULE_JOB_NEARBY) continue;
    if (row.weight_rule == 2 || (row.weight_rule >= 5 && row.weight_rule <= 12)) {
      qel_core::fatal_stop("internal error: entered unreachable code: the prepared rule set is bounded");
    }
    qel_core::fatal_stop("prepared behavior records stay valid through local apply");
  }
  // The weights come from the stored rows and the stored job flag, so a job that filled up after
  // the prepare stage does not change the odds.
  const auto weights = effective_weights(prepared.rows, prepared.job_nearby);
  if (!weights) qel_core::fatal_stop("prepared behavior records stay valid through local apply");
  // The roll draws from the same generator that the job commit below receives. Moving it after the
  // commit would change the sequence and with it the outcome of a repeated run.
  const std::optional<std::size_t> chosen = pick_behavior(*weights, world_fx.random);
  if (!chosen) qel_core::fatal_stop("positive prepared weights always select one behavior");
  const std::uint32_t class_id = prepared.rows[*chosen].behavior_class_id;
  const entity_behavior::BehaviorProgram* program = class_id < 256 ? entity_behavior::behavior_program(class_id) : nullptr;
  if (program == nullptr) qel_core::fatal_stop("prepared behavior records stay valid through local apply");
  if (class_id != WANDER_NEAR && class_id != GO_TO_JOB) {
    qel_core::fatal_stop("internal error: entered unreachable code: the supported native worker behavior set was checked above");
  }
  auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
  if (!context) qel_core::fatal_stop("prepared replacement prerequisites stay valid through local apply");

  // Whether a surface relation exists is passed apart from its value, because 0 is a real answer,
  // level with the surface.
  auto built = entity::build_native_worker_body(
      store, {prepared.surface_relation.has_value(), prepared.surface_relation.value_or(0), program, *chosen, terrain,
              start, type, prepared.birth_position});
  if (!built) qel_core::fatal_stop("prepared replacement prerequisites stay valid through local apply");
  entity::Entity& body = built->entity;
  // Two levels are tested: the runtime value must be known, and the drive inside it must be
  // present. The pointer leads into `body`, so it may be used only until the body is moved into
  // the store.
  auto* drive = body.propulsion_runtime.known_value();
  if (drive == nullptr || !*drive) qel_core::fatal_stop("prepared replacement prerequisites stay valid through local apply");

  if (class_id == GO_TO_JOB) {
    // The plan is made afresh from the store's present entities, since jobs may have changed after
    // the prepare stage; the earlier plan was not kept.
    auto setup = go_to_job_setup(store, *metadata, type, built->birth_position);
    if (!setup) qel_core::fatal_stop("prepared replacement prerequisites stay valid through local apply");
    // The plan must have the expected shape, two cleared slots and then a published task, before
    // any of it is committed to the body.
    if (!std::holds_alternative<go_to_job::ClearSlot>(setup->first_action)) {
      qel_core::fatal_stop("internal error: entered unreachable code: private Go-To-Job plan changed its first action");
    }
    if (!std::holds_alternative<go_to_job::ClearSlot>(setup->second_action)) {
      qel_core::fatal_stop("internal error: entered unreachable code: private Go-To-Job plan changed its second action");
    }
    if (!std::holds_alternative<go_to_job::Publish>(setup->final_action)) {
      qel_core::fatal_stop("internal error: entered unreachable code: private Go-To-Job plan changed its final action");
    }
    go_to_job::commit_go_to_job_plan(*setup, body.actor_tasks, world_fx.random, **drive);
  } else {
    // Wander near the birth place at the type's base speed.
    body.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
    body.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
    OrdinaryType9WanderTaskState wander;
    wander.private_state.direction = 1;
    // The target starts at the birth place itself. Wander positions are signed, so an x of 0xC000
    // is stored as -16384.
    wander.private_state.target_position_raw = {static_cast<std::int16_t>(built->birth_position.x), built->birth_position.y,
                                                static_cast<std::int16_t>(built->birth_position.z)};
    body.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary,
        actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::OrdinaryType9Wander>(
            wander));
    (*drive)->target_speed_raw =
        entity::RetailRuntimeValue<std::int32_t>::known(go_to_job::SubADescriptorWords::of(*metadata).target_speed_base_raw);
  }
  body.behavior_context =
      entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*context));
  // The worker is linked to the Main Base of the request as its owner.
  body.owner_link = {entity::OwnerLink::LINKED, prepared.request.main_base_id};
  body.birth_position = built->birth_position;
  // Runs after both branches have filled the task slots and the behavior context is in place, so
  // the walk is prepared on a body that already has its task.
  type8_go_to_job_production::prepare_worker_walk(body, *metadata);

  // A fresh id: a counter of 0 is taken as 1, and the counter skips 0 when it wraps.
  if (store.next_entity_id == 0) store.next_entity_id = 1;
  const std::uint32_t id = store.next_entity_id;
  body.id = id;
  // The worker keeps its type-8 runtime under the lease of its id.
  if (!intro2_type8::retain_converted_worker(store.actor_lease(id), body, *metadata, start)) {
    qel_core::fatal_stop("prepared replacement prerequisites stay valid through local apply");
  }
  // The counter moves past the id before the body enters the store, so the next birth cannot take
  // the same one.
  store.advance_next_entity_id_past(id);
  store.append_live_entity(std::move(body));
  if (store.find_entity(id) == nullptr) qel_core::fatal_stop("the replacement was just tail-appended");
  return id;
}

}  // namespace qel_game::main_base_conversion_runtime
