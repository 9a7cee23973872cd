#pragma once

// A particle hitting a type-13 gunner: the hit and the gunner's custody are
// checked, the two switching classes switch its model (any other hit records
// its tick), the impact callback of its style (routine 0x40C690 for all three
// of its styles) sends it back to a freshly drawn first behaviour with a new
// world owner, then the knock-back, the checked damage (a lethal hit runs its
// exploding death), the accepted-hit sound and the primary-hit effect.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/families/common/intro2_hit_delivery.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"

namespace qel_game::intro2_type13 {

// The impact-callback policy of the gunner's style for a hit slot: 0 a plain
// hit, 1 the C690 transition, 4 a style this family does not know.
std::uint32_t callback_policy(bool style_indexed, std::uint32_t active_style, std::uint32_t hit_slot);

struct Intro2Type13ImpactOutcome {
  enum class Kind : std::uint8_t { NotHandled, Applied, Rejected };
  Kind kind = Kind::NotHandled;
  std::int32_t filtered_damage = 0;
  std::int32_t health_loss = 0;
  bool death = false;
  bool reselected = false;  // a C690 transition published a new behaviour
  std::string block;        // Rejected: `Runtime("state bits")`, `C690Plan(...)`, ...
  bool parked = false;      // Rejected: the owner was parked as a contact prefix
};

Intro2Type13ImpactOutcome apply_particle_hit(const shared_actor_impact::PlayingActorHitContext& context,
                                             const world_fx::ParticleEntityImpact& hit);

// A static-route blob on a gunner of the opening scene, whose target, packet
// and allocation the scene's delivery has checked: its custody, the hit-model
// stamp and the accepted-hit sound, the style's impact callback at hit slot
// 0, a knock-back eight times the packet's push, and the checked damage.
intro2_hit_delivery::Intro2Type13StaticOutcome apply_static_route_hit(
    const shared_actor_impact::PlayingActorHitContext& context, const world_fx::ParticleEntityImpact& hit);

// The opening scene's hit context as the gunner's hit takes it: the frame's
// tick stamps the hit.
shared_actor_impact::PlayingActorHitContext playing_hit_context(const intro2_hit_delivery::Intro2HitContext& context);

shared_actor_impact::FamilyHitOutcome type13_hit_family_outcome(const Intro2Type13ImpactOutcome& outcome);

}  // namespace qel_game::intro2_type13
