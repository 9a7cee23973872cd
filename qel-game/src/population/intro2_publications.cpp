/*
 * Turns the construction's requests into calls on the actor families, and turns the families'
 * typed failures back into text. People and workers each take two steps: a read-only look at the
 * earlier entities (evidence for type 9, a root plan for type 8), then a publication that writes
 * the actor. Most other types are a single forwarded call into the ground-family births. The class
 * has no data members, so what one step learns reaches the next only through the caller's
 * arguments. One random generator is passed by reference through the publications, so the order of
 * the calls can decide which draws each actor gets.
 */
#include "qel_game/population/intro2_publications.hpp"

#include <fmt/format.h>

#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/intro2_type66/native.hpp"
#include "qel_game/families/intro2_type8/root.hpp"
#include "qel_game/families/type8_go_to_job/type8_go_to_job_production.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_initial_selection.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_initializer.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_initializer.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_adapter.hpp"
#include "qel_game/families/native_type30/profile.hpp"
#include "qel_game/families/shared_type47/publication.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/population/in_play_construction.hpp"

namespace qel_game::entity {

// Scans copies of candidate data, so neither the person nor the earlier entities are changed. The
// first scan that fails discards the evidence gathered so far and returns the id it stopped at, so
// a caller gets all three counts or none.
std::expected<Intro2NearbyEvidence, std::string> ShippedIntro2Publications::evaluate_intro2_type9_evidence(
    std::span<const Entity> before, const Entity& person, RawPosition at) {
  namespace sel = ordinary_type9_initial_selection;
  // The person's own candidate is built from its stored state and then moved to `at`, so the scans
  // measure from the place being asked about even when the entity holds another position.
  intro2_type9::Candidate own = intro2_type9::candidate(person);
  // Packs x into the low half and y into the high half. The 16-bit cast keeps the bit pattern of a
  // negative y: x = 0x0100 and y = -2 give 0xFFFE0100.
  own.position_xy = std::uint32_t{at.x} | std::uint32_t{static_cast<std::uint16_t>(at.y)} << 16;
  own.position_z = at.z;
  std::vector<intro2_type9::Candidate> candidates;
  // The extra place is for the person itself, which is appended after the earlier entities.
  candidates.reserve(before.size() + 1);
  for (const Entity& e : before) candidates.push_back(intro2_type9::candidate(e));
  candidates.push_back(own);
  Intro2NearbyEvidence evidence;
  // The order here is the order of `evidence.counts`: baddie in 0, player in 1, base in 2.
  // Reordering the rules would silently change what each count means to its readers.
  constexpr sel::FreshLevel1Type9NearbyRule RULES[] = {sel::FreshLevel1Type9NearbyRule::BaddieNearby,
                                                       sel::FreshLevel1Type9NearbyRule::PlayerNearby,
                                                       sel::FreshLevel1Type9NearbyRule::BaseNearby};
  for (std::size_t i = 0; i < std::size(RULES); ++i) {
    const auto scanned = sel::evaluate_nearby(own, candidates, sel::kind_mask(RULES[i]));
    if (!scanned) return std::unexpected(fmt::format("nearby scan stopped at {}", scanned.error().id));
    // A count is a presence flag, not a tally: three baddies and one base in range with no player
    // give 1, 0, 1.
    evidence.counts[i] = scanned->present ? 1 : 0;
  }
  return evidence;
}

// Starts the root task first, then fills in the runtime state that goes with it. Both returned
// failures leave before this method writes anything to the person, and they carry the stage so the
// caller can tell a refused plan from a refused application.
std::expected<void, Intro2Type9RootFailure> ShippedIntro2Publications::publish_intro2_type9_root(
    const Intro2Type9Birth& birth, qel_formats::world_random::WorldRandom& random) {
  Entity& person = birth.person;
  switch (birth.root) {
    case Intro2Type9Root::Wander:
      (void)ordinary_type9_wander_owner::apply_ordinary_type9_wander_task_transaction(person, random);
      break;
    case Intro2Type9Root::RunAway: {
      // There are two layers to test: the runtime value may not be known, and a known value may
      // itself be empty. The call below dereferences both, so both must hold before it.
      auto* drive = person.propulsion_runtime.known_value();
      if (drive == nullptr || !*drive) {
        return std::unexpected(Intro2Type9RootFailure{Type9PublicationStage::RootApplication, "Sub-A storage"});
      }
      (void)ordinary_type9_run_away_initializer::apply_ordinary_type9_run_away_acquiring_task_transaction_parts(
          person.position_raw(), person.actor_tasks, **drive, birth.metadata, random);
      break;
    }
    // This root is always refused here, so only Wander and Run Away reach the code after the
    // switch. The two-way choice of runtime kind at the end depends on that.
    case Intro2Type9Root::GoToJob:
      return std::unexpected(Intro2Type9RootFailure{Type9PublicationStage::GoToJobPlan, "no job nearby"});
  }
  // The first-query lookup is keyed by the spawn index and an eight-bit ordinal, so both are
  // narrowed for it.
  const auto ordinal = static_cast<std::uint8_t>(birth.ordinal);
  const auto first_query = common_mover::sub_d::intro2_type9_first_query_owner_for_birth(
      static_cast<std::uint32_t>(birth.spawn_index), ordinal);
  // A missing owner is not returned as a failure: by now the root task has been started on the
  // person, and the dereference below counts on this call not coming back.
  if (!first_query) qel_core::fatal_stop("authenticated Intro2 Type9 birth has its own first-query witness");
  // The person keeps its birth place as the anchor and its first-query
  // steering as its selected components, under the root it now runs: the
  // ordinary people's machinery takes it over from these.
  OrdinaryType9PendingInitialSelection selected;
  // The anchor stores y as its unsigned 16-bit pattern, so a y of -1 is kept as 65535.
  selected.anchor_raw = {birth.position.x, static_cast<std::uint16_t>(birth.position.y), birth.position.z};
  // Fills the steering part of the local selection, so it has to run before the selection is
  // assigned to the person on the next line.
  ordinary_type9_wander_production::store_sub_d_owner(*first_query, selected);
  person.type9_pending_initial_selection = selected;
  // Its frames time themselves from a scheduler block at rest, animate it
  // from a person's animation at rest and search along a person's common
  // axis, all of which the body construction leaves unresolved.
  in_play_construction::start_scheduler_block(person);
  using Animation = entity_collision_state::RetailOptional<actor_animation::ActorAnimationController>;
  person.actor_animation_runtime = Animation::known(ordinary_type9_person::fresh_person_animation());
  using Axis = entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>;
  person.actor_common_axis =
      Axis::known({ordinary_type9_person::PERSON_AXIS_LIMIT, ordinary_type9_person::PERSON_AXIS_WORD});
  // Must agree with the root started in the switch. Testing for Wander alone is enough, because
  // the only other root that gets this far is Run Away.
  person.type9_selected_runtime_kind = birth.root == Intro2Type9Root::Wander
                                           ? OrdinaryType9SelectedRuntimeKind::WanderNearPublished
                                           : OrdinaryType9SelectedRuntimeKind::RunAwayAcquiringPublished;
  return {};
}

// The sense is inverted compared with the publications: an empty optional means the record is
// accepted, and a string is the reason it is refused. The worker and type-16 checks answer the
// same way.
std::optional<std::string> ShippedIntro2Publications::authenticate_type30_metadata(
    const EntityTypeRuntimeMetadata& metadata) {
  if (auto checked = native_type30::authenticate_metadata(metadata); !checked) return debug_text(checked.error());
  return std::nullopt;
}

// Passes the family's result through unchanged, so its error text reaches the caller as written
// there.
Publication ShippedIntro2Publications::publish_type30_birth(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                                            const Intro2Type30Birth& birth,
                                                            qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_type30(entity, metadata, birth, random);
}

Publication ShippedIntro2Publications::publish_authored_type17(const AuthoredSpawnInput& input,
                                                               qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_type17(input, random);
}

// Shares one birth routine with type 122; the literal type number passed here is what tells the
// two apart, not anything read from the input.
Publication ShippedIntro2Publications::publish_native_type40(const AuthoredSpawnInput& input,
                                                             qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_single_type(40, input, random);
}

Publication ShippedIntro2Publications::publish_native_type122(const AuthoredSpawnInput& input,
                                                              qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_single_type(122, input, random);
}

Publication ShippedIntro2Publications::publish_authored_type53(const AuthoredSpawnInput& input,
                                                               qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_type53(input, random);
}

Publication ShippedIntro2Publications::publish_authored_type58(const AuthoredSpawnInput& input,
                                                               qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_type58(input, random);
}

// Only the context's objects are handed on. The terrain stays a pointer and is not tested here, so
// a null one reaches the birth routine as null.
Publication ShippedIntro2Publications::publish_intro2_type26(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                                             const qel_formats::terrain::TerrainGrid* terrain,
                                                             const Intro2ConstructionContext& context,
                                                             qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_type26(entity, metadata, terrain, context.objects, random);
}

Publication ShippedIntro2Publications::publish_authored_type47(const AuthoredSpawnInput& input,
                                                               qel_formats::world_random::WorldRandom& random) {
  // The index is checked before the span is read below. With five entities, index 4 passes and 5
  // is refused; an empty span refuses every index.
  if (input.index >= input.entities.size()) return std::unexpected(std::string("Type47(EntityIdentityMismatch)"));
  // Only part of the input crosses: the frame token becomes the allocation stamp, and of the
  // steering just the slot is passed, not its captured values.
  return shared_type47::publish_type47_spawn({.entity = input.entities[input.index],
                                              .entity_id = input.entity_id,
                                              .allocation_stamp = input.frame_token,
                                              .spawn = input.spawn,
                                              .metadata = input.metadata,
                                              .terrain = input.context.terrain,
                                              .surface_bits = input.surface_bits,
                                              .sub_d_slot = input.steering.slot},
                                             random);
}

// The type number is fixed at 8, so the metadata is judged as a worker's whatever entity it came
// from.
std::optional<std::string> ShippedIntro2Publications::validate_worker_metadata(
    const EntityTypeRuntimeMetadata& metadata) {
  if (auto valid = intro2_type8::validate_worker_metadata(8, metadata); !valid) {
    return std::string(valid.error().text());
  }
  return std::nullopt;
}

// Changes nothing on the worker; its result is meant for apply_intro2_type8_root. Unlike the
// people's scan, the worker is not added to the candidates: it is passed on its own, with `at` as
// a separate position.
std::expected<Intro2Type8RootPlan, std::string> ShippedIntro2Publications::plan_intro2_type8_root(
    std::span<const Entity> before, const Entity& worker, const EntityTypeRuntimeMetadata& metadata, RawPosition at) {
  std::vector<intro2_type8::JobCandidate> candidates;
  candidates.reserve(before.size());
  for (const Entity& e : before) candidates.push_back(native_type86::job_candidate(e));
  const std::array<std::uint16_t, 3> position{at.x, static_cast<std::uint16_t>(at.y), at.z};
  auto plan = intro2_type8::plan_root(worker, metadata, candidates, position);
  if (!plan) return std::unexpected(std::string(plan.error().text()));
  Intro2Type8RootPlan planned;
  planned.root = plan->job_evidence;
  // Read the target before the plan is moved from on the next line. The value is 0 both when there
  // is no walk and when the walk has no target, so test `go_to_job` itself to tell those cases
  // apart.
  planned.words = plan->go_to_job ? plan->go_to_job->target.value_or(0) : 0;
  planned.go_to_job = std::move(plan->go_to_job);
  return planned;
}

// Joins the plan made earlier with the seat the worker is born into. The random generator is used
// only once the terrain test has passed, so a refusal for missing terrain consumes no draws.
Publication ShippedIntro2Publications::apply_intro2_type8_root(Entity& worker, const EntityTypeRuntimeMetadata& metadata,
                                                               const Intro2Type8RootPlan& plan, const Intro2WorkerSeat& seat,
                                                               qel_formats::world_random::WorldRandom& random) {
  // The birth below takes the terrain by dereferencing this pointer, so null has to be refused
  // first.
  if (seat.terrain == nullptr) return std::unexpected(std::string("terrain"));
  // The id and type are taken from the worker as it is now, while the walk and the evidence come
  // from the plan. The plan's `words` is not passed on.
  const intro2_type8::RootPlan root{worker.id, worker.entity_type, plan.go_to_job, plan.root};
  const intro2_type8::CapturedType8Birth birth{.entity = worker,
                                              .metadata = metadata,
                                              .terrain = *seat.terrain,
                                              .preceding = seat.before,
                                              .allocation_identity = seat.frame_token,
                                              .sub_d_seed = seat.sub_d_seed,
                                              .sub_d = seat.sub_d,
                                              .surface_bits = seat.surface_bits,
                                              .initializer_set = seat.initializer_set};
  if (auto published = intro2_type8::publish_captured_intro2_type8(birth, root, random); !published) {
    return std::unexpected(std::string(published.error().text()));
  }
  return {};
}

std::optional<std::string> ShippedIntro2Publications::authenticate_type16_metadata(
    const EntityTypeRuntimeMetadata& metadata) {
  if (auto checked = intro2_type16::native::authenticate_metadata(false, metadata); !checked) {
    return std::string(intro2_type16::debug_name(checked.error()));
  }
  return std::nullopt;
}

Publication ShippedIntro2Publications::publish_type16_birth(const Intro2Type16Seed& seed,
                                                            const EntityTypeRuntimeMetadata& metadata,
                                                            std::span<Entity> entities, std::size_t index,
                                                            const qel_formats::terrain::TerrainGrid& terrain,
                                                            qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_type16(seed, metadata, entities, index, terrain, random);
}

// The birth routine takes the metadata ahead of the entities, the reverse of this method's own
// order.
Publication ShippedIntro2Publications::publish_intro2_type94(std::span<Entity> entities, std::size_t index,
                                                             const EntityTypeRuntimeMetadata& metadata,
                                                             const qel_formats::terrain::TerrainGrid& terrain,
                                                             qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_type94(metadata, entities, index, terrain, random);
}

// The family reports failure as a code, which crosses to the caller as its debug name. The frame
// token and entity id go ahead of the metadata in the family's call, unlike here.
Publication ShippedIntro2Publications::publish_working_factory(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                                               std::uint64_t frame_token, std::uint32_t entity_id,
                                                               const qel_formats::levels::EntitySpawn& spawn,
                                                               const qel_formats::terrain::TerrainGrid& terrain,
                                                               qel_formats::world_random::WorldRandom& random) {
  auto published = intro2_type66::publish_working_factory(entity, frame_token, entity_id, metadata, spawn, terrain, random);
  if (!published) return std::unexpected(std::string(intro2_type66::debug_name(published.error())));
  return {};
}

}  // namespace qel_game::entity
