/*
 * Runs the type-10 family's tumble contact code for type-57 actors. Each public function passes
 * its arguments on together with one table of hooks, and the shared code calls back through that
 * table wherever the two types differ: finding the body, its owner and its task, claiming and
 * finishing the fall, and the crash effect.
 */
#include "qel_game/families/intro2_type57/contact.hpp"

#include "qel_game/families/intro2_type57/death.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type57::contact {

namespace {

namespace t10c = intro2_type10::contact;
namespace sched = specialized_actor_task_production;

// The table is built once and never changes, so the returned reference stays valid. Its lambdas
// capture nothing; all they need arrives as arguments. Owners cross this border in the shared
// type-10 form: adopt converts to it, and retire converts back before the scheduler is asked to
// drop the owner.
const t10c::TumbleContactSide& type57_contact_side() {
  static constexpr t10c::TumbleContactSide SIDE{
      .pass_body = &death::type57_actor,
      .terminal_body = &death::type57_actor,
      .adopt = [](const entity::EntityManager& manager, std::uint32_t id) -> death::DeathStep<Intro2Type10TumbleOwner> {
        auto owner = death::adopt(manager, id);
        if (!owner) return std::unexpected(owner.error());
        return death::shared_form(*owner);
      },
      .completed_owner = [](const sched::SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& manager,
                            std::uint32_t id) { return scheduler.intro2_type57_tumble_completed_owner(manager, id); },
      .terminal_pending = &death::terminal_is_pending,
      .task = [](actor_task_dispatcher::ActorTaskRuntime& state) -> Intro2Type10TumbleTask* {
        // The task has the shared type but is looked up under type 57's own tag, so the two
        // families' tumbles are not mixed up.
        return state.get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::Intro2Type57Tumble>();
      },
      .claim = &death::claim_intro2_type57_terminal,
      .finish = &death::finish_intro2_type57_terminal,
      .retire = [](sched::SpecializedActorTaskScheduler& scheduler, const Intro2Type10TumbleOwner& owner) {
        scheduler.retire_intro2_type57_tumble(death::own_form(owner));
      },
      .emit_terminal = [](world_fx::WorldFx& fx, std::uint64_t position, std::uint32_t id, std::uint16_t spread,
                          bool sea_present, std::int16_t sea_level) {
        fx.emit_intro2_type57_terminal_raw(position, id, spread, sea_present, sea_level);
      },
      .next_terminal_id = &death::NEXT_TERMINAL_ID,
      .lost_tail_body_succeeds = true,
  };
  return SIDE;
}

}  // namespace

// A live actor is reported as Ineligible. A falling one whose owner the scheduler does not hold is
// Blocked, so the tumble must be registered before its first pass.
Intro2Type57ContactOutcome resolve_intro2_type57_tumble_contact(flying_surface_contact::SurfaceContactWorld& world,
                                                                const TumbleBlastWorld& blast, std::uint32_t id) {
  return t10c::resolve_tumble_contact_with(type57_contact_side(), world, blast, id);
}

// An empty result means success, also for a fall that had already ended; in that case committed
// stays false and the report stays empty.
std::optional<Intro2Type57ContactBlock> terminal_callback(flying_surface_contact::SurfaceContactWorld& world,
                                                          const TumbleBlastWorld& blast, std::uint32_t id,
                                                          Intro2Type57TumbleContact kind,
                                                          Intro2Type57ContactReport& report, bool& committed) {
  return t10c::terminal_callback_with(type57_contact_side(), world, blast, id, kind, report, committed);
}

// The shield buffer takes the blow first and health the rest: 50 against a buffer of 30 and a
// health of 100 leaves 0 and 80. Because of lost_tail_body_succeeds, a missing body gives an empty
// result here, where type 10 reports a block.
std::optional<Intro2Type57ContactBlock> checked_tail_damage(entity::EntityManager& manager, world_fx::WorldFx& fx,
                                                            std::uint32_t id, std::int32_t amount, std::int32_t source) {
  return t10c::checked_tail_damage_with(type57_contact_side(), manager, fx, id, amount, source);
}

}  // namespace qel_game::intro2_type57::contact
