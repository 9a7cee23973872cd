/*
 * Decides whether metadata, an actor and its birth record belong to type 17, and publishes the
 * type's actors. Metadata is compared with the constants below, value for value, and the answer
 * gates both the birth and the mover's frame. An actor is judged in widening steps: against a
 * given record, against the record it carries, and finally through the entity manager, where the
 * allocation's lease must hold too. Publication runs its checks in a numbered order before it
 * hands the actor on to be born.
 */
#include "qel_game/families/intro2_type17/native.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <span>

#include "qel_core/fatal.hpp"
#include "qel_formats/collision.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/common/native_ground_actor/publication.hpp"

namespace qel_game::intro2_type17 {

namespace {

constexpr std::uint32_t INTRO2_TYPE17_TYPE = 17;
constexpr std::uint32_t INTRO2_TYPE17_KIND = 8;
// The spawn indexes at which an allocation marked special is accepted without a matching second
// id.
constexpr std::uint64_t INTRO2_TYPE17_SPECIAL_SPAWNS[] = {4, 30};
constexpr qel_formats::collision::SubAPropulsionDescriptor INTRO2_TYPE17_DRIVE{1500, -3000, 250};
constexpr entity_collision_state::SubBLateralDescriptor INTRO2_TYPE17_DAMPING{10000, 1000};

}  // namespace

namespace native {

// Serves both as the topology given to the mover and as the one the metadata must equal, so a
// change here alters both at once. The flags not named stay at their defaults; metadata that turns
// on sub_k is refused.
entity_collision_state::CommonMoverComponentTopology type17_topology() {
  entity_collision_state::CommonMoverComponentTopology t{};
  t.sub_a = t.sub_b = t.sub_c = t.sub_d = t.sub_h = t.sub_j = true;
  return t;
}

namespace {

// The strength word holds 75 in each 16-bit half, 0x004B004B. The two lift fields not set here are
// compared with zero separately in lift_holds.
constexpr entity_collision_state::SubCLiftDescriptor INTRO2_TYPE17_LIFT{
    .base_clearance_raw = 0, .lift_range_raw = 48, .strength_raw = 75 | (75 << 16),
    .near_boost_range_raw = 100, .damping_range_raw = 200};
constexpr entity_collision_state::SubDSteeringDescriptor INTRO2_TYPE17_STEERING{
    .steering_divisor_raw = 64, .forward_probe_raw = 512, .lateral_probe_raw = 256, .classifier_flags = 0x13};
// The carrying slot: 1, then the local offset (0, 10, 110) as 16-bit words.
constexpr entity_collision_state::SubJAttachmentSlot INTRO2_TYPE17_CARRY_SLOT{1, {0, 0, 10, 0, 110, 0}};
// The order of the rows counts: the metadata's list is compared with this one element by element,
// length included.
constexpr entity_behavior::BehaviorChoice INTRO2_TYPE17_CHOICES[] = {
    {10, 4, 9}, {6, 3, 10}, {2, 8, 10}, {1, 1, 33}};
constexpr std::uint32_t INTRO2_TYPE17_HEALTH = 5000;
constexpr std::uint16_t INTRO2_TYPE17_MASS = 100;
constexpr std::uint32_t INTRO2_TYPE17_STATE_POLICY = 57;
constexpr std::uint32_t INTRO2_TYPE17_AXIS_LIMIT = 2560;
// Used twice: compared with the metadata's word and passed on when an acquiring actor is
// published.
constexpr std::uint32_t INTRO2_TYPE17_AXIS_KIND_MASK = 3;
constexpr std::uint32_t INTRO2_TYPE17_FIRST_SELECTION_WORD = 1;
constexpr std::uint32_t INTRO2_TYPE17_SECOND_SELECTION_WORD = 12;

// The limb chain's nodes: their links and their three node words; each
// node's two leading words and its last word are the same for all eight.
struct Type17LimbNode {
  std::array<std::uint8_t, 4> links;
  std::array<std::uint16_t, 3> words;
};
// Links stay within each half of the chain: nodes 0 to 3 name one another, and so do 4 to 7. A
// node has three neighbours for four places, so the last is repeated, as in 1, 2, 3, 3 for node 0.
constexpr Type17LimbNode INTRO2_TYPE17_LIMBS[] = {
    {{1, 2, 3, 3}, {0, 56, 64}},   {{0, 2, 3, 3}, {1, 57, 65}},   {{0, 1, 3, 3}, {52, 58, 66}},
    {{0, 1, 2, 2}, {53, 59, 67}},  {{5, 6, 7, 7}, {54, 60, 68}},  {{4, 6, 7, 7}, {55, 61, 69}},
    {{4, 5, 7, 7}, {150, 62, 70}}, {{4, 5, 6, 6}, {151, 63, 71}},
};
constexpr std::uint32_t LIMB_FIRST_WORD = 0x40000000;
constexpr std::uint32_t LIMB_SECOND_WORD = 0x0C000000;

bool lift_holds(const entity_collision_state::SubCLiftDescriptor& c) {
  const auto& x = INTRO2_TYPE17_LIFT;
  return c.base_clearance_raw == x.base_clearance_raw && c.lift_range_raw == x.lift_range_raw &&
         c.strength_raw == x.strength_raw && c.near_boost_range_raw == x.near_boost_range_raw &&
         c.damping_range_raw == x.damping_range_raw && c.surface_mode_raw == 0 && c.offset_sample_raw == 0;
}

// Exactly one slot is accepted. Its offset is held as bytes, low byte first, so 10, 0 is the word
// 10 and 110, 0 is 110.
bool carrying_slot_holds(const entity_collision_state::EntityTypeRuntimeMetadata& m) {
  const auto* j = type17_present(m.sub_j);
  return j != nullptr && j->raw_byte_at_0x01 == 0 && j->attachment_slots.size() == 1 &&
         j->attachment_slots.front() == INTRO2_TYPE17_CARRY_SLOT;
}

// A node's record as the type's data holds it: the two leading words, the
// three node words, a zero word and the links, little-endian.
using Type17LimbRecord = std::array<std::uint8_t, qel_formats::collision::FRAME_RECORD_SIZE>;
// The byte comparison in limbs_hold depends on this: records with padding between them would not
// line up.
static_assert(sizeof(Type17LimbRecord) == qel_formats::collision::FRAME_RECORD_SIZE);
// Lays the node out as bytes: the leading words at 0 and 4, the node words at 8, 10 and 12, zeros
// at 14 and 15, the links from 16. Node 2, with words 52, 58 and 66, gets 52, 0, 58, 0, 66, 0 from
// byte 8 on.
constexpr Type17LimbRecord type17_limb_record(const Type17LimbNode& node) {
  Type17LimbRecord r{};
  const auto put = [&](std::size_t at, std::uint32_t word, std::size_t bytes) {
    for (std::size_t k = 0; k < bytes; ++k) r[at + k] = static_cast<std::uint8_t>(word >> (8 * k));
  };
  put(0, LIMB_FIRST_WORD, 4);
  put(4, LIMB_SECOND_WORD, 4);
  for (std::size_t k = 0; k < 3; ++k) put(8 + 2 * k, node.words[k], 2);
  for (std::size_t k = 0; k < 4; ++k) r[16 + k] = node.links[k];
  return r;
}
// Built at compile time, so a write past the end of a record would stop the build.
constexpr auto INTRO2_TYPE17_LIMB_RECORDS = [] {
  std::array<Type17LimbRecord, std::size(INTRO2_TYPE17_LIMBS)> records{};
  for (std::size_t i = 0; i < records.size(); ++i) records[i] = type17_limb_record(INTRO2_TYPE17_LIMBS[i]);
  return records;
}();

// The record count is compared before the bytes, because the byte comparison reads the full
// expected length and would run past a shorter list.
bool limbs_hold(const entity_collision_state::EntityTypeRuntimeMetadata& m) {
  const auto* h = type17_present(m.sub_h_descriptor);
  // The records lie end to end, as the expected ones do: one comparison.
  return h != nullptr && h->completion_sound == 0 && h->records.size() == INTRO2_TYPE17_LIMB_RECORDS.size() &&
         std::memcmp(h->records.data(), INTRO2_TYPE17_LIMB_RECORDS.data(), sizeof(INTRO2_TYPE17_LIMB_RECORDS)) == 0;
}

// Metadata without an initializer is refused, not treated as matching.
bool initializer_holds(const entity_collision_state::EntityTypeRuntimeMetadata& m) {
  if (!m.initializer) return false;
  const auto& t = *m.initializer;
  return t.state_policy == INTRO2_TYPE17_STATE_POLICY && t.raw_dword_at_0xc8 == INTRO2_TYPE17_AXIS_LIMIT &&
         t.raw_dword_at_0xcc == INTRO2_TYPE17_AXIS_KIND_MASK &&
         t.raw_dword_at_0x11c == INTRO2_TYPE17_FIRST_SELECTION_WORD &&
         t.raw_dword_at_0x124 == INTRO2_TYPE17_SECOND_SELECTION_WORD &&
         std::ranges::equal(t.behavior_choices, INTRO2_TYPE17_CHOICES);
}

}  // namespace

std::span<const entity_behavior::BehaviorChoice> type17_behavior_choices() { return INTRO2_TYPE17_CHOICES; }

// Compares everything and answers with one of two codes, without saying what differed. Each part
// that may be absent is tested for null before it is dereferenced, so the order inside each pair
// matters; an absent part counts as a mismatch.
std::uint32_t authenticate_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& m) {
  const auto* topology = m.topology.known_value();
  const auto* drive = type17_present(m.propulsion);
  const auto* damping = type17_present(m.lateral_correction);
  const auto* lift = type17_present(m.lift);
  const auto* steering = type17_present(m.steering);
  const bool matches =
      carrying_slot_holds(m) && std::ranges::all_of(m.model_slots, [](std::uint16_t w) { return w == INTRO2_TYPE17_MODEL; }) &&
      m.initial_health == INTRO2_TYPE17_HEALTH && m.capability_flags == INTRO2_TYPE17_KIND &&
      m.mass == INTRO2_TYPE17_MASS && drive != nullptr && *drive == INTRO2_TYPE17_DRIVE && damping != nullptr &&
      *damping == INTRO2_TYPE17_DAMPING && lift != nullptr && lift_holds(*lift) && steering != nullptr &&
      *steering == INTRO2_TYPE17_STEERING && topology != nullptr && *topology == type17_topology() &&
      initializer_holds(m) && limbs_hold(m);
  return matches ? METADATA_ACCEPTED : METADATA_REFUSED;
}

bool metadata_accepted(const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
  return authenticate_metadata(metadata) == METADATA_ACCEPTED;
}

bool publish_acquiring(entity::Entity& actor, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                       const entity_behavior::BehaviorProgram& program,
                       const entity_behavior::BehaviorContextRuntime& context,
                       qel_formats::world_random::WorldRandom& random) {
  namespace pub = native_ground_actor::publication;
  // The type spreads no infection: the lifetime only has to be known.
  const pub::RootClassType type{metadata, entity_collision_state::RetailRuntimeValue<std::uint16_t>::known(0)};
  return pub::publish_shared_root_class(actor, type, program, context, INTRO2_TYPE17_AXIS_KIND_MASK, random);
}

// Births one of the opening scene's actors. The checks go from the actor's identity to the
// metadata, its unpublished state, its storage and the entities before it, and the first to fail
// names the refusal. The random state is not handed on until the last call, so a refused birth
// draws nothing from it.
construction::Type17Birth publish_intro2_type17(entity::Entity& e,
                                                const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                                std::span<const entity::Entity> prefix,
                                                const qel_formats::terrain::TerrainGrid& terrain,
                                                qel_formats::world_random::WorldRandom& random) {
  using K = construction::Intro2Type17Error::Kind;
  const auto refused = [](K kind) { return std::unexpected(construction::Intro2Type17Error::of(kind)); };
  // 1. and 2. One of the scene's two actors, where the scene puts it.
  const std::uint64_t spawn = e.authored_spawn_index;
  // The seed doubles as the membership test: a spawn index without one is not the scene's and is
  // refused as a wrong identity.
  const std::optional<std::uint8_t> seed = construction::intro2_birth_seed(spawn);
  if (e.creation_kind != 1 || !seed) return refused(K::Identity);
  const entity::RawPosition at = entity::raw_position(e);
  if (e.live != 1 || e.entity_type != INTRO2_TYPE17_TYPE ||
      !std::ranges::all_of(e.model_slots, [](const auto& slot) { return slot == INTRO2_TYPE17_MODEL; }) ||
      !construction::intro2_spawn_position_holds(spawn, at.x, at.z)) {
    return refused(K::Identity);
  }
  // 3. and 4. The type, nothing published yet, the storage, the entities before it.
  if (authenticate_metadata(metadata) != METADATA_ACCEPTED) return refused(K::Metadata);
  if (!construction::unpublished(e)) return refused(K::AlreadyPublished);
  if (!construction::component_storage_holds(e)) return refused(K::ComponentStorage);
  // Everything before the actor must come from the level and have a lower index: for spawn 5, an
  // entry with index 5 or 6 is refused. An empty prefix passes.
  if (!std::ranges::all_of(prefix, [&](const entity::Entity& p) { return p.creation_kind == 1 && p.authored_spawn_index < spawn; })) {
    return refused(K::Prefix);
  }
  // 5. to 7. Placed by its constructor, then born.
  const terrain_queries::GridTerrain queries(terrain);
  const std::optional<entity::RawPosition> start =
      entity_initializer::constructor_position_raw(metadata, e.position_raw(), queries, false, 0);
  // The constructor can fail to give a position; that is reported as a metadata refusal, the same
  // kind as a failed comparison.
  if (!start) return refused(K::Metadata);
  return construction::publish_birth(
      {.opening_scene = true,
       .spawn_index = spawn,
       .position_raw = start->packed(),
       .entity = e,
       .metadata = metadata,
       .prefix = prefix,
       .seed = *seed,
       .seed_kind = common_mover::sub_d::GenericSubDClassifierOrigin::Kind::Type17FirstQueryReset},
      random);
}

}  // namespace native

// Compares a live actor with a birth record the caller supplies, which need not be the one the
// actor carries. The id, the spawn index and the models must agree on both sides.
bool intro2_type17_allocation_authenticates(const entity::Entity& e, const Intro2Type17Record& record) {
  if (!record.allocation) return false;
  const Intro2Type17Allocation& a = *record.allocation;
  if (e.live != 1 || e.entity_type != INTRO2_TYPE17_TYPE || a.owner_id != e.id) return false;
  if (e.creation_kind != 1 || e.authored_spawn_index != a.spawn_index) return false;
  for (std::size_t slot = 0; slot < e.model_slots.size(); ++slot) {
    // Each slot is checked twice, against the type's model and against the record, so actor and
    // record cannot pass by agreeing on some other model.
    if (e.model_slots[slot] != INTRO2_TYPE17_MODEL || a.model_slots[slot] != e.model_slots[slot]) return false;
  }
  if (e.capability_flags != INTRO2_TYPE17_KIND) return false;
  // A special allocation is settled here and its second id is not read: spawn 4 or 30 passes,
  // another index fails.
  if (a.special) {
    return std::ranges::find(INTRO2_TYPE17_SPECIAL_SPAWNS, a.spawn_index) != std::end(INTRO2_TYPE17_SPECIAL_SPAWNS);
  }
  // An ordinary allocation must repeat its owner's id, so a second id of zero fails for an owner
  // whose id is not zero.
  return a.second_id == a.owner_id;
}

bool intro2_type17_allocation_authenticates(const entity::Entity& e) {
  return e.intro2_type17 && intro2_type17_allocation_authenticates(e, *e.intro2_type17);
}

// Says that an allocation is present, not that it matches the actor; use the comparison above for
// that.
bool carries_intro2_type17_allocation(const entity::Entity& e) {
  return e.intro2_type17 && e.intro2_type17->allocation.has_value();
}

// An ordinary allocation holds while its lease equals the one the store now gives for the owner's
// id. A special one passes without a lease.
bool type17_lease_holds(const entity::EntityManager& store, const Intro2Type17Allocation& a) {
  return a.special || a.lease == store.actor_lease(a.owner_id);
}

// Requires that the actor has already been authenticated. It tests for presence alone and stops
// the program when there is no allocation, and the reference it returns points into the actor's
// own record.
const Intro2Type17Allocation& authenticated_receipt(const entity::Entity& actor) {
  if (!actor.intro2_type17 || !actor.intro2_type17->allocation) qel_core::fatal_stop("authenticated receipt");
  return *actor.intro2_type17->allocation;
}

bool type17_manager_allocation_authenticates(const entity::EntityManager& store, std::uint32_t id) {
  return type17_manager_authentic_actor(store, id) != nullptr;
}

const entity::Entity* type17_manager_authentic_actor(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  // The order is needed: authenticated_receipt stops the program for an actor without an
  // allocation, so the comparison that rules this out comes first. An unknown id gives null.
  const bool authentic = e != nullptr && intro2_type17_allocation_authenticates(*e) &&
                         type17_lease_holds(store, authenticated_receipt(*e));
  return authentic ? e : nullptr;
}

}  // namespace qel_game::intro2_type17
