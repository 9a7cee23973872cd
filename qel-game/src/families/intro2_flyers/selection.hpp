#pragma once

// How a flyer changes what it does: a weighted choice of a behaviour class
// from its type's choice list, and the publication of the task graph that
// belongs to the class (the new behaviour context, the old tasks retired, the
// flight runtime reset, the new tasks published). Births make the same
// choice and the same publication.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/intro2_flyers/identity.hpp"

namespace qel_game::intro2_flyers {

using qel_formats::world_random::WorldRandom;

// A choice list's total weight is clamped to this for the draw's threshold.
inline constexpr std::int32_t FLYER_WEIGHT_CLAMP = 32767;
// A kind-2 choice counts while the last hit is this many ticks old or younger.
inline constexpr std::uint32_t FLYER_RECENT_HIT_TICKS = 250;
// The shared retarget periods of the aimless and the acquiring graph.
inline constexpr std::uint32_t AIMLESS_PERIOD_MS = 5000;
inline constexpr std::uint32_t ACQUIRING_PERIOD_MS = 500;

enum class FlyerChoiceRefusal : std::uint8_t {
  TooManyChoices,  // more than eight entries
  UnknownKind,     // an entry of a kind no rule counts
  NothingChosen,   // no running sum passed the threshold
  UnknownClass,    // the chosen class names no program
};

// The weighted choice: entries of kinds 1 and 5 to 13 count their weight,
// kind 2 its weight times `kind2_factor`. One draw of the generator, unless
// the list is refused first.
std::expected<entity_behavior::BehaviorSelection, FlyerChoiceRefusal> choose_flyer_class(
    std::span<const entity_behavior::BehaviorChoice> choices, std::int32_t kind2_factor, WorldRandom& random);

// 1 when a kind-2 choice counts at `current_tick` after a hit at `last_hit_tick`.
std::int32_t flyer_recent_hit_factor(std::uint32_t current_tick, std::uint32_t last_hit_tick);

// A chosen behaviour: the new context and the class it runs.
struct FlyerSelection {
  entity_behavior::BehaviorContextRuntime context;
  std::uint32_t class_id = 0;
};

// Installs the selection and publishes its class's graph. Every refusal comes
// before the flyer is changed.
std::expected<void, Intro2FlyerPublicationError> publish_flyer_selection(
    entity::Entity& flyer, FlyerBody& body, const ecs::EntityTypeRuntimeMetadata& metadata,
    const FlyerSelection& selection, WorldRandom& random);

// The blocks a reselection refuses with (those of the flyer's runtime blocks
// of the same names).
enum class FlyerReselectionBlock : std::uint8_t {
  StateUnavailable = 19,
  AlternateBehaviorUnsupported = 20,
  MetadataMismatch = 18,
  Publication = 24,
};

struct FlyerReselection {
  bool reselected = false;
  std::optional<FlyerReselectionBlock> block;
  friend constexpr bool operator==(const FlyerReselection&, const FlyerReselection&) = default;
};

// Chooses the flyer's behaviour again and publishes it; a flyer held by a
// relation (state bit 12) is excused.
FlyerReselection reselect_flyer(entity::Entity& flyer, FlyerBody& body, const ecs::EntityTypeRuntimeMetadata& metadata,
                                std::uint32_t current_tick, WorldRandom& random);

// The class flags of `program` merged into the flyer's state word.
void merge_flyer_class_flags(const entity_behavior::BehaviorProgram& program, ecs::RetailStateWord& state);

// Why a restart of the flyer's components refused.
enum class FlyerResetBlock : std::uint8_t { MetadataMismatch, StateUnavailable };

// Restarts the flyer's flight runtime (and the craft's flight block) the way
// its task machine does when it turns to a new pursuit: two draws, four for
// the craft, the craft's first draw taken even when its block refuses.
std::optional<FlyerResetBlock> apply_ade0_component_resets(const entity::Entity& flyer, FlyerBody& body,
                                                          const ecs::EntityTypeRuntimeMetadata& metadata,
                                                          WorldRandom& random);

// The craft block's renewed timer after a draw `r`: 3000 to 3298 ms.
std::uint32_t flyer_craft_timer_ms(std::uint32_t r);

}  // namespace qel_game::intro2_flyers
