/*
 * Holds the constant record of types 16 and 128, proves that an entity is a consistent actor of
 * either, and brings such actors to birth. The authored path checks the spawn record, the metadata
 * and the body, commits the surface bits and then joins the common birth, which installs a runtime
 * record in the entity. The proofs later compare the entity with that installed record, so
 * whatever the birth writes there must satisfy `conditions_hold`. The row helpers and the lookup
 * through the entity manager rest on that one predicate.
 */
#include "qel_game/families/intro2_type16/native.hpp"

#include <algorithm>

namespace qel_game::intro2_type16 {

namespace {

namespace ecs = entity_collision_state;
using walkers::Evidence;
using E = Intro2Type16Error;

// The second number is the weight and the third the behaviour's class id. With the player near and
// nobody else, rows 2, 3 and 4 weigh 10 + 1 + 1 = 12, and rolls 0 to 9 give class 7.
constexpr entity_behavior::BehaviorChoice ROWS[] = {{2, 50, 7}, {10, 10, 9}, {6, 10, 7}, {1, 1, 5}, {1, 1, 4}};
// The second group of each frame lists the other three frames of its own half, 0 to 3 or 4 to 7,
// with the last repeated to fill four places. The order counts in the metadata check.
constexpr walkers::LimbFrame FRAMES[] = {
    {{0, 56, 64}, {1, 2, 3, 3}},   {{1, 57, 65}, {0, 2, 3, 3}},  {{52, 58, 66}, {0, 1, 3, 3}},
    {{53, 59, 67}, {0, 1, 2, 2}},  {{54, 60, 68}, {5, 6, 7, 7}}, {{55, 61, 69}, {4, 6, 7, 7}},
    {{150, 62, 70}, {4, 5, 7, 7}}, {{151, 63, 71}, {4, 5, 6, 6}},
};
constexpr auto FIRST_QUERY = common_mover::sub_d::GenericSubDClassifierOrigin::Kind::Intro2Type16FirstQueryReset;
// The range and filter also stand as literals in `make_record`, and the range again in `BIRTH`.
// They have to agree: the body is checked against these constants, the metadata against the
// record.
constexpr std::int32_t SEARCH_RANGE = 3584;
constexpr std::uint16_t SEARCH_FILTER = 3109;

// The two types share everything but the emitter's fifth word (81 for type 16, 0 for type 128) and
// the word at 0x124 (12 and 63).
walkers::WalkerRecord make_record(bool is_type_128) {
  return {.descriptor = TYPE16_DESCRIPTOR,
          .has_sub_j = true,
          .sub_a = {1500, -3000, 200},
          .sub_b = {10000, 1000},
          .sub_c = {.base_clearance_raw = 75, .lift_range_raw = 75, .strength_raw = 3145728,
                    .near_boost_range_raw = 100, .damping_range_raw = 200},
          .sub_d = {.steering_divisor_raw = 128, .forward_probe_raw = 600, .lateral_probe_raw = 256,
                    .classifier_flags = 0x13},
          .emitter = walkers::emitter_record(20, 300000, {100, 16000, 0, 2560, is_type_128 ? std::uint16_t{0} : std::uint16_t{81}, 158}),
          .flags_at_0xc0 = 1081,
          .query_radius_raw = 3584,
          .word_at_0xcc = 3109,
          .word_at_0x11c = 1,
          .word_at_0x124 = is_type_128 ? 63u : 12u,
          .rows = ROWS,
          .frame_first_word = 1073741824,
          .frame_second_word = 201326592,
          .frames = FRAMES};
}

// The birth offers rows 1 to 4: people, player, and the two always-rows.
constexpr std::optional<std::uint8_t> BIRTH_EVIDENCE[] = {0, 1, std::nullopt, std::nullopt};
// The rows are `ROWS` from index 1, so an offset of 1 is needed to report them by their place in
// the full table: the player's row is second here and row 2 there. `row_evidence` runs parallel to
// the rows and indexes `evidence`; an empty entry is offered whatever is near.
const walkers::BirthRule BIRTH{.limb_frames = 8,
                               .evidence = {Evidence::People, Evidence::Player},
                               .ranges = {3584, 3584},
                               .rows = std::span(ROWS).subspan(1),
                               .row_evidence = BIRTH_EVIDENCE,
                               .row_offset = 1,
                               .acquisition_filter = SEARCH_FILTER};

// Requires `live` to be exactly 1, not merely nonzero.
bool conditions_hold(const entity::Entity& e) {
  if (!e.intro2_type16 || e.live != 1) return false;
  const Intro2Type16Runtime& r = *e.intro2_type16;
  if (e.id != r.entity_id) return false;
  if (e.entity_type != (r.row_is_128 ? TYPE128 : TYPE16)) return false;
  const std::optional<std::uint64_t> seed = walkers::spawn_seed(e);
  // The missing seed is refused first, since two empty optionals compare equal and would otherwise
  // pass.
  if (!seed || seed != r.spawn_seed) return false;
  // Only the lease's entity id is compared here; whether its stamp is still current takes the
  // manager. Without a lease, type 128 always fails and type 16 passes only under seed 5 or 42.
  if (r.lease) {
    if (r.lease->entity_id != e.id) return false;
  } else if (r.row_is_128 || std::ranges::find(OPENING_SEEDS, *seed) == std::end(OPENING_SEEDS)) {
    return false;
  }
  return walkers::descriptor_words_are(e, TYPE16_DESCRIPTOR);
}

// Matches the callback the common birth takes, hence the untyped pointer: it must point to an
// `Intro2Type16Runtime`. The record is copied, so the caller's may be a local.
void install_record(entity::Entity& e, const void* record) {
  e.intro2_type16 = *static_cast<const Intro2Type16Runtime*>(record);
}

}  // namespace

bool intro2_type16_allocation_authenticates(const entity::Entity& e) { return conditions_hold(e); }

std::uint8_t type16_row(const entity::Entity& e) {
  if (!conditions_hold(e)) return 2;
  return e.intro2_type16->row_is_128 ? 1 : 0;
}

std::uint8_t type16_auto_pilot_row(const entity::Entity& e) {
  // The condition governs the whole choice, so the answer is 1 or 2 and never 0, even for a
  // consistent type 16.
  return conditions_hold(e) && e.intro2_type16->row_is_128 && e.intro2_type16->lease ? 1 : 2;
}

std::pair<bool, std::uint32_t> type16_manager_allocation_authenticates(const entity::EntityManager& manager,
                                                                       std::uint32_t id) {
  const entity::Entity* e = manager.find_entity(id);
  if (e == nullptr || !conditions_hold(*e)) return {false, id};
  const std::optional<ActorLease>& lease = e->intro2_type16->lease;
  // An opening-scene actor has no stamp to compare, so the allocation check alone decides.
  if (!lease) return {true, id};
  return {lease->entity_id == id && lease->frame_token == manager.actor_lease(id), id};
}

namespace native {

const walkers::WalkerRecord& type_record(bool is_type_128) {
  // Both records are built on the first call, whichever type is asked for, and the references stay
  // valid from then on.
  static const walkers::WalkerRecord TYPE16_RECORD = make_record(false);
  static const walkers::WalkerRecord TYPE128_RECORD = make_record(true);
  return is_type_128 ? TYPE128_RECORD : TYPE16_RECORD;
}

std::expected<void, Intro2Type16Error> authenticate_metadata(bool is_type_128,
                                                             const ecs::EntityTypeRuntimeMetadata& metadata) {
  if (!walkers::metadata_matches(type_record(is_type_128), metadata)) return std::unexpected(E::Metadata);
  return {};
}

std::expected<void, Intro2Type16Error> authenticate_birth_storage(const entity::Entity& e) {
  // Asked first, so that a body already born is reported as such and not as one with wrong
  // storage.
  if (!walkers::unpublished(e, e.intro2_type16.has_value())) return std::unexpected(E::AlreadyPublished);
  if (!walkers::constructed_storage_holds(e, 8, true, SEARCH_RANGE, SEARCH_FILTER)) {
    return std::unexpected(E::ComponentStorage);
  }
  return {};
}

std::expected<BirthReport, Intro2Type16Error> publish_birth(entity::Entity& e, bool is_type_128,
                                                            const ecs::EntityTypeRuntimeMetadata& metadata,
                                                            std::span<const entity::Entity> entities,
                                                            const qel_formats::terrain::TerrainGrid& terrain,
                                                            const MoverBlock& mover_block, std::optional<ActorLease> lease,
                                                            qel_formats::world_random::WorldRandom& random) {
  const std::optional<std::uint64_t> seed = walkers::spawn_seed(e);
  if (!seed) return std::unexpected(E::Identity);
  // The shot method and sound repeat the emitter values of `make_record`, 20 and 0 or 81. The id,
  // row, seed and lease are what `conditions_hold` later compares.
  const Intro2Type16Runtime record{.emitter_state = {.shot_method = 20,
                                                     .sound_id = static_cast<std::uint16_t>(is_type_128 ? 0 : 81)},
                                   .lease = lease,
                                   .spawn_seed = seed,
                                   .mover_block = mover_block,
                                   .steering = steering_from(mover_block, FIRST_QUERY),
                                   .entity_id = e.id,
                                   .row_is_128 = is_type_128};
  auto born = walkers::publish_birth({.entity = e, .metadata = metadata, .entities = entities, .terrain = &terrain},
                                     BIRTH, install_record, &record, random);
  if (!born) {
    // Each refusal needs its own case: leaving the switch would reach `*born`, which holds no
    // value after a refusal.
    switch (born.error().refusal) {
      case walkers::BirthRefusal::Metadata: return std::unexpected(E::Metadata);
      case walkers::BirthRefusal::NearbyEvidence: return std::unexpected(E::NearbyEvidence);
      case walkers::BirthRefusal::Selection: return std::unexpected(E::Selection);
    }
  }
  return *born;
}

std::expected<BirthReport, Intro2Type16Error> publish_authored_type16(const ground_family_birth::GroundConstructorInput& in,
                                                                      qel_formats::world_random::WorldRandom& random) {
  entity::Entity& e = in.entity;
  // 1. to 4. The actor against its spawn record.
  if (in.entity_type != TYPE16 && in.entity_type != TYPE128) return std::unexpected(E::Identity);
  const bool is_type_128 = in.entity_type == TYPE128;
  if (!walkers::authored_record_holds(in, TYPE16_DESCRIPTOR)) return std::unexpected(E::Identity);
  const std::optional<std::uint64_t> seed = walkers::spawn_seed(e);
  // The entity's own seed and the input's spawn index must name the same record, so seed 12 under
  // index 13 is refused.
  if (!seed || seed != in.spawn_index) return std::unexpected(E::Identity);
  // 5. The type and the body.
  if (auto checked = authenticate_metadata(is_type_128, in.metadata); !checked) return std::unexpected(checked.error());
  if (auto stored = authenticate_birth_storage(e); !stored) return std::unexpected(stored.error());
  // 6. Only the surface bits.
  if ((in.surface_bits & ~walkers::SURFACE_BITS) != 0 || in.terrain == nullptr) {
    return std::unexpected(E::ComponentStorage);
  }
  // 7. and 8. The constructor's state committed, then the birth.
  walkers::commit_surface_bits(e, in.surface_bits);
  return publish_birth(e, is_type_128, in.metadata, in.entities, *in.terrain, MoverBlock{},
                       ActorLease{in.allocation_handle, in.entity_id}, random);
}

bool publish_initial_style(entity::Entity& actor, const ecs::EntityTypeRuntimeMetadata& metadata,
                           const entity_behavior::BehaviorProgram& program,
                           const entity_behavior::BehaviorContextRuntime& context,
                           qel_formats::world_random::WorldRandom& random) {
  return walkers::publish_initial_style(actor, metadata, program, context, SEARCH_FILTER, random);
}

}  // namespace native

}  // namespace qel_game::intro2_type16
