/*
 * Finds an actor's two muzzles by running the transform pass over its model and copies the points
 * into the entity's drawn_muzzles. stamp() gathers the pass's inputs from the entity, its cached
 * type and the world's random state, and returns an error as soon as a needed one is unavailable.
 * The slots are written only after a successful run, so a refusal leaves their earlier values in
 * place.
 */
#include "qel_game/presentation/muzzle_stamper.hpp"

#include <algorithm>
#include <vector>

#include "qel_game/actors/sub_h_external_frame.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/emitter_descriptor.hpp"
#include "qel_game/model_tree/process_random.hpp"
#include "qel_game/model_tree/transform_pass.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::muzzle_stamper {

namespace {

using intro2_projectiles::MuzzleStampError;
using qel_formats::collision::CollisionEntry;

bool stamper_has_subsection(const CollisionEntry& entry, char tag) {
  return std::ranges::any_of(entry.subsections, [tag](const auto& s) { return s.tag == tag; });
}

}  // namespace

std::expected<void, MuzzleStampError> TransformPassMuzzleStamper::stamp(entity::EntityManager& entities,
                                                                        world_fx::WorldFx& fx, std::int32_t anim_time,
                                                                        std::uint32_t entity_id) const {
  const entity::Entity* e = entities.find_entity(entity_id);
  // An absent entity or one without an active model counts as success, since there is no tree to
  // walk.
  if (e == nullptr || !e->active_model) return {};
  const CollisionEntry* type = cache_.global_entity_type(e->entity_type);
  if (type == nullptr) return std::unexpected(MuzzleStampError::ModelUnavailable);
  if (stamper_has_subsection(*type, 'M')) return std::unexpected(MuzzleStampError::SubMSelectorOwner);

  model_tree::ActorTransformPass pass;
  if (const auto descriptor = CollisionEntry::projectile_emitter_descriptor(type->subsections)) {
    const auto fields = emitter_descriptor::EmitterFields::from(*descriptor);
    pass.emitter_slots = {fields.muzzle0, fields.muzzle1};
    pass.emitters_enabled = fields.muzzle0 != 0 || fields.muzzle1 != 0;
  }
  // Declared outside the if so that the records, like draws below, last until the run is over.
  std::vector<sub_h_external_frame::SubHChainRecord> records;
  if (const auto limbs = CollisionEntry::sub_h_external_frame_descriptor(type->subsections)) {
    const auto* runtime = e->sub_h_runtime.known_value();
    if (runtime == nullptr || !*runtime) return std::unexpected(MuzzleStampError::SubHRuntimeUnavailable);
    for (const auto& bytes : limbs->records) records.push_back(sub_h_external_frame::SubHChainRecord::decode(bytes));
    pass.chain_nodes = &**runtime;
    pass.chain_records = records;
  }
  if (!e->body_basis) return std::unexpected(MuzzleStampError::BodyBasisUnresolved);
  model_tree::WorldRandomDraws draws(fx.random);
  const std::uint64_t raw = e->position_raw();
  pass.process_random = &draws;
  pass.cache = &cache_;
  // The phase is 16 bits wide, so the time wraps: 65537 becomes 1.
  pass.phases[0] = static_cast<std::uint16_t>(anim_time);
  pass.model = *e->active_model;
  pass.basis = *e->body_basis;
  pass.raw_xy = static_cast<std::uint32_t>(raw);
  // The raw position packs XY in the low 32 bits and Z in the 16 above. Z is taken as unsigned, so
  // 0xFFFF gives 65535 and not -1; bits 48 and up are dropped.
  pass.raw_z = static_cast<std::int32_t>(static_cast<std::uint16_t>(raw >> 32));
  const auto stamps = pass.run();
  if (!stamps) return std::unexpected(MuzzleStampError::Pass);
  // e points to a const entity, so writing the slots takes a second lookup.
  entity::Entity* stamped = entities.find_entity(entity_id);
  if (stamped == nullptr) return std::unexpected(MuzzleStampError::ModelUnavailable);
  // A muzzle the walk does not reach keeps its slot: its shots leave from the actor.
  for (std::size_t slot = 0; slot < stamps->size(); ++slot) {
    if (const auto& at = (*stamps)[slot]) stamped->drawn_muzzles[slot] = {1, static_cast<std::uint32_t>(at->xy), at->z};
  }
  return {};
}

}  // namespace qel_game::muzzle_stamper
