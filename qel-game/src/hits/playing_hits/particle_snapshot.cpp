/*
 * Builds from the entity store what the particle host needs: each entity's velocity and anchor,
 * and a collision target for those that can be hit. A full refresh lists everything in store order
 * and remembers which entity owns which target. A later refresh uses that memory to send only the
 * changed entries, and falls back to a full one when the lists no longer line up. Both go through
 * the same target filter, and their buffers come from pools that recycling refills.
 */
#include "qel_game/hits/playing_hits/particle_snapshot.hpp"

#include <algorithm>
#include <utility>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/diagnostics/diagnostic_reports.hpp"
#include "qel_game/families/player_craft/retail_input.hpp"

namespace qel_game::playing_hits {

namespace {

namespace host = playing_particle_host;

constexpr std::uint32_t HITTABLE = 1u << 15;
constexpr std::uint32_t EXPOSED = 1u << 11;
constexpr std::uint32_t SHELTERED = 1u << 12;
constexpr std::uint32_t NEVER_HIT_BODY = 4;

// Unresolved is kept apart from PassedOver because it is reported, though neither gives a target.
enum class Eligibility : std::uint8_t { Admitted, PassedOver, Unresolved };

// Hit when bit 15 is set and bit 11 is set or bit 12 clear, decided on the
// bits the state word knows.
Eligibility eligibility(const entity_collision_state::RetailStateWord& word) {
  // A bit has three readings: known set, known clear and unknown. For an unknown bit both set and
  // clear are false, so one can't stand in for the negation of the other.
  const auto known = [&](std::uint32_t bit) { return (word.known_mask & bit) != 0; };
  const auto set = [&](std::uint32_t bit) { return known(bit) && (word.value & bit) != 0; };
  const auto clear = [&](std::uint32_t bit) { return known(bit) && (word.value & bit) == 0; };
  if (clear(HITTABLE)) return Eligibility::PassedOver;
  if (!known(HITTABLE)) return Eligibility::Unresolved;
  // One known bit can settle the matter: with bit 15 set and bit 12 clear, bit 11 may be unknown.
  // With bit 12 set and bit 11 unknown the result is Unresolved.
  if (set(EXPOSED) || clear(SHELTERED)) return Eligibility::Admitted;
  if (clear(EXPOSED) && set(SHELTERED)) return Eligibility::PassedOver;
  return Eligibility::Unresolved;
}

// The body basis's nine Q31 words as the entity keeps them: lateral, up, forward.
std::array<std::int32_t, 9> basis_words(const hover::HoverBasis& b) {
  return {b.lateral[0], b.lateral[1], b.lateral[2], b.up[0], b.up[1], b.up[2], b.forward[0], b.forward[1], b.forward[2]};
}

// The packed place is passed in so that a caller can pack it once and use it for the target too;
// it must be this entity's own. The low 32 bits become the xy word, the high 32 the signed z.
world_fx::AttachmentAnchor anchor_at(const entity::Entity& entity, std::uint64_t raw) {
  // Flag word A is the state word's value, flag word B its known bits.
  return {.state = (entity.state_flags.known_mask >> 25) & 1u,
          .entity_id = entity.id,
          .flags = (entity.state_flags.value & entity::state_bit::NO_EARLY_CALLBACKS) != 0
                       ? world_fx::AttachmentAnchor::FLAT
                       : std::uint8_t{0},
          .position_xy = static_cast<std::uint32_t>(raw),
          .position_z = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw >> 32))};
}

// Valid only for a reference into the store's own array. A copy of the entity would give a
// meaningless position.
std::size_t position_of(const entity::EntityManager& store, const entity::Entity& entity) {
  return static_cast<std::size_t>(&entity - store.entities().data());
}

// The target as a list of whole targets holds it.
world_fx::ParticleCollisionTarget whole_target(const host::SnapshotTarget& target, const entity::Entity& entity) {
  // The nine facing values are split: the first eight go into the basis array, the last into its
  // own field.
  const std::array<float, 9> basis = target.facing.values();
  world_fx::ParticleCollisionTarget whole{.collision_model = target.collision_model,
                                          .program_state = target.program_state,
                                          .entity_id = entity.id,
                                          .position = entity.position,
                                          .basis_ninth = basis[8],
                                          .hit_radius_raw = target.sphere.hit_radius_raw};
  std::copy_n(basis.begin(), 8, whole.basis.begin());
  return whole;
}

}  // namespace

qel_formats::models::VariableBanks craft_animation_banks(const CraftAnimationValues& values) {
  qel_formats::models::VariableBanks banks;
  // The value is clamped to the signed 16-bit range and then stored as its bit pattern, so 40000
  // becomes 32767 and -1 becomes 0xFFFF. Slot 0 is not assigned here.
  banks.slots[1] = static_cast<std::uint16_t>(qel_formats::fixed_math::saturating_cast<std::int16_t>(values.first));
  banks.slots[2] = values.second_and_third[0];
  banks.slots[3] = values.second_and_third[1];
  banks.slots[4] = values.weapon;
  banks.slots[5] = values.fifth_and_sixth[0];
  banks.slots[6] = values.fifth_and_sixth[1];
  return banks;
}

world_fx::ParticleVelocityEntry velocity_entry(const entity::Entity& entity) { return {entity.id, entity.velocity}; }

world_fx::AttachmentAnchor attachment_anchor(const entity::Entity& entity) {
  return anchor_at(entity, entity.position_raw());
}

namespace {

// Writes the entity's target into `target`, a fresh one (left partly written
// when the entity is none); `raw` is the entity's packed place.
bool fill_snapshot_target(const entity::EntityManager& store, const entity::Entity& entity,
                          const resource_cache::ResourceCache& cache, std::set<std::uint32_t>& reported,
                          const CraftTarget* craft, std::uint64_t raw, host::SnapshotTarget& target) {
  // These exclusions run before the state bits are read, so an entity ruled out here is never
  // reported as unresolved.
  if (entity.live != 1 || entity.body_class == NEVER_HIT_BODY) return false;
  if (std::ranges::any_of(store.materialiser_links,
                          [&](const entity::MaterialiserLink& link) { return link.materialiser_id == entity.id; })) {
    return false;
  }
  switch (eligibility(entity.state_flags)) {
    case Eligibility::Admitted:
      break;
    case Eligibility::PassedOver:
      return false;
    case Eligibility::Unresolved:
      diagnostic_reports::report_unresolved_particle_collision(entity.id, reported);
      return false;
  }
  // The craft is the entity of the store's player id; without a craft view
  // it is a target like any other.
  if (craft != nullptr && store.player_id != entity.id) craft = nullptr;
  // The entity's own model wins, and the fallback serves the craft alone. Without a model, or with
  // one of zero radius, there is no target.
  std::optional<std::uint16_t> model_id = entity.active_model;
  if (!model_id && craft != nullptr) model_id = craft->fallback_model;
  if (!model_id) return false;
  const qel_formats::models::ModelEntry* model = cache.global_model(*model_id);
  if (model == nullptr || model->collision_radius == 0) return false;
  // Kept as the entity keeps it: the nine values are worked out only for the
  // targets a sweep reaches.
  if (craft != nullptr && !entity.body_basis) {
    target.facing = host::TargetFacing::given(retail_input::model_orientation(craft->pitch, craft->roll, entity.heading));
  } else if (entity.body_basis) {
    target.facing = host::TargetFacing::body_basis(basis_words(*entity.body_basis));
  } else {
    target.facing = host::TargetFacing::heading(entity.heading);
  }
  // Every other entity's variables are zero, as a fresh target's are.
  if (craft != nullptr) target.program_state = world_fx::TargetProgramState(craft_animation_banks(craft->animation));
  target.collision_model = *model_id;
  // The packed place rounds each coordinate as the sweeps' raw points do.
  target.sphere = {entity::RawPosition::from_packed(raw), model->collision_radius, entity.id};
#ifndef NDEBUG
  // Has to come last, since it reads the facing, model and sphere set above.
  target.whole = whole_target(target, entity);
#endif
  return true;
}

}  // namespace

std::optional<world_fx::ParticleCollisionTarget> collision_target(const entity::EntityManager& store,
                                                                  const entity::Entity& entity,
                                                                  const resource_cache::ResourceCache& cache,
                                                                  std::set<std::uint32_t>& reported,
                                                                  const CraftTarget* craft) {
  // Runs one entity through the same filter as the snapshots, then expands it to the whole form.
  // An entity that is no target gives an empty result.
  host::SnapshotTarget target;
  if (!fill_snapshot_target(store, entity, cache, reported, craft, entity.position_raw(), target)) return std::nullopt;
  return whole_target(target, entity);
}

host::PlayingParticleRefresh ParticleSnapshotBook::full(const entity::EntityManager& store,
                                                        const resource_cache::ResourceCache& cache) {
  ParticleSnapshotStorage& room = this->room();
  host::PlayingParticleRefresh refresh;
  // The tables are appended to below, so they have to come out of the pool empty.
  refresh.velocity_table = room.velocities.take();
  refresh.attachment_anchors = room.anchors.take();
  const std::span<const entity::Entity> entities = store.entities();
  refresh.velocity_table.reserve(entities.size());
  refresh.attachment_anchors.reserve(entities.size());
  std::vector<host::SnapshotTarget>& targets = refresh.snapshot_targets.emplace(room.targets.take());
  targets.reserve(entities.size());
  std::vector<std::optional<std::uint32_t>>& target_index = room.target_index;
  // One slot per store position, reset on each full refresh. If the first and third of three
  // entities are targets, it holds 0, none, 1.
  target_index.assign(entities.size(), std::nullopt);
  const CraftTarget* craft = craft_ ? &*craft_ : nullptr;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const entity::Entity& entity = entities[i];
    // Packed once here for both the anchor and the target.
    const std::uint64_t raw = entity.position_raw();
    refresh.velocity_table.push_back(velocity_entry(entity));
    refresh.attachment_anchors.push_back(anchor_at(entity, raw));
    // Built in place, fresh.
    if (fill_snapshot_target(store, entity, cache, reported_, craft, raw, targets.emplace_back())) {
      target_index[i] = static_cast<std::uint32_t>(targets.size() - 1);
    } else {
      // A rejected entity may have left its target partly written, so the element is removed; the
      // next accepted one then takes its index.
      targets.pop_back();
    }
  }
  return refresh;
}

// Refreshes only the named entities. With targets false, just velocity and anchor are renewed and
// the remembered target index is not consulted per entity.
host::PlayingParticleRefresh ParticleSnapshotBook::after_change(const entity::EntityManager& store,
                                                                const resource_cache::ResourceCache& cache,
                                                                std::span<const std::uint32_t> changed, bool targets) {
  const std::span<const entity::Entity> entities = store.entities();
  const std::vector<std::optional<std::uint32_t>>& target_index = room().target_index;
  // A different entity count means that remembered positions no longer match the store. This also
  // covers the first call on a filled store, when nothing is remembered yet.
  if (entities.size() != target_index.size()) return full(store, cache);
  std::vector<host::SnapshotEntryChange> changes = room().changes.take();
  for (const std::uint32_t id : changed) {
    const entity::Entity* entity = store.find_entity(id);
    // An id the store no longer finds is skipped without a change entry.
    if (entity == nullptr) continue;
    const std::size_t position = position_of(store, *entity);
    // An id named twice yields one entry. The scan is linear in the changes gathered so far, so
    // long lists cost quadratic time.
    if (std::ranges::any_of(changes, [&](const auto& c) { return c.position == position; })) continue;
    const std::uint64_t raw = entity->position_raw();
    host::SnapshotEntryChange change{.position = static_cast<std::uint32_t>(position),
                                     .velocity = velocity_entry(*entity),
                                     .anchor = anchor_at(*entity, raw)};
    if (targets) {
      const bool is_target = fill_snapshot_target(store, *entity, cache, reported_, craft_ ? &*craft_ : nullptr, raw,
                                                  change.snapshot_target);
      // An entity that became a target or stopped being one shifts the indices after it. If the
      // first of 0, none, 1 drops out, the third entity's target moves from 1 to 0, which
      // single-entry changes can't express.
      if (is_target != target_index[position].has_value()) {
        // The half-filled list goes back to the pool before the rebuild, or its buffer would be
        // lost to reuse.
        room().changes.give(std::move(changes));
        return full(store, cache);
      }
      if (is_target) {
        change.target_index = target_index[position];
      } else {
        // The filter may have written some fields before it refused, so the entry is blanked
        // rather than sent with leftovers.
        change.snapshot_target = {};
      }
    }
    changes.push_back(change);
  }
  // The list is present even when empty, which tells "nothing changed" apart from a full refresh,
  // where it is unset.
  return {.changes = std::move(changes)};
}

// Takes a refresh the host has finished with and moves its buffers into the pools, so the caller
// must not read it afterwards. Targets and changes are optional, as a refresh carries one or the
// other, and only the one present is returned.
void ParticleSnapshotBook::recycle(host::PlayingParticleRefresh&& old) {
  ParticleSnapshotStorage& room = this->room();
  room.velocities.give(std::move(old.velocity_table));
  room.anchors.give(std::move(old.attachment_anchors));
  if (old.snapshot_targets) room.targets.give(std::move(*old.snapshot_targets));
  if (old.changes) room.changes.give(std::move(*old.changes));
}

}  // namespace qel_game::playing_hits
