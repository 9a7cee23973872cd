/*
 * Runs a ground actor's surface passes and, when its surface has run out, the death its profile
 * calls for. Control goes from the head, which yields a continuation of kind and percent, through
 * release and death for a run-out, to the tail, which runs in every case that has not failed.
 * There are two routes: one picks the death by the custody the frame was lent, the other by the
 * lent world. Both work through the profile's row and hooks and write any death record into the
 * caller's terminal slot. The first failure ends the pass, and what earlier steps changed stays
 * changed.
 */
#include "qel_game/families/common/native_ground_actor/world_surface.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/intro2_common_dying/surface_lifecycle.hpp"
#include "qel_game/families/intro2_common_dying/publication.hpp"

namespace qel_game::native_ground_actor::world {

namespace {

namespace surface = intro2_common_dying::surface;
using Death = GroundSurfaceDeath;

// Compared strictly, and only after a run-out: a death at 74 percent still emits in the tail, one
// at 75 does not.
constexpr std::uint32_t EMIT_BELOW_PERCENT = 75;

// Wraps a block of the dying code as this actor's surface error, so the frame's caller sees one
// error type whichever step failed.
SurfaceResult surface_block(Intro2CommonDyingBlock block) {
  return std::unexpected(NativeGroundActorBlock::surface(std::move(block)));
}
// Turns a plain text into a surface error. The callers below use it when a profile's death cannot
// run under what the frame was lent; the terminal slot is left untouched.
SurfaceResult refused(std::string_view text) { return surface_block(Intro2CommonDyingBlock::runtime(text)); }

// A death that leaves no record of its own (kind 3) leaves the slot as it
// is: the capture root may have put the captor's dying owner there this
// frame, and the captor must not die without it.
void keep_death_record(NativeGroundTerminalSlot& slot, const NativeGroundTerminalSlot& value) {
  // An empty value never clears the slot, so clearing it is the business of whoever owns it.
  if (!value.empty()) slot = value;
}

// Without a terrain the births get a default context. The clock is reinterpreted as signed, so
// 0xFFFFFFFF goes on as -1.
world_fx::BirthContext tail_birth_context(const qel_formats::terrain::TerrainGrid* terrain, std::uint32_t wave_clock) {
  if (terrain == nullptr) return world_fx::BirthContext{};
  return world_fx::BirthContext::over_terrain(*terrain, static_cast<std::int32_t>(wave_clock));
}

// Takes the actor by id, not by reference, because a death may have run between the head and this
// call.
SurfaceResult tail(entity::EntityManager& manager, std::uint32_t id, bool emit, std::uint32_t percent,
                   std::uint16_t model_height, const world_fx::BirthContext& birth, std::uint32_t wave_clock,
                   world_fx::WorldFx& fx) {
  auto done = surface::run_actor_surface_tail(manager, id, emit, percent, model_height, birth, wave_clock, fx);
  if (!done) return surface_block(std::move(done.error()));
  return {};
}

// Gives up the actor's surface relation with the release fields of its type record. Both routes
// call it before the death, so a death refused afterwards finds the relation already released.
SurfaceResult release(entity::EntityManager& manager, std::uint32_t id, bool initializer, std::uint32_t flags) {
  auto released = surface::release_surface_relation(manager, id, initializer, flags);
  if (!released) return surface_block(std::move(released.error()));
  return {};
}

// Success has two forms: a published owner, which goes into the slot, or none, which leaves the
// slot alone and is no error.
SurfaceResult common_dying(entity::EntityManager& manager, std::uint32_t id, world_fx::WorldFx& fx,
                           NativeGroundTerminalSlot& slot) {
  auto published = intro2_common_dying::publish_common_dying(manager, id, fx, false);
  if (!published) return surface_block(std::move(published.error()));
  if (*published) keep_death_record(slot, NativeGroundTerminalSlot::common_dying(**published));
  return {};
}

// The context carries whatever the chosen route could lend, so this one body serves every custody.
// The record it returns may be empty, and then the slot keeps its earlier value.
SurfaceResult class49(const NativeGroundDeathContext& context, entity::EntityManager& manager, std::uint32_t id,
                      NativeGroundTerminalSlot& slot) {
  auto died = context.run_class49_terminal(manager, id);
  if (!died) return surface_block(std::move(died.error()));
  keep_death_record(slot, died->terminal_slot);
  return {};
}

// The hook reports failure only by returning nothing, so the caller passes in the text to fail
// with. A profile without the hook fails with that same text.
SurfaceResult standard(const SurfaceProfileOps& ops, entity::EntityManager& manager, std::uint32_t id,
                       const NativeGroundStandardDeathInputs& inputs, std::string_view failure,
                       NativeGroundTerminalSlot& slot) {
  // A null hook is folded into an empty result here, leaving one failure path below.
  const std::optional<NativeGroundStandardDeath> died =
      ops.standard_death != nullptr ? ops.standard_death(manager, id, inputs) : std::nullopt;
  if (!died) return refused(failure);
  keep_death_record(slot, died->terminal_slot);
  return {};
}

// Unlike the standard death, the captor's hook brings its own error text; only a missing hook gets
// the general refusal. A death without a record succeeds and keeps the slot.
SurfaceResult captor(const SurfaceProfileOps& ops, entity::EntityManager& manager, std::uint32_t id,
                     const CaptureRootContext& root, NativeGroundTerminalSlot& slot) {
  if (ops.captor_death == nullptr) return refused(DIRECT_SURFACE_TERMINAL);
  auto died = ops.captor_death(manager, id, root);
  if (!died) return refused(died.error());
  if (*died) keep_death_record(slot, NativeGroundTerminalSlot::common_dying(**died));
  return {};
}

// A row without a family slot passes 0, the same value as a row whose slot is 0, so a death hook
// cannot tell the two apart.
std::uint8_t family_slot_of(const GroundProfileRow& row) {
  return row.family_slot == GroundProfileRow::NO_FAMILY_SLOT ? 0 : row.family_slot;
}

// The profile's surface death under the custody the frame was lent.
SurfaceResult surface_death(const SurfaceProfileOps& ops, entity::EntityManager& manager, std::uint32_t id,
                            const ActorSurfaceEnvironment& environment, world_fx::WorldFx& fx,
                            NativeGroundTerminalSlot& slot, const NativeGroundCustodyFields& custody,
                            const resource_cache::ResourceCache& cache) {
  // The row must be set: it decides the death and is read without a check.
  const GroundProfileRow& row = *ops.row;
  const auto kind = custody.custody;
  // Custody falls into three groups: unlent, native, and everything else, which is handled as the
  // capture root. A new custody kind would land in that last group unless it is added here.
  const bool unlent = kind == GroundCustodyKind::NoCustody || kind == GroundCustodyKind::TurretCustody;
  const bool native = kind == GroundCustodyKind::NativeGroundCustody;
  // Built for every death but read only by the standard ones. It holds the addresses of the cache
  // and effects, so it is good for this call only.
  const NativeGroundStandardDeathInputs split{.resource_cache = &cache,
                                              .world_fx = &fx,
                                              .task_custody = custody.native_custody,
                                              .wave_clock = environment.wave_clock,
                                              .family_slot = family_slot_of(row)};
  // Read only by the capture root's class 49 death and by the captor's death; its tick is the same
  // wave clock the surface passes use.
  const CaptureRootContext root{.task_custody = custody.capture_custody,
                                .resource_cache = &cache,
                                .world_fx = &fx,
                                .scheduler_record = custody.scheduler_record,
                                .word64 = 0,
                                .word16 = 0,
                                .game_tick = environment.wave_clock,
                                .flag = true};
  // Must be reached only with a lent custody. Both cases that call it deal with the unlent kinds
  // first, since here anything not native goes to the capture root.
  const auto class49_under_custody = [&]() -> SurfaceResult {
    if (native) {
      return class49(
          NativeGroundDeathContext(death_context::Custody{environment.wave_clock, cache, fx, custody.native_custody}),
          manager, id, slot);
    }
    return class49(NativeGroundDeathContext(death_context::CaptureRoot{cache, root}), manager, id, slot);
  };
  // Each case checks the custody before any hook runs, so a refusal here changes nothing more of
  // the actor than the release already did.
  switch (row.surface_death) {
    case Death::CommonDying:
      return common_dying(manager, id, fx, slot);
    // Differs from the class 49 case only when unlent: this one refuses, while class 49 dies with
    // just the cache and effects.
    case Death::NeedsStaticWorld:
      if (unlent) return refused(NEEDS_STATIC_WORLD);
      return class49_under_custody();
    case Death::Class49:
      if (unlent) return class49(NativeGroundDeathContext(death_context::Unlent{cache, fx}), manager, id, slot);
      return class49_under_custody();
    // Only the capture root can end a captor. Under native custody the refusal text comes from the
    // profile's row, so it differs by profile.
    case Death::Captor:
      if (unlent) return refused(DIRECT_SURFACE_TERMINAL);
      if (native) return refused(row.capture_terminal_refusal);
      return captor(ops, manager, id, root, slot);
    // The reverse of the captor: only native custody carries this split, and both the unlent kinds
    // and the capture root are refused.
    case Death::Type31Split:
      if (!native) return refused(TYPE31_INLINE_SPLIT);
      return standard(ops, manager, id, split, TYPE31_SPLIT_PREFIX, slot);
    case Death::QuietType31Family:
      return standard(ops, manager, id, split, TYPE31_FAMILY_QUIET, slot);
    // Three outcomes: unlent gets the general refusal, the capture root the inline one, and native
    // custody runs the split.
    case Death::Type40Split:
      if (unlent) return refused(DIRECT_SURFACE_TERMINAL);
      if (!native) return refused(TYPE40_INLINE_SPLIT);
      return standard(ops, manager, id, split, TYPE40_SPLIT_PREFIX, slot);
    // The custody does not decide whether this death runs, only which text a failure carries.
    case Death::Type56:
      return standard(ops, manager, id, split, unlent ? TYPE56_QUIET_SURFACE : TYPE56_QUIET_DEATH, slot);
  }
  // Reached only by a value outside the listed deaths. The switch has no default, so a compiler
  // that warns about unhandled enumerators can point out a new one.
  return refused(DIRECT_SURFACE_TERMINAL);
}

// The profile's terminal death with the lent world.
SurfaceResult lent_terminal_death(const SurfaceProfileOps& ops, entity::EntityManager& manager, std::uint32_t id,
                                  const NativeGroundFrameContext& context, NativeGroundTerminalSlot& slot) {
  // The same row as in the custody route, but here the lent world, not the custody, supplies what
  // a death needs.
  const GroundProfileRow& row = *ops.row;
  const NativeGroundLentWorld& lent = context.lent_world;
  switch (row.surface_death) {
    case Death::CommonDying:
      return common_dying(manager, id, context.world_fx, slot);
    case Death::Class49: {
      // The scheduler, cache and static damage have no fallback, so all three are checked before
      // any is dereferenced below.
      if (lent.scheduler == nullptr || lent.resource_cache == nullptr || lent.static_damage == nullptr) {
        return refused(CLASS49_WITHOUT_STATIC_WORLD);
      }
      // The family table, death services and explosion sources are optional: a null pointer
      // selects the shipped set, a lent one replaces it.
      const auto& families =
          lent.families != nullptr ? *lent.families : specialized_actor_task_production::shipped_family_table();
      auto& death_services =
          lent.death_services != nullptr ? *lent.death_services : class49_terminal::shipped_class49_death_services();
      const auto& explosion_sources = lent.explosion_sources != nullptr
                                          ? *lent.explosion_sources
                                          : class49_death::shipped_explosion_source_families();
      // The lent marker counts only when the tag says a playing world came with it; under any
      // other tag the outside marker is used, whatever the field holds.
      const std::uint8_t marker = lent.tag == NativeGroundLentWorld::WITH_PLAYING
                                      ? lent.playing_marker
                                      : death_context::StaticWorld::OUTSIDE_PLAYING;
      // The cache comes from the lent world, while the clock and effects are the frame's own.
      return class49(NativeGroundDeathContext(death_context::StaticWorld{.wave_clock = context.game_tick,
                                                                         .resource_cache = *lent.resource_cache,
                                                                         .world_fx = context.world_fx,
                                                                         .static_damage = *lent.static_damage,
                                                                         .families = families,
                                                                         .scheduler = *lent.scheduler,
                                                                         .playing_world = lent.playing_world,
                                                                         .word = 0,
                                                                         .playing_marker = marker,
                                                                         .playing_flag = lent.playing_flag,
                                                                         .services = death_services,
                                                                         .explosion_sources = explosion_sources}),
                     manager, id, slot);
    }
    // No task custody goes along on this route, so the hook gets null and must do without it. The
    // two deaths share the inputs and differ only in their failure text.
    case Death::QuietType31Family:
    case Death::Type56: {
      const NativeGroundStandardDeathInputs inputs{.resource_cache = &context.resource_cache,
                                                   .world_fx = &context.world_fx,
                                                   .task_custody = nullptr,
                                                   .wave_clock = context.game_tick,
                                                   .family_slot = family_slot_of(row)};
      return standard(ops, manager, id, inputs,
                      row.surface_death == Death::Type56 ? TYPE56_QUIET_SURFACE : TYPE31_FAMILY_QUIET, slot);
    }
    // The remaining deaths depend on a custody that this route does not pass on, so they are
    // refused by name.
    case Death::Captor:
    case Death::Type40Split:
      return refused(DIRECT_SURFACE_TERMINAL);
    case Death::NeedsStaticWorld:
      return refused(NEEDS_STATIC_WORLD);
    case Death::Type31Split:
      return refused(TYPE31_INLINE_SPLIT);
  }
  return refused(DIRECT_SURFACE_TERMINAL);
}

}  // namespace

// The head for a caller that has just run the manager check on the same id. The actor is looked up
// again and a missing one is an error, but its allocation is tested only in debug builds, so
// nothing may change the actor between the check and this call.
surface::SurfaceHeadResult head_after_manager_check(entity::EntityManager& manager, std::uint32_t id,
                                                    const surface::ActorSurfaceContext& context,
                                                    bool (*allocation)(const entity::Entity&)) {
  entity::Entity* actor = manager.find_entity(id);
  if (actor == nullptr) return std::unexpected(Intro2CommonDyingBlock::allocation_unavailable());
#ifndef NDEBUG
  if (!allocation(*actor))
    qel_core::fatal_stop("a surface head after its manager check finds the allocation it checked");
#else
  (void)allocation;
#endif
  return surface::advance_actor_surface_head(*actor, context);
}

// The fields are filled by position, so their order here must follow the struct's.
NativeGroundCustodyFields custody_fields(const NativeGroundFrameContext& context) {
  return {context.custody, context.native_custody, context.capture_custody, context.scheduler_record};
}

// Reduces the head's outcome to what the rest of the pass needs. The percent is carried in every
// case, since the tail takes it and a run-out compares it with the emit threshold.
SurfaceContinuation continuation_of(const surface::SurfaceHeadOutcome& head) {
  using K = surface::SurfaceHeadOutcome::Kind;
  switch (head.kind) {
    case K::Steady:
      return {SurfaceContinuation::STEADY, head.percent};
    case K::RunningLow:
      return {SurfaceContinuation::RUNNING_LOW, head.percent};
    // Leaves the switch for the final return, so a kind not listed here would also count as run
    // out and lead to a death.
    case K::Expired:
      break;
  }
  return {SurfaceContinuation::RUN_OUT, head.percent};
}

// The terminal slot is written only if the surface runs out and the death leaves a record;
// otherwise the caller finds it as it was.
SurfaceResult run_surface_with(const SurfaceProfileOps& ops, entity::EntityManager& manager, std::uint32_t entity_id,
                               const ActorSurfaceEnvironment& environment, world_fx::WorldFx& world_fx,
                               NativeGroundTerminalSlot& terminal_slot, const NativeGroundCustodyFields& custody,
                               const resource_cache::ResourceCache& resource_cache) {
  const bool unlent =
      custody.custody == GroundCustodyKind::NoCustody || custody.custody == GroundCustodyKind::TurretCustody;
  // Only unlent frames are checked here, and before the head, which already changes the actor. The
  // failure is an allocation block, not a surface one.
  if (unlent && !ops.manager_authenticates(manager, entity_id)) {
    return std::unexpected(NativeGroundActorBlock::allocation());
  }
  // Built once, so head and tail give births the same terrain and clock.
  const world_fx::BirthContext birth = tail_birth_context(&environment.terrain, environment.wave_clock);
  const surface::ActorSurfaceContext head_context{.birth_context = birth,
                                                  .type_metadata = environment.metadata,
                                                  .terrain = environment.terrain,
                                                  .elapsed_micros = environment.elapsed_micros,
                                                  .wave_clock = environment.wave_clock,
                                                  .model_extent_raw = environment.model_height};
  // Unlent, the manager check just made covers the head's allocation check.
  const surface::SurfaceHeadResult head = unlent && ops.head_after_manager_check != nullptr
                                              ? ops.head_after_manager_check(manager, entity_id, head_context)
                                              : ops.head(manager, entity_id, head_context);
  if (!head) return surface_block(head.error());
  const SurfaceContinuation continuation = continuation_of(*head);
  // The low bit of the continuation kind says whether the tail emits, so renumbering the kinds
  // would change what is emitted. A run-out replaces this value below.
  bool emit = (continuation.kind & 1) != 0;
  if (continuation.kind == SurfaceContinuation::RUN_OUT) {
    const auto& record = environment.metadata.common_dying;
    // The order matters: the relation is released first, while the actor has not yet died, and a
    // failed release means no death.
    if (auto released = release(manager, entity_id, record.surface_release_initializer, record.surface_release_flags);
        !released) {
      return released;
    }
    if (auto died =
            surface_death(ops, manager, entity_id, environment, world_fx, terminal_slot, custody, resource_cache);
        !died) {
      return died;
    }
    // Set only after the death succeeded. The percent is the head's, measured before the release.
    emit = continuation.percent < EMIT_BELOW_PERCENT;
  }
  return tail(manager, entity_id, emit, continuation.percent, environment.model_height, birth, environment.wave_clock,
              world_fx);
}

// Picks up after a head the caller has already run: it neither checks the manager nor advances the
// head, and relies on the given continuation to belong to this actor and frame.
SurfaceResult run_lent_terminal_surface_with(const SurfaceProfileOps& ops, entity::EntityManager& manager,
                                             std::uint32_t entity_id, bool surface_release_initializer,
                                             std::uint32_t surface_release_flags, std::uint16_t model_height,
                                             SurfaceContinuation continuation, const NativeGroundFrameContext& context,
                                             NativeGroundTerminalSlot& terminal_slot) {
  bool emit = (continuation.kind & 1) != 0;
  if (continuation.kind == SurfaceContinuation::RUN_OUT) {
    if (auto released = release(manager, entity_id, surface_release_initializer, surface_release_flags); !released) {
      return released;
    }
    // The lent world is required only for a death, so a steady or low surface passes without this
    // test. It comes after the release, which therefore stands even when this fails.
    if (!context.has_lent_world() || !context.lends_world_bit()) {
      return std::unexpected(NativeGroundActorBlock::runtime(WITHOUT_LENT_WORLD));
    }
    if (auto died = lent_terminal_death(ops, manager, entity_id, context, terminal_slot); !died) return died;
    emit = continuation.percent < EMIT_BELOW_PERCENT;
  }
  // The terrain is taken afresh from the frame's cache, after any death. Without one the tail is
  // skipped and the error returned, though a death record may already be in the slot.
  const auto collision = world_fx::TerrainCollisionContext::from_current_level_cache(context.resource_cache);
  if (collision.terrain == nullptr) return std::unexpected(NativeGroundActorBlock::runtime(PARTICLE_TERRAIN_CONTEXT));
  return tail(manager, entity_id, emit, continuation.percent, model_height,
              tail_birth_context(collision.terrain, context.game_tick), context.game_tick, context.world_fx);
}

}  // namespace qel_game::native_ground_actor::world
