#pragma once

// A fallen type-10-family actor meets the ground: each frame's contact pass
// collides its tumbling body with the terrain and the sea, and the first
// real contact ends the fall (the terminal callback): the body switches to
// its terminal style, the crash effect shows, the crash blast goes off, its
// tasks retire and it is queued for destruction. Every contact also pushes
// the body out of the ground or bounces it and costs it tail damage, which a
// dying body takes in its pre-health buffer only.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/families/common/flying_surface_contact.hpp"
#include "qel_game/families/intro2_type10/death.hpp"
#include "qel_game/families/player_craft/static_contact.hpp"
#include "qel_game/world_fx/static_damage.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::static_damage {
class StaticDamageScheduler;
}
namespace qel_game::specialized_actor_task_production::playing_radial {
class PlayingRadialServices;
}
namespace qel_game::native_ground_actor::contact {
struct NativeContactWorld;
}

namespace qel_game::intro2_type10::contact {

// Which contact ended the fall.
enum class Intro2Type10TumbleContact : std::uint8_t { Terrain = 0, Static = 1, Water = 2 };

// Why a contact pass stopped.
struct Intro2Type10ContactBlock {
  enum class Kind : std::uint8_t {
    Runtime,
    Geometry,
    StaticScan,
    StaticLookup,
    UnsupportedStaticKind,
    Death,
    Damage,
    RadialIncomplete
  };
  Kind kind = Kind::Runtime;
  std::string_view text{};   // Runtime; Damage: the failure word
  std::string detail{};      // Geometry, StaticScan, StaticLookup: the collaborator's words
  std::uint32_t static_kind = 0;  // UnsupportedStaticKind
  std::optional<death::Intro2Type10DeathBlock> death{};
  std::uint8_t damage_step = 0;
  bool damage_applied = false;
  std::optional<std::uint32_t> damage_identity{};
  static Intro2Type10ContactBlock runtime(std::string_view text) { return {Kind::Runtime, text}; }
  friend bool operator==(const Intro2Type10ContactBlock&, const Intro2Type10ContactBlock&) = default;
};
std::string debug_text(const Intro2Type10ContactBlock& block);

// What a pass produced.
struct Intro2Type10ContactReport {
  bool terminal = false;   // the terminal callback ran the crash blast
  bool finalized = false;  // ... and finished the fall
  std::optional<Intro2Type10TumbleContact> contact{};
  // The deepest static object the body met, and what its crash did to it.
  std::optional<static_contact::StaticModelContact> static_contact{};
  std::optional<static_damage::StaticDamageOutcome> collision_static_damage{};
  std::int32_t collision_damage_raw = 0;
  bool terrain_contact = false;
  bool water_entry = false;
  friend bool operator==(const Intro2Type10ContactReport&, const Intro2Type10ContactReport&) = default;
};

struct Intro2Type10ContactOutcome {
  enum class Kind : std::uint8_t { Ineligible, Applied, Blocked };
  Kind kind = Kind::Ineligible;
  Intro2Type10ContactReport report{};
  std::optional<Intro2Type10ContactBlock> reason{};  // Blocked
  bool committed_prefix = false;                     // Blocked
  // `Ineligible`, `Applied { ... }`, `Blocked { reason: ..., committed_prefix: ... }`
  std::string debug() const;
};

// What the crash blast reaches besides the world of the surface contact:
// the static objects (none: the blast leaves them) and the live actors
// (none: it reaches none); and the static objects the falling body itself
// meets (none: it meets none).
struct TumbleBlastWorld {
  resource_cache::ResourceCache* cache = nullptr;  // the static objects' game data
  static_damage::StaticDamageScheduler* static_damage = nullptr;
  specialized_actor_task_production::playing_radial::PlayingRadialServices* live = nullptr;
  native_ground_actor::contact::NativeContactWorld* statics = nullptr;
};

// What a kind of falling body has of its own in its contacts: the type-10
// family's and type 57's contacts are one design over two kinds of body.
struct TumbleContactSide {
  // A body the pass handles, and one whose fall the terminal may end.
  bool (*pass_body)(const entity::Entity& entity);
  bool (*terminal_body)(const entity::Entity& entity);
  death::DeathStep<Intro2Type10TumbleOwner> (*adopt)(const entity::EntityManager& manager, std::uint32_t entity_id);
  // The scheduler holds the body's tumble owner at rest.
  bool (*completed_owner)(const specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                          const entity::EntityManager& manager, std::uint32_t entity_id);
  bool (*terminal_pending)(const entity::Entity& entity);
  // The tumble task in a task state of the kind's task family (none for another).
  Intro2Type10TumbleTask* (*task)(actor_task_dispatcher::ActorTaskRuntime& state);
  bool (*claim)(entity::EntityManager& manager, const Intro2Type10TerminalReceipt& receipt);
  bool (*finish)(entity::EntityManager& manager, const Intro2Type10TerminalReceipt& receipt);
  void (*retire)(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                 const Intro2Type10TumbleOwner& owner);
  // The crash effect at the body's raw position.
  void (*emit_terminal)(world_fx::WorldFx& fx, std::uint64_t position, std::uint32_t entity_id, std::uint16_t spread,
                        bool sea_present, std::int16_t sea_level);
  std::atomic<std::uint64_t>* next_terminal_id;
  // A tail damage whose body is gone succeeds (else: "tail damage survivor").
  bool lost_tail_body_succeeds;
};
const TumbleContactSide& type10_tumble_contact_side();
// The texts and places a falling body's ground and water contacts give
// where the flyers' give others; both fallers' passes use them.
const flying_surface_contact::SurfaceSteps::ContactForms& tumble_contact_forms();

// The steps of either kind's contact pass, for the side's bodies.
Intro2Type10ContactOutcome resolve_tumble_contact_with(const TumbleContactSide& side,
                                                       flying_surface_contact::SurfaceContactWorld& world,
                                                       const TumbleBlastWorld& blast, std::uint32_t entity_id);
std::optional<Intro2Type10ContactBlock> terminal_callback_with(const TumbleContactSide& side,
                                                               flying_surface_contact::SurfaceContactWorld& world,
                                                               const TumbleBlastWorld& blast, std::uint32_t entity_id,
                                                               Intro2Type10TumbleContact kind,
                                                               Intro2Type10ContactReport& report, bool& committed);
std::optional<Intro2Type10ContactBlock> resolve_static_phase_with(const TumbleContactSide& side,
                                                                  flying_surface_contact::SurfaceContactWorld& world,
                                                                  const TumbleBlastWorld& blast, std::uint32_t entity_id,
                                                                  bool owner, std::uint16_t entry_model,
                                                                  Intro2Type10ContactReport& report, bool& committed);
std::optional<Intro2Type10ContactBlock> apply_static_tail_with(const TumbleContactSide& side,
                                                               flying_surface_contact::SurfaceContactWorld& world,
                                                               const TumbleBlastWorld& blast, std::uint32_t entity_id,
                                                               const static_contact::StaticModelContact& contact,
                                                               Intro2Type10ContactReport& report, bool& committed);
std::optional<Intro2Type10ContactBlock> checked_tail_damage_with(const TumbleContactSide& side,
                                                                 entity::EntityManager& manager, world_fx::WorldFx& fx,
                                                                 std::uint32_t entity_id, std::int32_t amount,
                                                                 std::int32_t source);

// One contact pass of a tumbling family actor. A block after the world
// changed, with the fall not finished, parks the tumble owner.
Intro2Type10ContactOutcome resolve_intro2_type10_tumble_contact_with_playing(
    flying_surface_contact::SurfaceContactWorld& world, const TumbleBlastWorld& blast, std::uint32_t entity_id);

// Ends the fall at a contact of `kind`: issues the receipt, shows the crash,
// claims it, sets off the blast, finishes the fall and retires the owner. A
// body whose fall was ended already succeeds at once.
std::optional<Intro2Type10ContactBlock> terminal_callback(flying_surface_contact::SurfaceContactWorld& world,
                                                          const TumbleBlastWorld& blast, std::uint32_t entity_id,
                                                          Intro2Type10TumbleContact kind,
                                                          Intro2Type10ContactReport& report, bool& committed);

// The last phase of every pass: the deepest static object the body's model
// meets; at a contact the fall ends there (when `owner` is given: the fall
// was not ended yet) and the static tail follows.
std::optional<Intro2Type10ContactBlock> resolve_static_phase(flying_surface_contact::SurfaceContactWorld& world,
                                                             const TumbleBlastWorld& blast, std::uint32_t entity_id,
                                                             bool owner, std::uint16_t entry_model,
                                                             Intro2Type10ContactReport& report, bool& committed);

// The response to a static contact: the body is slowed or bounced and pushed
// out of the object; the velocity it lost hurts the object and the body.
std::optional<Intro2Type10ContactBlock> apply_static_tail(flying_surface_contact::SurfaceContactWorld& world,
                                                          const TumbleBlastWorld& blast, std::uint32_t entity_id,
                                                          const static_contact::StaticModelContact& contact,
                                                          Intro2Type10ContactReport& report, bool& committed);

// The damage a contact costs the falling body (`source` -2: the ground).
std::optional<Intro2Type10ContactBlock> checked_tail_damage(entity::EntityManager& manager, world_fx::WorldFx& fx,
                                                            std::uint32_t entity_id, std::int32_t amount,
                                                            std::int32_t source);

}  // namespace qel_game::intro2_type10::contact
