#pragma once

// The airborne actors' meeting with the terrain and the sea (the type-10
// family: types 10, 5, 80, 126, 55, 81 and 29; type 13; type 57), and the
// flying deaths that contacts, damage and explosions hand them: the gates,
// the families' hooks around the shared surface contact, the mobbing dive's
// return to its approach, the publication of a flyer's standard death and its
// registration with the scheduler. What the flyer families own (their
// metadata and allocation checks, their deaths, tumbles and mobbing styles)
// is asked through `NativeFlyerFamilies`, whose own answers are the
// families' (the type-10 family's and type 57's deaths and tumbles, the
// mobbing style); the native flyers' part is the flyer family's, which
// refuses until a derived family answers it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel_game/families/common/class49_terminal.hpp"
#include "qel_game/families/common/flying_surface_contact.hpp"
#include "qel_game/scheduler/owner.hpp"

namespace qel_game::native_flying_surface_contact {

using specialized_actor_task_production::OwnerRecord;
using specialized_actor_task_production::SpecializedActorTaskFamily;

// Why a flying death or a flyer's hook could not go on.
struct NativeFlyingSurfaceDeathBlock {
  enum class Kind : std::uint8_t {
    UnservedType,        // types 13, 14 and 39
    UnservedFlyerType,   // types 80, 81 and 126
    Type10Family,        // the type-10 family's death or tumble adoption
    Type57Family,        // type 57's death or tumble adoption
    TerminalCallback,    // the type-10 or type-57 contact terminal callback
    Runtime,
  };
  Kind kind = Kind::Runtime;
  std::string text{};  // Runtime: the failed condition; the families': their own block
  std::uint32_t entity_type = 0;  // the unserved types
  static NativeFlyingSurfaceDeathBlock runtime(std::string_view text) { return {Kind::Runtime, std::string(text)}; }
  friend bool operator==(const NativeFlyingSurfaceDeathBlock&, const NativeFlyingSurfaceDeathBlock&) = default;
};
// `UnservedFlyerType(80)`, `Runtime("Mobbing dive C750")`, ...
std::string debug_text(const NativeFlyingSurfaceDeathBlock& block);

// What a flying death asks the scheduler to install.
namespace flying_death {
struct FlyerOwner {
  OwnerRecord<SpecializedActorTaskFamily::Intro2FlyerScheduler> owner;
  friend bool operator==(const FlyerOwner&, const FlyerOwner&) = default;
};
struct Type10Tumble {
  OwnerRecord<SpecializedActorTaskFamily::Intro2Type10Tumble> owner;
  friend bool operator==(const Type10Tumble&, const Type10Tumble&) = default;
};
struct Type57Tumble {
  OwnerRecord<SpecializedActorTaskFamily::Intro2Type57Tumble> owner;
  friend bool operator==(const Type57Tumble&, const Type57Tumble&) = default;
};
// Queued for deferred destruction: the actor's owners leave the scheduler.
struct QuietRemoval {
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(QuietRemoval, QuietRemoval) = default;
};
// The actor was already dying: nothing was published.
struct Nothing {
  friend constexpr bool operator==(Nothing, Nothing) = default;
};
}  // namespace flying_death
using NativeFlyingSurfaceDeathPublication =
    std::variant<flying_death::FlyerOwner, flying_death::Type10Tumble, flying_death::Type57Tumble,
                 flying_death::QuietRemoval, flying_death::Nothing>;
bool published(const NativeFlyingSurfaceDeathPublication& publication);

using DeathPublicationResult = std::expected<NativeFlyingSurfaceDeathPublication, NativeFlyingSurfaceDeathBlock>;

// The flyer families' part.
class NativeFlyerFamilies {
 public:
  virtual ~NativeFlyerFamilies() = default;
  // The type-10 family's metadata check for the type's slot (10 → 0, 5 → 1,
  // 80 → 2, 126 → 3, 55 → 4, 81 → 5, 29 → 6) and its allocation check.
  virtual bool type10_metadata_authenticates(const entity::EntityManager& store, std::uint8_t slot) const;
  virtual bool type10_allocation_authenticates(const entity::EntityManager& store, std::uint32_t entity_id) const;
  // Type 57's metadata check and its allocation check.
  virtual bool type57_metadata_authenticates(const entity::EntityManager& store) const;
  virtual bool type57_allocation_authenticates(const entity::EntityManager& store, std::uint32_t entity_id) const;
  // The type-13 family's allocation check of its gunner.
  virtual bool type13_authenticates(const entity::EntityManager& store, std::uint32_t entity_id) const;
  // The actor's family owner stands at a completed boundary and no contact
  // prefix of the actor is pending.
  virtual bool owner_completed(const specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                               const entity::EntityManager& store, std::uint32_t entity_id) const;
  // The mobbing flyer's pursuing graph authenticates and its program is the
  // mobbing program at style table index 2.
  virtual bool mobbing_dive_authenticates(const entity::EntityManager& store, std::uint32_t entity_id) const;
  // Switches the mobbing style to its approach (style 1); false when refused.
  virtual bool switch_mobbing_to_approach(entity::EntityManager& store, std::uint32_t entity_id, world_fx::WorldFx& fx);
  // Adopts the dying flyer into its tumble owner and runs the contact
  // terminal callback: none when the callback answers "continue".
  virtual std::optional<NativeFlyingSurfaceDeathBlock> tumble_on_water(flying_surface_contact::SurfaceContactWorld&,
                                                                      std::uint32_t entity_id, bool type57);
  // The families' standard deaths: a tumble owner, or none when already dying.
  virtual DeathPublicationResult publish_type10_standard_death(entity::EntityManager&, world_fx::WorldFx&,
                                                               std::uint32_t entity_id);
  virtual DeathPublicationResult publish_type57_standard_death(entity::EntityManager&, world_fx::WorldFx&,
                                                               std::uint32_t entity_id);
  // The native flyer family's part of its quiet and class-12 deaths: its
  // allocation (the flyer record, its identity and its owner record), the
  // identity alone, whether the flyer owner record names the actor under the
  // store's handle, the adoption of the actor's published graph into a flyer
  // owner, and its mover metadata (the B, D, E and G descriptors).
  virtual bool native_flyer_allocation_authenticates(const entity::EntityManager&, std::uint32_t) const {
    return false;
  }
  virtual bool flyer_identity_authenticates(const entity::EntityManager&, std::uint32_t) const { return false; }
  virtual bool flyer_owner_record_names(const entity::EntityManager&, const entity::Entity&) const { return false; }
  virtual std::optional<Intro2FlyerSchedulerOwner> adopt_published_flyer(const entity::Entity&) const {
    return std::nullopt;
  }
  virtual bool flyer_mover_metadata_authenticates(std::uint32_t,
                                                  const entity_collision_state::EntityTypeRuntimeMetadata&) const {
    return false;
  }
  // The type-10 family actor dies by the class-49 standard death: its
  // allocation is consistent, its family state present, its family style 2,
  // 3 or 5 and its family flag 1.
  virtual bool type10_dies_exploding(const entity::EntityManager& store, std::uint32_t entity_id) const;
};
NativeFlyerFamilies& shipped_native_flyer_families();

// What the flyers' surface contact works on.
struct NativeFlyingSurfaceContext {
  flying_surface_contact::SurfaceContactWorld& world;
  NativeFlyerFamilies& families;
  // The player's presence in the world (absent in scenes without one).
  bool player_present = false;
};

struct FlyingSurfaceContactOutcome {
  enum class Kind : std::uint8_t { Ineligible, Applied, Blocked };
  Kind kind = Kind::Ineligible;
  flying_surface_contact::SurfaceApplied applied{};  // Applied
  flying_surface_contact::SurfaceBlock reason{};     // Blocked
  bool committed_prefix = false;                      // Blocked
  // `Ineligible`, `Applied { ... }`, `Blocked { reason: ..., committed_prefix: ... }`
  std::string debug() const;
};

// One flyer's contact with the terrain and the sea. A block after the world
// changed parks the flyer's owner as a contact prefix.
FlyingSurfaceContactOutcome resolve_native_flying_surface_contact_with_playing(
    const NativeFlyingSurfaceContext& context, std::uint32_t entity_id);

// The hooks around the shared contact: right after a terrain contact is
// found (a mobbing dive turns back), and right after a water entry (a flyer
// dying by the water tumble starts tumbling; a dive turns back). None when
// there is nothing to do.
std::optional<NativeFlyingSurfaceDeathBlock> native_flyer_solid_hook(flying_surface_contact::SurfaceContactWorld& world,
                                                                     NativeFlyerFamilies& families,
                                                                     std::uint32_t entity_id, bool& committed);
std::optional<NativeFlyingSurfaceDeathBlock> native_flyer_water_hook(std::uint32_t entity_type,
                                                                     flying_surface_contact::SurfaceContactWorld& world,
                                                                     NativeFlyerFamilies& families,
                                                                     std::uint32_t entity_id, bool player_present,
                                                                     bool& committed);

// The mobbing dive touching the ground or the water turns back to its
// approach; "Mobbing dive C750" when it cannot. Sets `committed` first.
std::optional<NativeFlyingSurfaceDeathBlock> dive_returns_to_approach(entity::EntityManager& store,
                                                                      world_fx::WorldFx& fx,
                                                                      NativeFlyerFamilies& families,
                                                                      std::uint32_t entity_id, bool& committed);

// The native flyers' quiet death (types 15, 87 and 108): the actor is
// marked, silenced and queued for deferred destruction at once; its owners
// are to leave the scheduler. Nothing when it is dying already.
DeathPublicationResult publish_native_flyer_quiet_death(entity::EntityManager& store, std::uint32_t entity_id,
                                                        world_fx::WorldFx& fx, const NativeFlyerFamilies& families);
// Type 41's class-12 death: the actor flips over into the common dying
// under its flyer owner. Nothing when it is dying already.
DeathPublicationResult publish_native_flyer_class12_death(entity::EntityManager& store, std::uint32_t entity_id,
                                                          world_fx::WorldFx& fx, const NativeFlyerFamilies& families);

// Whether the actor stands exactly as a published quiet death leaves it, so
// that a pass may let it go.
bool native_flyer_quiet_death_authenticates(const entity::EntityManager& store, std::uint32_t entity_id,
                                            const NativeFlyerFamilies& families = shipped_native_flyer_families());

DeathPublicationResult publish_native_flying_standard_death(entity::EntityManager& store, std::uint32_t entity_id,
                                                            world_fx::WorldFx& fx, NativeFlyerFamilies& families);

// The class-49 standard death for the flyers that explode, else the flying death.
using NativeFlyingStandardDeath =
    std::variant<std::expected<bool, class49_terminal::Class49TerminalBlock>, DeathPublicationResult>;
NativeFlyingStandardDeath run_native_flying_standard_death(class49_terminal::Class49TerminalFrame frame,
                                                           std::uint32_t entity_id, NativeFlyerFamilies& families);

void register_native_flying_death(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                                  const NativeFlyingSurfaceDeathPublication& publication);

}  // namespace qel_game::native_flying_surface_contact
