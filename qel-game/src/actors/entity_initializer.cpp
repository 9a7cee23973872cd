/*
 * Works out what is certain about a new entity before its behaviour has been drawn, and replaces
 * behaviours on live entities. State travels as a value with a known_mask, and bits outside the
 * mask are undecided. resolve_entity_initializer_inner builds a base word from terrain and type
 * policy, applies the possible behaviour programs and keeps the bits on which the outcomes agree.
 * Position and surface bits are computed from the terrain by separate functions. The Entity
 * methods at the end install a fallback or the dying hive's behaviour and retire running tasks.
 */
#include "qel_game/actors/entity_initializer.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/hive_death.hpp"

namespace qel_game::entity_initializer {

namespace {

namespace fm = qel_formats::fixed_math;
using entity_behavior::BehaviorChoice;
using entity_behavior::BehaviorChoiceListSource;
using entity_behavior::translate_state_policy;

constexpr std::uint32_t KNOWN_EVERYWHERE = 0x4;  // bit 2: known set on every entity
constexpr std::uint32_t BIRTH_BITS = 0x6078801;  // bits 0, 11, 15, 16, 17, 18, 25, 26
constexpr std::uint32_t FLAG_BIT = 1u << 24;
constexpr std::uint32_t BIT31 = 0x80000000u;
constexpr std::uint32_t POWER_UP_CLASS = 23;
constexpr std::uint32_t CALLER_SUPPLIES_BASE = 0x40;

// The fallback when nothing else can be derived: bit 2 is known to be set and the other 31 bits
// are undecided.
constexpr RetailStateWord LEAST_STATE = {KNOWN_EVERYWHERE, KNOWN_EVERYWHERE};

// The word of an entity without metadata: only bits 2 and (when known) 31.
RetailStateWord bit31_only_word(const RetailRuntimeValue<bool>& bit31) {
  const bool* known = bit31.known_value();
  if (known == nullptr) return LEAST_STATE;
  return {*known ? BIT31 | KNOWN_EVERYWHERE : KNOWN_EVERYWHERE, BIT31 | KNOWN_EVERYWHERE};
}

// The word before any behaviour: the birth bits, the cell's infection flag,
// the surface bits where no terrain decides them, bit 31 and the type's policy.
RetailStateWord base_word(const EntityInitializerInput& input, std::uint32_t state_policy) {
  std::uint32_t value = BIRTH_BITS;
  if (input.flag != 0) value |= FLAG_BIT;
  std::uint32_t mask = 0xFFFFFFFFu;
  if (input.terrain_cells) {
    const std::size_t index = terrain_queries::cell_index(input.raw_x, input.raw_z);
    // An index past the end of the cells reads as flags 0, so the entity counts as standing on
    // clean land.
    const std::uint8_t flags = index < input.terrain_cells->size() ? (*input.terrain_cells)[index][2] : 0;
    // Bit 4 of the cell's flags moves to bit 13: 0x10 becomes 0x2000.
    value |= std::uint32_t{(flags >> 4) & 1u} << 13;
    mask &= ~entity::state_bit::SURFACE_BITS;  // the construction path measures them
  } else {
    value |= entity::state_bit::ABOVE_SURFACE;
  }
  if (const bool* known = input.bit31.known_value()) {
    if (*known) value |= BIT31;
  } else {
    mask &= ~BIT31;
  }
  const auto [set, clear] = translate_state_policy(state_policy);
  // Bits are cleared before they are set, so a bit in both lists ends up set. Whatever the policy
  // touches becomes known, even a bit dropped from the mask above.
  return {(value & mask & ~clear) | set, mask | set | clear};
}

// The part of the candidate words that all of them know, with the same value.
class Agreement {
 public:
  // Comparing with the first word is enough, since bits that match it in every word match each
  // other. For fully known 0b0101 and 0b0111, the XOR 0b0010 makes bit 1 undecided. With no word
  // added the mask stays 0.
  void add(RetailStateWord word) {
    if (count_++ == 0) {
      first_ = word;
      agree_ = word.known_mask;
    } else {
      agree_ &= word.known_mask & ~(word.value ^ first_.value);
    }
  }
  void add(const BehaviorProgramStates& states) {
    for (const RetailStateWord& w : states.candidates()) add(w);
  }
  RetailStateWord word() const { return {first_.value & agree_, agree_}; }

 private:
  std::size_t count_ = 0;
  RetailStateWord first_;
  std::uint32_t agree_ = 0;
};

RetailStateWord agreed(RetailStateWord base, const BehaviorProgram& program) {
  Agreement agreement;
  agreement.add(apply_behavior_program_state(base.value, base.known_mask, program));
  return agreement.word();
}

// A context can be set up at birth only for a catalogued Power Up.
RetailOptional<BehaviorContextRuntime> birth_context(const BehaviorProgram& program) {
  // An empty result means undecided, which differs from known(nullopt), a context known to be
  // absent. The program is compared by value with the catalogue, so an altered Power Up isn't
  // accepted.
  const BehaviorProgram* catalogued = entity_behavior::behavior_program(POWER_UP_CLASS);
  if (program.class_id != POWER_UP_CLASS || catalogued == nullptr || !(program == *catalogued)) return {};
  auto context = BehaviorContextRuntime::from_fresh_weighted_selection(program);
  if (!context) return {};
  return RetailOptional<BehaviorContextRuntime>::known(std::move(*context));
}

RetailOptional<BehaviorSelection> known_selection(std::size_t choice_index, const BehaviorProgram* program) {
  return RetailOptional<BehaviorSelection>::known(BehaviorSelection{choice_index, program});
}

bool rule_is_valid(std::uint32_t rule) { return rule == 1 || rule == 2 || (rule >= 5 && rule <= 13); }

// Every outcome of a weighted draw over `choices`: each chosen program's
// states, and the unchanged word when the draw may choose nothing. None when
// the list cannot be drawn from.
std::optional<RetailStateWord> agreement_over_draw(std::span<const BehaviorChoice> choices, RetailStateWord base) {
  // One entry with an unaccepted rule spoils the list, even at weight 0, because this check comes
  // before zero weights are skipped.
  if (!std::ranges::all_of(choices, rule_is_valid, &BehaviorChoice::weight_rule)) return std::nullopt;
  Agreement agreement;
  bool collected = false;
  bool always_entry = false;
  std::uint64_t sum = 0;
  for (const BehaviorChoice& choice : choices) {
    if (choice.weight < 0) return std::nullopt;
    if (choice.weight == 0) continue;
    const BehaviorProgram* program = entity_behavior::behavior_program(choice.behavior_class_id);
    if (program == nullptr) return std::nullopt;
    agreement.add(apply_behavior_program_state(base.value, base.known_mask, *program));
    collected = true;
    always_entry = always_entry || choice.weight_rule == 1;
    sum += static_cast<std::uint64_t>(choice.weight);
  }
  // The draw may choose nothing when no entry has weight, when none has rule 1, or when the
  // weights reach 2^31. The unchanged word then joins the candidates, so a bit that a program
  // flips becomes undecided. Two entries with rule 1 and weights 1 and 3 avoid this.
  if (!collected || !always_entry || sum >= (std::uint64_t{1} << 31)) agreement.add(base);
  return agreement.word();
}

// An explicit selection wins over the type's own list. Otherwise an empty list or a single certain
// choice settles selection and state together, while a real draw leaves the selection and context
// undecided and settles just the state bits its outcomes share.
ResolvedEntityInitializer resolve_before_common_bits(
    const EntityInitializerInput& input, const std::optional<ExplicitBehaviorSelection>& explicit_selection) {
  const entity_collision_state::EntityInitializerSpec* initializer =
      input.metadata != nullptr && input.metadata->initializer ? &*input.metadata->initializer : nullptr;
  if (explicit_selection) {
    const BehaviorProgram* program = explicit_selection->program;
    ResolvedEntityInitializer r{known_selection(explicit_selection->choice_index, program), {}, {}};
    if (program == nullptr) {
      // An explicit choice without a program means that there is surely no context, which is more
      // than not knowing it.
      r.behavior_context = RetailOptional<BehaviorContextRuntime>::known(std::nullopt);
    } else {
      r.behavior_context = birth_context(*program);
    }
    if (initializer == nullptr) {
      r.state = bit31_only_word(input.bit31);
    } else {
      const RetailStateWord base = base_word(input, initializer->state_policy);
      r.state = program != nullptr ? agreed(base, *program) : base;
    }
    return r;
  }

  if (initializer == nullptr) return {{}, {}, bit31_only_word(input.bit31)};
  const std::span<const BehaviorChoice> choices = initializer->behavior_choices;
  if (choices.size() > entity_behavior::MAX_BEHAVIOR_CHOICES) return {{}, {}, LEAST_STATE};
  const RetailStateWord base = base_word(input, initializer->state_policy);
  const auto nothing_chosen = [&] {
    return ResolvedEntityInitializer{RetailOptional<BehaviorSelection>::known(std::nullopt),
                                     RetailOptional<BehaviorContextRuntime>::known(std::nullopt), base};
  };
  if (choices.empty()) return nothing_chosen();
  // A negative weight falls through to the draw below, which rejects it and yields LEAST_STATE.
  if (choices.size() == 1 && choices[0].weight_rule == 1 && choices[0].weight >= 0) {
    // A single certain choice is known now.
    if (choices[0].weight == 0) return nothing_chosen();
    const BehaviorProgram* program = entity_behavior::behavior_program(choices[0].behavior_class_id);
    if (program == nullptr) return {{}, {}, LEAST_STATE};
    return {known_selection(0, program), birth_context(*program), agreed(base, *program)};
  }
  const auto state = agreement_over_draw(choices, base);
  return {{}, {}, state.value_or(LEAST_STATE)};
}

}  // namespace

BehaviorProgramStates apply_behavior_program_state(std::uint32_t value, std::uint32_t known_mask,
                                                   const BehaviorProgram& program) {
  const auto [set, clear] = entity_behavior::initial_behavior_state_policy(program);
  const RetailStateWord after = {(value & known_mask & ~clear) | set, known_mask | set | clear};
  const std::uint32_t ok = program.component_setup_success_state_set_bits;
  // Setup of the components may succeed or not, so a program with success bits has two outcomes.
  // With ok = 0x100 and a value of 0x4 the candidates are 0x4 and 0x104, and agreement leaves bit
  // 8 undecided.
  if (ok == 0) return {{after}, 1};
  return {{after, RetailStateWord{after.value | ok, after.known_mask | ok}}, 2};
}

ResolvedEntityInitializer resolve_entity_initializer_inner(
    const EntityInitializerInput& input, const std::optional<ExplicitBehaviorSelection>& explicit_selection) {
  ResolvedEntityInitializer r = resolve_before_common_bits(input, explicit_selection);
  // Runs after the policies and programs, so bit 2 ends up set even where one of them cleared it.
  // Undecided bits are zeroed, which gives equal states equal values.
  r.state.value = (r.state.value & r.state.known_mask) | KNOWN_EVERYWHERE;
  r.state.known_mask |= KNOWN_EVERYWHERE;
  return r;
}

// Only y can change. Returns nothing when the type has no initializer, when the policy wants a
// base the caller didn't give, or when no terrain height is found; a base that the policy doesn't
// ask for is ignored.
std::optional<RawPosition> constructor_position_raw(const EntityTypeRuntimeMetadata& metadata,
                                                    std::uint64_t authored_raw,
                                                    const terrain_queries::TerrainQueries& terrain, bool base_supplied,
                                                    std::uint16_t base) {
  if (!metadata.initializer) return std::nullopt;
  RawPosition position = RawPosition::from_packed(authored_raw);
  const std::uint32_t policy = metadata.initializer->state_policy;
  if ((policy & entity_collision_state::STATE_POLICY_HEIGHT_FROM_TERRAIN) == 0) return position;
  std::uint16_t from = 0;
  if ((policy & CALLER_SUPPLIES_BASE) != 0) {
    if (!base_supplied) return std::nullopt;
    from = base;
  }
  const auto y = entity::terrain_spawn_height_raw(metadata, position.x, position.z, from, terrain);
  if (!y) return std::nullopt;
  position.y = *y;
  return position;
}

namespace {

// The cell under a raw position and its height.
std::optional<std::int16_t> cell_height_raw(std::uint64_t raw_position,
                                            const terrain_queries::TerrainQueries& terrain) {
  const RawPosition p = RawPosition::from_packed(raw_position);
  const auto cells = terrain.cells();
  const std::size_t index = terrain_queries::cell_index(p.x, p.z);
  if (index >= cells.size()) return std::nullopt;
  // The byte is signed and counts steps of 32 raw, so 0xFE is -64. The extremes -4096 and 4064 fit
  // in 16 bits.
  return static_cast<std::int16_t>(static_cast<std::int8_t>(cells[index][0]) * 32);
}

std::uint32_t surface_bits(std::int16_t y, std::int16_t surface) {
  if (y < surface) return entity::state_bit::BELOW_SURFACE;
  return y == surface ? 0 : entity::state_bit::ABOVE_SURFACE;
}

}  // namespace

std::optional<std::uint32_t> constructor_surface_bits_at_tick(std::uint64_t raw_position,
                                                              const terrain_queries::TerrainQueries& terrain,
                                                              std::uint32_t tick, bool use_wave) {
  const auto height = cell_height_raw(raw_position, terrain);
  if (!height) return std::nullopt;
  const RawPosition p = RawPosition::from_packed(raw_position);
  const std::int16_t sea = terrain.sea_level_raw();
  std::int16_t surface = sea;
  // Waves count only where the floor lies below the sea. On land the entity is compared with the
  // flat sea level, not with the ground.
  if (use_wave && *height < sea) surface = terrain.wave_surface_raw(p.x, p.z, tick, sea, *height);
  return surface_bits(p.y, surface);
}

std::optional<std::uint32_t> constructor_surface_bits_without_wave(std::uint64_t raw_position,
                                                                   const terrain_queries::TerrainQueries& terrain) {
  const auto height = cell_height_raw(raw_position, terrain);
  const std::int16_t sea = terrain.sea_level_raw();
  // A flooded cell would need a tick for its wave, so no answer is given there. For other cells
  // the result equals that of constructor_surface_bits_at_tick.
  if (!height || *height < sea) return std::nullopt;
  return surface_bits(RawPosition::from_packed(raw_position).y, sea);
}

}  // namespace qel_game::entity_initializer

// ---------------------------------------------------------------------------
// Behaviour replacement on live entities

namespace qel_game::entity {

namespace {

constexpr std::uint32_t ALIEN_HIVE_CLASS = 46;
constexpr std::uint8_t ALIEN_HIVE_DYING_STYLE = 1;
constexpr std::uint32_t DYING_HIVE_RADIAL_TICK = 0x4260f0;
constexpr std::int32_t HIVE_BURST_DELAY_MICROS = -6'000'000;

}  // namespace

// Puts the entity on a known fallback context that keeps the target handle and auxiliary word of
// the behaviour being installed, then retires the tasks in the three slots.
void Entity::publish_behavior_initializer_failure_fallback(const entity_behavior::BehaviorContextRuntime& installing) {
  using entity_behavior::BehaviorChoiceListSource;
  behavior_context =
      RetailOptional<entity_behavior::BehaviorContextRuntime>::known(entity_behavior::BehaviorContextRuntime{
          .descriptor = entity_behavior::BehaviorDescriptorIdentity::initializer_failure_fallback(),
          .choice_list_source =
              RetailRuntimeValue<BehaviorChoiceListSource>::known(BehaviorChoiceListSource::type_default()),
          .target_handle_at_0x08 = installing.target_handle_at_0x08,
          .auxiliary_word_at_0x0c = installing.auxiliary_word_at_0x0c,
          .style_table_index_raw_at_0x10 = 0,
          .active_style = {entity_behavior::InitializerFailureFallback{}},
      });
  state_flags.commit(state_bit::BEHAVIOR_ENABLE, 0);

  // An Attract Attention cue drives the animation; retiring it lets go.
  const auto release_cue_animation = [this](const ActorTaskRuntime& retiring) {
    if (retiring.family() != actor_task_dispatcher::ActorTaskRuntimeFamily::AttractAttentionCue) return;
    auto* animation = actor_animation_runtime.known_value();
    // With the animation undecided there is nothing definite to reset, so retiring a cue raises a
    // fatal stop; a known absence of animation just skips the reset.
    if (animation == nullptr) {
      qel_core::fatal_stop(
          "assertion failed: !matches!(task, ActorTaskRuntime::AttractAttentionCue(_)) ||\n"
          "    self.actor_animation_runtime == RetailRuntimeValue::Known(None)");
    }
    if (*animation) actor_task_dispatcher::ResetAnimationOnCueRetirement{**animation}(retiring);
  };
  for (ActorTaskSlot slot : {ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary, ActorTaskSlot::Primary}) {
    actor_tasks.clear_slot_with_retirement(slot, release_cue_animation);
  }
}

// Checks everything before its first write, so the false returns come before the entity is changed
// here. The hive must have a known context with an audited style, known model bits and model
// copies equal to their sources.
bool Entity::apply_hive_dying_initializer() {
  const auto* context_value = behavior_context.known_value();
  if (context_value == nullptr || !*context_value) return false;
  const entity_behavior::BehaviorContextRuntime& context = **context_value;
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  if (style == nullptr) return false;
  if ((state_flags.known_mask & state_bit::MODEL_SELECTION) != state_bit::MODEL_SELECTION) return false;
  const std::uint32_t model_pair = ((state_flags.value & state_bit::DYING_MODEL) != 0 ? 2 : 0) +
                                   ((state_flags.value & state_bit::DEAD) != 0 ? 1 : 0);
  if (!hive_death::hive_dying_initializer_ready(entity_type, model_slots, model_pair, *style)) return false;
  const auto& [live, dying, live_copy, dying_copy] = model_slots.value();
  if (!live || !dying || !live_copy || *live_copy != *live || !dying_copy || *dying_copy != *dying) return false;

  const entity_behavior::BehaviorProgram* hive_program = entity_behavior::audited_behavior_program(ALIEN_HIVE_CLASS);
  const entity_behavior::BehaviorStyle* dying_style =
      entity_behavior::audited_behavior_style(ALIEN_HIVE_CLASS, ALIEN_HIVE_DYING_STYLE);
  if (hive_program == nullptr || dying_style == nullptr) return false;
  // context refers into behavior_context, so the new context is built here, before the assignment
  // below replaces what it refers to.
  auto reselected = entity_behavior::BehaviorContextRuntime::reselect_named_type_default(
      context, *hive_program, ALIEN_HIVE_DYING_STYLE, *dying_style);
  if (!reselected) return false;

  active_model = *dying;
  state_flags.value = (state_flags.value | state_bit::MODEL_SELECTION) & state_flags.known_mask;
  behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*reselected));
  publish_hive_radial_slot0(DYING_HIVE_RADIAL_TICK);
  // The hive is a wreck now: its mouth pulls at the craft that comes near.
  if (hive && hive->component) hive->component->wreck_armed = 1;

  if (actor_assignment) {
    actor_assignment->update_flag = 1;
    actor_assignment->counter = 0;
    const bool* mouth_active = hive ? hive->mouth_active.known_value() : nullptr;
    // The burst is armed only when the mouth is known to be active and its word is 0; an undecided
    // mouth leaves second_flag and timer alone.
    if (hive && hive->mouth_word == 0 && mouth_active != nullptr && *mouth_active) {
      actor_assignment->second_flag = 1;
      actor_assignment->timer = HIVE_BURST_DELAY_MICROS;
    }
  }
  return true;
}

// The other two slots are emptied before the radial task takes the primary one, so no task of the
// former behaviour stays in them beside it.
void Entity::publish_hive_radial_slot0(std::uint32_t tick_callback_address) {
  actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::HiveRadial>(
                                  HiveRadialTaskState{tick_callback_address}));
}

}  // namespace qel_game::entity
