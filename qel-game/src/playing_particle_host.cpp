/*
 * Gives the number that stands for the alternative a particle request or answer holds. Both
 * functions visit the variant with one lambda per alternative, so a new alternative needs its own
 * number here before the code compiles.
 */
#include "qel_game/playing_particle_host.hpp"

#include "qel_core/overloaded.hpp"

namespace qel_game::playing_particle_host {

// `std::visit` wants the same return type from each lambda, hence the `u` on the literals beside
// the 32-bit `damage_tag`.
std::uint32_t request_kind(const ParticleEntityRequest& request) {
  return std::visit(qel_core::Overloaded{
                        // An impact's damage tag stands where the other requests put their kind.
                        [](const ParticleEntityImpact& impact) { return impact.damage_tag; },
                        [](const AttachedFollowRequest&) { return 3u; },
                        [](const AttachedParticleDamageRequest&) { return 4u; },
                        [](const CachedAttachedOwnerRequest&) { return 5u; },
                        [](const FlareDamageRequest&) { return 6u; },
                        [](const ParticleWorldRadial&) { return 7u; },
                        [](const InfectionRadialRequest&) { return 8u; },
                    },
                    request);
}

// A follow answer passes on the tag its state carries; the others have fixed numbers, which differ
// from those of the matching requests.
std::uint32_t answer_tag(const ParticleEntityAnswer& answer) {
  return std::visit(qel_core::Overloaded{
                        [](const FollowAnswer& follow) { return follow.state.tag; },
                        [](const ImpactAnswer&) { return 5u; },
                        [](const AttachedDamageAnswer&) { return 7u; },
                        [](const CachedOwnerAnswer&) { return 8u; },
                        [](const FlareAnswer&) { return 9u; },
                        [](const RadialAnswer&) { return 10u; },
                    },
                    answer);
}

}  // namespace qel_game::playing_particle_host
