/*
 * Supplies the type-57 parts of the shared hit sequence: a policy table, a set of callbacks and
 * the entry point that passes them on. The shared sequence checks type, metadata, allocation and
 * custody before it changes the actor, then asks for a policy and applies damage. Depending on the
 * outcome the scheduler ends up with a fresh live owner, a parked one or a tumble owner. The
 * callbacks work on the store and scheduler in the hit context, so both must describe the same
 * actors.
 */
#include "qel_game/families/intro2_type57/impact.hpp"

#include <array>

#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/intro2_type57/death.hpp"
#include "qel_game/families/intro2_type57/identity.hpp"
#include "qel_game/families/intro2_type57/live.hpp"

namespace qel_game::intro2_type57::impact {

namespace {

using intro2_type10::impact::PolicyRow;
constexpr std::uint32_t R = entity_behavior::RESELECT_BEHAVIOR_CALLBACK;

// Rows are found by the active style's frame address, and each carries three words for the hit
// slots. In the first two rows any slot asks for a new behaviour; in the other four the words are
// zero. An address with no row, such as 0x4C7B28, is not treated as zero: the hit is blocked and
// the actor parked.
constexpr std::array<PolicyRow, 6> ROWS = {{
    {0x4C7A50, {R, R, R}},
    {0x4C7A98, {R, R, R}},
    {0x4C7AE0, {0, 0, 0}},
    {0x4C7F60, {0, 0, 0}},
    {0x4C7FA8, {0, 0, 0}},
    {0x4C74F8, {0, 0, 0}},
}};

namespace t10i = intro2_type10::impact;
namespace sched = specialized_actor_task_production;
using sched::SpecializedActorTaskFamily;
using Type57HitBlock = t10i::Intro2Type10ImpactBlock;

// The actor's primary task is its fall.
bool type57_primary_tumbles(const entity::Entity& e) {
  // An actor without a primary task, with a task id that finds no wrapper, or with a wrapper that
  // holds no state counts as not falling. Each step is tested before the next one follows it.
  const auto id = e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  if (!id) return false;
  const auto* wrapper = e.actor_tasks.wrappers().find(*id);
  return wrapper != nullptr && wrapper->state &&
         wrapper->state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::Intro2Type57Tumble>() != nullptr;
}

// An empty result means the hit may go on; a value is the block that stops it. The selection
// rewrites the actor's behaviour in the store and draws from the effects' random source.
std::optional<Type57HitBlock> type57_reselect_on_hit(const t10i::Type10HitContext& c, std::uint32_t id,
                                                     const ecs::EntityTypeRuntimeMetadata& metadata) {
  const auto selected =
      native::reselect_acquiring(shared_actor_impact::struck_actor(c.store, id), metadata, c.fx.random);
  if (!selected) {
    return Type57HitBlock{Type57HitBlock::Behavior{intro2_type10::Intro2Type10Block::constructor_error(selected.error())}};
  }
  // The registered owner still describes the behaviour held before the hit, so the actor is
  // adopted again and registered anew. If the new behaviour cannot be adopted as running, the
  // parked form is tried, which keeps the actor owned.
  if (auto view = adopt(c.store, id)) {
    c.scheduler.register_intro2_type57(std::move(*view));
  } else if (auto parked = adopt_blocked_prefix(c.store, id)) {
    c.scheduler.register_intro2_type57(std::move(*parked));
  }
  return std::nullopt;
}

const t10i::HitSide TYPE57_HIT_SIDE{
    .family_actor = [](const entity::Entity& e) { return e.entity_type == TYPE57; },
    .authenticates = &death::type57_actor,
    .metadata = [](const entity::EntityManager& store, const entity::Entity&) -> const ecs::EntityTypeRuntimeMetadata* {
      // The size test guards the index: the table needs at least 58 entries before slot 57 can be
      // read. A short table and a profile that does not match both give null, which the hit
      // reports as a metadata block.
      if (TYPE57 >= store.type_metadata.size() || !native::authenticate_metadata(store.type_metadata[TYPE57])) {
        return nullptr;
      }
      return &store.type_metadata[TYPE57];
    },
    .metadata_first = true,
    .prefix_pending =
        [](const entity::EntityManager& store, sched::SpecializedActorTaskScheduler& scheduler, std::uint32_t id) {
          // Two signs make a hit wait: an owner held back in either family, or a primary task that
          // is already the fall. The second catches a falling actor even when no scheduler owner
          // says so. An id that finds no entity is left to the first test.
          const entity::Entity* e = store.find_entity(id);
          return t10i::owners_hold<SpecializedActorTaskFamily::Intro2Type57,
                                   SpecializedActorTaskFamily::Intro2Type57Tumble>(scheduler, id) ||
                 (e != nullptr && type57_primary_tumbles(*e));
        },
    .custody =
        [](const entity::EntityManager& store, sched::SpecializedActorTaskScheduler& scheduler, std::uint32_t id) {
          return scheduler.intro2_type57_completed_owner(store, id);
        },
    .policy = &callback_policy,
    .reselect = &type57_reselect_on_hit,
    .park =
        [](const t10i::Type10HitContext& c, std::uint32_t id) {
          // The fall is tried first, since an actor that has begun to fall must be kept under the
          // tumble family. Flagging comes last so that it also reaches the owner registered just
          // above; later hits then find the actor pending.
          if (auto fall = death::adopt(c.store, id)) {
            c.scheduler.register_intro2_type57_tumble(std::move(*fall));
          } else if (auto view = adopt_blocked_prefix(c.store, id)) {
            c.scheduler.register_intro2_type57(std::move(*view));
          }
          t10i::flag_owners<SpecializedActorTaskFamily::Intro2Type57, SpecializedActorTaskFamily::Intro2Type57Tumble>(
              c.scheduler, id);
        },
    .damage =
        [](const t10i::Type10HitContext& c, live_actor_checked_damage::LiveActorDamageRequest& request,
           std::uint32_t id) {
          // The continuation carries what a lethal hit needs to publish the fall: the publishers,
          // the target and the pieces. It holds the address of the context's publishers, so it
          // must not outlive this call.
          death_continuations::Type57Continuation death{};
          death.publishers = &c.publishers;
          death.target_id = id;
          death.pieces = c.pieces;
          return live_actor_checked_damage::apply_live_actor_checked_damage_with_split(c.store, c.fx, request, death);
        },
    .falls = death_continuations::PublishedDeath::Type57,
};

}  // namespace

// Returns an empty optional when the table does not cover the style, which callers must keep apart
// from a policy whose word is zero.
std::optional<entity_behavior::ImpactCallbackPolicy> callback_policy(intro2_type10::impact::StyleState state,
                                                                     std::uint32_t frame_address, unsigned hit_slot) {
  return intro2_type10::impact::table_policy(ROWS, state, frame_address, hit_slot);
}

intro2_type10::impact::Intro2Type10ImpactOutcome apply(const intro2_type10::impact::Type10HitContext& context,
                                                       const world_fx::ParticleEntityImpact& hit) {
  return intro2_type10::impact::apply_with(TYPE57_HIT_SIDE, context, hit);
}

}  // namespace qel_game::intro2_type57::impact
