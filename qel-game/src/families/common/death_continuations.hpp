#pragma once

// The death continuations of checked damage: when a hit is lethal, the
// calling family's continuation decides from the target's family and the
// caller's selectors which death of the game runs, calls it for the target
// and hands its result back in checked damage's terms. The deaths themselves
// belong to their families; a continuation reaches them through
// `DeathPublishers`, which the world a hit lands in provides.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/actors/possession/live.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"

namespace qel_game::death_continuations {

namespace lacd = live_actor_checked_damage;

// Which death a continuation published.
enum class PublishedDeath : std::uint8_t {
  StandardExploding,
  CommonDying,
  NativeCaptor,
  Type10Tumble,
  RollingBoulderSplit,
  Class0Flare,
  Class0MainBaseType54,
  Megablast,
  Zezuvuv,
  Class0Geyser,
  ExplodingFish,
  SharedFish,
  FreshLevelOneType47,
  NativeFlying,
  Type57,
  HiveDying,
  PossessedCraft,
};

// Why a continuation could not publish: its own text, or a class-0 type it
// has no death for.
struct DeathContinuationBlock {
  std::string text;
  std::optional<std::uint32_t> unsupported_type{};
  friend bool operator==(const DeathContinuationBlock&, const DeathContinuationBlock&) = default;
};

using DeathResult = std::expected<lacd::LiveActorDeathResult<PublishedDeath>, DeathContinuationBlock>;

// A hit handler's words for checked damage that stopped: the phase's number,
// and what stopped it.
template <class D>
std::string checked_damage_stop_text(const lacd::LiveActorDamageError<DeathContinuationBlock, D>& error) {
  struct Why {
    std::string operator()(const lacd::UnresolvedDamageField& f) const { return std::string(f.text); }
    std::string operator()(const lacd::UnsupportedDamageCallback& c) const {
      return "callback " + std::to_string(c.identity);
    }
    std::string operator()(const lacd::PlayerFeedbackUnavailable&) const { return "player feedback"; }
    std::string operator()(const lacd::DeathBlocked<DeathContinuationBlock>& d) const { return d.block.text; }
  };
  return "checked damage (phase " + std::to_string(static_cast<int>(error.phase)) + "): " +
         std::visit(Why{}, error.reason);
}

// What stopped a hit's checked damage, as the hit blocks' debug forms give
// it: `Unresolved(health)`, `Callback(4250912)`, `PlayerFeedback`, `Death(...)`.
template <class D>
std::string checked_damage_reason(const lacd::LiveActorDamageError<DeathContinuationBlock, D>& error) {
  struct Why {
    std::string operator()(const lacd::UnresolvedDamageField& f) const { return "Unresolved(" + std::string(f.text) + ")"; }
    std::string operator()(const lacd::UnsupportedDamageCallback& c) const {
      return "Callback(" + std::to_string(c.identity) + ")";
    }
    std::string operator()(const lacd::PlayerFeedbackUnavailable&) const { return "PlayerFeedback"; }
    std::string operator()(const lacd::DeathBlocked<DeathContinuationBlock>& d) const { return "Death(" + d.block.text + ")"; }
  };
  return std::visit(Why{}, error.reason);
}

// The pieces of the standard death's frame that differ between callers:
// absent (the playing world's defaults), required but missing, or supplied.
enum class FramePiecesTag : std::uint8_t { Supplied = 0, Absent = 2, RequiredMissing = 3 };

// Which form of the standard death's terminal frame a caller builds: the
// playing world's, the opening scene's, or the playing world re-borrowed
// from an entity weapon's contact.
enum class TerminalFrameForm : std::uint8_t { Playing, OpeningScene, Reborrowed };

// What a rolling boulder's split reports.
enum class BoulderSplit : std::uint8_t { AlreadyFinished, GroundTerminal };

// The death publishers of the game's families, as continuations call them.
// Each answers whether it published (false: the death did not apply to the
// target) or the reason it could not.
class DeathPublishers {
 public:
  virtual ~DeathPublishers() = default;
  virtual std::expected<bool, std::string> run_standard_exploding_death(
      entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target, FramePiecesTag pieces,
      player_feedback::PlayerFeedbackRecord* feedback, TerminalFrameForm form) = 0;
  virtual std::expected<bool, std::string> publish_common_dying(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                                std::uint32_t target) = 0;
  virtual std::expected<bool, std::string> publish_native_captor_standard_death(
      entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target,
      player_feedback::PlayerFeedbackRecord* feedback) = 0;
  virtual std::expected<bool, std::string> publish_intro2_type10_standard_death(entity::EntityManager& store,
                                                                                world_fx::WorldFx& fx,
                                                                                std::uint32_t target) = 0;
  virtual std::expected<BoulderSplit, std::string> begin_rolling_boulder_split(entity::EntityManager& store,
                                                                               world_fx::WorldFx& fx,
                                                                               std::uint32_t target) = 0;
  virtual std::expected<void, std::string> register_native_ground_terminal(entity::EntityManager& store,
                                                                           std::uint32_t target) = 0;
  virtual std::expected<bool, std::string> run_exploding_fish_death(
      entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target, FramePiecesTag pieces,
      player_feedback::PlayerFeedbackRecord* feedback) = 0;
  virtual std::expected<bool, std::string> begin_shared_fish_standard_death(entity::EntityManager& store,
                                                                            world_fx::WorldFx& fx,
                                                                            std::uint32_t target) = 0;
  // Hands a class-0 actor from the scheduler to its death (false: refused).
  virtual bool take_class0_actor_external_mutation(entity::EntityManager& store, std::uint32_t target) = 0;
  // The class-0 deaths with their adoption and registration.
  virtual std::expected<bool, std::string> run_class0_death(PublishedDeath death, entity::EntityManager& store,
                                                            world_fx::WorldFx& fx, std::uint32_t target) = 0;
  // The playing world taken back from an entity weapon's contact, so that
  // the standard death can run in it.
  virtual std::expected<void, std::string> reborrow_terminal_world(entity::EntityManager& store,
                                                                   world_fx::WorldFx& fx) = 0;
  // The first world's type-47 death, from a copy of the type's metadata.
  virtual std::expected<bool, std::string> publish_fresh_level_one_type47_standard_death(
      entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target,
      const entity_collision_state::EntityTypeRuntimeMetadata& type47) = 0;
  virtual std::expected<bool, std::string> publish_native_flying_standard_death(
      entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target,
      player_feedback::PlayerFeedbackRecord* feedback) = 0;
  virtual std::expected<bool, std::string> run_native_flying_standard_death(entity::EntityManager& store,
                                                                            world_fx::WorldFx& fx,
                                                                            std::uint32_t target,
                                                                            FramePiecesTag pieces) = 0;
  virtual std::expected<bool, std::string> publish_intro2_type57_standard_death(entity::EntityManager& store,
                                                                                world_fx::WorldFx& fx,
                                                                                std::uint32_t target) = 0;
  // A person's death credits the kill; `stamp` goes with the feedback.
  virtual std::expected<bool, std::string> publish_ordinary_type9_standard_death(
      entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target,
      player_feedback::PlayerFeedbackRecord* feedback, std::uint32_t stamp) = 0;
  // The exploding task of a person who has just died; none when the person
  // holds none.
  virtual std::optional<Class14ExplodingTaskLease> outer_tail_class14_exploding_task_lease(
      const entity::EntityManager& store, std::uint32_t target) = 0;
  // The burst on the surface where a hive began to die.
  virtual std::expected<void, std::string> emit_hive_dying_surface_burst_for_entity(
      entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t target, std::uint32_t model_word,
      std::uint32_t first_word, std::uint32_t second_word) = 0;
  // The possessed craft's death; what the possession leaves to run.
  virtual std::expected<possession::live::Released, std::string> possessed_craft_die(
      entity::EntityManager& store, world_fx::WorldFx& fx, player_feedback::PlayerFeedbackRecord* feedback) = 0;
  // The same deaths over a copy of the scheduler, which the copy keeps: a
  // transaction runs a death there first, on a copy of the store, to learn
  // that it holds before anything is written. None: these deaths cannot be
  // run ahead, and a transaction that needs it refuses.
  virtual std::unique_ptr<DeathPublishers> rehearsal() const { return nullptr; }
};

inline constexpr std::string_view PROVIDED_FEEDBACK_CONTEXT = "provided feedback context";
inline constexpr std::string_view SURFACE_DEATH_FEEDBACK = "surface death feedback";
inline constexpr std::string_view CLASS63_RADIAL_OWNER = "class63 radial owner";
inline constexpr std::string_view CAPTURE_DEATH_FEEDBACK_CONTEXT = "capture death feedback context";
inline constexpr std::string_view CAPTURE_STATIC_DEATH_CONTEXT = "capture static death context";
inline constexpr std::string_view HIVE_DYING_INITIALIZER = "hive dying initializer";
inline constexpr std::string_view CAPTURE_ALLOCATION_UNAVAILABLE = "capture allocation unavailable";
inline constexpr std::string_view TYPE47_METADATA_ACCOMPANIES =
    "Type47 metadata accompanies a natively constructed Type47";
inline constexpr std::string_view PLAYING_PLAYER_CONTEXT_UNAVAILABLE = "PlayingPlayerContextUnavailable";
inline constexpr std::string_view METEOR_INFECTION_UNREACHABLE =
    "internal error: entered unreachable code: authenticated Type34 channel6 filters zero before14E90/death";

// The common parts of every continuation: the publishers, the target and the
// caller's frame pieces.
struct ContinuationBase {
  using Publication = PublishedDeath;
  using Block = DeathContinuationBlock;
  DeathPublishers* publishers = nullptr;
  std::uint32_t target_id = 0;
  FramePiecesTag pieces = FramePiecesTag::Absent;
};

// The shared playing particle hit, portable radar, entity-pair damage, gun
// turrets and types 13 and 43: the standard exploding death with the
// caller's frame pieces (the playing world's defaults when it has none).
// The opening scene's effects update runs it in the scene's own frame, an
// entity weapon's contact in the world it re-borrows first.
struct StandardExplodingContinuation : ContinuationBase {
  TerminalFrameForm form = TerminalFrameForm::Playing;
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// The native turret's pair damage: the standard death with the caller's
// frame pieces and the feedback record; without pieces there is no player
// context to build the frame from.
struct NativeTurretPairContinuation : ContinuationBase {
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// Deaths that are the common dying whatever the target: types 94, 26 and 58
// and the entity-pair damage of the split form.
struct CommonDyingContinuation : ContinuationBase {
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// Type 17: its particle hit, and its contact in the opening scene, end in the
// captor's standard death, which needs the feedback record.
struct Type17Continuation : ContinuationBase {
  bool opening_scene_contact = false;
  std::optional<std::string_view> missing_death_context(const entity::Entity&, bool has_feedback) const;
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// A type-47 actor's static contact, by the two death-style flags its
// resolver passes; with neither, the first world's own type-47 death.
struct Type47StaticContactContinuation : ContinuationBase {
  bool common_dying_style = false;
  bool exploding_style = false;
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// Types 16 (selector 0: the captor's death with the context's capture
// record) and 128 (selector 1: the standard death).
struct Type16FamilyContinuation : ContinuationBase {
  std::uint8_t selector = 0;
  player_feedback::PlayerFeedbackRecord* capture_record = nullptr;
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// Flyers hit by a particle: types 14 and 39 explode where the caller has the
// feedback record and frame pieces; every other flyer, and those without,
// takes the flyers' own standard death.
struct FlyerContinuation : ContinuationBase {
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// Flyers in entity-pair damage and on surfaces without a contact hook.
struct FlyerPairContinuation : ContinuationBase {
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// Type 57 in the opening scene's effects update.
struct Type57Continuation : ContinuationBase {
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// The fish that explode when they die (the others take the shared fish death).
bool is_exploding_fish_type(std::uint32_t type);

// Fish and sharks hit by a particle: the exploding kinds (19, 20, 117, 124)
// need the feedback record and the frame pieces, the others take the shared
// fish death.
struct FishContinuation : ContinuationBase {
  std::optional<std::string_view> missing_death_context(const entity::Entity&, bool has_feedback) const;
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// The rolling boulder's particle hit and pair damage: type 27 (selector 1)
// splits, type 3 (selector 0) explodes.
struct RollingBoulderContinuation : ContinuationBase {
  std::uint8_t selector = 0;
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// People (type 9), hit by a particle or touching a static object: the
// ordinary person's death, handing back the person's exploding task. Without
// publishers the person dies its own standard death as the game runs it.
struct Type9Continuation : ContinuationBase {
  using Publication = std::optional<Class14ExplodingTaskLease>;
  std::expected<lacd::LiveActorDeathResult<Publication>, DeathContinuationBlock> operator()(
      entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*, const lacd::LiveActorDeathRequest&);
};

// What a capture pair's caller can add to its death: the model word of a
// hive's burst and a standard death of its own.
class CapturePairCallbacks {
 public:
  virtual ~CapturePairCallbacks() = default;
  virtual std::uint32_t hive_burst_model_word() const = 0;
  virtual std::expected<bool, std::string> run_standard_death(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                              std::uint32_t target) = 0;
};

// Capture-pair damage: selector 1 turns the target into a dying hive;
// otherwise the captor's death (the context's captor flag) or the caller's
// own. Either way the target must still be there afterwards.
struct CapturePairContinuation : ContinuationBase {
  std::uint8_t selector = 0;
  bool captor = false;
  CapturePairCallbacks* callbacks = nullptr;
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// The hive family in pair damage: the hive's dying initializer, then its
// surface burst with the hive's model word and two words of the caller's.
struct HivePairContinuation : ContinuationBase {
  std::uint32_t first_word = 0;
  std::uint32_t second_word = 0;
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// The possessed craft: the possession's death, whose outcome replaces the
// one the caller held.
struct PossessedCraftContinuation : ContinuationBase {
  std::optional<possession::live::Released>* outcome = nullptr;
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// The cleansing vehicle (type 49): the standard death with the feedback record,
// which the caller must have.
struct CleansingVehicleContinuation : ContinuationBase {
  std::optional<std::string_view> missing_death_context(const entity::Entity&, bool has_feedback) const;
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// Class-0 actors, by the target's entity type.
struct Class0Continuation : ContinuationBase {
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// The type-10 family by its family row: types 10, 5, 55 and 29 tumble out of
// the sky; types 80, 126 and 81 explode.
struct Type10FamilyContinuation : ContinuationBase {
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// The type-47 family's particle hit: type 71 (selector 1) explodes with the
// feedback record, type 47 (selector 0) takes the common dying.
struct Type47FamilyContinuation : ContinuationBase {
  std::uint8_t selector = 0;
  std::optional<std::string_view> missing_death_context(const entity::Entity&, bool has_feedback) const;
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// Ground actors touching surfaces, by the contact's death kind.
struct SurfaceContactContinuation : ContinuationBase {
  std::uint8_t death_kind = 0;
  bool split = false;
  std::optional<std::string_view> missing_death_context(const entity::Entity&, bool has_feedback) const;
  DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                         const lacd::LiveActorDeathRequest&);
};

// The opening scene's meteor infection: its hits filter to nothing, so its
// death step can never be reached.
struct MeteorInfectionContinuation : ContinuationBase {
  [[noreturn]] DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                                      const lacd::LiveActorDeathRequest&);
};

}  // namespace qel_game::death_continuations
