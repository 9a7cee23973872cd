#include "qel_game/families/intro2_meteors/ground_contact.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/player_craft/surface_contact_frame.hpp"
#include "qel_game/hits/intro2_radial.hpp"
#include "qel_game/presentation/world_entities.hpp"
#include "qel_game/world_fx/raw_units.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_meteors {

namespace {

namespace fm = qel_formats::fixed_math;
using entity::Entity;

// The bits the ground test reads, and the answer that lets it run: the
// meteor's behaviour on (0x8000 of the enable bits), not dying, not finished,
// no death pending, and the ground test on.
constexpr std::uint32_t GROUND_KNOWN = 0x8811D000;
constexpr std::uint32_t GROUND_GATE_MASK = 0x8810D000;
constexpr std::uint32_t GROUND_GATE_VALUE = 0x8000;

meteor_ground::Blocked ground_blocked(Intro2MeteorBlock reason) { return {reason}; }

std::int32_t stored_word(std::uint32_t word) { return static_cast<std::int32_t>(word); }

// The surface class of the terrain cell nearest to the raw point.
std::uint8_t ground_surface_class(const world_fx::TerrainCollisionContext& terrain, const RawPosition& at) {
  const std::size_t index = world_fx::raw_cell_index(std::int32_t{at.x} + 128, std::int32_t{at.z} + 128);
  if (index >= terrain.terrain->cells.size()) return terrain.parameters[0];
  return terrain.parameters[terrain.terrain->cells[index][2] & 7];
}

}  // namespace

bool meteor_removed(const MeteorGroundContactResult& result) {
  const auto* died = std::get_if<meteor_ground::Died>(&result);
  return died != nullptr && died->completion && *died->completion && (*died->completion)->removed;
}

MeteorGroundContactResult resolve_intro2_meteor_ground_contact(const MeteorGroundContext& context,
                                                               std::uint32_t entity_id) {
  Entity* e = context.store.find_entity(entity_id);
  if (e == nullptr || !published_meteor_shape(*e)) return ground_blocked(Intro2MeteorBlock::Identity);
  const entity::RetailStateWord& state = e->state_flags;
  if ((state.known_mask & GROUND_KNOWN) != GROUND_KNOWN) return ground_blocked(Intro2MeteorBlock::RuntimeState);

  // Only a rolling meteor whose ground test is on meets the ground. Its
  // secondary timer keeps the 250 ms mark; a meteor between marks waits.
  const std::uint32_t* mark_timer = e->scheduler_secondary_timer.known_value();
  if ((state.value & GROUND_GATE_MASK) != GROUND_GATE_VALUE || (state.value & meteor_bit::GROUND_TESTED) == 0 ||
      mark_timer == nullptr || *mark_timer != 0) {
    return meteor_ground::NoDeath{};
  }

  if (const auto adopted = adopt_published(*e); !adopted) return ground_blocked(adopted.error());
  if (!rolling_context(*e)) return ground_blocked(Intro2MeteorBlock::TaskChanged);
  const world_fx::TerrainCollisionContext terrain =
      world_fx::TerrainCollisionContext::from_current_level_cache(context.cache);
  const qel_formats::models::ModelEntry* model = context.cache.global_model(METEOR_MODEL);
  if (terrain.terrain == nullptr || model == nullptr) return ground_blocked(Intro2MeteorBlock::Model);
  if (e->physical_body_matrix == 1 || !e->body_basis) return ground_blocked(Intro2MeteorBlock::RuntimeState);
  const std::uint32_t* health_word = e->health_state.known_value();
  const std::uint32_t* buffer_word = e->shield_state.known_value();
  if (health_word == nullptr || buffer_word == nullptr) return ground_blocked(Intro2MeteorBlock::RuntimeState);

  const auto hit = model->collide_terrain_raw_oriented(
      *terrain.terrain, e->position_raw(), player_surface_contact::body_orientation(*e->body_basis),
      e->presentation_anim_vars(static_cast<std::uint16_t>(context.tick)));
  if (!hit) return ground_blocked(Intro2MeteorBlock::CollisionProgram);
  if (!*hit) return meteor_ground::NoDeath{};
  const auto touch = player_surface_contact::terrain_contact_of(**hit);

  const RawPosition before = entity::raw_position(*e);
  const MeteorTerrainResponse response = plan_meteor_terrain_response(
      {before.x, static_cast<std::uint16_t>(before.y), before.z}, entity::raw_velocity(*e), meteor_mass_word(*e),
      {.depth = static_cast<std::uint32_t>(touch.penetration_raw), .normal_q12 = touch.normal_q12});

  e->state_flags.commit(meteor_bit::TOUCHED_GROUND, meteor_bit::TOUCHED_GROUND);
  const RawPosition after{response.position[0], static_cast<std::int16_t>(response.position[1]), response.position[2]};
  e->set_position_raw(after.packed());
  if (response.impulse != 0) {
    const std::int16_t ground = terrain.terrain->bilinear_height_raw(after.x, after.z);
    const RawPosition dust{after.x, ground, after.z};
    context.fx.emit_intro2_meteor_ground_raw(dust.packed(), entity_id, ground_surface_class(terrain, before),
                                             response.impulse);
  }
  entity::set_velocity_raw(*e, response.velocity);

  const std::int32_t damage = meteor_impact_damage(response.strength);
  if (damage == 0) return meteor_ground::NoDeath{};
  std::int32_t rest = damage;
  if (const std::int32_t buffer = stored_word(*buffer_word); buffer > 0) {
    rest = std::max(fm::saturating_add(damage, fm::saturating_neg(buffer)), 0);
    e->shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(
        static_cast<std::uint32_t>(std::max(fm::saturating_add(buffer, fm::saturating_neg(damage)), 0)));
  }
  const std::int32_t health = fm::saturating_add(stored_word(*health_word), fm::saturating_neg(rest));
  e->health_state = entity::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(health));
  if (health > 0) return meteor_ground::NoDeath{};

  const MeteorTerminalReceipt receipt = begin_meteor_death(*e, context.cache, context.fx, {});
  intro2_radial::UntouchedLiveTargets live_targets;
  const intro2_radial::Intro2RadialRequest radial{.store = context.store,
                                                  .cache = context.cache,
                                                  .world_fx = context.fx,
                                                  .static_damage = context.static_damage,
                                                  .live_targets = live_targets,
                                                  .custody = &context.custody,
                                                  .time = context.tick};
  return meteor_ground::Died{complete_intro2_meteor_death(radial, receipt)};
}

}  // namespace qel_game::intro2_meteors
