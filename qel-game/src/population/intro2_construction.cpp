/*
 * Turns the opening level's descriptor into a populated EntityManager. Generic construction makes
 * the entities first; an Intro2Builder then walks the spawns in level order and hands each to the
 * family routine chosen by its type or index. That routine checks that the entity is still
 * untouched, settles its place and state, and lets a publication object create its tasks. One
 * WorldRandom runs through the whole walk, so the order of spawns and of draws within a spawn
 * decides the result. The first refusal ends construction and comes back as an error naming the
 * family, with a stage or a reason. The shipped publications at the end connect the builder to the
 * separate family modules.
 */
#include "qel_game/population/intro2_construction.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_core/one_of.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/intro2_flyers/birth.hpp"
#include "qel_game/families/intro2_gun_turret/profile.hpp"
#include "qel_game/families/intro2_type10/birth.hpp"
#include "qel_game/families/intro2_type57/birth.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/families/intro2_meteors/meteors.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/population/intro2_publications.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_formats::levels::EntitySpawn;
using qel_formats::levels::LevelDescriptor;
using qel_formats::levels::SpawnFields;
using qel_formats::terrain::TerrainGrid;
using qel_formats::world_random::WorldRandom;
using CapturedError = CapturedIntro2EntityConstructionError;
using CapturedKind = CapturedIntro2EntityConstructionError::Kind;
using Failure = Intro2FamilyFailure;
using Stage9 = Type9PublicationStage;
using Stage16 = Type16PublicationStage;

// Set on a person as the last state change of its birth, once its root has been published and its
// record stored.
constexpr std::uint32_t PERSON_BIRTH_FLAG = 0x4;
// Base duration for a person's drive; randomised_duration varies it by one random byte.
constexpr std::uint16_t PERSON_SUB_A_BASE = 250;
// Bits each type-30 actor starts with, before its metadata's state policy sets or clears any of
// them.
constexpr std::uint32_t TYPE30_STATE_BASE = 0x6078801;
// Added to a type-30 actor's state when its spawn carries a nonzero initializer word.
constexpr std::uint32_t TYPE30_FLAGGED = 0x1000000;
constexpr std::uint8_t CELL_INFECTED = 0x10;    // bit 4 of the cell's attribute byte
constexpr std::uint32_t PERSON_GO_TO_JOB = 54;  // the behaviour class "Go to job"
// A person's motion record as the opening world starts it.
constexpr std::array<std::uint32_t, 3> PERSON_MOTION_WORDS = {0, 0xF00, 132};

// The ownership of every spawn but the networked craft and the types a peer
// may own is settled as local.
void reset_ownership(Entity& e, std::uint32_t spawn_type) {
  // The test uses the spawn's type, which can differ from the built entity's type: a spawn of type
  // 52 may yield an entity of type 64, for instance. The four listed types keep the word and flag
  // that generic construction gave them.
  if (!qel_core::one_of(spawn_type, {46, 73, 109, 110})) {
    e.ownership_word = 0;
    e.ownership_flag = 1;
  }
  // Cleared for the four exempted types too.
  e.ownership_retail_word = 0;
}

// The heading is compared as an angle word, not as a float, so a radian value that converts to
// word 0 counts as zero. The attitude packs two 16-bit angles, so one comparison covers both.
bool angle_words_zero(const Entity& e) {
  return hover::saturating_heading_word_from_radians(e.heading) == 0 && e.attitude == 0;
}

// One slot with a different model is enough to fail, even if that slot is not the active one.
bool all_models(const Entity& e, std::uint16_t model) {
  return std::ranges::all_of(e.model_slots, [&](const auto& slot) { return slot == model; });
}

// Every entity before `index` came from an earlier spawn.
bool earlier_spawns_first(std::span<const Entity> entities, std::size_t index) {
  // The comparison is strict, so a duplicate spawn index fails as well as a higher one. At
  // position 0 there is nothing to compare and the check passes. Later entities are not looked at.
  const std::uint64_t own = entities[index].authored_spawn_index;
  return std::ranges::all_of(entities.first(index), [&](const Entity& e) { return e.authored_spawn_index < own; });
}

// Callers test this before they rely on authored_spawn_index to look the entity up in a table of
// places.
bool has_provenance(const Entity& e) { return e.creation_kind == 1; }

// A drive as the generic construction leaves it: one to build (or built), at
// full percentage.
bool fresh_drive(const Entity& e) {
  // The two phases refused here leave no drive record to read, so this return has to come before
  // the double dereference below.
  const std::uint32_t phase = sub_a_phase_of(e.propulsion_runtime);
  if (phase == sub_a_phase::ABSENT || phase == sub_a_phase::UNSUPPORTED) return false;
  return (*e.propulsion_runtime.known_value())->drive_scale_percent == 100;
}

// The component storage of a type-30 actor as the generic construction
// leaves it: no motion record written yet, a drive to build, a model selector
// that names the live model (bit 13 may pick its recorded copy), and the
// steering slot its spawn took.
bool fresh_type30_components(const Entity& e, const SubDAllocation& steering) {
  // Words that are not known yet count as fresh, and so do known words that are all zero.
  const auto* words = e.retail_motion_words.known_value();
  if (words != nullptr && *words != std::array<std::uint32_t, 3>{}) return false;
  if (!fresh_drive(e)) return false;
  const RetailStateWord& flags = e.state_flags;
  // All the selection bits must be known; with only some of them known, the active model could not
  // be told.
  if ((flags.known_mask & state_bit::MODEL_SELECTION) != state_bit::MODEL_SELECTION) return false;
  if ((flags.value & state_bit::DEAD) != 0) return false;
  // spawn() stored this slot in the entity just before dispatch, so a difference means something
  // has replaced it since.
  return e.sub_d_allocation == steering;
}

void place(Entity& e, RawPosition at) { e.set_position_raw(at.packed()); }

// Takes exactly one number from the world's stream, whatever the base. The scale of 100 percent
// written here is the value fresh_drive asks for.
void draw_sub_a(Entity& e, std::int16_t base, WorldRandom& random) {
  // Bits 24 to 31 of the draw are used: 0xAB123456 gives r = 0xAB, which is 171.
  const auto r = static_cast<std::uint8_t>(random.next() >> 24);
  e.propulsion_runtime = RetailOptional<SubAPropulsionRuntime>::known(
      SubAPropulsionRuntime{RetailRuntimeValue<std::int32_t>::known(randomised_duration(base, r)), 1.0f, 100});
}

// The root a person's chosen behaviour starts: Go To Job, Run Away or Wander;
// none for any other class.
std::optional<Intro2Type9Root> person_root(std::uint32_t behavior_class) {
  switch (behavior_class) {
    case PERSON_GO_TO_JOB:
      return Intro2Type9Root::GoToJob;
    case entity_behavior::behavior_class::RUN_AWAY:
      return Intro2Type9Root::RunAway;
    case entity_behavior::behavior_class::WANDER_NEAR_LOCATION:
      return Intro2Type9Root::Wander;
    default:
      return std::nullopt;
  }
}

// A person's weighted choice over its type's behaviour rows, the three counts
// weighing rules 7, 6 and 12: one draw, unless the rows cannot be weighed.
// None when nothing is chosen, or the chosen behaviour starts no root or gives
// no fresh context.
struct PersonBehavior {
  entity_behavior::BehaviorSelection selection;
  entity_behavior::BehaviorContextRuntime context;
  Intro2Type9Root root = Intro2Type9Root::Wander;
};
// The root and the context are settled together with the selection, so a caller that gets a value
// can apply all three without another check for failure.
std::optional<PersonBehavior> choose_person_behavior(const EntityTypeRuntimeMetadata& metadata,
                                                     const Intro2NearbyEvidence& evidence, WorldRandom& random) {
  // Without an initializer there are no rows to weigh, and the random stream is left where it was.
  if (!metadata.initializer) return std::nullopt;
  const auto& counts = evidence.counts;
  const auto drawn = entity_behavior::select_initial_behavior(
      metadata.initializer->behavior_choices,
      entity_behavior::intro2_type9_rule_context(static_cast<std::int32_t>(counts[0]),
                                                 static_cast<std::int32_t>(counts[1]),
                                                 static_cast<std::int32_t>(counts[2])),
      entity_behavior::world_draw(random));
  if (!drawn || !drawn->selection) return std::nullopt;
  const entity_behavior::BehaviorProgram& program = *drawn->selection->program;
  // The root is looked up before the context is made, because a behaviour class with no root makes
  // the whole choice fail; no second choice is tried.
  const std::optional<Intro2Type9Root> root = person_root(program.class_id);
  if (!root) return std::nullopt;
  auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(program);
  if (!context) return std::nullopt;
  return PersonBehavior{*drawn->selection, std::move(*context), *root};
}

// Returns a pointer into the table itself, or null when no row has this index. dispatch() uses it
// as a membership test, and the family routines call it again with the entity's own recorded index
// to get the expected place.
template <std::size_t N, class Place>
const Place* find_place(const std::array<Place, N>& table, std::uint64_t spawn_index) {
  const auto found = std::ranges::find(table, spawn_index, &Place::spawn_index);
  return found != table.end() ? &*found : nullptr;
}

// Carries one level's construction. It keeps references to the manager, the context, the random
// stream and the publications, so it must not outlive them. spawn() is meant to be called once per
// position, in rising order: the steering counter, the random stream and the checks on earlier
// spawns all depend on that order.
class Intro2Builder {
 public:
  // A context that brings its own publications replaces the shipped set completely; the two are
  // not mixed.
  Intro2Builder(EntityManager& manager, std::span<const EntityTypeRuntimeMetadata> metadata,
                const Intro2ConstructionContext& context, WorldRandom& random, Intro2ProcessCounter process,
                std::uint32_t waves_word)
      : m_(manager),
        metadata_(metadata),
        context_(context),
        random_(random),
        process_(process),
        waves_word_(waves_word),
        families_(context.publications != nullptr ? *context.publications : shipped_intro2_publications()) {}

  // Does what all families share, namely the process number, steering slot, surface bits and
  // ownership, and then leaves the rest to dispatch(). Family checks run after these writes and so
  // see their results.
  std::expected<void, CapturedError> spawn(const EntitySpawn& spawn, std::size_t position) {
    const SpawnFields f = qel_formats::levels::spawn_fields(spawn);
    // The number is kept to 16 bits and wraps. With base 2, start 5 and position 3 it is 2048 + 5
    // + 1 + 3 = 2057; with base 64 the sum is 65545, which wraps to 9.
    const auto process_number =
        fm::wrap_cast<std::uint16_t>(process_.process_base * 1024 + process_.process_start + 1 + position);
    // The slot is chosen by the spawn's type. The counter belongs to the builder, so the same one
    // serves all spawns of the level.
    const std::optional<SubDAllocation> steering =
        in_play_construction::allocate_sub_d(metadata_of(metadata_, f.entity_type), process_.steering_counter);

    // Spawn n is paired with entity n. If generic construction produced fewer entities, the spawn
    // has nothing to work on and construction stops.
    if (position >= m_.entities().size()) return std::unexpected(CapturedError::of(CapturedKind::MissingCapturedEntity));
    Entity& e = m_.entities()[position];
    e.allocation_handle = process_number;
    // Without a slot the entity keeps the allocation it had. Type 30 and the families that go
    // through authored() later refuse a spawn that got none.
    if (steering) e.sub_d_allocation = steering;
    // Missing terrain is not an error yet, since some families do without it; those that need it
    // check for themselves.
    if (context_.terrain != nullptr) {
      e.state_flags.commit(state_bit::SURFACE_BITS, surface_bits(f));
    }
    reset_ownership(e, f.entity_type);
    return dispatch(spawn, f, position, steering);
  }

 private:
  // A surface that cannot be sampled gives zero bits here, not a failure. The terrain pointer is
  // dereferenced, so callers must have checked it.
  std::uint32_t surface_bits(const SpawnFields& f) const {
    return intro2_surface_bits(f, *context_.terrain, process_.tick, waves_word_).value_or(0);
  }

  // The first matching line wins, so the order is part of the rule: a spawn of type 52 goes to
  // class0() even if its index appears further down. Tests by index rely on is_intro2_level(),
  // which has made sure that a spawn's index equals its position in the level.
  std::expected<void, CapturedError> dispatch(const EntitySpawn& spawn, const SpawnFields& f, std::size_t position,
                                      const std::optional<SubDAllocation>& steering) {
    const std::uint64_t index = f.spawn_index;
    const std::uint32_t type = f.entity_type;
    const Entity& e = m_.entities()[position];
    if (type == 52) return class0(spawn, f, position);
    // People, workers and type-16 actors are recognised by table membership alone; whether the
    // entity really has the expected type and place is checked inside the routine.
    if (find_place(INTRO2_PEOPLE, index) != nullptr) return person(position);
    if (find_place(INTRO2_WORKERS, index) != nullptr) return worker(f, position);
    if (find_place(INTRO2_TYPE16, index) != nullptr) return type16(position);
    if (type == 30) return type30(f, position, steering);
    if (type == 40) return authored(CapturedKind::Type40Publication, 40, spawn, f, position, steering);
    if (type == 58) return authored(CapturedKind::Type58Publication, 58, spawn, f, position, steering);
    if (index == 1) return own(CapturedKind::Type57Publication, std::nullopt, 57, position);
    // These are the calls that pass the spawn along, because the type-66 branch of own()
    // dereferences it.
    if (qel_core::one_of(index, {36, 51})) return own(CapturedKind::Type66Publication, std::nullopt, 66, position, &spawn);
    if (index == 43) return own(CapturedKind::Type94Publication, std::nullopt, 94, position);
    // The metadata row is found by the built entity's own type, so the four turrets need not share
    // one type.
    if (qel_core::one_of(index, {52, 53, 54, 61})) return own(CapturedKind::GunTurretPublication, std::nullopt, e.entity_type, position);
    if (qel_core::one_of(index, {55, 56})) return own(CapturedKind::Type10Publication, std::nullopt, 10, position);
    // Unlike its neighbours, this test looks at the type of the built entity and not at that of
    // the spawn.
    if (e.entity_type == 17) return authored(CapturedKind::Type17Publication, 17, spawn, f, position, steering);
    if (type == 53) return authored(CapturedKind::Type53Publication, 53, spawn, f, position, steering);
    if (type == 122) return authored(CapturedKind::Type122Publication, 122, spawn, f, position, steering);
    if (index == 0) return own(CapturedKind::Type13Publication, CapturedKind::MissingType13Metadata, 13, position);
    if (type == 47) return authored(CapturedKind::Type47Publication, 47, spawn, f, position, steering);
    if (qel_core::one_of(index, {31, 33, 34, 35})) return own(CapturedKind::MeteorPublication, CapturedKind::MissingMeteorMetadata, 34, position);
    if (qel_core::one_of(index, {10, 25})) return own(CapturedKind::DefecateMorbexPublication, CapturedKind::MissingType26Metadata, 26, position);
    if (index == 44) return own(CapturedKind::FlyerPublication, CapturedKind::MissingType15Metadata, type, position);
    if (index == 46) return own(CapturedKind::FlyerPublication, CapturedKind::MissingType87Metadata, type, position);
    // A spawn that matches nothing is no error: its entity stays as generic construction and
    // spawn() left it.
    return {};
  }

  static std::unexpected<CapturedError> fail(CapturedKind kind, Failure failure) {
    return std::unexpected(CapturedError::publication(kind, std::move(failure)));
  }

  // --- people ---------------------------------------------------------------

  std::unexpected<CapturedError> person_fails(Stage9 stage) const {
    // The evidence attached is that of the last person completed, not of the one that failed.
    // Before any person has been completed it is the member's initial value.
    CapturedError error = CapturedError::of(CapturedKind::Type9Publication);
    error.type9_stage = stage;
    error.evidence = last_evidence_;
    return std::unexpected(std::move(error));
  }

  // Works in four steps: check identity, freshness and order; gather the evidence; draw the drive
  // and the behaviour; publish the root and store the birth record. No random number is taken
  // until the checks and the evidence have passed.
  std::expected<void, CapturedError> person(std::size_t position) {
    const EntityTypeRuntimeMetadata* metadata = metadata_of(metadata_, entity_type::PERSON);
    if (metadata == nullptr) return person_fails(Stage9::Metadata);
    if (context_.terrain == nullptr) return person_fails(Stage9::Resources);
    std::span<Entity> entities = m_.entities();
    Entity& e = entities[position];

    const Intro2PersonPlace* place_of = has_provenance(e) ? find_place(INTRO2_PEOPLE, e.authored_spawn_index) : nullptr;
    const RawPosition raw = raw_position(e);
    // Table places are in cells of 256 raw units, so x_cell 200 must appear as raw x 51200. The
    // height is not compared, because it is replaced by the ground's height below.
    if (place_of == nullptr || e.live != 1 || e.entity_type != entity_type::PERSON ||
        !all_models(e, INTRO2_PERSON_MODEL) || raw.x != place_of->x_cell * 256 || raw.z != place_of->z_cell * 256 ||
        !angle_words_zero(e)) {
      return person_fails(Stage9::Identity);
    }
    if (!families_.exact_level_one_type9_metadata(*metadata)) return person_fails(Stage9::Metadata);
    const auto* held_context = e.behavior_context.known_value();
    // Any trace of an earlier birth, be it tasks, a record, a receipt or a pending selection,
    // refuses the person, so running this twice on one entity fails. A behaviour context may be
    // unknown, or known but empty.
    if (e.actor_tasks_nonempty_for_initial_publication() || e.intro2_type9_birth || e.type9_native_receipt ||
        e.type9_pending_initial_selection || e.type9_selected_runtime_kind ||
        (held_context != nullptr && *held_context)) {
      return person_fails(Stage9::FreshState);
    }
    if (!intro2_person_storage_is_initial(e)) return person_fails(Stage9::Resources);
    if (!earlier_spawns_first(entities, position)) return person_fails(Stage9::Order);

    // A cell number up to 255 fits: 255 * 256 = 65280 is still within 16 bits.
    const auto x = static_cast<std::uint16_t>(place_of->x_cell * 256);
    const auto z = static_cast<std::uint16_t>(place_of->z_cell * 256);
    const RawPosition at{x, context_.terrain->bilinear_height_raw(x, z), z};

    // Only entities in front of this one are offered as evidence, so what a person chooses does
    // not depend on spawns that are yet to be built.
    const std::span<const Entity> before = entities.first(position);
    auto evidence = families_.evaluate_intro2_type9_evidence(before, e, at);
    if (!evidence) return person_fails(Stage9::Evidence);
    // The second count must be zero. The rule context passed to the weighted choice therefore has
    // zero in that place for each person that gets this far.
    if (evidence->counts[1] != 0) return person_fails(Stage9::ThreatEvidence);

    // The drive takes its number before the behaviour does, and the root's own draws follow.
    // Changing this order would give this person, and those built later from the same stream,
    // other values.
    draw_sub_a(e, PERSON_SUB_A_BASE, random_);
    std::optional<PersonBehavior> chosen = choose_person_behavior(*metadata, *evidence, random_);
    if (!chosen) return person_fails(Stage9::Behavior);
    // Nothing but the drive has been written before this point; a failed choice leaves position,
    // motion and behaviour as they were.
    place(e, at);
    e.retail_motion_words = RetailRuntimeValue<std::array<std::uint32_t, 3>>::known(PERSON_MOTION_WORDS);
    e.initial_behavior = RetailOptional<entity_behavior::BehaviorSelection>::known(chosen->selection);
    e.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(chosen->context));
    // The mask covers both groups while the value holds only the bits to set. With set 0x5 and
    // clear 0xA, the low four bits become known and read 0x5. A bit named in both groups ends up
    // set.
    const auto [set, clear] = entity_behavior::initial_behavior_state_policy(*chosen->selection.program);
    e.state_flags.commit(set | clear, set);

    // The birth refers to the entity with its place, behaviour and flags already written, so the
    // publisher starts from the finished state.
    const Intro2Type9Birth birth{e,  *metadata,   before, *evidence, e.authored_spawn_index, place_of->ordinal,
                                 at, chosen->root};
    // The publisher reports its own stage, which is passed on unchanged.
    if (auto root = families_.publish_intro2_type9_root(birth, random_); !root) {
      return person_fails(root.error().stage);
    }

    // The record is filled after publication, so that it captures the tasks and context as the
    // root left them.
    Intro2Type9BirthRecord record;
    record.spawn_index = e.authored_spawn_index;
    record.ordinal = place_of->ordinal;
    record.position = at;
    record.root = chosen->root;
    // Read back from the entity, because the chosen context was moved into it and may have changed
    // while the root was published.
    if (const auto* context = e.behavior_context.known_value(); context != nullptr && *context) {
      record.behavior_context = **context;
    }
    for (const actor_task_owner::ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
      record.slot_tasks[static_cast<std::size_t>(slot)] = e.actor_tasks.task_in_slot(slot);
    }
    record.entity_id = e.id;
    record.frame_token = m_.actor_lease(e.id);
    e.intro2_type9_birth = std::move(record);
    // Zero angles are right here because the identity check has already refused a person with any
    // other heading or attitude.
    e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    e.state_flags.commit(PERSON_BIRTH_FLAG, PERSON_BIRTH_FLAG);
    // Updated only on complete success, which is what lets person_fails() report the last
    // completed person.
    last_evidence_ = *evidence;
    return {};
  }

  // --- workers --------------------------------------------------------------

  std::expected<void, CapturedError> worker(const SpawnFields& f, std::size_t position) {
    // The worker is planned first and applied afterwards. The plan is given no random stream, so a
    // refusal at that stage takes no number from it.
    const EntityTypeRuntimeMetadata* metadata = metadata_of(metadata_, 8);
    if (metadata == nullptr || context_.terrain == nullptr) {
      return fail(CapturedKind::Type8Publication, Failure::constructor("native worker construction resources"));
    }
    // The validators return a value when they refuse and nothing when they accept, the opposite of
    // the publish calls, where a result that tests false is the failure.
    if (auto refused = families_.validate_worker_metadata(*metadata)) {
      return fail(CapturedKind::Type8Publication, Failure::family(std::move(*refused)));
    }
    std::span<Entity> entities = m_.entities();
    Entity& e = entities[position];
    if (!has_provenance(e)) return fail(CapturedKind::Type8Publication, Failure::constructor("authored spawn"));
    const Intro2RawPlace* place_of = find_place(INTRO2_WORKERS, e.authored_spawn_index);
    if (place_of == nullptr) return fail(CapturedKind::Type8Publication, Failure::constructor("authored Type8 spawn"));
    const RawPosition raw = raw_position(e);
    // Identity, freshness and spawn order share one message, so the error does not tell which of
    // them failed. An existing worker record counts as already born.
    if (e.live != 1 || e.entity_type != 8 || !all_models(e, INTRO2_WORKER_MODEL) || raw.x != place_of->x ||
        raw.z != place_of->z || !angle_words_zero(e) || e.intro2_worker ||
        e.actor_tasks_nonempty_for_initial_publication() || !earlier_spawns_first(entities, position)) {
      return fail(CapturedKind::Type8Publication, Failure::constructor("native Type8 birth"));
    }
    // The propulsion must be known and also present; either lack is reported like missing
    // construction resources.
    const auto* propulsion = metadata->propulsion.known_value();
    if (propulsion == nullptr || !*propulsion) {
      return fail(CapturedKind::Type8Publication, Failure::constructor("native worker construction resources"));
    }

    const RawPosition at{place_of->x, context_.terrain->bilinear_height_raw(place_of->x, place_of->z), place_of->z};
    // The worker is put on the ground before planning, so the entity and the position handed to
    // the plan agree.
    place(e, at);
    auto plan = families_.plan_intro2_type8_root(entities.first(position), e, *metadata, at);
    if (!plan) return fail(CapturedKind::Type8Publication, Failure::family(std::move(plan.error())));
    // Its place in the camp gives its Sub-D seed.
    const Intro2WorkerSeat seat{.before = entities.first(position),
                                .terrain = context_.terrain,
                                .frame_token = m_.actor_lease(e.id),
                                .sub_d_seed = static_cast<std::uint8_t>(place_of->ordinal),
                                .sub_d = e.sub_d_allocation,
                                .surface_bits = surface_bits(f),
                                .initializer_set = f.initializer_word != 0};
    if (auto applied = families_.apply_intro2_type8_root(e, *metadata, *plan, seat, random_); !applied) {
      return fail(CapturedKind::Type8Publication, Failure::family(std::move(applied.error())));
    }
    // Stored last, from the plan that was just applied. Its presence is what makes a second call
    // for the same worker fail.
    e.intro2_worker = Intro2WorkerRecord{e.authored_spawn_index, plan->root, plan->words, e.id, at, place_of->ordinal};
    return {};
  }

  // --- type 16 --------------------------------------------------------------

  static std::unexpected<CapturedError> type16_fails(Stage16 stage, Failure failure) {
    CapturedError error = CapturedError::publication(CapturedKind::Type16Publication, std::move(failure));
    error.type16_stage = stage;
    return std::unexpected(std::move(error));
  }

  // Checks the expected place but not the angles, and does not move the entity itself. The family
  // gets the whole entity list, the position in it, the terrain and the table ordinal as its seed,
  // and does the birth from there.
  std::expected<void, CapturedError> type16(std::size_t position) {
    const EntityTypeRuntimeMetadata* metadata = metadata_of(metadata_, 16);
    if (metadata == nullptr) return type16_fails(Stage16::Resources, Failure::missing_metadata());
    if (context_.terrain == nullptr) return type16_fails(Stage16::Resources, Failure::missing_resources());
    std::span<Entity> entities = m_.entities();
    Entity& e = entities[position];
    const Intro2RawPlace* place_of = has_provenance(e) ? find_place(INTRO2_TYPE16, e.authored_spawn_index) : nullptr;
    const RawPosition raw = raw_position(e);
    if (place_of == nullptr || e.live != 1 || e.entity_type != 16 || !all_models(e, INTRO2_TYPE16_MODEL) ||
        raw.x != place_of->x || raw.z != place_of->z) {
      return type16_fails(Stage16::Identity, Failure::family("Identity"));
    }
    if (auto refused = families_.authenticate_type16_metadata(*metadata)) {
      return type16_fails(Stage16::Metadata, Failure::family(std::move(*refused)));
    }
    // Comes after the identity and metadata checks, so a refusal here concerns only what the
    // entity already holds.
    if (auto refused = families_.authenticate_type16_birth_storage(e)) {
      return type16_fails(Stage16::BirthStorage, Failure::family(std::move(*refused)));
    }
    if (!earlier_spawns_first(entities, position)) return type16_fails(Stage16::Order, Failure::family("Order"));
    if (auto born = families_.publish_type16_birth(Intro2Type16Seed{place_of->ordinal}, *metadata, entities, position,
                                                   *context_.terrain, random_);
        !born) {
      return type16_fails(Stage16::Birth, Failure::family(std::move(born.error())));
    }
    return {};
  }

  // --- class 0 --------------------------------------------------------------

  std::expected<void, CapturedError> class0(const EntitySpawn& spawn, const SpawnFields& f, std::size_t position) {
    // Type-52 spawns take their rules from the type-52 row, while the entity built from them may
    // have another type. That entity type selects the living class and decides whether a host link
    // is stored. Nothing is written until metadata, spawn and height have been accepted.
    constexpr CapturedKind K = CapturedKind::Class0Publication;
    const EntityTypeRuntimeMetadata* type52 = metadata_of(metadata_, 52);
    if (type52 == nullptr) return fail(K, Failure::missing_metadata());
    // Stays empty when there is no terrain and also when sampling fails, so both cases end in the
    // same failure below.
    std::optional<std::uint32_t> surface;
    if (context_.terrain != nullptr) {
      const terrain_queries::GridTerrain queries(*context_.terrain);
      surface = entity_initializer::constructor_surface_bits_without_wave(f.packed_position(), queries);
    }
    if (!surface) return fail(K, Failure::constructor("Intro2 class0 dry constructor surface"));
    Entity& e = m_.entities()[position];
    // One runtime per entity id. An entry that is already there means this actor has been born
    // before, and the assignment at the end would overwrite it.
    if (m_.class0_runtimes.contains(e.id)) return fail(K, Failure::family("spawn state"));
    if (auto refused = families_.authenticate_class0_metadata(e.entity_type, *type52)) {
      return fail(K, Failure::family(std::move(*refused)));
    }
    if (!families_.class0_spawn_authorizes(spawn, e) || e.actor_tasks_nonempty_for_initial_publication()) {
      return fail(K, Failure::family("spawn state"));
    }
    // class0_height() dereferences the initializer without testing it, so this check must stay
    // ahead of that call.
    if (!type52->initializer || type52->initializer->behavior_choices.empty()) {
      return fail(K, Failure::missing_metadata());
    }
    // Entity type 64 is mapped to class 53 directly. A type the publications do not know becomes
    // class 0 and is passed on; it is not refused here.
    const std::uint32_t living_class =
        e.entity_type == 64 ? 53 : families_.class0_host_living_class(e.entity_type).value_or(0);

    auto height = class0_height(f, *type52, e);
    if (!height) return fail(K, std::move(height.error()));
    const RawPosition at{f.x, *height, f.z};
    place(e, at);
    // Replaces the bits that spawn() wrote with the tick and waves taken into account; this actor
    // uses the sample without waves.
    e.state_flags.commit(state_bit::SURFACE_BITS, *surface);
    auto graph = families_.publish_class0_living_graph(e, living_class, random_);
    if (!graph) return fail(K, Failure::family(std::move(graph.error())));
    // The host types whose spawn names the actor they serve.
    if (qel_core::one_of(e.entity_type, {50, 54, 72, 85, 89, 118}) && f.variant_word != 0) e.host_link = f.variant_word;
    // The graph is stamped with the actor's identity and position before it is copied into the
    // manager's map, so the stored copy is complete.
    graph->frame_token = m_.actor_lease(e.id);
    graph->entity_id = e.id;
    graph->entity_type = e.entity_type;
    graph->position = at;
    m_.class0_runtimes[e.id] = *graph;
    return {};
  }

  // A class-0 actor's height by the type-52 row's state policy: the spawn's
  // own, the ground's, or the ground's plus its active model's header height.
  std::expected<std::int16_t, Failure> class0_height(const SpawnFields& f, const EntityTypeRuntimeMetadata& type52,
                                                     const Entity& e) const {
    // The terrain bit decides first, and without it the model bit has no effect. With spawn height
    // 50, ground 300 and header height 40, the result is 50 with no terrain bit, 300 with the
    // terrain bit alone, and 340 with both.
    const std::uint32_t policy = type52.initializer->state_policy;
    if ((policy & entity_collision_state::STATE_POLICY_HEIGHT_FROM_TERRAIN) == 0) return f.y;
    const std::int16_t ground = context_.terrain->bilinear_height_raw(f.x, f.z);
    if ((policy & entity_collision_state::STATE_POLICY_HEIGHT_FROM_MODEL) == 0) return ground;
    // The header height must come from the model the state flags select, so an undecided slot is a
    // failure and not a reason to fall back on the first one.
    const std::optional<std::uint8_t> slot = state_selected_model_slot(e.state_flags);
    if (!slot) return std::unexpected(Failure::constructor("constructor model slot"));
    const std::optional<std::uint16_t> model = e.model_slots[*slot];
    if (!model) return std::unexpected(Failure::constructor("constructor model"));
    // A context without a lookup is treated like a model the lookup does not know.
    const std::optional<std::int16_t> header = context_.model_lookup ? context_.model_lookup(*model) : std::nullopt;
    if (!header) return std::unexpected(Failure::constructor("constructor model header08"));
    // Added in 32 bits and then wrapped to 16: 32760 + 20 = 32780 becomes -32756.
    return fm::wrap_cast<std::int16_t>(std::int32_t{ground} + *header);
  }

  // --- type 30 --------------------------------------------------------------

  std::expected<void, CapturedError> type30(const SpawnFields& f, std::size_t position,
                                    const std::optional<SubDAllocation>& steering) {
    // All checks run against the state that generic construction left. Only then are position,
    // state word, model and mover components written, and the publisher is called last.
    constexpr CapturedKind K = CapturedKind::Type30Publication;
    const EntityTypeRuntimeMetadata* metadata = metadata_of(metadata_, 30);
    if (metadata == nullptr) return fail(K, Failure::missing_metadata());
    if (context_.terrain == nullptr || !steering) return fail(K, Failure::missing_resources());
    // Must follow the terrain check, because surface_bits() dereferences the terrain.
    const std::uint32_t surface = surface_bits(f);
    if (auto block = families_.authenticate_type30_metadata(*metadata)) {
      return fail(K, Failure::family(std::move(*block)));
    }
    // Builds the models the spawn asks for: the metadata's four slots, each replaced by a nonzero
    // override. Zero means no override. The result and the entity's own slots must both consist of
    // the one type-30 model, so an override to another model is refused.
    std::array<std::uint16_t, 4> models = metadata->model_slots;
    for (std::size_t i = 0; i < 4; ++i) {
      if (f.model_overrides[i] != 0) models[i] = fm::wrap_cast<std::uint16_t>(f.model_overrides[i]);
    }
    std::span<Entity> entities = m_.entities();
    Entity& e = entities[position];
    const bool models_match = std::ranges::all_of(models, [](std::uint16_t m) { return m == INTRO2_TYPE30_MODEL; }) &&
                              all_models(e, INTRO2_TYPE30_MODEL);
    // The attitude holds the second pose angle in its low half and the third in its high half:
    // 0x0010 and 0x0020 give 0x00200010.
    const bool pose_match = hover::saturating_heading_word_from_radians(e.heading) == f.pose[0] &&
                            e.attitude == (std::uint32_t{f.pose[1]} | std::uint32_t{f.pose[2]} << 16);
    if (e.live != 1 || e.entity_type != 30 || !has_provenance(e) || e.authored_spawn_index != f.spawn_index ||
        !models_match || !pose_match || !f.plain()) {
      return fail(K, Failure::family("Identity"));
    }
    if (e.actor_tasks_nonempty_for_initial_publication()) return fail(K, Failure::family("AlreadyPublished"));
    // Stricter than earlier_spawns_first(), since it also refuses an earlier entity with the same
    // id.
    const bool prefix_ok = std::ranges::none_of(entities.first(position), [&](const Entity& earlier) {
      return earlier.id == e.id || earlier.authored_spawn_index >= e.authored_spawn_index;
    });
    if (!prefix_ok) return fail(K, Failure::family("Prefix"));
    // Has to run before the state word is replaced below, because it judges the flags as generic
    // construction left them.
    if (!fresh_type30_components(e, *steering)) return fail(K, Failure::family("ComponentStorage"));
    const terrain_queries::GridTerrain queries(*context_.terrain);
    // No position is reported as a metadata failure.
    const std::optional<RawPosition> at =
        entity_initializer::constructor_position_raw(*metadata, f.packed_position(), queries, false, 0);
    if (!at) return fail(K, Failure::family("Metadata"));
    place(e, *at);

    // A cell index outside the grid counts as one without the attribute, so the array is not read
    // past its end.
    const std::size_t cell = terrain_queries::cell_index(f.x, f.z);
    const auto& cells = context_.terrain->cells;
    const bool attribute = cell < cells.size() && (cells[cell][2] & CELL_INFECTED) != 0;
    const std::uint32_t flags = (attribute ? state_bit::DYING_MODEL : 0u) |
                                (f.initializer_word != 0 ? TYPE30_FLAGGED : 0u) | surface | TYPE30_STATE_BASE;
    // The type's own state policy has the last word over the birth bits, as
    // in every other construction of an entity from its metadata.
    const auto [set, clear] = entity_behavior::translate_state_policy(metadata->initializer->state_policy);
    // Clearing comes before setting, so a bit in both groups ends up set: flags 0x6 with clear 0x2
    // and set 0x1 give 0x5. The whole word is replaced and marked known, where the other births
    // commit only the bits they name.
    e.state_flags = RetailStateWord{(flags & ~clear) | set, 0xFFFFFFFF};
    e.active_model = INTRO2_TYPE30_MODEL;
    // Repeats what spawn() did with the same type, and leaves the same values.
    reset_ownership(e, f.entity_type);
    auto kl = families_.kl_components_from_native_constructor(*metadata);
    if (!kl) return fail(K, Failure::family(fmt::format("Kl({})", kl.error())));
    // The components are copied into the entity first, because the next statement moves them into
    // the birth.
    e.kl_mover = *kl;
    const Intro2Type30Birth birth{.kl_components = std::move(*kl),
                                  .frame_token = m_.actor_lease(e.id),
                                  .entity_id = e.id,
                                  .spawn_index = f.spawn_index,
                                  .steering = *steering,
                                  .earlier = entities.first(position)};
    if (auto born = families_.publish_type30_birth(e, *metadata, birth, random_); !born) {
      return fail(K, Failure::family(std::move(born.error())));
    }
    return {};
  }

  // --- authored families ----------------------------------------------------

  std::expected<void, CapturedError> authored(CapturedKind kind, std::uint32_t family_type, const EntitySpawn& spawn,
                                      const SpawnFields& f, std::size_t position,
                                      const std::optional<SubDAllocation>& steering) {
    // Common front for the families that take an AuthoredSpawnInput. It collects metadata,
    // resources and surface bits, and the family number then picks the publisher. The metadata row
    // is found by that number, not by the entity's type.
    const EntityTypeRuntimeMetadata* metadata = metadata_of(metadata_, family_type);
    if (metadata == nullptr) {
      // A missing type-47 row has an error kind of its own; for the other families it is a reason
      // inside their publication error.
      if (family_type == 47) return std::unexpected(CapturedError::of(CapturedKind::MissingType47Metadata));
      return fail(kind, Failure::missing_metadata());
    }
    // Type 58 is the one family here that also refuses to start without the context's objects.
    const bool objects_needed = family_type == 58;
    if (context_.terrain == nullptr || (objects_needed && !context_.objects) || !steering) {
      return fail(kind, Failure::missing_resources());
    }
    std::uint32_t surface = 0;
    // Types 40 and 47 go on with zero bits when the surface cannot be sampled, whereas the others
    // stop with an error.
    if (family_type == 40 || family_type == 47) {
      surface = surface_bits(f);
    } else {
      const terrain_queries::GridTerrain queries(*context_.terrain);
      const auto bits = entity_initializer::constructor_surface_bits_at_tick(f.packed_position(), queries,
                                                                             process_.tick, waves_word_ != 0);
      if (!bits) return fail(kind, Failure::constructor("constructor surface"));
      surface = *bits;
    }
    const std::uint32_t id = m_.entities()[position].id;
    // The family gets the whole entity list with an index, so it can look at neighbours as well as
    // its own entity. The last field tells it that spawn() has already taken the steering slot, so
    // it need not take another.
    const AuthoredSpawnInput input{
        .frame_token = m_.actor_lease(id),
        .entity_id = id,
        .metadata = *metadata,
        .spawn = spawn,
        .entities = m_.entities(),
        .index = position,
        .context = context_,
        .surface_bits = surface,
        .tick = process_.tick,
        .steering = *steering,
        .steering_slot_taken = true,
    };
    Publication published;
    // Type 58 is reached through the default branch, so a further family number needs its own case
    // or it would be published as type 58.
    switch (family_type) {
      case 17:
        published = families_.publish_authored_type17(input, random_);
        break;
      case 53:
        published = families_.publish_authored_type53(input, random_);
        break;
      case 40:
        published = families_.publish_native_type40(input, random_);
        break;
      case 122:
        published = families_.publish_native_type122(input, random_);
        break;
      case 47:
        published = families_.publish_authored_type47(input, random_);
        break;
      default:
        published = families_.publish_authored_type58(input, random_);
        break;
    }
    if (!published) return fail(kind, Failure::family(std::move(published.error())));
    return {};
  }

  // --- families built wholly by their own subsystems ------------------------

  std::expected<void, CapturedError> own(CapturedKind kind, std::optional<CapturedKind> missing, std::uint32_t family_type,
                                 std::size_t position, const EntitySpawn* spawn = nullptr) {
    // Common front for families that work on the entity directly. The kind picks the publisher and
    // also labels its error; the family number serves the metadata lookup and part of the terrain
    // test.
    const EntityTypeRuntimeMetadata* metadata = metadata_of(metadata_, family_type);
    if (metadata == nullptr) {
      // Families with a dedicated kind for missing metadata report it bare; the rest wrap the
      // reason in their publication kind.
      if (missing) return std::unexpected(CapturedError::of(*missing));
      return fail(kind, Failure::missing_metadata());
    }
    // Turrets are recognised by kind because their family number varies with the entity. The
    // type-26 publisher takes the terrain as a pointer and may receive null, so it is not listed.
    const bool terrain_needed = qel_core::one_of(family_type, {66, 94}) || kind == CapturedKind::GunTurretPublication;
    if (terrain_needed && context_.terrain == nullptr) return fail(kind, Failure::missing_resources());
    Entity& e = m_.entities()[position];
    Publication published;
    switch (kind) {
      case CapturedKind::Type13Publication:
        published = families_.publish_intro2_type13(e, *metadata, random_);
        break;
      case CapturedKind::Type57Publication:
        published = families_.publish_intro2_type57(e, *metadata, random_);
        break;
      case CapturedKind::DefecateMorbexPublication:
        published = families_.publish_intro2_type26(e, *metadata, context_.terrain, context_, random_);
        break;
      case CapturedKind::MeteorPublication:
        published = families_.publish_intro2_meteor(e, *metadata, random_);
        break;
      case CapturedKind::Type66Publication:
        // The spawn pointer defaults to null, so a type-66 call must supply it, as dispatch() does
        // for both of its indices.
        published = families_.publish_working_factory(e, *metadata, m_.actor_lease(e.id), e.id, *spawn,
                                                      *context_.terrain, random_);
        break;
      case CapturedKind::Type94Publication:
        published = families_.publish_intro2_type94(m_.entities(), position, *metadata, *context_.terrain, random_);
        break;
      case CapturedKind::FlyerPublication:
        published = families_.publish_intro2_flyer(e, *metadata, random_);
        break;
      case CapturedKind::GunTurretPublication:
        published = families_.publish_intro2_gun_turret(e, *metadata, *context_.terrain, random_);
        break;
      case CapturedKind::Type10Publication:
        published = families_.publish_intro2_type10(e, *metadata, random_);
        break;
      default:
        // A kind without a case is a mistake in dispatch() and not bad level data, so it stops the
        // program where the other failures return an error.
        qel_core::fatal_stop("internal error: entered unreachable code: opening-world family dispatch");
    }
    if (!published) return fail(kind, Failure::family(std::move(published.error())));
    return {};
  }

  EntityManager& m_;
  std::span<const EntityTypeRuntimeMetadata> metadata_;
  const Intro2ConstructionContext& context_;
  WorldRandom& random_;
  // A copy: the steering counter kept here is separate from the caller's.
  Intro2ProcessCounter process_;
  std::uint32_t waves_word_ = 0;
  Intro2FamilyPublications& families_;
  Intro2NearbyEvidence last_evidence_;  // of the last person completed
};

// Height and the other two pose angles must be zero; only type, place and heading vary between
// callers.
bool spawn_matches(const SpawnFields& f, std::uint32_t type, std::uint16_t x, std::uint16_t z, std::uint16_t heading) {
  return f.entity_type == type && f.x == x && f.y == 0 && f.z == z &&
         f.pose == std::array<std::uint16_t, 3>{heading, 0, 0};
}

}  // namespace

// Recognises the level by name, spawn count and two sample spawns. The count is tested first,
// before spawns 10 and 25 are read by fixed index.
bool is_intro2_level(const LevelDescriptor& level) {
  if (level.name != INTRO2_LEVEL_NAME || level.entities.size() != INTRO2_SPAWN_COUNT) return false;
  const SpawnFields s10 = qel_formats::levels::spawn_fields(level.entities[10]);
  const SpawnFields s25 = qel_formats::levels::spawn_fields(level.entities[25]);
  // With 256 raw units to a cell, 0xBE00 and 0x0F00 are cell 190, 15; the spawn below stands at
  // cell 194, 14. dispatch() sends both to the type-26 family.
  if (!spawn_matches(s10, 26, 0xBE00, 0x0F00, 0x8000)) return false;
  if (!spawn_matches(s25, 26, 0xC200, 0x0E00, 0x4000) || s25.initializer_word != 1 ||
      s25.model_overrides != std::array<std::uint32_t, 4>{} || s25.override_flags[0] != 0 ||
      s25.override_flags[1] == 1) {
    return false;
  }
  // Requires each spawn's own index to equal its position. dispatch() chooses by index while the
  // entities are reached by position, and this is what keeps the two in step.
  for (std::size_t i = 0; i < level.entities.size(); ++i) {
    if (qel_formats::levels::spawn_fields(level.entities[i]).spawn_index != i) return false;
  }
  return true;
}

// A person may be neither linked to an owner nor carried. person() calls this before it draws,
// since the drive must still be the one generic construction left.
bool intro2_person_storage_is_initial(const Entity& person) {
  // The generic construction leaves a person's health unresolved; a known
  // one must be the opening world's. Its drive must still be buildable.
  const std::uint32_t* health = person.health_state.known_value();
  return person.owner_link.state != OwnerLink::LINKED && !person.carrier_id &&
         (health == nullptr || *health == INTRO2_PERSON_HEALTH) && fresh_drive(person) &&
         person.ownership_retail_word <= 1;
}

// Only zero or nonzero matters in the waves word. None means the surface could not be sampled; the
// builder's own helper turns that into zero bits.
std::optional<std::uint32_t> intro2_surface_bits(const SpawnFields& spawn, const TerrainGrid& terrain,
                                                 std::uint32_t tick, std::uint32_t waves_word) {
  const terrain_queries::GridTerrain queries(terrain);
  return entity_initializer::constructor_surface_bits_at_tick(spawn.packed_position(), queries, tick, waves_word != 0);
}

std::expected<EntityManager, CapturedIntro2EntityConstructionError>
EntityManager::construct_intro2_with_process_counter(const LevelDescriptor& level,
                                                     std::span<const EntityTypeRuntimeMetadata> metadata,
                                                     const Intro2ConstructionContext& context, WorldRandom& random,
                                                     Intro2ProcessCounter process) {
  // Checked before anything is built, because the index tables and the sample places hold for this
  // one level only.
  if (!is_intro2_level(level)) return std::unexpected(CapturedError::of(CapturedKind::LevelIdentityMismatch));
  // The random stream is not passed to the generic construction, so the family births are what
  // draw from it here.
  auto built = from_level_with_type_metadata_and_provenance(level, metadata, WorldConstructionContext{},
                                                            ConstructionProvenance{}, std::nullopt, nullptr);
  // A failure of the generic step stops the program, while failures of the family births below are
  // returned to the caller.
  if (!built) {
    qel_core::fatal_stop(
        fmt::format("generic level construction cannot enter fresh behavior production: {}", built.error().debug()));
  }
  const std::uint32_t waves_word = qel_formats::levels::sea_settings(level).switches[1] ? 1 : 0;
  Intro2Builder builder(*built, metadata, context, random, process, waves_word);
  // Stops at the first refusal. The partly built manager is discarded with it, but numbers already
  // drawn stay taken from the caller's stream.
  for (std::size_t i = 0; i < level.entities.size(); ++i) {
    if (auto done = builder.spawn(level.entities[i], i); !done) return std::unexpected(std::move(done.error()));
  }
  // The manager sits inside the expected object, so it has to be moved out explicitly; returning
  // it plainly would ask for a copy.
  return std::move(*built);
}

// --- debug forms -------------------------------------------------------------

std::string Intro2FamilyFailure::debug() const {
  // Constructor reasons are quoted and wrapped, while a family's text is printed as it stands. The
  // switch has no default, so the final return is reached only with a value outside the
  // enumeration.
  switch (reason) {
    case Reason::MissingMetadata:
      return "MissingMetadata";
    case Reason::MissingConstructionResources:
      return "MissingConstructionResources";
    case Reason::ConstructorCheck:
      return fmt::format("Constructor({})", debug_quoted(text));
    case Reason::Family:
      return text;
  }
  return {};
}

std::string_view debug_name(Type9PublicationStage stage) {
  // person() raises all these stages itself except GoToJobPlan and RootApplication, which can
  // arrive through the error of the root publisher.
  switch (stage) {
    case Stage9::Identity:
      return "Identity";
    case Stage9::Metadata:
      return "Metadata";
    case Stage9::FreshState:
      return "FreshState";
    case Stage9::Resources:
      return "Resources";
    case Stage9::Order:
      return "Order";
    case Stage9::Evidence:
      return "Evidence";
    case Stage9::ThreatEvidence:
      return "ThreatEvidence";
    case Stage9::GoToJobPlan:
      return "GoToJobPlan";
    case Stage9::Behavior:
      return "Behavior";
    case Stage9::RootApplication:
      return "RootApplication";
  }
  return {};
}

std::string_view debug_name(Type16PublicationStage stage) {
  switch (stage) {
    case Stage16::Resources:
      return "Resources";
    case Stage16::Identity:
      return "Identity";
    case Stage16::Metadata:
      return "Metadata";
    case Stage16::BirthStorage:
      return "BirthStorage";
    case Stage16::Order:
      return "Order";
    case Stage16::Birth:
      return "Birth";
  }
  return {};
}

std::string Intro2NearbyEvidence::debug() const { return fmt::format("[{}, {}, {}]", counts[0], counts[1], counts[2]); }

std::string_view debug_name(CapturedKind kind) {
  // Indexed by the numeric value of the kind with no range check, so the names must stand in the
  // order of the enumeration, and a new kind needs its name at the same place.
  static constexpr std::array<std::string_view, 28> NAMES = {
      "LevelIdentityMismatch", "MissingType13Metadata", "MissingType15Metadata",     "MissingType26Metadata",
      "MissingMeteorMetadata", "MissingType47Metadata", "MissingType87Metadata",     "MissingCapturedEntity",
      "Class0Publication",     "Type13Publication",     "DefecateMorbexPublication", "Type47Publication",
      "Type53Publication",     "Type30Publication",     "Type40Publication",         "Type122Publication",
      "Type16Publication",     "Type58Publication",     "Type94Publication",         "Type66Publication",
      "Type10Publication",     "Type57Publication",     "GunTurretPublication",      "Type17Publication",
      "Type8Publication",      "Type9Publication",      "FlyerPublication",          "MeteorPublication",
  };
  return NAMES[static_cast<std::size_t>(kind)];
}

std::string CapturedIntro2EntityConstructionError::debug() const {
  const std::string_view name = debug_name(kind);
  // Handled first because person_fails() attaches a stage and evidence but no failure, so the next
  // test would reduce it to the bare name. A sample is Type9Publication { stage: Order, evidence:
  // [0, 0, 0] }.
  if (kind == CapturedKind::Type9Publication) {
    return fmt::format("{} {{ stage: {}, evidence: {} }}", name, debug_name(type9_stage), evidence.debug());
  }
  // Kinds such as LevelIdentityMismatch carry no further reason and print as their name alone.
  if (!failure) return std::string(name);
  if (kind == CapturedKind::Type16Publication) {
    return fmt::format("{} {{ failure: {}, stage: {} }}", name, failure->debug(), debug_name(type16_stage));
  }
  // Missing metadata for class 0, for example, prints as Class0Publication(MissingMetadata).
  return fmt::format("{}({})", name, failure->debug());
}

bool ShippedIntro2Publications::exact_level_one_type9_metadata(const EntityTypeRuntimeMetadata& metadata) {
  return main_base_type9_abort::exact_level_one_type9_metadata(metadata);
}

// Works on the caller's entity directly; the family's error code is turned into text so that it
// fits the common result type.
Publication ShippedIntro2Publications::publish_intro2_meteor(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                                             qel_formats::world_random::WorldRandom& random) {
  auto published = intro2_meteors::publish_intro2_meteor(entity, metadata, random);
  if (!published) return std::unexpected(std::string(intro2_meteors::debug_name(published.error())));
  return {};
}

Publication ShippedIntro2Publications::publish_intro2_gun_turret(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                                                 const qel_formats::terrain::TerrainGrid& terrain,
                                                                 qel_formats::world_random::WorldRandom& random) {
  // The work is done on a copy that replaces the entity only on success, so a refusal leaves the
  // entity as it was. Random numbers already drawn are not given back.
  Entity prepared = entity;
  // The body must be prepared before publication, which takes the prepared copy as its input.
  prepare_gun_turret_body(prepared, metadata);
  auto published = intro2_gun_turret::publish_intro2_gun_turret(prepared, metadata, terrain, random);
  if (!published) return std::unexpected(std::string(intro2_gun_turret::debug_name(published.error())));
  entity = std::move(prepared);
  return {};
}

Publication ShippedIntro2Publications::publish_intro2_type13(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                                             qel_formats::world_random::WorldRandom& random) {
  // Same pattern as the gun turret: prepare a copy, publish on it, and write it back only if that
  // succeeded.
  Entity prepared = entity;
  intro2_type13::prepare_type13_construction(prepared, metadata);
  auto published = intro2_type13::publish_intro2_type13(prepared, metadata, random);
  if (!published) return std::unexpected(intro2_type13::debug_text(published.error()));
  entity = std::move(prepared);
  return {};
}

Publication ShippedIntro2Publications::publish_intro2_flyer(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                                            qel_formats::world_random::WorldRandom& random) {
  // The construction path gives the flyer its environment flags and a
  // scheduler block that starts at zero; the birth does the rest.
  Entity prepared = entity;
  // Without an initializer the effective flags keep whatever the entity already had.
  if (metadata.initializer) {
    prepared.effective_flags = RetailRuntimeValue<std::uint32_t>::known(metadata.initializer->state_policy);
  }
  // These become known zeros, which differs from leaving them unknown; they are written before the
  // birth, which receives the prepared copy.
  prepared.scheduler_clock = RetailRuntimeValue<std::uint32_t>::known(0);
  prepared.scheduler_step_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  prepared.scheduler_secondary_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  prepared.scheduler_mode = {.tag = 0, .unit_step = 0};
  auto born = intro2_flyers::publish_intro2_flyer(prepared, metadata, random);
  if (!born) return std::unexpected(std::string(intro2_flyers::debug_name(born.error())));
  // The body comes back in the result and not in the entity, so it has to be moved in before the
  // copy replaces the original.
  prepared.flyer_body = std::move(born->body);
  entity = std::move(prepared);
  return {};
}

Publication ShippedIntro2Publications::publish_intro2_type10(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                                             qel_formats::world_random::WorldRandom& random) {
  // No copy is made here, so any change the module makes before it refuses stays on the entity.
  auto born = intro2_type10::publish_opening_body(entity, metadata, random);
  if (!born) return std::unexpected(std::string(intro2_type10::debug_name(born.error())));
  return {};
}

Publication ShippedIntro2Publications::publish_intro2_type57(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                                             qel_formats::world_random::WorldRandom& random) {
  auto born = intro2_type57::publish_opening_body(entity, metadata, random);
  if (!born) return std::unexpected(std::string(intro2_type10::debug_name(born.error())));
  return {};
}

Intro2FamilyPublications& shipped_intro2_publications() {
  // Created on first use and kept until the program ends, so a builder may hold the reference for
  // its whole life. All callers share this one object.
  static ShippedIntro2Publications shipped;
  return shipped;
}

}  // namespace qel_game::entity
