/*
 * Brings a type-58 actor to life along two paths that meet in born_type58. The authored path
 * checks a constructor record against the type and the entity, then commits the state word and
 * active model. The opening-scene path checks the entity against fixed opening values and leaves
 * its state word alone. Both work out the start position from the terrain, fill an
 * Intro2Type58Runtime and let the shared walker birth install it. Checks come first, so a refused
 * actor has not yet been written to by either path.
 */
#include "qel_game/families/intro2_type58/construction.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/intro2_type58/native.hpp"

namespace qel_game::intro2_type58::construction {

namespace {

namespace ecs = entity_collision_state;
namespace walkers = intro2_type16::walkers;
using C = Intro2Type58Error::Code;
using walkers::Evidence;

constexpr std::uint32_t TYPE58_HEALTH = 7000;
constexpr std::uint32_t BASE_STATE = 0x6078801;
constexpr std::uint32_t INFECTED_BIT = 1u << 13;
constexpr std::uint8_t CELL_INFECTED_FLAG = 0x10;
constexpr std::uint32_t INITIALIZER_FLAG = 0x1000000;

constexpr entity_behavior::BehaviorChoice ROWS[] = {{1, 1, 33}, {8, 5, 26}, {6, 10, 7}};
// Indexes into BIRTH.evidence, one per row: none for the first, furniture for the second, player
// for the third. The order of the evidence list must therefore stay as it is.
constexpr std::optional<std::uint8_t> BIRTH_EVIDENCE[] = {std::nullopt, 0, 1};
// The ranges pair with the evidence by position: 1024 for furniture, a quarter of the 4096 for the
// player. The position given to the birth already comes from constructor_position_raw in both
// entries.
const walkers::BirthRule BIRTH{.limb_frames = 6,
                               .evidence = {Evidence::Furniture, Evidence::Player},
                               .ranges = {1024, 4096},
                               .rows = ROWS,
                               .row_evidence = BIRTH_EVIDENCE,
                               .acquisition_filter = 5,
                               .places_on_terrain = false,
                               .environment_flags = 57};

std::unexpected<Intro2Type58Error> refused(C code) { return std::unexpected(Intro2Type58Error::of(code)); }
std::unexpected<Intro2Type58Error> refused_constructor(std::string_view text) {
  return std::unexpected(Intro2Type58Error{.code = C::Constructor, .text = text});
}

// Called back by the walker birth with the record that born_type58 passed in, so the pointer must
// be to an Intro2Type58Runtime. The entity gets its own copy, and its presence is what later makes
// a second birth answer AlreadyPublished.
void install_record(entity::Entity& e, const void* record) {
  e.intro2_type58 = *static_cast<const Intro2Type58Runtime*>(record);
}

bool furniture_near(const void* level, std::uint64_t position_raw, std::uint32_t range) {
  return static_cast<const ground_family_birth::FurnitureSearch*>(level)->furniture_near(position_raw, range, -1);
}

// The birth both entries end in, from the prepared record at its position.
std::expected<BirthReport, Intro2Type58Error> born_type58(
    entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& m, std::span<const entity::Entity> entities,
    const qel_formats::terrain::TerrainGrid* terrain,
    std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> objects, const entity::RawPosition& start,
    const Intro2Type58Runtime& record, qel_formats::world_random::WorldRandom& random) {
  // Must outlive publish_birth, which receives only its address.
  const ground_family_birth::TerrainFurnitureSearch furniture(terrain, objects);
  auto born = walkers::publish_birth({.entity = e,
                                      .metadata = m,
                                      .entities = entities,
                                      .terrain = terrain,
                                      .position_raw = start.packed(),
                                      .furniture_level = &furniture,
                                      .furniture_near = furniture_near},
                                     BIRTH, install_record, &record, random);
  // The shared refusals are translated into this type's error codes, so callers of either entry
  // see one error type.
  if (!born) {
    switch (born.error().refusal) {
      case walkers::BirthRefusal::Metadata: return refused(C::Metadata);
      case walkers::BirthRefusal::NearbyEvidence: return refused(C::NearbyEvidence);
      case walkers::BirthRefusal::Selection: break;
    }
    // A failed selection also carries the draw reported by the walker birth, which the other two
    // refusals drop.
    return std::unexpected(Intro2Type58Error{.code = C::Selection, .draw = born.error().draw});
  }
  return *born;
}

}  // namespace

// The order of the numbered steps decides which error a bad record gives, since the first failing
// check returns. Nothing is written to the entity until step 10.
std::expected<BirthReport, Intro2Type58Error> publish_authored_type58(
    const ground_family_birth::GroundConstructorInput& in,
    std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> objects,
    qel_formats::world_random::WorldRandom& random) {
  const ecs::EntityTypeRuntimeMetadata& m = in.metadata;
  entity::Entity& e = in.entity;
  // 1. The type.
  if (auto checked = native::authenticate_metadata(m); !checked) return std::unexpected(checked.error());
  // 2. The descriptor words the record expects (0: the type's own).
  std::array<std::optional<std::uint64_t>, 4> expected{};
  // A nonzero word in the record wins over the type's model slot. When both are 0 the entry stays
  // empty, and the comparison further down then refuses the actor.
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t word = in.descriptor_words[i] != 0 ? in.descriptor_words[i] : m.model_slots[i];
    if (word != 0) expected[i] = word;
  }
  // 3. The actor against its record.
  const std::optional<std::uint64_t> seed = walkers::spawn_seed(e);
  // The seed must be present as well as equal to the record's spawn index, so an entity without
  // one fails here and can be dereferenced later.
  if (e.live != 1 || e.entity_type != TYPE58 || in.entity_type != TYPE58 || e.id != in.entity_id || !seed ||
      seed != in.spawn_index || e.capability_flags != m.capability_flags) {
    return refused(C::Identity);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    // Each slot is held to two equalities: the expected word must be the type-58 descriptor, and
    // the entity's own slot must hold that same word. An empty slot on either side is refused.
    if (expected[i] != std::optional<std::uint64_t>(TYPE58_DESCRIPTOR) || !e.model_slots[i] ||
        *e.model_slots[i] != *expected[i]) {
      return refused(C::Identity);
    }
  }
  // The entity's angles must still be those of the record, and the record must be marked plain.
  if (walkers::angle_words(e) != in.pose || !in.plain) return refused(C::Identity);
  // 4. and 5. Nothing published yet, the entities before it.
  if (!walkers::unpublished(e, e.intro2_type58.has_value())) return refused(C::AlreadyPublished);
  if (!walkers::prefix_holds(in.entities, in.entity_id, seed)) return refused(C::Prefix);
  // 6. and 7. The body its construction built.
  const auto* drive = m.propulsion.known_value();
  // The metadata has already been authenticated, so a type without a drive counts as a broken
  // invariant and stops the program instead of refusing the actor.
  if (drive == nullptr || !*drive) qel_core::fatal_stop("internal error: entered unreachable code");
  const auto* health = e.health_state.known_value();
  const auto* own_drive = e.propulsion_runtime.known_value();
  // Health must still be exactly 7000 and the drive multiplier exactly 1.0, which catches a body
  // altered since its construction.
  if (!walkers::constructed_storage_holds(e, 6, false, 4096, 5) || health == nullptr || *health != TYPE58_HEALTH ||
      own_drive == nullptr || !*own_drive || (*own_drive)->direction_multiplier != 1.0f) {
    return refused(C::ComponentStorage);
  }
  // 8. The surface bits and the level's terrain.
  if ((in.surface_bits & ~walkers::SURFACE_BITS) != 0) return refused_constructor("constructor surface bits");
  // Both pointers to level data are tested before use: the terrain is dereferenced from here on,
  // and the objects go to the furniture search.
  if (in.terrain == nullptr) return refused_constructor("constructor terrain");
  if (!objects) return refused_constructor("constructor terrain objects");
  // 9. The cell under the record and the constructor's position.
  const auto x = static_cast<std::uint16_t>(in.position_raw);
  // The packed position holds x in its low 16 bits and z from bit 32, so the cast after the shift
  // drops whatever lies above z.
  const auto z = static_cast<std::uint16_t>(in.position_raw >> 32);
  // The high bytes of x and z pick the cell, x selecting a run of 256. With x 0x1234 and z 0x5678
  // this is 18 * 256 + 86 = 4694.
  const std::size_t cell = std::size_t{static_cast<std::uint8_t>(x >> 8)} * 256 + static_cast<std::uint8_t>(z >> 8);
  // Guards the direct indexing of the cells in step 10.
  if (cell >= in.terrain->cells.size()) return refused_constructor("constructor terrain");
  const terrain_queries::GridTerrain queries(*in.terrain);
  const std::optional<entity::RawPosition> start =
      entity_initializer::constructor_position_raw(m, in.position_raw, queries, false, 0);
  if (!start) return refused(C::Metadata);
  // 10. The state word, the active model.
  std::uint32_t base = BASE_STATE | in.surface_bits;
  // Byte 2 of the cell decides whether the actor starts infected: with bit 0x10 on, and no other
  // bits added, 0x6078801 becomes 0x607A801.
  if ((in.terrain->cells[cell][2] & CELL_INFECTED_FLAG) != 0) base |= INFECTED_BIT;
  if (in.flag_word != 0) base |= INITIALIZER_FLAG;
  const entity_behavior::StatePolicyBits policy = entity_behavior::translate_state_policy(m.initializer->state_policy);
  // Bits the policy sets are added after its clears, so a bit named in both ends up on. The full
  // mask marks the whole word as known, which the contact scan relies on when it tests known_mask.
  e.state_flags = {policy.set | (base & ~policy.clear), 0xFFFFFFFF};
  e.active_model = TYPE58_DESCRIPTOR;
  // 11. The record, then the birth.
  const Intro2Type58Runtime record{.descriptor_words = expected,
                                   .lease = ActorLease{in.allocation_handle, in.entity_id},
                                   .spawn_seed = *seed,
                                   .steering = intro2_type16::steering_from(
                                       {}, common_mover::sub_d::GenericSubDClassifierOrigin::Kind::Intro2Type58FirstQueryReset),
                                   .entity_id = in.entity_id,
                                   .raw_x = start->x,
                                   .raw_y = start->y,
                                   .raw_z = start->z};
  // The prepared position is passed both inside the record and as the birth position, so the two
  // agree.
  return born_type58(e, m, in.entities, in.terrain, objects, *start, record, random);
}

}  // namespace qel_game::intro2_type58::construction

namespace qel_game::intro2_type58::native {

// Unlike the authored entry it takes its terrain by reference, so there is no null case, and it
// reads the position from the entity itself.
std::expected<construction::BirthReport, Intro2Type58Error> publish_intro2_type58(
    entity::Entity& e, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    std::span<const entity::Entity> prefix, const qel_formats::terrain::TerrainGrid& terrain,
    std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> objects,
    qel_formats::world_random::WorldRandom& random) {
  using construction::refused;
  // Where the scene places it, as the type it is.
  const entity::RawPosition at = entity::raw_position(e);
  // Only x and z are compared with the opening values; the height is not, since the start height
  // is worked out from the terrain below.
  if (construction::walkers::spawn_seed(e) != OPENING_SEED || e.live != 1 || e.entity_type != TYPE58 ||
      !construction::walkers::descriptor_words_are(e, TYPE58_DESCRIPTOR) ||
      static_cast<std::uint16_t>(at.x) != OPENING_RAW_X || static_cast<std::uint16_t>(at.z) != OPENING_RAW_Z) {
    return refused(construction::C::Identity);
  }
  if (auto checked = authenticate_metadata(metadata); !checked) return std::unexpected(checked.error());
  // Nothing published yet; the body its construction built.
  if (!construction::walkers::unpublished(e, e.intro2_type58.has_value())) {
    return refused(construction::C::AlreadyPublished);
  }
  if (!construction::walkers::constructed_storage_holds(e, 6, false, 4096, 5)) {
    return refused(construction::C::ComponentStorage);
  }
  // Everything constructed before it came earlier in the scene.
  if (!std::ranges::all_of(prefix, [](const entity::Entity& p) {
        // An entity without a seed fails the whole prefix, and so does an equal seed: with an
        // opening seed of 40, 39 passes and 40 does not. An empty prefix passes.
        const std::optional<std::uint64_t> seed = construction::walkers::spawn_seed(p);
        return seed && *seed < OPENING_SEED;
      })) {
    return refused(construction::C::Prefix);
  }
  const terrain_queries::GridTerrain queries(terrain);
  const std::optional<entity::RawPosition> start =
      entity_initializer::constructor_position_raw(metadata, e.position_raw(), queries, false, 0);
  if (!start) return refused(construction::C::Metadata);
  // No lease: the scene's seed and the entity's own words.
  std::array<std::optional<std::uint64_t>, 4> words{};
  for (std::size_t i = 0; i < 4; ++i) words[i] = e.model_slots.value()[i];
  // The same block seeds both the record's mover block and its steering, so they start from the
  // same counters. The authored path starts its steering from an empty block instead.
  const intro2_type16::MoverBlock seeded = intro2_type16::mover_block_with(OPENING_MOVER_COUNTER, OPENING_MOVER_NEXT);
  const Intro2Type58Runtime record{
      .descriptor_words = words,
      .lease = std::nullopt,
      .spawn_seed = OPENING_SEED,
      .mover_block = seeded,
      .steering = intro2_type16::steering_from(
          seeded, common_mover::sub_d::GenericSubDClassifierOrigin::Kind::Intro2Type58FirstQueryReset),
      .entity_id = e.id,
      .raw_x = start->x,
      .raw_y = start->y,
      .raw_z = start->z};
  return construction::born_type58(e, metadata, prefix, &terrain, objects, *start, record, random);
}

}  // namespace qel_game::intro2_type58::native
