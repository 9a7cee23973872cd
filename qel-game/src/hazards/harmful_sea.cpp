/*
 * Runs one frame of sea damage over an entity store and notes the bodies it could not judge.
 * HarmfulSeaPass::apply clears its lists, leaves early unless the level has a harmful sea and
 * terrain, then collects the body ids and hands each body still present to sea_body. That does
 * nothing, goes on to sea_damage, or returns a block, which is listed only if first_block_for_type
 * had not yet registered the type. The register is shared by the whole process behind a mutex,
 * while the lists belong to the pass.
 */
#include "qel_game/hazards/harmful_sea.hpp"

#include <mutex>
#include <set>

#include "qel_core/debug_form.hpp"
#include "qel_formats/levels.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"

namespace qel_game::harmful_sea {

namespace {

// Bits of a body's state word and mask that the sea reads.
// A body the sea can hurt holds bits 15 (checked damage) and 11, not 14 (dying).
constexpr std::uint32_t SEA_STATE_BITS = 0xC800;
constexpr std::uint32_t SEA_STATE_HURTABLE = 0x8800;
constexpr std::uint32_t SEA_SUBMERGED = 0x200000;
// Bit 14 is already known to be clear when this mask is tested, so only bit 13 can still be
// unknown, and it alone picks the model slot.
constexpr std::uint32_t SEA_MODEL_BITS = 0x6000;
constexpr std::uint32_t SEA_DYING_MODEL = 0x2000;
constexpr std::uint16_t SEA_RATIO_DENOMINATOR = 65535;

// The register of the types already reported, for the whole process.
struct SeaBlockRegister {
  std::mutex lock;
  std::set<std::uint32_t> types;
  bool poisoned = false;
};

SeaBlockRegister& sea_block_register() {
  static SeaBlockRegister reg;
  return reg;
}

std::optional<HarmfulSeaBlock> sea_damage(HarmfulSeaContext& context, std::uint32_t id, HarmfulSeaResult& result) {
  const damage::DamagePacket packet{{SEA_DAMAGE_CHANNEL, 0}, {SEA_DAMAGE_AMOUNT, 0}};
  // A 20,000 µs frame gives 5,000, and 40,000 × 5,000 / 65,535 is 3,051 after truncation. The
  // quarter fits 16 bits up to 262,143 µs.
  const auto scale = static_cast<std::uint16_t>(context.elapsed_micros / 4);
  const attached_particle_damage::AttachedDamageResult applied = attached_particle_damage::apply_scaled_checked_damage(
      context.damage, id, packet, static_cast<std::uint32_t>(SEA_SOURCE_WORD), 0, scale, SEA_RATIO_DENOMINATOR);
  if (!applied) return HarmfulSeaBlock{HarmfulSeaBlock::Kind::Damage, applied.error()};
  result.damaged.emplace_back(id, applied->value_raw);
  return std::nullopt;
}

// What the sea does to one body: nothing, damage, or a block.
std::optional<HarmfulSeaBlock> sea_body(HarmfulSeaContext& context, const entity::Entity& body, std::int16_t sea_level,
                                        HarmfulSeaResult& result) {
  using Kind = HarmfulSeaBlock::Kind;
  const std::uint32_t mask = body.state_flags.known_mask;
  const std::uint32_t state = body.state_flags.value;
  // An unknown bit is a block, not a no: a body is passed over as unhurtable only when all three
  // bits are known.
  if ((mask & SEA_STATE_BITS) != SEA_STATE_BITS) return HarmfulSeaBlock{Kind::StateUnresolved};
  if ((state & SEA_STATE_BITS) != SEA_STATE_HURTABLE) return std::nullopt;
  if ((mask & SEA_SUBMERGED) == 0) return HarmfulSeaBlock{Kind::StateUnresolved};
  const std::uint32_t id = body.id;
  // The submerged bit settles the matter without a model, so even a body placed far above the sea
  // level is hurt.
  if ((state & SEA_SUBMERGED) != 0) return sea_damage(context, id, result);
  if ((mask & SEA_MODEL_BITS) != SEA_MODEL_BITS) return HarmfulSeaBlock{Kind::StateUnresolved};
  const std::optional<std::uint16_t>& slot = body.model_slots[(state & SEA_DYING_MODEL) != 0 ? 2 : 0];
  const qel_formats::models::ModelEntry* model = slot ? context.cache.global_model(*slot) : nullptr;
  if (model == nullptr) return HarmfulSeaBlock{Kind::ActiveModelUnresolved};
  // The body is in the water while the bottom of its model is below the sea.
  const std::int32_t y = entity::raw_position(body).y;
  // With a sea at 640 and an offset of 100, a body at 689 has its bottom at 639 and is hurt; at
  // 690 the bottom is level with the sea and it is not.
  if (y - model->height_offset() / 2 < sea_level) return sea_damage(context, id, result);
  return std::nullopt;
}

}  // namespace

std::string debug_text(const HarmfulSeaBlock& block) {
  switch (block.kind) {
    case HarmfulSeaBlock::Kind::Damage:
      return qel_core::DebugTuple("Damage").item(qel_core::DebugVerbatim{world_fx::debug_text(block.damage)}).finish();
    case HarmfulSeaBlock::Kind::StateUnresolved:
      return "StateUnresolved";
    case HarmfulSeaBlock::Kind::ActiveModelUnresolved:
      return "ActiveModelUnresolved";
  }
  return {};
}

std::optional<std::uint32_t> level_sea_kind(const resource_cache::ResourceCache& cache) {
  const qel_formats::levels::LevelDescriptor* descriptor = static_terrain_burn::newest_level_descriptor(cache);
  if (descriptor == nullptr) return std::nullopt;
  return qel_formats::levels::sea_settings(*descriptor).wave_mode;
}

HarmfulSeaResult apply_harmful_sea(HarmfulSeaContext& context) {
  HarmfulSeaPass pass;
  return pass.apply(context);
}

// The returned reference shows the pass's own lists, so the next call overwrites them.
const HarmfulSeaResult& HarmfulSeaPass::apply(HarmfulSeaContext& context) {
  result_.damaged.clear();
  result_.blocked.clear();
  const resource_cache::CacheLayer* level = context.cache.level_layer();
  // A missing sea kind is an empty optional, which equals no number, so that case also leaves here
  // with empty lists.
  if (level_sea_kind(context.cache) != HARMFUL_SEA_KIND || level == nullptr || !level->level.terrain) return result_;
  entity::EntityManager& store = context.damage.store;
  const std::int16_t sea_level = level->level.terrain->sea_level();

  // The damage may change the store: each body is looked up again in its turn.
  body_ids_.clear();
  for (const entity::Entity& e : store.entities()) body_ids_.push_back(e.id);
  for (const std::uint32_t id : body_ids_) {
    const entity::Entity* body = store.find_entity(id);
    if (body == nullptr) continue;
    // Copied before the damage runs, as the body pointer may not outlive a change to the store.
    const std::uint32_t type = body->entity_type;
    const std::optional<HarmfulSeaBlock> block = sea_body(context, *body, sea_level, result_);
    // Asking registers the type, so the block must be tested first; otherwise an unblocked body
    // would use up its type's one report.
    if (block && first_block_for_type(type)) result_.blocked.emplace_back(id, *block);
  }
  return result_;
}

bool first_block_for_type(std::uint32_t entity_type) {
  SeaBlockRegister& reg = sea_block_register();
  const std::lock_guard guard(reg.lock);
  if (reg.poisoned) return false;
  try {
    return reg.types.insert(entity_type).second;
  } catch (...) {
    // A register that failed half-way reports nothing any more.
    reg.poisoned = true;
    throw;
  }
}

void reset_first_blocks_for_tests(bool poisoned) {
  SeaBlockRegister& reg = sea_block_register();
  const std::lock_guard guard(reg.lock);
  reg.types.clear();
  reg.poisoned = poisoned;
}

}  // namespace qel_game::harmful_sea
