/*
 * Picks a behaviour class for a flyer by weighted draw and writes what that class needs into the
 * flyer: its context, state flags, axis, task slots and flight runtime. A reselection passes its
 * gates, draws a class, builds a context from the current one and hands both to the publication,
 * which sends classes 4, 6 and 13 down a path of their own. The checks stand ahead of the writes,
 * and a refusal comes back as a value. Every path takes its numbers from one shared random source,
 * so the count and order of draws, including those whose result is dropped, decide what later code
 * receives.
 */
#include "qel_game/families/intro2_flyers/selection.hpp"

#include <algorithm>

#include "qel_game/families/intro2_flyers/graphs.hpp"
#include "qel_game/families/intro2_flyers/type14.hpp"
#include "qel_game/families/intro2_flyers/type41.hpp"

namespace qel_game::intro2_flyers {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;

constexpr std::uint32_t FLYER_HELD_BIT = 0x1000;      // state bit 12: held by a relation
constexpr std::uint32_t FLYER_DYING_BIT = 0x4000;     // state bit 14
constexpr std::uint32_t FLYER_RESELECT_MASK = 0x5000;  // both must be known

// Kinds 1 and 5 to 13 use their weight as it stands. Kind 2 is scaled by the caller, and the rest
// (0, 3, 4, 14 and up) make the whole choice refuse.
bool flyer_counts_plainly(std::uint32_t kind) { return kind == 1 || (kind >= 5 && kind <= 13); }

wander_near_location::RawPositionWords flyer_raw_words(const entity::Entity& e) {
  // Three 16-bit words are packed from the low end up, and the top 16 bits are ignored. Going
  // through the unsigned type cuts each word out before it is read as signed, so 0xFFFF becomes
  // -1.
  const std::uint64_t p = e.position_raw();
  return {static_cast<std::int16_t>(static_cast<std::uint16_t>(p)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(p >> 16)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(p >> 32))};
}

// The target is the flyer's own position with nothing tracked. Callers that copy only
// private_state pass a period of 0, because lifetime_ms is then dropped.
SharedRetargetTaskState flyer_retarget_at_own_place(const entity::Entity& e, std::uint32_t period_ms) {
  SharedRetargetTaskState s;
  s.private_state.target_position_raw = flyer_raw_words(e);
  s.private_state.tracked_entity_handle = 0;
  s.private_state.direction = 1;
  s.private_state.reversal_timer_ms = 0;
  s.elapsed_ms = 0;
  s.lifetime_ms = period_ms;
  return s;
}

// The reset of the flight runtime a publication makes with the Primary's draw.
void reset_flyer_sub_g(FlyerSubGState& g, const ecs::SubGDescriptor& table, std::uint32_t r) {
  g.tag = 0;
  g.first_word = sub_g_table_word(table, 0);
  g.cleared = {};
  // The top byte of the draw adds 0 to 255 to the base speed; r = 0x80000000 adds 128. The lift
  // half, table bytes and armed byte are not touched by this reset.
  g.target_word = static_cast<std::int32_t>(r >> 24) + sub_g_base_target_speed(table);
  g.cleared_half = 0;
  g.cleared_word = 0;
}

// Takes exactly one draw. It dereferences the craft block, so flyer_craft_ready must have passed
// for a flyer of the craft type first.
void renew_flyer_craft(FlyerBody& body, WorldRandom& random) {
  const std::uint32_t r = random.next();
  FlyerCraftBlock& craft = *body.craft;
  craft.tag = 0;
  craft.flag = 1;
  craft.timer_ms = flyer_craft_timer_ms(r);
}

// Other types pass at once, with or without a block. The craft needs a block whose tag is 0 or 1.
bool flyer_craft_ready(const entity::Entity& flyer, const FlyerBody& body) {
  if (flyer.entity_type != PLAYER_CRAFT_TYPE) return true;
  return body.craft && body.craft->tag <= 1;
}

// One of the behaviour contexts a flyer of types 15, 39, 87 and 108 may hold.
bool flyer_context_known(const entity::Entity& e) {
  // The pointer is null when the context is unknown, and the inner optional is empty when it is
  // known that there is none. Both count as not recognised.
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr || !known->has_value()) return false;
  const BehaviorContextRuntime& c = **known;
  const auto* program = c.descriptor.program();
  const auto* style = c.active_style.audited();
  if (program == nullptr || style == nullptr) return false;
  // The program is compared by value with the catalogue's entry and the style by its frame
  // address, so a right class in an unexpected style still fails.
  const auto is = [&](std::uint32_t class_id, std::uint32_t frame) {
    const auto* catalogued = entity_behavior::behavior_program(class_id);
    return catalogued != nullptr && *program == *catalogued && style->frame_address == frame;
  };
  return is(entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET, ACQUIRING_STYLE) ||
         is(entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET, PURSUING_STYLE) ||
         is(entity_behavior::behavior_class::MOVE_ABOUT_AIMLESSLY, AIMLESS_STYLE) || type14::context_authenticates(e) ||
         type41::context_authenticates(e);
}

// The flyer's local acquisition axis, not retained, with `radius` and `kind`.
void set_flyer_axis(entity::Entity& flyer, std::uint32_t radius, std::uint32_t kind) {
  flyer.actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known(
      {static_cast<std::int32_t>(radius), static_cast<std::uint16_t>(kind)});
}

constexpr std::uint32_t FLOCKING_CLASS = 13;
// The flocking publication's candidate word: flock with the flyer's own type.
constexpr std::uint32_t FLOCK_OWN_TYPE = 0xFFFFFFFFu;

// The graphs of the classes type 14 and type 41 enter through their class
// flags: the defecate graph (4), the wander (6) and the flocking graph (13).
std::expected<void, Intro2FlyerPublicationError> publish_entered_class(entity::Entity& flyer, FlyerBody& body,
                                                                       const ecs::EntityTypeRuntimeMetadata& metadata,
                                                                       const FlyerSelection& selection,
                                                                       const ecs::SubGDescriptor& table,
                                                                       WorldRandom& random) {
  using enum Intro2FlyerPublicationError;
  namespace bc = entity_behavior::behavior_class;
  const std::uint32_t class_id = selection.class_id;
  const FlyerTypeRow& row = *flyer_type_row(flyer.entity_type);
  // This word becomes the lifetime of the Tertiary task below, so class 4 is refused without it
  // before the flyer is changed. The other two classes do not need it.
  const auto* drop = metadata.raw_word_at_0xa2.known_value();
  if (class_id == bc::DEFECATE_MORBEX && drop == nullptr) return std::unexpected(MetadataMismatch);
  std::uint32_t radius = row.chase_range_raw;
  if (class_id == FLOCKING_CLASS) {
    if (!metadata.initializer) return std::unexpected(MetadataMismatch);
    // An axis never set is not retained: it starts at the type's chase range.
    if (const auto* axis = flyer.actor_common_axis.known_value()) {
      // Read before set_flyer_axis replaces the axis: a flyer that already has one keeps its
      // radius and gets only the row's kind.
      radius = static_cast<std::uint32_t>(axis->strict_axis_limit_raw);
    }
  }
  // A refusal here is passed on before a task slot is touched or a number drawn.
  if (auto entered = type14::enter_class(flyer, class_id, selection.context); !entered) return entered;
  auto& tasks = flyer.actor_tasks;
  if (class_id == bc::DEFECATE_MORBEX) {
    tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
    tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Tertiary,
        ActorTaskRuntime::make<ActorTaskRuntimeFamily::DefecateMorbexTerrain>(DefecateMorbexTerrainTaskState{.lifetime_ms = *drop}));
    // The result is dropped, but the draw must stay: the speed draw at the end is the second one
    // for classes 4 and 13, and the first for the wander.
    random.next();
    DefecateMorbexWanderTaskState wander;
    wander.private_state = flyer_retarget_at_own_place(flyer, 0).private_state;
    tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                           ActorTaskRuntime::make<ActorTaskRuntimeFamily::DefecateMorbexWander>(wander));
  } else if (class_id == bc::WANDER_NEAR_LOCATION) {
    tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
    tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
    OrdinaryType9WanderTaskState wander;
    wander.private_state = flyer_retarget_at_own_place(flyer, 0).private_state;
    tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                           ActorTaskRuntime::make<ActorTaskRuntimeFamily::OrdinaryType9Wander>(wander));
  } else {
    set_flyer_axis(flyer, radius, row.header_word());
    tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
    tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::GuardLocationAcquisition>(
                                      GuardLocationAcquisitionTaskState{.constructor_filter_override_raw = FLOCK_OWN_TYPE}));
    random.next();
    tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(
                                    flyer_retarget_at_own_place(flyer, AIMLESS_PERIOD_MS)));
  }
  // Comes after the Primary is placed, as the last draw of each of the three branches.
  reset_flyer_sub_g(*body.sub_g, table, random.next());
  return {};
}

}  // namespace

// The top byte gives a range of 3000 to 3298 ms. A byte of 128 adds 384000 / 2560 = 150, giving
// 3150; a byte of 255 adds 298 after truncation.
std::uint32_t flyer_craft_timer_ms(std::uint32_t r) { return 3000u + ((r >> 24) * 3000u) / 2560u; }

// Gives 1 while fewer than FLYER_RECENT_HIT_TICKS have passed since the hit, and 0 at exactly that
// distance. The first test holds the factor at 0 until the tick counter has reached the window, so
// a last_hit_tick of 0 does not read as a fresh hit at the start.
std::int32_t flyer_recent_hit_factor(std::uint32_t current_tick, std::uint32_t last_hit_tick) {
  return current_tick >= FLYER_RECENT_HIT_TICKS && current_tick - last_hit_tick < FLYER_RECENT_HIT_TICKS ? 1 : 0;
}

std::expected<entity_behavior::BehaviorSelection, FlyerChoiceRefusal> choose_flyer_class(
    std::span<const entity_behavior::BehaviorChoice> choices, std::int32_t kind2_factor, WorldRandom& random) {
  // The weights live in an array of fixed size, so a longer list must stop here. This refusal and
  // the one for an unknown kind come before the draw and leave the random source as it was.
  if (choices.size() > entity_behavior::MAX_BEHAVIOR_CHOICES) return std::unexpected(FlyerChoiceRefusal::TooManyChoices);
  std::array<std::int64_t, entity_behavior::MAX_BEHAVIOR_CHOICES> weights{};
  std::int64_t total = 0;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const auto& c = choices[i];
    if (flyer_counts_plainly(c.weight_rule)) {
      weights[i] = c.weight;
    } else if (c.weight_rule == 2) {
      // With a factor of 0 the entry weighs nothing and cannot be picked, yet it keeps its place
      // in the list.
      weights[i] = std::int64_t{c.weight} * kind2_factor;
    } else {
      return std::unexpected(FlyerChoiceRefusal::UnknownKind);
    }
    total += weights[i];
  }
  const std::uint32_t r = random.next() >> 16;
  const std::int64_t clamped = std::min<std::int64_t>(total, FLYER_WEIGHT_CLAMP);
  // r is 0 to 65535, so for a positive total the threshold stays below it. Weights 30, 50 and 20
  // with r = 0x8000 give 100 * 32768 >> 16 = 50; the running sums are 30, then 80, and the second
  // entry wins.
  const std::int64_t threshold = (clamped * r) >> 16;
  std::int64_t running = 0;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    running += weights[i];
    // The sum must pass the threshold, not just meet it. With a first weight of 30, thresholds 0
    // to 29 pick that entry and 30 goes on to the next.
    if (running <= threshold) continue;
    const std::uint32_t class_id = choices[i].behavior_class_id;
    const entity_behavior::BehaviorProgram* program =
        class_id <= 255 ? entity_behavior::behavior_program(class_id) : nullptr;
    if (program == nullptr) return std::unexpected(FlyerChoiceRefusal::UnknownClass);
    return entity_behavior::BehaviorSelection{i, program};
  }
  // Reached with an empty list or when the weights are all 0: the threshold is 0 and the sum never
  // passes it. The draw has been spent by then.
  return std::unexpected(FlyerChoiceRefusal::NothingChosen);
}

// Folds the class's policies into the state word. Where they meet on one bit, the later of these
// wins: enable set, enable clear, disable clear (which sets the bit), disable set (which clears
// it), initializer set, initializer clear.
void merge_flyer_class_flags(const entity_behavior::BehaviorProgram& program, ecs::RetailStateWord& state) {
  const auto enable = entity_behavior::translate_state_policy(program.authored_enable_policy);
  const auto disable = entity_behavior::translate_state_policy(program.authored_disable_policy);
  const std::uint32_t le = enable.clear, he = enable.set, ld = disable.clear, hd = disable.set;
  const std::uint32_t s = program.unconditional_initializer_state_set_bits;
  const std::uint32_t c = program.unconditional_initializer_state_clear_bits;
  // The bits to set. A bit in both enable.set and disable.set drops out here and lands in b, so it
  // ends cleared, unless the initializer's set bits hold it too.
  const std::uint32_t a = (((he & ~le) | ld) & ~hd) | s;
  // The bits to clear. It overlaps a only where c does, which is why the value below masks a with
  // ~c.
  const std::uint32_t b = ~((((~le) | ld) & ~hd) | s) | c;
  // Each bit the class sets or clears becomes known, beside those known before. Masking the value
  // with it keeps unknown bits at 0.
  const std::uint32_t cap = a | state.known_mask | b;
  state.value = cap & ((state.value & ~b) | (a & ~c));
  state.known_mask = cap;
}

std::expected<void, Intro2FlyerPublicationError> publish_flyer_selection(entity::Entity& flyer, FlyerBody& body,
                                                                         const ecs::EntityTypeRuntimeMetadata& metadata,
                                                                         const FlyerSelection& selection,
                                                                         WorldRandom& random) {
  using enum Intro2FlyerPublicationError;
  namespace bc = entity_behavior::behavior_class;
  const std::uint32_t class_id = selection.class_id;
  if (selection.context.active_style.audited() == nullptr) return std::unexpected(BehaviorProgramUnavailable);
  // Running away uses the same graph as the attack search: a TargetAcquisition task in the
  // Secondary slot and the acquiring period on the Primary.
  const bool acquiring = class_id == bc::SEARCH_AND_ATTACK_TARGET || class_id == bc::RUN_AWAY;
  const bool entered =
      class_id == bc::DEFECATE_MORBEX || class_id == bc::WANDER_NEAR_LOCATION || class_id == FLOCKING_CLASS;
  if (class_id != bc::MOVE_ABOUT_AIMLESSLY && !acquiring && !entered) return std::unexpected(BehaviorProgramUnavailable);
  const auto table = authenticate_flyer_mover_metadata(flyer.entity_type, metadata);
  if (!table) return std::unexpected(MetadataMismatch);
  if (!entered) {
    if (auto choices = authenticate_flyer_choices(flyer.entity_type, metadata); !choices) return choices;
  }
  // The runtime is dereferenced by the reset at the end of both paths, so it has to be present
  // before either begins to write.
  if (!body.sub_g || body.sub_g->unavailable) return std::unexpected(SubGRuntimeUnavailable);
  if (entered) return publish_entered_class(flyer, body, metadata, selection, *table, random);
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(class_id);
  // Only the acquiring classes read the program, for its state flags. The aimless class takes what
  // it needs from the selection's context.
  if (acquiring && program == nullptr) return std::unexpected(BehaviorProgramUnavailable);
  // The craft's flight block is checked before anything changes, so that a
  // refused craft keeps its old graph instead of ending up without tasks.
  if (!flyer_craft_ready(flyer, body)) return std::unexpected(acquiring ? TaskSetupMismatch : MetadataMismatch);

  // Nothing after this point refuses, so the context, flags, tasks and flight runtime change
  // together.
  flyer.behavior_context = ecs::RetailOptional<BehaviorContextRuntime>::known(selection.context);
  if (acquiring) {
    merge_flyer_class_flags(*program, flyer.state_flags);
    // The radius goes back to the type's chase range while the kind already on the axis is kept,
    // or 0 if the axis is unknown.
    set_flyer_axis(flyer, flyer_type_row(flyer.entity_type)->chase_range_raw,
                   flyer.actor_common_axis.known_value() ? flyer.actor_common_axis.known_value()->raw_word_at_0x04 : 0);
  } else {
    // No flags are merged for the aimless class; value bits outside the known mask are only
    // dropped.
    flyer.state_flags.value &= flyer.state_flags.known_mask;
  }
  auto& tasks = flyer.actor_tasks;
  tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  if (acquiring) {
    const FlyerTypeRow& row = *flyer_type_row(flyer.entity_type);
    const TargetAcquisitionTaskState search{.radius = row.chase_range_raw, .filter = row.header_word()};
    tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                           ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>(search));
    // An acquiring flyer takes two draws: this dropped one and the speed draw. The craft takes
    // four, in the order dropped, timer, speed, timer, and the last timer overwrites the first. An
    // aimless flyer takes one, or two if it is the craft.
    random.next();
    if (flyer.entity_type == PLAYER_CRAFT_TYPE) renew_flyer_craft(body, random);
  } else {
    tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  }
  const std::uint32_t period = acquiring ? ACQUIRING_PERIOD_MS : AIMLESS_PERIOD_MS;
  tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary,
      ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(flyer_retarget_at_own_place(flyer, period)));
  reset_flyer_sub_g(*body.sub_g, *table, random.next());
  if (flyer.entity_type == PLAYER_CRAFT_TYPE) renew_flyer_craft(body, random);
  return {};
}

// Repeats the draws of an acquiring publication without touching the context, flags or tasks. The
// draw order must match that path, or the same random state would give another speed and timer.
std::optional<FlyerResetBlock> apply_ade0_component_resets(const entity::Entity& flyer, FlyerBody& body,
                                                          const ecs::EntityTypeRuntimeMetadata& metadata,
                                                          WorldRandom& random) {
  const auto table = authenticate_flyer_mover_metadata(flyer.entity_type, metadata);
  if (!table) return FlyerResetBlock::MetadataMismatch;
  if (!body.sub_g || body.sub_g->unavailable) return FlyerResetBlock::StateUnavailable;
  std::uint32_t drawn = 0;
  if (flyer.entity_type == PLAYER_CRAFT_TYPE) {
    random.next();
    // A craft refused here has already spent one draw, while the two refusals above spend none.
    if (!body.craft || body.craft->tag > 1) return FlyerResetBlock::StateUnavailable;
    random.next();
    // The third draw sets the speed and the fourth the timer. The second only fills the place of
    // the timer draw that the publication overwrites.
    drawn = random.next();
    const std::uint32_t last = random.next();
    body.craft->tag = 0;
    body.craft->flag = 1;
    body.craft->timer_ms = flyer_craft_timer_ms(last);
  } else {
    random.next();
    drawn = random.next();
  }
  reset_flyer_sub_g(*body.sub_g, *table, drawn);
  return std::nullopt;
}

FlyerReselection reselect_flyer(entity::Entity& flyer, FlyerBody& body, const ecs::EntityTypeRuntimeMetadata& metadata,
                                std::uint32_t current_tick, WorldRandom& random) {
  using enum FlyerReselectionBlock;
  const auto blocked = [](FlyerReselectionBlock b) { return FlyerReselection{false, b}; };
  const ecs::RetailStateWord& state = flyer.state_flags;
  // Both bits must be known before either is read, since an unknown bit says nothing about the
  // flyer.
  if ((state.known_mask & FLYER_RESELECT_MASK) != FLYER_RESELECT_MASK) return blocked(StateUnavailable);
  // A held flyer keeps its class and gets the default result, not a block. This test comes first,
  // so a value of 0x5000, held and dying, ends here.
  if ((state.value & FLYER_HELD_BIT) != 0) return {};
  if ((state.value & FLYER_DYING_BIT) != 0) return blocked(AlternateBehaviorUnsupported);
  // Also guarantees that the context exists, which the double dereference below relies on.
  if (!flyer_context_known(flyer)) return blocked(MetadataMismatch);
  std::int32_t factor = 0;
  const std::span<const entity_behavior::BehaviorChoice> choices =
      metadata.initializer ? std::span<const entity_behavior::BehaviorChoice>(metadata.initializer->behavior_choices)
                           : std::span<const entity_behavior::BehaviorChoice>{};
  if (std::ranges::any_of(choices, [](const auto& c) { return c.weight_rule == 2; })) {
    factor = flyer_recent_hit_factor(current_tick, flyer.checked_hit.last_hit_tick);
  }
  // Stands before the draw, so a flyer whose choices do not match leaves the random source alone.
  if (!authenticate_flyer_choices(flyer.entity_type, metadata)) return blocked(MetadataMismatch);
  // Refers into the flyer itself. The publication replaces behavior_context, so the new context is
  // built from this one first, and current must not be read afterwards as the old one.
  const BehaviorContextRuntime& current = **flyer.behavior_context.known_value();
  const auto chosen = choose_flyer_class(choices, factor, random);
  if (!chosen) return blocked(Publication);
  const entity_behavior::BehaviorProgram& program = *chosen->program;
  const auto context = BehaviorContextRuntime::reselect_named_own_list(current, program,
                                                                       program.initial_style_table_index_raw,
                                                                       program.initial_style);
  if (!context) return blocked(Publication);
  // From the choice on, failures of each sort are reported as Publication, and the finer reason is
  // dropped. The class draw is not given back if the context or the publication fails.
  if (!publish_flyer_selection(flyer, body, metadata, {*context, program.class_id}, random)) return blocked(Publication);
  return {true, std::nullopt};
}

}  // namespace qel_game::intro2_flyers
