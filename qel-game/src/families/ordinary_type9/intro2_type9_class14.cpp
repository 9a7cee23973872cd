/*
 * Runs the per-tick work of people of type 9 that explode, for two task families that share one
 * exploding step interface. The intro2 family checks the person and its world strictly, advances
 * the frame timer, then either carries on the motion or runs the exploding step, landing, surface
 * pass and motion commit. The ordinary family runs timer and step on its own record and hands the
 * rest of the frame to the outer tail transaction. In both, the family tick works on a copy of the
 * held record and gives it back as successor, or gives back none to end the task.
 */
#include "qel_game/families/ordinary_type9/intro2_type9_class14.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_relation_release.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/intro2_common_dying/world.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_production.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_root_transition.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type9_class14 {

namespace {

namespace sched = specialized_actor_task_production;
using Kind = Class14TickOutcome::Kind;

constexpr sched::SpecializedActorTaskFamily C14_FAMILY = sched::SpecializedActorTaskFamily::Intro2Type9Class14;
constexpr std::uint32_t C14_PERSON_TYPE = 9;
constexpr std::uint16_t C14_PERSON_MODEL = 558;
// Bits that must be known before an intro2 tick goes on. They cover the remote bit 31, immediate
// bit 25, landed bit 23 and exploding bit 17, but not the basis bit 0x4, which becomes known when
// the landing sets it.
constexpr std::uint32_t C14_OUTER_STATE_BITS = 0x8A8E1000;
constexpr std::uint32_t C14_REMOTE_BIT = 1u << 31;
constexpr std::uint32_t C14_EXPLODING_BIT = 1u << 17;
// Read inverted: the exploding step is told to be immediate while this bit is clear.
constexpr std::uint32_t C14_IMMEDIATE_BIT = 1u << 25;
constexpr std::uint32_t C14_BASIS_BIT = 0x4;
constexpr std::uint32_t C14_LANDED_BIT = 0x800000;
constexpr std::uint32_t C14_DEFAULT_POLICY = 47;

Class14TickOutcome c14_rejected(std::string label, std::optional<ExplodingStepCode> code = std::nullopt) {
  return {Kind::Rejected, std::move(label), code};
}

// The remaining codes, Continued, Suppressed and Blocked, keep the owner, and the tick goes on to
// landing with them.
bool c14_ends_owner(ExplodingStepCode code) {
  return code == ExplodingStepCode::Completed || code == ExplodingStepCode::Dropped ||
         code == ExplodingStepCode::Failed;
}

// Widens the mask first, then clears value bits that are still unknown. With value 0x3, mask 0x1
// and bit 0x4 the mask becomes 0x5 and the value 0x5: the stray 0x2 is gone.
void c14_set_known_bit(entity::RetailStateWord& word, std::uint32_t bit) {
  word.known_mask |= bit;
  word.value = (word.value & word.known_mask) | bit;
}

// The person must come from one of the two accepted allocations, and the owner's token must equal
// the lease the store holds now. An owner left over from an earlier lease fails here even if the
// entity id still exists.
bool c14_owned(const Intro2Type9Class14Owner& owner, const entity::EntityManager& store) {
  const entity::Entity* e = store.find_entity(owner.entity_id);
  if (e == nullptr) return false;
  const bool authentic = intro2_type9::intro2_type9_allocation_authenticates(*e) ||
                         ordinary_type9_construction::ordinary_type9_native_allocation_authenticates(store, e->id);
  return authentic && owner.frame_token == store.actor_lease(owner.entity_id);
}

// The exploding person's own owner over its block. Each step retargets the
// person, runs its mover frame and its death task's clock; once the task has
// run out the person's exploding transition completes (terminal behaviour,
// tasks retired, queued for destruction).
class ShippedExplodingOwnerStep final : public ExplodingStep {
 public:
  ExplodingStepCode step(entity::EntityManager& store, MainBaseType9ExplodingProductionOwner& block,
                         const ExplodingStepContext& context) const override {
    namespace production = main_base_type9_production;
    // Production dereferences the random source in the call below, so its absence has to stop the
    // step here, with person and block untouched.
    if (context.random == nullptr) return ExplodingStepCode::Blocked;
    const production::ExplodingStepResult r = production::tick_main_base_type9_exploding_owner(
        store, block, {context.step_micros, context.global_micros, context.terrain}, *context.random);
    if (qel_core::verbose() && (r.block || r.drop)) {
      fmt::print(stderr, "Exploding person {}: {}\n", block.entity_id,
                 r.drop ? production::debug_text(*r.drop) : production::debug_text(*r.block));
    }
    using StepKind = production::ExplodingStepResult::Kind;
    switch (r.kind) {
      case StepKind::Continued: return ExplodingStepCode::Continued;
      case StepKind::TransitionSuppressed: return ExplodingStepCode::Suppressed;
      case StepKind::TransitionCompleted: return ExplodingStepCode::Completed;
      case StepKind::Blocked: return ExplodingStepCode::Blocked;
      // Leaves the switch for the shared return below, so a kind without a case of its own would
      // also count as dropped.
      case StepKind::Dropped: break;
    }
    return ExplodingStepCode::Dropped;
  }
};

// The class-14 owner's block: its copy of the lease and its receipt
// sequence. The tick's own checks leave the exploding transition nothing to
// wait for (the task's callback is closed and the flag bits it reads are
// known before the step), so no transition stays pending in it.
MainBaseType9ExplodingProductionOwner c14_block(const Intro2Type9Class14Owner& owner) {
  // Filled from the observed fields, while c14_owned checks the plain ones. The two sets have to
  // agree, or one person would be checked and another one stepped.
  return {.frame_token = owner.observed_frame_token,
          .entity_id = owner.observed_entity_id,
          .exploding_task_id = owner.observed_exploding_task_id,
          .state_word = owner.state_word,
          .phase_word = owner.phase_word};
}

// The body basis of the person's heading, pitch and roll as they stand.
hover::HoverBasis c14_basis_of_angles(const entity::Entity& person) {
  // The attitude word holds two angles. 0x00200010 passes 0x0010 as the second angle and 0x0020 as
  // the third.
  return hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(person.heading),
                                             static_cast<std::uint16_t>(person.attitude),
                                             static_cast<std::uint16_t>(person.attitude >> 16));
}

// An empty successor ends the task; in this family it goes together with a dropped outcome.
sched::FamilyTickResult c14_tick_result(std::optional<sched::SpecializedActorTaskOwner> successor,
                                        sched::CommonFamilyOutcome outcome) {
  return {std::move(successor), sched::SpecializedActorTaskProductionOutcome::make<C14_FAMILY>(std::move(outcome))};
}

// Before its explosion, a person is open to a hit while its exploding task
// is still leased to the owner: the same person, key and task.
bool c14_hit_boundary(std::span<const entity::Entity> entities, std::uint64_t lease_key, std::uint64_t frame_token,
                      std::uint32_t entity_id, actor_task_owner::ActorTaskId task_id, std::uint32_t phase_word) {
  // The intro2 tick writes this phase just before its exploding step, so hits are closed from the
  // first exploding tick on.
  if (phase_word == EXPLODING_PHASE) return false;
  const auto lease = ordinary_type9_outer_tail::outer_tail_class14_exploding_task_lease(entities, lease_key, entity_id);
  return lease && lease->entity_id == entity_id && lease->frame_token == frame_token &&
         lease->exploding_task_id == task_id;
}

}  // namespace

// Fills in what the person's type row leaves unresolved. The intro2 tick rejects a person whose
// world effects are unknown, so the row has to be stated before such a tick can advance. A table
// too short to hold index 9, or a row that differs from the level-one profile, is left as it is.
void state_person_type(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows) {
  if (rows.size() <= C14_PERSON_TYPE) return;
  entity_collision_state::EntityTypeRuntimeMetadata& m = rows[C14_PERSON_TYPE];
  if (!main_base_type9_abort::exact_level_one_type9_metadata(m)) return;
  // A value that is already known stays, even a different one; the tick then rejects with "world
  // effects profile".
  if (m.surface_effects.is_unresolved()) {
    m.surface_effects = entity_collision_state::RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known(
        PERSON_WORLD_EFFECTS);
  }
  // The cry the person's Run Away is written for, with no period; stated
  // whole, so that a half-stated record keeps what it states.
  if (m.run_away_sound_id.is_unresolved() && m.run_away_sound_period_raw.is_unresolved()) {
    m.run_away_sound_id = entity_collision_state::RetailOptional<std::uint16_t>::known(
        selected_wander_root_transition::PERSON_RUN_AWAY_SOUND);
    m.run_away_sound_period_raw = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  }
}

const ExplodingStep& shipped_exploding_step() {
  static const ShippedExplodingOwnerStep STEP;
  return STEP;
}

// Writes each plain field and its observed twin from the same lease, which gives the agreement
// that c14_block relies on. The remaining fields keep their defaults.
void register_exploding_person(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                               const Class14ExplodingTaskLease& published) {
  Intro2Type9Class14Owner owner;
  owner.frame_token = owner.observed_frame_token = published.frame_token;
  owner.entity_id = owner.observed_entity_id = published.entity_id;
  owner.exploding_task_id = owner.observed_exploding_task_id = published.exploding_task_id;
  scheduler.register_intro2_type9_class14(owner);
}

// A rejection has two weights here. Before the timer plan is stored the flag stays 0 and the
// family keeps the owner for another try; afterwards the failure path sets the flag, and the
// family ends the owner. A new check that should only delay the person belongs in the first part.
Class14TickOutcome tick_intro2_type9_class14(Intro2Type9Class14Owner& owner, entity::EntityManager& store,
                                             const Class14World& world, const ExplodingStep& exploding) {
  // Ownership, then the world the person's dying expects; nothing changes
  // before the frame timer.
  if (!c14_owned(owner, store)) return {Kind::NotOwned};
  if (owner.flag != 0) return {Kind::AlreadyCompleted};
  if (store.type_metadata.size() <= C14_PERSON_TYPE) return c14_rejected("type9");
  const entity::EntityTypeRuntimeMetadata& m = std::as_const(store.type_metadata)[C14_PERSON_TYPE];
  if (!main_base_type9_abort::exact_level_one_type9_metadata(m)) return c14_rejected("type9 profile");
  const entity_collision_state::SurfaceEffects* effects = m.surface_effects.known_value();
  if (effects == nullptr) return c14_rejected("world effects");
  if (!(*effects == PERSON_WORLD_EFFECTS)) return c14_rejected("world effects profile");
  const resource_cache::CacheLayer* level = world.cache.level_layer();
  if (level == nullptr || !level->level.terrain) return c14_rejected("terrain");
  const qel_formats::terrain::TerrainGrid& terrain = *level->level.terrain;
  // Used only by the surface pass near the end, but looked up now, so that a missing model rejects
  // the tick while the owner can still be kept.
  const qel_formats::models::ModelEntry* model = world.cache.global_model(C14_PERSON_MODEL);
  if (model == nullptr) return c14_rejected("model558");
  if (store.environment.mode != entity::LevelEnvironment::None) return c14_rejected("wind mode");
  {
    // c14_owned has already found this entity and nothing has changed the store since, so the
    // lookup can be dereferenced.
    const entity::Entity& e = *store.find_entity(owner.entity_id);
    // The mask comes before the tests of single bits: the code below reads the remote, exploding
    // and immediate bits from the value alone, which says nothing about a bit that is unknown.
    if ((e.state_flags.known_mask & C14_OUTER_STATE_BITS) != C14_OUTER_STATE_BITS) return c14_rejected("outer state");
    if ((e.state_flags.value & C14_REMOTE_BIT) != 0) return c14_rejected("local owner");
    // Rejects 2 and every odd value, so 0 and 4 pass while 1, 2 and 3 do not.
    if (e.looping_sound_attachment == 2 || (e.looping_sound_attachment & 1) != 0) {
      return c14_rejected("sound attachment");
    }
    const std::uint32_t* policy = e.effective_flags.known_value();
    if (policy == nullptr || *policy != C14_DEFAULT_POLICY) return c14_rejected("default flags");
  }
  entity::Entity& e = *store.find_entity(owner.entity_id);
  const entity_scheduler::SchedulerPrefixPlan prefix =
      entity_scheduler::plan_common_scheduler_prefix(e, world.elapsed_micros, world.fx.random);
  // A blocked plan is left unstored and the flag stays 0, so the next tick plans again from the
  // same entity.
  if (prefix.kind == entity_scheduler::SchedulerPrefixKind::Blocked) return c14_rejected("scheduler");
  entity_scheduler::store_scheduler_prefix_plan(e, prefix);
  // The plan is already stored, so the wait counts. The update flag is cleared as well, because a
  // nonzero one ends the owner on an exploding tick.
  if (prefix.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    e.attached_particles.update_flag = 0;
    return {Kind::Idle};
  }
  // This one amount drives motion, exploding step, drag and surface pass, which keeps them all on
  // the same stretch of time.
  const std::uint32_t step = prefix.step;
  // From here on a failure completes the owner.
  const auto fail = [&](std::string label, std::optional<ExplodingStepCode> code = std::nullopt) {
    // Set on the caller's record. The family tick reads it to tell an ended owner from one that is
    // merely blocked.
    owner.flag = 1;
    return c14_rejected(std::move(label), code);
  };

  // A carried corpse lets go of its carrier under the default policy.
  if (e.carrier_id) {
    e.state_flags =
        entity_relation_release::relation_release_state_word_after(e.state_flags.value, e.state_flags.known_mask,
                                                                   C14_DEFAULT_POLICY);
    e.carrier_id.reset();
  }

  // Not exploding yet: only the motion is carried on. The phase word stays as it was, so the
  // person can still be open to a hit.
  if ((e.state_flags.value & C14_EXPLODING_BIT) == 0) {
    if (auto committed = intro2_common_dying::world::commit_motion(e, step); !committed) return fail("master motion");
    return {Kind::Advanced};
  }

  if (e.attached_particles.update_flag != 0) return fail("callback B2");
  // Only the low 16 bits of the attached mass count. The mass has to be set before the step and
  // the landing, since the drag below reads it from the person.
  e.mass = ordinary_type9_outer_tail::class14_frame_word(static_cast<std::uint16_t>(e.attached_particles.attached_mass));
  // The person explodes from its first exploding tick on; the owner's step
  // runs again every tick after until it ends.
  owner.phase_word = EXPLODING_PHASE;
  // The step works on a temporary block, and of its changes only the state word returns to the
  // owner. It is copied back before the test for the end, so the record holds it in either case.
  MainBaseType9ExplodingProductionOwner block = c14_block(owner);
  const ExplodingStepCode code =
      exploding.step(store, block,
                     {.immediate = (e.state_flags.value & C14_IMMEDIATE_BIT) == 0,
                      .step_micros = step,
                      .world_flag = world.world_flag,
                      .global_micros = world.elapsed_micros,
                      .terrain = &terrain,
                      .random = &world.fx.random});
  owner.state_word = block.state_word;
  // A completed explosion leaves by the failure path too. The outcome is then Rejected, and the
  // code it carries is what tells a finished explosion from a broken one.
  if (c14_ends_owner(code)) return fail("exploding owner", code);

  // Looked up afresh, since the step was given the store to change and the earlier reference need
  // not hold after it.
  entity::Entity& person = *store.find_entity(owner.entity_id);
  // Landing: the body basis of its angles, the velocity under gravity and
  // drag, the height of the ground beneath it.
  person.body_basis = c14_basis_of_angles(person);
  c14_set_known_bit(person.state_flags, C14_BASIS_BIT);
  hover::RawVelocity velocity = entity::raw_velocity(person);
  entity::apply_type13_common_environment_raw(velocity, step, person.mass, false, store.environment.air_drag);
  entity::RawPosition at = entity::raw_position(person);
  // Only the height is replaced; x and z stay where the step left them.
  at.y = terrain.bilinear_height_raw(at.x, at.z);
  // Packs x into bits 0 to 15, height into 16 to 31 and z into 32 to 47. The cast keeps a negative
  // height inside its field: x 0x8C00, height -2 and z 0x7E00 give 0x7E00FFFE8C00, where a
  // sign-extended height would overwrite z.
  person.set_motion_raw(std::uint64_t{at.x} | std::uint64_t{static_cast<std::uint16_t>(at.y)} << 16 |
                            std::uint64_t{at.z} << 32,
                        entity::pack_raw_velocity(velocity));
  c14_set_known_bit(person.state_flags, C14_LANDED_BIT);

  // The extent is the high half of the word: 0x00400010 gives 0x0040.
  const std::uint16_t extent = static_cast<std::uint16_t>(model->plane_info >> 16);
  if (auto surfaced = intro2_common_dying::world::run_surface(
          person, m, static_cast<std::int32_t>(terrain.header_word()), extent, step, world.wave_clock,
          world_fx::BirthContext::over_terrain(terrain, static_cast<std::int32_t>(world.wave_clock)), world.fx);
      !surfaced) {
    // The code passed on here is never one that ends the owner, so the family's report names this
    // label as the cause.
    return fail("dying surface", code);
  }
  // Comes last, so the commit starts from the grounded position and the dragged velocity written
  // above.
  if (auto committed = intro2_common_dying::world::commit_motion(person, step); !committed) {
    return fail("master motion", code);
  }
  return {Kind::Advanced, {}, code};
}

sched::SpecializedActorTaskFamily Intro2Type9Class14Family::family() const { return C14_FAMILY; }

bool Intro2Type9Class14Family::completed_boundary(const sched::SpecializedActorTaskOwner& owner,
                                                  const entity::EntityManager& store) const {
  // Null for an owner of another family, which then counts as closed to hits.
  const auto* record = owner.get_if<C14_FAMILY>();
  return record != nullptr &&
         record->completed_hit_boundary(store.entities(), store.actor_lease(record->entity_id));
}

sched::FamilyTickResult Intro2Type9Class14Family::tick(entity::EntityManager& store,
                                                       sched::SpecializedActorTaskOwner&& owner,
                                                       sched::FamilyTickContext& context) const {
  const std::uint32_t id = owner.entity_id();
  const auto* held = owner.get_if<C14_FAMILY>();
  if (held == nullptr) return c14_tick_result(std::nullopt, sched::CommonFamilyOutcome::dropped(id));
  if (context.resource_cache == nullptr || context.world_fx == nullptr) {
    // Without cache or effects there is no world to tick in. The owner goes back unchanged and
    // waits.
    return c14_tick_result(std::move(owner), sched::CommonFamilyOutcome::waiting(id));
  }
  // The tick changes this copy, and each branch that keeps the owner wraps the copy as successor.
  // Returning the owner passed in would lose the new phase, state word and flag.
  Intro2Type9Class14Owner record = *held;
  const Class14World world{*context.resource_cache, *context.world_fx, context.frame_micros, context.tick, 0};
  const Class14TickOutcome o = tick_intro2_type9_class14(record, store, world, *exploding_);
  switch (o.kind) {
    case Kind::NotOwned:
    case Kind::AlreadyCompleted:
      return c14_tick_result(std::nullopt, sched::CommonFamilyOutcome::dropped(id));
    case Kind::Idle:
      return c14_tick_result(sched::SpecializedActorTaskOwner::make<C14_FAMILY>(record),
                             sched::CommonFamilyOutcome::waiting(id));
    case Kind::Advanced:
      return c14_tick_result(sched::SpecializedActorTaskOwner::make<C14_FAMILY>(record),
                             sched::CommonFamilyOutcome::advanced(id));
    case Kind::Rejected:
      break;
  }
  if (record.flag != 0) {
    // The explosion is over (or its step failed): the owner ends.
    if (qel_core::verbose() && o.exploding != ExplodingStepCode::Completed) {
      fmt::print(stderr, "Exploding person {}: class-14 owner ended: {}\n", id, o.label);
    }
    return c14_tick_result(std::nullopt, sched::CommonFamilyOutcome::dropped(id));
  }
  // Rejected with the flag still 0: the owner is kept and all checks run again next tick, so
  // terrain that is not there yet only delays the person.
  return c14_tick_result(sched::SpecializedActorTaskOwner::make<C14_FAMILY>(record),
                         sched::CommonFamilyOutcome::blocked(id, o.label, false));
}

const Intro2Type9Class14Family& shipped_intro2_type9_class14_family() {
  static const Intro2Type9Class14Family FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

// --- the ordinary class-14 family ---------------------------------------------

namespace {

constexpr sched::SpecializedActorTaskFamily C14_ORDINARY_FAMILY = sched::SpecializedActorTaskFamily::OrdinaryType9Class14;

// The family is a template argument of the outcome, so this family needs its own helper beside
// c14_tick_result.
sched::FamilyTickResult c14_ordinary_result(std::optional<sched::SpecializedActorTaskOwner> successor,
                                            sched::CommonFamilyOutcome outcome) {
  return {std::move(successor),
          sched::SpecializedActorTaskProductionOutcome::make<C14_ORDINARY_FAMILY>(std::move(outcome))};
}

}  // namespace

// Unlike the intro2 tick, this one makes no ownership or profile checks of its own. The caller
// must make sure the person is in the store, because the lookup after the timer is dereferenced.
// The step changes the owner directly, so its phase and any pending transition last into the next
// tick.
OrdinaryClass14StepOutcome step_ordinary_type9_class14(MainBaseType9ExplodingProductionOwner& owner,
                                                       entity::EntityManager& store, const Class14World& world,
                                                       std::uint32_t frame_stamp, const ExplodingStep& exploding) {
  namespace ot = ordinary_type9_outer_tail;
  using StepKind = OrdinaryClass14StepOutcome::Kind;
  // Copied before the step runs, so that timer and tail work under the same key and id even though
  // the step may write to the owner.
  const std::uint64_t key = owner.frame_token;
  const std::uint32_t id = owner.entity_id;
  const ot::Class14SchedulerPrefix prefix =
      ot::apply_class14_scheduler_prefix(store, key, id, world.elapsed_micros, world.fx.random);
  if (prefix.kind == ot::Class14SchedulerPrefix::Kind::Blocked) return {StepKind::Blocked};
  if (prefix.kind == ot::Class14SchedulerPrefix::Kind::Idle) return {StepKind::Idle};

  // The exploding owner works on the owner record itself.
  const bool immediate = (store.find_entity(id)->state_flags.value & C14_IMMEDIATE_BIT) == 0;
  const resource_cache::CacheLayer* level = world.cache.level_layer();
  // Missing terrain does not stop this tick: the step receives a null pointer and the tail no
  // birth context.
  const qel_formats::terrain::TerrainGrid* terrain =
      level != nullptr && level->level.terrain ? &*level->level.terrain : nullptr;
  const ExplodingStepCode code = exploding.step(store, owner,
                                                {.immediate = immediate,
                                                 .step_micros = prefix.amount,
                                                 .world_flag = world.world_flag,
                                                 .global_micros = world.elapsed_micros,
                                                 .terrain = terrain,
                                                 .random = &world.fx.random});
  // Completed is not in this test: the person still gets its tail for this frame, and the caller
  // ends the owner afterwards.
  if (code == ExplodingStepCode::Dropped || code == ExplodingStepCode::Failed) return {StepKind::Ended, code};

  // The tail starts from the basis of the person's angles as the step left them.
  if (entity::Entity* person = store.find_entity(id); person != nullptr && person->body_basis) {
    person->body_basis = c14_basis_of_angles(*person);
  }
  // The step's code travels with a refusal, because the caller treats a refused tail differently
  // once the explosion is complete.
  auto started = ot::start_class14_suffix_transaction(store, key, id, world.cache, frame_stamp, prefix.amount);
  if (!started) return {StepKind::SuffixRefused, code, started.error()};
  // The bubbles of the tail rise over the level's terrain.
  std::optional<world_fx::BirthContext> birth;
  if (terrain != nullptr) {
    birth = world_fx::BirthContext::over_terrain(*terrain, static_cast<std::int32_t>(world.wave_clock));
  }
  // The started transaction is moved in and used up here. The birth context is passed by pointer,
  // so the optional above has to outlive this call.
  const ot::OrdinaryType9OuterTailCustody custody = ot::drive_outer_tail_transaction(
      store, key, id, std::move(*started), frame_stamp, {}, birth ? &*birth : nullptr, world.fx);
  return {StepKind::Driven, code, std::nullopt, custody.tag};
}

sched::SpecializedActorTaskFamily OrdinaryType9Class14Family::family() const { return C14_ORDINARY_FAMILY; }

bool OrdinaryType9Class14Family::completed_boundary(const sched::SpecializedActorTaskOwner& owner,
                                                    const entity::EntityManager& store) const {
  const auto* record = owner.get_if<C14_ORDINARY_FAMILY>();
  // A transition the exploding step still has to complete keeps hits off.
  return record != nullptr && !record->pending_transition &&
         c14_hit_boundary(store.entities(), store.actor_lease(record->entity_id), record->frame_token,
                          record->entity_id, record->exploding_task_id, record->phase_word);
}

// Changes the record in place and reports whether to keep it. The keep flag decides, not the
// outcome: a blocked or waiting record is kept, and a person that is gone, an ended step or a
// completed explosion gives it up.
ExplodingOwnerTick tick_exploding_owner_record(MainBaseType9ExplodingProductionOwner& record,
                                              entity::EntityManager& store, sched::FamilyTickContext& context,
                                              const ExplodingStep& exploding) {
  using StepKind = OrdinaryClass14StepOutcome::Kind;
  const std::uint32_t id = record.entity_id;
  if (context.resource_cache == nullptr || context.world_fx == nullptr) {
    return {true, sched::CommonFamilyOutcome::waiting(id)};
  }
  // A person gone from the store has nothing left to explode.
  if (store.find_entity(id) == nullptr) return {false, sched::CommonFamilyOutcome::dropped(id)};
  const Class14World world{*context.resource_cache, *context.world_fx, context.frame_micros, context.tick, 0};
  const OrdinaryClass14StepOutcome o = step_ordinary_type9_class14(record, store, world, context.tick, exploding);
  switch (o.kind) {
    case StepKind::Blocked:
      return {true, sched::CommonFamilyOutcome::blocked(id, "class14 frame timer", false)};
    case StepKind::Idle:
      return {true, sched::CommonFamilyOutcome::waiting(id)};
    case StepKind::SuffixRefused:
      // A completed explosion ends the owner even when the tail was refused; with any other code
      // the refusal blocks and the record is tried again.
      if (o.exploding == ExplodingStepCode::Completed) break;
      return {true, sched::CommonFamilyOutcome::blocked(
                        id, fmt::format("class14 suffix {}", static_cast<int>(*o.refusal)), true)};
    case StepKind::Ended:
    case StepKind::Driven:
      break;
  }
  // Ended comes only from Dropped or Failed and carries that code, so the dereference in the
  // report has a value to read.
  if (o.exploding == ExplodingStepCode::Completed || o.kind == StepKind::Ended) {
    if (qel_core::verbose() && o.exploding != ExplodingStepCode::Completed) {
      fmt::print(stderr, "Exploding person {}: class-14 owner ended: exploding step {}\n", id,
                 static_cast<int>(*o.exploding));
    }
    return {false, sched::CommonFamilyOutcome::dropped(id)};
  }
  return {true, sched::CommonFamilyOutcome::advanced(id)};
}

sched::FamilyTickResult OrdinaryType9Class14Family::tick(entity::EntityManager& store,
                                                         sched::SpecializedActorTaskOwner&& owner,
                                                         sched::FamilyTickContext& context) const {
  const std::uint32_t id = owner.entity_id();
  const auto* held = owner.get_if<C14_ORDINARY_FAMILY>();
  if (held == nullptr) return c14_ordinary_result(std::nullopt, sched::CommonFamilyOutcome::dropped(id));
  MainBaseType9ExplodingProductionOwner record = *held;
  ExplodingOwnerTick ticked = tick_exploding_owner_record(record, store, context, *exploding_);
  // The copy is discarded together with whatever the step wrote to it; a kept one becomes the
  // successor below.
  if (!ticked.keep) return c14_ordinary_result(std::nullopt, std::move(ticked.outcome));
  return c14_ordinary_result(sched::SpecializedActorTaskOwner::make<C14_ORDINARY_FAMILY>(record),
                             std::move(ticked.outcome));
}

const OrdinaryType9Class14Family& shipped_ordinary_type9_class14_family() {
  static const OrdinaryType9Class14Family FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::intro2_type9_class14

namespace qel_game {

// Defined in this source because the shared test has internal linkage. A set flag closes the
// person to hits before the lease is looked up at all.
bool Intro2Type9Class14Owner::completed_hit_boundary(std::span<const entity::Entity> entities,
                                                     std::uint64_t lease_key) const {
  return flag == 0 && intro2_type9_class14::c14_hit_boundary(entities, lease_key, frame_token, entity_id,
                                                             exploding_task_id, phase_word);
}

}  // namespace qel_game
