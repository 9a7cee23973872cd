/*
 * Supplies the lookups a particle host works with: number codes for requests and answers, a
 * target's facing as nine floats, checked access to a snapshot's targets, and a hash index from
 * entity id to attachment anchor. The index stores places in the anchor list, not the anchors, so
 * `rebuild` has to run again whenever that list changes and before `find` is relied on.
 */
#include "qel_game/hits/playing_particle_host.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "qel_core/overloaded.hpp"

namespace qel_game::playing_particle_host {

std::uint32_t request_kind(const ParticleEntityRequest& request) {
  // There is no catch-all branch, so a new request type does not compile until it is given a
  // number.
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

std::array<float, 9> TargetFacing::values() const {
  switch (kind) {
    case Kind::Heading: {
      // The first word holds the bits of a float angle in radians. Turning it from a quarter
      // circle swaps sine and cosine, so a heading of pi/2 gives turn 0 and the identity matrix.
      const float turn = std::numbers::pi_v<float> / 2.0f - std::bit_cast<float>(words[0]);
      const float cos_h = std::sin(turn);
      const float sin_h = std::cos(turn);
      return {sin_h, 0.0f, cos_h, 0.0f, 1.0f, 0.0f, -cos_h, 0.0f, sin_h};
    }
    case Kind::BodyBasis: {
      constexpr std::array<std::size_t, 9> TRANSPOSED = {0, 3, 6, 1, 4, 7, 2, 5, 8};
      std::array<float, 9> values{};
      // From Q31: scaling a float by a power of two is exact (no value comes
      // near the smallest), so the product is the value itself, without a call.
      constexpr float Q31 = 0x1p-31f;
      for (std::size_t i = 0; i < 9; ++i) {
        // The cast to signed comes first, or negative entries would turn positive: 0x80000000 must
        // give -1. Only the step to float rounds, so 0x7FFFFFFF becomes 1.0.
        values[i] = static_cast<float>(static_cast<std::int32_t>(words[TRANSPOSED[i]])) * Q31;
      }
      return values;
    }
    case Kind::Given:
      break;
  }
  // The words are already float bits in the right order, so they are taken over without scaling or
  // transposing.
  return std::bit_cast<std::array<float, 9>>(words);
}

world_fx::TargetDetail SnapshotTargetDetails::detail(std::uint32_t index) const {
  if (index >= targets_.size()) qel_core::fatal_stop("a sweep asks for a target the snapshot does not hold");
  const SnapshotTarget& target = targets_[index];
  const world_fx::TargetDetail detail = target.detail();
#ifndef NDEBUG
  // Checked builds hold the details and the sphere to the whole snapshot's.
  if (detail != world_fx::TargetDetail::of(target.whole) ||
      target.sphere != world_fx::TargetSphere::of(target.whole)) {
    qel_core::fatal_stop("a snapshot target's details disagree with the whole snapshot's");
  }
#endif
  return detail;
}

void UsableAnchorIndex::rebuild(std::span<const AttachmentAnchor> anchors) {
  // At most half full, so that every probe meets an empty bucket.
  buckets_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * anchors.size())), Bucket{});
  for (std::size_t place = 0; place < anchors.size(); ++place) {
    // Skipped before the id is looked at, so an unusable anchor does not block a later usable one
    // with the same id.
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
  // Before the first `rebuild` there is no bucket to probe and the mask would be meaningless.
  if (buckets_.empty()) return std::nullopt;
  for (std::size_t at = home(entity_id);; at = (at + 1) & (buckets_.size() - 1)) {
    const Bucket& b = buckets_[at];
    // Entries are never removed one by one, so an empty bucket proves that the id is absent.
    if (b.place == EMPTY) return std::nullopt;
    if (b.entity_id == entity_id) return b.place;
  }
}

std::size_t UsableAnchorIndex::home(std::uint32_t entity_id) const {
  // Fibonacci hashing spreads consecutive ids over the table.
  return static_cast<std::size_t>(entity_id * 0x9E3779B1u) & (buckets_.size() - 1);
}

}  // namespace qel_game::playing_particle_host
