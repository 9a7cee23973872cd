/*
 * Resolves a type-58 actor running into a static object of the level. scan decides whether the
 * actor may be tested and finds the contact; apply_selected_contact then lets the running
 * behaviour react, pushes the actor out and deals the impact damage. contact_task_hook ties the
 * two together: the scan runs it as a check before anything changes, and the apply step runs it
 * again to choose the reaction. A flag for changes already made travels through the apply step, so
 * a late failure parks the actor and is reported as a committed prefix.
 */
#include "qel_game/families/intro2_type58/contact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/ground_family_birth.hpp"
#include "qel_game/families/common/native_ground_actor/candidates.hpp"
#include "qel_game/families/intro2_type16/walker_family.hpp"
#include "qel_game/families/intro2_type58/behavior.hpp"
#include "qel_game/families/intro2_type58/live.hpp"
#include "qel_game/families/intro2_type58/native.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type58::contact {

namespace {

namespace fm = qel_formats::fixed_math;
using TaskFamily = actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Block = Intro2Type58ContactBlock;
using Outcome = Intro2Type58ContactOutcome;

constexpr std::uint32_t HELD_AS_CARGO = 1u << 12;
constexpr std::uint32_t INFECTED = 1u << 13;
constexpr std::uint32_t DYING = 1u << 14;
constexpr std::uint32_t SCANS_STATICS = 1u << 15;
constexpr std::uint32_t PEER_OWNED = 1u << 31;
// Bits 12, 15, 27 and 31: which of them must be on (only 15) for a scan.
constexpr std::uint32_t SCAN_STATE_MASK = 0x88009000;
// The crush policy every type-58 actor carries from its metadata.
constexpr std::uint32_t TYPE58_CRUSH_POLICY = 57;

std::unexpected<Block> refused(std::string_view text) { return std::unexpected(Block::runtime(text)); }
// For refusals made before the contact changes anything, hence the fixed false for the committed
// prefix.
Outcome refused_outcome(std::string_view text) { return Outcome::blocked(Block::runtime(text), false); }

// --- the hook's table ---------------------------------------------------------------

enum class Verdict : std::uint8_t { Dying, TrashFurniture, WanderPrivate };

// A row holds only when the style's frame address and the tasks in all three slots agree. A known
// style with an unexpected task is refused, not treated as a near match.
struct HookRow {
  std::uint32_t frame_address;
  std::optional<TaskFamily> primary;
  std::optional<TaskFamily> secondary;
  std::array<std::optional<TaskFamily>, 2> tertiary;  // what the Tertiary slot may hold
  Verdict verdict;
};

constexpr std::optional<TaskFamily> EMPTY{};
// Both choices are empty, so a row using this demands an empty Tertiary slot.
constexpr std::array<std::optional<TaskFamily>, 2> NO_TERTIARY{};

// A WanderPrivate row must name SharedRetarget, ChaseTarget or FollowBeaconsFollowing as its
// primary. Those are the only families whose route is looked up below, and another one would end
// in a fatal stop.
constexpr std::array<HookRow, 6> HOOK_ROWS = {{
    {TRASH_FURNITURE_STYLE, TaskFamily::TrashFurniture, EMPTY, NO_TERTIARY, Verdict::TrashFurniture},
    {SEARCH_ACQUIRING_STYLE, TaskFamily::SharedRetarget, TaskFamily::TargetAcquisition, NO_TERTIARY,
     Verdict::WanderPrivate},
    {SEARCH_PURSUING_STYLE, TaskFamily::ChaseTarget, EMPTY, {EMPTY, TaskFamily::AimAndFire}, Verdict::WanderPrivate},
    {BEACONS_ACQUIRING_STYLE, TaskFamily::SharedRetarget, TaskFamily::FollowBeaconAcquisition, NO_TERTIARY,
     Verdict::WanderPrivate},
    {BEACONS_FOLLOWING_STYLE, TaskFamily::FollowBeaconsFollowing, EMPTY, NO_TERTIARY, Verdict::WanderPrivate},
    {DYING_STYLE, TaskFamily::CommonDying, EMPTY, NO_TERTIARY, Verdict::Dying},
}};

// The family of the task in `slot`, empty for an empty slot or a task
// without state; false when the slot names a task the owner does not hold
// open (gone, retired, or inside its callback).
bool held_family(const entity::Entity& actor, ActorTaskSlot slot, std::optional<TaskFamily>& family) {
  // Cleared first, so the caller never reads a stale family, whichever way the function returns.
  family.reset();
  const std::optional<actor_task_owner::ActorTaskId> id = actor.actor_tasks.task_in_slot(slot);
  if (!id) return true;
  const auto* wrapper = actor.actor_tasks.wrappers().find(*id);
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) return false;
  // A task whose family is None leaves the result empty, so it matches a row that expects an empty
  // slot.
  if (wrapper->state->family() != TaskFamily::None) family = wrapper->state->family();
  return true;
}

// The pointer leads into the task itself, so writing through it changes the running route. It is
// null when the task belongs to another family.
template <TaskFamily Family>
wander_near_location::WanderNearPrivateState* route_of(actor_task_dispatcher::ActorTaskRuntime& task) {
  auto* held = task.template get_if<Family>();
  return held != nullptr ? &held->private_state : nullptr;
}

// --- the resolution's checks ----------------------------------------------------------

// After a contact that changed the world failed: a fresh blocked-prefix
// view, when one can be made, then the owner parked as a contact prefix.
void park_after_failure(ContactWorld& world, std::uint32_t id) {
  live::hit_owners().adopt_blocked(world.scheduler, world.manager, id);
  world.scheduler.park_native_contact_prefix(world.manager, id);
}

// Steps 1-12: whether and where the actor touches an object; Applied is
// never answered here.
Outcome scan(ContactWorld& world, std::uint32_t entity_id, std::optional<StaticModelContact>& found) {
  const entity::Entity* actor = world.manager.find_entity(entity_id);
  if (actor == nullptr) return refused_outcome("allocation");
  if (!intro2_type58_allocation_authenticates(*actor).first) return {};
  if (!type58_manager_allocation_authenticates(world.manager, entity_id)) return refused_outcome("native allocation");
  actor = world.manager.find_entity(entity_id);
  const entity::RetailStateWord state = actor->state_flags;
  // Both bits must be known, since together they choose the model slot; a guess would scan with
  // the wrong body.
  if ((state.known_mask & (INFECTED | DYING)) != (INFECTED | DYING)) return refused_outcome("contact state bits");

  // Infected counts 2 and dying counts 1: a plain actor uses slot 0, a dying one 1, an infected
  // one 2 and one that is both 3.
  const std::size_t slot = ((state.value & INFECTED) != 0 ? 2 : 0) + ((state.value & DYING) != 0 ? 1 : 0);
  const std::optional<std::uint16_t> model_number = actor->model_slots[slot];
  if (!model_number) return refused_outcome("active model");
  const qel_formats::models::ModelEntry* model = world.cache.global_model(*model_number);
  if (model == nullptr) return refused_outcome("active model resource");
  // A model with no collision radius cannot touch anything, so this ends quietly and not as a
  // block.
  if (model->collision_radius == 0) return {};

  const std::uint32_t* pending = actor->subject_scan_gate.known_value();
  // All four masked bits and the pending gate must be known before eligibility is judged; an
  // unknown value blocks, while a known but unsuitable one below just ends the scan.
  if ((state.known_mask & SCAN_STATE_MASK) != SCAN_STATE_MASK || pending == nullptr) {
    return refused_outcome("static scan eligibility");
  }
  // Of the four bits only bit 15 may be on. The birth word 0x6078801 masks to 0x8000 and passes;
  // with bit 12 also on it gives 0x9000 and is skipped.
  if ((state.value & SCAN_STATE_MASK) != SCANS_STATICS || *pending != 0) return {};
  if (!ngc::default_before_mutation(world, entity_id)) return refused_outcome("current completed contact owner");
  // The call above was handed the mutable world, so the actor is looked up again before it is
  // read.
  actor = world.manager.find_entity(entity_id);
  // Only the check matters here and the hook itself is dropped. An unsupported style or task graph
  // thus blocks before the scan, whether or not there is an object to touch.
  if (auto hook = contact_task_hook(*actor); !hook) return Outcome::blocked(std::move(hook.error()), false);
  if (!actor->body_basis) return refused_outcome("physical basis");

  const resource_cache::CacheLayer* level = world.cache.level_layer();
  if (level == nullptr || !level->level.terrain) return refused_outcome("terrain");
  const auto* objects = static_terrain_burn::newest_object_records(world.cache);
  if (objects == nullptr) return refused_outcome("terrain objects");
  // Two layers come back: an error becomes a block, an empty optional is a miss, and a value is
  // the contact.
  const auto scanned = ngc::scan_actor_static_contact(world, *actor, *model, *level->level.terrain, *objects);
  if (!scanned) return Outcome::blocked({ngc::NativeGroundContactBlock{ngc::contact_block::Scan{scanned.error()}}}, false);
  if (!*scanned) return {.kind = Outcome::Kind::Miss};
  found = **scanned;
  // The kind returned along with a contact is not used: the resolver looks at the filled contact
  // first and goes on to apply it.
  return {.kind = Outcome::Kind::Miss};
}

}  // namespace

// Empty for a behaviour block, which carries no runtime text of its own here.
std::string_view Intro2Type58ContactBlock::runtime_text() const {
  const ngc::NativeGroundContactBlock* g = ground();
  return g != nullptr ? g->runtime_text() : std::string_view{};
}

std::string debug_text(const Intro2Type58ContactBlock& block) {
  if (const auto* g = block.ground()) return ngc::debug_text(*g);
  return fmt::format("Behavior({})", intro2_type16::debug_text(block.behavior()->block));
}

// Applied and Blocked read their payloads without a test, so whoever builds such an outcome must
// fill in applied or reason.
std::string Intro2Type58ContactOutcome::debug() const {
  switch (kind) {
    case Kind::Ineligible: return "Ineligible";
    case Kind::Miss: return "Miss";
    case Kind::Applied: return fmt::format("Applied({})", ngc::debug_text(*applied));
    case Kind::Blocked: break;
  }
  return fmt::format("Blocked {{ reason: {}, committed_prefix: {} }}", debug_text(*reason), committed_prefix);
}

// The style's frame address picks the row, the three task slots must fit it, and the row's verdict
// picks the hook. The actor is only read, so the function can serve as a check and be repeated.
std::expected<Intro2Type58StaticHook, Intro2Type58ContactBlock> contact_task_hook(const entity::Entity& actor) {
  const entity_behavior::BehaviorContextRuntime* context = native_ground_actor::behavior_context_of(actor);
  if (context == nullptr) return refused(ngc::CURRENT_STYLE);
  const std::uint32_t frame_address = native_ground_actor::frame_address_of(*context);
  const auto row = std::ranges::find(HOOK_ROWS, frame_address, &HookRow::frame_address);
  if (row == HOOK_ROWS.end()) {
    return std::unexpected(Block{ngc::NativeGroundContactBlock::unsupported_style(frame_address)});
  }
  constexpr std::string_view GRAPH = "static contact task graph";
  std::optional<TaskFamily> primary, secondary, tertiary;
  if (!held_family(actor, ActorTaskSlot::Primary, primary) || !held_family(actor, ActorTaskSlot::Secondary, secondary) ||
      !held_family(actor, ActorTaskSlot::Tertiary, tertiary)) {
    return refused(GRAPH);
  }
  // For the pursuing style this accepts a Tertiary slot that is empty or holds AimAndFire; the
  // other rows accept only an empty one.
  if (primary != row->primary || secondary != row->secondary || std::ranges::find(row->tertiary, tertiary) == row->tertiary.end()) {
    return refused(GRAPH);
  }
  switch (row->verdict) {
    case Verdict::Dying:
      // The dying style alone is not enough: the state word must also have its dying bit both
      // known and on.
      if ((actor.state_flags.known_mask & DYING) == 0 || (actor.state_flags.value & DYING) == 0) return refused(GRAPH);
      return static_hook::Dying{};
    case Verdict::TrashFurniture:
      return static_hook::TrashFurniture{};
    case Verdict::WanderPrivate:
      break;
  }
  const actor_task_dispatcher::ActorTaskRuntime* task = actor.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  // The actor is const here while route_of needs a task it may modify, so the route is read from a
  // copy. The row has already matched a nonempty primary family, so the slot does hold a task
  // state.
  auto copy = *task;
  const wander_near_location::WanderNearPrivateState* route = route_of<TaskFamily::SharedRetarget>(copy);
  if (route == nullptr) route = route_of<TaskFamily::ChaseTarget>(copy);
  if (route == nullptr) route = route_of<TaskFamily::FollowBeaconsFollowing>(copy);
  if (route == nullptr) qel_core::fatal_stop("internal error: entered unreachable code: the hook's row names a route task");
  return static_hook::WanderPrivate{*route};
}

// Forwards to the shared delivery and only wraps its error in this type's block; an empty result
// is passed on as success.
std::expected<std::optional<StaticDamageOutcome>, Intro2Type58ContactBlock> deliver_static(ContactWorld& world,
                                                                                           std::uint16_t cell,
                                                                                           std::int32_t amount) {
  auto delivered = ngc::deliver_static(world, cell, amount);
  if (!delivered) return std::unexpected(Block{std::move(delivered.error())});
  return std::move(*delivered);
}

// Turns a wandering or chasing actor around after a contact: a new target near its position, the
// opposite direction and a fresh reversal timer.
std::expected<void, Intro2Type58ContactBlock> apply_wander_private_hook(
    entity::Entity& actor, const wander_near_location::WanderNearPrivateState& state,
    qel_formats::world_random::WorldRandom& random) {
  // Tested before the new target is drawn, so a refusal here leaves the random sequence untouched.
  auto* drive = actor.propulsion_runtime.known_value();
  if (drive == nullptr || !drive->has_value()) return refused("Sub-A runtime");
  const std::uint64_t at = actor.position_raw();
  const std::array<std::uint16_t, 2> target =
      ngc::contact_retarget_raw(static_cast<std::uint16_t>(at), static_cast<std::uint16_t>(at >> 32), random);

  const std::optional<actor_task_owner::ActorTaskId> id = actor.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  // The hook was derived from a task in this slot, so an empty slot at this point is a broken
  // invariant and not a refusal.
  if (!id) qel_core::fatal_stop("called `Option::unwrap()` on a `None` value");
  actor_task_dispatcher::ActorTaskRuntime* task = actor.actor_tasks.state_mut(*id);
  if (task == nullptr) qel_core::fatal_stop("called `Option::unwrap()` on a `None` value");
  wander_near_location::WanderNearPrivateState* route = route_of<TaskFamily::SharedRetarget>(*task);
  if (route == nullptr) route = route_of<TaskFamily::ChaseTarget>(*task);
  if (route == nullptr) route = route_of<TaskFamily::FollowBeaconsFollowing>(*task);
  if (route == nullptr) {
    qel_core::fatal_stop("internal error: entered unreachable code: preflight retains exact static-hook task");
  }
  // The route and the drive must turn together: direction 1 becomes -1 in the route, and the
  // drive's multiplier becomes -1.0 below.
  const std::int32_t reversed = fm::wrap_neg(state.direction);
  route->tracked_entity_handle = state.tracked_entity_handle;
  route->direction = reversed;
  route->reversal_timer_ms = CONTACT_REVERSAL_MS;
  // The drawn target gives only x and z, in that order; the middle word, the height, is kept from
  // the old target.
  route->target_position_raw = {static_cast<std::int16_t>(target[0]), state.target_position_raw[1],
                                static_cast<std::int16_t>(target[1])};
  (*drive)->direction_multiplier = static_cast<float>(reversed);
  return {};
}

// The caller passes committed as false, and it is raised once the world has been changed. A
// refusal that leaves it false means the actor can go on as it was.
std::expected<Intro2Type58ContactApplied, Intro2Type58ContactBlock> apply_selected_contact(
    ContactWorld& world, std::uint32_t entity_id, const StaticModelContact& contact, bool& committed,
    const ngc::PlayingStaticWorld* playing) {
  // 1-4: the type's metadata and record, the actor, its static callback policy.
  if (TYPE58 >= world.manager.type_metadata.size() ||
      !native::authenticate_metadata(std::as_const(world.manager.type_metadata)[TYPE58]).has_value()) {
    return refused("metadata");
  }
  if (world.cache.global_entity_type(TYPE58) == nullptr) return refused("type record");
  entity::Entity* actor = world.manager.find_entity(entity_id);
  if (actor == nullptr) return refused("allocation");
  // The shared response is used only for an actor with no collision sound, the type's class word
  // and its crush policy; an unknown policy is refused too.
  const std::uint32_t* crush = actor->effective_flags.known_value();
  if (world.families.collision_sound(TYPE58) != 0 || actor->capability_flags != TYPE58_CLASS_WORD ||
      crush == nullptr || *crush != TYPE58_CRUSH_POLICY) {
    return refused("Type58 static callback policy");
  }

  // 5: the running behaviour's part.
  auto hook = contact_task_hook(*actor);
  if (!hook) return std::unexpected(std::move(hook.error()));
  Intro2Type58ContactApplied applied{.contact = contact};
  if (std::holds_alternative<static_hook::TrashFurniture>(*hook)) {
    // The object's cell key says what to damage. The damage is dealt before the actor chooses
    // again, so the new choice is made with the furniture already hit.
    auto wrecked = intro2_type58::contact::deliver_static(world, contact.cell_key(), ngc::WRECKING_DAMAGE);
    if (!wrecked) return std::unexpected(std::move(wrecked.error()));
    applied.furniture_damage = std::move(*wrecked);
    // Raised before the reselection, because that can still fail after the furniture has taken its
    // damage.
    committed = true;
    if (auto chosen = behavior::reselect_in_level(world.manager, entity_id, world.cache, world.fx.random, true); !chosen) {
      return std::unexpected(Block{Block::Behavior{chosen.error()}});
    }
    // Here a returned value is the failure, the reverse of the calls above. The owner is adopted
    // after the reselection so that it takes up the newly chosen behaviour.
    if (auto adopted = live::hit_owners().adopt(world.scheduler, world.manager, entity_id)) {
      return std::unexpected(Block{Block::Behavior{*adopted}});
    }
  } else if (const auto* route = std::get_if<static_hook::WanderPrivate>(&*hook)) {
    if (auto turned = apply_wander_private_hook(*actor, route->state, world.fx.random); !turned) {
      return std::unexpected(std::move(turned.error()));
    }
    committed = true;
  }

  // 6-7: pushed out of the object.
  actor = world.manager.find_entity(entity_id);
  // The behaviour's part was given the mutable manager, so the earlier pointer is not reused. A
  // dying actor has no part of its own and comes straight here.
  if (actor == nullptr) return refused("post-static-callback allocation");
  const ngc::StaticContactResponse response = ngc::respond_to_static_contact(*actor, contact);
  // From here on the actor has been moved, so even a dying one that fails later is reported as
  // committed.
  committed = true;
  // Keeps the same 16 bits and only changes the signedness: -1 is recorded as 0xFFFF.
  const auto words = [](const std::array<std::int16_t, 3>& w) {
    return std::array<std::uint16_t, 3>{static_cast<std::uint16_t>(w[0]), static_cast<std::uint16_t>(w[1]),
                                        static_cast<std::uint16_t>(w[2])};
  };
  applied.position_before_raw = words(response.position_before);
  applied.position_after_raw = words(response.position_after);
  applied.velocity_before_raw = words(response.velocity_before);
  applied.velocity_after_raw = words(response.velocity_after);
  // Ownership must be known before damage is dealt. The push has already happened, so this refusal
  // comes with committed set.
  if ((actor->state_flags.known_mask & PEER_OWNED) == 0) return refused("contact state bits");

  // 8: the collision, on the object and on the actor; a peer's actor takes
  // its damage on the peer.
  if ((actor->state_flags.value & PEER_OWNED) != 0) return applied;
  const ngc::NativeStaticContactHooks hooks{.publish_death = ngc::static_common_dying, .entity_type = TYPE58};
  // A returned value is a block and empty means success, so falling through leads to the applied
  // report.
  if (auto hurt = ngc::deliver_contact_impact(world, entity_id, hooks, playing, applied)) {
    return std::unexpected(Block{std::move(*hurt)});
  }
  return applied;
}

Intro2Type58ContactOutcome resolve_intro2_type58_static_contact(ContactWorld& world, std::uint32_t entity_id,
                                                                const ngc::PlayingStaticWorld* playing) {
  std::optional<StaticModelContact> contact;
  Outcome scanned = scan(world, entity_id, contact);
  // Without a contact the scan's own outcome, be it a miss, a block or the default, is the final
  // answer.
  if (!contact) return scanned;
  bool committed = false;
  auto applied = apply_selected_contact(world, entity_id, *contact, committed, playing);
  if (applied) return {.kind = Outcome::Kind::Applied, .applied = std::move(*applied)};
  // Parking is only for a half-finished contact; a refusal before the first change leaves the
  // scheduler alone.
  if (committed) park_after_failure(world, entity_id);
  return Outcome::blocked(std::move(applied.error()), committed);
}

}  // namespace qel_game::intro2_type58::contact
