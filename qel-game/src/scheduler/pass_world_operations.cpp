/*
 * Adds a geyser's upward push to the velocities of bodies in the widening column above it, births
 * a bubble particle over the current level's terrain, and copies entity fields into flat target
 * records. The three functions share no state beyond the stores and caches their callers pass in.
 * The push is the involved one: it walks the bodies in store order and writes each velocity at
 * once. It ends early at a person whose task owner is missing or not at a completed visit, so
 * bodies before that person keep their push.
 */
#include "qel_game/scheduler/pass_world_operations.hpp"

#include <cstdlib>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::int32_t LIFT_HEIGHT_LIMIT = 1199;

// The owner that decides whether a lifted person may be moved: none, or one
// not at its completed visit, stops the lift.
SpecializedActorTaskOwner* person_owner(std::vector<SpecializedActorTaskOwner>& current,
                                        std::vector<SpecializedActorTaskOwner>& next, std::uint32_t id) {
  for (auto* list : {&current, &next}) {
    for (SpecializedActorTaskOwner& owner : *list) {
      if (owner.entity_id() == id) return &owner;
    }
  }
  return nullptr;
}

// The person's root-task record, if its owner may be moved now.
OrdinaryType9ProductionOwner* completed_root_record(SpecializedActorTaskOwner& owner,
                                                    const entity::EntityManager& store) {
  using enum SpecializedActorTaskFamily;
  OrdinaryType9ProductionOwner* record = nullptr;
  if (auto* r = owner.get_if<OrdinaryType9AttractAttention>()) record = r;
  if (auto* r = owner.get_if<OrdinaryType9GoToJob>()) record = r;
  if (auto* r = owner.get_if<OrdinaryType9RunAway>()) record = r;
  if (auto* r = owner.get_if<OrdinaryType9Wander>()) record = r;
  if (record == nullptr) return nullptr;
  // The visit lease must equal the record's own lease; with no lease or a different one the result
  // is null, and the caller stops the lift.
  const std::optional<ActorLease> visit = record->completed_visit_lease(store);
  return visit && *visit == record->lease() ? record : nullptr;
}

}  // namespace

bool apply_geyser_lift(entity::EntityManager& store, std::vector<SpecializedActorTaskOwner>& current,
                       std::vector<SpecializedActorTaskOwner>& next, const GeyserLiftRequest& request) {
  // The ids are copied first and each body is looked up afresh, so the walk holds no iterator or
  // reference into the store from one body to the next.
  std::vector<std::uint32_t> ids;
  ids.reserve(store.entities().size());
  for (const entity::Entity& e : store.entities()) ids.push_back(e.id);

  const std::int64_t push = fm::wrap_mul(request.strength, std::int32_t{8192});
  for (const std::uint32_t id : ids) {
    if (id == request.geyser_id) continue;
    entity::Entity* body = store.find_entity(id);
    if (body == nullptr) qel_core::fatal_stop("a body under the geyser stays in the store during its lift");
    const entity::RawPosition at = entity::raw_position(*body);
    const std::int32_t dy = std::int32_t{at.y} - request.y;
    if (dy <= 0 || dy > LIFT_HEIGHT_LIMIT) continue;
    // Offsets along x and z wrap in sixteen bits, so bodies on either side of the coordinate wrap
    // count as near: x 0x0010 against a geyser at 0xFFF0 gives 32. Height above is a plain
    // difference and does not wrap.
    const std::int32_t dx = static_cast<std::int16_t>(at.x - request.x);
    const std::int32_t dz = static_cast<std::int16_t>(at.z - request.z);
    const std::int32_t reach = dy / 2 + 50;
    // The axis tests come first to bound the squares: reach is at most 649, while two full
    // sixteen-bit offsets could overflow the sum. The rim is outside: at dy 100 reach is 100, so
    // dx 99 passes and dx 100 does not.
    if (std::abs(dx) > reach || std::abs(dz) > reach || dx * dx + dz * dz >= reach * reach) continue;

    const std::int64_t product = std::int64_t{8000 - 4 * dy} * push;
    // A push whose product reaches bit 62 (any pull downward among them) does nothing.
    if (((static_cast<std::uint64_t>(product) >> 62) & 1) != 0) continue;
    // With dy 100 and strength 65536, push is 2^29, and 7600 × 2^29 shifted down by 31 gives 1900.
    const auto lift = static_cast<std::int32_t>(fm::floor_shr(product, 31));
    const hover::RawVelocity before = entity::raw_velocity(*body);
    hover::RawVelocity after = before;
    after[1] = static_cast<std::int16_t>(std::int32_t{before[1]} + lift);
    // A lift that rounds down to 0 skips the body before the owner check, so a push too weak to
    // move a person does not stop the walk.
    if (after == before) continue;

    if (body->entity_type == entity::entity_type::PERSON && body->type9_body) {
      SpecializedActorTaskOwner* owner = person_owner(current, next, id);
      if (owner == nullptr) return true;
      OrdinaryType9ProductionOwner* record = completed_root_record(*owner, store);
      if (record == nullptr) return true;
      if (record->cached_body.tag == OrdinaryType9CachedBody::PRESENT) {
        // The cached velocity takes the same value as the body below, so the two agree after the
        // lift.
        record->cached_body.velocity_raw = entity::pack_raw_velocity(after);
      }
    }
    entity::set_velocity_raw(*body, after);
  }
  return false;
}

world_fx::Birth materialize_surface_bubble(const resource_cache::ResourceCache& cache, world_fx::WorldFx& world_fx,
                                           const SurfaceBubbleRequest& request, std::uint32_t tick,
                                           std::uint64_t& spawned, std::uint64_t& not_spawned) {
  const resource_cache::CacheLayer* level = cache.level_layer();
  if (level == nullptr || !level->level.terrain || !level->level.level_desc) {
    qel_core::fatal_stop("pass preflight keeps strict Section 10/13 context available");
  }
  const auto clock = static_cast<std::int32_t>(tick);
  const world_fx::Birth birth = world_fx.materialize_actor_surface_bubble_request(
      request, world_fx::BirthContext::over_terrain(*level->level.terrain, clock), clock);
  // One of the two counters rises for each call that gets this far; the stop above leaves both
  // alone.
  ++(birth ? spawned : not_spawned);
  return birth;
}

std::vector<OrdinaryType9AttractAttentionCandidate> ordinary_type9_attract_attention_candidates(
    const entity::EntityManager& store) {
  std::vector<OrdinaryType9AttractAttentionCandidate> candidates;
  candidates.reserve(store.entities().size());
  for (const entity::Entity& e : store.entities()) {
    const entity::RawPosition at = entity::raw_position(e);
    candidates.push_back({0, e.objective_flags, e.parent_flag, e.parent_id, e.id, e.entity_type, e.state_flags.value,
                          e.state_flags.known_mask,
                          std::uint32_t{at.x} | std::uint32_t{static_cast<std::uint16_t>(at.y)} << 16,
                          static_cast<std::int16_t>(at.z)});
  }
  return candidates;
}

}  // namespace qel_game::specialized_actor_task_production
