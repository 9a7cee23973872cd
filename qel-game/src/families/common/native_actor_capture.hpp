#pragma once

// The active-pair contacts of one native actor with every entity after it in
// store order: each pair is visited once a frame, by its earlier member. A
// pair with the player craft goes to the player's pair resolution; a touching
// body that no family owns meets the player held; the outcome records one
// visit per pair that reached a result.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_core/boxed_optional.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/diagnostics/diagnostic_reports.hpp"
#include "qel_game/families/common/active_pair.hpp"
#include "qel_game/families/common/entity_pair_callbacks.hpp"
#include "qel_game/families/player_craft/player_active_contact.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::class49_terminal {
struct Class49TerminalFrame;
}  // namespace qel_game::class49_terminal
namespace qel_game::death_continuations {
class DeathPublishers;
}  // namespace qel_game::death_continuations
namespace qel_game::world_fx {
struct WorldFx;
}  // namespace qel_game::world_fx
namespace qel_game::player_feedback {
struct PlayerFeedbackRecord;
}  // namespace qel_game::player_feedback
namespace qel_game::playing_radial_services {
class ShippedPlayingRadialServices;
}  // namespace qel_game::playing_radial_services
namespace qel_game::pair_grid {
class PairGrid;
}  // namespace qel_game::pair_grid

namespace qel_game::native_actor_capture {

struct NativeCaptorPairHold {
  enum class Kind : std::uint8_t {
    Geometry,
    RemoteBody,
    UnresolvedBehavior,
    UnportedBehavior,
    NoTaskOwner,
    NoBodyOwner,
    UnportedDamage,
    PlayerPair,
    PassivePlayer,
    PossessedPickup,
  };
  Kind kind = Kind::Geometry;
  // Kept apart from the hold: few holds carry one, and every stage of a
  // visit carries a hold.
  qel_core::BoxedOptional<active_pair::ActivePairError> geometry{};
  std::uint32_t entity_type = 0;  // NoBodyOwner, UnportedDamage
  std::uint32_t style = 0;        // UnportedDamage
  std::uint8_t code = 0;          // PlayerPair
  std::string debug() const;
  friend bool operator==(const NativeCaptorPairHold&, const NativeCaptorPairHold&) = default;
};

struct NativeCaptorPairStage {
  enum class Kind : std::uint8_t { Held, Sound, Behavior, Dispatch, Component, Physical };
  Kind kind = Kind::Held;
  NativeCaptorPairHold hold{};
  // Behavior and Component: the member whose callback ran.
  std::uint32_t owner = 0;
  // Behavior: its style identity; Physical: the pair's damage cap; Dispatch:
  // the behaviour's result kind (1 capture, 2 power-up, 3 remote beam, 4
  // defender ball).
  std::uint32_t value = 0;
  // Component: the slot, the callback's answer and its detail byte.
  std::uint8_t slot = 0;
  std::uint8_t answer = 0;
  std::uint8_t detail = 0;
  std::string debug() const;
  friend bool operator==(const NativeCaptorPairStage&, const NativeCaptorPairStage&) = default;
};

struct NativeCaptorPairVisit {
  std::vector<NativeCaptorPairStage> stages{};
  std::optional<std::array<std::uint32_t, 2>> general_types{};
  std::uint32_t candidate_id = 0;
  std::optional<active_pair::ActivePairContact> contact{};
  bool physical_suppressed = false;
  friend bool operator==(const NativeCaptorPairVisit&, const NativeCaptorPairVisit&) = default;
};

// The reasons of a block the pair steps give: `Runtime` with its text,
// `Geometry` with the classification's error, `UnresolvedBehavior` naming
// the entity whose behaviour context is not known.
struct NativeCaptorPairBlock {
  // Capture: the captor's profile refused; Task, GroundTask, Type16Task: its
  // family's owner could not be adopted (type 17; types 122, 18, 28 and 53;
  // types 16 and 128).
  // WeaponTerminal: an entity weapon's exploding death refused, with its text.
  // BodyCustody: a body the pair would move that no family keeps (its id);
  // UnsupportedBehavior: a behaviour this system does not resolve (owner id
  // and style); Component: a descriptor slot's refusal; Damage: a pair hit's
  // refusal; UnsupportedHiveImpactCounterpart: the hive's partner (id, type);
  // CaptureTask: a captor's carry style could not be published.
  enum class Kind : std::uint8_t { Runtime, Geometry, UnresolvedBehavior, Capture, Task, GroundTask, Type16Task,
                                   WeaponTerminal, BodyCustody, UnsupportedBehavior, Component, Damage,
                                   UnsupportedHiveImpactCounterpart, CaptureTask, RemoteBeam };
  Kind kind = Kind::Runtime;
  std::string text{};
  std::optional<active_pair::ActivePairError> geometry{};
  std::uint32_t entity_id = 0;  // UnresolvedBehavior, BodyCustody, UnsupportedBehavior, the counterpart
  std::uint32_t entity_type = 0;
  std::uint32_t style = 0;      // UnsupportedBehavior
  std::uint32_t other_id = 0;   // RemoteBeam: the person the beamer could not beam (the beamer is entity_id)
  std::string debug() const;
  friend bool operator==(const NativeCaptorPairBlock&, const NativeCaptorPairBlock&) = default;
};

struct NativeCaptorPairOutcome {
  enum class Kind : std::uint8_t { Ineligible, Resolved, Blocked };
  Kind kind = Kind::Resolved;
  std::vector<NativeCaptorPairVisit> visits{};
  std::optional<NativeCaptorPairBlock> reason{};
  bool committed_prefix = false;
  // As the diagnostics read it.
  diagnostic_reports::CaptorPairOutcome report() const;
  std::string debug() const;
};

// The vectors the walks' outcomes were recorded in, handed back once they
// are read, so that later walks record their visits, stages and custody in
// the room these kept instead of asking the heap for each pair.
class PairVisitRecycler {
 public:
  // Takes back the visits of an outcome that is done with.
  void recycle(std::vector<NativeCaptorPairVisit>&& visits);
  // An empty list of visits, with the room a walk before left.
  std::vector<NativeCaptorPairVisit> visits() { return std::exchange(visits_, {}); }
  // An empty list of a visit's stages, with room for all of them.
  std::vector<NativeCaptorPairStage> stages();
  // The custody list of a walk, empty, and its return once the walk is done.
  std::vector<std::uint32_t> custody() { return std::exchange(custody_, {}); }
  void recycle_custody(std::vector<std::uint32_t>&& custody);

 private:
  std::vector<NativeCaptorPairVisit> visits_;
  std::vector<std::vector<NativeCaptorPairStage>> stages_;
  std::vector<std::uint32_t> custody_;
};

// What the player's side of a pair needs; absent without a playing context.
struct NativeCaptorPairContext {
  entity::EntityManager& store;
  const resource_cache::ResourceCache& cache;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  std::uint32_t tick = 0;
  // What the pairs of two actors change besides the bodies: the effects the
  // hits queue and the deaths they publish. Without them a pair that would
  // deal damage refuses before it changes anything.
  world_fx::WorldFx* fx = nullptr;
  death_continuations::DeathPublishers* deaths = nullptr;
  player_feedback::PlayerFeedbackRecord* feedback = nullptr;
  // Whether the pairs of two actors, neither of them the player, are
  // resolved: touching actors turn each other about, are pushed apart and
  // hurt each other. The running game resolves them.
  bool plain_pairs = false;
  // Whether, while the plain pairs are left alone, the pairs with a captor
  // in them are resolved all the same, whatever its style: a captor seizes
  // the person it touches, and whatever it meets turns it about. So are
  // those of a remote beamer touching a person: it beams the person away.
  bool capture_pairs = false;
  // The families the pairs ask about their actors (none: the shipped table).
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable* table = nullptr;
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families() const {
    return table != nullptr ? *table : specialized_actor_task_production::shipped_family_table();
  }
  // The notifications a remote beamer's delivery raises (none: a beamer
  // touching a person is refused before anything changes).
  gameplay_notifications::GameplayNotifications* notifications = nullptr;
  // The frame's radial services, through whose scheduler callbacks a hit on
  // a type-31, type-40 or type-56 family member is dealt (none: such a hit
  // is held before anything changes).
  playing_radial_services::ShippedPlayingRadialServices* native_damage = nullptr;
  // The store's grid for the contact pass, which lets each walk pass over the
  // bodies out of its subject's reach (none: every body is looked at).
  pair_grid::PairGrid* grid = nullptr;
  // Where the walks take the room for their visits from (none: each walk
  // asks the heap for its own).
  PairVisitRecycler* recycler = nullptr;
};

struct NativeCaptorPairEntry {
  player_active_contact::PlayerPairWorld* playing = nullptr;
  std::uint8_t player_mode = 0;  // 0 resolve player pairs, 1 record them, 2 no player context
  bool pair_hold = false;        // the player state's pair-hold byte
  // The subject's prepared body: the walk reads its id, active model, state
  // word value and scan gate.
  std::optional<active_pair::ActivePairBody> subject_body{};
  std::uint32_t subject = 0;
};

// Whether a scheduler family keeps the entity's body, so that a pair may
// change it only through that family's owner: the defender balls, drones and
// queens by their primary task, entity weapons, the actors carrying a
// family's runtime or passing its allocation check, and the dying.
bool requires_body_custody(const entity::Entity& e);
// The same of an entity the store holds, whose family word answers for the
// family blocks it carries.
bool requires_body_custody(const entity::EntityManager& store, const entity::Entity& e);

// A shark (types 25 and 21 with their fish runtime) or a type-29 actor with
// its type-10-family runtime paired with the player, in either order.
bool is_native_shark_player_pair(const entity::EntityManager& store, const entity::Entity& a, const entity::Entity& b);
bool is_native_type29_player_pair(const entity::EntityManager& store, const entity::Entity& a, const entity::Entity& b);

// Whether the gun turret `target` may take pair damage now: nothing when it
// may, else the text that holds the hit back ("turret pair origin", "native
// turret pair allocation", "unaudited turret pair style").
std::expected<std::optional<std::string_view>, NativeCaptorPairBlock> turret_pair_damage_block(
    const entity::EntityManager& store, std::uint32_t target);

// Whether a plain touching pair is held (recorded, not resolved), owner by
// owner, subject first: a remote side, a behaviour this system does not
// resolve against that partner, a planned move of a body nobody owns, or a
// body whose task owner does not stand at a completed boundary. Nothing when
// the pair goes on. It changes nothing.
std::expected<std::optional<NativeCaptorPairHold>, NativeCaptorPairBlock> general_pair_hold(
    NativeCaptorPairContext& context, std::uint32_t subject, std::uint32_t candidate,
    const active_pair::ActivePairContact& contact,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families =
        specialized_actor_task_production::shipped_family_table());

// The subject's pair-contact sounds: for a candidate whose capability word
// has bit 2 set the type's first pair sound, for bit 3 its second, each
// queued locally (not sent to peers) at the subject's raw position at the
// normal rate, with a `Sound` stage. A subject whose type has no record
// refuses "pair sound metadata"; a queued sound sets `committed`.
std::expected<void, NativeCaptorPairBlock> contact_sounds(NativeCaptorPairContext& context, std::uint32_t subject,
                                                          std::uint32_t candidate, bool& committed,
                                                          std::vector<NativeCaptorPairStage>& stages);

// The special pairs, which their own steps resolve and the plain pairs' steps
// leave alone. `either order` tests (a, b) and then (b, a).
bool is_native_player_walk_pair(const entity::EntityManager& store, const entity::Entity& a, const entity::Entity& b);
bool is_native_type9_peer_pair(const entity::Entity& a, const entity::Entity& b);
bool is_native_type40_person_pair(const entity::Entity& a, const entity::Entity& b);
// The hive's partner that a touch makes a hive impact: its id.
std::optional<std::uint32_t> hive_impact_counterpart(const entity::Entity& a, const entity::Entity& b);
// A registered remote beamer touching a carriable person: (beamer, person).
std::optional<std::array<std::uint32_t, 2>> native_remote_beam_pair(const entity::EntityManager& store,
                                                                    const entity::Entity& a, const entity::Entity& b);

// Where a pair hit on `target` goes, by its family: the checked damage with
// the death its family publishes. The committed flag takes whether a refused
// hit had already changed the world.
std::expected<void, NativeCaptorPairBlock> apply_pair_checked_damage(NativeCaptorPairContext& context,
                                                                     std::uint32_t target,
                                                                     const entity_pair_callbacks::PairDamageRequest& hit,
                                                                     bool& committed);
// Whether `apply_pair_checked_damage` has a route for `target` in this
// context; a text says why not. Asked before a pair changes anything.
std::optional<std::string_view> pair_damage_route_missing(const NativeCaptorPairContext& context,
                                                          const entity::Entity& target);

// The physical response of a touching pair that nothing held: both bodies
// pushed apart as the plan says (each body that moves must be kept by a
// family, else nothing moves), then the pair damage dealt to each side by the
// other. Appends one `Physical` stage.
std::expected<void, NativeCaptorPairBlock> physical(NativeCaptorPairContext& context, std::uint32_t subject,
                                                    std::uint32_t candidate,
                                                    const active_pair::ActivePairContact& contact, bool& committed,
                                                    std::vector<NativeCaptorPairStage>& stages);

// Hands the captor `id` back to the scheduler after a pair changed it: its
// family's owner adopted afresh from the live entity, replacing the owner it
// had. A captor whose family has no entry refuses.
std::expected<void, NativeCaptorPairBlock> adopt_captor(
    const entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
    std::uint32_t id,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families =
        specialized_actor_task_production::shipped_family_table());
// The same, recognising the captor under `kinds`.
class CaptorKindTable;
std::expected<void, NativeCaptorPairBlock> adopt_captor(
    const entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
    std::uint32_t id, const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families,
    const CaptorKindTable& kinds);

// The explosion of an entity weapon that a pair contact ends: its class-49
// standard death in the frame's form (the opening scene's custody without a
// player context, the playing world's otherwise). True when the death ran,
// false when it did not apply; its refusal is `WeaponTerminal`.
std::expected<bool, NativeCaptorPairBlock> run_weapon_pair_terminal(class49_terminal::Class49TerminalFrame frame,
                                                                    std::uint32_t weapon_id);

// How a pass that met `reason` ends: with what it had committed, each body of
// its custody list is parked behind a contact prefix, and a flyer whose owner
// cannot take one has its flyer owners held as a contact prefix, so that the
// scheduler does not tick them as if nothing had happened this frame. A block
// before any change parks nothing.
NativeCaptorPairOutcome end_blocked_pair_pass(NativeCaptorPairContext& context, NativeCaptorPairBlock reason,
                                              std::vector<NativeCaptorPairVisit> visits,
                                              std::span<const std::uint32_t> custody, bool committed);

NativeCaptorPairOutcome resolve_native_actor_active_contacts_at_entry(NativeCaptorPairContext& context,
                                                                      const NativeCaptorPairEntry& entry);

// The frame's entry: the subject's body from the store.
NativeCaptorPairOutcome resolve_native_captor_active_contacts_with_playing(
    NativeCaptorPairContext& context, std::uint32_t subject, player_active_contact::PlayerPairWorld* playing,
    std::uint8_t player_mode);

}  // namespace qel_game::native_actor_capture
