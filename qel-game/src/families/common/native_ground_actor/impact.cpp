/*
 * Publishes the deaths of ground actors that checked damage has killed, and registers what they
 * leave with the scheduler. Each continuation is a callable that damage handling invokes for a
 * lethal hit: it refuses without feedback, runs its family's death, and answers either a block or
 * a `GroundDeath`. `register_terminal` later reads the terminal slot of that death and passes it
 * to a registry. `class49_checked_damage` shows the whole path, wiring a continuation and a
 * registry to the same scheduler.
 */
#include "qel_game/families/common/native_ground_actor/impact.hpp"

#include "qel_core/debug_form.hpp"
#include "qel_core/overloaded.hpp"

#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::native_ground_actor::impact {

namespace {

namespace ng = specialized_actor_task_production::native_ground;

GroundDeathResult ground_death_refused(std::string_view text) {
  return std::unexpected(Intro2CommonDyingBlock::runtime(text));
}

GroundDeathResult published(GroundDeath death) {
  // The death counts as published even when `death` is empty; `register_terminal` then finds
  // nothing to register.
  return lacd::LiveActorDeathResult<GroundDeath>{.death_published = true, .death_publication = death};
}

// A dying owner handed back makes a completed kind-2 death; none an empty one.
GroundDeath owner_death(const std::optional<Intro2CommonDyingOwner>& owner) {
  if (!owner) return {};
  return {NativeGroundTerminalSlot::common_dying(*owner), true};
}

NativeGroundStandardDeathInputs split_inputs(const SplitWorld& world, world_fx::WorldFx* fx, std::uint32_t tick,
                                             std::uint8_t family_slot) {
  // The caller's tick becomes the wave clock. The cache and the custody are borrowed from `world`
  // and passed on unchecked.
  return {.resource_cache = world.resource_cache,
          .world_fx = fx,
          .task_custody = world.task_custody,
          .wave_clock = tick,
          .family_slot = family_slot};
}

GroundDeathResult quiet(StandardDeath death, entity::EntityManager& manager, std::uint32_t id,
                        const NativeGroundStandardDeathInputs& inputs) {
  // A family without a death function and a function that declines both end as `nullopt`, so the
  // caller sees one refusal text for either.
  const std::optional<NativeGroundStandardDeath> died = death != nullptr ? death(manager, id, inputs) : std::nullopt;
  if (!died) return ground_death_refused(world::TYPE31_FAMILY_QUIET);
  return published(*died);
}

}  // namespace

GroundDeathResult CaptorDeathContinuation::operator()(entity::EntityManager& manager, world_fx::WorldFx& fx,
                                                      lacd::LiveActorDamageRequest*,
                                                      const lacd::LiveActorDeathRequest&) const {
  // The feedback is optional and is dereferenced for the context below, so its absence must be
  // refused first.
  if (!feedback) return ground_death_refused(DEATH_FEEDBACK);
  const CaptureRootContext context{.task_custody = world.capture_custody,
                                   .resource_cache = world.resource_cache,
                                   .world_fx = &fx,
                                   .scheduler_record = feedback->scheduler_record,
                                   .word64 = 0,
                                   .word16 = 0,
                                   .game_tick = feedback->game_tick,
                                   .flag = true};
  if (death == nullptr) return ground_death_refused(CAPTOR_DEATH_UNAVAILABLE);
  const auto died = death(manager, entity_id, context);
  // The death function's own error text becomes the text of the block, so the cause reaches the
  // caller.
  if (!died) return ground_death_refused(died.error());
  // A death that hands back no owner is still a success, published with an empty slot.
  return published(owner_death(*died));
}

GroundDeathResult Type31FamilySplitContinuation::operator()(entity::EntityManager& manager, world_fx::WorldFx& fx,
                                                            lacd::LiveActorDamageRequest*,
                                                            const lacd::LiveActorDeathRequest& request) const {
  if (!feedback) return ground_death_refused(DEATH_FEEDBACK);
  // The kind of request picks the path: a lethal split runs `split` with the source and particle
  // kind it carries, and any other death request runs the quiet death.
  if (const auto* split_due = std::get_if<lacd::LethalSplitDeath>(&request)) {
    // Needed only on this path, so a continuation with no split function can still publish a quiet
    // death.
    if (split == nullptr) return ground_death_refused(world::TYPE31_INLINE_SPLIT);
    const LethalSplitRequest split_request{.game_tick = feedback->game_tick,
                                           .resource_cache = world.resource_cache,
                                           .world_fx = &fx,
                                           .task_custody = world.task_custody};
    auto died = split(manager, entity_id, split_request, split_due->source_id, split_due->particle_kind,
                      feedback->scheduler_record);
    // The split already reports the block type that this result uses, so its error moves through
    // unchanged, unlike the text refusals above.
    if (!died) return std::unexpected(std::move(died.error()));
    return published(*died);
  }
  return quiet(quiet_death, manager, entity_id, split_inputs(world, &fx, feedback->game_tick, family_slot));
}

GroundDeathResult Type105QuietContinuation::operator()(entity::EntityManager& manager, world_fx::WorldFx&,
                                                       lacd::LiveActorDamageRequest*,
                                                       const lacd::LiveActorDeathRequest&) const {
  if (!feedback) return ground_death_refused(DEATH_FEEDBACK);
  // Only the tick and the family slot are set; the cache, the effects world and the custody keep
  // their defaults, so this quiet death must work without them.
  return quiet(quiet_death, manager, entity_id, {.wave_clock = feedback->game_tick, .family_slot = 1});
}

GroundDeathResult SplitStandardDeathContinuation::operator()(entity::EntityManager& manager, world_fx::WorldFx& fx,
                                                             lacd::LiveActorDamageRequest*,
                                                             const lacd::LiveActorDeathRequest&) const {
  if (!feedback) return ground_death_refused(DEATH_FEEDBACK);
  // Folds a missing function and a declined death together as `quiet` does, but does not call it,
  // because `quiet` always refuses with the type-31 text while this refusal uses the
  // continuation's own `failure`.
  const std::optional<NativeGroundStandardDeath> died =
      death != nullptr ? death(manager, entity_id, split_inputs(world, &fx, feedback->game_tick, 0xFF))
                       : std::nullopt;
  if (!died) return ground_death_refused(failure);
  return published(*died);
}

GroundDeathResult GroundCommonDyingContinuation::operator()(entity::EntityManager& manager, world_fx::WorldFx& fx,
                                                            lacd::LiveActorDamageRequest*,
                                                            const lacd::LiveActorDeathRequest&) const {
  // No field of the feedback is read here, yet a death without it is refused as in the other
  // continuations.
  if (!feedback) return ground_death_refused(DEATH_FEEDBACK);
  auto died = intro2_common_dying::publish_common_dying(manager, entity_id, fx, false);
  if (!died) return std::unexpected(std::move(died.error()));
  return published(owner_death(*died));
}

GroundDeathResult Class49TerminalContinuation::operator()(entity::EntityManager& manager, world_fx::WorldFx& fx,
                                                          lacd::LiveActorDamageRequest*,
                                                          const lacd::LiveActorDeathRequest&) const {
  if (!feedback) return ground_death_refused(DEATH_FEEDBACK);
  // The context below takes the cache, the static damage, the families and the scheduler by
  // reference, so each pointer must be proved non-null before it is dereferenced. The marker is
  // tested too: a world marked as outside play gets the same refusal.
  if (world.playing_marker == death_context::StaticWorld::OUTSIDE_PLAYING || world.resource_cache == nullptr ||
      world.static_damage == nullptr || world.families == nullptr || scheduler == nullptr) {
    return ground_death_refused(OUTSIDE_PLAYING_STATIC_WORLD);
  }
  const NativeGroundDeathContext context(death_context::StaticWorld{.wave_clock = feedback->game_tick,
                                                                    .resource_cache = *world.resource_cache,
                                                                    .world_fx = fx,
                                                                    .static_damage = *world.static_damage,
                                                                    .families = *world.families,
                                                                    .scheduler = *scheduler,
                                                                    .playing_world = world.playing_world,
                                                                    .word = world.playing_word,
                                                                    .playing_marker = world.playing_marker,
                                                                    .playing_flag = world.playing_flag});
  auto died = context.run_class49_terminal(manager, entity_id);
  if (!died) return std::unexpected(std::move(died.error()));
  // The terminal's own `completed` flag is kept, whereas `owner_death` sets it to true whenever
  // there is an owner.
  return published({died->terminal_slot, died->completed});
}

GroundDamageResult class49_checked_damage(const sai::ActorHitContext& context, lacd::LiveActorDamageRequest& request,
                                          static_damage::StaticDamageScheduler* static_damage) {
  // The continuation and the registry are locals, lent to the damage call for its duration.
  Class49TerminalContinuation death;
  death.entity_id = request.target_id;
  // The null record does no harm, since this continuation reads only the tick, here the hit's
  // stamp.
  death.feedback = GroundDeathFeedback{.scheduler_record = nullptr, .game_tick = context.stamp};
  // `static_damage` may be null: the hit is still processed, and the continuation refuses the
  // death if one falls due.
  death.world = {.resource_cache = &context.cache,
                 .static_damage = static_damage,
                 .families = &specialized_actor_task_production::shipped_family_table(),
                 .playing_marker = 0};
  death.scheduler = &context.scheduler;
  // Built on the scheduler that the death itself runs with, so a terminal is registered where its
  // death took place.
  SchedulerTerminalRegistry registry(context.scheduler);
  return registered_checked_damage(context.store, context.fx, request, death, registry);
}

std::string ground_damage_reason(const GroundDeathDamageError& error) {
  using qel_core::DebugTuple;
  using qel_core::DebugVerbatim;
  // The visitor has one lambda for each alternative and no catch-all, so a new kind of reason will
  // not compile until it is given a text. `PlayerFeedbackUnavailable` carries nothing to print and
  // gives a bare name.
  return std::visit(
      qel_core::Overloaded{
          [](const lacd::UnresolvedDamageField& f) {
            return DebugTuple("Unresolved").item(DebugVerbatim{std::string(f.text)}).finish();
          },
          [](const lacd::UnsupportedDamageCallback& c) { return DebugTuple("Callback").item(c.identity).finish(); },
          [](const lacd::PlayerFeedbackUnavailable&) { return std::string("PlayerFeedback"); },
          [](const lacd::DeathBlocked<Intro2CommonDyingBlock>& d) {
            return DebugTuple("Death").item(DebugVerbatim{debug_text(d.block)}).finish();
          },
      },
      error.reason);
}

void SchedulerTerminalRegistry::register_native_ground_terminal(ng::NativeGroundTerminal terminal) {
  // The registry takes the terminal by value and moves it on, so the scheduler ends up holding it.
  scheduler_.register_native_ground_terminal(std::move(terminal));
}

const lacd::LiveActorDamageOutcome<GroundDeath>& register_terminal(
    const lacd::LiveActorDamageOutcome<GroundDeath>& outcome, bool outcome_committed, bool& committed,
    GroundTerminalRegistry& registry) {
  // The flag is sticky: true from an earlier outcome stays true when this one is false. It is
  // updated before the early returns, so a hit that kills nobody still counts.
  committed = committed || outcome_committed;
  if (!outcome.death_publication) return outcome;
  const NativeGroundTerminalSlot& slot = outcome.death_publication->terminal_slot;
  // A published death may leave nothing behind, as when `owner_death` got no owner; there is then
  // no terminal to register.
  if (slot.empty()) return outcome;
  // A dying owner is registered whole, because the dying goes on under it; a slot without one is
  // registered as a plain end that holds just the entity id.
  if (const Intro2CommonDyingOwner* owner = slot.dying_owner()) {
    registry.register_native_ground_terminal(*owner);
  } else {
    registry.register_native_ground_terminal(ng::PlainEnd{slot.entity_id()});
  }
  // This is the caller's own outcome, passed through for chaining, so the reference lasts only as
  // long as the argument does.
  return outcome;
}

}  // namespace qel_game::native_ground_actor::impact
