/*
 * Translates the construction's job candidates and plans into the forms the job scan, Go To Job
 * and Wander code take, and their answers back again. The scan and the walk plan only read, and
 * both go through the same candidate and reach conversions, so they judge a job on the same
 * values. The two apply functions then write the body's tasks, its drive, the suffix word and the
 * random state. Retaining the worker seats its runtimes and record, and marks its birth pending
 * last.
 */
#include "qel_game/families/intro2_type8/converted_worker.hpp"

#include <algorithm>
#include <vector>

#include "qel_game/families/intro2_type8/root.hpp"
#include "qel_game/families/native_type86/birth.hpp"
#include "qel_game/families/ordinary_type9/job_nearby.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_initializer.hpp"

namespace qel_game::intro2_type8 {

namespace {

// The job code takes y as an unsigned word, so a negative height crosses as its bit pattern: -2
// becomes 0xFFFE.
job_nearby::RawJobPosition converted_job_position(entity::RawPosition at) {
  return {at.x, static_cast<std::uint16_t>(at.y), at.z};
}

// A construction's staffing tag is the scan's capacity tag: 0 no staff
// record, 1 a record whose count and capacity are read, 2 one that cannot be.
job_nearby::JobNearbyCandidate converted_scan_candidate(const entity::JobCandidate& c) {
  return {c.staffing_tag, static_cast<std::int32_t>(c.current_scientists), static_cast<std::int32_t>(c.scientist_capacity),
          c.entity_id, {c.first_flags, c.second_flags}, converted_job_position(c.position)};
}

// Built on the scan's conversion so that tag, count, limit, id, flags and position cannot differ
// between the two views; the job class word is what the walk adds.
go_to_job::GoToJobCandidate converted_walk_candidate(const entity::JobCandidate& c) {
  const job_nearby::JobNearbyCandidate s = converted_scan_candidate(c);
  return {0, c.job_class_word, s.capacity_tag, s.count, s.limit, s.id, s.state, s.position_raw};
}

// Metadata without an initializer gives a reach of 0. The raw dword is reinterpreted as signed, so
// 0xFFFFFFFF would read as -1.
std::int32_t converted_job_reach(const entity::EntityTypeRuntimeMetadata& metadata) {
  return static_cast<std::int32_t>(metadata.initializer ? metadata.initializer->raw_dword_at_0xc8 : 0);
}

// Null covers two cases: the runtime's value is not known, or it is known to be empty. Callers
// test for null before they change the body.
entity::SubAPropulsionRuntime* converted_drive(entity::Entity& body) {
  auto* known = body.propulsion_runtime.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}

}  // namespace

entity::JobNearby converted_job_nearby(std::span<const entity::JobCandidate> candidates, bool free_job_ends_scan,
                                       const entity::EntityTypeRuntimeMetadata& metadata, std::uint32_t skip_id,
                                       entity::RawPosition at) {
  std::vector<job_nearby::JobNearbyCandidate> scanned;
  scanned.reserve(candidates.size());
  std::ranges::transform(candidates, std::back_inserter(scanned), converted_scan_candidate);
  const auto found = job_nearby::evaluate_job_nearby(
      {scanned, 0, metadata.capability_flags, skip_id, converted_job_position(at), converted_job_reach(metadata)});
  using Kind = entity::JobNearby::Kind;
  // A scan error is itself a decisive answer and carries the id the scan reported. An unresolved
  // capacity means a closed job; every other error kind counts as an inconsistent candidate.
  if (!found) {
    const bool closed = found.error().kind == job_nearby::JobNearbyErrorKind::CandidateCapacityUnresolved;
    return {closed ? Kind::ClosedJob : Kind::InconsistentCandidate, found.error().id, false};
  }
  // The flag is not given to the scan; it only chooses how a free job is reported. With one in
  // reach, true gives FreeJob with the last field false, while false gives NothingDecisive with
  // the last field true.
  if (*found && free_job_ends_scan) return {Kind::FreeJob, 0, false};
  return {Kind::NothingDecisive, 0, *found};
}

std::expected<go_to_job::GoToJobSetupPlan, entity::GoToJobSetupError> plan_converted_go_to_job(
    std::span<const entity::JobCandidate> candidates, const entity::EntityTypeRuntimeMetadata& metadata,
    std::uint32_t owner_id, entity::RawPosition at, std::uint32_t entity_type) {
  std::vector<go_to_job::GoToJobCandidate> jobs;
  jobs.reserve(candidates.size());
  std::ranges::transform(candidates, std::back_inserter(jobs), converted_walk_candidate);
  go_to_job::GoToJobSetupRequest request;
  request.candidates = jobs;
  request.owner_capability_bits = metadata.capability_flags;
  request.sub_a = go_to_job::SubADescriptorWords::of(metadata);
  request.owner_id = owner_id;
  request.owner_position_raw = converted_job_position(at);
  // Only the low 16 bits of the type reach the plan, so 0x10008 would be planned as type 8.
  request.owner_entity_type = static_cast<std::uint16_t>(entity_type);
  request.topology = metadata.topology;
  request.box_radius = converted_job_reach(metadata);
  auto plan = go_to_job::plan_go_to_job_setup(request);
  // The error kind crosses as its plain number, so whoever reads it has to match it against
  // go_to_job's own enumerators.
  if (!plan) return std::unexpected(entity::GoToJobSetupError{static_cast<std::uint32_t>(plan.error().kind), plan.error().id});
  return std::move(*plan);
}

std::expected<void, entity::GoToJobOwnerMismatch> apply_converted_go_to_job(
    const go_to_job::GoToJobSetupPlan& plan, entity::Entity& body, std::optional<std::uint16_t>& suffix_word,
    qel_formats::world_random::WorldRandom& random) {
  entity::SubAPropulsionRuntime* drive = converted_drive(body);
  // A missing drive is reported through the same mismatch error as a wrong owner, so the two ids
  // in it can be equal. Returning here comes before the draw, leaving tasks, suffix word and
  // random state as they were.
  if (drive == nullptr) return std::unexpected(entity::GoToJobOwnerMismatch{plan.owner_id, body.id});
  auto applied = plan.apply_with_constructor_effects_and_retirement(body.actor_tasks, body.id, random, *drive, suffix_word);
  if (!applied) {
    return std::unexpected(entity::GoToJobOwnerMismatch{applied.error().planned_owner_id, applied.error().runtime_owner_id});
  }
  return {};
}

void apply_converted_wander(const entity::OrdinaryType9WanderSetupPlan& plan, entity::Entity& body,
                            std::optional<std::uint16_t>& suffix_word, qel_formats::world_random::WorldRandom& random) {
  using ordinary_type9_wander_owner::OrdinaryType9WanderSuffix;
  entity::SubAPropulsionRuntime* drive = converted_drive(body);
  if (drive == nullptr) return;
  // The family's plan holds three steps; a longer plan runs three at a time.
  for (std::size_t first = 0; first < plan.steps.size(); first += 3) {
    // A fresh batch each time round, so no entry carries over from the batch before. Five steps
    // run as entries 0 to 2 and then 0 to 1, with the last entry of the second batch left at its
    // default.
    ordinary_type9_wander_owner::OrdinaryType9WanderSetupPlan steps;
    for (std::size_t i = 0; i < 3 && first + i < plan.steps.size(); ++i) {
      const entity::OrdinaryType9WanderSetupPlan::Step& step = plan.steps[first + i];
      // A publishing step installs a word made from its packed target and the step's sub_a_base;
      // any other step clears its slot and passes 0 as the word.
      steps.entries[i] = step.publish ? OrdinaryType9WanderSuffix{OrdinaryType9WanderSuffix::Action::Install, step.slot,
                                                                  ordinary_type9_wander_owner::wander_suffix_word(
                                                                      step.target.packed(), step.sub_a_base)}
                                      : OrdinaryType9WanderSuffix{OrdinaryType9WanderSuffix::Action::Clear, step.slot, 0};
    }
    // Written only when the batch returns a drawn word, so a later batch without one keeps the
    // earlier word, and a later one with a draw replaces it.
    if (const auto drawn = steps.apply_with_retirement(body.actor_tasks, *drive, random)) suffix_word = *drawn;
  }
}

std::expected<void, Type86Block> retain_converted_worker(std::uint64_t allocation_handle, entity::Entity& body,
                                                         const entity::EntityTypeRuntimeMetadata& metadata,
                                                         const entity::NativeWorkerBodyStart& start) {
  // Refused before the first write, so this path needs no restoring.
  if (!start.birth_descriptor) return std::unexpected(Type86Block::runtime("Sub-D allocation"));
  // The body a person's construction gives a worker, with the steering slot
  // its birth descriptor took.
  native_type86::NativeComponentRecord record;
  // The record must stop counting as absent before the descriptor's allocation is put into it.
  record.sub_d_owner.kind = native_type86::Type86SubDOwnerRecord::ABSENT_KIND + 1;
  native_type86::take_sub_d_allocation(record, *start.birth_descriptor);
  // The mass and the seated runtimes are written before the record can still refuse, so the whole
  // body is copied first and put back on refusal.
  const entity::Entity before = body;
  body.mass = metadata.mass;
  native_type86::seat_person_runtimes(body, metadata);
  native_type86::seat_sub_d(body, record);
  if (auto kept = retain_native_type8_runtime(body, allocation_handle, body.id, metadata, record); !kept) {
    body = before;
    return std::unexpected(kept.error());
  }
  // Left until the record is kept: a refused body never gets a pending birth under this handle.
  entity::record_pending_birth(body, allocation_handle);
  return {};
}

}  // namespace qel_game::intro2_type8
