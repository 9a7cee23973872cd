/*
 * Carries out a ground actor's contact with a static object: the actor may sound, turn round, and
 * crush or wreck the object, is then pushed out of it, and the impact can hurt both. apply_contact
 * runs the numbered steps in order and raises the caller's flag before each one with a lasting
 * effect. Later steps look the actor up by id again instead of trusting an address from before.
 * deliver_contact_impact ends the chain, working from the velocities stored in the applied result,
 * and hands a death to the scheduler whether the damage call succeeds or fails.
 */
#include <algorithm>
#include <concepts>
#include <limits>
#include <type_traits>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/families/common/native_ground_actor/world.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_damage_decision.hpp"
#include "qel_game/world_fx/static_damage_outcome.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_ground_actor::contact {

namespace {

namespace fm = qel_formats::fixed_math;
using ContactTaskFamily = actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

std::unexpected<NativeGroundContactBlock> contact_failure(std::string_view text) {
  return std::unexpected(NativeGroundContactBlock::runtime(text));
}

// Reads three signed words from the low 48 bits and ignores the top 16. For example
// 0x0000'0001'FFFF'0100 gives 256, -1 and 1.
std::array<std::int16_t, 3> unpack_contact_words(std::uint64_t packed) {
  return {static_cast<std::int16_t>(packed & 0xFFFF), static_cast<std::int16_t>((packed >> 16) & 0xFFFF),
          static_cast<std::int16_t>((packed >> 32) & 0xFFFF)};
}
// Each word goes through its unsigned type first: a -1 widened directly would be sign-extended and
// fill the words above it with ones. The top 16 bits come out zero.
std::uint64_t pack_contact_words(const std::array<std::int16_t, 3>& w) {
  return std::uint64_t{static_cast<std::uint16_t>(w[0])} | std::uint64_t{static_cast<std::uint16_t>(w[1])} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(w[2])} << 32;
}
std::array<std::uint16_t, 3> contact_words_unsigned(const std::array<std::int16_t, 3>& w) {
  return {static_cast<std::uint16_t>(w[0]), static_cast<std::uint16_t>(w[1]), static_cast<std::uint16_t>(w[2])};
}

// The retail class bits a type's actor must carry to take a static contact.
bool contact_class_bits_fit(std::uint32_t type, std::uint32_t bits) {
  // These are comparisons of the whole value, not tests of single bits: a type 107 actor with
  // 0x100C is refused although it carries all the bits of both accepted values.
  if (type == 3 || type == 27) return bits == 8192;
  if (type == 107 || type == 121) return bits == 0x1004 || bits == 8;
  return bits == 8;
}

// The identities contact application accepts (step 9); the boulder styles
// and type 27's resting identity are admitted by type.
bool contact_style_applies(std::uint32_t identity, std::uint32_t type) {
  static constexpr std::uint32_t ACCEPTED[] = {
      0x4C7150, 0x4C7198, 0x4C71E0, 0x4C7420, 0x4C74F8, 0x4C7618, 0x4C7660, 0x4C76F0, 0x4C7738, 0x4C7930, 0x4C7978,
      0x4C79C0, 0x4C7A50, 0x4C7A98, 0x4C7AE0, 0x4C7B28, 0x4C7B70, 0x4C7BB8, 0x4C7C00, 0x4C7C48, 0x4C7C90, 0x4C7CD8,
      0x4C7E88, 0x4C7ED0, 0x4C7FF0, 0x4C8038, 0x4C8080, 0x4C80C8, 0x4C8110, 0x4C8158, 0x4C8230};
  if (std::ranges::find(ACCEPTED, identity) != std::end(ACCEPTED)) return true;
  if (identity == 0x4C73D8) return type == 27;
  if (identity == BOULDER_ROLLING_IDENTITY || identity == BOULDER_RESTING_IDENTITY) return type == 3 || type == 27;
  return false;
}

template <ContactTaskFamily Family>
bool write_wander_state(actor_task_dispatcher::ActorTaskRuntime& task,
                        const wander_near_location::WanderNearPrivateState& state) {
  // Null when the task belongs to another family. That lets the caller try one family after
  // another and stop at the first that takes the state.
  auto* held = task.template get_if<Family>();
  if (held == nullptr) return false;
  held->private_state = state;
  return true;
}

// Writes the turned wander state back where the primary task's family keeps
// it. The contact comes between the actor's ticks, outside any visit of the
// task, and the write is no visit either: it leaves the task as open to its
// next tick as it found it.
void write_back_wander_state(entity::Entity& actor, const wander_near_location::WanderNearPrivateState& state) {
  // An empty primary slot leaves the task null, which ends in the fatal stop below just like an
  // unlisted family.
  const std::optional<actor_task_owner::ActorTaskId> id = actor.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  actor_task_dispatcher::ActorTaskRuntime* task = id ? actor.actor_tasks.state_mut(*id) : nullptr;
  // The ordinary type-9 wander and the mobbing approach keep no wander
  // state: their turn lives in the drive alone.
  const bool written = task != nullptr && (task->family() == ContactTaskFamily::OrdinaryType9Wander ||
                                           task->family() == ContactTaskFamily::MobbingApproach ||
                                           write_wander_state<ContactTaskFamily::CapturePeoplePursuit>(*task, state) ||
                                           write_wander_state<ContactTaskFamily::FishTargetRoute>(*task, state) ||
                                           write_wander_state<ContactTaskFamily::CapturePeopleFollowing>(*task, state) ||
                                           write_wander_state<ContactTaskFamily::ChaseTarget>(*task, state) ||
                                           write_wander_state<ContactTaskFamily::FollowBeaconsFollowing>(*task, state) ||
                                           write_wander_state<ContactTaskFamily::RunAway>(*task, state) ||
                                           write_wander_state<ContactTaskFamily::SharedRetarget>(*task, state) ||
                                           write_wander_state<ContactTaskFamily::DefecateMorbexWander>(*task, state));
  // Stopping here keeps the task and the drive from disagreeing: the caller reverses the drive
  // only after this write, so nothing has been turned yet.
  if (!written) qel_core::fatal_stop("preflight retains exact task family");
}

// The death the checked damage runs when the contact's impact is lethal.
template <bool Split>
struct StaticContactDeath {
  using Publication = GroundDeath;
  using Block = NativeStaticActorDeathBlock;
  // Fixed at compile time, while the hook is a run-time pointer; deliver_contact_impact picks the
  // instance that agrees with the hook.
  static constexpr bool LETHAL_SPLIT = Split;

  // All three pointers are borrowed from the caller of the damage, so this object must not outlive
  // that one call.
  const NativeStaticContactHooks* hooks = nullptr;
  NativeContactWorld* world = nullptr;
  const PlayingStaticWorld* playing = nullptr;
  std::uint32_t entity_id = 0;

  // Reports nothing as missing up front; an absent publish hook shows only when the death is run,
  // as a block.
  std::optional<std::string_view> missing_death_context(const entity::Entity&, bool) const { return std::nullopt; }

  GroundDeathResult operator()(entity::EntityManager& manager, world_fx::WorldFx& fx, lacd::LiveActorDamageRequest*,
                               const lacd::LiveActorDeathRequest& request) const {
    StaticContactDeathWorld death_world{.cache = world->cache,
                                        .static_damage = world->static_damage,
                                        .scheduler = world->scheduler,
                                        .fx = fx,
                                        .further = world->further,
                                        .playing = playing,
                                        .presentation_time = world->presentation_time,
                                        .families = world->families};
    // Needs both a split request and a split hook. If either is lacking, the death goes on to the
    // ordinary publication below.
    if (const auto* split = std::get_if<lacd::LethalSplitDeath>(&request); split != nullptr && hooks->lethal_split) {
      // The contact's own impact: the actor is its own source, on channel 1.
      return hooks->lethal_split(death_world, manager, entity_id, entity_id, STATIC_SPLIT_BYTE);
    }
    if (hooks->publish_death == nullptr) return std::unexpected(Block::runtime("static contact death"));
    return hooks->publish_death(death_world, manager, entity_id);
  }
};

template <bool Split>
lacd::DamageResultOf<StaticContactDeath<Split>> damage_contact_actor(NativeContactWorld& world, std::uint32_t id,
                                                                     const NativeStaticContactHooks& hooks,
                                                                     const PlayingStaticWorld* playing,
                                                                     std::int32_t impact) {
  // The impact fills the first slot of the packet and the second stays zero. Source and target are
  // the same id, so the actor counts as hurt by itself.
  lacd::LiveActorDamageRequest request{
      .packet = damage::DamagePacket{{1, 0}, {impact, 0}},
      .source_type = hooks.entity_type,
      .source_id = id,
      .target_id = id,
  };
  return lacd::apply_live_actor_checked_damage_with_split(world.manager, world.fx, request,
                                                          StaticContactDeath<Split>{&hooks, &world, playing, id});
}

// A death the checked damage published goes to the scheduler, whatever came after.
void register_contact_death(NativeContactWorld& world, const std::optional<GroundDeath>& publication) {
  // Most contacts kill nobody: without a publication the scheduler is not touched.
  if (!publication) return;
  impact::SchedulerTerminalRegistry registry(world.scheduler);
  bool unused = false;
  // The registration takes a whole damage outcome, so the death is wrapped in one whose other
  // fields keep their defaults. The flag it hands back is not needed here.
  impact::register_terminal(StaticActorDamageOutcome{.death_publication = publication}, false, unused, registry);
}

}  // namespace

StaticContactResponse respond_to_static_contact(entity::Entity& body, const StaticModelContact& contact) {
  StaticContactResponse r;
  // Before and after start out equal. The response then changes only the after copies in place, so
  // the difference between the pairs is exactly what the contact did.
  r.position_before = r.position_after = unpack_contact_words(body.position_raw());
  r.velocity_before = r.velocity_after = unpack_contact_words(body.velocity_raw());
  static_contact::apply_contact_response_raw(r.position_after, r.velocity_after, contact);
  // Position and velocity are stored in one call, and both are written even when the response left
  // them as they were.
  body.set_motion_raw(pack_contact_words(r.position_after), pack_contact_words(r.velocity_after));
  return r;
}

// Squares the change of velocity on each axis, divides the sum by 128 and multiplies by the mass.
// A change of 256 on one axis with mass 100 gives 65536 >> 7 = 512, then 51200.
std::int64_t impact_energy_raw(const std::array<std::int16_t, 3>& before, const std::array<std::int16_t, 3>& after,
                               std::uint16_t mass) {
  // Three squares of 16-bit differences pass 2^32: the product is computed
  // wide, where the first release wrapped.
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t d = std::int64_t{before[i]} - std::int64_t{after[i]};
    sum += d * d;
  }
  // The shift comes before the product, so a sum below 128 counts as zero whatever the mass: a
  // change of 11 on one axis gives 121 and is lost. At the extremes the product stays near 6.6e12,
  // well inside 64 bits.
  return (sum >> 7) * mass;
}

// Divides the energy by 1024, so anything below that does no damage; the 51200 of mass 100 stopped
// from 256 becomes 50.
std::int32_t impact_damage_raw(const std::array<std::int16_t, 3>& before, const std::array<std::int16_t, 3>& after,
                               std::uint16_t mass) {
  const std::int64_t impact = impact_energy_raw(before, after, mass) >> 10;
  // The largest energies still give about 6.4e9 after the shift, more than 32 bits hold. They are
  // capped, since a plain cast could turn them into a negative damage.
  return static_cast<std::int32_t>(std::min<std::int64_t>(impact, std::numeric_limits<std::int32_t>::max()));
}

std::array<std::uint16_t, 2> contact_retarget_raw(std::uint16_t x_raw, std::uint16_t z_raw,
                                                  qel_formats::world_random::WorldRandom& random) {
  // Both draws come from a shared generator: the first belongs to x and the second to z. Swapping
  // them, or drawing more or fewer, changes every later random result.
  const std::uint32_t r1 = random.next();
  const std::uint32_t r2 = random.next();
  // The shift keeps the top ten bits, 0 to 1023, so each coordinate moves by -512 to 511 raw. The
  // sum wraps at 16 bits: x 100 with a draw of 0 gives 65124, which is -412 as a signed word.
  return {static_cast<std::uint16_t>(x_raw + (r1 >> 22) - 512), static_cast<std::uint16_t>(z_raw + (r2 >> 22) - 512)};
}

// Works the turn out without touching the actor; only the random generator moves on. The caller
// does all the writing from the returned plan.
std::optional<StaticDirectionTurn> plan_static_direction_turn(
    const wander_near_location::WanderNearPrivateState& state,
    const entity::RetailOptional<entity::SubAPropulsionRuntime>& drive, std::uint16_t x_raw, std::uint16_t z_raw,
    bool sub_g, qel_formats::world_random::WorldRandom& random) {
  // Leaves before the random draws, so a refused plan does not shift the random sequence.
  if (drive.is_unresolved()) return std::nullopt;
  const std::array<std::uint16_t, 2> target = contact_retarget_raw(x_raw, z_raw, random);
  StaticDirectionTurn turn{.state = state};
  turn.state.direction = fm::wrap_neg(state.direction);
  turn.state.reversal_timer_ms = 2500;
  // Only x and z get a new target; the middle word keeps the value from the old state.
  turn.state.target_position_raw[0] = static_cast<std::int16_t>(target[0]);
  turn.state.target_position_raw[2] = static_cast<std::int16_t>(target[1]);
  turn.direction_multiplier = turn.state.direction;
  // Asks about the direction before the turn: an actor that went with 1 now goes with -1 and needs
  // the reverse, one that went with -1 does not.
  if (sub_g) turn.sub_g_reverse = state.direction == 1;
  return turn;
}

void turn_static_direction(entity::Entity& actor, const entity_collision_state::CommonMoverComponentTopology& topology,
                           const wander_near_location::WanderNearPrivateState& state,
                           const StaticContactFamilies& families, qel_formats::world_random::WorldRandom& random) {
  // The packed position holds x in the low word and z in the third, so the shift by 32 steps over
  // the height.
  const std::uint64_t at = actor.position_raw();
  const std::optional<StaticDirectionTurn> turn =
      plan_static_direction_turn(state, actor.propulsion_runtime, static_cast<std::uint16_t>(at),
                                 static_cast<std::uint16_t>(at >> 32), topology.sub_g, random);
  // apply_contact lets only constructed, unconstructed or absent drives come this far, so a
  // missing plan means that its check and this one disagree.
  if (!turn) qel_core::fatal_stop("authenticated no-I native static direction hook");
  write_back_wander_state(actor, turn->state);
  // Two things can be lacking: a known value, and a drive inside it. An actor known to have no
  // drive turns through its task state alone.
  if (auto* drive = actor.propulsion_runtime.known_value(); drive != nullptr && drive->has_value()) {
    (*drive)->direction_multiplier = static_cast<float>(turn->direction_multiplier);
  }
  // The caller has already asked whether the actor has this runtime; a refusal now comes after the
  // task and drive were turned, so it cannot be handed back as a plain block.
  if (topology.sub_g && !families.set_sub_g_reverse(actor, turn->sub_g_reverse)) {
    qel_core::fatal_stop("preflight native Sub-G");
  }
  // The heading comes back on the 16-bit angle grid.
  actor.heading = world::stored_heading(world::heading_word(actor.heading));
}

std::expected<std::optional<StaticDamageOutcome>, NativeGroundContactBlock> deliver_static(NativeContactWorld& world,
                                                                                           std::uint16_t cell,
                                                                                           std::int32_t damage) {
  return deliver_static_to(world.cache, world.static_damage, world.fx, cell, damage);
}

// Has three results: a block, an empty optional when the cell holds no target, and the outcome of
// the hit. An empty cell is no failure, and callers carry on after it.
std::expected<std::optional<StaticDamageOutcome>, NativeGroundContactBlock> deliver_static_to(
    resource_cache::ResourceCache& cache, static_damage::StaticDamageScheduler& static_damage, world_fx::WorldFx& fx,
    std::uint16_t cell, std::int32_t damage) {
  const auto target = static_damage_live::resolve_current_static_damage_target(cache, cell);
  if (!target) return std::unexpected(NativeGroundContactBlock{contact_block::StaticLookup{target.error()}});
  if (!*target) return std::optional<StaticDamageOutcome>{};
  const std::uint32_t kind = (*target)->state.kind_index;
  // A kind without an admitted row is refused before anything is submitted, so this block leaves
  // the object unhurt.
  const std::optional<static_damage::AdmittedStaticRow> row = static_damage::admitted_static_catalog(kind);
  if (!row) return std::unexpected(NativeGroundContactBlock{contact_block::UnsupportedStaticKind{kind}});
  StaticDamageOutcome outcome = static_damage::submit_bounded_static_hit(static_damage, **target, *row, damage, fx.random);
  // Runs on the outcome before it is moved into the result. The hit has been submitted by now and
  // a block from here does not take it back, which is why callers set their flag before
  // delivering.
  auto burned = static_damage::apply_immediate_static_damage_outcome(outcome, cache, fx);
  if (!burned) return std::unexpected(NativeGroundContactBlock{contact_block::StaticBurn{std::move(burned.error())}});
  return std::optional<StaticDamageOutcome>{std::move(outcome)};
}

// The committed flag is only ever raised here, never cleared, so the caller has to start it at
// false. When a block comes back, the flag tells whether the world may already have changed.
std::expected<NativeGroundContactApplied, NativeGroundContactBlock> apply_contact(
    NativeContactWorld& world, std::uint32_t entity_id, const NativeStaticContactHooks& hooks,
    const StaticModelContact& contact, const PlayingStaticWorld* playing, bool& committed) {
  const std::uint32_t type = hooks.entity_type;
  // 1-2: the type's metadata and record.
  const entity::TypeMetadataTable& rows = world.manager.type_metadata;
  // The bound test has to come first, since the authentication call indexes the row. A missing
  // authentication hook counts as a failure.
  if (type >= rows.size() || hooks.metadata_authenticates == nullptr ||
      !hooks.metadata_authenticates(world, type, rows[type])) {
    return contact_failure("metadata");
  }
  // May be null at this point; only a wander that turns needs the topology and blocks without it.
  const auto* topology = rows[type].topology.known_value();
  if (world.cache.global_entity_type(type) == nullptr) return contact_failure("type record");
  const std::uint16_t sound = world.families.collision_sound(type);

  // 3-5: the actor, its policy and its task graph.
  entity::Entity* actor = world.manager.find_entity(entity_id);
  if (actor == nullptr) return contact_failure("allocation");
  const std::uint32_t* policy = actor->effective_flags.known_value();
  // The policy must be known and equal to the hook's as a whole; an extra flag is refused as well.
  if (!contact_class_bits_fit(type, actor->capability_flags) || policy == nullptr || *policy != hooks.contact_policy) {
    return contact_failure("native ground static callback policy");
  }
  // Worked out before any effect and kept for the whole contact: steps 7 and 11 both act on this
  // one answer, even after the turn has rewritten the task.
  const auto hook = contact_task_hook(*actor, world.families);
  if (!hook) return std::unexpected(hook.error());

  // The identities the application refuses although the task hook admits
  // them (a type-14 flyer's guard and fish routes) are refused here, before
  // the sound and the wander's turn: the contact would otherwise turn and
  // park the flyer for nothing.
  const entity_behavior::BehaviorContextRuntime* context = behavior_context_of(*actor);
  // Taken once, before the turn, and used for the boulder and dive choices further down, so those
  // follow the style the actor had when it touched the object.
  const std::uint32_t identity = frame_address_of(*context);
  if (!contact_style_applies(identity, type))
    return std::unexpected(NativeGroundContactBlock::unsupported_style(identity));

  // 6: the collision sound.
  if (sound != 0) {
    committed = true;
    world.fx.queue_fixed_positional_sound_raw(sound, actor->position_raw());
  }

  // 7: a wander turns round.
  if (const auto* direction = std::get_if<task_hook::StaticDirection>(&*hook)) {
    if (topology == nullptr) return contact_failure("static topology");
    const std::uint32_t drive_phase = entity::sub_a_phase_of(actor->propulsion_runtime);
    const bool drive_present =
        drive_phase == entity::sub_a_phase::CONSTRUCTED || drive_phase == entity::sub_a_phase::UNCONSTRUCTED;
    const bool drive_absent = drive_phase == entity::sub_a_phase::ABSENT;
    // The drive must match the topology in both directions: a type with one needs it constructed
    // or unconstructed, a type without one needs it absent. Any other phase fails either way.
    if (topology->sub_a ? !drive_present : !drive_absent) return contact_failure("Sub-A runtime");
    if (topology->sub_f || topology->sub_i) return contact_failure("insect static direction topology");
    // Asked before the turn, because a failure to set the reverse inside it stops the program.
    if (topology->sub_g && !world.families.has_sub_g_runtime(*actor))
      return contact_failure("Sub-G static direction owner");

    committed = true;
    turn_static_direction(*actor, *topology, direction->state, world.families, world.fx.random);
  }

  // 8-9: the style after the task hook.
  context = behavior_context_of(*actor);
  // The context is read again after the turn. A block here can come with the flag already raised
  // by the sound or the turn.
  if (context == nullptr) return contact_failure("post-task static style");
  std::uint32_t crush_policy = hooks.contact_policy;
  if (identity == BOULDER_ROLLING_IDENTITY || identity == BOULDER_RESTING_IDENTITY) {
    if (!world.families.rolling_boulder_current_style(world.manager, entity_id))
      return contact_failure("Rolling Boulder style");
    // For boulders the policy depends on whether they roll or rest and replaces the hook's policy
    // in the crushing test below; the comparison in step 4 has already used the hook's.
    crush_policy = identity == BOULDER_ROLLING_IDENTITY ? 0x4060 : 0x5065;
  }

  // Settled before crushing and furniture, because the furniture step runs a reselection; step 12
  // then goes by what the actor was doing at the contact.
  const bool diving = context->active_style.audited() != nullptr && identity == MOBBING_DIVE_IDENTITY;

  NativeGroundContactApplied applied{.contact = contact};
  const std::uint16_t cell = contact.cell_key();
  // 10-11: crushing, then furniture.
  if ((crush_policy & CRUSHING_POLICY_BIT) != 0) {
    committed = true;
    // Crushing and furniture are separate hits on the same cell. A contact that qualifies for both
    // delivers the wrecking damage twice, and each outcome is kept in its own field.
    auto crushed = deliver_static(world, cell, WRECKING_DAMAGE);
    if (!crushed) return std::unexpected(std::move(crushed.error()));
    applied.crushing_damage = std::move(*crushed);
  }
  if (std::holds_alternative<task_hook::Furniture>(*hook)) {
    committed = true;
    auto wrecked = deliver_static(world, cell, WRECKING_DAMAGE);
    if (!wrecked) return std::unexpected(std::move(wrecked.error()));
    applied.furniture_damage = std::move(*wrecked);
    // Here a value means refusal and none means success, the reverse of the deliveries above.
    if (auto refused = reselect_after_furniture_contact(world, entity_id)) return std::unexpected(std::move(*refused));
  }

  // 12: the mobbing dive returns to its approach.
  if (diving) {
    committed = true;
    // Looked up again, as the deliveries and the reselection were given the world and the old
    // address may no longer hold.
    entity::Entity* diver = world.manager.find_entity(entity_id);
    if (diver == nullptr) return contact_failure("Mobbing dive static allocation");
    if (world.families.dive_contact_returns_to_approach(*diver, world.fx) != 25u) {
      return contact_failure("Mobbing dive static C750");
    }
  }

  // 13-14: pushed out of the object.
  actor = world.manager.find_entity(entity_id);
  if (actor == nullptr) return contact_failure("post-static-callback allocation");
  committed = true;
  const StaticContactResponse response = respond_to_static_contact(*actor, contact);
  const std::array<std::int16_t, 3>& velocity_before = response.velocity_before;
  const std::array<std::int16_t, 3>& velocity = response.velocity_after;
  // The words are stored unsigned with their bits unchanged, so -1 is kept as 0xFFFF.
  // deliver_contact_impact reads the velocities from here, so they must be filled in before it is
  // called.
  applied.position_before_raw = contact_words_unsigned(response.position_before);
  applied.velocity_before_raw = contact_words_unsigned(velocity_before);
  applied.position_after_raw = contact_words_unsigned(response.position_after);
  applied.velocity_after_raw = contact_words_unsigned(velocity);
  constexpr std::uint32_t PEER_OWNED = 1u << 31;
  // The owner bit has to be known before its value means anything. The push has been written by
  // this time, so this block leaves the actor moved.
  if ((actor->state_flags.known_mask & PEER_OWNED) == 0) return contact_failure("contact state bits");

  // 15-17: the impact, on the object and on the actor. A peer's actor takes
  // its damage on the peer.
  if ((actor->state_flags.value & PEER_OWNED) != 0) return applied;
  if (auto refused = deliver_contact_impact(world, entity_id, hooks, playing, applied)) {
    return std::unexpected(std::move(*refused));
  }
  return applied;
}

// Takes the contact and both velocities from the applied result and adds the damage to it. A
// returned value is a block; none means done, also when the impact was too weak to hurt.
std::optional<NativeGroundContactBlock> deliver_contact_impact(NativeContactWorld& world, std::uint32_t entity_id,
                                                               const NativeStaticContactHooks& hooks,
                                                               const PlayingStaticWorld* playing,
                                                               NativeGroundContactApplied& applied) {
  const entity::Entity* actor = world.manager.find_entity(entity_id);
  if (actor == nullptr) return NativeGroundContactBlock::runtime("post-static-callback allocation");
  // The sign has to be restored before subtracting: from 1 to -1 is a change of 2, but 1 and
  // 0xFFFF read as unsigned would differ by 65534.
  const auto signed_words = [](const std::array<std::uint16_t, 3>& w) {
    return std::array<std::int16_t, 3>{static_cast<std::int16_t>(w[0]), static_cast<std::int16_t>(w[1]),
                                       static_cast<std::int16_t>(w[2])};
  };
  applied.impact_raw =
      impact_damage_raw(signed_words(applied.velocity_before_raw), signed_words(applied.velocity_after_raw), actor->mass);
  // A zero impact hits neither side, so both damage fields stay unset.
  if (applied.impact_raw == 0) return std::nullopt;
  // The object is hit before the actor. If that is blocked, the actor takes no damage, although
  // the push stays.
  auto delivered = deliver_static(world, applied.contact.cell_key(), applied.impact_raw);
  if (!delivered) return std::move(delivered.error());
  applied.static_damage = std::move(*delivered);

  // Generic because the two damage instances return different types. In both branches the death is
  // registered before the result or error is moved away, since the publication is read out of it.
  const auto finish = [&](auto result) -> std::optional<NativeGroundContactBlock> {
    if (!result) {
      register_contact_death(world, result.error().death_publication);
      return NativeGroundContactBlock{contact_block::Damage{std::move(result.error())}};
    }
    register_contact_death(world, result->death_publication);
    applied.actor_damage = std::move(*result);
    return std::nullopt;
  };
  // The split hook decides which instance runs, so the damage code is told of a possible split
  // only when there is a hook to carry it out.
  if (hooks.lethal_split != nullptr)
    return finish(damage_contact_actor<true>(world, entity_id, hooks, playing, applied.impact_raw));
  return finish(damage_contact_actor<false>(world, entity_id, hooks, playing, applied.impact_raw));
}

}  // namespace qel_game::native_ground_actor::contact
