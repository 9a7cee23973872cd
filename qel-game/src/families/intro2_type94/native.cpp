/*
 * Proves that an entity is a consistent type-94 actor and brings new ones to life. An authored
 * birth and the opening scene's birth each run their own checks, then meet in publish_birth, which
 * installs the runtime record and lets the shared walker code choose the first behaviour. The
 * allocation checks later compare the entity with that record, so the seed, lease and id stored at
 * birth must stay in step with the entity. Checks run before the birth is published, and the first
 * failure decides the error returned.
 */
#include "qel_game/families/intro2_type94/native.hpp"

#include <algorithm>

namespace qel_game::intro2_type94 {

namespace {

namespace ecs = entity_collision_state;
namespace walkers = intro2_type16::walkers;
using walkers::Evidence;
using E = Intro2Type94Error;

// These rows equal the ones in behavior.cpp, so an actor chooses among the same behaviours at
// birth and afterwards. A change to one table belongs in the other too.
constexpr entity_behavior::BehaviorChoice ROWS[] = {{1, 1, 33}, {6, 10, 7}, {10, 8, 9}};
constexpr walkers::LimbFrame FRAMES[] = {
    {{114, 58, 64}, {1, 2, 3, 4}},  {{115, 59, 65}, {0, 2, 3, 5}},  {{112, 56, 62}, {0, 1, 4, 5}},
    {{113, 57, 63}, {0, 1, 4, 5}},  {{66, 120, 118}, {0, 2, 3, 5}}, {{67, 121, 119}, {1, 2, 3, 4}},
};
constexpr std::int32_t SEARCH_RANGE = 4608;
constexpr std::uint16_t SEARCH_FILTER = 37;

// The reference that authenticate_metadata compares a type's metadata with. Its query radius 4608
// and its word 37 repeat SEARCH_RANGE and SEARCH_FILTER, which the storage check uses, so these
// values have to change together.
const walkers::WalkerRecord RECORD{
    .descriptor = TYPE94_DESCRIPTOR,
    .has_sub_j = false,
    .sub_a = {1500, -3000, 400},
    .sub_b = {10000, 1000},
    .sub_c = {.base_clearance_raw = 50, .lift_range_raw = 75, .strength_raw = 3145728, .near_boost_range_raw = 100,
              .damping_range_raw = 200, .surface_mode_raw = 1},
    .sub_d = {.steering_divisor_raw = 96, .forward_probe_raw = 512, .lateral_probe_raw = 200, .classifier_flags = 0x13},
    .emitter = walkers::emitter_record(20, 700000, {256, 12000, 0, 2304, 69, 102}),
    .flags_at_0xc0 = 1081,
    .query_radius_raw = 4608,
    .word_at_0xcc = 37,
    .word_at_0x11c = 1,
    .word_at_0x124 = 12,
    .rows = ROWS,
    .frame_first_word = 536870912,
    .frame_second_word = 536870912,
    .frames = FRAMES};

// The birth offers the three rows: always, player, people.
constexpr std::optional<std::uint8_t> BIRTH_EVIDENCE[] = {std::nullopt, 0, 1};
const walkers::BirthRule BIRTH{.limb_frames = 6,
                               .spare_flag = true,
                               .evidence = {Evidence::Player, Evidence::People},
                               .ranges = {4608, 4608},
                               .rows = ROWS,
                               .row_evidence = BIRTH_EVIDENCE,
                               .acquisition_filter = SEARCH_FILTER};

// The shared birth code knows the record only as an untyped pointer. The cast is valid because
// publish_birth passes an Intro2Type94Runtime, and the assignment copies it, so the entity keeps
// nothing that points at the caller's local.
void install_record(entity::Entity& e, const void* record) {
  e.intro2_type94 = *static_cast<const Intro2Type94Runtime*>(record);
}

std::expected<native::BirthReport, Intro2Type94Error> refused(walkers::BirthRefusal refusal) {
  switch (refusal) {
    case walkers::BirthRefusal::Metadata: return std::unexpected(E::Metadata);
    case walkers::BirthRefusal::NearbyEvidence: return std::unexpected(E::NearbyEvidence);
    // Leaves the switch for the return below, which also gives the function a result for a value
    // outside the enumeration.
    case walkers::BirthRefusal::Selection: break;
  }
  return std::unexpected(E::Selection);
}

// The report names people first, then the player, as type 16's does.
native::BirthReport people_first(native::BirthReport report) {
  // BIRTH asks for the player at index 0 and people at index 1, so swapping the two gives the
  // order that readers of the report expect.
  std::swap(report.evidence[0], report.evidence[1]);
  return report;
}

}  // namespace

// Compares the live entity with the record installed at birth. An actor without a lease passes
// only with the opening seed: a seed of 43 is accepted, while 42 or no seed at all is refused.
bool intro2_type94_allocation_authenticates(const entity::Entity& e) {
  if (!e.intro2_type94 || e.live != 1) return false;
  const Intro2Type94Runtime& r = *e.intro2_type94;
  if (e.id != r.entity_id || e.entity_type != TYPE94) return false;
  // Both sides are optional, so an actor born without a seed still matches as long as it has not
  // gained one since.
  if (walkers::spawn_seed(e) != r.spawn_seed) return false;
  if (r.lease) {
    if (r.lease->entity_id != e.id) return false;
  } else if (r.spawn_seed != OPENING_SEED) {
    return false;
  }
  return walkers::descriptor_words_are(e, TYPE94_DESCRIPTOR);
}

// Adds what the entity alone can't show: the lease's token must equal the one the manager now
// holds for this id, so a record left from an earlier lease fails. The opening actor has no lease
// and passes on the entity check alone.
bool type94_manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
  const entity::Entity* e = manager.find_entity(id);
  if (e == nullptr || !intro2_type94_allocation_authenticates(*e)) return false;
  const std::optional<ActorLease>& lease = e->intro2_type94->lease;
  return !lease || (lease->entity_id == id && lease->frame_token == manager.actor_lease(id));
}

namespace native {

const walkers::WalkerRecord& type_record() { return RECORD; }

std::expected<void, Intro2Type94Error> authenticate_metadata(const ecs::EntityTypeRuntimeMetadata& metadata) {
  if (!walkers::metadata_matches(RECORD, metadata)) return std::unexpected(E::Metadata);
  return {};
}

std::expected<void, Intro2Type94Error> authenticate_birth_storage(const entity::Entity& e) {
  // Asked first, so an actor that already carries a type-94 record is reported as published and
  // not as having bad storage.
  if (!walkers::unpublished(e, e.intro2_type94.has_value())) return std::unexpected(E::AlreadyPublished);
  if (!walkers::constructed_storage_holds(e, 6, false, SEARCH_RANGE, SEARCH_FILTER)) {
    return std::unexpected(E::ComponentStorage);
  }
  return {};
}

std::expected<BirthReport, Intro2Type94Error> publish_birth(entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& metadata,
                                                            std::span<const entity::Entity> entities,
                                                            const qel_formats::terrain::TerrainGrid& terrain,
                                                            const intro2_type16::MoverBlock& mover_block,
                                                            std::optional<ActorLease> lease,
                                                            qel_formats::world_random::WorldRandom& random) {
  const std::optional<std::uint64_t> seed = walkers::spawn_seed(e);
  // With neither a seed nor a lease, nothing would tie the record to this actor, and the
  // allocation check would refuse it after birth.
  if (!seed && !lease) return std::unexpected(E::Identity);
  const Intro2Type94Runtime record{.spawn_seed = seed, .lease = lease, .mover_block = mover_block,
                                   .steering = intro2_type16::steering_from(
                                       mover_block, common_mover::sub_d::GenericSubDClassifierOrigin::Kind::Intro2Type94FirstQueryReset),
                                   .entity_id = e.id};
  // The record is a local passed by address, so it has to be complete before this call and is
  // copied into the entity during it.
  auto born = walkers::publish_birth({.entity = e, .metadata = metadata, .entities = entities, .terrain = &terrain},
                                     BIRTH, install_record, &record, random);
  if (!born) return refused(born.error().refusal);
  return people_first(*born);
}

std::expected<BirthReport, Intro2Type94Error> publish_authored_type94(const ground_family_birth::GroundConstructorInput& in,
                                                                      qel_formats::world_random::WorldRandom& random) {
  entity::Entity& e = in.entity;
  if (in.entity_type != TYPE94 || !walkers::authored_record_holds(in, TYPE94_DESCRIPTOR) ||
      walkers::spawn_seed(e) != in.spawn_index) {
    return std::unexpected(E::Identity);
  }
  if (auto checked = authenticate_metadata(in.metadata); !checked) return std::unexpected(checked.error());
  if (auto stored = authenticate_birth_storage(e); !stored) return std::unexpected(stored.error());
  // Any bit outside the permitted surface mask refuses the birth. The terrain is tested here
  // because it is dereferenced further down.
  if ((in.surface_bits & ~walkers::SURFACE_BITS) != 0 || in.terrain == nullptr) {
    return std::unexpected(E::ComponentStorage);
  }
  // Comes after this function's own checks, so an input they refuse leaves the surface bits
  // untouched.
  walkers::commit_surface_bits(e, in.surface_bits);
  return publish_birth(e, in.metadata, in.entities, *in.terrain, intro2_type16::MoverBlock{},
                       ActorLease{in.allocation_handle, in.entity_id}, random);
}

std::expected<BirthReport, Intro2Type94Error> publish_intro2_type94(entity::Entity& e,
                                                                    const ecs::EntityTypeRuntimeMetadata& metadata,
                                                                    std::span<const entity::Entity> prefix,
                                                                    const qel_formats::terrain::TerrainGrid& terrain,
                                                                    qel_formats::world_random::WorldRandom& random) {
  const entity::RawPosition at = entity::raw_position(e);
  // Coordinates are compared by their low 16 bits, so the sign does not matter: a signed raw x of
  // -16384 casts to 49152, which is 0xC000.
  if (walkers::spawn_seed(e) != OPENING_SEED || e.live != 1 || e.entity_type != TYPE94 ||
      !walkers::descriptor_words_are(e, TYPE94_DESCRIPTOR) || static_cast<std::uint16_t>(at.x) != OPENING_RAW_X ||
      static_cast<std::uint16_t>(at.z) != OPENING_RAW_Z) {
    return std::unexpected(E::Identity);
  }
  if (auto checked = authenticate_metadata(metadata); !checked) return std::unexpected(checked.error());
  if (auto stored = authenticate_birth_storage(e); !stored) return std::unexpected(stored.error());
  // Each entity in the prefix must have been spawned before this one: seed 42 passes, while 43 or
  // a missing seed is refused. An empty prefix passes.
  if (!std::ranges::all_of(prefix, [](const entity::Entity& p) {
        const std::optional<std::uint64_t> seed = walkers::spawn_seed(p);
        return seed && *seed < OPENING_SEED;
      })) {
    return std::unexpected(E::Prefix);
  }
  // No lease is given, so seed 43 alone carries the identity. This birth also sets its own mover
  // block, where the authored one starts from a default block.
  return publish_birth(e, metadata, prefix, terrain, intro2_type16::mover_block_with(0x1C, 6), std::nullopt, random);
}

bool publish_initial_style(entity::Entity& actor, const ecs::EntityTypeRuntimeMetadata& metadata,
                           const entity_behavior::BehaviorProgram& program,
                           const entity_behavior::BehaviorContextRuntime& context,
                           qel_formats::world_random::WorldRandom& random) {
  return walkers::publish_initial_style(actor, metadata, program, context, SEARCH_FILTER, random);
}

}  // namespace native

}  // namespace qel_game::intro2_type94
