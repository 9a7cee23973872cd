/*
 * Answers a radial blast's questions about the targets it reaches and runs the damage, joining the
 * blast code to the scheduler, the entity store and the per-family death code. Ordinary targets go
 * through a two-step road: preflight keeps the full plan in planned_, planned_runtime_unchanged
 * checks a target against it, and commit consumes it. Live and possessed targets instead go
 * through radial::live::apply_live_target, with a small callback adapter supplying the answers
 * about deaths. Standard deaths are dispatched by route, and their dying owners or terminals are
 * handed to the scheduler. The two free functions at the end reuse the same adapter for a single
 * actor hit outside a blast.
 */
#include "qel_game/families/common/playing_radial_services.hpp"

#include <utility>

#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/native_ground_actor/impact.hpp"
#include "qel_game/families/common/radial_live.hpp"
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "qel_game/families/intro2_type8/impact.hpp"
#include "qel_game/families/native_type123/birth.hpp"
#include "qel_game/families/native_type123/impact.hpp"
#include "qel_game/families/native_type86/impact.hpp"
#include "qel_game/families/native_type86/profile.hpp"
#include "qel_game/families/native_type31/profile.hpp"
#include "qel_game/families/native_actor_capture/possession_hold.hpp"
#include "qel_game/families/ordinary_type47/hit_rules.hpp"
#include "qel_game/families/player_craft/possession/live_damage.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/scheduler/radial_custody.hpp"

namespace qel_game::playing_radial_services {

namespace {

namespace sat = specialized_actor_task_production;
namespace radial = entity::radial;
using Packet = pr::RadialDamagePacket;

// Lays the three components in 16-bit lanes, the first lowest, leaving the top 16 bits zero. Each
// goes through uint16_t first, because widening a negative int16_t directly would sign-extend and
// fill the higher lanes with ones. For example {1, -1, 2} packs to 0x0002FFFF0001.
std::uint64_t pack_velocity(const std::array<std::int16_t, 3>& v) {
  return std::uint64_t{static_cast<std::uint16_t>(v[0])} | std::uint64_t{static_cast<std::uint16_t>(v[1])} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(v[2])} << 32;
}

// The scheduler's answers in the form native checked damage asks them.
class SchedulerCallbacks final : public native_checked_damage::DynamicRadialLiveCallbacks {
 public:
  // Both arguments are borrowed, not owned, so they must outlive the adapter. Its users here build
  // it on the stack for a single call.
  SchedulerCallbacks(pr::PlayingNativeCallbacks& scheduler, sat::SpecializedActorTaskScheduler* custody)
      : scheduler_(scheduler), custody_(custody) {}
  sat::SpecializedActorTaskScheduler* capture_task_custody() override { return custody_; }
  bool before_native_actor_mutation(const entity::EntityManager& store, std::uint32_t id) override {
    return scheduler_.before_native_actor_mutation(store, id);
  }
  // The scheduler returns an optional call; only whether there is one matters here, so its
  // contents are dropped.
  bool active_terminal_call(const entity::EntityManager& store, std::uint32_t id) override {
    return scheduler_.active_terminal_call(store, id).has_value();
  }
  // A refusal from the scheduler becomes nullopt, which is a different answer from a blocked
  // death. The effects and feedback arguments are left unnamed because the scheduler's own call
  // needs only the store and the id.
  std::optional<native_checked_damage::DeathAnswer> standard_death(entity::EntityManager& store, world_fx::WorldFx&,
                                                                   std::uint32_t id, std::uint32_t, std::uint32_t,
                                                                   player_feedback::PlayerFeedbackRecord*) override {
    if (!scheduler_.standard_death(store, id)) return std::nullopt;
    return native_checked_damage::PublishedDeath{true, std::nullopt};
  }
  bool lethal_split_custody() override { return scheduler_.lethal_split_custody(); }
  // Only the source id and particle kind of the split are passed on, and the scheduler's answer is
  // returned as it stands.
  std::optional<native_checked_damage::DeathAnswer> lethal_split(entity::EntityManager& store, world_fx::WorldFx&,
                                                                 std::uint32_t id,
                                                                 const native_checked_damage::LethalSplitDeath& split) override {
    return scheduler_.lethal_split(store, id, split.source_id, split.particle_kind);
  }

 private:
  pr::PlayingNativeCallbacks& scheduler_;
  sat::SpecializedActorTaskScheduler* custody_;
};

// The possessed body without the game data: open to the blast like any
// possessed body, but its death (whose wreck burst needs the body's model)
// cannot run, so a lethal hit blocks at the body.
class PossessedWithoutGameData final : public native_checked_damage::DynamicRadialLiveCallbacks {
 public:
  // Allows the mutation for every id, as there is no scheduler behind this adapter to ask.
  bool before_native_actor_mutation(const entity::EntityManager&, std::uint32_t) override { return true; }
  std::optional<native_checked_damage::DeathAnswer> standard_death(entity::EntityManager&, world_fx::WorldFx&,
                                                                   std::uint32_t, std::uint32_t, std::uint32_t,
                                                                   player_feedback::PlayerFeedbackRecord*) override {
    // DeathAnswer is itself an expected, so the block sits inside an engaged optional. Returning a
    // bare nullopt would say that there was no answer, instead of stopping the hit with the
    // Possessed reason.
    return native_checked_damage::DeathAnswer(std::unexpected(
        native_checked_damage::DeathBlock{.reason = native_checked_damage::DynamicRadialLiveBlockReason::Possessed,
                                          .entity_type = 0,
                                          .alternate_class = std::nullopt,
                                          .text = "game data"}));
  }
};

// Folds the live result into three answers: a block becomes an error in compact form, Applied
// becomes true, and any other alternative becomes false. The longer debug text goes to last_block,
// which is written only on a block, so it keeps the latest block's text through later successes.
std::expected<bool, sat::DynamicRadialLiveBlock> live_answer(const radial::live::LiveTargetResult& result,
                                                             std::optional<std::string>& last_block) {
  if (const auto* block = std::get_if<radial::live::DynamicRadialLiveBlock>(&result)) {
    last_block = block->debug();
    return std::unexpected(block->compact());
  }
  return std::holds_alternative<radial::live::Applied>(result);
}

}  // namespace

// Two conditions must hold for the groups named in the switch: the entity carries the group's own
// record, and the scheduler has an owner for its id. The record alone is not enough.
bool ShippedPlayingRadialServices::carries_native_runtime(pr::NativeRuntimeGroup group,
                                                          const entity::Entity& entity) const {
  using G = pr::NativeRuntimeGroup;
  switch (group) {
    case G::SharedFish:
      if (!shared_fish::carries_fish_record(entity)) return false;
      break;
    case G::Flyer:
      if (!entity.flyer) return false;
      break;
    case G::Type10Family:
      if (!entity.type10_family) return false;
      break;
    case G::MainBase:
      if (!entity.main_base_runtime) return false;
      break;
    // The remaining groups have no entity-side check here and rest on the scheduler's owner alone.
    default:
      break;
  }
  // A family's runtime is carried by the owner the scheduler keeps for it.
  return scheduler_->has_owner(entity.id);
}

// Needs both a source profile for the entity in the store and a scheduler owner under its id.
bool ShippedPlayingRadialServices::class49_source(const entity::Entity& entity) const {
  return class49_death::source_profile(*store_, entity).has_value() && scheduler_->has_owner(entity.id);
}

// Builds the full plan, keeps it in planned_ for the later steps and returns a slim copy with each
// target's index, id and packed velocity. There is room for one plan only, so a second preflight
// replaces the first, and commit then works on the newer one.
std::expected<pr::DynamicRadialDamagePlan, pr::DynamicRadialUnresolved> ShippedPlayingRadialServices::preflight(
    const entity::EntityManager& store, const pr::PlayingRadialRequest& request, std::uint32_t target_id) const {
  // The craft takes the player road; a plan never holds its hull.
  const radial::PlayerHullState no_craft{};
  auto plan = radial::preflight_dynamic_radial_target(store, no_craft, request.centre_raw, request.parameters, target_id);
  if (!plan) {
    // Clears any earlier plan, so that a commit after a failed preflight finds nothing to run
    // instead of applying a stale plan.
    planned_.reset();
    return std::unexpected(plan.error());
  }
  pr::DynamicRadialDamagePlan slim;
  // The slim targets are copied out before the full plan is moved into planned_ below; afterwards
  // plan->targets could no longer be relied on.
  for (const radial::DynamicRadialTarget& t : plan->targets) {
    slim.targets.push_back({t.entity_index, t.entity_id, pack_velocity(t.velocity_raw)});
  }
  planned_ = std::move(*plan);
  return slim;
}

// Compares the entity's present radial runtime and base factory progression with the snapshot the
// plan took. The first planned target with the same id decides. Without a kept plan the answer is
// false, since there is nothing to compare against.
bool ShippedPlayingRadialServices::planned_runtime_unchanged(const pr::DynamicRadialPlanTarget& target,
                                                             const entity::Entity& entity) const {
  if (!planned_) return false;
  for (const radial::DynamicRadialTarget& t : planned_->targets) {
    if (t.entity_id != target.target_id) continue;
    return t.runtime == radial::RadialRuntimeState::of(entity) && t.base_factory == entity.base_factory_progression;
  }
  // A target absent from the kept plan has no snapshot it could differ from, so it counts as
  // unchanged.
  return true;
}

// Works from planned_, not from the slim plan or request passed in, both of which are ignored. It
// therefore relies on the preceding preflight being the one for this blast. With no kept plan it
// returns an empty result and leaves the store alone.
std::expected<pr::DynamicRadialApplied, pr::DynamicRadialUnresolved> ShippedPlayingRadialServices::commit(
    entity::EntityManager& store, const pr::PlayingRadialRequest&, const pr::DynamicRadialDamagePlan&) {
  pr::DynamicRadialApplied slim;
  if (!planned_) return slim;
  radial::PlayerHullState no_craft{};
  radial::DynamicRadialApplied applied =
      radial::commit_preflighted_dynamic_radial_damage(store, no_craft, std::move(*planned_));
  // Moving out of *planned_ leaves the optional engaged, so it must be reset here; otherwise a
  // second commit would pass the check above and run on a moved-from plan.
  planned_.reset();
  slim.accepted_targets = applied.accepted_targets;
  slim.sounds = std::move(applied.sounds);
  // Only the entity ids of the bursts survive into the slim result; the sounds and peer lists are
  // moved across whole.
  for (const radial::HiveDyingBurst& burst : applied.hive_dying_bursts) slim.hive_dying_bursts.push_back(burst.entity_id);
  slim.peer_damage = std::move(applied.peer_damage);
  slim.peer_impulses = std::move(applied.peer_impulses);
  return slim;
}

// Gives no lease, whichever owner is asked about.
std::optional<ActorLease> ShippedPlayingRadialServices::completed_visit_lease(const sat::SpecializedActorTaskOwner&) const {
  return std::nullopt;
}

// Does nothing, so the owner's velocity stays as it was.
void ShippedPlayingRadialServices::overwrite_task_velocity(sat::SpecializedActorTaskOwner&, std::uint64_t) {}

// Hits one live target with the scheduler answering through the adapter. The count is added to
// accepted, not assigned, so a caller can carry one total across several targets.
std::expected<bool, sat::DynamicRadialLiveBlock> ShippedPlayingRadialServices::apply_live_target(
    entity::EntityManager& store, std::uint32_t target_id, const pr::PlayingRadialRequest& request,
    pr::PlayingNativeCallbacks& callbacks, std::size_t& accepted) {
  SchedulerCallbacks adapted(callbacks, &callbacks.capture_task_custody());
  sat::DynamicRadialLiveOutcome outcome;
  const radial::live::LiveTargetResult result = radial::live::apply_live_target(
      store, target_id, {request.world_fx, feedback_, adapted, request.parameters, request.tick, request.centre_raw},
      outcome);
  // Added before the result is examined, so hits accepted ahead of a block still count.
  accepted += outcome.accepted_targets;
  // Checked damage retained the publications of its successes through the
  // adapter's default (nothing); every publication the target made is handed
  // to the scheduler here, blocked ones included.
  for (const sat::DynamicRadialDeathPublication& publication : outcome.death_publications) {
    callbacks.retain_death_publication(publication);
  }
  return live_answer(result, last_live_block_);
}

// Runs the same blast as apply_live_target, but with callbacks that know the possessed body. A
// death that frees the body reports it through released, which is left untouched when there was
// none.
std::expected<bool, sat::DynamicRadialLiveBlock> ShippedPlayingRadialServices::apply_possessed_target(
    entity::EntityManager& store, sat::SpecializedActorTaskScheduler& scheduler, std::uint32_t target_id,
    const pr::PlayingRadialRequest& request, const possession::live::Possession& possession,
    std::optional<possession::live::Released>& released, std::size_t& accepted) {
  // Shared by both branches below, so that counting and block reporting stay the same and only the
  // callbacks differ.
  const auto hit = [&](native_checked_damage::DynamicRadialLiveCallbacks& callbacks) {
    sat::DynamicRadialLiveOutcome outcome;
    const radial::live::LiveTargetResult result = radial::live::apply_live_target(
        store, target_id, {request.world_fx, feedback_, callbacks, request.parameters, request.tick, request.centre_raw},
        outcome);
    accepted += outcome.accepted_targets;
    return live_answer(result, last_live_block_);
  };
  if (resources_ == nullptr) {
    PossessedWithoutGameData callbacks;
    return hit(callbacks);
  }
  // A lethal blast runs the possessed body's own death, which releases it;
  // the release may clear the scheduler's slot, so the death works on a copy.
  const possession::live::Possession held = possession;
  // Declared before the context and callbacks that use it. Locals are destroyed in reverse order,
  // so the hold outlasts both of them.
  native_actor_capture::CapturePossessionHold captors(scheduler);
  possession::live::PossessedDamageContext context{.store = store,
                                                   .scheduler = scheduler,
                                                   .fx = request.world_fx,
                                                   .cache = *resources_,
                                                   .now = request.tick,
                                                   .screen = feedback_,
                                                   .captors = captors};
  possession::live::PossessedRadialCallbacks callbacks(context, held);
  // The hit must finish before take_released is asked, because the release comes from a death that
  // runs inside it. The release is passed on whatever the answer, a block included.
  auto answer = hit(callbacks);
  if (auto died = callbacks.take_released()) released = std::move(died);
  return answer;
}

// Turns the scaled blast into a packet. If scaling gives no result, a default packet is returned;
// otherwise the kind is Damage, raised to DamageWithImpulse when there is also an impulse vector.
Packet ShippedPlayingRadialServices::scale_radial_damage(const radial_damage::RadialDamageTemplate& parameters,
                                                         std::uint64_t centre_raw, std::uint64_t target_raw,
                                                         bool fall_off) const {
  const auto scaled = radial_damage::scale_radial_damage(parameters, centre_raw, target_raw, fall_off);
  if (!scaled) return {};
  Packet packet;
  packet.damage = scaled->packet;
  packet.kind = Packet::Kind::Damage;
  // The deltas are filled only together with the DamageWithImpulse kind, so a reader must check
  // the kind before using them.
  if (scaled->impulse_vector_raw) {
    packet.kind = Packet::Kind::DamageWithImpulse;
    packet.delta_x = (*scaled->impulse_vector_raw)[0];
    packet.delta_y = (*scaled->impulse_vector_raw)[1];
    packet.delta_z = (*scaled->impulse_vector_raw)[2];
  }
  return packet;
}

// Turns the blast into a player hit request and maps the outcome back. Missing player inputs block
// before the craft is looked up, so an unknown id gets NotThePlayer only when all three inputs are
// present.
pr::PlayerCheckedDamage ShippedPlayingRadialServices::apply_player_checked_damage(
    entity::EntityManager& store, const Packet& packet, std::uint32_t player_id, bool,
    const pr::PlayingRadialRequest& request) {
  using Kind = pr::PlayerCheckedDamage::Kind;
  if (player_.context == nullptr || player_.models == nullptr || player_.holds == nullptr) {
    return {Kind::Blocked, false, "PlayerHullUnavailable"};
  }
  const entity::Entity* craft = store.find_entity(player_id);
  if (craft == nullptr) return {Kind::NotThePlayer, false, {}};
  player_hit::PlayerHitRequest hit;
  // Within the inner radius the blast is a checked hit; beyond it, profiled.
  const bool inner = radial::radial_distance_raw(craft->position_raw(), request.centre_raw) <=
                     request.parameters.inner_radius_raw;
  hit.delivery = inner ? player_hit::delivery::CHECKED : player_hit::delivery::PROFILED;
  hit.target_id = player_id;
  // Only the damage part of the packet travels with the hit; its kind and deltas are not read
  // here.
  hit.packet = packet.damage;
  // The source's type and id come from the first two trailing values of the blast parameters, in
  // that order.
  hit.source_type = static_cast<std::uint32_t>(request.parameters.trailing_raw[0]);
  hit.source_id = static_cast<std::uint32_t>(request.parameters.trailing_raw[1]);
  const player_hit::PlayerCheckedDamageOutcome outcome =
      player_hit::apply_player_checked_damage(store, hit, *player_.context, *player_.models, *player_.holds);
  switch (outcome.kind) {
    case player_hit::PlayerCheckedDamageOutcome::Kind::Blocked:
      // Falls back to a plain word when the outcome is blocked but carries no block to describe
      // it.
      return {Kind::Blocked, false, outcome.block ? outcome.block->debug() : std::string("Blocked")};
    case player_hit::PlayerCheckedDamageOutcome::Kind::NotPlayer:
      return {Kind::NotThePlayer, false, {}};
    // Every other outcome kind is reported as Applied, so a new kind needs its own case if it
    // should mean something else.
    default:
      return {Kind::Applied, false, {}};
  }
}

bool run_split_standard_death(pr::StandardDeathRoute route, entity::EntityManager& store, std::uint32_t target_id,
                              const native_ground_actor::NativeGroundStandardDeathInputs& inputs,
                              native_ground_actor::impact::GroundTerminalRegistry& registry) {
  // Other routes are turned away first, because the choice below treats anything that is not
  // Type31 as Type40.
  if (route != pr::StandardDeathRoute::Type31 && route != pr::StandardDeathRoute::Type40) return false;
  const std::optional<native_ground_actor::NativeGroundStandardDeath> died =
      route == pr::StandardDeathRoute::Type31
          ? native_type31::Type31Profile::begin_standard_death(store, target_id, inputs)
          : single_type_ground::SingleTypeProfile<40>::begin_standard_death(store, target_id, inputs);
  // Nothing has been registered at this point, so a death that did not begin leaves the registry
  // untouched.
  if (!died) return false;
  bool committed = false;
  native_ground_actor::impact::register_terminal({0, 0, *died}, true, committed, registry);
  return true;
}

// Accepts the same two routes as run_split_standard_death; a route added to one must be added to
// the other, or the check and the death will disagree.
bool split_standard_death_authenticates(pr::StandardDeathRoute route, const entity::EntityManager& store,
                                        std::uint32_t target_id) {
  switch (route) {
    case pr::StandardDeathRoute::Type31:
      return native_type31::Type31Profile::manager_authenticates(store, target_id);
    case pr::StandardDeathRoute::Type40:
      return single_type_ground::SingleTypeProfile<40>::manager_authenticates(store, target_id);
    default:
      return false;
  }
}

namespace {

// The people's and the workers' own standard deaths: the family's allocation
// check, its runtime (whose lease must be current), its death and the
// scheduler's install of the dying owner, which replaces the one it had.
struct RadialWorkerDeath {
  // This struct and the two after it are compile-time policies for the templates below, each
  // supplying authenticates, runtime, death and install. A further family needs the same four
  // names.
  static bool authenticates(const entity::Entity& e) { return intro2_type8::intro2_type8_allocation_authenticates(e); }
  // Returns a reference to the entity's own runtime, so the lease check reads the current record
  // and not a copy.
  static const auto& runtime(const entity::Entity& e) { return e.intro2_type8_runtime; }
  static constexpr auto death = intro2_type8::run_intro2_type8_standard_death;
  static void install(sat::SpecializedActorTaskScheduler& scheduler, Intro2Type8Owner owner) {
    scheduler.register_intro2_type8(std::move(owner));
  }
};
struct RadialFourChoiceDeath {
  static bool authenticates(const entity::Entity& e) { return native_type86::native_type86_allocation_authenticates(e); }
  static const auto& runtime(const entity::Entity& e) { return e.type86_runtime; }
  static constexpr auto death = native_type86::impact::run_native_type86_standard_death;
  static void install(sat::SpecializedActorTaskScheduler& scheduler, Type86Owner owner) {
    scheduler.register_native_type86(std::move(owner));
  }
};
struct RadialType123Death {
  static bool authenticates(const entity::Entity& e) { return native_type123::native_type123_allocation_authenticates(e); }
  static const auto& runtime(const entity::Entity& e) { return e.type123_runtime; }
  static constexpr auto death = native_type123::impact::run_native_type123_standard_death;
  static void install(sat::SpecializedActorTaskScheduler& scheduler, Type123Owner owner) {
    scheduler.register_native_type123(std::move(owner));
  }
};

// Ties the runtime to this very actor: its allocation must name the target's id and hold the token
// the store now gives for it. A runtime left from an earlier lease of the same id matches on id
// but fails on the token.
template <class Side>
bool radial_own_death_authenticates(const entity::EntityManager& store, const entity::Entity& target) {
  const auto& runtime = Side::runtime(target);
  // The presence test must stay ahead of the two allocation checks, which dereference the runtime;
  // short-circuiting guards them.
  return Side::authenticates(target) && runtime && runtime->allocation.entity_id == target.id &&
         runtime->allocation.frame_token == store.actor_lease(target.id);
}

// Counts as run only when the death publishes its owner.
template <class Side>
bool run_radial_own_death(entity::EntityManager& store, std::uint32_t target_id, world_fx::WorldFx& fx,
                          sat::SpecializedActorTaskScheduler& scheduler) {
  auto died = Side::death(store, target_id, fx);
  // Two separate failures end here: the death gave no result, or it gave one without an owner to
  // install.
  if (!died || !died->owner) return false;
  Side::install(scheduler, std::move(*died->owner));
  return true;
}

// A gunner burnt or blasted to death: one of a cohort (the opening world's,
// or one its construction record names) dies into the common dying; any
// other by its type's standard death, its own dying owner taking it. One
// with no death to publish (already dying, a peer's) is no death.
bool run_gunner_death(entity::EntityManager& store, std::uint32_t target_id, world_fx::WorldFx& fx,
                      sat::SpecializedActorTaskScheduler& scheduler) {
  const entity::Entity* gunner = store.find_entity(target_id);
  // A missing entity is not turned away here; it skips the cohort branch and is left to the type's
  // own death below.
  if (gunner != nullptr && shared_type47::intro2_type47_cohort_runtime_authenticates(*gunner)) {
    auto published = intro2_common_dying::publish_common_dying(store, target_id, fx, false);
    // There are two layers to test, the call's success and whether it published anything. Only
    // when both hold may the owner be taken with the double dereference below.
    if (!published || !*published) return false;
    scheduler.register_intro2_common_dying(std::move(**published));
    return true;
  }
  using Kind = ordinary_type47::Type47DeathRegistration::Kind;
  // Any registration kind other than Registered counts as no death.
  return ordinary_type47::publish_and_register_type47_death(store, target_id, fx, scheduler).kind == Kind::Registered;
}

// Follows the two roads of run_gunner_death: a cohort gunner passes on its runtime alone, any
// other must satisfy its type's own check against the store.
bool gunner_death_authenticates(const entity::EntityManager& store, const entity::Entity& gunner) {
  return shared_type47::intro2_type47_cohort_runtime_authenticates(gunner) ||
         ordinary_type47::type47_standard_death_authenticates(store, gunner);
}

}  // namespace

// Sends each route to its family's death and returns true only if one ran. The routes past the
// first branch dereference fx_, so it must be set before they are used.
bool ShippedPlayingRadialServices::standard_death(pr::StandardDeathRoute route, entity::EntityManager& store,
                                                  std::uint32_t target_id, sat::SpecializedActorTaskScheduler& scheduler,
                                                  std::uint32_t tick) {
  if (route == pr::StandardDeathRoute::Type31 || route == pr::StandardDeathRoute::Type40) {
    // The split's children and the dying actor's end go to the scheduler.
    if (resources_ == nullptr) return false;
    sat::SchedulerTaskCustody custody(scheduler);
    native_ground_actor::impact::SchedulerTerminalRegistry registry(scheduler);
    // This is the only road that reads tick, which it passes on as the wave clock.
    return run_split_standard_death(
        route, store, target_id,
        {.resource_cache = resources_, .world_fx = fx_, .task_custody = &custody, .wave_clock = tick}, registry);
  }
  if (route == pr::StandardDeathRoute::Worker) return run_radial_own_death<RadialWorkerDeath>(store, target_id, *fx_, scheduler);
  if (route == pr::StandardDeathRoute::Person) {
    // The Person route covers two families, so the entity must be found first to learn its type.
    // TYPE123 takes its own death and every other type takes the four-choice one.
    const entity::Entity* target = store.find_entity(target_id);
    if (target == nullptr) return false;
    return target->entity_type == native_type123::TYPE123
               ? run_radial_own_death<RadialType123Death>(store, target_id, *fx_, scheduler)
               : run_radial_own_death<RadialFourChoiceDeath>(store, target_id, *fx_, scheduler);
  }
  if (route == pr::StandardDeathRoute::Type47) return run_gunner_death(store, target_id, *fx_, scheduler);
  // Catches every route not handled above, and Class49 too when there is no death runner.
  if (route != pr::StandardDeathRoute::Class49 || deaths_ == nullptr) return false;
  auto ran = deaths_->run_standard_exploding_death(store, *fx_, target_id, death_continuations::FramePiecesTag::Supplied,
                                                   feedback_, death_continuations::TerminalFrameForm::Playing);
  // The runner can fail outright or finish with false; both mean that no death ran.
  return ran && *ran;
}

bool ShippedPlayingRadialServices::standard_death_authenticates(pr::StandardDeathRoute route,
                                                                const entity::EntityManager& store,
                                                                const entity::Entity& target) const {
  // The flyers' and the boulders' standard deaths are not run from a blast
  // in this build.
  if (route == pr::StandardDeathRoute::Worker) return radial_own_death_authenticates<RadialWorkerDeath>(store, target);
  if (route == pr::StandardDeathRoute::Person) {
    // Must choose by the same type test as standard_death, or a target would be checked against
    // one family and killed by the other.
    return target.entity_type == native_type123::TYPE123
               ? radial_own_death_authenticates<RadialType123Death>(store, target)
               : radial_own_death_authenticates<RadialFourChoiceDeath>(store, target);
  }
  if (route == pr::StandardDeathRoute::Type47) return gunner_death_authenticates(store, target);
  // Routes not matched above end here, where only Type31 and Type40 can pass.
  return split_standard_death_authenticates(route, store, target.id);
}

namespace {

// A request that names no blast: the scheduler's answers for one actor read
// only the store and the terminal calls, of which there are none.
struct OneActorRequest {
  // Declared ahead of request because members are initialised in declaration order, and request is
  // built from it.
  radial_damage::RadialDamageTemplate no_blast{};
  pr::PlayingRadialRequest request;
  OneActorRequest(entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t tick)
      : request{.active_terminal_calls = {},
                .store = store,
                .player_world = nullptr,
                .world_fx = fx,
                .parameters = no_blast,
                .tick = tick,
                .extra_lives_unavailable = false,
                .second_flag = false,
                .centre_raw = 0} {}
};

}  // namespace

bool scheduled_native_mutation_allowed(ShippedPlayingRadialServices& services,
                                       sat::SpecializedActorTaskScheduler& scheduler, entity::EntityManager& store,
                                       world_fx::WorldFx& fx, std::uint32_t target_id,
                                       const sat::SpecializedActorTaskFamilyTable& families) {
  // The request comes first, then the callbacks, then the adapter, as each is built on the one
  // before; reverse destruction keeps each alive while the next still uses it.
  const OneActorRequest one(store, fx, 0);
  pr::PlayingNativeCallbacks callbacks(scheduler, services, one.request, families);
  SchedulerCallbacks adapted(callbacks, &scheduler);
  return native_checked_damage::prepare_native_actor_damage_mutation(store, target_id, false, adapted);
}

native_checked_damage::NativeDamageResult apply_scheduled_native_checked_damage(
    ShippedPlayingRadialServices& services, sat::SpecializedActorTaskScheduler& scheduler, entity::EntityManager& store,
    world_fx::WorldFx& fx, const native_checked_damage::NativeActorDamageRequest& request, std::uint32_t tick,
    player_feedback::PlayerFeedbackRecord* feedback, const sat::SpecializedActorTaskFamilyTable& families) {
  const OneActorRequest one(store, fx, tick);
  pr::PlayingNativeCallbacks callbacks(scheduler, services, one.request, families);
  SchedulerCallbacks adapted(callbacks, &scheduler);
  auto result = native_checked_damage::apply_native_actor_checked_damage(store, request, {fx, feedback, adapted, tick});
  // The death a hit published, blocked part-way or not, is the scheduler's to take over.
  const auto& published = result ? result->death_publication : result.error().death_publication;
  if (published) callbacks.retain_death_publication(*published);
  return result;
}

}  // namespace qel_game::playing_radial_services
