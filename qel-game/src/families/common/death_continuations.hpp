#pragma once

// The death continuations of checked damage: when a hit is lethal, the
// calling family's continuation decides from the target's family and the
// caller's selectors which death of the game runs, calls it for the target
// and hands its result back in checked damage's terms. The deaths themselves
// belong to their families; a continuation reaches them through
// `DeathPublishers`, whose shipped answer refuses the deaths whose owners are
// not built yet.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/families/common/live_actor_checked_damage.hpp"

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
};

// Why a continuation could not publish: its own text, or a class-0 type it
// has no death for.
struct DeathContinuationBlock {
  std::string text;
  std::optional<std::uint32_t> unsupported_type{};
  friend bool operator==(const DeathContinuationBlock&, const DeathContinuationBlock&) = default;
};

using DeathResult = std::expected<lacd::LiveActorDeathResult<PublishedDeath>, DeathContinuationBlock>;

// The pieces of the standard death's frame that differ between callers:
// absent (the playing world's defaults), required but missing, or supplied.
enum class FramePiecesTag : std::uint8_t { Supplied = 0, Absent = 2, RequiredMissing = 3 };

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
      player_feedback::PlayerFeedbackRecord* feedback) = 0;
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
};

// The answers of a build whose family deaths are not yet reached from here:
// every death is refused with "not applicable".
DeathPublishers& not_applicable_death_publishers();

inline constexpr std::string_view PROVIDED_FEEDBACK_CONTEXT = "provided feedback context";
inline constexpr std::string_view SURFACE_DEATH_FEEDBACK = "surface death feedback";
inline constexpr std::string_view CLASS63_RADIAL_OWNER = "class63 radial owner";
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

// The shared playing particle hit, portable radar, gun turrets and types 13
// and 43: the standard exploding death.
struct StandardExplodingContinuation : ContinuationBase {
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
