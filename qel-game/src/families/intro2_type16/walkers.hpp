#pragma once

// What the walking families 16/128, 58 and 94 share: the comparison of a
// type's metadata with the first release's record of the family, the checks
// of a freshly constructed body, the evidence a birth gathers about the new
// actor's surroundings and the birth itself (place, draws, weighted choice,
// record, first behaviour). Each family's `native` module states its values
// and calls these.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "qel_formats/collision.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/families/common/ground_family_birth.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"

namespace qel_game::intro2_type16::walkers {

namespace ecs = entity_collision_state;

// One frame of the type's limb chain: its three vertex indices and its four
// neighbour bytes (its two leading words are the family's).
struct LimbFrame {
  std::array<std::uint16_t, 3> vertices{};
  std::array<std::uint8_t, 4> neighbours{};
};

// The first release's record of one type, every value the metadata check
// compares.
struct WalkerRecord {
  std::uint16_t descriptor = 0;
  bool has_sub_j = false;
  qel_formats::collision::SubAPropulsionDescriptor sub_a{};
  ecs::SubBLateralDescriptor sub_b{};
  ecs::SubCLiftDescriptor sub_c{};
  ecs::SubDSteeringDescriptor sub_d{};
  qel_formats::collision::ProjectileEmitterDescriptor emitter{};
  std::uint32_t flags_at_0xc0 = 0;
  std::uint32_t query_radius_raw = 0;
  std::uint32_t word_at_0xcc = 0;
  std::uint32_t word_at_0x11c = 0;
  std::uint32_t word_at_0x124 = 0;
  std::span<const entity_behavior::BehaviorChoice> rows{};
  std::uint32_t frame_first_word = 0;
  std::uint32_t frame_second_word = 0;
  std::span<const LimbFrame> frames{};
};

// The emitter record from its two u32 words and six 16-bit words (the last
// eight bytes zero).
qel_formats::collision::ProjectileEmitterDescriptor emitter_record(std::uint32_t w0, std::uint32_t w4,
                                                                   const std::array<std::uint16_t, 6>& halves);

// The topology A, B, C, D, E and H, with J when `has_sub_j`.
ecs::CommonMoverComponentTopology walker_topology(bool has_sub_j);

// True when every value of `record` matches the metadata.
bool metadata_matches(const WalkerRecord& record, const ecs::EntityTypeRuntimeMetadata& metadata);

// The spawn seed the construction gave the entity (none without a spawn record).
std::optional<std::uint64_t> spawn_seed(const entity::Entity& entity);
// Each of the four descriptor words is present and equal to `descriptor`.
bool descriptor_words_are(const entity::Entity& entity, std::uint16_t descriptor);
// The actor's three angle words: its heading word and its two stored words.
std::array<std::uint16_t, 3> angle_words(const entity::Entity& entity);

// The identity steps an authored actor of types 16/128 and 94 passes: live,
// of the record's type under the expected id, its four descriptor words the
// family's and the record's each the family's or 0, its angle words the
// record's, and a plain record.
bool authored_record_holds(const ground_family_birth::GroundConstructorInput& input, std::uint16_t descriptor);

// No family record, behaviour selection, behaviour context or live task yet
// (`has_record`: the family's record is present).
bool unpublished(const entity::Entity& entity, bool has_record);
// The storage a constructed body holds: no hit yet, a drive at full scale, a
// limb chain of `frames` nodes, its search record (`range`, `filter`), and
// (with `carrying`) an empty carrying slot for one body, else none.
bool constructed_storage_holds(const entity::Entity& entity, std::size_t frames, bool carrying, std::int32_t range,
                               std::uint16_t filter);

// The prefix rule of a construction: no listed entity has the id, every
// listed spawn seed is below the actor's and the listed seeds rise.
bool prefix_holds(std::span<const entity::Entity> prefix, std::uint32_t id, std::optional<std::uint64_t> own);

// The kinds a birth's evidence asks about.
enum class Evidence : std::uint8_t { People, Player, Furniture };
inline constexpr std::uint32_t PEOPLE_KINDS = 0xC00;
inline constexpr std::uint32_t PLAYER_KINDS = 1;

// How one family's birth differs from another's.
struct BirthRule {
  std::size_t limb_frames = 8;
  bool spare_flag = false;                 // the limb chain's trailing flag
  std::array<Evidence, 2> evidence{};      // in query order
  std::array<std::uint32_t, 2> ranges{};   // per query
  // Weights by row of the birth's choice and the evidence each needs (none: always).
  std::span<const entity_behavior::BehaviorChoice> rows{};
  std::span<const std::optional<std::uint8_t>> row_evidence{};  // index into `evidence`
  std::size_t row_offset = 0;  // the first offered row's index among the type's evaluator rows
  std::uint32_t acquisition_filter = 0;
  bool places_on_terrain = true;  // type 58 comes placed by its constructor
  std::uint32_t environment_flags = 1081;  // the world-effects profile its frames run under (type 58: 57)
};

// What the furniture search of a birth asks of the level (type 58): an
// unburned object of any kind within `range` of the raw position.
using FurnitureNear = bool (*)(const void* level, std::uint64_t position_raw, std::uint32_t range);

struct BirthInput {
  entity::Entity& entity;
  const ecs::EntityTypeRuntimeMetadata& metadata;
  std::span<const entity::Entity> entities{};  // the candidates, in list order
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint64_t position_raw = 0;  // type 58: its prepared position
  const void* furniture_level = nullptr;
  FurnitureNear furniture_near = nullptr;
};

// What a birth chose.
struct BirthReport {
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::uint64_t row = 0;
  std::uint16_t draw = 0;
  std::array<bool, 2> evidence{};  // in query order
  bool fell_back = false;
  friend constexpr bool operator==(const BirthReport&, const BirthReport&) = default;
};

// Why a birth refused, before it changed anything.
enum class BirthRefusal : std::uint8_t { Metadata, NearbyEvidence, Selection };
struct BirthRefused {
  BirthRefusal refusal = BirthRefusal::Metadata;
  std::uint16_t draw = 0;
};

// The weighted choice of a birth or reselection: total T of the effective
// weights, roll = (draw × T) >> 16, the first row whose running sum exceeds
// it. None when every weight is 0.
std::optional<std::size_t> weighted_row(std::span<const std::int32_t> weights, std::uint16_t draw);

// The birth: checks first (nothing written on a refusal), then two draws
// (speed, choice), the position, the drive, the limb chain, the family
// record (`install`), the behaviour selection and the first behaviour.
using RecordInstaller = void (*)(entity::Entity&, const void* record);
std::expected<BirthReport, BirthRefused> publish_birth(const BirthInput& in, const BirthRule& rule,
                                                       RecordInstaller install, const void* record,
                                                       qel_formats::world_random::WorldRandom& random);

// The first behaviour of a born or reselected actor: the context stored, the
// program's state policy merged, the style's tasks published; false when the
// type does not allow the style (the actor then runs the initializer-failure
// fallback).
bool publish_initial_style(entity::Entity& actor, const ecs::EntityTypeRuntimeMetadata& metadata,
                           const entity_behavior::BehaviorProgram& program,
                           const entity_behavior::BehaviorContextRuntime& context, std::uint32_t acquisition_filter,
                           qel_formats::world_random::WorldRandom& random);

// The state word an authored actor's constructor commits: the surface bits
// 21 and 22 made known and set as given.
void commit_surface_bits(entity::Entity& entity, std::uint32_t surface_bits);
inline constexpr std::uint32_t SURFACE_BITS = 0x600000;

// The storage a walker's birth fills, taken while its body is built: the
// task map's room and storage for the record of the family of
// `entity_type` (16 and 128, 58, 94; others take none), so that the birth
// itself allocates nothing. The body stays as unborn as before.
void make_birth_storage(entity::Entity& entity, std::uint32_t entity_type);

// The live ones of `entities`, in store order, as the evidence scans see
// them; `list` is overwritten (its storage kept).
void live_candidates(std::span<const entity::Entity> entities,
                     std::vector<guard_location_owner::acquisition::GuardLocationEntityRef>& list);

}  // namespace qel_game::intro2_type16::walkers
