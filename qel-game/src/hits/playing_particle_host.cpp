#include "qel_game/hits/playing_particle_host.hpp"

#include <algorithm>
#include <bit>

#include "qel_core/overloaded.hpp"

namespace qel_game::playing_particle_host {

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

void UsableAnchorIndex::rebuild(std::span<const AttachmentAnchor> anchors) {
  // At most half full, so that every probe meets an empty bucket.
  buckets_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * anchors.size())), Bucket{});
  for (std::size_t place = 0; place < anchors.size(); ++place) {
    if (!anchors[place].usable()) continue;
    const std::uint32_t id = anchors[place].entity_id;
    for (std::size_t at = home(id);; at = (at + 1) & (buckets_.size() - 1)) {
      Bucket& b = buckets_[at];
      if (b.place == EMPTY) {
        b = {id, static_cast<std::uint32_t>(place)};
        break;
      }
      if (b.entity_id == id) break;  // the first anchor counts
    }
  }
}

std::optional<std::size_t> UsableAnchorIndex::find(std::uint32_t entity_id) const {
  if (buckets_.empty()) return std::nullopt;
  for (std::size_t at = home(entity_id);; at = (at + 1) & (buckets_.size() - 1)) {
    const Bucket& b = buckets_[at];
    if (b.place == EMPTY) return std::nullopt;
    if (b.entity_id == entity_id) return b.place;
  }
}

std::size_t UsableAnchorIndex::home(std::uint32_t entity_id) const {
  // Fibonacci hashing spreads consecutive ids over the table.
  return static_cast<std::size_t>(entity_id * 0x9E3779B1u) & (buckets_.size() - 1);
}

}  // namespace qel_game::playing_particle_host
