/*
 * Chooses a worker's root behaviour, installs it and completes the worker's birth. `plan_root`
 * gathers the job evidence without writing to the worker; `apply_root` draws a row by weight,
 * installs its program and publishes the root task. Births check the request, seat the body, apply
 * a plan and end in `retain_native_type8_runtime`, which writes the birth record that `take_birth`
 * reads later. An authored birth plans after seating and draws from the world's effects, while a
 * captured one gets its plan from the caller and carries a bare generator through effects of its
 * own. `reselect` runs plan and apply again for a living worker and returns the adopted owner.
 */
#include "qel_game/families/intro2_type8/root.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/common/preceding_store.hpp"
#include "qel_game/families/ordinary_type9/job_nearby.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_wander_application.hpp"

namespace qel_game::intro2_type8 {

namespace {

Type86Block fail(std::string_view text) { return Type86Block::runtime(text); }

// The job candidates a born worker's root choice reads, in store order: one
// of every preceding entity, or, when they are a lent store's whole list, of
// those the screening of the worker's job box reads (every other one only
// passes the screening by).
std::vector<JobCandidate> birth_job_candidates(std::span<const entity::Entity> preceding,
                                               const entity::EntityTypeRuntimeMetadata& metadata,
                                               std::array<std::uint16_t, 3> position_raw) {
  std::vector<JobCandidate> candidates;
  const preceding_store::StoreLoan* loan = preceding_store::StoreLoan::of(preceding);
  // The screening yields positions in the store, which serve as indices into `preceding` below.
  // That holds only when the store's columns are as long as the span, so a span over part of the
  // store takes the full list instead.
  if (loan != nullptr && metadata.initializer && loan->store().raw_positions().size() == preceding.size() &&
      loan->store().capability_search_words().size() == preceding.size()) {
    std::vector<std::uint32_t> positions;
    job_nearby::job_screening_positions(loan->store(), position_raw,
                                        static_cast<std::int32_t>(metadata.initializer->raw_dword_at_0xc8), positions);
    candidates.reserve(positions.size());
    for (const std::uint32_t p : positions) candidates.push_back(native_type86::job_candidate(preceding[p]));
    return candidates;
  }
  // Without a matching loan every preceding entity becomes a candidate. The plan should come out
  // the same either way, and checked builds compare the two in `publish_authored_type8`.
  candidates.reserve(preceding.size());
  for (const entity::Entity& other : preceding) candidates.push_back(native_type86::job_candidate(other));
  return candidates;
}

// A row's weight factor: kind 1 counts once, kind 13 by the job evidence.
std::expected<std::int32_t, Type86Block> factor(std::uint32_t kind, const RootPlan& plan) {
  // Canonical metadata carries just the kinds 1 and 13, and `plan_root` has refused anything else.
  // With a vacancy the evidence is 1 and the job row keeps its weight; without one it is 0 and the
  // job row contributes nothing beside the Wander row.
  switch (kind) {
    case 1: return 1;
    case 13: return plan.job_evidence;
    case 2:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12: qel_core::fatal_stop("internal error: entered unreachable code: exact worker rules");
    default: return std::unexpected(fail("root selection"));
  }
}

}  // namespace

std::expected<RootPlan, Type86Block> plan_root(const entity::Entity& worker,
                                               const entity::EntityTypeRuntimeMetadata& metadata,
                                               std::span<const JobCandidate> candidates,
                                               std::array<std::uint16_t, 3> position_raw) {
  // This validation also guarantees the initializer, so the stop on the next line marks a state
  // that cannot be reached from here.
  if (auto valid = validate_worker_metadata(worker.entity_type, metadata); !valid) return std::unexpected(valid.error());
  if (!metadata.initializer) qel_core::fatal_stop("internal error: entered unreachable code: worker initializer");
  const std::uint32_t reach = metadata.initializer->raw_dword_at_0xc8;
  guard_location_owner::acquisition::GuardLocationEntityRef seeker =
      guard_location_owner::acquisition::guard_location_entity_ref(worker);
  // The caller's position replaces the one taken from the worker, so the evidence is measured from
  // exactly the point passed in.
  seeker.position_raw = position_raw;
  RootPlan plan;
  plan.entity_id = worker.id;
  plan.entity_type = worker.entity_type;
  // The result has two levels: an error ends the plan, while a plain false is an ordinary answer
  // meaning no vacancy.
  auto vacancy = native_type86::job_nearby_evidence(seeker, candidates, reach);
  if (!vacancy) return std::unexpected(vacancy.error());
  // The setup is gathered only with a vacancy, which ties `go_to_job` to a `job_evidence` of 1.
  // `apply_root` relies on that tie and stops fatally when the job class is picked without a
  // setup.
  if (*vacancy) {
    auto setup = native_type86::go_to_job_evidence(metadata, seeker, candidates, reach);
    if (!setup) return std::unexpected(setup.error());
    plan.go_to_job = std::move(*setup);
  }
  plan.job_evidence = *vacancy ? 1 : 0;
  return plan;
}

// Expects a plan made by `plan_root` from the same metadata, since the full validation is not
// repeated here. The order is pick, check, install, publish.
std::expected<SelectedRoot, Type86Block> apply_root(entity::Entity& worker,
                                                    const entity::EntityTypeRuntimeMetadata& metadata,
                                                    const RootPlan& plan, world_fx::WorldFx& world_fx) {
  if (!metadata.initializer) qel_core::fatal_stop("internal error: entered unreachable code: worker initializer");
  const auto& rows = metadata.initializer->behavior_choices;
  // The pick may advance the generator, and the checks below come after it. A refusal can
  // therefore leave the random sequence moved on; `publish_worker_body` puts it back for its
  // callers.
  const std::expected<native_type86::WeightedPick, Type86Block> choice = native_type86::pick_weighted_choice(
      rows, [&](std::uint32_t rule) { return factor(rule, plan); }, world_fx);
  if (!choice) return std::unexpected(choice.error());
  const native_type86::WeightedPick& picked = *choice;
  // A pick can succeed and still carry no row; there is then no class to look up, so it is refused
  // before the index is used.
  if (!picked.row) return std::unexpected(fail("empty root"));
  const entity_behavior::BehaviorProgram* program = native_type86::root_program(rows[*picked.row].behavior_class_id);
  if (program == nullptr) return std::unexpected(fail("root selection"));
  if (program->class_id != WANDER_CLASS && program->class_id != GO_TO_JOB_CLASS) {
    qel_core::fatal_stop("internal error: entered unreachable code: exact worker classes");
  }
  // The root's own checks run before its context is written.
  if (program->class_id == WANDER_CLASS && !native_type86::has_sub_a_descriptor(metadata)) {
    return std::unexpected(fail("Sub-A descriptor"));
  }
  if (program->class_id == GO_TO_JOB_CLASS) {
    if (!plan.go_to_job) qel_core::fatal_stop("selected class54 was preflighted");
    // The setup was gathered from the position and surroundings of one entity, so a plan made for
    // another worker is refused. A Wander root uses nothing of the setup and skips this test.
    if (plan.entity_id != worker.id) return std::unexpected(fail("Sub-A"));
  }
  // Both roots need these two runtimes, so they are looked up before the program is installed. A
  // worker lacking either one is refused with its context unwritten.
  if (native_type86::person_sub_a(worker) == nullptr) return std::unexpected(fail("Sub-A"));
  if (native_type86::person_sub_i(worker) == nullptr) return std::unexpected(fail("Sub-I"));
  // From here on the worker itself is changed, and a later refusal does not take the installed
  // program back in this function.
  if (auto installed = native_type86::install_root_program(worker, *program); !installed) {
    return std::unexpected(installed.error());
  }
  // The draws' log is kept between choices, so a choice allocates nothing
  // once the log has grown to its size.
  thread_local std::vector<std::uint16_t> draws;
  // The vector outlives the call, so the draws of the previous choice have to go first; clearing
  // keeps its capacity.
  draws.clear();
  const native_type86::DrawContext context{world_fx, draws};
  // `*plan.go_to_job` is dereferenced only for the job class, whose setup was tested above.
  const std::expected<void, Type86Block> published =
      program->class_id == WANDER_CLASS
          ? native_type86::apply_wander(worker, true, native_type86::speed_base(metadata), context)
          : native_type86::apply_go_to_job(worker, *plan.go_to_job, context);
  if (!published) return std::unexpected(published.error());
  return SelectedRoot{program, *picked.row};
}

std::expected<SelectedRoot, Type86Block> apply_root(entity::Entity& worker,
                                                    const entity::EntityTypeRuntimeMetadata& metadata,
                                                    const RootPlan& plan, qel_formats::world_random::WorldRandom& random) {
  // The world's effects do not exist yet: the draws go through effects of
  // their own, carrying the generator in and out.
  auto scratch = std::make_unique<world_fx::WorldFx>();
  scratch->random = random;
  auto selected = apply_root(worker, metadata, plan, *scratch);
  // The generator is written back before the result is looked at, so a refused choice hands back
  // an advanced generator as well.
  random = scratch->random;
  return selected;
}

// Compares a freshly constructed worker with its profile, before its first frame: health must
// still be the full starting value, for type 8 that is 1500. The seed stands twice in the record,
// once on its own and once in the Sub-D owner, and both copies must agree.
std::expected<void, Type86Block> validate_native_components(const entity::Entity& worker,
                                                            const entity::EntityTypeRuntimeMetadata& metadata,
                                                            const native_type86::NativeComponentRecord& r) {
  const auto profile = profile_of_type(worker.entity_type);
  if (!profile) return std::unexpected(fail("worker entity type"));
  const WorkerProfileValues& p = profile_values(*profile);
  const bool record = r.sub_d_word == 0 && r.sub_d_half == 0 &&
                      r.steering_divisor == static_cast<std::uint32_t>(p.steering_divisor) && r.forward_probe == 128 &&
                      r.lateral_probe == 64 && r.classifier_bytes == std::array<std::uint8_t, 4>{0, 0, 23, 0} &&
                      r.sub_d_seed == r.sub_d_owner.seed;
  // Each pointer is null while its value is not known, so the tests below ask for a known value
  // first and then for its content. A known but empty Sub-A or Sub-I runtime is refused too.
  const auto* health = worker.health_state.known_value();
  const auto* sub_a = worker.propulsion_runtime.known_value();
  const auto* sub_i = worker.actor_animation_runtime.known_value();
  const bool runtimes = health != nullptr && *health == p.health && sub_a != nullptr && sub_a->has_value() &&
                        sub_i != nullptr && sub_i->has_value();
  if (!record || !runtimes ||
      !ordinary_type9_root_wander_application::animation_matches_metadata(worker.actor_animation_runtime, metadata)) {
    return std::unexpected(fail("native Type8 components"));
  }
  return {};
}

std::expected<void, Type86Block> retain_native_type8_runtime(entity::Entity& e, std::uint64_t identity, std::uint32_t id,
                                                             const entity::EntityTypeRuntimeMetadata& m,
                                                             const native_type86::NativeComponentRecord& r) {
  if (auto valid = validate_worker_metadata(e.entity_type, m); !valid) return std::unexpected(valid.error());
  if (auto valid = intro2_type8::validate_native_components(e, m, r); !valid) return std::unexpected(valid.error());
  // The graph exists once a root has been installed and its task published, so this function has
  // to come after `apply_root`.
  const auto graph = Intro2Type8Owner::published_graph(e);
  if (!graph) return std::unexpected(fail("completed native Type8 graph"));
  const WorkerProfileValues& p = profile_values(*profile_of_type(e.entity_type));
  // Each slot must hold the profile's model; an empty slot compares unequal and fails.
  const bool models = std::ranges::all_of(e.model_slots, [&](const auto& slot) { return slot == p.model; });
  // A worker that already has a record is refused, so a birth cannot be recorded over an earlier
  // one. An Exploding root is no valid start either, although `published_graph` can report it.
  if (e.live != 1 || e.id != id || !models || e.capability_flags != 5124 || e.intro2_type8_runtime ||
      graph->kind == TaskKind::Exploding || !native_type86::retained_body_holds(e, r)) {
    return std::unexpected(fail("completed native Type8 allocation"));
  }
  // The refusals are all behind this point; from here the worker is prepared and its record
  // written without a further way out.
  native_type86::prepare_first_frame(e);
  Intro2Type8Runtime runtime;
  runtime.allocation = {identity, id};
  runtime.profile = *profile_of_type(e.entity_type);
  runtime.entity_id = id;
  runtime.spawn_index = native_type86::authored_spawn_index(e);
  const entity::RawPosition anchor = entity::RawPosition::from_packed(e.position_raw());
  // The cast keeps the low 16 bits of y, so a y of -1 is stored as 0xFFFF.
  runtime.anchor_raw = {anchor.x, static_cast<std::uint16_t>(anchor.y), anchor.z};
  runtime.model_slots = e.model_slots;
  runtime.sub_d_seed = r.sub_d_seed;
  // A captured birth passes through here too and replaces this origin once the function has
  // returned.
  runtime.origin = Type8ConstructionOrigin::Native;
  // Task id and context together identify the graph the birth published. `take_birth` compares the
  // worker with them, so a Primary task replaced in the meantime is noticed.
  runtime.birth_task_id = graph->task_id;
  runtime.birth_context = graph->context;
  runtime.birth_pending = true;
  e.intro2_type8_runtime = std::move(runtime);
  return {};
}

std::expected<void, Type86Block> publish_authored_type8(const native_type86::AuthoredType86Birth& q,
                                                        world_fx::WorldFx& world_fx) {
  entity::Entity& e = *q.entity;
  const entity::EntityTypeRuntimeMetadata& m = *q.metadata;
  if (auto valid = validate_worker_metadata(e.entity_type, m); !valid) return std::unexpected(valid.error());
  const WorkerProfileValues& p = profile_values(*profile_of_type(e.entity_type));
  // The persons' seat and request checks read these values of a worker.
  const native_type86::ProfileValues seat{p.entity_type, p.model, 5124, p.job_reach, 0};
  // The tests from here to the seating come before anything is written, so a request that fails
  // one of them leaves the entity as it was.
  if (e.intro2_type8_runtime || !native_type86::authored_request_holds(q, seat)) return std::unexpected(fail("authored Type8 birth"));
  // A single bit outside the surface mask refuses the birth; no bits at all is accepted.
  if ((q.surface_bits & ~entity::state_bit::SURFACE_BITS) != 0) return std::unexpected(fail("constructor surface bits"));
  if (auto valid = intro2_type8::validate_native_components(e, m, q.components); !valid) return std::unexpected(valid.error());
  if (!native_type86::unconsumed_sub_a(e)) return std::unexpected(fail("unconsumed native Type8 Sub-A constructor"));
  native_type86::seat_authored_person(q, seat, world_fx);

  // The position is read after the seating, so the job search starts from where the seated worker
  // stands. The same raw triple feeds the screening and the plan, which keeps both on one point.
  const entity::RawPosition at = entity::raw_position(e);
  const std::array<std::uint16_t, 3> seat_raw{at.x, static_cast<std::uint16_t>(at.y), at.z};
  auto plan = plan_root(e, m, birth_job_candidates(q.preceding, m, seat_raw), seat_raw);
#ifndef NDEBUG
  // Checked builds hold the plan over the screened candidates to the plan over every entity's.
  if (preceding_store::StoreLoan::of(q.preceding) != nullptr) {
    std::vector<JobCandidate> every;
    for (const entity::Entity& other : q.preceding) every.push_back(native_type86::job_candidate(other));
    // The comparison covers refusals as well as plans, so a screening that only changed the error
    // would stop the program too.
    if (plan != plan_root(e, m, every, seat_raw)) {
      qel_core::fatal_stop("a born worker's root plan over the screened candidates disagrees with the plan over all");
    }
  }
#endif
  if (!plan) return std::unexpected(plan.error());
  auto selected = apply_root(e, m, *plan, world_fx);
  if (!selected) return std::unexpected(selected.error());
  // The selection is stored as row index and program, so it records which of the two rows was
  // drawn as well as the behaviour.
  e.initial_behavior = entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection>::known(
      entity_behavior::BehaviorSelection{selected->row, selected->program});
  return retain_native_type8_runtime(e, q.allocation_identity, q.entity_id, m, q.components);
}

std::expected<void, Type86Block> publish_worker_body(const native_type86::AuthoredPersonRecord& record,
                                                     world_fx::WorldFx& world_fx) {
  // A body of another record is refused before the persons' seat writes
  // anything into it.
  if (auto valid = validate_worker_metadata(record.entity.entity_type, record.metadata); !valid) {
    return std::unexpected(valid.error());
  }
  native_type86::NativeComponentRecord components;
  // One above `ABSENT_KIND` keeps the owner record from reading as absent.
  components.sub_d_owner.kind = native_type86::Type86SubDOwnerRecord::ABSENT_KIND + 1;
  auto request = native_type86::prepare_authored_person(record, components);
  if (!request) return std::unexpected(request.error());
  // The generator is copied before the birth can draw from it and restored on a refusal, so a body
  // that was not born leaves the world's random sequence unmoved. Only the generator is put back;
  // writes to the entity are not undone here.
  const qel_formats::world_random::WorldRandom generator = world_fx.random;
  auto born = publish_authored_type8(*request, world_fx);
  if (!born) world_fx.random = generator;
  return born;
}

// The plan comes from the caller, so its evidence must belong to this worker; for a job root
// `apply_root` compares the entity ids. Apart from that the steps follow the authored birth, with
// seeds supplied from outside.
std::expected<void, Type86Block> publish_captured_intro2_type8(const CapturedType8Birth& birth, const RootPlan& plan,
                                                               qel_formats::world_random::WorldRandom& random) {
  entity::Entity& e = birth.entity;
  const entity::EntityTypeRuntimeMetadata& m = birth.metadata;
  if (auto valid = validate_worker_metadata(e.entity_type, m); !valid) return std::unexpected(valid.error());
  const WorkerProfileValues& p = profile_values(*profile_of_type(e.entity_type));
  native_type86::NativeComponentRecord components;
  components.sub_d_owner.kind = native_type86::Type86SubDOwnerRecord::ABSENT_KIND + 1;
  auto request = native_type86::prepare_authored_person({.entity = e,
                                                         .metadata = m,
                                                         .terrain = birth.terrain,
                                                         .preceding = birth.preceding,
                                                         .allocation_identity = birth.allocation_identity,
                                                         .entity_id = e.id,
                                                         .surface_bits = birth.surface_bits,
                                                         .initializer_set = birth.initializer_set,
                                                         .sub_d = birth.sub_d},
                                                        components);
  if (!request) return std::unexpected(request.error());
  // The opening's camp places give the seeds, not the steering slots.
  request->components.sub_d_owner.seed = birth.sub_d_seed;
  // Both copies of the seed are set, because the validation that follows refuses a record whose
  // two seeds differ. The seed then goes into the birth record, where authentication weighs it
  // against the spawn index: spawn 15, for instance, needs seed 14.
  request->components.sub_d_seed = birth.sub_d_seed;
  if (auto valid = intro2_type8::validate_native_components(e, m, request->components); !valid) {
    return std::unexpected(valid.error());
  }
  if (!native_type86::unconsumed_sub_a(e)) return std::unexpected(fail("unconsumed native Type8 Sub-A constructor"));
  // The world's effects do not exist yet: the draws go through effects of
  // their own, carrying the generator in and out.
  auto scratch = std::make_unique<world_fx::WorldFx>();
  scratch->random = random;
  // Seating and root choice share the scratch effects, so whatever the seating draws comes before
  // the root's draws in one sequence.
  native_type86::seat_authored_person(*request, {p.entity_type, p.model, 5124, p.job_reach, 0}, *scratch);
  auto selected = apply_root(e, m, plan, *scratch);
  // Copied back before the refusal test, so the caller's generator reflects the draws even when no
  // root was applied.
  random = scratch->random;
  if (!selected) return std::unexpected(selected.error());
  e.initial_behavior = entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection>::known(
      entity_behavior::BehaviorSelection{selected->row, selected->program});
  if (auto kept = retain_native_type8_runtime(e, birth.allocation_identity, e.id, m, request->components); !kept) {
    return std::unexpected(kept.error());
  }
  // This must follow the retaining call, which creates the record and marks it Native. With the
  // captured origin in place, authentication also holds the worker to its spawn record's seed.
  e.intro2_type8_runtime->origin = Type8ConstructionOrigin::CapturedIntro2;
  // What the construction records for the scheduler's birth adoption.
  e.pending_birth = ActorLease{birth.allocation_identity, e.id};
  return {};
}

std::expected<Intro2Type8Owner, Type86Block> reselect(entity::EntityManager& store, std::uint32_t entity_id,
                                                      world_fx::WorldFx& world_fx) {
  entity::Entity* worker = store.find_entity(entity_id);
  if (worker == nullptr) return std::unexpected(fail("entity"));
  // The type number indexes the metadata table directly, so a type beyond its end is refused
  // before the row is read.
  if (worker->entity_type >= store.type_metadata.size()) return std::unexpected(fail("metadata"));
  // The type table does not change within a frame: the choice reads its row in place.
  const entity::EntityTypeRuntimeMetadata& metadata = std::as_const(store.type_metadata)[worker->entity_type];
  // The candidates' list is kept between reselections (it only grows with
  // the store), so a reselection allocates nothing in a running level.
  thread_local std::vector<JobCandidate> candidates;
  // The list keeps its capacity from the last call but must not keep its entries, which describe
  // entities as they stood then.
  candidates.clear();
  candidates.reserve(store.entities().size());
  // Unlike a birth, which sees just the preceding entities, a reselection offers every entity of
  // the store, the worker itself included.
  for (const entity::Entity& e : store.entities()) candidates.push_back(native_type86::job_candidate(e));
  const entity::RawPosition at = entity::raw_position(*worker);
  auto plan = plan_root(*worker, metadata, candidates, {at.x, static_cast<std::uint16_t>(at.y), at.z});
  if (!plan) return std::unexpected(plan.error());
  if (auto applied = apply_root(*worker, metadata, *plan, world_fx); !applied) return std::unexpected(applied.error());
  // The owner is read back from the worker after the new root is published, so it carries the new
  // task id and context. Adoption leaves `birth_pending` alone, and a worker that fails
  // authentication ends here as "root publication".
  auto owner = Intro2Type8Owner::adopt_published(*worker);
  if (!owner) return std::unexpected(fail("root publication"));
  return std::move(*owner);
}

}  // namespace qel_game::intro2_type8
