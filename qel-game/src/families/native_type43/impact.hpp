#pragma once

// A particle's hit on a type-43 actor: what its style makes of the hit (the
// policy of its style for the hit's selector), and the hit itself: the
// prefix effects, a reselection back into the acquiring behaviour, the
// knock-back, checked damage and the accepted hit's feedback.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"
#include "qel_game/families/native_type43/native.hpp"

namespace qel_game::native_type43::impact {

namespace detail {

struct StyleHitWords {
  std::uint32_t frame_address = 0;
  std::array<std::uint32_t, 3> words{};
};

// The two class-7 styles reselect on every hit; the others take it as it comes.
inline constexpr std::uint32_t RESELECT = entity_behavior::RESELECT_BEHAVIOR_CALLBACK;
inline constexpr std::array<StyleHitWords, 5> STYLE_HIT_WORDS{{
    {ACQUIRING_FRAME, {RESELECT, RESELECT, RESELECT}},
    {PURSUING_FRAME, {RESELECT, RESELECT, RESELECT}},
    {0x4C7AE0, {0, 0, 0}},
    {NO_STYLE_FRAME, {0, 0, 0}},
    {0x4C7150, {0, 0, 0}},
}};

}  // namespace detail

// The policy of the active style (`style_present`, its `frame_address`) for
// hit selector `selector` (1: the first word, 2 and above: the second, 0: the
// third); none for a frame address these types do not know.
inline std::optional<entity_behavior::ImpactCallbackPolicy> callback_policy(bool style_present, std::uint32_t frame_address,
                                                                     std::uint8_t selector) {
  const std::uint32_t frame = style_present ? frame_address : NO_STYLE_FRAME;
  for (const detail::StyleHitWords& row : detail::STYLE_HIT_WORDS) {
    if (row.frame_address != frame) continue;
    const std::uint32_t word = row.words[selector == 1 ? 0 : selector >= 2 ? 1 : 2];
    return entity_behavior::ImpactCallbackPolicy::of(word == 0 ? std::nullopt : std::optional(word));
  }
  return std::nullopt;
}

// Why a hit on a type-43 actor stopped: a condition in words (`Runtime`), an
// impact callback the type does not run (`Callback`), checked damage
// (`Damage`, its stop in words) or the reselection and owner adoption
// (`Behavior`).
struct Type43ImpactBlock {
  enum class Kind : std::uint8_t { Runtime, Callback, Damage, Behavior };
  Kind kind = Kind::Runtime;
  std::string_view runtime{};                // Runtime
  entity_behavior::ImpactCallbackPolicy callback{};  // Callback
  std::string damage{};                      // Damage
  std::optional<Type43Block> behavior{};     // Behavior

  static Type43ImpactBlock of_runtime(std::string_view text) { return {.kind = Kind::Runtime, .runtime = text}; }
  // `Runtime("metadata")`, `Behavior(Constructor(AlternateBehavior))`, ...
  std::string debug() const;
  friend bool operator==(const Type43ImpactBlock&, const Type43ImpactBlock&) = default;
};
// Applied with checked damage's figures (all zero for a hit without damage),
// blocked (`committed_prefix`: the hit had already changed the actor), or not
// a type-43 actor's hit.
using Type43ImpactOutcome = shared_actor_impact::FamilyOutcome<shared_actor_impact::HitReport, Type43ImpactBlock>;

// The hit on `hit.target`. A refusal after the hit changed the actor parks
// its owner behind a contact prefix, or else leaves a blocked-prefix owner in
// its place; an actor whose death the hit published keeps its owner free to
// play the death out.
Type43ImpactOutcome apply_playing_type43_particle_hit(const shared_actor_impact::PlayingActorHitContext& context,
                                                      const world_fx::ParticleEntityImpact& hit);


}  // namespace qel_game::native_type43::impact
