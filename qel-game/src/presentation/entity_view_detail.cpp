/*
 * Decides once per refresh which entities are in view and which are shown in detail, and writes
 * the result into their state words. Refresh first records the previous in-view bit, then lets
 * each owner's family classify the entity it drives, and last classifies the live entities that no
 * owner claims. The context supplies the geometry: a box ahead of the camera with a wider margin
 * around it, computed in wrapping fixed point. Owners that publish a copy of the state words get
 * it renewed, and a copy that had drifted from the entity stops the program.
 */
#include "qel_game/presentation/entity_view_detail.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity_view_detail {

namespace {

namespace fm = qel_formats::fixed_math;
using entity::Entity;
using entity::EntityManager;
namespace state_bit = entity::state_bit;

using enum SpecializedActorTaskFamily;
using specialized_actor_task_production::carries_type9_lease;

// The root tasks that publish a copy of their actor's status words.
bool publishes_view_words(SpecializedActorTaskFamily family) {
  return family == OrdinaryType9Wander || family == OrdinaryType9GoToJob || family == OrdinaryType9AttractAttention;
}

// Families whose actors the family pass alone classifies (as the owner stands).
bool classified_by_family(SpecializedActorTaskFamily family) {
  return family == Type17CommonDying || family == Intro2Meteor || family == SharedFish || family == CleansingVehicle ||
         family == Class0Actor;
}

// For these families it is the held entity, not the driven one, that the free pass leaves alone.
bool holds_actors(SpecializedActorTaskFamily family) {
  switch (family) {
    case Intro2Type13SearchAttack:
    case Intro2Type16:
    case Intro2Type58:
    case Intro2Type94:
    case Intro2Type66:
    case MainBase:
    case Intro2GunTurret:
      return true;
    default:
      return false;
  }
}

// Entities by id with the store's first-match rule, in logarithmic time over
// a compact copy of the ids: when they ascend in store order (as they are
// handed out) a position's id is its own, else a sorted copy of (id, position)
// keeps the first of equal ids first.
class EntityIdIndex {
 public:
  EntityIdIndex(std::span<Entity> entities, std::vector<std::uint32_t> ids)
      : entities_(entities), ids_(std::move(ids)) {
    // Looks for a neighbour pair that does not rise, so equal ids count as unsorted as well: 3, 5,
    // 5 takes the sorted copy. The stable sort there keeps store order among equal ids, on which
    // the first-match rule rests.
    ascending_ = std::ranges::adjacent_find(ids_, std::ranges::greater_equal{}) == ids_.end();
    if (ascending_) return;
    sorted_.reserve(ids_.size());
    for (std::size_t i = 0; i < ids_.size(); ++i) sorted_.emplace_back(ids_[i], i);
    std::ranges::stable_sort(sorted_, {}, &std::pair<std::uint32_t, std::size_t>::first);
  }

  // Every entity is the first with its id.
  bool ascending() const { return ascending_; }

  // Calls `mark` with the store position of every entity with `id`.
  template <class Mark>
  void for_each_position(std::uint32_t id, Mark&& mark) const {
    if (ascending_) {
      const auto at = std::ranges::lower_bound(ids_, id);
      if (at != ids_.end() && *at == id) mark(static_cast<std::size_t>(at - ids_.begin()));
      return;
    }
    const auto [first, last] = std::ranges::equal_range(sorted_, id, {}, &std::pair<std::uint32_t, std::size_t>::first);
    for (auto at = first; at != last; ++at) mark(at->second);
  }

  // Returns the first entity with the id, or null. The pointer leads into the store's own storage,
  // so entities must not be added or removed while the index is in use.
  Entity* find(std::uint32_t id) const {
    if (ascending_) {
      const auto at = std::ranges::lower_bound(ids_, id);
      return at != ids_.end() && *at == id ? &entities_[static_cast<std::size_t>(at - ids_.begin())] : nullptr;
    }
    const auto at = std::ranges::lower_bound(sorted_, id, {}, &std::pair<std::uint32_t, std::size_t>::first);
    return at != sorted_.end() && at->first == id ? &entities_[at->second] : nullptr;
  }

 private:
  std::span<Entity> entities_;
  std::vector<std::uint32_t> ids_;
  bool ascending_ = true;
  std::vector<std::pair<std::uint32_t, std::size_t>> sorted_;
};

// Step 1, the was-in-view byte of every entity, and the ids in store order.
std::vector<std::uint32_t> note_was_in_view(std::span<Entity> entities) {
  std::vector<std::uint32_t> ids;
  ids.reserve(entities.size());
  for (Entity& e : entities) {
    // A bit whose known_mask is clear counts as not in view, whatever the value holds.
    e.was_in_view = (e.state_flags.value & e.state_flags.known_mask & state_bit::IN_VIEW) != 0 ? 1 : 0;
    ids.push_back(e.id);
  }
  return ids;
}

// Lives for one refresh. Building index_ also records the was-in-view bytes, so they are taken
// before any classification can change the bits.
class Refresh {
 public:
  Refresh(EntityManager& store, ViewDetailOwnerView& owners, const RetailViewDetailContext& context)
      : store_(store),
        owners_(owners),
        context_(context),
        index_(store.entities(), note_was_in_view(store.entities())) {}

  void run() {
    // Both passes read this one snapshot of the owners. The index i still addresses the same owner
    // in owners_, which answers the questions the snapshot cannot.
    owner_list_.reserve(owners_.owner_count());
    for (std::size_t i = 0; i < owners_.owner_count(); ++i) owner_list_.push_back(owners_.owner(i));
    for (std::size_t i = 0; i < owner_list_.size(); ++i) family_pass(i, owner_list_[i]);
    free_pass();
  }

 private:
  void classify(Entity& e) { apply_view_detail(e, context_.classify(e.position)); }

  Entity* named(const ViewDetailOwner& owner) const {
    return owner.entity_id ? index_.find(*owner.entity_id) : nullptr;
  }

  void family_pass(std::size_t i, const ViewDetailOwner& owner) {
    // Such an owner classifies nothing, yet the free pass still counts its entity as claimed, so
    // the entity keeps its bits for this refresh.
    if (owner.parked_contact_prefix) return;
    if (carries_type9_lease(owner.family)) {
      // A wrapped owner of the people always gives its stored lease; a bare
      // MainBaseType9Exploding owner gives nothing.
      if (owner.delivered_contact_wrapper || owner.family != MainBaseType9Exploding) {
        classify_leased(i, owner, !owner.delivered_contact_wrapper && publishes_view_words(owner.family));
      }
      return;
    }
    if (owner.delivered_contact_wrapper) return;
    Entity* e = named(owner);
    if (e == nullptr) return;
    // Each family has its own condition for touching the entity. If it fails, the entity is not
    // left to the free pass, because these families claim it either way. Entities of the families
    // under default are not claimed as driven and can be classified there.
    switch (owner.family) {
      case Class0Actor:
        if (owners_.class0_readopts_exactly(i, store_, *e)) classify(*e);
        break;
      case Intro2Meteor:
        if (owners_.intro2_meteor_adopts(i, *e)) classify(*e);
        break;
      case SharedFish:
      case CleansingVehicle:
        if (owners_.completed_mutation_boundary(i, store_)) classify(*e);
        break;
      case Type17CommonDying:
        if (e->live == 1) classify(*e);
        break;
      default:
        break;
    }
  }

  void classify_leased(std::size_t i, const ViewDetailOwner& owner, bool publication) {
    const auto lease = owners_.type9_lease(i, named(owner));
    if (!lease) return;
    // The low 32 bits of a lease are the entity id. The full value is then compared with the
    // store's current lease, so one from an earlier lease word is ignored even if its id exists
    // again.
    const auto id = static_cast<std::uint32_t>(*lease);
    Entity* e = index_.find(id);
    if (e == nullptr || *lease != store_.actor_lease(id) || e->live != 1) return;
    // Saved before classifying, because the published copy is expected to match the words as they
    // were, not the new ones.
    const RetailStateWord before = e->state_flags;
    classify(*e);
    if (!publication) return;
    const auto published = owners_.type9_published_view_words(i);
    if (!published || !publication_admitted(owner.family, published->runtime_kind)) return;
    if (published->words != before) qel_core::fatal_stop(PUBLICATION_STOP);
    // With no change the copy is already right and nothing is republished.
    if (e->state_flags == before) return;
    if (!owners_.republish_type9_view_words(i, e->state_flags)) qel_core::fatal_stop(PUBLICATION_STOP);
  }

  void free_pass() {
    // The store positions of the entities some owner drives or holds.
    std::vector<std::uint8_t> claimed(store_.entities().size(), 0);
    const auto claim = [&](std::uint32_t id) {
      // Marks all positions sharing the id, unlike find, so a duplicate of a claimed entity is not
      // picked up below.
      index_.for_each_position(id, [&](std::size_t at) { claimed[at] = 1; });
    };
    for (const ViewDetailOwner& owner : owner_list_) {
      if (owner.entity_id && (owner.parked_contact_prefix || carries_type9_lease(owner.family) ||
                              (!owner.delivered_contact_wrapper && classified_by_family(owner.family)))) {
        claim(*owner.entity_id);
      }
      if (owner.held_entity && !owner.delivered_contact_wrapper && holds_actors(owner.family)) {
        claim(*owner.held_entity);
      }
    }
    const auto entities = store_.entities();
    for (std::size_t k = 0; k < entities.size(); ++k) {
      if (claimed[k] != 0) continue;
      const std::uint32_t id = entities[k].id;
      // With duplicate ids each position leads to the first entity of that id: for ids 4, 4 the
      // first is classified twice, with the same result, and the second keeps its flags.
      Entity* e = index_.ascending() ? &entities[k] : index_.find(id);
      if (e->live != 1 || (e->carried_flag_byte & 1) != 0 || owners_.native_ground_has_pending_prefix(id)) continue;
      classify(*e);
    }
  }

  EntityManager& store_;
  ViewDetailOwnerView& owners_;
  const RetailViewDetailContext& context_;
  EntityIdIndex index_;
  std::vector<ViewDetailOwner> owner_list_;
};

}  // namespace

// Terrain frames win over the level's distance, and with neither the size is the default. The
// width is 8/5 of the distance, rounded down to even and at most 52: 20 gives 32, 32 gives 51 and
// so 50. The 64-bit arithmetic keeps 8 * d from overflowing.
ViewSize view_size(std::optional<ViewSize> terrain_frames, std::optional<std::uint32_t> level_view_distance) {
  if (terrain_frames) return *terrain_frames;
  if (!level_view_distance) return {};
  const std::uint64_t d = *level_view_distance;
  const std::uint64_t width = d > 0x3FFFFFFF ? MAX_VIEW_WIDTH : std::min<std::uint64_t>((8 * d / 5) & ~1ull, 52);
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(std::min<std::uint64_t>(d, MAX_VIEW_DEPTH))};
}

// The sign of cos(pitch) turns the result round when the view tips past the vertical. Close to the
// vertical that sign means nothing, so yaw is left out. With pitch 30 degrees, yaw 0 gives 0.5 and
// yaw 180 gives -0.5.
float pitch_factor(float yaw, float pitch) {
  const float c = std::cos(pitch);
  if (std::fabs(c) > 1e-6f) return std::sin(pitch) * std::cos(yaw) * (c < 0.0f ? -1.0f : 1.0f);
  return std::sin(pitch);
}

RetailViewDetailContext RetailViewDetailContext::from_world(const std::array<float, 3>& camera, float pitch_factor,
                                                            std::uint32_t width, std::uint32_t depth) {
  // Q31 holds -1.0 exactly but not +1.0, so the upper end is clamped to the largest value. A
  // factor of 0.5 becomes 0x40000000.
  std::int32_t q31 = 0;
  if (pitch_factor >= 1.0f) {
    q31 = 0x7FFFFFFF;
  } else if (pitch_factor <= -1.0f) {
    q31 = static_cast<std::int32_t>(0x80000000u);
  } else {
    q31 = fm::saturating_f32_to_i32(std::round(pitch_factor * 2147483648.0f));
  }
  return {fm::raw_from_world(camera[0]),
          fm::raw_from_world(camera[1]),
          fm::raw_from_world(camera[2]),
          q31,
          static_cast<std::int32_t>(std::min(width, MAX_VIEW_WIDTH) >> 1),
          static_cast<std::int32_t>(std::min(depth, MAX_VIEW_DEPTH))};
}

// Dropping 15 bits turns Q31 into 16.16: 0x40000000 becomes 0x8000, which is 0.5.
std::int32_t RetailViewDetailContext::pitch_factor_q16() const { return fm::floor_shr(pitch_factor_q31, 15); }

std::uint32_t RetailViewDetailContext::classify(const std::array<float, 3>& position) const {
  // The 16-bit cast takes the short way round the wrapping world: from camera 65000 to entity 100
  // the difference -64900 becomes 636.
  const auto dx = fm::wrap_cast<std::int16_t>(fm::wrap_sub(fm::raw_from_world(position[0]), camera_x));
  const std::int32_t dz = fm::wrap_cast<std::int16_t>(fm::wrap_sub(fm::raw_from_world(position[2]), camera_z));
  const std::int32_t ey = fm::wrap_cast<std::int16_t>(fm::raw_from_world(position[1]));
  // Heights weigh in by the view's tilt; a steep tilt over a large height
  // difference wraps in 32 bits as it always did.
  const std::int32_t dy = fm::floor_shr(fm::wrap_mul(fm::wrap_sub(ey, camera_y), pitch_factor_q16()), 16);
  const std::int32_t reach_x = fm::wrap_mul(half_width, std::int32_t{256});
  const std::int32_t reach_z = fm::wrap_mul(depth, std::int32_t{256});
  // The box is symmetric in x and bounded ahead by the depth. Behind the camera the tilt decides:
  // a height difference of -512 at factor 0.5 gives dy = -256, so dz = -200 is still inside and dz
  // = -300 is not.
  if (fm::wrap_neg(reach_x) <= dx && dx <= reach_x && dz <= reach_z && (dz >= 0 || dz >= dy)) {
    return IN_VIEW_AND_DETAILED;
  }
  const std::int32_t outer_x = fm::wrap_add(reach_x, OUTER_MARGIN);
  if (fm::wrap_neg(outer_x) <= dx && dx <= outer_x && dz <= fm::wrap_add(reach_z, OUTER_MARGIN)) {
    return dz >= 0 || dz + OUTER_MARGIN >= dy ? IN_VIEW_ONLY : 0;
  }
  return 0;
}

void apply_view_detail(Entity& entity, std::uint32_t classification) {
  RetailStateWord& s = entity.state_flags;
  // Entities without a known VIEW_DETAIL bit keep their state word as it is, even if they were
  // classified.
  if ((s.value & s.known_mask & state_bit::VIEW_DETAIL) == 0) return;
  constexpr std::uint32_t BITS = state_bit::IN_VIEW | state_bit::DETAILED;
  // Both bits become known before the value is masked; otherwise a fresh result could be masked
  // away again.
  s.known_mask |= BITS;
  s.value = ((s.value & ~BITS) | classification) & s.known_mask;
}

bool publication_admitted(SpecializedActorTaskFamily family, std::uint32_t runtime_kind) {
  // Kinds 2 to 8 other than 5 never keep the copy, nor kind 9, nor the
  // walking tasks' (Wander, GoToJob) kind 10.
  if (runtime_kind >= 2 && runtime_kind <= 8 && runtime_kind != 5) return false;
  if (family == OrdinaryType9Wander || family == OrdinaryType9GoToJob) return runtime_kind != 9 && runtime_kind != 10;
  return runtime_kind != 9;
}

void refresh_presented_view_detail(EntityManager& store, ViewDetailOwnerView& owners,
                                   const RetailViewDetailContext& context) {
  // The temporary holds references and pointers into the store, so it is built anew for each call
  // and not kept.
  Refresh(store, owners, context).run();
}

}  // namespace qel_game::entity_view_detail
