/*
 * Carries out the lethal split of types 73 and 109: up to two children are born around the source,
 * a burst is emitted and the source dies quietly. Two entry points, lethal_split_death for ground
 * hits and radial_lethal_split for radial damage, gather the slot and the birth context and hand
 * over to publish_lethal_split, then translate its outcome into their caller's answer type. The
 * actor, the context and the quiet death are checked before the first birth. The source must stay
 * in the store until the end, since children and burst take their position and motion from it.
 */
#include "qel_game/families/native_type31/split.hpp"

#include <algorithm>
#include <array>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/native_type31/profile.hpp"
#include "qel_game/population/native_type105_construction.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type31::split {

namespace {

namespace sd = single_type_ground::death;

// Slots 2 and 3 are types 73 and 109; slots 0 and 1 are refused by this split.
constexpr std::uint8_t FIRST_SPLITTING_SLOT = 2;
constexpr std::uint32_t CHILD_PAIR = 2;
constexpr std::uint32_t OBJECTIVE_BIT = 0x1000000;
constexpr std::uint32_t PLAYER_CLASS_BIT = 1;
constexpr std::size_t DRAWS_PER_CHILD = 9;

std::unexpected<Intro2CommonDyingBlock> refused(std::string_view text) {
  return std::unexpected(Intro2CommonDyingBlock::runtime(text));
}

// The shift keeps the top bits of a draw and the centre moves them around zero: shift 23 with
// centre 256 gives -256 to 255, shift 20 with centre 2048 gives -2048 to 2047. The sum wraps at 16
// bits, so base 100 with a draw of 0 becomes 65380.
std::uint16_t jittered(std::uint16_t base, std::uint32_t state, unsigned shift, std::int32_t centre) {
  return static_cast<std::uint16_t>(base + static_cast<std::int32_t>(state >> shift) - centre);
}

// How many children the split brings: two while the store's actors of types
// 73 and 109 (the source among them) leave room for both, then what room is
// left. At the cap the split-cap hint goes to a player's blow, once.
std::uint32_t children_of(const entity::EntityManager& store, std::uint8_t descriptor, std::uint32_t source_owner_id,
                          const InlineBirthCustody& context, player_feedback::PlayerFeedbackRecord* hints) {
  // Other descriptors bring no children, yet the burst and the quiet death still follow.
  if (descriptor != CHILD_BURST) return 0;
  const auto splitting = static_cast<std::uint32_t>(std::ranges::count_if(store.entities(), [](const entity::Entity& e) {
    return e.entity_type == TYPE31_FAMILY_TYPES[2] || e.entity_type == TYPE31_FAMILY_TYPES[3];
  }));
  // The extra one is the place of the source, which dies in this same split. With one actor fewer
  // than the cap two children fit, at the cap one, and above it none.
  if (splitting + CHILD_PAIR <= SPLIT_FAMILY_CAP + 1) return CHILD_PAIR;
  const entity::Entity* blower = store.find_entity(source_owner_id);
  // The hint needs a blower still in the store, a record to write to and a flag not yet set. It is
  // also given when one child can still be born.
  if (blower != nullptr && (blower->capability_flags & PLAYER_CLASS_BIT) != 0 && hints != nullptr &&
      (hints->one_shot_flags & SPLIT_CAP_HINT_FLAG) == 0) {
    hints->one_shot_flags |= SPLIT_CAP_HINT_FLAG;
    hints->cues[1] = {SPLIT_CAP_HINT, 0, context.tick, 1};
  }
  // The values are unsigned, so the comparison must come first: a subtraction below zero would
  // wrap to a huge count.
  return splitting >= SPLIT_FAMILY_CAP + 1 ? 0 : SPLIT_FAMILY_CAP + 1 - splitting;
}

}  // namespace

std::expected<death::Type31DeathOutcome, Intro2CommonDyingBlock> publish_lethal_split(
    entity::EntityManager& store, std::uint32_t id, std::uint8_t slot, const InlineBirthCustody& context,
    std::uint32_t source_owner_id, std::uint8_t descriptor, player_feedback::PlayerFeedbackRecord* hints) {
  // 1. to 3. The splitting types, the actor, the inline birth.
  if (slot < FIRST_SPLITTING_SLOT) return refused("416820 allocation");
  // The handle is compared with the store's current lease because allocation_authenticates does
  // not look at it.
  const entity::Entity* actor = store.find_entity(id);
  if (actor == nullptr || !allocation_authenticates(*actor) || actor->type31_runtime->slot != slot ||
      actor->type31_runtime->allocation_entity_id != id ||
      actor->type31_runtime->allocation_handle != store.actor_lease(id)) {
    return refused("416820 allocation");
  }
  // The whole birth context is required even for a descriptor that brings no children, as the
  // burst also goes through world_fx.
  if (context.kind != InlineBirthCustody::Kind::Inline || context.resources == nullptr || context.world_fx == nullptr ||
      context.custody == nullptr) {
    return refused("416820 inline birth custody");
  }
  // The quiet death that ends the split refuses before anything changes.
  auto prepared = death::prepare_quiet_death(store, id, slot);
  // An outcome at this point means there is nothing to split: a block becomes a refusal, and
  // another outcome is passed on with no child born and no number drawn. Otherwise the preparation
  // serves only as a test, and the death itself begins at the end.
  if (const auto* answer = std::get_if<death::Type31DeathOutcome>(&prepared)) {
    if (std::holds_alternative<death::Type31DeathBlock>(*answer)) return refused("416820 quiet death");
    return *answer;
  }

  // 4. and 5. The children, each from nine draws.
  world_fx::WorldFx& fx = *context.world_fx;
  // Counted once before the loop, because the children have the source's type and would be counted
  // themselves.
  const std::uint32_t count = children_of(store, descriptor, source_owner_id, context, hints);
  for (std::uint32_t child = 0; child < count; ++child) {
    // Found again for each child, so no pointer into the store is held across a birth.
    const entity::Entity* source = store.find_entity(id);
    if (source == nullptr) return refused("416820 parent");
    // The children inherit this bit through flag_byte, so its value must be known and not merely
    // read as clear.
    if ((source->state_flags.known_mask & OBJECTIVE_BIT) == 0) return refused("416820 objective bit");
    std::array<std::uint32_t, DRAWS_PER_CHILD> s{};
    // All nine are drawn up front in a fixed order: three for position, three for velocity, three
    // for the angles. Another number or order would shift the results of every later user of this
    // generator.
    for (std::uint32_t& draw : s) draw = fx.random.next();
    // Three 16-bit words packed from the lowest bits up: x, y, then z.
    const std::uint64_t raw = source->position_raw();
    const std::uint16_t heading = hover::heading_word_from_radians(source->heading);
    // The top ten bits less 512 give -512 to 511, stored as a two's complement word: a draw of 0
    // becomes 65024.
    const auto vx = static_cast<std::uint16_t>(static_cast<std::int32_t>(s[3] >> 22) - 512);
    // Nine bits with no centre taken off, 0 to 511, so a child never starts with a negative y
    // velocity.
    const auto vy = static_cast<std::uint16_t>(s[4] >> 23);
    const entity::native_type105_construction::NativeType31FamilyChildRequest request{
        .requested_native_handle = 0,
        .child_type = source->entity_type,
        .position_xy = std::uint32_t{jittered(static_cast<std::uint16_t>(raw), s[0], 23, 256)} |
                       std::uint32_t{jittered(static_cast<std::uint16_t>(raw >> 16), s[1], 23, 256)} << 16,
        .position_z = jittered(static_cast<std::uint16_t>(raw >> 32), s[2], 23, 256),
        .velocity_xy = std::uint32_t{vx} | std::uint32_t{vy} << 16,
        .velocity_z = static_cast<std::uint16_t>(static_cast<std::int32_t>(s[5] >> 22) - 512),
        .heading_word = jittered(heading, s[6], 20, 2048),
        .pitch_word = jittered(0, s[7], 20, 2048),
        .roll_word = jittered(0, s[8], 20, 2048),
        .flag_byte = static_cast<std::uint8_t>((source->state_flags.value & OBJECTIVE_BIT) != 0 ? 1 : 0),
    };
    auto owner = entity::native_type105_construction::construct_native_type31_family_child(
        store, request, *context.resources, fx, context.tick);
    if (!owner) return refused("416820 birth");
    // The custody takes over the new child's owner here; a failure is passed on with the custody's
    // own text.
    if (auto registered = context.custody->register_split_type31_family_child(std::move(*owner)); !registered) {
      return refused(registered.error());
    }
  }

  // 6. The burst, moving as the source moves but for its rise.
  const entity::Entity* source = store.find_entity(id);
  if (source == nullptr) return refused("416820 parent");
  // The mask clears bits 16 to 31, the y word of the packed velocity, and keeps x and z.
  fx.emit_lethal_split_particle_raw(descriptor, source->position_raw(), source->velocity_raw() & ~0xFFFF'0000ull, id);

  // 7. Spent, it dies quietly.
  entity::Entity* spent = store.find_entity(id);
  spent->health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  spent->shield_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  death::Type31DeathOutcome quiet = death::begin_quiet_standard_death(store, id, slot);
  if (std::holds_alternative<death::Type31DeathBlock>(quiet)) return refused("416820 quiet death");
  return quiet;
}

std::expected<native_ground_actor::impact::GroundDeath, Intro2CommonDyingBlock> lethal_split_death(
    entity::EntityManager& store, std::uint32_t id, const native_ground_actor::impact::LethalSplitRequest& request,
    std::uint32_t source_owner_id, std::uint8_t descriptor, void* hints) {
  const entity::Entity* actor = store.find_entity(id);
  // A missing actor or block gives slot 0, which publish_lethal_split refuses as an allocation
  // failure, so no separate check is needed here.
  const std::uint8_t slot =
      actor != nullptr && actor->type31_runtime ? static_cast<std::uint8_t>(actor->type31_runtime->slot) : 0;
  const InlineBirthCustody inline_birth{.kind = InlineBirthCustody::Kind::Inline,
                                        .tick = request.game_tick,
                                        .resources = request.resource_cache,
                                        .world_fx = request.world_fx,
                                        .custody = request.task_custody};
  // The hints arrive as an untyped pointer and must be null or point to a PlayerFeedbackRecord.
  auto split = publish_lethal_split(store, id, slot, inline_birth, source_owner_id, descriptor,
                                    static_cast<player_feedback::PlayerFeedbackRecord*>(hints));
  if (!split) return std::unexpected(std::move(split.error()));
  auto died = sd::ground_death_of(*split, id, native_ground_actor::NativeGroundTerminalSlot::RECORD1);
  if (!died) return refused("416820 quiet death");
  return *died;
}

native_checked_damage::DeathAnswer radial_lethal_split(entity::EntityManager& store, std::uint32_t id,
                                                       const RadialSplitContext& context, std::uint32_t source_owner_id,
                                                       std::uint8_t descriptor) {
  using native_checked_damage::DeathBlock;
  using native_checked_damage::DynamicRadialLiveBlockReason;
  const entity::Entity* actor = store.find_entity(id);
  // Authentication comes before the slot is read, since it proves that the block exists and that
  // the slot lies in 0 to 3.
  if (actor == nullptr || !allocation_authenticates(*actor)) {
    return std::unexpected(DeathBlock{DynamicRadialLiveBlockReason::NativeType31, 0, std::nullopt, "Allocation"});
  }
  const auto slot = static_cast<std::uint8_t>(actor->type31_runtime->slot);
  // Resources and world_fx are taken by address from the context, while custody is passed on as
  // the pointer it already is; if null, the split refuses it.
  const InlineBirthCustody inline_birth{.kind = InlineBirthCustody::Kind::Inline,
                                        .tick = context.tick,
                                        .resources = &context.resources,
                                        .world_fx = &context.world_fx,
                                        .custody = context.custody};
  auto split = publish_lethal_split(store, id, slot, inline_birth, source_owner_id, descriptor, context.hints);
  if (!split) {
    return std::unexpected(DeathBlock{DynamicRadialLiveBlockReason::NativeType31, 0, std::nullopt,
                                      intro2_common_dying::debug_text(split.error())});
  }
  // A published death answers true. An outcome that is neither published nor blocked falls through
  // to false, which is an answer and not an error.
  if (std::holds_alternative<sd::DeathPublished>(*split)) return native_checked_damage::PublishedDeath{true, std::nullopt};
  if (const auto* refused_death = std::get_if<death::Type31DeathBlock>(&*split)) {
    return std::unexpected(
        DeathBlock{DynamicRadialLiveBlockReason::NativeType31, 0, std::nullopt, sd::debug_text(*refused_death)});
  }
  return native_checked_damage::PublishedDeath{false, std::nullopt};
}

}  // namespace qel_game::native_type31::split
