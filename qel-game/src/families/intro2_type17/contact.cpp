/*
 * Resolves one type-17 actor's contact with the static objects of the level. The resolver first
 * goes through checks and a scan that leave the actor as it is, and an actor that takes no part or
 * touches nothing ends there. A contact is then applied in a fixed order: the Primary task is
 * steered away, the actor is pushed back, and the impact is delivered unless a peer owns the
 * actor. Which tasks the actor must hold follows from its active behaviour style, looked up in a
 * table. A flag shared between resolver and application records whether changes have begun, since
 * a refusal after that point also has to park the actor.
 */
#include "qel_game/families/intro2_type17/contact.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"
#include "qel_game/families/common/native_ground_actor/world.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type17::contact {

namespace {

using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// A style that is the tag-2 fallback reads as this identity, which no row names.
constexpr std::uint32_t FALLBACK_IDENTITY = 0x4C74F8;

// Ties a style to the exact tasks an actor must hold while it is active. The Tertiary slot has no
// field because it must be empty for every row.
struct HookRow {
  std::uint32_t identity;
  F primary;
  std::optional<F> secondary;  // none: the slot is empty
  Type17ContactTaskHook::Kind kind;
};

constexpr auto P = Type17ContactTaskHook::Kind::PrimaryState;
// Identities are distinct, though several share the same families, so the style picks the row and
// the tasks merely confirm it. Each Primary family in a PrimaryState row needs its case in
// `steered_wander`; a new row without one would pass the check and then stop the program while
// steering.
constexpr std::array<HookRow, 11> ROWS = {{
    {0x4C7B28, F::SharedRetarget, F::FollowBeaconAcquisition, P},
    {0x4C7618, F::SharedRetarget, F::TargetAcquisition, P},
    {0x4C7FF0, F::SharedRetarget, F::TargetAcquisition, P},
    {0x4C80C8, F::SharedRetarget, F::CaptureBeaconAcquisition, P},
    {0x4C8158, F::SharedRetarget, std::nullopt, P},
    {0x4C7B70, F::FollowBeaconsFollowing, std::nullopt, P},
    {0x4C8110, F::CapturePeopleFollowing, std::nullopt, P},
    {0x4C8038, F::CapturePeoplePursuit, std::nullopt, P},
    {0x4C8080, F::CapturePeoplePursuit, std::nullopt, P},
    {0x4C7660, F::RunAway, std::nullopt, P},
    {0x4C7ED0, F::CommonDying, std::nullopt, Type17ContactTaskHook::Kind::NoTaskRewrite},
}};

// The returned pointer refers to the constant table and stays valid for the whole run; null means
// that no row names the identity.
const HookRow* row_of(std::uint32_t identity) {
  const auto* row = std::ranges::find(ROWS, identity, &HookRow::identity);
  return row != ROWS.end() ? row : nullptr;
}

std::optional<F> family_in(const entity::Entity& actor, ActorTaskSlot slot) {
  const actor_task_dispatcher::ActorTaskRuntime* task = actor.actor_tasks.state_in_slot(slot);
  if (task == nullptr) return std::nullopt;
  return task->family();
}

}  // namespace

bool type17_contact_style_supported(std::uint32_t identity) { return row_of(identity) != nullptr; }

// Reads the actor without changing it. The slots must match the row exactly: for 0x4C8158 a
// SharedRetarget Primary passes when Secondary is empty, and any Secondary task refuses it. An
// empty Primary never matches, since every row names a family there. The pointer in the result is
// borrowed from the actor's task and is set for PrimaryState rows alone.
std::expected<Type17ContactTaskHook, Type17ContactTaskHookRefusal> contact_task_hook(const entity::Entity& actor) {
  const entity_behavior::BehaviorContextRuntime* context = native_ground_actor::behavior_context_of(actor);
  if (context == nullptr) return std::unexpected(Type17ContactTaskHookRefusal{"current style"});
  const entity_behavior::BehaviorStyle* style = context->active_style.audited();
  // The fallback has no audited style to read an address from. Its stand-alone identity finds no
  // row, so it ends in the same refusal as a wrong set of tasks.
  const std::uint32_t identity = style != nullptr ? style->frame_address : FALLBACK_IDENTITY;
  const HookRow* row = row_of(identity);
  const Type17ContactTaskHookRefusal graph{"contact task graph"};
  if (row == nullptr) return std::unexpected(graph);
  if (family_in(actor, ActorTaskSlot::Primary) != row->primary ||
      family_in(actor, ActorTaskSlot::Secondary) != row->secondary ||
      family_in(actor, ActorTaskSlot::Tertiary).has_value()) {
    return std::unexpected(graph);
  }
  Type17ContactTaskHook hook{.kind = row->kind};
  if (row->kind == P) hook.primary = actor.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  return hook;
}

namespace {

namespace ngc = native_ground_actor::contact;

constexpr std::uint32_t TYPE17 = 17;
constexpr std::uint32_t METADATA_ACCEPTED = 7;

std::unexpected<Type17ContactBlock> refused(std::string_view text) {
  return std::unexpected(Type17ContactBlock::runtime(text));
}

// The wander state each steerable Primary family keeps; null for any other family.
template <F Family>
wander_near_location::WanderNearPrivateState* wander_of(actor_task_dispatcher::ActorTaskRuntime& task) {
  auto* held = task.template get_if<Family>();
  return held != nullptr ? &held->private_state : nullptr;
}
// The family is known only at run time while `wander_of` needs it as a template argument, hence
// one case for each. CommonDying falls to null, which fits its row: that row asks for no steering.
wander_near_location::WanderNearPrivateState* steered_wander(actor_task_dispatcher::ActorTaskRuntime& task) {
  switch (task.family()) {
    case F::CapturePeoplePursuit: return wander_of<F::CapturePeoplePursuit>(task);
    case F::RunAway: return wander_of<F::RunAway>(task);
    case F::CapturePeopleFollowing: return wander_of<F::CapturePeopleFollowing>(task);
    case F::FollowBeaconsFollowing: return wander_of<F::FollowBeaconsFollowing>(task);
    case F::SharedRetarget: return wander_of<F::SharedRetarget>(task);
    default: return nullptr;
  }
}

// The self damage's death is the common dying, registered by the impact's delivery.
const ngc::NativeStaticContactHooks& type17_hooks() {
  static const ngc::NativeStaticContactHooks hooks{.publish_death = ngc::common_dying_contact_death,
                                                   .entity_type = TYPE17};
  return hooks;
}

}  // namespace

// Expects an actor that `contact_task_hook` has accepted with a PrimaryState row and whose drive
// phase has been checked. A missing task, an unsteerable family or a failed plan therefore breaks
// a promise made by the caller and stops the program instead of returning a refusal.
void steer_type17_primary_away(entity::Entity& actor, qel_formats::world_random::WorldRandom& random) {
  const std::optional<actor_task_owner::ActorTaskId> id = actor.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  actor_task_dispatcher::ActorTaskRuntime* task = id ? actor.actor_tasks.state_mut(*id) : nullptr;
  if (task == nullptr) qel_core::fatal_stop("authenticated Type17 contact Primary task");
  wander_near_location::WanderNearPrivateState* wander = steered_wander(*task);
  if (wander == nullptr) qel_core::fatal_stop("internal error: entered unreachable code: preflight retains exact task family");
  const std::uint64_t at = actor.position_raw();
  // The plan receives bits 0 to 15 and 32 to 47 of the packed position; the casts drop the bits
  // between and above them. It also gets the world's generator, so calling it a second time could
  // disturb later draws.
  const std::optional<ngc::StaticDirectionTurn> turn =
      ngc::plan_static_direction_turn(*wander, actor.propulsion_runtime, static_cast<std::uint16_t>(at),
                                      static_cast<std::uint16_t>(at >> 32), false, random);
  if (!turn) qel_core::fatal_stop("authenticated Type17 A/B/C/D/H/J topology");
  *wander = turn->state;
  // An unknown or absent drive has no multiplier to set; the turn then lives in the wander state
  // alone.
  if (auto* drive = actor.propulsion_runtime.known_value(); drive != nullptr && drive->has_value()) {
    (*drive)->direction_multiplier = static_cast<float>(turn->direction_multiplier);
  }
  // The turn is not written to the heading here. The heading is just taken to its word form and
  // back, which leaves it as a value that the word can represent.
  actor.heading = native_ground_actor::world::stored_heading(native_ground_actor::world::heading_word(actor.heading));
}

// `task_hook` must come in false. It turns true before the first change to the actor, so a refusal
// that leaves it false means that the actor is as it was, and one that leaves it true means that
// steering or push-back has begun.
std::expected<Type17ContactApplied, Type17ContactBlock> apply_contact(NativeContactWorld& world,
                                                                       std::uint32_t entity_id,
                                                                       const ngc::StaticModelContact& contact,
                                                                       bool& task_hook) {
  // 1-4: the type's metadata and record, the actor and its static policy.
  // The type record carries no contact cue: it counts as none.
  if (world.manager.type_metadata.size() <= TYPE17 ||
      native::authenticate_metadata(std::as_const(world.manager.type_metadata)[TYPE17]) != METADATA_ACCEPTED) {
    return refused("metadata");
  }
  if (world.cache.global_entity_type(TYPE17) == nullptr) return refused("type record");
  entity::Entity* actor = world.manager.find_entity(entity_id);
  if (actor == nullptr) return refused("allocation");
  const std::uint32_t* defaults = actor->effective_flags.known_value();
  // Default flags that are not known are refused in the same way as flags with the wrong value.
  if (actor->capability_flags != CAPABILITY_FLAGS || defaults == nullptr || *defaults != DEFAULT_STATE_FLAGS) {
    return refused("Type17 static callback policy");
  }

  // 5: the steered task.
  const auto hook = contact_task_hook(*actor);
  if (!hook) return refused(hook.error().name);
  if (hook->kind == Type17ContactTaskHook::Kind::PrimaryState) {
    // Has to precede the steering, which has no refusal of its own. A dying actor's row skips both
    // the check and the steering.
    if (entity::sub_a_phase_of(actor->propulsion_runtime) > entity::sub_a_phase::UNCONSTRUCTED) {
      return refused("Sub-A runtime");
    }
    task_hook = true;
    steer_type17_primary_away(*actor, world.fx.random);
  }

  // 6: pushed back by the object.
  task_hook = true;
  const ngc::StaticContactResponse response = ngc::respond_to_static_contact(*actor, contact);
  // Keeps the bits and changes just the type: -1 is reported as 0xFFFF.
  const auto words = [](const std::array<std::int16_t, 3>& w) {
    return std::array<std::uint16_t, 3>{static_cast<std::uint16_t>(w[0]), static_cast<std::uint16_t>(w[1]),
                                        static_cast<std::uint16_t>(w[2])};
  };
  Type17ContactApplied applied{.contact = contact,
                               .position_before_raw = words(response.position_before),
                               .position_after_raw = words(response.position_after),
                               .velocity_before_raw = words(response.velocity_before),
                               .velocity_after_raw = words(response.velocity_after)};

  // 7-9: a peer's actor takes no damage here; otherwise the impact reaches
  // the object and the actor.
  if ((actor->state_flags.known_mask & REMOTE_OWNED) == 0) return refused("contact state bits");
  if ((actor->state_flags.value & REMOTE_OWNED) != 0) return applied;
  if (auto blocked = ngc::deliver_contact_impact(world, entity_id, type17_hooks(), nullptr, applied)) {
    return std::unexpected(std::move(*blocked));
  }
  return applied;
}

// The order decides the answer. An actor that takes no part is ineligible even if its basis or the
// terrain is missing, and one that touches nothing is a miss even if its style is unsupported,
// because the style is examined only after a contact has been found.
Type17ContactOutcome resolve_type17_static_contact(NativeContactWorld& world, std::uint32_t entity_id) {
  using Outcome = Type17ContactOutcome;
  // 1-2: the actor and its allocation.
  const entity::Entity* actor = world.manager.find_entity(entity_id);
  if (actor == nullptr) return Outcome::runtime("allocation");
  if (!type17_manager_allocation_authenticates(world.manager, entity_id)) return Outcome::runtime("native allocation");

  // 3-7: the active model, and whether the actor takes part this frame.
  const entity::RetailStateWord state = actor->state_flags;
  if ((state.known_mask & MODEL_STATE_BITS) != MODEL_STATE_BITS) return Outcome::runtime("contact state bits");
  // Bit 0x4000 adds 1 and bit 0x2000 adds 2, so the lower bit weighs more: 0x2000 alone selects
  // slot 2 and 0x6000 selects slot 3. The result stays within 0 to 3, and both bits were shown to
  // be known just above.
  const std::size_t slot = ((state.value & 0x4000) != 0 ? 1 : 0) + ((state.value & 0x2000) != 0 ? 2 : 0);
  const std::optional<std::uint16_t> model_number = actor->model_slots[slot];
  if (!model_number) return Outcome::runtime("active model");
  const qel_formats::models::ModelEntry* model = world.cache.global_model(*model_number);
  if (model == nullptr) return Outcome::runtime("active model resource");
  if (model->collision_radius == 0) return Outcome::ineligible();
  const std::uint32_t* gate = actor->subject_scan_gate.known_value();
  // Unknown bits or an unknown gate are an error, not ineligibility: the values tested next would
  // mean nothing.
  if ((state.known_mask & SCAN_STATE_MASK) != SCAN_STATE_MASK || gate == nullptr) {
    return Outcome::runtime("static scan eligibility");
  }
  if ((state.value & SCAN_STATE_MASK) != SCAN_STATE_READY || *gate != 0) return Outcome::ineligible();
  if (!actor->body_basis) return Outcome::runtime("physical basis");

  // 8-9: the scan.
  const resource_cache::CacheLayer* level = world.cache.level_layer();
  if (level == nullptr || !level->level.terrain) return Outcome::runtime("terrain");
  const auto* objects = static_terrain_burn::newest_object_records(world.cache);
  if (objects == nullptr) return Outcome::runtime("terrain objects");
  const auto scanned = ngc::scan_actor_static_contact(world, *actor, *model, *level->level.terrain, *objects);
  // The scan answers on two levels: an outer error means that it could not be carried out, and an
  // empty inner value means that it ran and found no contact.
  if (!scanned) return Outcome::blocked({ngc::contact_block::Scan{scanned.error()}}, false);
  if (!*scanned) return Outcome::miss();

  // 10-11: the style and the owner, only once there is a contact.
  const entity_behavior::BehaviorContextRuntime* context = native_ground_actor::behavior_context_of(*actor);
  if (context == nullptr) return Outcome::runtime(ngc::CURRENT_STYLE);
  const std::uint32_t identity = native_ground_actor::frame_address_of(*context);
  if (!type17_contact_style_supported(identity)) {
    return Outcome::blocked(Type17ContactBlock::unsupported_style(identity), false);
  }
  // The last refusal before `apply_contact`; from there on, whether to park depends on how far the
  // application got.
  if (!ngc::default_before_mutation(world, entity_id)) return Outcome::runtime("completed contact owner");

  // 12: the application.
  bool task_hook = false;
  auto applied = apply_contact(world, entity_id, **scanned, task_hook);
  if (applied) return {.kind = Outcome::Kind::Applied, .applied = std::move(*applied)};
  // Parking is tied to the flag: a refusal from the early checks leaves the actor untouched and
  // needs none. The outcome carries the same flag, so the caller can tell the two apart.
  if (task_hook) world.scheduler.park_native_contact_prefix(world.manager, entity_id);
  return Outcome::blocked(std::move(applied.error()), task_hook);
}

}  // namespace qel_game::intro2_type17::contact
