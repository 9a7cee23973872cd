#pragma once

// The lethal split of types 73 and 109: when the blow that kills one asks
// for it, the actor bursts (particle descriptor 51 or 90) and, for 51, leaves
// up to two actors of its own type around it, never more than 24 of the two
// types in the store once it is gone; then it dies its quiet death. The
// quiet death's own checks come first, so a split that would be refused
// changes nothing. Also the adapter through which radial damage splits a
// killed actor.

#include <cstdint>
#include <expected>
#include <string_view>

#include "qel_game/families/common/intro2_common_dying/intro2_common_dying.hpp"
#include "qel_game/families/common/native_checked_damage.hpp"
#include "qel_game/families/common/native_ground_actor/impact.hpp"
#include "qel_game/families/common/player_feedback.hpp"
#include "qel_game/families/native_type31/death.hpp"

namespace qel_game::native_type31::split {

using intro2_common_dying::Intro2CommonDyingBlock;

// The burst descriptor that brings children, and the split-cap hint.
inline constexpr std::uint8_t CHILD_BURST = 51;
inline constexpr std::uint32_t SPLIT_CAP_HINT_FLAG = 0x1000000;
inline constexpr std::uint64_t SPLIT_CAP_HINT = 248;
// The most actors of types 73 and 109 a split leaves in the store.
inline constexpr std::uint32_t SPLIT_FAMILY_CAP = 24;

// How the children are born: inline, during the frame, with these.
struct InlineBirthCustody {
  enum class Kind : std::uint8_t { Inline, Deferred };
  Kind kind = Kind::Inline;
  std::uint32_t tick = 0;
  const resource_cache::ResourceCache* resources = nullptr;
  world_fx::WorldFx* world_fx = nullptr;
  specialized_actor_task_production::native_ground::NativeGroundTaskCustody* custody = nullptr;
};

// The split of the actor `id` in `slot` (2 or 3) for the blow of
// `source_owner_id` with burst `descriptor`; `hints` takes the split-cap hint.
std::expected<death::Type31DeathOutcome, Intro2CommonDyingBlock> publish_lethal_split(
    entity::EntityManager& store, std::uint32_t id, std::uint8_t slot, const InlineBirthCustody& context,
    std::uint32_t source_owner_id, std::uint8_t descriptor, player_feedback::PlayerFeedbackRecord* hints);

// The split as a lethal hit's checked damage runs it: the actor's own slot,
// the hit's hint record (`hints`, a player feedback record or null) and tick;
// a published or earlier death ends the actor.
std::expected<native_ground_actor::impact::GroundDeath, Intro2CommonDyingBlock> lethal_split_death(
    entity::EntityManager& store, std::uint32_t id, const native_ground_actor::impact::LethalSplitRequest& request,
    std::uint32_t source_owner_id, std::uint8_t descriptor, void* hints);

// What radial damage lends the split.
struct RadialSplitContext {
  const resource_cache::ResourceCache& resources;
  world_fx::WorldFx& world_fx;
  std::uint32_t tick = 0;
  specialized_actor_task_production::native_ground::NativeGroundTaskCustody* custody = nullptr;
  player_feedback::PlayerFeedbackRecord* hints = nullptr;
};
// The split of a killed actor in the radial pass's words: the published death
// (with the kill), an earlier one (without), or the family's block.
native_checked_damage::DeathAnswer radial_lethal_split(entity::EntityManager& store, std::uint32_t id,
                                                       const RadialSplitContext& context, std::uint32_t source_owner_id,
                                                       std::uint8_t descriptor);

}  // namespace qel_game::native_type31::split
