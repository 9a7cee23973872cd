/*
 * Closes one frame of a live flyer by running a fixed series of checks and updates on a single
 * entity. `finish` is `finish_with` bound to `TYPE10_FINISH`, while another family can hand in its
 * own `FinishTwin` and share the same sequence. A step that fails ends the call at once with its
 * error, and what earlier steps have already written to the entity or queued in the world is not
 * rolled back. Values the entity does not know are refused instead of being read as zero.
 */
#include "qel_game/families/intro2_type10/world.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/presentation/actor_detailed_sound.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type10::world {

namespace {

using Kind = Intro2Type10Block::Kind;

constexpr std::uint32_t W10_ENVIRONMENT_FLAGS = 8;
// Stands in when the context holds no audited style. It is not among `W10_FLYING_STYLES`, so such
// an actor counts as not flying, which is a different error from having no context at all.
constexpr std::uint32_t W10_NO_STYLE = 0x4C74F8;
constexpr std::array<std::uint32_t, 11> W10_FLYING_STYLES = {0x4C7618, 0x4C7660, 0x4C7A50, 0x4C7A98, 0x4C7BB8, 0x4C7C00,
                                                         0x4C7C48, 0x4C7C90, 0x4C7CD8, 0x4C7F60, 0x4C7FA8};
// Tested against `masked_state`, which the frame read earlier, and not against the entity's
// current state word.
constexpr std::uint32_t W10_DETAILED_BIT = 0x2000000;
constexpr std::uint32_t W10_SOUND_VISIBLE_BIT = 0x800;
constexpr std::uint32_t W10_BASIS_BIT = 4;
constexpr std::uint32_t W10_SURFACE_BIT = 0x20000000;
constexpr std::uint32_t W10_DETAILED_SOUND_RATE = 0x10000;

// Whether the context's active style is one the family flies with.
std::optional<bool> w10_style_flies(const entity::Entity& e, std::span<const std::uint32_t> styles) {
  // There are three answers: nothing without a known behaviour context, false for a style outside
  // `styles`, true for one inside. Callers turn the first into `Graph` and the second into a
  // runtime error, so the two must stay apart.
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr || !known->has_value()) return std::nullopt;
  const auto* style = (*known)->active_style.audited();
  const std::uint32_t address = style != nullptr ? style->frame_address : W10_NO_STYLE;
  return std::ranges::find(styles, address) != styles.end();
}

// Gravity and wind, by the level's flyer environment.
Type10Step<void> w10_wind(const entity::EntityManager& manager, entity::Entity& e,
                          const qel_formats::terrain::TerrainGrid* terrain, std::uint32_t elapsed) {
  const auto& env = manager.environment;
  // The profile is built afresh from the manager's environment on each call, so a change of wind
  // or drag takes effect with the next frame.
  const entity::FlyerEnvironmentProfile profile{.wind_mode = env.mode,
                                                .drag = env.air_drag,
                                                .wind_height_cap = env.wind_height_cap,
                                                .wind = env.current_wind,
                                                .medium_flag = env.medium_flag};
  // `elapsed` goes in as microseconds; only the surface timer in `finish_with` converts to
  // milliseconds.
  if (!entity::apply_effective8_flyer_environment(e, profile, terrain, elapsed)) {
    return std::unexpected(Intro2Type10Block::runtime("wind frame"));
  }
  return {};
}

// With `recheck_flags_word` false, step 7 tests only the style and leaves `effective_flags`
// unread. The span points at a namespace constant, so it stays valid for the whole run.
constexpr FinishTwin TYPE10_FINISH{.flying_styles = W10_FLYING_STYLES, .recheck_flags_word = false, .environment = &w10_wind};

}  // namespace

Type10Step<std::uint32_t> effective_flags_among(const entity::Entity& e, std::span<const std::uint32_t> styles) {
  const std::optional<bool> flies = w10_style_flies(e, styles);
  // This test comes first, so an actor without a context reports `Graph` even when its flags are
  // unknown too.
  if (!flies) return std::unexpected(Intro2Type10Block::of(Kind::Graph));
  const std::uint32_t* flags = e.effective_flags.known_value();
  // The word must equal 8 exactly; this is no bit test. A word of 9 has bit 8 set and is still
  // refused. Unknown flags, another word and a style that does not fly all share one error.
  if (flags == nullptr || *flags != W10_ENVIRONMENT_FLAGS || !*flies) {
    return std::unexpected(Intro2Type10Block::runtime("effective style flags"));
  }
  return W10_ENVIRONMENT_FLAGS;
}

Type10Step<std::uint32_t> effective_flags(const entity::Entity& e) { return effective_flags_among(e, W10_FLYING_STYLES); }

Type10Step<void> finish(entity::EntityManager& manager, std::uint32_t entity_id,
                        const ecs::EntityTypeRuntimeMetadata& metadata, const resource_cache::ResourceCache* resources,
                        world_fx::WorldFx* world, const qel_formats::terrain::TerrainGrid* terrain,
                        std::uint32_t elapsed, std::uint32_t masked_state, std::uint32_t flags) {
  return finish_with(TYPE10_FINISH, manager, entity_id, metadata, resources, world, terrain, elapsed, masked_state, flags);
}

// `flags` is compared with 8 only after the sound step, so a call that fails there may already
// have queued a sound. The order of the steps matters: the basis is rebuilt before the environment
// step, and the motion is committed last, after the environment step has changed the entity.
Type10Step<void> finish_with(const FinishTwin& twin, entity::EntityManager& manager, std::uint32_t entity_id,
                             const ecs::EntityTypeRuntimeMetadata& metadata,
                             const resource_cache::ResourceCache* resources, world_fx::WorldFx* world,
                             const qel_formats::terrain::TerrainGrid* terrain, std::uint32_t elapsed,
                             std::uint32_t masked_state, std::uint32_t flags) {
  // 1. The type carries no optional parameter group.
  if (!parameter_group_absent(metadata)) return std::unexpected(Intro2Type10Block::of(Kind::Metadata));
  // 2. The actor.
  entity::Entity* found = manager.find_entity(entity_id);
  if (found == nullptr) return std::unexpected(Intro2Type10Block::of(Kind::Allocation));
  entity::Entity& e = *found;
  // 3. The detailed sound, for an actor the scheduler runs every frame.
  if ((masked_state & W10_DETAILED_BIT) != 0) {
    // `resources` is used only here, so a null cache is accepted for an actor without the detailed
    // bit.
    if (resources == nullptr || resources->global_entity_type(e.entity_type) == nullptr) {
      return std::unexpected(Intro2Type10Block::of(Kind::Metadata));
    }
    const std::uint32_t* health = e.health_state.known_value();
    if (health == nullptr) return std::unexpected(Intro2Type10Block::runtime("detailed sound health"));
    // `known_mask` tells which bits of `value` can be relied on. An unknown visible bit is an
    // error, because reading it as 0 would pass the actor off as not visible.
    if ((e.state_flags.known_mask & W10_SOUND_VISIBLE_BIT) == 0) return std::unexpected(Intro2Type10Block::runtime("state bits"));
    // The checks above run even without a world, so whether a frame is refused does not depend on
    // there being somewhere to play the sound.
    if (world != nullptr) {
      const auto sound = actor_detailed_sound::plan_actor_detailed_sound(
          {.type_record = actor_detailed_sound::detailed_sound_fields(metadata.common_dying),
           .health = static_cast<std::int32_t>(*health),
           .elapsed = elapsed,
           .visible = (e.state_flags.value & W10_SOUND_VISIBLE_BIT) != 0},
          world->random.state);
      if (sound.play) {
        world->queue_networked_positional_sound_raw_at_rate(sound.sound_id, e.position_raw(), W10_DETAILED_SOUND_RATE);
      }
    }
  }
  // 4. and 5. The body basis from the three angle words.
  if (flags != W10_ENVIRONMENT_FLAGS) return std::unexpected(Intro2Type10Block::runtime("entry basis policy"));
  const std::array<std::uint16_t, 3> angles = angle_words(e);
  e.body_basis = hover::HoverBasis::from_angle_words(angles[0], angles[1], angles[2]);
  // 6. Bit 2 of the state word.
  e.state_flags.known_mask |= W10_BASIS_BIT;
  // Bits that are not known are cleared from the value as bit 2 is set. With mask 0x2 and value
  // 0x12, the mask becomes 0x6 and the value 0x12 & 0x6 | 0x4 = 0x6.
  e.state_flags.value = (e.state_flags.value & e.state_flags.known_mask) | W10_BASIS_BIT;
  // 7. The style still flies.
  if (twin.recheck_flags_word) {
    // Only the error is passed on; the flag word returned on success is always 8 and is not needed
    // here.
    if (auto checked = effective_flags_among(e, twin.flying_styles); !checked) return std::unexpected(checked.error());
  } else {
    const std::optional<bool> flies = w10_style_flies(e, twin.flying_styles);
    if (!flies) return std::unexpected(Intro2Type10Block::of(Kind::Graph));
    if (!*flies) return std::unexpected(Intro2Type10Block::runtime("effective style flags"));
  }
  // 8. The environment: gravity, and wind or drag.
  if (auto moved = twin.environment(manager, e, terrain, elapsed); !moved) return moved;
  // 9. The surface timer runs down while the actor is out of the water.
  if ((e.state_flags.known_mask & W10_SURFACE_BIT) == 0) return std::unexpected(Intro2Type10Block::runtime("state bits"));
  // While the bit is set the timer is left as it is and need not even be known.
  if ((e.state_flags.value & W10_SURFACE_BIT) == 0) {
    const std::uint32_t* timer = e.surface_timer.known_value();
    if (timer == nullptr) return std::unexpected(Intro2Type10Block::runtime("surface timer"));
    // Whole milliseconds only: 16,667 microseconds count as 16, and the remainder is not carried
    // to the next frame.
    const std::uint32_t ms = elapsed / 1000;
    // The unsigned timer stops at 0 instead of wrapping. With 16 ms gone, 100 becomes 84 and 10
    // becomes 0.
    e.surface_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(*timer > ms ? *timer - ms : 0);
  }
  // 10. The motion.
  return live::commit_motion(e, elapsed);
}

}  // namespace qel_game::intro2_type10::world
