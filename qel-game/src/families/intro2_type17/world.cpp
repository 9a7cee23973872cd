/*
 * Carries a type-17 actor through the closing step of its frame, mixing checks with changes in a
 * fixed order. A refusal returns at once and undoes nothing, so whatever the earlier steps did to
 * the actor or the effects stays. Sound, terrain attitude and motion are worked out by the type-16
 * functions, while the constants, the allocation check and the refusal values here are type 17's
 * own. The surface passes get the whole entity manager, so the actor is looked up by id again
 * before its motion is committed.
 */
#include "qel_game/families/intro2_type17/world.hpp"

#include <algorithm>
#include <array>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/intro2_common_dying/surface_lifecycle.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"
#include "qel_game/families/common/native_ground_actor/world.hpp"
#include "qel_game/families/intro2_type16/live.hpp"
#include "qel_game/families/intro2_type16/world.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/world_fx/spawn.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type17::world {

namespace {

namespace ngw = native_ground_actor::world;
namespace surface = intro2_common_dying::surface;

constexpr std::uint32_t TYPE17 = 17;
// Bit 25 is 0x02000000. It lies within EFFECTIVE_STATE_BITS, whose top byte 0x8A is 0x80 + 0x08 +
// 0x02, so the caller's masking lets it through.
constexpr std::uint32_t DETAILED_BIT = 1u << 25;
// The styles a type-17 actor runs: Run Away, Follow Beacons and Capture People.
constexpr std::array<std::uint32_t, 10> TYPE17_STYLES = {0x4C7618, 0x4C7660, 0x4C7B28, 0x4C7B70, 0x4C7FF0,
                                                         0x4C8038, 0x4C8080, 0x4C80C8, 0x4C8110, 0x4C8158};

std::unexpected<Intro2Type17Block> refused(Intro2Type17Block::Value v) { return std::unexpected(Intro2Type17Block{std::move(v)}); }
std::unexpected<Intro2Type17Block> refused_runtime(std::string_view text) { return refused(type17_block::Runtime{text}); }

// The surface passes see the actor as a type-17 allocation.
struct Type17SurfaceHead {
  // Static, because the surface pass takes this type as a template argument and no object of it is
  // made.
  static bool surface_allocation_authenticates(const entity::Entity& actor) {
    return intro2_type17_allocation_authenticates(actor);
  }
};

// The captor death the surface pass asks for when the actor's surface time
// runs out.
class Type17SurfaceDeath final : public surface::CaptorDeathServices {
 public:
  // Answers every request with an error and publishes no owner. `finish` reports a filled error
  // slot as a Capture refusal, apart from other surface failures.
  std::expected<std::optional<Intro2CommonDyingOwner>, std::string> publish_native_captor_standard_death(
      entity::EntityManager&, std::uint32_t, const surface::CaptorDeathRequest&) const override {
    return std::unexpected(std::string("Type17 standard death"));
  }
};

// False in three cases: the value is not known, it is known but holds nothing, or its id list is
// empty.
bool carries_body(const entity::Entity& actor) {
  const auto* sub_j = actor.sub_j_runtime.known_value();
  return sub_j != nullptr && *sub_j && !(*sub_j)->ids.empty();
}

}  // namespace

// An empty result means that the motion was committed. `dying` can already be filled when a later
// step refuses, so a caller has to look at it on both paths.
Type17Result finish(entity::EntityManager& manager, std::uint32_t id,
                    const entity_collision_state::EntityTypeRuntimeMetadata& metadata, const Type17Frame& frame,
                    std::uint32_t elapsed_micros, std::uint32_t effective_bits, Type17DyingSlot& dying) {
  // 1. The wind and the actor.
  if (manager.environment.mode != entity::LevelEnvironment::None) return refused_runtime("wind mode");
  entity::Entity* found = manager.find_entity(id);
  if (found == nullptr) return refused(type17_block::Allocation{});
  entity::Entity& actor = *found;
  // Both pointers are null by default in the frame and are dereferenced just below. The text is
  // the same as for a missing terrain grid further down.
  if (frame.resources == nullptr || frame.world == nullptr) return refused_runtime("terrain");
  const resource_cache::ResourceCache& cache = *frame.resources;
  world_fx::WorldFx& fx = *frame.world;

  // 2. The detailed sound.
  if ((effective_bits & DETAILED_BIT) != 0) {
    // Only the entry's presence matters here; the sound itself works from the `metadata` passed
    // in.
    if (cache.global_entity_type(TYPE17) == nullptr) return refused(type17_block::Metadata{});
    // The returned optional is reversed from the usual sense: a value is the failure text, and
    // empty means the step went through.
    if (auto failed = intro2_type16::world::play_detailed_sound(actor, metadata, elapsed_micros, fx)) {
      return refused_runtime(*failed);
    }
  }

  // 3. and 4. The default flags and the style.
  const std::uint32_t* flags = actor.effective_flags.known_value();
  // The whole word must equal 57. The terrain stance below is given the constant and not the
  // actor's own word, so this test is what makes the two agree.
  if (flags == nullptr || *flags != TYPE17_DEFAULT_FLAGS) return refused_runtime("default flags");
  const entity_behavior::BehaviorContextRuntime* context = native_ground_actor::behavior_context_of(actor);
  if (context == nullptr) return refused(type17_block::Graph{});
  const entity_behavior::BehaviorStyle* style = context->active_style.audited();
  // The style is recognised by its frame address: 0x4C7B28 is in the table and passes, while
  // 0x4C7E88 is not and is refused.
  if (style == nullptr || std::ranges::find(TYPE17_STYLES, style->frame_address) == TYPE17_STYLES.end()) {
    return refused_runtime("effective style flags");
  }

  // 5. The terrain, the model, the lift, the basis and the waves.
  if (frame.terrain == nullptr) return refused_runtime("terrain");
  const qel_formats::terrain::TerrainGrid& terrain = *frame.terrain;
  // An actor without an active model and a model the cache does not have both end as null, and so
  // share one refusal.
  const qel_formats::models::ModelEntry* model = actor.active_model ? cache.global_model(*actor.active_model) : nullptr;
  if (model == nullptr) return refused_runtime("active model");
  const auto* lift = metadata.lift.known_value();
  // Two levels are tested: the lift must be known, and the known value must hold something, before
  // its surface mode can be read.
  if (lift == nullptr || !*lift) return refused(type17_block::Metadata{});
  if ((*lift)->surface_mode_raw != 0) return refused_runtime("Sub-C surface mode");
  if (!actor.body_basis || actor.physical_body_matrix != 0) return refused_runtime("physical basis");
  const std::optional<bool> waves = entity::in_play_construction::level_wave_flag(cache);
  // Tests whether the level gives an answer, not what it is: a known `false` is valid and goes on
  // into the stance.
  if (!waves) return refused_runtime("level wave flag");

  // 6. to 8. The attitude on the terrain, the basis rebuilt from it, gravity and drag.
  const intro2_type16::world::TerrainStance stance{.model_extent = static_cast<std::uint16_t>(model->height_offset()),
                                                   .probe_flags = effective_bits,
                                                   .clamp_flags = TYPE17_DEFAULT_FLAGS,
                                                   .tick = frame.tick,
                                                   .elapsed_micros = elapsed_micros,
                                                   .wave = *waves};
  // The model, lift, basis and wave checks all stand before this call, so a refusal from any of
  // them leaves the actor's attitude as it was.
  intro2_type16::world::settle_on_terrain(manager, actor, terrain, stance);

  // 9. The surface passes.
  if (!world_fx::TerrainCollisionContext::available_in(cache)) return refused_runtime("particle terrain context");
  // Built from the same stance as the settling, so both steps work with one tick, one elapsed time
  // and one wave flag.
  const surface::ActorSurfaceContext surface_context = intro2_type16::world::surface_context(terrain, metadata, stance);
  // One shared instance is enough, as the class has no state.
  static const Type17SurfaceDeath DEATH;
  // Declared outside the death inputs because they hold only its address; it must live until the
  // error is read below.
  std::optional<std::string> death_error;
  const surface::CaptorDeathInputs death{.services = DEATH, .error_slot = &death_error};
  if (auto surfaced = surface::run_actor_surface_with_death<Type17SurfaceHead>(manager, id, surface_context, fx, dying, death);
      !surfaced) {
    // Looked at first, so that a failed death is not reported as an ordinary surface refusal.
    if (death_error) return refused(type17_block::Capture{{"Type17 surface death", true}});
    return refused(type17_block::Surface{surfaced.error()});
  }

  // 10. The carried body: the type carries none yet.
  entity::Entity* after = manager.find_entity(id);
  if (after == nullptr) return refused(type17_block::Allocation{});
  // Tested after the surface passes and before the commit, so an actor found carrying a body does
  // not have its motion committed.
  if (carries_body(*after)) return refused(type17_block::Capture{{"carried pose", true}});

  // 11. The commit.
  if (auto moved = intro2_type16::live::commit_motion(*after, elapsed_micros); !moved) {
    // The shared commit reports its own kind of error, which is turned into a type-17 refusal with
    // the actor's authored spawn index.
    return std::unexpected(type17_block_of(moved.error(), after->authored_spawn_index));
  }
  return {};
}

}  // namespace qel_game::intro2_type17::world
