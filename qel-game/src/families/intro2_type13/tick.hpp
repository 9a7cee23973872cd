#pragma once

// One frame of a type-13 gunner's task traversal: the aimless and acquiring
// graphs visit their retarget (and move), the acquiring graph searches for a
// target, the pursuing graph chases (and moves) and aims; every task that
// ends hands the gunner to its C690 transition, which draws a fresh first
// behaviour (class 5 or 7) and publishes it, letting a new acquirer search and
// aim within the same frame.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/search_attack_live.hpp"
#include "qel_game/families/intro2_type13/aim.hpp"
#include "qel_game/families/intro2_type13/mover.hpp"
#include "qel_game/scheduler/owners/intro2_type13_world_owner.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::intro2_type13 {

// The C690 reason tags.
inline constexpr std::uint32_t C690_NONE = 0x4BE153;
inline constexpr std::uint32_t C690_CHASE_TAGGED = 0x4BE154;
inline constexpr std::uint32_t C690_CHASE_LIFETIME = 0x4BE155;
inline constexpr std::uint32_t C690_AIM_TAGGED = 0x4BE156;
inline constexpr std::uint32_t C690_AIM_LIFETIME = 0x4BE157;

// One C690 transition of a pursuer: the reason of the task that ended and
// that task (the chase in Primary, the aim in Tertiary), and whether it
// published a new behaviour (with its class) or was suppressed by state flag
// 0x1000.
struct Intro2Type13PursuingC690Request {
  std::uint32_t reason = C690_NONE;
  actor_task_owner::ActorTaskVisit source{};
  friend bool operator==(const Intro2Type13PursuingC690Request&, const Intro2Type13PursuingC690Request&) = default;
};
struct Intro2Type13PursuingC690Attempt {
  Intro2Type13PursuingC690Request request;
  bool suppressed = false;
  std::uint32_t published_class = 0;  // 5 or 7 when published
  friend bool operator==(const Intro2Type13PursuingC690Attempt&, const Intro2Type13PursuingC690Attempt&) = default;
};

struct Intro2Type13SchedulerProductionOutcome {
  enum class Kind : std::uint8_t {
    B6c0Visit = 3,
    Class5AimlessVisit = 4,
    PursuingVisit = 5,
    PursuingChaseBlocked = 6,
    PursuingC690Blocked = 7,
    PrimaryBlocked = 8,
    CallbackFailure = 9,
    PostTaskBasisBlocked = 10,
    C690Transition = 11,
    C690Blocked = 12,
    Dropped = 13,
  };
  Kind kind = Kind::Dropped;
  std::uint32_t entity_id = 0;
  std::uint32_t reason = 0;  // Dropped, PursuingChaseBlocked, PostTaskBasisBlocked
  std::optional<Type13CommonMoverBlock> mover_block;
  std::optional<Type13AimTickOutcome> aim;
  // The search ran this frame, and whether it found a target.
  bool acquisition_ran = false;
  bool acquisition_found = false;
  // A C690 transition: its reason tag, whether it published (or was
  // suppressed by state flag 0x1000), and a block's text.
  std::uint32_t c690_reason = C690_NONE;
  std::uint32_t c690_attempts = 0;
  bool c690_suppressed = false;
  std::optional<std::uint32_t> published_class;
  std::string block_text;
  std::optional<std::uint32_t> chase_tag;
  // A pursuer's transitions of this frame: after its chase ended, after its
  // aim ended on a tagged target (+04) and after its aim's time ran out (+00).
  std::optional<Intro2Type13PursuingC690Attempt> post_chase_plus00_c690;
  std::optional<Intro2Type13PursuingC690Attempt> post_aim_plus04_c690;
  std::optional<Intro2Type13PursuingC690Attempt> post_aim_plus00_c690;
  friend bool operator==(const Intro2Type13SchedulerProductionOutcome&, const Intro2Type13SchedulerProductionOutcome&) =
      default;
};
std::string_view debug_name(Intro2Type13SchedulerProductionOutcome::Kind kind);

// What the tick is given of the frame: none when the scheduler gave no frame.
struct Type13TickFrame {
  std::uint32_t elapsed_micros = 0;
  std::uint8_t flag_byte = 0;  // set when the gunner is out of detailed view
};

struct Type13TickInputs {
  world_fx::WorldFx* effects = nullptr;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  const Type13TickFrame* frame = nullptr;
};

struct Type13SchedulerTickResult {
  std::optional<Intro2Type13SchedulerOwner> owner;  // none: dropped
  Intro2Type13SchedulerProductionOutcome outcome;
};

Type13SchedulerTickResult tick_intro2_type13_scheduler_owner_with_random(entity::EntityManager& manager,
                                                                         const Intro2Type13SchedulerOwner& owner,
                                                                         const Type13TickInputs& inputs,
                                                                         qel_formats::world_random::WorldRandom& random);

// Why the acquiring gunner's search was not run: 0 no entity has the id, 1
// the entity is not type 13, 2 it does not hold its acquiring graph ("Search
// And Attack Target" with auxiliary word 0 and the acquiring tasks); codes 1
// and 2 carry the entity's type.
struct Type13AcquisitionRejection {
  std::uint8_t code = 0;
  std::uint32_t entity_type = 0;
  friend constexpr bool operator==(const Type13AcquisitionRejection&, const Type13AcquisitionRejection&) = default;
};

// The acquiring gunner's search for a target, with its hand-off: a target it
// finds is published as the gunner's pursuit. The world effects lend the
// search their random state.
std::expected<search_attack_live::SearchAttackLiveAcquisitionOutcome, Type13AcquisitionRejection>
apply_type13_published_class7_acquisition_live(entity::EntityManager& manager, std::uint32_t entity_id,
                                               world_fx::WorldFx& effects);

// Whether the traversal reached its end this frame (the suffix may commit).
bool task_traversal_completed(const Type13SchedulerTickResult& result);

// The post-task basis capture: 0 the behaviour state word unresolved, 1 no
// behaviour context, 2 not a type-13 style, 3 the word has bit 4, 4 usable
// (with the word masked by the style).
struct Type13PostTaskBasisFrame {
  std::uint32_t answer = 0;
  std::uint32_t masked_state_word = 0;
  static Type13PostTaskBasisFrame capture(const entity::Entity& entity);
};

// The chase's view of its target.
struct Type13ChaseTargetState {
  enum class Kind : std::uint8_t { Missing, Inactive, Untrackable, Tracked };
  Kind kind = Kind::Missing;
  entity_collision_state::RetailStateWord state_flags{};
  std::uint64_t position_raw = 0;
  std::uint64_t velocity_raw = 0;
};
Type13ChaseTargetState type13_chase_target_runtime_state(std::span<const entity::Entity> entities,
                                                         std::uint32_t target_id);

}  // namespace qel_game::intro2_type13
