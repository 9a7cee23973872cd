#pragma once

// The births of the native ground families (12, 30, 31 and 76), written once
// over a member's birth constants. The constructor checks that the prepared
// record is exactly what the member expects, places the actor on the
// terrain and writes its state words and K/L components; the birth then
// installs the family's runtime block, the limb chain and the walking speed,
// gathers evidence about the surroundings, draws the initial behaviour and
// publishes its first tasks.
//
// A refusal of the constructor leaves the entity as it came (but for the
// state words and components written just before the last checks); a refused
// birth leaves it without behaviour, and the caller does not append it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qel_formats/anim_frames.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/ground_family_checks.hpp"

namespace qel_game::ground_family_birth {

using ground_family_checks::GroundFamilyBlock;
using entity_collision_state::EntityTypeRuntimeMetadata;

// What the construction path hands a family constructor.
struct GroundConstructorInput {
  entity::Entity& entity;
  const EntityTypeRuntimeMetadata& metadata;
  std::span<const entity::Entity> entities{};  // the level's entities so far
  // When `entities` are the store's first entities: the store's capability
  // search words of them, which let the searches for the player and for
  // people pass over the entities of no wanted kind unread.
  std::span<const std::uint32_t> entity_search_words{};
  // The authored record.
  std::uint32_t entity_type = 0;
  std::array<std::uint32_t, 4> descriptor_words{};  // 0: the metadata's default word
  std::optional<std::uint64_t> spawn_index{};
  std::uint64_t position_raw = 0;            // x, y, z in 8.8 (bits 0-15, 16-31, 32-47)
  std::array<std::uint16_t, 3> pose{};        // heading, pitch, roll words
  std::uint32_t flag_word = 0;                // non-zero: state bit 0x1000000
  bool plain = true;                          // no override record, both flags clear
  std::uint64_t allocation_handle = 0;
  std::uint32_t entity_id = 0;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint32_t surface_bits = 0;
};

// How a family searches the terrain objects for furniture (kind 3: buildings;
// -1 any kind) within `range` raw units of `position_raw`. By itself it finds
// nothing: a birth without a landscape and its object table has nothing near.
class FurnitureSearch {
 public:
  virtual ~FurnitureSearch() = default;
  virtual bool furniture_near(std::uint64_t position_raw, std::uint32_t range, std::int32_t kind_filter) const;
};
const FurnitureSearch& shipped_furniture_search();

// The furniture search of the level being built: the furniture family's
// search over its terrain cells and the objects they name.
class TerrainFurnitureSearch final : public FurnitureSearch {
 public:
  TerrainFurnitureSearch(const qel_formats::terrain::TerrainGrid* terrain,
                         std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> objects)
      : terrain_(terrain), objects_(objects) {}
  bool furniture_near(std::uint64_t position_raw, std::uint32_t range, std::int32_t kind_filter) const override;

 private:
  const qel_formats::terrain::TerrainGrid* terrain_ = nullptr;
  std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> objects_;
};

// The evidence a birth gathers and the draw it made.
struct BirthReceipt {
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::size_t choice_index = 0;
  std::uint16_t draw = 0;
  bool people_near = false;
  bool player_near = false;
  bool building_near = false;  // buildings (12, 127), furniture (76, 77)
  bool root_not_published = false;
  std::uint32_t kinds_near = 0;  // bit n: the kind query of choice condition n found a candidate
  friend constexpr bool operator==(const BirthReceipt&, const BirthReceipt&) = default;
};

using RootPublication = bool (*)(entity::Entity&, const EntityTypeRuntimeMetadata&, const entity_behavior::BehaviorProgram&,
                                 const entity_behavior::BehaviorContextRuntime&, qel_formats::world_random::WorldRandom&);
struct GroundBirthProfile;
// A search of the level's live entities for a candidate of `kind_mask`
// within `range`, whose answer the choice condition `condition` reads.
struct KindQuery {
  std::uint32_t range = 0;
  std::uint32_t kind_mask = 0;
  std::uint8_t condition = 0;
};
// Installs the family's runtime block (the birth record) on the entity.
using BlockInstaller = void (*)(entity::Entity&, const GroundConstructorInput&, const GroundBirthProfile&);

// How one member's birth differs from another's.
struct GroundBirthProfile {
  std::uint32_t entity_type = 0;
  std::uint8_t slot = 0;
  std::int32_t health = 0;
  std::uint32_t state_value = 0x6068801;  // 0x6078801 for 30 and 33, with their state policy
  bool applies_state_policy = false;
  bool prefix_checked = true;       // no prefix check for 76 and 77
  bool spawn_index_required = false;  // 30, 33 and the type-31 family
  bool builds_kl_components = false;  // 12, 127, 30, 33
  std::uint8_t limbs = 0;            // the limb chain the birth installs (0: none)
  bool limb_spare_flag = false;      // type 33's chain
  std::optional<std::int32_t> base_speed{};  // none: the metadata's Sub-A base speed
  bool speed_after_block = false;    // 76 and 77 draw their speed after the block is in place
  // Evidence: the player within `player_range`, people and buildings within
  // `people_range`, furniture of any kind within `furniture_range` (0: not looked for).
  std::uint32_t player_range = 0;
  std::uint32_t people_range = 0;
  std::uint32_t furniture_range = 0;
  bool candidate_list = false;  // families 12 and 30 list the level's live entities
  bool seeks_buildings = true;  // people near: buildings within the same range (12, 127)
  // The carrying storage a prepared record holds: empty, for one person
  // (types 18, 28 and 122); otherwise known to be absent.
  bool carries_people = false;
  std::span<const entity_behavior::BehaviorChoice> choices{};
  std::string_view unreachable_sub_a = "internal error: entered unreachable code";
  bool selection_errors = false;  // 76 and 77 report every selection failure as `Selection`
  // Types 53 and 26: a birth refused once it began to write leaves the actor
  // as it was before the birth.
  bool undoes_refused_birth = false;
  // The type-38 family's evidence: its kind queries in order (the first
  // refusal is reported), and its choice rules (1 always, 2 never, 6, 7, 11
  // and 12 by the kind queries), whose conditions 5, 8, 9, 10 and 13 end the
  // game with this text. Empty: the other families' rules.
  std::span<const KindQuery> kind_queries{};
  std::string_view unreachable_rule{};
  std::uint32_t environment_flags = 0;
  std::array<std::uint32_t, 2> shape_words{};  // carried in the runtime block
  ground_family_checks::IdentifyingMetadata identity{};
  RootPublication publish = nullptr;
  BlockInstaller install_block = nullptr;
  bool (*has_block)(const entity::Entity&) = nullptr;
};

// What every family's runtime block takes from the birth alike: the lease and
// id it was born under, the shape words, and the steering state of a new
// actor (the classifier cache in the native actors' first-query reset).
template <class Runtime>
void fill_birth_block(Runtime& block, const GroundConstructorInput& in, const GroundBirthProfile& profile) {
  block.sub_d_owner.cache.origin.kind = common_mover::sub_d::GenericSubDClassifierOrigin::Kind::NativeFirstQueryReset;
  block.allocation_handle = in.allocation_handle;
  block.allocation_entity_id = in.entity_id;
  block.shape_words = profile.shape_words;
}

// A family's constructor (`constructor` set) or birth alone by its members'
// table, its refusals in the family's own error value.
template <class Error>
std::expected<BirthReceipt, Error> family_birth(const GroundBirthProfile* profile, bool constructor,
                                                const GroundConstructorInput& input,
                                                qel_formats::world_random::WorldRandom& random,
                                                const FurnitureSearch& furniture, Error (*convert)(const GroundFamilyBlock&));

// The constructor's checks and writes (steps 1 to 14), then the birth.
std::expected<BirthReceipt, GroundFamilyBlock> publish_native(const GroundConstructorInput& input,
                                                              const GroundBirthProfile& profile,
                                                              qel_formats::world_random::WorldRandom& random,
                                                              const FurnitureSearch& furniture = shipped_furniture_search());

// The birth alone, on an entity whose checks have passed (the opening world,
// split children): block, chain, speed, position, behaviour, basis, bit 2.
std::expected<BirthReceipt, GroundFamilyBlock> publish_birth(const GroundConstructorInput& input,
                                                             const GroundBirthProfile& profile,
                                                             qel_formats::world_random::WorldRandom& random,
                                                             const FurnitureSearch& furniture = shipped_furniture_search());

// The walking speed a birth draws: one step, base + base × (s >> 24) / 2560.
void draw_birth_speed(entity::Entity& entity, std::int32_t base, qel_formats::world_random::WorldRandom& random);
// The evidence of the profile's ranges about the new actor of `input`.
std::expected<BirthReceipt, GroundFamilyBlock> gather_birth_evidence(const GroundConstructorInput& input,
                                                                     const GroundBirthProfile& profile,
                                                                     const FurnitureSearch& furniture);

// The weighted draw of step 6 with the gathered evidence: the program, its
// index and the draw, or the family's refusal text.
struct ChoiceDraw {
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::size_t index = 0;
  std::uint16_t draw = 0;
};
std::expected<ChoiceDraw, GroundFamilyBlock> draw_choice(std::span<const entity_behavior::BehaviorChoice> choices,
                                                         const BirthReceipt& evidence, bool selection_errors,
                                                         qel_formats::world_random::WorldRandom& random,
                                                         std::string_view unreachable_rule = {});

template <class Error>
std::expected<BirthReceipt, Error> family_birth(const GroundBirthProfile* profile, bool constructor,
                                                const GroundConstructorInput& input,
                                                qel_formats::world_random::WorldRandom& random,
                                                const FurnitureSearch& furniture, Error (*convert)(const GroundFamilyBlock&)) {
  if (profile == nullptr) return std::unexpected(convert(GroundFamilyBlock::of(GroundFamilyBlock::Kind::Identity)));
  auto born = constructor ? publish_native(input, *profile, random, furniture) : publish_birth(input, *profile, random, furniture);
  if (!born) return std::unexpected(convert(born.error()));
  return *born;
}

// The conversion of a family whose error value is the shared one.
inline GroundFamilyBlock same_block(const GroundFamilyBlock& block) { return block; }

// The family's birth profile of `entity_type` among its members', or none.
inline const GroundBirthProfile* find_birth_profile(std::span<const GroundBirthProfile> profiles,
                                                    std::uint32_t entity_type) {
  for (const GroundBirthProfile& profile : profiles) {
    if (profile.entity_type == entity_type) return &profile;
  }
  return nullptr;
}

}  // namespace qel_game::ground_family_birth
