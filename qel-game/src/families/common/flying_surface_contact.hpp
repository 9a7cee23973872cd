#pragma once

// One body's meeting with the terrain and the sea in a frame, as the flyers
// and the dying ground actors have it: the body's model collides with the
// terrain, is pushed out and bounced, the blow scatters dust and deals its
// collision damage; then the body is classified against the water surface,
// and an entry plays the type's cue and makes an exploding ring (fast) or a
// splash (slow). The callers' differences (hooks around the two contacts,
// cues, how the damage and its death are taken) come in through
// `SurfaceSteps`; the null-hook instance is `resolve_null_hook_flying_surface`.
// Nothing here stops the program: every broken condition is a block that
// names it, and the caller learns whether the world was already changed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_formats/models.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/whole_body_surface.hpp"
#include "qel_game/population/type60_exploding_ring_live.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
struct WholeBodyContact;
struct TerrainCollisionContext;
}
namespace qel_game::intro2_meteors {
struct TerrainContact;
}
namespace qel_game::death_continuations {
class DeathPublishers;
}
namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskScheduler;
}

namespace qel_game::flying_surface_contact {

// What a surface contact works on, lent by the frame.
struct SurfaceContactWorld {
  entity::EntityManager& store;
  const resource_cache::ResourceCache& cache;
  world_fx::WorldFx& fx;
  // The families' deaths, which the collision damage may start.
  death_continuations::DeathPublishers& publishers;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  std::uint32_t tick = 0;  // the 20 ms tick: also the wave clock and the animation time
};

using RingReceipt = entity::type60_exploding_ring_live::Type60ExplodingRingReceipt;

struct SurfaceApplied {
  bool solid_contact = false;
  std::int32_t collision_damage_raw = 0;
  bool water_entry = false;
  whole_body_surface::WholeBodySurfaceResponse response{};  // NoWater without an entry
  std::optional<RingReceipt> ring{};
  friend bool operator==(const SurfaceApplied&, const SurfaceApplied&) = default;
};

enum class SurfaceBlockKind : std::uint8_t { Runtime, SurfaceCallback, Damage, Collision };
struct SurfaceBlock {
  SurfaceBlockKind kind = SurfaceBlockKind::Runtime;
  std::string_view text{};  // Runtime: the failed condition
  std::string error{};      // the others: the hook's, damage's or collision program's error
  friend bool operator==(const SurfaceBlock&, const SurfaceBlock&) = default;
};
// `Runtime("entry model")`, `Damage(...)`, ...
std::string debug_text(const SurfaceBlock& block);

using SurfaceResult = std::expected<SurfaceApplied, SurfaceBlock>;

// What a contact had changed when it ended: `moved`, the body's position
// (the dying ground actors count only that); `any`, also its state word, a
// water entry, a hook's change or damage that failed half-way.
struct SurfaceCommit {
  bool moved = false;
  bool any = false;
};

// The caller's part of a contact. The defaults are the null hooks.
class SurfaceSteps {
 public:
  virtual ~SurfaceSteps() = default;
  // Right after a terrain contact is found, and right after a water entry:
  // none when there is nothing to do, else the hook's block.
  virtual std::optional<std::string> solid_hook(SurfaceContactWorld&, std::uint32_t, SurfaceCommit&) {
    return std::nullopt;
  }
  virtual std::optional<std::string> water_hook(SurfaceContactWorld&, std::uint32_t, SurfaceCommit&) {
    return std::nullopt;
  }
  // The type's solid-contact cue, which must be 0 when a blow lands; none: not looked at.
  virtual std::optional<std::uint16_t> solid_cue() const { return std::nullopt; }
  // Played at the entry point when not 0.
  virtual std::uint16_t water_cue() const { return 0; }
  // The text of a state word that does not know a bit the contact reads.
  virtual std::string_view state_text() const { return "contact state"; }
  // The contact's texts where its callers name a condition apart, and where
  // a water entry's ring, splash and sound go. The defaults are the flyers'.
  struct ContactForms {
    // The terrain before the collision and before the water classification;
    // `terrain_alone`: the level's terrain grid is all that is looked for
    // there (the wave policy is asked for where it is read), else the whole
    // collision context.
    std::string_view terrain = "terrain contact environment";
    bool terrain_alone = false;
    std::string_view ground_environment = "terrain contact environment";  // none after the ground hook
    std::string_view ground_survivor = "solid callback survivor";         // the body gone after the ground hook
    // A blow on the ground needs the type's record ("type record").
    bool blow_reads_type_record = false;
    std::string_view water_environment = "terrain contact environment";  // none after the water hook
    std::string_view water_survivor = "water callback survivor";         // the body gone after the water hook
    std::string_view hard_survivor = "hard-entry survivor";              // the body gone after the ring
    // False: the response is at the entry point and the water's height
    // there. True: a level whose water makes no response ends the step
    // before the body is looked for again; the ring and the splash are at
    // the body's place after the water hook at the water's height there,
    // the sound at the body itself.
    bool at_body_after_hook = false;
  };
  virtual const ContactForms& contact_forms() const {
    static constexpr ContactForms FLYER_FORMS{};
    return FLYER_FORMS;
  }
  // Deals the collision damage and hands on any death it published; the
  // damage's error when it failed.
  virtual std::optional<std::string> collision_damage(SurfaceContactWorld& world, std::uint32_t entity_id,
                                                      std::int32_t amount, SurfaceCommit& commit) = 0;
};

// The body's terrain and water contacts. The caller has checked the body's
// flags and found its entry model.
SurfaceResult resolve_surface_contact(SurfaceContactWorld& world, std::uint32_t entity_id,
                                      std::uint16_t entry_model, SurfaceSteps& steps, SurfaceCommit& commit);

// The body's model against the terrain at its position and orientation (its
// stored basis), with its presentation animation values at the world's tick:
// the deepest contact, if any, or the collision program's error.
std::expected<std::optional<qel_formats::models::CollisionHit>, std::string> collide_with_terrain(
    const SurfaceContactWorld& world, const qel_formats::terrain::TerrainGrid& terrain, const entity::Entity& body,
    const qel_formats::models::ModelEntry& model);

// The contact's depth and its normal in Q12.
intro2_meteors::TerrainContact terrain_contact_of(const qel_formats::models::CollisionHit& hit);

// The particle class of the dust a blow raises on ground of the level's
// response selector `selector`; none past 12.
std::optional<std::uint8_t> ground_scatter_class(std::uint8_t selector);

// The whole-body contact scatter `body` raises at (x, y, z).
world_fx::WholeBodyContact surface_scatter_at(const world_fx::TerrainCollisionContext& context, std::uint32_t tick,
                                              std::uint32_t amount, const entity::Entity& body, std::uint16_t x,
                                              std::int16_t y, std::uint16_t z, std::uint8_t particle_class);

// The water part of a contact alone, for a caller with a terrain step of its
// own: the body of half height `half_height` is classified against the sea,
// and an entry plays the cue and runs the water hook, then raises an
// exploding ring and halves the fall (hard) or splashes (soft). `applied`
// carries the terrain step's findings.
SurfaceResult resolve_water_contact(SurfaceContactWorld& world, std::uint32_t entity_id, std::uint16_t half_height,
                                    SurfaceSteps& steps, SurfaceCommit& commit, SurfaceApplied applied);

// The flyers' collision damage: checked damage with the lethal split, whose
// death the flyers' continuation publishes. The damage's error when it
// failed; `committed` is then set.
std::optional<std::string> null_hook_collision_damage(SurfaceContactWorld& world, std::uint32_t entity_id,
                                                      std::int32_t amount, bool& committed);

// The flyers of the flyer families: no hooks, no cues; the collision damage
// with the lethal split, its death handed to the flyers' registration by the
// family's continuation.
SurfaceResult resolve_null_hook_flying_surface(SurfaceContactWorld& world, std::uint32_t entity_id,
                                               std::uint16_t entry_model, bool& committed);

}  // namespace qel_game::flying_surface_contact
