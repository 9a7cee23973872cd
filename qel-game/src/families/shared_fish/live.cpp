/*
 * Runs one frame of a fish or shark and keeps the owner record that shows whether its tasks and
 * behaviour have changed. tick_shared_fish checks that record, takes the scheduler prefix, visits
 * the Primary, Secondary and Tertiary tasks and ends with finish, while a dying shark takes a
 * frame of its own. A refusal before the prefix is stored leaves the fish unchanged and its owner
 * unparked; a later one may leave a frame half run, so it parks the owner and later ticks pass the
 * fish by. A frame that runs hands back a fresh owner.
 */
#include "qel_game/families/shared_fish/live.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <variant>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/chase_target/live_primary.hpp"
#include "qel_game/families/common/common_dying_live.hpp"
#include "qel_game/families/common/common_mover/type9_attitude.hpp"
#include "qel_game/families/common/native_ground_actor/defecate.hpp"
#include "qel_game/families/shared_fish/aim.hpp"
#include "qel_game/families/shared_fish/dying.hpp"
#include "qel_game/families/shared_fish/run_away.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/presentation/actor_detailed_sound.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/scheduler/task_states/common_dying_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::shared_fish::live {

namespace {

namespace fm = qel_formats::fixed_math;
namespace fb = fish_block;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Outcome = SharedFishTickOutcome;
using shared_fish_tasks::FishTaskOutcome;

// Adds up to SFL_MOTION_BITS with the peer, view, tasks and dying bits: 0x88C0000 + 0x80000000 +
// 0x2000000 + 0x20000 + 0x4000. The living frame requires them known at its start, so the reads of
// these bits further down need no test of their own.
constexpr std::uint32_t SFL_LIVING_MASK = 0x8A8E4000;
constexpr std::uint32_t SFL_DYING_BIT = 0x4000;
constexpr std::uint32_t SFL_PEER_BIT = 0x80000000;
constexpr std::uint32_t SFL_TASKS_BIT = 0x20000;
constexpr std::uint32_t SFL_DRIFT_BIT = 0x40000;
constexpr std::uint32_t SFL_VIEW_BIT = 0x2000000;
constexpr std::uint32_t SFL_IDLE_SOUND_BIT = 0x800;
constexpr std::uint32_t SFL_BASIS_BIT = 0x4;
constexpr std::uint32_t SFL_MOTION_BITS = 0x88C0000;
constexpr std::uint32_t SFL_SCHOOL_POLICY_BIT = 0x2000;
constexpr std::uint32_t SFL_ENVIRONMENT_POLICY_BIT = 0x8;
constexpr std::uint32_t SFL_DETAILED_SOUND_RATE = 0x10000;
// The same bits as SFL_LIVING_MASK, but with the held bit 0x1000 in place of the dying bit 0x4000.
constexpr std::uint32_t SFL_DYING_SHARK_MASK = 0x8A8E1000;
constexpr std::uint32_t SFL_HELD_BIT = 0x1000;
constexpr std::uint32_t SFL_SHARK_POLICY = 12;
constexpr std::uint32_t SFL_DYING_GRAVITY = 8;
constexpr std::int64_t SFL_DYING_DAMPING = 2048;
constexpr std::uint32_t SFL_TARGETED_ROW_STRIDE = 0x48;

std::unexpected<SharedFishBlock> sfl_runtime(std::string_view message) {
  return std::unexpected(SharedFishBlock{fb::Runtime{message}});
}
template <class K>
std::unexpected<SharedFishBlock> sfl_fail() {
  return std::unexpected(SharedFishBlock{K{}});
}

// A state word knows only the bits in known_mask. The new value starts from value & mask, so stray
// content of unknown bits is dropped: with mask 0x2 and value 0x3, setting 0x4 gives mask 0x6 and
// value 0x6.
void sfl_set_bit(entity::RetailStateWord& s, std::uint32_t bit) {
  const std::uint32_t mask = s.known_mask;
  s.known_mask = mask | bit;
  s.value = (s.value & mask) | bit;
}
// Clearing also makes the bit known: afterwards a reader may rely on its being 0, where an unknown
// bit would make the checks of known_mask refuse.
void sfl_clear_bit(entity::RetailStateWord& s, std::uint32_t bit) {
  const std::uint32_t mask = s.known_mask;
  s.known_mask = mask | bit;
  s.value = s.value & mask & ~bit;
}

const entity_behavior::BehaviorContextRuntime* sfl_context(const Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// Decides which behaviours can be run at all; adopt refuses a fish that fails here. The dying
// shark is accepted before the program is looked at. Otherwise the class id must fit the style
// row: at row 0 seven ids pass, at row 1 only 7, 10 and 13, and no id passes at row 2 or above.
bool sfl_adoptable_program(const Entity& e) {
  const auto* context = sfl_context(e);
  if (context == nullptr) return false;
  if (dying::is_dying_shark(e)) return true;
  if (context->descriptor.program() == nullptr) return false;
  const std::uint32_t id = context->descriptor.program()->class_id;
  const std::uint32_t word = context->style_table_index_raw_at_0x10;
  if (word == 0) return id == 4 || id == 5 || id == 6 || id == 7 || id == 10 || id == 13 || id == 69;
  return word == 1 && (id == 7 || id == 10 || id == 13);
}

// Turns the result of a task step into the block the frame reports. Callers come here only when
// ok() is false; Done has no block of its own and would read as Graph, as does a Blocked result
// that brings none.
SharedFishBlock sfl_task_block(const FishTaskOutcome& o) {
  using Kind = FishTaskOutcome::Kind;
  switch (o.kind) {
    case Kind::Missing: return {fb::Allocation{}};
    case Kind::Unsupported: return {fb::Metadata{}};
    case Kind::Mismatch: return {fb::Graph{}};
    case Kind::Failed: return {fb::Runtime{o.message}};
    case Kind::CandidateScan: return {fb::Acquisition{}};
    case Kind::Blocked: return o.block ? *o.block : SharedFishBlock{fb::Graph{}};
    case Kind::Done: break;
  }
  return {fb::Graph{}};
}

// For refusals made while the fish is still unchanged. The owner stays unparked and the final
// false says that nothing was committed, so the next tick tries the whole frame again.
SharedFishTick sfl_keep(const SharedFishOwner& owner, SharedFishBlock block) {
  SharedFishOwner kept = owner;
  kept.parked = false;
  return {kept, {Outcome::Kind::Blocked, owner.entity_id, std::move(block), false}};
}

// For refusals after the frame has begun to change the fish. It adopts again because the tasks may
// have been replaced by then, and an owner with the old slots would be found stale at the next
// tick instead of parked. If adoption fails, the old owner is parked as it is.
SharedFishTick sfl_park(const entity::EntityManager& manager, const SharedFishOwner& owner, SharedFishBlock block) {
  auto fresh = adopt(manager, owner.entity_id);
  SharedFishOwner parked = fresh ? *fresh : owner;
  parked.parked = true;
  return {parked, {Outcome::Kind::Blocked, owner.entity_id, std::move(block), true}};
}

// Hands back a newly adopted owner, since a reselection during the frame can leave the fish with
// other tasks and another behaviour context. If the fish can no longer be adopted, the successor
// is empty.
SharedFishTick sfl_ran(const entity::EntityManager& manager, std::uint32_t id, Outcome::Kind kind) {
  auto fresh = adopt(manager, id);
  std::optional<SharedFishOwner> successor;
  if (fresh) successor = *fresh;
  return {successor, {kind, id, std::nullopt, false}};
}

// The family of the task a slot names, when it names a present one.
std::optional<ActorTaskRuntimeFamily> sfl_slot_family(const Entity& e, ActorTaskSlot slot) {
  const std::optional<actor_task_owner::ActorTaskId> task = e.actor_tasks.task_in_slot(slot);
  const auto* held = task ? e.actor_tasks.wrappers().find(*task) : nullptr;
  return held != nullptr && held->state ? std::optional(held->state->family()) : std::nullopt;
}

std::uint16_t sfl_yaw(const Entity& e) { return hover::saturating_heading_word_from_radians(e.heading); }

// The primary step of a fish running away: the shared flee tick on the fish's frame.
std::expected<bool, SharedFishBlock> sfl_run_away(entity::EntityManager& manager, std::uint32_t id,
                                                  const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                                  const shared_fish_tasks::FishTaskFrame& tasks, const FishFrame& frame) {
  Entity& e = *manager.find_entity(id);
  const run_away::SharedFishTickContext context{.metadata = metadata,
                                                .terrain = tasks.terrain,
                                                .elapsed_micros = tasks.elapsed_micros,
                                                .second_word = tasks.elapsed_micros,
                                                .third_word = tasks.extent_word,
                                                .mover_mode = tasks.quiet,
                                                .services = tasks.mover};
  // The record goes out of the entity for the step, as for every frame of the mover.
  SharedFishBox record = std::move(e.fish_runtime);
  // A move need not leave its source empty, so the reset makes sure the entity holds no record
  // during the step; code under tick_primary must use the one passed in.
  e.fish_runtime.reset();
  const run_away::FishTickResult ran = run_away::tick_primary(manager, id, context, record, *frame.effects);
  // Put back before the result is looked at, so a refused step returns its record as well. The
  // fish is looked up again because the step had the whole manager to work on.
  manager.find_entity(id)->fish_runtime = std::move(record);
  if (ran) return *ran;
  // Folds the error kinds of the shared flee tick into the fish's own: a fish block passes
  // unchanged, a message is kept, and whatever has no counterpart is reported as the Run Away
  // acquisition.
  return std::visit(
      [](const auto& b) -> std::expected<bool, SharedFishBlock> {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, SharedFishBlock>) {
          return std::unexpected(b);
        } else if constexpr (std::is_same_v<B, native_ground_actor::run_away::run_away_block::Allocation>) {
          return sfl_fail<fb::Allocation>();
        } else if constexpr (std::is_same_v<B, native_ground_actor::run_away::run_away_block::Graph>) {
          return sfl_fail<fb::Graph>();
        } else if constexpr (std::is_same_v<B, native_ground_actor::run_away::run_away_block::Runtime>) {
          return sfl_runtime(b.message);
        } else {
          return sfl_runtime("Run Away acquisition");
        }
      },
      ran.error().value);
}

// The hunting shark's chase: one frame of the fish mover after its target,
// then the chase's verdict on the frame; true when the chase asks for a new
// behaviour.
std::expected<bool, SharedFishBlock> sfl_chase(entity::EntityManager& manager, std::uint32_t id,
                                               const shared_fish_tasks::FishTaskFrame& tasks) {
  namespace lp = chase_target::live_primary;
  using chase_target::ChaseTargetCallbackResult;
  using chase_target::ChaseTargetIdentity;
  using ChaseError = lp::ChaseTargetLivePrimaryError<SharedFishBlock>;
  const Entity* found = manager.find_entity(id);
  if (found == nullptr || !aim::pursuing_graph_authenticates(*found)) return sfl_fail<fb::Graph>();
  // One chase frame, handed to tick_chase_target_live_primary below. Its order matters: the reach
  // is judged from where the shark stood before the mover, the mover then runs even for a target
  // out of reach, and only afterwards is the verdict given. A target that is no longer usable ends
  // the step before any movement.
  const auto step = [&](wander_near_location::WanderNearPrivateState& route, entity::EntityManager& store)
      -> std::expected<ChaseTargetCallbackResult, ChaseError> {
    const auto ended = [](ChaseTargetIdentity identity) { return ChaseTargetCallbackResult::tag(identity); };
    // The target, while it is one.
    const std::uint32_t target_id = route.tracked_entity_handle;
    const auto usable = lp::usable_target(store, target_id);
    if (!usable) return std::unexpected(ChaseError{usable.error()});
    if (!*usable) return ended(ChaseTargetIdentity::InvalidTarget);
    const lp::ChaseTargetSnapshot* seen = &**usable;
    // The shark, and whether the target is within its reach.
    Entity* e = store.find_entity(id);
    if (e == nullptr) return std::unexpected(ChaseError{lp::ChaseActorMissing{}});
    const auto* axis = e->actor_common_axis.known_value();
    if (axis == nullptr) return std::unexpected(ChaseError{lp::ChaseUnresolved{lp::CHASE_ACTOR_AXIS}});
    const bool in_range =
        chase_target::chase_in_range(static_cast<std::uint32_t>(axis->strict_axis_limit_raw),
                                     wander_near_location::unpack_position_words(e->position_raw()), seen->position_raw);
    // One frame of the fish mover after the target as it stands.
    native_ground_actor::mover::TrackedTargetSnapshot target;
    target.present = native_ground_actor::mover::TrackedTargetSnapshot::FOUND;
    target.state_flags = seen->state_word.value;
    target.status_flags = seen->state_word.known_mask;
    target.position_raw = seen->position_raw;
    target.velocity_raw = {seen->velocity_raw[0], seen->velocity_raw[1], seen->velocity_raw[2]};
    const auto moved = shared_fish_tasks::run_frame(*e, tasks, &route, target);
    if (!moved) return std::unexpected(ChaseError{moved.error()});
    // Out of reach wins over a mover that returned false, and the controller is asked only when
    // the target is in reach and the mover returned true.
    if (!in_range) return ended(ChaseTargetIdentity::OutOfRange);
    if (!*moved) return ended(ChaseTargetIdentity::InRangeZeroMover);
    auto controlled = lp::apply_post_mover_controller(store, id, e->entity_type, target_id, route);
    if (!controlled) return std::unexpected(lp::chase_error<SharedFishBlock>(controlled.error()));
    return *controlled;
  };
  const auto ticked = lp::tick_chase_target_live_primary<SharedFishBlock>(manager, id, tasks.elapsed_micros, step);
  if (!ticked) {
    return std::visit(
        [](const auto& failure) -> std::expected<bool, SharedFishBlock> {
          using F = std::decay_t<decltype(failure)>;
          if constexpr (std::is_same_v<F, SharedFishBlock>) {
            return std::unexpected(failure);
          } else if constexpr (std::is_same_v<F, lp::ChaseUnresolved>) {
            return sfl_runtime(failure.message);
          } else {
            return sfl_fail<fb::Allocation>();
          }
        },
        ticked.error());
  }
  return ticked->request.has_value();
}

}  // namespace

// Names a behaviour by the address of its style row, base + 0x48 * index: a base of 0x4C7618 gives
// 0x4C7618 at index 0 and 0x4C7660 at index 1, the two entries of FLEE in effective_flags. Empty
// when the context or its program is missing, so callers must test before taking the value.
std::optional<std::uint32_t> behavior_routine(const Entity& e) {
  const auto* context = sfl_context(e);
  if (context == nullptr || context->descriptor.program() == nullptr) return std::nullopt;
  return context->descriptor.program()->style_table_base_address +
         SFL_TARGETED_ROW_STRIDE * context->style_table_index_raw_at_0x10;
}

// Records what must stay the same between frames: the actor lease, the task in each slot and the
// behaviour context. The allocation is authenticated first because the entity is dereferenced
// right after it. The manager is const here, so taking an owner just to compare it does not
// disturb the fish.
std::expected<SharedFishOwner, SharedFishBlock> adopt(const entity::EntityManager& manager, std::uint32_t id) {
  if (!allocation_authenticates(manager, id)) return sfl_fail<fb::Allocation>();
  const Entity& e = *manager.find_entity(id);
  if (!sfl_adoptable_program(e)) return sfl_fail<fb::Graph>();
  SharedFishOwner owner;
  owner.frame_token = manager.actor_lease(id);
  owner.entity_id = id;
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    owner.task_slots[static_cast<std::size_t>(slot)] = e.actor_tasks.task_in_slot(slot);
  }
  owner.behavior_context = e.behavior_context;
  return owner;
}

// Tells whether the fish stands at a point where it may be changed. An unparked owner must equal a
// fresh one; a parked owner skips that comparison, so a parked fish can still be hit. In both
// cases no hit may be pending, and each task named in the slots must exist, be alive and not be in
// its callback.
bool completed_mutation_boundary(const SharedFishOwner& owner, const entity::EntityManager& manager) {
  if (!owner.parked) {
    const auto fresh = adopt(manager, owner.entity_id);
    if (!fresh || *fresh != owner) return false;
  }
  const Entity* e = manager.find_entity(owner.entity_id);
  if (e == nullptr) return false;
  if (!e->fish_runtime) qel_core::fatal_stop("a fish at its boundary carries its record");
  if (e->fish_runtime->hit_pending) return false;
  bool any = false;
  for (const auto& slot : owner.task_slots) {
    if (!slot) continue;
    any = true;
    const auto* wrapper = e->actor_tasks.wrappers().find(*slot);
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return false;
  }
  // An owner without any task passes only if the fish has no wrappers at all; a wrapper outside
  // the recorded slots means the two do not match.
  return any || e->actor_tasks.wrappers().empty();
}

// Returns the policy word only if the current behaviour is allowed under it. Words 0x2004 and
// 0x200C take schooling alone, 4 adds fleeing and 12 adds hunting, so a fish of policy 4 on the
// hunting row 0x4C7A50 is refused as Graph. A new behaviour row has to be entered here, or the
// living frame parks its fish.
std::expected<std::uint32_t, SharedFishBlock> effective_flags(const Entity& e) {
  const std::uint32_t* policy = e.effective_flags.known_value();
  if (policy == nullptr) return sfl_runtime("fish default environment");
  const std::optional<std::uint32_t> routine = behavior_routine(e);
  if (!routine) return sfl_fail<fb::Graph>();
  constexpr std::uint32_t SCHOOL[] = {0x4C7930, 0x4C79C0, 0x4C7DF8, 0x4C7E40};
  constexpr std::uint32_t FLEE[] = {0x4C7618, 0x4C7660};
  constexpr std::uint32_t HUNT[] = {0x4C7A50, 0x4C7A98, 0x4C7D20, 0x4C7E88};
  const auto in = [&](std::span<const std::uint32_t> list) { return std::ranges::find(list, *routine) != list.end(); };
  bool accepted = false;
  switch (*policy) {
    case 0x2004:
    case 0x200C: accepted = in(SCHOOL); break;
    case 4: accepted = in(SCHOOL) || in(FLEE); break;
    case 12: accepted = in(SCHOOL) || in(FLEE) || in(HUNT); break;
    default: break;
  }
  if (!accepted) return sfl_fail<fb::Graph>();
  return *policy;
}

// The last step of a frame. The bits in SFL_MOTION_BITS must be known beforehand, and the callback
// mass is cleared only once the motion is done, so a refusal leaves both the motion and the mass
// as they were.
FishResult commit_motion(Entity& e, std::uint32_t elapsed_micros) {
  if ((e.state_flags.known_mask & SFL_MOTION_BITS) != SFL_MOTION_BITS) return sfl_runtime("fish state bits");
  entity::commit_known_common_master_motion(e, elapsed_micros);
  e.pending_callback_mass = {};
  return {};
}

// Turns drag and wind into changes of velocity, pitch and roll; position is left to commit_motion.
// Every refusal comes before the first write, so on error the fish is as it was. It reads
// body_basis, so both frames rebuild that from the current attitude before they call it.
FishResult apply_environment(entity::EntityManager& manager, std::uint32_t id, const qel_formats::terrain::TerrainGrid* terrain,
                             std::uint32_t elapsed) {
  Entity* found = manager.find_entity(id);
  if (found == nullptr) return sfl_fail<fb::Allocation>();
  Entity& e = *found;
  std::uint16_t yaw = sfl_yaw(e);
  const entity::LevelEnvironment& env = manager.environment;
  if (env.mode > entity::LevelEnvironment::OscillatingWind) return sfl_runtime("fish unknown wind mode");
  if (e.mass == 0) return sfl_runtime("fish nonzero drag mass");
  if (!e.body_basis) return sfl_runtime("fish environment basis");
  if (terrain == nullptr) return sfl_runtime("fish environment terrain");
  // The share of the speed to take off, as a fraction of 32768, computed in 64 bits and capped to
  // fit the products below. With air_drag 100, an elapsed time of 16000 and a mass of 100 it is
  // 1600000 / 800 = 2000; a speed of 256 then loses 256 * 2000 >> 15 = 15. A heavier fish loses
  // less.
  const std::uint64_t k = std::uint64_t{env.air_drag} * elapsed / (std::uint64_t{e.mass} * 8);
  const auto ki = static_cast<std::int64_t>(std::min<std::uint64_t>(k, INT32_MAX));
  hover::RawVelocity v = entity::raw_velocity(e);
  const entity::RawPosition p = entity::raw_position(e);
  const bool below = p.y <= terrain->sea_level();
  // Wind reaches one side of the sea level: with medium_flag 0 the fish at or below it, otherwise
  // the fish above. On the other side plain drag applies.
  const bool windy = env.mode != entity::LevelEnvironment::None && (below == (env.medium_flag == 0));
  std::uint16_t pitch = static_cast<std::uint16_t>(e.attitude);
  std::uint16_t roll = static_cast<std::uint16_t>(e.attitude >> 16);
  if (!windy) {
    for (std::int16_t& c : v) c = fm::wrap_cast<std::int16_t>(c - fm::floor_shr(std::int64_t{c} * ki, 15));
  } else {
    const auto& w = env.current_wind;
    const auto at = [&](std::int32_t dx, std::int32_t dz) {
      // The cast to 16 bits wraps a sample across the map's edge to the other side.
      return terrain->bilinear_height_raw(static_cast<std::uint16_t>(p.x - dx), static_cast<std::uint16_t>(p.z - dz));
    };
    // Looks upwind at half and at the full wind vector and takes the higher ground, so a ridge
    // before the fish shelters it. Below that ground depth is negative, and neither wind nor drag
    // is applied in this frame.
    const std::int32_t h = std::max(at(w[0] / 2, w[2] / 2), at(w[0], w[2]));
    const std::int32_t depth = std::min(std::int32_t{p.y} - h, env.wind_height_cap);
    if (depth >= 0) {
      const std::int64_t d = std::int64_t{depth} * 32;
      std::array<std::int16_t, 3> force{};
      for (std::size_t i = 0; i < 3; ++i) {
        // The wind grows with the height over that ground and is measured against the fish's own
        // speed: w = 200 at depth 512 gives d = 16384 and 200 * 16384 >> 15 = 100, so at v = 40
        // the force is 60. With ki = 2000 the speed then rises by 60 * 2000 >> 15 = 3.
        force[i] = fm::wrap_cast<std::int16_t>(fm::floor_shr(std::int64_t{w[i]} * d, 15) - v[i]);
      }
      const auto dot = [&](const hover::Q31Axis& row) {
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < 3; ++i) sum += fm::floor_shr(std::int64_t{row[i]} * force[i], 31);
        return sum;
      };
      // The part of the force along the lateral axis rolls the fish and the part along the forward
      // axis pitches it, with a quarter of the roll's weight. The results wrap at 16 bits, as
      // angle words do.
      roll = static_cast<std::uint16_t>(roll - fm::floor_shr(dot(e.body_basis->lateral) * (1 << 14) * elapsed, 31));
      pitch = static_cast<std::uint16_t>(pitch + fm::floor_shr(dot(e.body_basis->forward) * (1 << 12) * elapsed, 31));
      for (std::size_t i = 0; i < 3; ++i) v[i] = fm::wrap_cast<std::int16_t>(v[i] + fm::floor_shr(std::int64_t{force[i]} * ki, 15));
    }
  }
  entity::set_velocity_raw(e, v);
  e.heading = hover::radians_from_heading_word(yaw);
  e.attitude = std::uint32_t{pitch} | std::uint32_t{roll} << 16;
  return {};
}

// The closing part of a living frame. The order follows from what each step reads: the basis must
// be rebuilt before the wind uses it, and the wind must set the speed before the motion does. A
// refusal from the policy onward leaves the basis already rewritten, which is why the caller has
// to park the fish on error.
FishResult finish(entity::EntityManager& manager, std::uint32_t id, const entity_collision_state::EntityTypeRuntimeMetadata& m,
                  const FishFrame& frame, std::uint32_t elapsed, bool sounds) {
  Entity* found = manager.find_entity(id);
  if (found == nullptr) return sfl_fail<fb::Allocation>();
  Entity& e = *found;
  // 1. and 2. The type's record, the health and the idle-sound bit.
  if (frame.resources == nullptr || frame.resources->global_entity_type(e.entity_type) == nullptr) {
    return sfl_fail<fb::Metadata>();
  }
  const std::uint32_t* health = e.health_state.known_value();
  if (health == nullptr) return sfl_runtime("fish detailed health");
  if ((e.state_flags.known_mask & SFL_IDLE_SOUND_BIT) == 0) return sfl_runtime("fish state bits");
  // 3. The detailed sound.
  if (sounds && frame.effects != nullptr) {
    const auto fields = actor_detailed_sound::detailed_sound_fields(m.common_dying);
    const auto sound = actor_detailed_sound::plan_actor_detailed_sound(
        {.type_record = fields,
         .health = static_cast<std::int32_t>(*health),
         .elapsed = elapsed,
         .visible = (e.state_flags.value & SFL_IDLE_SOUND_BIT) != 0},
        frame.effects->random.state);
    if (sound.play) {
      frame.effects->queue_networked_positional_sound_raw_at_rate(sound.sound_id, e.position_raw(), SFL_DETAILED_SOUND_RATE);
    }
  }
  // 4. The basis.
  e.body_basis = hover::HoverBasis::from_angle_words(sfl_yaw(e), static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  e.physical_body_matrix = 0;
  sfl_set_bit(e.state_flags, SFL_BASIS_BIT);
  // 5. and 6. Wind and drag for the policies that take them.
  const auto policy = effective_flags(e);
  if (!policy) return std::unexpected(policy.error());
  // The policy was asked for again above rather than passed in, because a reselection earlier in
  // the frame may have moved the fish to another behaviour. The words 12 and 0x200C carry the
  // environment bit 8; 4 and 0x2004 do not and skip wind and drag.
  if ((*policy & SFL_ENVIRONMENT_POLICY_BIT) != 0) {
    if (auto env = apply_environment(manager, id, frame.terrain, elapsed); !env) return env;
  }
  // 7. The surface timer.
  if (frame.terrain == nullptr) return sfl_runtime("fish surface terrain");
  if (auto surfaced = surface::run(e, m.surface_effects, frame.terrain->sea_level(), elapsed); !surfaced) return surfaced;
  // 8. The motion.
  return commit_motion(e, elapsed);
}

namespace {

// One emission of the fish's infection, planned and carried out.
std::optional<SharedFishBlock> sfl_emit_infection(const Entity& e, const FishFrame& frame, bool coarse,
                                                  std::uint32_t elapsed) {
  namespace defecate = native_ground_actor::defecate;
  const SharedFishBlock no_plan{fb::Runtime{"class4 plan"}};
  if (frame.resources == nullptr || frame.effects == nullptr) return no_plan;
  const defecate::PlanResult plan =
      defecate::plan_callback(e, *frame.resources, *frame.effects, coarse ? 1 : 0, elapsed);
  if (!plan) return no_plan;
  if (std::holds_alternative<defecate_morbex::plan::DetailedModelExtentUnavailable>(*plan)) {
    return SharedFishBlock{fb::Runtime{"class4 model extent"}};
  }
  const native_ground_actor::NativeGroundFrameContext context{.resource_cache = *frame.resources,
                                                              .world_fx = *frame.effects,
                                                              .elapsed_micros = elapsed,
                                                              .terrain_writer = frame.infection_writer};
  if (defecate::carry_out_plan(*plan, context, *frame.effects)) {
    return SharedFishBlock{fb::Runtime{"class4 infection terrain"}};
  }
  return std::nullopt;
}

}  // namespace

std::expected<bool, SharedFishBlock> defecate_terrain(entity::EntityManager& manager, std::uint32_t id,
                                                     const FishFrame& frame, bool coarse, std::uint32_t elapsed) {
  using actor_task_dispatcher::ActorTaskRuntime;
  // One visit of the infecting task: check, advance the clock, emit, close. The emission also runs
  // in the visit that finds the time up; true tells the caller to choose a new behaviour
  // afterwards. A refusal to emit leaves the clock advanced, so the caller parks the fish instead
  // of running the visit again.
  Entity* found = manager.find_entity(id);
  if (found == nullptr) return sfl_fail<fb::Allocation>();
  Entity& e = *found;
  // 1. The infecting behaviour and its terrain task, ready for a visit.
  if (behavior_routine(e) != native_ground_actor::defecate::INFECTION_STYLE_FRAME_ADDRESS) return sfl_fail<fb::Graph>();
  const std::optional<actor_task_owner::ActorTaskId> task = e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  const auto* wrapper = task ? e.actor_tasks.wrappers().find(*task) : nullptr;
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) {
    return sfl_fail<fb::Graph>();
  }
  if (wrapper->state->get_if<ActorTaskRuntimeFamily::DefecateMorbexTerrain>() == nullptr) {
    qel_core::fatal_stop("a fish's terrain infection visits another task");
  }
  // 2. The task's clock, inside its visit.
  const auto due = e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Tertiary, *task, [&](ActorTaskRuntime& state) {
    DefecateMorbexTerrainTaskState& terrain = *state.get_if<ActorTaskRuntimeFamily::DefecateMorbexTerrain>();
    actor_task_owner::advance_task_clock(terrain.elapsed_ms, elapsed);
    // A lifetime of 0 never runs out. Otherwise the comparison is strict: with 5000 the task is
    // still going at 5000 and over at 5001.
    return terrain.lifetime_ms != 0 && terrain.lifetime_ms < terrain.elapsed_ms;
  });
  if (!due) return sfl_fail<fb::Graph>();
  // 3. and 4. The emission; the visit ends whatever it does.
  std::optional<SharedFishBlock> failed;
  try {
    failed = sfl_emit_infection(e, frame, coarse, elapsed);
  } catch (const qel_core::FatalStop&) {
    (void)e.actor_tasks.finish_exact_visit(*task);
    throw;
  }
  // 5. The visit ends.
  const bool finished = e.actor_tasks.finish_exact_visit(*task);
  if (failed) return std::unexpected(std::move(*failed));
  if (!finished) return sfl_fail<fb::Graph>();
  return *due;
}

namespace {

// The common scheduler prefix of a fish's frame: the step the frame runs
// with, or the frame's end (refused with `refused`, untouched; or not this
// frame, its callback mass cleared).
std::variant<std::uint32_t, SharedFishTick> sfl_prefix(entity::EntityManager& manager, const SharedFishOwner& owner,
                                                       Entity& e, const FishFrame& frame, std::string_view refused) {
  // The caller must have made sure of frame.effects. This is the line between the two kinds of
  // refusal: on a Blocked plan the fish is untouched and its owner kept, while after the plan is
  // stored callers have to park. The step returned is the plan's and need not equal frame_micros,
  // so the rest of the frame uses it alone.
  const auto plan = entity_scheduler::plan_common_scheduler_prefix(e, frame.frame_micros, frame.effects->random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) return sfl_keep(owner, {fb::Runtime{refused}});
  entity_scheduler::store_scheduler_prefix_plan(e, plan);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    e.pending_callback_mass = {};
    return sfl_ran(manager, owner.entity_id, Outcome::Kind::NotScheduled);
  }
  return plan.step;
}

// The frame of a shark that is dying: the common dying task counts its
// time; in view the shark rolls onto its back and drifts, slowing; once its
// time is up (at once out of view) it is staged for removal.
SharedFishTick sfl_dying_shark_frame(entity::EntityManager& manager, const SharedFishOwner& owner, const FishFrame& frame) {
  // Refusals follow the living frame: keep before the prefix, park after it. A shark out of view
  // is staged without waiting for its time, and gets no roll, mover or sound. Gravity, wind and
  // motion still run in the frame that stages it, so staging does not cut the frame short.
  const std::uint32_t id = owner.entity_id;
  Entity& e = *manager.find_entity(id);
  // 1. and 2. A sound shark type that hunts, local and unattached.
  if (e.entity_type >= manager.type_metadata.size()) return sfl_keep(owner, {fb::Metadata{}});
  const entity_collision_state::EntityTypeRuntimeMetadata& m = std::as_const(manager.type_metadata)[e.entity_type];
  if (!authenticate_metadata(m)) return sfl_keep(owner, {fb::Metadata{}});
  const std::uint32_t* policy = e.effective_flags.known_value();
  if (policy == nullptr || *policy != SFL_SHARK_POLICY) return sfl_keep(owner, {fb::Runtime{"shark default environment"}});
  if ((e.state_flags.known_mask & SFL_DYING_SHARK_MASK) != SFL_DYING_SHARK_MASK) {
    return sfl_keep(owner, {fb::Runtime{"fish state bits"}});
  }
  if ((e.state_flags.value & (SFL_HELD_BIT | SFL_PEER_BIT)) != 0 || e.carrier_id) {
    return sfl_keep(owner, {fb::Runtime{"local unattached dying shark"}});
  }
  // 3. Its dying task.
  const std::optional<actor_task_owner::ActorTaskId> task = dying::visit(e);
  if (!task) return sfl_keep(owner, {fb::Graph{}});
  // 4. The scheduler prefix and the drag mass.
  if (frame.effects == nullptr) return sfl_keep(owner, {fb::Runtime{"dying shark scheduler"}});
  auto prefix = sfl_prefix(manager, owner, e, frame, "dying shark scheduler");
  if (auto* end = std::get_if<SharedFishTick>(&prefix)) return std::move(*end);
  const std::uint32_t step = std::get<std::uint32_t>(prefix);
  const auto park = [&](SharedFishBlock block) { return sfl_park(manager, owner, std::move(block)); };
  if ((e.state_flags.value & SFL_TASKS_BIT) == 0) {
    if (auto moved = commit_motion(e, step); !moved) return park(moved.error());
    return sfl_ran(manager, id, Outcome::Kind::Ran);
  }
  if (e.pending_callback_mass.flag != 0) return park({fb::Runtime{"dying shark callback mass"}});
  // A type of mass 0 with nothing attached gets 1, since apply_environment divides by the mass and
  // refuses 0.
  e.mass = static_cast<std::uint16_t>(std::max<std::uint32_t>(1, std::uint32_t{m.mass} + e.attached_particles.attached_mass));
  // 5. The waves, the terrain, the model.
  const bool waves = manager.environment.wave_flag != 0;
  if (frame.terrain == nullptr) return park({fb::Runtime{"dying shark terrain"}});
  const qel_formats::models::ModelEntry* model =
      e.active_model && frame.resources != nullptr ? frame.resources->global_model(*e.active_model) : nullptr;
  if (model == nullptr) return park({fb::Runtime{"dying shark model"}});
  // 6. The dying time.
  const std::optional<bool> over = e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, *task, [&](auto& runtime) {
    auto* dying_task = runtime.template get_if<ActorTaskRuntimeFamily::CommonDying>();
    if (dying_task == nullptr) qel_core::fatal_stop("a dying shark's visit holds its dying task");
    // Whole milliseconds are added: a step of 16667 counts 16, and 60 such frames make 960.
    dying_task->elapsed_ms += step / 1000;
    return dying_task->elapsed_ms > dying::DYING_SHARK_MILLIS;
  });
  if (!over) return park({fb::Graph{}});
  // The visit opened above stays open over the attitude and the mover, so each way out before step
  // 8 has to call this first.
  const auto close_visit = [&] {
    if (!e.actor_tasks.finish_exact_visit(*task)) qel_core::fatal_stop("entity.actor_tasks.finish_exact_visit(visit)");
  };
  const bool in_view = (e.state_flags.value & SFL_VIEW_BIT) != 0;
  // 7. In view: the roll onto its back, the mover without a target, the slowing.
  if (in_view) {
    if (!e.body_basis) {
      close_visit();
      return park({fb::Runtime{"dying shark basis"}});
    }
    const terrain_queries::GridTerrain queries(*frame.terrain);
    const entity::RawPosition at = entity::raw_position(e);
    const auto attitude = common_mover::type9_attitude::plan_common_dying_terrain_attitude_raw({
        .terrain = queries,
        .lateral = e.body_basis->lateral,
        .forward = e.body_basis->forward,
        .up_y = e.body_basis->up[1],
        .probe_flags = e.state_flags.value,
        .wave_parameter = 0,  // the fish frame carries no wave clock: the waves stand still for it
        .elapsed_micros = step,
        .x_raw = at.x,
        .y_raw = at.y,
        .z_raw = at.z,
        .pitch_raw = static_cast<std::uint16_t>(e.attitude),
        .roll_raw = static_cast<std::uint16_t>(e.attitude >> 16),
        .water = true,
        .wave = waves,
    });
    e.heading = hover::radians_from_heading_word(sfl_yaw(e));
    e.attitude = std::uint32_t{attitude.pitch_raw} | std::uint32_t{attitude.roll_raw} << 16;
    mover::SharedFishServices& services = frame.mover != nullptr ? *frame.mover : mover::shipped_fish_mover();
    const mover::FishMoverInputs inputs{.metadata = m,
                                        .terrain = *frame.terrain,
                                        .elapsed_micros = step,
                                        .second_word = step,
                                        .third_word = static_cast<std::uint16_t>(model->height_offset()),
                                        .mover_mode = false,
                                        .services = services,
                                        .random = frame.effects->random};
    if (auto moved = mover::run_with_record(e, e.fish_runtime, inputs, nullptr, {}); !moved) {
      close_visit();
      return park(moved.error());
    }
    hover::RawVelocity v = entity::raw_velocity(e);
    for (const std::size_t axis : {std::size_t{0}, std::size_t{2}}) {
      // Takes speed off x and z only; the vertical speed is left to gravity below. At v = 1000 and
      // a step of 16000 the loss is 1000 * 16000 * 2048 >> 31 = 15, which leaves 985.
      v[axis] = fm::wrap_cast<std::int16_t>(v[axis] - fm::floor_shr(std::int64_t{v[axis]} * step * SFL_DYING_DAMPING, 31));
    }
    entity::set_velocity_raw(e, v);
  }
  // 8. and 9. The visit ends; a shark whose time is up is staged for removal.
  close_visit();
  if (!in_view || *over) {
    if ((e.state_flags.known_mask & SFL_HELD_BIT) == 0) return park({fb::Runtime{"fish state bits"}});
    if ((e.state_flags.value & SFL_HELD_BIT) == 0) {
      common_dying_live::stage_common_dying_terminal_transition(e);
      manager.queue_actor_deferred_destroy(id);
    }
  }
  // 10. In view: the type's hurt sound.
  if (in_view) {
    if (frame.resources == nullptr || frame.resources->global_entity_type(e.entity_type) == nullptr) {
      return park({fb::Metadata{}});
    }
    if ((e.state_flags.known_mask & SFL_IDLE_SOUND_BIT) == 0) return park({fb::Runtime{"fish state bits"}});
    const auto sound = actor_detailed_sound::plan_actor_detailed_sound(
        {.type_record = actor_detailed_sound::detailed_sound_fields(m.common_dying),
         .health = 0,
         .elapsed = step,
         .visible = (e.state_flags.value & SFL_IDLE_SOUND_BIT) != 0},
        frame.effects->random.state);
    if (sound.play) frame.effects->queue_fixed_positional_sound_raw(sound.sound_id, e.position_raw());
  }
  // 11. The basis.
  e.body_basis = hover::HoverBasis::from_angle_words(sfl_yaw(e), static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  e.physical_body_matrix = 0;
  sfl_set_bit(e.state_flags, SFL_BASIS_BIT);
  // 12. Gravity and the water.
  hover::RawVelocity v = entity::raw_velocity(e);
  const entity::RawPosition p = entity::raw_position(e);
  entity::apply_common_gravity_and_underwater_raw(v, step,
                                                  {.environment_flags = SFL_DYING_GRAVITY,
                                                   .mass_adjustment = 0,
                                                   .y = p.y,
                                                   .surface = entity::common_environment_surface_raw(*frame.terrain, p.x, p.z),
                                                   .mass = e.mass,
                                                   .in_water = p.y <= frame.terrain->sea_level()});
  entity::set_velocity_raw(e, v);
  // 13. The wind, the surface, the motion.
  if (auto env = apply_environment(manager, id, frame.terrain, step); !env) return park(env.error());
  if (auto surfaced = surface::run(e, m.surface_effects, frame.terrain->sea_level(), step); !surfaced) {
    return park(surfaced.error());
  }
  if (auto moved = commit_motion(e, step); !moved) return park(moved.error());
  return sfl_ran(manager, id, Outcome::Kind::Ran);
}

}  // namespace

// Refusals split at the scheduler prefix: before it sfl_keep, after it park. Reselection can
// replace the fish's tasks twice in one frame, after the Primary and after the Tertiary step, so
// the slots are looked up afresh for each step and no task id may be carried from one step to the
// next.
SharedFishTick tick_shared_fish(entity::EntityManager& manager, const SharedFishOwner& owner, const FishFrame& frame) {
  const std::uint32_t id = owner.entity_id;
  // 1. and 2. The stored owner against a fresh one.
  const auto fresh = adopt(manager, id);
  // The flag is cleared on a copy before comparing with the newly adopted owner; otherwise a
  // parked fish would look stale. A stale owner ends here without a successor, while a parked one
  // is returned as it is and its fish not touched.
  SharedFishOwner unparked = owner;
  unparked.parked = false;
  if (!fresh || *fresh != unparked) return {std::nullopt, {Outcome::Kind::Stale, id, std::nullopt, false}};
  if (owner.parked) return {owner, {Outcome::Kind::Parked, id, std::nullopt, false}};
  // 3. The fish; a dying shark has no living frame.
  Entity* found = manager.find_entity(id);
  if (found == nullptr) return sfl_keep(owner, {fb::Allocation{}});
  Entity& e = *found;
  if (dying::is_dying_shark(e)) return sfl_dying_shark_frame(manager, owner, frame);
  if (frame.effects == nullptr) return sfl_keep(owner, {fb::Runtime{"fish scheduler state"}});
  mover::SharedFishServices& mover = frame.mover != nullptr ? *frame.mover : mover::shipped_fish_mover();

  // Living frame: 1. to 3. A local, living, unattached fish of a sound type.
  if ((e.state_flags.known_mask & SFL_LIVING_MASK) != SFL_LIVING_MASK) return sfl_keep(owner, {fb::Runtime{"fish state bits"}});
  if ((e.state_flags.value & (SFL_DYING_BIT | SFL_PEER_BIT)) != 0 || e.carrier_id) {
    return sfl_keep(owner, {fb::Runtime{"local living unattached fish"}});
  }
  if (e.entity_type >= manager.type_metadata.size()) return sfl_keep(owner, {fb::Metadata{}});
  const entity_collision_state::EntityTypeRuntimeMetadata& m = std::as_const(manager.type_metadata)[e.entity_type];
  if (!authenticate_metadata(m)) return sfl_keep(owner, {fb::Metadata{}});
  // 4. The scheduler prefix.
  auto prefix = sfl_prefix(manager, owner, e, frame, "fish scheduler state");
  if (auto* end = std::get_if<SharedFishTick>(&prefix)) return std::move(*end);
  const std::uint32_t step = std::get<std::uint32_t>(prefix);
  const auto park = [&](SharedFishBlock block) { return sfl_park(manager, owner, std::move(block)); };
  const auto motion_only = [&] {
    if (auto moved = commit_motion(e, step); !moved) return park(moved.error());
    return sfl_ran(manager, id, Outcome::Kind::Ran);
  };
  // 5. A fish without its tasks bit only moves.
  if ((e.state_flags.value & SFL_TASKS_BIT) == 0) return motion_only();
  // 6. The drag mass.
  if (e.pending_callback_mass.flag != 0) return park({fb::Runtime{"fish callback mass"}});
  e.mass = static_cast<std::uint16_t>(std::max<std::uint32_t>(1, std::uint32_t{m.mass} + e.attached_particles.attached_mass));
  // 7. and 8. The policy; a schooling fish out of view only moves.
  const auto policy = effective_flags(e);
  if (!policy) return park(policy.error());
  const bool in_view = (e.state_flags.value & SFL_VIEW_BIT) != 0;
  if ((*policy & SFL_SCHOOL_POLICY_BIT) != 0) {
    // For schooling fish the drift bit follows the view, and it is cleared before the early way
    // out too. This step leaves the bit alone for fish of other policies.
    if (!in_view) {
      sfl_clear_bit(e.state_flags, SFL_DRIFT_BIT);
      return motion_only();
    }
    sfl_set_bit(e.state_flags, SFL_DRIFT_BIT);
  }
  // 9. and 10. The terrain, the model, the record.
  if (frame.terrain == nullptr) return park({fb::Runtime{"fish terrain"}});
  const qel_formats::models::ModelEntry* model =
      e.active_model && frame.resources != nullptr ? frame.resources->global_model(*e.active_model) : nullptr;
  if (model == nullptr) return park({fb::Runtime{"fish model"}});
  if (!e.fish_runtime) return park({fb::Allocation{}});
  const entity::RawPosition at = entity::raw_position(e);
  // The high bytes of x and z pick a cell of a 256 by 256 grid: x = 0x1234 and z = 0x0567 give 18
  // * 256 + 5 = 4613. A grid with fewer cells yields a height of 0 instead of a read past its end.
  const std::size_t cell = std::size_t{static_cast<std::uint8_t>(at.x >> 8)} * 256 + static_cast<std::uint8_t>(at.z >> 8);
  const std::int8_t cell_height =
      cell < frame.terrain->cells.size() ? static_cast<std::int8_t>(frame.terrain->cells[cell][0]) : std::int8_t{0};
  // Built before the primary step because it reads the home position out of fish_runtime, which
  // sfl_run_away takes out of the entity for a while.
  const shared_fish_tasks::FishTaskFrame tasks{.fish_id = id,
                                               .elapsed_micros = step,
                                               .quiet = !in_view,
                                               .home_position_raw = e.fish_runtime->home_position_raw,
                                               .sea_level = frame.terrain->sea_level(),
                                               .cell_height = cell_height,
                                               .extent_word = static_cast<std::uint16_t>(model->height_offset()),
                                               .metadata = m,
                                               .terrain = *frame.terrain,
                                               .random = frame.effects->random,
                                               .mover = mover};
  // 11. The primary step.
  bool reselect = false;
  const auto primary_family = sfl_slot_family(e, ActorTaskSlot::Primary);
  // RunAway and ChaseTarget have wrappers that translate their errors; any other family, or an
  // empty slot, goes to tick_primary. All three answer alike: a refusal, or whether to choose a
  // new behaviour.
  if (primary_family == ActorTaskRuntimeFamily::RunAway) {
    const auto ran = sfl_run_away(manager, id, m, tasks, frame);
    if (!ran) return park(ran.error());
    reselect = *ran;
  } else if (primary_family == ActorTaskRuntimeFamily::ChaseTarget) {
    const auto chased = sfl_chase(manager, id, tasks);
    if (!chased) return park(chased.error());
    reselect = *chased;
  } else {
    const FishTaskOutcome ran = shared_fish_tasks::tick_primary(manager, tasks);
    if (!ran.ok()) return park(sfl_task_block(ran));
    reselect = ran.reselect;
  }
  // 12. A new behaviour when the step asks for one.
  if (reselect) {
    const FishTaskOutcome chosen =
        shared_fish_tasks::reselect_after_task_result(manager, id, m, frame.tick, frame.effects->random);
    if (!chosen.ok()) return park(sfl_task_block(chosen));
  }
  // 13. The Secondary step: the target look-out, or the look-out for a mate.
  if (manager.find_entity(id)->actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) {
    // Looked up after the reselection, so a behaviour chosen in this frame already gets its
    // Secondary visit. An empty slot is skipped, but a task of another family than the two below
    // is refused.
    const auto family = sfl_slot_family(*manager.find_entity(id), ActorTaskSlot::Secondary);
    FishTaskOutcome acquired = FishTaskOutcome::of(FishTaskOutcome::Kind::Mismatch);
    if (family == ActorTaskRuntimeFamily::TargetAcquisition) {
      acquired = shared_fish_tasks::acquire_target(manager, id, m, *frame.effects);
    } else if (family == ActorTaskRuntimeFamily::GuardLocationAcquisition) {
      acquired = shared_fish_tasks::acquire(manager, id, frame.effects->random);
    } else {
      return park({fb::Graph{}});
    }
    if (!acquired.ok()) return park(sfl_task_block(acquired));
  }
  // 14. The Tertiary step: the terrain infection, or the shark's aim.
  Entity& after = *manager.find_entity(id);
  if (after.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
    const auto tertiary = sfl_slot_family(after, ActorTaskSlot::Tertiary);
    const bool out_of_view = (after.state_flags.value & SFL_VIEW_BIT) == 0;
    bool over = false;
    if (tertiary == ActorTaskRuntimeFamily::DefecateMorbexTerrain) {
      const auto dropped = defecate_terrain(manager, id, frame, out_of_view, step);
      if (!dropped) return park(dropped.error());
      over = *dropped;
    } else if (tertiary == ActorTaskRuntimeFamily::AimAndFire) {
      const auto aimed = aim::tick_fish_aim(out_of_view, manager, *frame.effects, id, step, m);
      if (!aimed) return park({fb::Aim{aimed.error()}});
      over = aimed->reselects();
    } else {
      return park({fb::Graph{}});
    }
    if (over) {
      const FishTaskOutcome chosen =
          shared_fish_tasks::reselect_after_task_result(manager, id, m, frame.tick, frame.effects->random);
      if (!chosen.ok()) return park(sfl_task_block(chosen));
    }
  }
  // 15. The world step.
  const bool sounds = (manager.find_entity(id)->state_flags.value & SFL_VIEW_BIT) != 0;
  if (auto finished = finish(manager, id, m, frame, step, sounds); !finished) {
    return park(finished.error());
  }
  return sfl_ran(manager, id, Outcome::Kind::Ran);
}

// The last branch catches everything not named, so a new kind of block would print as "Aim" until
// it gets a branch of its own.
std::string debug_text(const SharedFishBlock& block) {
  return std::visit(
      [](const auto& b) -> std::string {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, fb::Allocation>) return "Allocation";
        else if constexpr (std::is_same_v<B, fb::Graph>) return "Graph";
        else if constexpr (std::is_same_v<B, fb::Metadata>) return "Metadata";
        else if constexpr (std::is_same_v<B, fb::Runtime>) return fmt::format("Runtime(\"{}\")", b.message);
        else if constexpr (std::is_same_v<B, fb::SubD>) return "SubD";
        else if constexpr (std::is_same_v<B, fb::SubF>) return fmt::format("SubF({})", static_cast<int>(b.error.kind));
        else if constexpr (std::is_same_v<B, fb::Mover>) return "Mover";
        else if constexpr (std::is_same_v<B, fb::MoverAction>) {
          return fmt::format("MoverAction({})", common_mover::frame_machine::action_name(b.action));
        } else if constexpr (std::is_same_v<B, fb::MoverAdvance>) return "MoverAdvance";
        else if constexpr (std::is_same_v<B, fb::Acquisition>) return "Acquisition";
        else return "Aim";
      },
      block.value);
}

}  // namespace qel_game::shared_fish::live

namespace qel_game::shared_fish::surface {

// The owner bit is tested before the descriptor, so a fish with the bit set passes even when its
// surface effects are unknown, and its timer stays as it is.
live::FishResult run(entity::Entity& e, const entity_collision_state::RetailRuntimeValue<entity_collision_state::SurfaceEffects>& descriptor,
                     std::int16_t sea_level, std::uint32_t elapsed) {
  namespace fb = fish_block;
  if ((e.state_flags.known_mask & 0x20000000u) == 0) {
    return std::unexpected(SharedFishBlock{fb::Runtime{"fish surface owner bit"}});
  }
  if ((e.state_flags.value & 0x20000000u) != 0) return {};
  const auto* d = descriptor.known_value();
  // Selector 0: no surface timer; 1: a timer against the lifetime.
  if (d == nullptr || d->selector > 1 || (d->selector == 1 && d->lifetime_ms == 0)) {
    // Selector 1 with a lifetime of 0 ends here too, as the check further down would find such a
    // lifetime used up at once.
    return std::unexpected(SharedFishBlock{fb::Metadata{}});
  }
  const std::uint32_t* stored = e.surface_timer.known_value();
  if (stored == nullptr) return std::unexpected(SharedFishBlock{fb::Runtime{"fish surface timer"}});
  const std::uint32_t ms = elapsed / 1000;
  std::uint32_t t = *stored;
  // Stops at 0: the timer is unsigned, and taking 16 from 10 would otherwise wrap to a huge value.
  const auto down = [&] { t = t > ms ? t - ms : 0; };
  if (d->selector == 1) {
    if (sea_level < entity::raw_position(e).y) {
      t += ms;
      e.surface_timer = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(t);
      // The signed 64-bit difference can go below zero: 5000 - 5006 = -6 counts as used up, where
      // an unsigned one would wrap to a large number.
      if (static_cast<std::int64_t>(d->lifetime_ms) - t < 1) {
        return std::unexpected(SharedFishBlock{fb::Runtime{"fish surface expiry release/death continuation"}});
      }
    } else {
      down();
    }
  }
  down();
  e.surface_timer = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(t);
  return {};
}

}  // namespace qel_game::shared_fish::surface
