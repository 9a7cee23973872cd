/*
 * Holds the constant record of type 58 and decides whether an entity is a consistent actor of that
 * type. The entity-level check compares the live entity with what its runtime component remembers
 * from birth; the manager-level check builds on it and adds the current lease. Metadata is matched
 * against the same record, and a first behaviour is published through the shared walker code with
 * the type's search filter.
 */
#include "qel_game/families/intro2_type58/native.hpp"

#include <fmt/format.h>

namespace qel_game::intro2_type58 {

namespace {

namespace ecs = entity_collision_state;
namespace walkers = intro2_type16::walkers;

// The last number of each row is its class, and the owner rule in live.cpp lists the same three.
constexpr entity_behavior::BehaviorChoice ROWS[] = {{1, 1, 33}, {8, 5, 26}, {6, 10, 7}};
// The second group of row i names every index from 0 to 5 except i and 5 - i: row 1 leaves out 1
// and 4. Reordering the rows breaks that relation.
constexpr walkers::LimbFrame FRAMES[] = {
    {{86, 88, 94}, {1, 2, 3, 4}},  {{87, 89, 95}, {0, 2, 3, 5}}, {{148, 90, 96}, {0, 1, 4, 5}},
    {{149, 91, 97}, {0, 1, 4, 5}}, {{2, 92, 98}, {0, 2, 3, 5}},  {{3, 93, 99}, {1, 2, 3, 4}},
};
constexpr std::uint16_t SEARCH_FILTER = 5;

// Loaded metadata is compared with this record, so changing a value here changes which metadata
// the type accepts.
const walkers::WalkerRecord RECORD{
    .descriptor = TYPE58_DESCRIPTOR,
    .has_sub_j = false,
    .sub_a = {1500, -3000, 300},
    .sub_b = {10000, 1000},
    .sub_c = {.base_clearance_raw = 50, .lift_range_raw = 75, .strength_raw = 3145728, .near_boost_range_raw = 100,
              .damping_range_raw = 200},
    .sub_d = {.steering_divisor_raw = 96, .forward_probe_raw = 512, .lateral_probe_raw = 200, .classifier_flags = 0x13},
    .emitter = walkers::emitter_record(20, 400000, {256, 16000, 0, 2560, 70, 150}),
    .flags_at_0xc0 = 57,
    .query_radius_raw = 4096,
    .word_at_0xcc = 5,
    .word_at_0x11c = 1,
    .word_at_0x124 = 12,
    .rows = ROWS,
    .frame_first_word = 536870912,
    .frame_second_word = 805306368,
    .frames = FRAMES};

}  // namespace

std::string debug_text(const Intro2Type58Error& error) {
  using C = Intro2Type58Error::Code;
  switch (error.code) {
    case C::Identity: return "Identity";
    case C::Metadata: return "Metadata";
    case C::AlreadyPublished: return "AlreadyPublished";
    case C::ComponentStorage: return "ComponentStorage";
    case C::Prefix: return "Prefix";
    case C::NearbyEvidence: return "NearbyEvidence";
    case C::Selection: return fmt::format("Selection {{ draw: {} }}", error.draw);
    // Leaves the switch for the return below, the one case that prints the error's text.
    case C::Constructor: break;
  }
  return fmt::format("Constructor(\"{}\")", error.text);
}

// The id comes back even when the verdict is false, so a caller can tell which record failed.
std::pair<bool, std::uint32_t> intro2_type58_allocation_authenticates(const entity::Entity& e) {
  if (!e.intro2_type58) return {false, 0};
  const Intro2Type58Runtime& r = *e.intro2_type58;
  const auto verdict = [&] {
    if (e.live != 1 || e.id != r.entity_id || e.entity_type != TYPE58) return false;
    const std::optional<std::uint64_t> seed = walkers::spawn_seed(e);
    if (!seed || *seed != r.spawn_seed) return false;
    for (std::size_t i = 0; i < 4; ++i) {
      // Absence is compared too: an empty slot matches only an absent word, so an empty slot
      // against a stored 0 fails.
      const std::optional<std::uint64_t> own =
          e.model_slots[i] ? std::optional<std::uint64_t>(*e.model_slots[i]) : std::nullopt;
      if (own != r.descriptor_words[i]) return false;
    }
    if (!walkers::descriptor_words_are(e, TYPE58_DESCRIPTOR) || e.capability_flags != TYPE58_CLASS_WORD) return false;
    // A lease must name this entity. Without one, only the opening scene's seed passes: 40 is
    // accepted, 41 is not.
    return r.lease ? r.lease->entity_id == e.id : *seed == OPENING_SEED;
  };
  return {verdict(), r.entity_id};
}

bool type58_manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
  const entity::Entity* e = manager.find_entity(id);
  if (e == nullptr || !intro2_type58_allocation_authenticates(*e).first) return false;
  const std::optional<ActorLease>& lease = e->intro2_type58->lease;
  // The token must equal the manager's present lease for the id, so a record left from an earlier
  // lease fails although the entity check passed. A leaseless actor has already been held to the
  // opening seed.
  return !lease || (lease->entity_id == id && lease->frame_token == manager.actor_lease(id));
}

namespace native {

const walkers::WalkerRecord& type_record() { return RECORD; }

std::expected<void, Intro2Type58Error> authenticate_metadata(const ecs::EntityTypeRuntimeMetadata& metadata) {
  if (!walkers::metadata_matches(RECORD, metadata)) {
    return std::unexpected(Intro2Type58Error::of(Intro2Type58Error::Code::Metadata));
  }
  return {};
}

bool publish_initial_style(entity::Entity& actor, const ecs::EntityTypeRuntimeMetadata& metadata,
                           const entity_behavior::BehaviorProgram& program,
                           const entity_behavior::BehaviorContextRuntime& context,
                           qel_formats::world_random::WorldRandom& random) {
  return walkers::publish_initial_style(actor, metadata, program, context, SEARCH_FILTER, random);
}

}  // namespace native

}  // namespace qel_game::intro2_type58
