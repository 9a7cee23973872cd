#pragma once

// The deaths a lethal hit on a ground actor runs, as checked damage calls
// them: one continuation per kind of death (the captors', the common dying,
// the type-31 family's splits and quiet deaths, the type-31 and type-40
// standard deaths, the class-49 terminal), each holding what the impact step
// lent it for that one call; and the registration of what a death left with
// the scheduler. Every continuation first needs the hit callback's death
// feedback: without it no death is attempted.
//
// The deaths belong to their families. Those still to land reach here as
// null operations, which fail the death with the continuation's own text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/common/native_ground_actor/death_context.hpp"
#include "qel_game/families/common/native_ground_actor/world_surface.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"

namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskScheduler;
}

namespace qel_game::native_ground_actor::impact {

namespace lacd = live_actor_checked_damage;

// What the hit callback lends the deaths: its scheduler record (passed
// through; the lethal split writes its cap hint into it) and its game tick.
struct GroundDeathFeedback {
  void* scheduler_record = nullptr;
  std::uint32_t game_tick = 0;
};

// A death's success: the terminal slot value and its completed flag.
using GroundDeath = NativeGroundStandardDeath;
using GroundDeathResult = std::expected<lacd::LiveActorDeathResult<GroundDeath>, Intro2CommonDyingBlock>;

// The deaths of the families, as the continuations call them.
using CaptorDeath = std::expected<std::optional<Intro2CommonDyingOwner>, std::string_view> (*)(
    entity::EntityManager&, std::uint32_t, const CaptureRootContext&);
// A standard or quiet death: none when it failed.
using StandardDeath = std::optional<NativeGroundStandardDeath> (*)(entity::EntityManager&, std::uint32_t,
                                                                   const NativeGroundStandardDeathInputs&);
// The type-31 family's lethal split (a request of kind 2).
struct LethalSplitRequest {
  static constexpr std::uint32_t KIND = 2;
  std::uint32_t game_tick = 0;
  const resource_cache::ResourceCache* resource_cache = nullptr;
  world_fx::WorldFx* world_fx = nullptr;
  NativeGroundTaskCustody* task_custody = nullptr;
};
using LethalSplit = std::expected<GroundDeath, Intro2CommonDyingBlock> (*)(
    entity::EntityManager&, std::uint32_t, const LethalSplitRequest&, std::uint32_t source_id, std::uint8_t split_byte,
    void* scheduler_record);

// What a split death's continuation holds: the resource cache and the
// scheduler's custody views.
struct SplitWorld {
  const resource_cache::ResourceCache* resource_cache = nullptr;
  NativeGroundTaskCustody* task_custody = nullptr;
  CaptureTaskCustody* capture_custody = nullptr;
};

struct GroundContinuationBase {
  using Publication = GroundDeath;
  using Block = Intro2CommonDyingBlock;
  std::uint32_t entity_id = 0;
  std::optional<GroundDeathFeedback> feedback;
  std::optional<std::string_view> missing_death_context(const entity::Entity&, bool) const { return std::nullopt; }
};

// Types 53, 122, 18 and 28.
struct CaptorDeathContinuation : GroundContinuationBase {
  SplitWorld world;
  CaptorDeath death = nullptr;
  GroundDeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                               const lacd::LiveActorDeathRequest&) const;
};

// Types 73 (family slot 2) and 109 (slot 3): the lethal split when the gate
// says split, else the quiet death of the slot.
struct Type31FamilySplitContinuation : GroundContinuationBase {
  static constexpr bool LETHAL_SPLIT = true;
  SplitWorld world;
  std::uint8_t family_slot = 2;
  LethalSplit split = nullptr;
  StandardDeath quiet_death = nullptr;
  GroundDeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                               const lacd::LiveActorDeathRequest&) const;
};

// Type 105: the quiet death of family slot 1.
struct Type105QuietContinuation : GroundContinuationBase {
  StandardDeath quiet_death = nullptr;
  GroundDeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                               const lacd::LiveActorDeathRequest&) const;
};

// Types 31, 40 and 56: their standard deaths (those of 31 and 40 split the actor).
struct SplitStandardDeathContinuation : GroundContinuationBase {
  SplitWorld world;
  StandardDeath death = nullptr;
  std::string_view failure = world::TYPE31_SPLIT_PREFIX;  // or the type-40 or type-56 death's text
  GroundDeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                               const lacd::LiveActorDeathRequest&) const;
};

// Types 30, 33, 76 and 77.
struct GroundCommonDyingContinuation : GroundContinuationBase {
  GroundDeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                               const lacd::LiveActorDeathRequest&) const;
};

// The hit callback's Playing static world, as the class-49 death needs it.
struct PlayingStaticWorld {
  resource_cache::ResourceCache* resource_cache = nullptr;
  static_damage::StaticDamageScheduler* static_damage = nullptr;  // passed through
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable* families = nullptr;
  player::PlayerWorld* playing_world = nullptr;
  std::uint64_t playing_word = 0;
  std::uint8_t playing_marker = death_context::StaticWorld::OUTSIDE_PLAYING;  // 2: absent
  std::uint8_t playing_flag = 0;
};

// The type-38 and type-12 families.
struct Class49TerminalContinuation : GroundContinuationBase {
  PlayingStaticWorld world;
  specialized_actor_task_production::SpecializedActorTaskScheduler* scheduler = nullptr;
  GroundDeathResult operator()(entity::EntityManager&, world_fx::WorldFx&, lacd::LiveActorDamageRequest*,
                               const lacd::LiveActorDeathRequest&) const;
};

// The scheduler's side of the registration.
class GroundTerminalRegistry {
 public:
  virtual ~GroundTerminalRegistry() = default;
  virtual void register_native_ground_terminal(specialized_actor_task_production::native_ground::NativeGroundTerminal
                                                   terminal) = 0;
};
// The shipped registry: the scheduler's own registration.
class SchedulerTerminalRegistry final : public GroundTerminalRegistry {
 public:
  explicit SchedulerTerminalRegistry(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler)
      : scheduler_(scheduler) {}
  void register_native_ground_terminal(
      specialized_actor_task_production::native_ground::NativeGroundTerminal terminal) override;

 private:
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler_;
};

// The registration after a checked damage that succeeded: its committed
// prefix joins `committed`; a death that left something is registered
// (kind 2 installs its dying owner, kinds 0 and 1 end the actor's owners);
// the outcome goes on unchanged.
const lacd::LiveActorDamageOutcome<GroundDeath>& register_terminal(
    const lacd::LiveActorDamageOutcome<GroundDeath>& outcome, bool outcome_committed, bool& committed,
    GroundTerminalRegistry& registry);

using GroundDeathDamageError = lacd::LiveActorDamageError<Intro2CommonDyingBlock, GroundDeath>;
// Why checked damage stopped, in the debug form the diagnostics print:
// `Unresolved(...)`, `Callback(N)`, `PlayerFeedback` or `Death(...)`.
std::string ground_damage_reason(const GroundDeathDamageError& error);

// A hit's checked damage with one of the ground deaths: a death it publishes,
// with its success or with its error, is registered as the actor's terminal
// before the hit goes on; the answer in the words of the hit sequence.
template <class C>
GroundDamageResult registered_checked_damage(entity::EntityManager& manager, world_fx::WorldFx& fx,
                                             lacd::LiveActorDamageRequest& request, C continuation,
                                             GroundTerminalRegistry& registry) {
  auto damaged = [&] {
    if constexpr (requires { C::LETHAL_SPLIT; }) {
      return lacd::apply_live_actor_checked_damage_with_split(manager, fx, request, std::move(continuation));
    } else {
      return lacd::apply_live_actor_checked_damage(manager, fx, request, std::move(continuation));
    }
  }();
  bool committed = false;
  if (!damaged) {
    const bool died = damaged.error().death_publication.has_value();
    if (died) {
      register_terminal(lacd::LiveActorDamageOutcome<GroundDeath>{0, 0, damaged.error().death_publication}, true,
                        committed, registry);
    }
    return std::unexpected(GroundDamageError{.reason = ground_damage_reason(damaged.error()),
                                             .phase = damaged.error().phase,
                                             .committed_prefix = damaged.error().committed_prefix,
                                             .death_publication = died});
  }
  register_terminal(*damaged, false, committed, registry);
  return shared_actor_impact::HitReport{damaged->filtered_damage_raw, damaged->damage_after_buffer_raw,
                                        damaged->death_publication.has_value()};
}

// The checked damage of a hit on a member of a family that dies by the
// class-49 terminal (the type-38 and type-12 families): the death runs in the
// Playing static world of the shipped family table, with the frame's static
// damage and the hit's stamp as its tick; what it leaves is registered.
GroundDamageResult class49_checked_damage(const sai::ActorHitContext& context, lacd::LiveActorDamageRequest& request,
                                          static_damage::StaticDamageScheduler* static_damage);

inline constexpr std::string_view DEATH_FEEDBACK = "ground actor death feedback";
inline constexpr std::string_view CAPTOR_DEATH_UNAVAILABLE = "native captor standard death";
inline constexpr std::string_view OUTSIDE_PLAYING_STATIC_WORLD = "class1/49/63 hit outside the Playing static world";

}  // namespace qel_game::native_ground_actor::impact
