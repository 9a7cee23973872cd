/*
 * Connects the class-0 actors' own live functions to the scheduler's family interface and builds a
 * megablast at the player. A tick unwraps the owner, runs the actor's tick, and translates the
 * outcome, the owner handed back and any further requests into the scheduler's result. The
 * megablast's birth uses the same `adopt` entry before it registers the owner.
 */
#include "qel_game/families/class0_actor/family.hpp"

#include <fmt/core.h>

#include "qel_game/actors/hover.hpp"
#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/families/class0_actor/megablast.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/scheduler/class0_callback.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::entity::class0_actor {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
constexpr SpecializedActorTaskFamily C0 = SpecializedActorTaskFamily::Class0Actor;

// Translates a tick's status for the scheduler. Statuses without a case of their own end as
// blocked, with the error's text, or an empty text if there is none, and the tick's own
// pending-prefix flag.
CommonFamilyOutcome common_outcome(const live::Class0TickOutcome& o) {
  using S = live::Class0TickStatus;
  switch (o.status) {
    case S::Waiting: return CommonFamilyOutcome::waiting(o.entity_id);
    case S::Stepped: return CommonFamilyOutcome::advanced(o.entity_id);
    case S::Gone: return CommonFamilyOutcome::dropped(o.entity_id);
    // A parked actor is reported as blocked with the pending flag fixed to true, whatever
    // `pending_prefix` says.
    case S::Parked: return CommonFamilyOutcome::blocked(o.entity_id, "Runtime(\"committed class0 prefix\")", true);
    default: break;
  }
  return CommonFamilyOutcome::blocked(o.entity_id, o.error ? debug_text(*o.error) : std::string(), o.pending_prefix);
}

}  // namespace

SpecializedActorTaskFamily Class0ActorFamily::family() const { return C0; }

std::optional<SpecializedActorTaskOwner> Class0ActorFamily::adopt(const EntityManager& store,
                                                                  const Entity& entity) const {
  // A failed adoption loses its error here, because the interface can answer only with an owner or
  // nothing.
  auto adopted = live::adopt(store, entity.id);
  if (!adopted) return std::nullopt;
  return sched::held_owner<C0>(std::optional(std::move(*adopted)));
}

bool Class0ActorFamily::manager_allocation_authenticates(const EntityManager& store, const Entity& entity) const {
  return native_class0_allocation_authenticates(store, entity.id);
}

FamilyTickResult Class0ActorFamily::tick(EntityManager& store, SpecializedActorTaskOwner&& owner,
                                         sched::FamilyTickContext& context) const {
  const auto* held = owner.get_if<C0>();
  const std::uint32_t id = owner.entity_id();
  // An owner that holds another family's record is dropped without touching the store.
  if (held == nullptr) return sched::family_tick_result<C0>(std::nullopt, CommonFamilyOutcome::dropped(id));
  live::Class0TickContext c{.resource_cache = context.resource_cache,
                            .live_terrain = context.live_terrain,
                            .world_fx = context.world_fx,
                            .callback = context.class0_callback,
                            .frame_micros = context.frame_micros,
                            .frame_word = context.tick};
  live::Class0TickOutcome ticked = live::tick_class0_actor_owner(store, *held, c);
  // `common_outcome` does not read `ticked.owner`, so it does not matter which of the two
  // arguments is evaluated first.
  FamilyTickResult result = sched::family_tick_result<C0>(std::move(ticked.owner), common_outcome(ticked));
  // The actor's own owner already fills the result, so the held body travels as a second owner
  // request.
  if (ticked.held_body) {
    result.requests.second_class0 = SpecializedActorTaskOwner::make<C0>(sched::OwnerRecord<C0>(*ticked.held_body));
  }
  if (ticked.closing_sounds) {
    // The cast gives null for a null callback as well as for one of another type, and the closing
    // sounds are then not passed on.
    if (auto* pass = dynamic_cast<sched::PassClass0Callback*>(context.class0_callback)) {
      pass->closing_sounds(*ticked.closing_sounds);
    }
  }
  result.requests.first_flag = ticked.first_signal;
  result.requests.second_flag = ticked.second_signal;
  return result;
}

bool Class0ActorFamily::completed_boundary(const SpecializedActorTaskOwner& owner, const EntityManager& store) const {
  const auto* held = owner.get_if<C0>();
  return held != nullptr && live::completed_mutation_boundary(*held, store);
}

// The entry is a function-local static, so it is built on the first call and the reference stays
// good for the rest of the program.
const Class0ActorFamily& shipped_class0_actor_family() {
  static const Class0ActorFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

// The checks for player, metadata and terrain come before the append, so their refusals leave the
// store as it was.
std::expected<std::uint32_t, std::string> bear_megablast_in_play(EntityManager& store, std::uint64_t packed_angles,
                                                                 bool deploy, const resource_cache::ResourceCache& cache,
                                                                 std::uint32_t tick, world_fx::WorldFx& world_fx,
                                                                 sched::SpecializedActorTaskScheduler& scheduler) {
  constexpr std::uint32_t MEGABLAST_TYPE = 65;
  const auto refused = [](const Class0ActorError& error) {
    return std::unexpected(fmt::format("Type65 construction: {}", debug_text(error)));
  };
  const Entity* player = store.player_id ? store.find_entity(*store.player_id) : nullptr;
  if (player == nullptr) return std::unexpected(std::string("no player"));
  // The table needs at least 66 rows before row 65 may be indexed.
  if (store.type_metadata.size() <= MEGABLAST_TYPE) return refused(Class0ActorError{Class0ActorError::Kind::Metadata, {}});
  if (auto checked = authenticate_metadata(MEGABLAST_TYPE, store.type_metadata[MEGABLAST_TYPE]); !checked) {
    return refused(checked.error());
  }
  const Class0PlayContext play(cache, tick);
  if (play.context.terrain == nullptr) return refused(Class0ActorError::runtime("constructor terrain"));
  // The casts keep the low 16 bits after each shift. Packed angles of 0x000300020001 give the
  // words 1, 2 and 3, so the heading word is 1 and the attitude is 0x00030002.
  const std::array<std::uint16_t, 3> words = {static_cast<std::uint16_t>(packed_angles),
                                              static_cast<std::uint16_t>(packed_angles >> 16),
                                              static_cast<std::uint16_t>(packed_angles >> 32)};
  const Class0PoseAtPlayer pose{.heading = hover::radians_from_heading_word(words[0]),
                                .attitude = std::uint32_t{words[1]} | std::uint32_t{words[2]} << 16,
                                .words = words};
  const auto id = append_class0_body_at_player(store, *player, MEGABLAST_TYPE, pose, play.context, world_fx.random);
  if (!id) return refused(id.error());
  Entity& megablast = *store.find_entity(*id);
  // The task is put in place before the adoption, so the owner is made from the megablast as it
  // will run.
  megablast.actor_tasks.replace_prepared_with_retirement(
      actor_task_owner::ActorTaskSlot::Primary,
      actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::Megablast>(
          megablast_task(deploy ? 1 : 0)));
  auto adopted = shipped_class0_actor_family().adopt(store, megablast);
  // Without an adopted owner nothing is registered, and the newborn's id is still returned.
  if (adopted) scheduler.register_owner(std::move(*adopted));
  return *id;
}

}  // namespace qel_game::entity::class0_actor
