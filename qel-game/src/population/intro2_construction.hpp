#pragma once

// The opening story level ("Intro2"): its store is the generic construction of
// the level, after which every spawn of a natively built family is checked
// against the authored actor the first release builds there and given that
// family's native construction (position, surface bits, draws, behaviour and
// first tasks). The families' own publications are reached through
// `Intro2FamilyPublications` (population/intro2_publications.hpp).
//
// The operation itself is `EntityManager::construct_intro2_with_process_counter`.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel_formats/anim_frames.hpp"
#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/population/construction.hpp"

namespace qel_game::entity {

class Intro2FamilyPublications;  // population/intro2_publications.hpp

// What the opening world is built with besides the level and its metadata.
struct Intro2ConstructionContext {
  // A global model number to the model's header height word, none when the
  // model is unknown.
  ConstructorModelQuery model_lookup;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> objects;  // the terrain object grid
  // The family publications; null: the shipped ones.
  Intro2FamilyPublications* publications = nullptr;
};

// The world's steering counter and where the opening world's process numbers
// start: spawn k (0-based) gets base × 1024 + start + 1 + k.
struct Intro2ProcessCounter {
  std::uint8_t& steering_counter;
  std::uint32_t process_base = 38;
  std::uint16_t process_start = 0;
  std::uint32_t tick = 0;  // 20 ms ticks elapsed
};

// Why a family step refused: before its publication (its metadata, its
// construction resources, or a named constructor check with its phrase), or
// the publication's own failure (its debug form).
struct Intro2FamilyFailure {
  enum class Reason : std::uint8_t { MissingMetadata, MissingConstructionResources, ConstructorCheck, Family };
  Reason reason = Reason::Family;
  std::string text;

  static Intro2FamilyFailure missing_metadata() { return {Reason::MissingMetadata, {}}; }
  static Intro2FamilyFailure missing_resources() { return {Reason::MissingConstructionResources, {}}; }
  static Intro2FamilyFailure constructor(std::string phrase) { return {Reason::ConstructorCheck, std::move(phrase)}; }
  static Intro2FamilyFailure family(std::string text) { return {Reason::Family, std::move(text)}; }

  // `MissingMetadata`, `MissingConstructionResources`,
  // `Constructor("constructor surface")`, or the family's own form.
  std::string debug() const;
  friend bool operator==(const Intro2FamilyFailure&, const Intro2FamilyFailure&) = default;
};

// Where a person of the opening world failed.
enum class Type9PublicationStage : std::uint8_t {
  Identity,
  Metadata,
  FreshState,
  Resources,
  Order,
  Evidence,
  ThreatEvidence,
  GoToJobPlan,
  Behavior,
  RootApplication,
};
std::string_view debug_name(Type9PublicationStage stage);

// The three nearby counts of a person's evidence, by kind mask 8, 1 and 32.
struct Intro2NearbyEvidence {
  std::array<std::uint32_t, 3> counts{};
  std::string debug() const;
  friend constexpr bool operator==(const Intro2NearbyEvidence&, const Intro2NearbyEvidence&) = default;
};

// Where a type-16 spawn failed.
enum class Type16PublicationStage : std::uint8_t { Resources, Identity, Metadata, BirthStorage, Order, Birth };
std::string_view debug_name(Type16PublicationStage stage);

struct CapturedIntro2EntityConstructionError {
  enum class Kind : std::uint8_t {
    LevelIdentityMismatch,
    MissingType13Metadata,
    MissingType15Metadata,
    MissingType26Metadata,
    MissingMeteorMetadata,
    MissingType47Metadata,
    MissingType87Metadata,
    MissingCapturedEntity,
    Class0Publication,
    Type13Publication,
    DefecateMorbexPublication,
    Type47Publication,
    Type53Publication,
    Type30Publication,
    Type40Publication,
    Type122Publication,
    Type16Publication,
    Type58Publication,
    Type94Publication,
    Type66Publication,
    Type10Publication,
    Type57Publication,
    GunTurretPublication,
    Type17Publication,
    Type8Publication,
    Type9Publication,
    FlyerPublication,
    MeteorPublication,
  };
  Kind kind = Kind::LevelIdentityMismatch;
  std::optional<Intro2FamilyFailure> failure;  // every *Publication variant but Type9Publication
  Type9PublicationStage type9_stage = Type9PublicationStage::Identity;
  Intro2NearbyEvidence evidence;  // Type9Publication: the last completed person's counts
  Type16PublicationStage type16_stage = Type16PublicationStage::Resources;

  static CapturedIntro2EntityConstructionError of(Kind kind) {
    CapturedIntro2EntityConstructionError error;
    error.kind = kind;
    return error;
  }
  static CapturedIntro2EntityConstructionError publication(Kind kind, Intro2FamilyFailure failure) {
    CapturedIntro2EntityConstructionError error;
    error.kind = kind;
    error.failure = std::move(failure);
    return error;
  }

  // `LevelIdentityMismatch`, `Class0Publication(Constructor("..."))`,
  // `Type9Publication { stage: Identity, evidence: [0, 0, 0] }`,
  // `Type16Publication { failure: ..., stage: Identity }`.
  std::string debug() const;
  friend bool operator==(const CapturedIntro2EntityConstructionError&,
                         const CapturedIntro2EntityConstructionError&) = default;
};
std::string_view debug_name(CapturedIntro2EntityConstructionError::Kind kind);

// The opening world's level name, spawn count and two of its authored records.
inline constexpr std::string_view INTRO2_LEVEL_NAME = "Intro2";
inline constexpr std::size_t INTRO2_SPAWN_COUNT = 62;

// Whether `level` is the authored opening world.
bool is_intro2_level(const qel_formats::levels::LevelDescriptor& level);

// A spawn's surface bits at `tick`: 0x200000 below the water surface,
// 0x400000 above it, 0 level with it. The surface is the sea level, or the
// wave surface over a water cell when the level has waves.
std::optional<std::uint32_t> intro2_surface_bits(const qel_formats::levels::SpawnFields& spawn,
                                                 const qel_formats::terrain::TerrainGrid& terrain, std::uint32_t tick,
                                                 std::uint32_t waves_word);

// Whether a person's storage is as the generic construction leaves it for its
// opening-world step: no owner or carrier, no health but the opening world's,
// a drive still to draw at full percentage, and the ownership word that the
// ownership reset clears holding at most 1.
bool intro2_person_storage_is_initial(const Entity& person);

// The class-0 living graph's random callback: one draw, bits 16 to 31 of the
// new state.
inline std::uint32_t intro2_random_callback(qel_formats::world_random::WorldRandom& random) {
  return random.next() >> 16;
}

// The first-release values the opening world's person and worker steps place
// their actors by.
struct Intro2PersonPlace {
  std::uint64_t spawn_index = 0;
  std::uint8_t x_cell = 0;
  std::uint8_t z_cell = 0;
  std::uint32_t ordinal = 0;
};
inline constexpr std::array<Intro2PersonPlace, 13> INTRO2_PEOPLE = {{
    {2, 140, 126, 2},
    {3, 142, 126, 3},
    {9, 142, 128, 9},
    {11, 141, 124, 11},
    {16, 180, 17, 15},
    {17, 174, 37, 16},
    {18, 181, 19, 17},
    {19, 185, 22, 18},
    {49, 188, 22, 32},
    {50, 191, 21, 33},
    {58, 191, 125, 36},
    {59, 159, 128, 37},
    {60, 162, 127, 38},
}};

struct Intro2RawPlace {
  std::uint64_t spawn_index = 0;
  std::uint16_t x = 0;
  std::uint16_t z = 0;
  std::uint32_t ordinal = 0;
};
inline constexpr std::array<Intro2RawPlace, 3> INTRO2_WORKERS = {{
    {12, 0x5300, 0xE300, 12},
    {13, 0x5000, 0xE400, 13},
    {15, 0x5700, 0xE800, 14},
}};
inline constexpr std::array<Intro2RawPlace, 2> INTRO2_TYPE16 = {{
    {5, 0x9400, 0x8E00, 5},
    {42, 0xBB00, 0x7900, 27},
}};

inline constexpr std::uint16_t INTRO2_PERSON_MODEL = 558;
inline constexpr std::uint16_t INTRO2_WORKER_MODEL = 559;
inline constexpr std::uint16_t INTRO2_TYPE16_MODEL = 257;
inline constexpr std::uint16_t INTRO2_TYPE30_MODEL = 1042;
inline constexpr std::uint32_t INTRO2_PERSON_HEALTH = 1500;

}  // namespace qel_game::entity
