/*
 * Handles what happens when two entities touch: it writes a resolved pair body back to its entity,
 * plans the main-base conversion, and runs the owner's style callback or its descriptor task slot.
 * The behavior and component entry points look up both entities by id and return either a small
 * result or a block saying why the contact could not be handled. Both also keep a committed flag
 * in their context, which records that a contact may already have changed state.
 */
#include "qel_game/families/common/entity_pair_callbacks.hpp"

#include <utility>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/families/common/native_actor_descriptor_contact.hpp"
#include "qel_game/families/common/oriented_model_contact.hpp"

namespace qel_game::entity_pair_callbacks {

namespace fm = qel_formats::fixed_math;
using entity_collision_state::RetailRuntimeValue;

namespace {

// The same capability bit that the CARRIABLE_B_GUARD case in behavior() tests.
constexpr std::uint32_t CONVERSION_CARRIABLE_BIT = 1u << 11;

// Unpacks three signed 16-bit lanes, lowest first, and ignores the top 16 bits. 0x000000C80005FF00
// gives {-256, 5, 200}.
std::array<std::int16_t, 3> raw_lanes(std::uint64_t packed) {
  return {static_cast<std::int16_t>(static_cast<std::uint16_t>(packed)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(packed >> 16)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(packed >> 32))};
}

}  // namespace

// True only if the entity still equals the body in every field compared here; one differing lane
// or runtime value is enough to fail.
bool entity_matches_active_pair_body(const entity::Entity& e, const ActivePairBody& body) {
  if (e.id != body.id) return false;
  if (raw_lanes(e.position_raw()) != body.position_raw) return false;
  if (raw_lanes(e.velocity_raw()) != body.velocity_raw) return false;
  if (e.mass != body.mass_raw) return false;
  if (!(oriented_model_contact::pair_runtime_state(e) == body.runtime)) return false;
  // Must come before the lookup below, which indexes the model slots with this number.
  if (body.model.active_slot >= 4) return false;
  const auto& slot = e.model_slots[body.model.active_slot];
  // A resolved id must be in the slot even when it is 0. An unresolved id of 0 means the opposite:
  // the slot has to be empty.
  if (body.model.resolved) return slot.has_value() && *slot == body.model.global_id;
  if (body.model.global_id != 0) return slot.has_value() && *slot == body.model.global_id;
  return !slot.has_value();
}

// Converts 1/256 units to floats. The two horizontal axes wrap into 0 to 256, so a raw -256
// becomes -1.0 and then 255.0, while the middle axis keeps its sign.
void apply_active_pair_position(entity::Entity& e, const std::array<std::int16_t, 3>& p) {
  for (std::size_t i = 0; i < 3; ++i) {
    float v = static_cast<float>(p[i]) / 256.0f;
    if (i != 1 && v < 0.0f) v += 256.0f;
    e.position.set(i, v);
  }
}

// Velocity is a signed rate, so unlike position it is not wrapped: a raw -128 stays -0.5.
void apply_active_pair_velocity(entity::Entity& e, const std::array<std::int16_t, 3>& v) {
  for (std::size_t i = 0; i < 3; ++i) e.velocity[i] = static_cast<float>(v[i]) / 256.0f;
}

// Unknown values stay unknown: a missing health or shield is stored as unresolved and a missing
// damage profile is cleared, so no old value survives. The state flags come from the body itself,
// not from its runtime part.
void apply_active_pair_runtime(entity::Entity& e, const ActivePairBody& body) {
  const auto& r = body.runtime;
  e.health_state = r.health.is_known()
                       ? RetailRuntimeValue<std::uint32_t>::known(fm::wrap_cast<std::uint32_t>(*r.health.known_value()))
                       : RetailRuntimeValue<std::uint32_t>::unresolved();
  e.shield_state = r.pre_health_buffer.is_known() ? RetailRuntimeValue<std::uint32_t>::known(
                                                        fm::wrap_cast<std::uint32_t>(*r.pre_health_buffer.known_value()))
                                                  : RetailRuntimeValue<std::uint32_t>::unresolved();
  if (const auto* profile = r.damage_profile.known_value()) {
    e.damage_profile = profile->words();
  } else {
    e.damage_profile.reset();
  }
  e.subject_scan_gate = r.subject_scan_gate;
  e.attached_entity_handle = r.recent_relation;
  e.attachment_age_micros = r.relation_age_micros;
  e.checked_hit = r.checked_hit;
  e.state_flags = body.state;
}

// Writes position, velocity and runtime only. The id, mass and model slot that
// entity_matches_active_pair_body compares are left as they are.
void apply_active_pair_body(entity::Entity& e, const ActivePairBody& body) {
  apply_active_pair_position(e, body.position_raw);
  apply_active_pair_velocity(e, body.velocity_raw);
  apply_active_pair_runtime(e, body);
}

// Tells whether the player holds no live entity. The answer is nullopt when there is no player,
// the player's entity is gone, or a held entity has flags that are not fully known; held ids with
// no entity are skipped.
std::optional<bool> player_pair_damage_modifier_context_empty(const entity::EntityManager& store) {
  if (!store.player_id || store.find_entity(*store.player_id) == nullptr) return std::nullopt;
  bool empty = true;
  for (std::uint32_t id : store.player_hold_ids) {
    const entity::Entity* held = store.find_entity(id);
    if (held == nullptr) continue;
    if (held->state_flags.known_mask != 0xFFFFFFFFu) return std::nullopt;
    // An entity counts as held if its flags are nonzero and DYING is clear. The loop goes on after
    // the first such entity, because a later one with unknown flags must still turn the answer
    // into nullopt.
    if (empty && held->state_flags.value != 0 && (held->state_flags.value & active_pair::pair_bit::DYING) == 0) {
      empty = false;
    }
  }
  return empty;
}

// The index counts from 1: 1 gives 8, 4 gives 79 and 6 gives 7. Index 0 or anything above 6 gives
// 0.
std::uint32_t main_base_converted_type(std::uint8_t index) {
  constexpr std::array<std::uint32_t, 6> TYPES{8, 91, 90, 79, 116, 7};
  return index >= 1 && index <= 6 ? TYPES[index - 1] : 0;
}

// The checks run in order: an unresolved person first, then whether it can be converted at all,
// then refusal. A refusal is therefore reported only for a person that could have been converted.
MainBaseConversion plan_main_base_conversion(const MainBaseConversionRequest& request) {
  using Presence = MainBaseConversionRequest::Presence;
  if (request.person == Presence::Unresolved) return {.kind = MainBaseConversion::Kind::Unresolved};
  const bool convertible = request.person == Presence::Present &&
                           (request.state_value & active_pair::pair_bit::REMOTE) == 0 &&
                           (request.capability_flags & CONVERSION_CARRIABLE_BIT) != 0;
  if (!convertible) return {};
  if (request.refused) return {.kind = MainBaseConversion::Kind::Refused};
  // The plan holds three effects in a fixed order, and only the last carries the position and
  // converted type. An index outside 1 to 6 still yields a plan, with converted type 0.
  return {.kind = MainBaseConversion::Kind::Planned,
          .effects = {{.tag = 0, .value = 1},
                      {.tag = 5, .value = request.person_id},
                      {.tag = 6,
                       .value = request.handed_through,
                       .position_raw = request.position_raw,
                       .converted_type = main_base_converted_type(request.conversion_index)}}};
}

namespace {

constexpr std::uint32_t NO_STYLE_IDENTITY = 0x4C74F8;
constexpr std::uint32_t DEFENDER_BALL_TYPE = 63;
constexpr std::uint32_t MOBBER_STATE = 6;
constexpr std::uint32_t PLAYER_CRAFT_FLAG = 1u;

std::unexpected<PairBehaviorBlock> runtime_block(std::string_view text, std::uint32_t owner) {
  return std::unexpected(PairBehaviorBlock{.kind = PairBehaviorBlock::Kind::Runtime, .text = std::string(text), .entity_id = owner});
}

}  // namespace

// The type alone is not enough; the Primary slot must also be running a DefenderBall task.
bool is_native_defender_ball(const entity::Entity& e) {
  const auto* task = e.actor_task_state(actor_task_owner::ActorTaskSlot::Primary);
  return e.entity_type == DEFENDER_BALL_TYPE && task != nullptr &&
         task->family() == actor_task_dispatcher::ActorTaskRuntimeFamily::DefenderBall;
}

// Gives 0 when the behaviour context is unknown or absent, NO_STYLE_IDENTITY when there is a
// context without an audited style, and the style's frame address otherwise.
std::uint32_t pair_style_identity(const entity::Entity& e) {
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr || !*context) return 0;
  const auto* style = (*context)->active_style.audited();
  return style != nullptr ? style->frame_address : NO_STYLE_IDENTITY;
}

// Runs the owner's contact callback against the other entity. An owner under possession, without a
// context, or without a callback gives the default result, but a context that is unknown is an
// error, since it may hide a callback.
std::expected<PairBehaviorResult, PairBehaviorBlock> behavior(PairBehaviorContext& context, std::uint32_t owner_id,
                                                             std::uint32_t other_id) {
  const entity::Entity* owner = context.store.find_entity(owner_id);
  if (owner == nullptr) return runtime_block("pair allocation", owner_id);
  if (context.possession_controller == owner_id) return PairBehaviorResult{};
  const auto* behavior_context = owner->behavior_context.known_value();
  if (behavior_context == nullptr) {
    return std::unexpected(PairBehaviorBlock{
        .kind = PairBehaviorBlock::Kind::UnresolvedBehavior, .entity_id = owner_id, .entity_type = owner->entity_type});
  }
  if (!*behavior_context) return PairBehaviorResult{};
  const auto* style = (*behavior_context)->active_style.audited();
  if (style == nullptr || !style->pair_contact_callback_address) return PairBehaviorResult{};
  const entity::Entity* other = context.store.find_entity(other_id);
  if (other == nullptr) return runtime_block("pair allocation", owner_id);
  const std::uint32_t flags = other->capability_flags;
  // Built up front for the cases below, which return it when the owner or the other entity does
  // not fit the callback.
  const auto unsupported = std::unexpected(PairBehaviorBlock{
      .kind = PairBehaviorBlock::Kind::UnsupportedBehavior, .entity_id = owner_id, .style = style->frame_address});
  const auto damage = [&](bool native, const PairDamageRequest& request) -> std::expected<PairBehaviorResult, PairBehaviorBlock> {
    // Set before the damage call, so the context counts as committed even when the damage is
    // refused.
    context.committed = true;
    const auto refused = native ? context.damage.apply_native_pair_checked_damage(other_id, request)
                                : context.damage.apply_pair_checked_damage(other_id, request);
    if (refused) return std::unexpected(PairBehaviorBlock{.kind = PairBehaviorBlock::Kind::Damage, .text = *refused, .entity_id = owner_id});
    return PairBehaviorResult{};
  };
  switch (*style->pair_contact_callback_address) {
    case pair_routine::DEFENDER_BALL:
      if (!is_native_defender_ball(*owner)) return unsupported;
      // Two balls touching give result 4 and no damage.
      if (other->entity_type == DEFENDER_BALL_TYPE) return PairBehaviorResult{4};
      return damage(false, {1, 40000, DEFENDER_BALL_TYPE, owner_id});
    case pair_routine::MOBBING:
      if (!owner->type10_family || owner->type10_family->kind != MOBBER_STATE) return unsupported;
      // Anything but a player craft is ignored, but a craft that is not the store's player is an
      // error.
      if ((flags & PLAYER_CRAFT_FLAG) == 0) return PairBehaviorResult{};
      if (!context.store.player_id || *context.store.player_id != other_id) {
        return runtime_block("Mobbing hit on a non-player", owner_id);
      }
      return damage(true, {1, 6000, 29, owner_id});
    // Only contact with something other than a player craft is handled, with result 2.
    case pair_routine::POWER_UP:
      if ((flags & PLAYER_CRAFT_FLAG) != 0) return unsupported;
      return PairBehaviorResult{2};
    // The two guards differ only in the capability bit they test, 10 here and 11 below. With the
    // bit clear the contact does nothing.
    case pair_routine::CARRIABLE_A_GUARD:
      if ((flags & (1u << 10)) != 0) return unsupported;
      return PairBehaviorResult{};
    case pair_routine::CARRIABLE_B_GUARD:
      if ((flags & (1u << 11)) != 0) return unsupported;
      return PairBehaviorResult{};
    default:
      return unsupported;
  }
}

namespace nadc = native_actor_descriptor_contact;

// Needs a body basis and a zero physical body matrix; otherwise there is no basis and component()
// stops with an error. Roll is the high half of the attitude word, so 0x40000000 gives 0x4000.
std::optional<nadc::DescriptorBodyBasis> component_body_basis(const entity::Entity& e) {
  if (!e.body_basis || e.physical_body_matrix != 0) return std::nullopt;
  return nadc::DescriptorBodyBasis{.normal = e.body_basis->forward,
                                   .position = raw_lanes(e.position_raw()),
                                   .heading = hover::heading_word_from_radians(e.heading),
                                   .roll = static_cast<std::uint16_t>(e.attitude >> 16)};
}

namespace {

std::unexpected<std::string> component_block(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

// Answers for an empty slot from the owner alone, with the same result component() gives for an
// empty one. nullopt means the slot is taken or above 2, not that the contact failed. The detail
// is the low byte of the other id, so 0x1234 gives 0x34.
std::optional<PairComponentResult> component_of_empty_slot(const entity::Entity& owner, std::uint32_t other_id,
                                                           std::uint8_t slot) {
  if (slot > 2 || owner.actor_tasks.task_in_slot(static_cast<actor_task_owner::ActorTaskSlot>(slot))) return std::nullopt;
  return PairComponentResult{0, static_cast<std::uint8_t>(other_id)};
}

// Works in stages: admit the slot, test which side the other entity is on, plan, then commit. The
// result codes are 0 for an empty slot, 1 for behind and 2 for a committed plan.
std::expected<PairComponentResult, std::string> component(PairComponentContext& c, std::uint32_t owner_id,
                                                          std::uint32_t other_id, std::uint8_t slot) {
  // The owners are passed on only until something has been committed; after that the admission
  // gets null.
  const auto admitted = nadc::admit_slot(c.store, c.scheduler, owner_id, slot, c.families, c.committed ? nullptr : c.owners);
  if (!admitted) return std::unexpected(nadc::debug_text(admitted.error()));
  const auto low_byte = static_cast<std::uint8_t>(other_id);
  if (admitted->kind == nadc::SlotAdmission::Kind::Empty) return PairComponentResult{0, low_byte};
  const entity::Entity* owner = c.store.find_entity(owner_id);
  if (owner == nullptr) return component_block("component allocation");
  const auto basis = component_body_basis(*owner);
  if (!basis) return component_block("descriptor physical basis");
  const entity::Entity* other = c.store.find_entity(other_id);
  if (other == nullptr) return component_block("component allocation");
  const std::array<std::int16_t, 3> other_position = raw_lanes(other->position_raw());
  // A negative sum puts the other entity behind the owner, which ends the contact before the
  // random generator is handed to the planner. A sum of exactly 0 counts as ahead.
  if (nadc::half_space_sum(*basis, other_position) < 0) return PairComponentResult{1, low_byte};
  // Keeps the type within the metadata table, which the next statement indexes.
  if (owner->entity_type >= c.store.type_metadata.size()) return component_block("descriptor metadata");
  const auto topology = nadc::contact_topology(*owner, std::as_const(c.store).type_metadata[owner->entity_type]);
  if (!topology) return std::unexpected(nadc::debug_text(topology.error()));
  const auto plan = nadc::plan_ahead(*basis, other_id, other_position, admitted->route, *topology, c.random);
  if (!plan) {
    return std::unexpected(
        nadc::debug_text({.kind = nadc::NativeDescriptorContactError::Kind::Descriptor, .plan = plan.error()}));
  }
  if (auto done = nadc::commit_plan(c.store, c.scheduler, owner_id, admitted->task_id, *plan, c.families); !done) {
    // A failed commit may already have changed something, so its changed flag is merged in; an
    // earlier true is never cleared.
    c.committed = c.committed || done.error().changed;
    return std::unexpected(nadc::debug_text(done.error().error));
  }
  c.committed = true;
  // Here the detail comes from the plan, not from the other entity's id as in the earlier results.
  return PairComponentResult{2, plan->detail};
}

}  // namespace qel_game::entity_pair_callbacks
