#include "qel_game/families/ordinary_type9/ordinary_type9_cargo.hpp"

#include <algorithm>
#include <array>

#include "qel_core/fatal.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"

namespace qel_game::ordinary_type9_cargo {

namespace {

using actor_task_owner::ACTOR_TASK_SLOTS;
using actor_task_owner::ActorTaskSlot;
using entity::OrdinaryType9SelectedRuntimeKind;
using Kind = OrdinaryType9SelectedRuntimeKind;

constexpr std::uint32_t PERSON_TYPE = 9;
constexpr std::uint32_t PERSON_CAPABILITIES = 0x1804;
constexpr std::uint32_t CARRIED_BIT = 0x8000;

// Each occupied slot's task is in the owner's map, alive and not being visited.
bool occupied_tasks_at_rest(const entity::ActorTasks& tasks) {
  return std::ranges::all_of(ACTOR_TASK_SLOTS, [&](ActorTaskSlot slot) {
    const auto id = tasks.task_in_slot(slot);
    if (!id) return true;
    const auto* wrapper = tasks.wrappers().find(*id);
    return wrapper != nullptr && wrapper->flags.alive && !wrapper->flags.in_callback && wrapper->state;
  });
}

std::array<std::optional<actor_task_owner::ActorTaskId>, 3> slot_ids(const entity::ActorTasks& tasks) {
  return {tasks.task_in_slot(ActorTaskSlot::Primary), tasks.task_in_slot(ActorTaskSlot::Secondary),
          tasks.task_in_slot(ActorTaskSlot::Tertiary)};
}

std::array<std::optional<entity::ActorTaskRuntime>, 3> slot_states(const entity::ActorTasks& tasks) {
  std::array<std::optional<entity::ActorTaskRuntime>, 3> states;
  for (std::size_t i = 0; i < ACTOR_TASK_SLOTS.size(); ++i) {
    if (const auto* state = tasks.state_in_slot(ACTOR_TASK_SLOTS[i])) states[i] = *state;
  }
  return states;
}

// The animation descriptor as the controller holds it: three words, then the
// variable binding and the frames per direction.
std::array<std::uint8_t, 8> descriptor_bytes(const entity_collision_state::ActorAnimationDescriptor& d) {
  return {static_cast<std::uint8_t>(d.capability_bit_3_sound_id & 0xFF),
          static_cast<std::uint8_t>(d.capability_bit_3_sound_id >> 8),
          static_cast<std::uint8_t>(d.capability_mask_0x201_sound_id & 0xFF),
          static_cast<std::uint8_t>(d.capability_mask_0x201_sound_id >> 8),
          static_cast<std::uint8_t>(d.attention_stop_sound_id & 0xFF),
          static_cast<std::uint8_t>(d.attention_stop_sound_id >> 8),
          d.variable_binding,
          d.frames_per_direction};
}

// The carried context of the person's current one, or none when its style
// may not be carried.
std::optional<entity_behavior::BehaviorContextRuntime> carried_context_of(
    const entity_behavior::BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  const auto* source = context.choice_list_source.known_value();
  if (program == nullptr || source == nullptr || source->type_record) return std::nullopt;
  const CarriedStyle* carried = carried_style_of(program->class_id);
  const entity_behavior::BehaviorStyle* active = context.active_style.audited();
  if (carried == nullptr || active == nullptr || active->variant > carried->highest_variant) return std::nullopt;
  const auto* style = entity_behavior::audited_behavior_style(program->class_id,
                                                              static_cast<std::uint8_t>(carried->style_index));
  if (style == nullptr) return std::nullopt;
  return entity_behavior::BehaviorContextRuntime::named_audited(*program, carried->style_index,
                                                                context.choice_list_source,
                                                                context.target_handle_at_0x08,
                                                                context.auxiliary_word_at_0x0c, *style);
}

// The carrying graph of a carried owner's context: the carried style of its
// class in force, the kind `Carried`, and one empty task in Primary alone.
bool carried_graph(const entity::ActorTasks& tasks, const entity_behavior::BehaviorContextRuntime& context,
                   std::optional<Kind> kind) {
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  if (program == nullptr || kind != Kind::Carried) return false;
  const CarriedStyle* carried = carried_style_of(program->class_id);
  const auto* source = context.choice_list_source.known_value();
  if (carried == nullptr || source == nullptr || source->type_record ||
      context.style_table_index_raw_at_0x10 != carried->style_index) {
    return false;
  }
  const auto* style =
      entity_behavior::audited_behavior_style(program->class_id, static_cast<std::uint8_t>(carried->style_index));
  const entity_behavior::BehaviorStyle* active = context.active_style.audited();
  if (style == nullptr || active == nullptr || *active != *style) return false;
  const entity::ActorTaskRuntime* primary = tasks.state_in_slot(ActorTaskSlot::Primary);
  if (primary == nullptr || primary->family() != actor_task_dispatcher::ActorTaskRuntimeFamily::None) return false;
  if (tasks.task_in_slot(ActorTaskSlot::Secondary) || tasks.task_in_slot(ActorTaskSlot::Tertiary)) return false;
  return occupied_tasks_at_rest(tasks);
}

}  // namespace

bool carrying_graph_matches(const entity::ActorTasks& tasks, const entity_behavior::BehaviorContextRuntime& context,
                            std::uint32_t, std::uint8_t) {
  constexpr std::array<std::uint32_t, 4> CARRIED_CLASSES = {6, 10, 45, 54};
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  if (program == nullptr || std::ranges::find(CARRIED_CLASSES, program->class_id) == CARRIED_CLASSES.end()) return false;
  const entity_behavior::BehaviorProgram* audited = entity_behavior::behavior_program(program->class_id);
  const auto* style = context.active_style.audited();
  if (audited == nullptr || *audited != *program || style == nullptr || *style != audited->initial_style) return false;
  return std::ranges::none_of(actor_task_owner::ACTOR_TASK_SLOTS,
                              [&](actor_task_owner::ActorTaskSlot slot) { return tasks.task_in_slot(slot).has_value(); });
}

std::string_view to_string(Type9CargoBlock block) {
  switch (block) {
    case Type9CargoBlock::UnsupportedEntity: return "UnsupportedEntity";
    case Type9CargoBlock::MetadataUnavailable: return "MetadataUnavailable";
    case Type9CargoBlock::ContextUnavailable: return "ContextUnavailable";
    case Type9CargoBlock::UnsupportedStyle: return "UnsupportedStyle";
    case Type9CargoBlock::ComponentUnavailable: return "ComponentUnavailable";
    case Type9CargoBlock::TaskGraphUnavailable: return "TaskGraphUnavailable";
    case Type9CargoBlock::StateChanged: return "StateChanged";
    case Type9CargoBlock::CandidateEvidenceUnavailable: return "CandidateEvidenceUnavailable";
  }
  return "UnsupportedEntity";
}

const CarriedStyle* carried_style_of(std::uint32_t class_id) {
  const auto* found = std::ranges::find(CARRIED_STYLES, class_id, &CarriedStyle::class_id);
  return found != CARRIED_STYLES.end() ? found : nullptr;
}

std::expected<Type9CargoAttachPlan, Type9CargoBlock> plan_attach(const entity::Entity& person,
                                                                 const entity::EntityTypeRuntimeMetadata& metadata,
                                                                 const Type9CargoCarrierRef& carrier) {
  using B = Type9CargoBlock;
  if (person.live != 1 || person.entity_type != PERSON_TYPE || person.capability_flags != PERSON_CAPABILITIES) {
    return std::unexpected(B::UnsupportedEntity);
  }
  if (!main_base_type9_abort::exact_level_one_type9_metadata(metadata)) return std::unexpected(B::MetadataUnavailable);
  const auto* context = person.behavior_context.known_value();
  if (context == nullptr || !*context) return std::unexpected(B::ContextUnavailable);
  std::optional<entity_behavior::BehaviorContextRuntime> carried = carried_context_of(**context);
  if (!carried) return std::unexpected(B::UnsupportedStyle);
  if (!person.type9_selected_runtime_kind) return std::unexpected(B::ComponentUnavailable);
  const Kind kind = *person.type9_selected_runtime_kind;
  if (kind == Kind::Carried || kind == Kind::InitializerFailureFallbackPublished) {
    return std::unexpected(B::TaskGraphUnavailable);
  }
  const entity::ActorTasks& tasks = person.actor_tasks;
  if (!tasks.task_in_slot(ActorTaskSlot::Primary) || !occupied_tasks_at_rest(tasks)) {
    return std::unexpected(B::TaskGraphUnavailable);
  }
  const auto* animation = person.actor_animation_runtime.known_value();
  const auto* descriptor = metadata.actor_animation.known_value();
  if (animation == nullptr || !*animation || descriptor == nullptr || !*descriptor ||
      (*animation)->descriptor != descriptor_bytes(**descriptor)) {
    return std::unexpected(B::ComponentUnavailable);
  }
  return Type9CargoAttachPlan{
      .authored_spawn_index = person.authored_spawn_index,
      .initial_behavior = person.initial_behavior,
      .task_states = slot_states(tasks),
      .context = **context,
      .carried_context = std::move(*carried),
      .animation = **animation,
      .selected = kind,
      .slots = slot_ids(tasks),
      .carrier = carrier,
      .entity_id = person.id,
  };
}

std::expected<Type9CarriedOwner, Type9CargoBlock> commit_attach(entity::Entity& person, std::uint64_t allocation,
                                                                std::uint32_t entity_id,
                                                                const Type9CargoAttachPlan& plan) {
  const auto* context = person.behavior_context.known_value();
  auto* animation = person.actor_animation_runtime.known_value();
  const entity::ActorTasks& tasks = person.actor_tasks;
  const bool unchanged = entity_id == person.id && entity_id == plan.entity_id &&
                         person.authored_spawn_index == plan.authored_spawn_index &&
                         person.initial_behavior == plan.initial_behavior && person.live == 1 && context != nullptr &&
                         *context && **context == plan.context && person.type9_selected_runtime_kind == plan.selected &&
                         animation != nullptr && *animation && **animation == plan.animation &&
                         slot_ids(tasks) == plan.slots && slot_states(tasks) == plan.task_states &&
                         occupied_tasks_at_rest(tasks);
  if (!unchanged) return std::unexpected(Type9CargoBlock::StateChanged);

  actor_animation::ActorAnimationController& controller = **animation;
  controller.linked_handle = plan.carrier.id;
  controller.phase = 0;
  entity::RetailStateWord& flags = person.state_flags;
  const std::uint32_t old_high = flags.known_mask;
  flags.known_mask |= CARRIED_BIT;
  flags.value = (flags.value & old_high) & ~CARRIED_BIT;
  person.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(plan.carried_context);
  person.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  person.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  const actor_task_owner::ActorTaskId task =
      person.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, entity::ActorTaskRuntime{});
  person.type9_selected_runtime_kind = Kind::Carried;
  if (!person.actor_tasks.task_in_slot(ActorTaskSlot::Primary)) qel_core::fatal_stop("None constructor publishes Primary");
  return Type9CarriedOwner{
      .frame_token = allocation,
      .entity_id = entity_id,
      .authored_spawn_index = plan.authored_spawn_index,
      .initial_behavior = plan.initial_behavior,
      .context = plan.carried_context,
      .selected = Kind::Carried,
      .visit = {ActorTaskSlot::Primary, task},
      .linked_owner = plan.carrier.id,
      .animation_linked_owner = plan.carrier.id,
  };
}

bool authenticates(const Type9CarriedOwner& owner, const entity::Entity& person) {
  if (person.id != owner.entity_id || person.live != 1 || person.entity_type != PERSON_TYPE) return false;
  if (person.authored_spawn_index != owner.authored_spawn_index || person.initial_behavior != owner.initial_behavior) {
    return false;
  }
  const auto* context = person.behavior_context.known_value();
  if (context == nullptr || !*context || !owner.context || **context != *owner.context) return false;
  if (!person.type9_selected_runtime_kind || person.type9_selected_runtime_kind != owner.selected) return false;
  const entity::ActorTasks& tasks = person.actor_tasks;
  if (tasks.task_in_slot(ActorTaskSlot::Primary) != owner.visit.task_id || owner.visit.slot != ActorTaskSlot::Primary) {
    return false;
  }
  if (!carried_graph(tasks, *owner.context, owner.selected)) return false;
  const auto* animation = person.actor_animation_runtime.known_value();
  return animation != nullptr && *animation && (*animation)->linked_handle == owner.animation_linked_owner;
}

std::expected<PostDropWords, Type9CargoBlock> post_drop_words(std::uint8_t mode, std::uint32_t low,
                                                              std::uint32_t high) {
  // Only the two drop modes exist; any other is refused rather than read as
  // a drop at a position.
  if (mode > 1) return std::unexpected(Type9CargoBlock::UnsupportedEntity);
  std::uint32_t h = high;
  std::uint32_t l = low;
  if (mode == 1) {
    h = high | 0x40000u;
    l = (low & high) | 0x40000u;
  }
  return PostDropWords{.low = (((l & 0xDFFE67FFu) | 0x800u) & (h | 0x20001800u)) | 0x8000u,
                       .high = h | 0x20019800u};
}

std::uint32_t release_weight_total(const ReleaseCandidates& c) {
  return (c.run_away ? 10u : 0u) + (c.attract_attention ? 3u : 0u) + (c.go_to_job ? 200u : 0u) + 1u;
}

ReleasedRoot select_released_root(const ReleaseCandidates& c, std::uint32_t r) {
  const std::array<std::pair<ReleasedRoot, std::uint32_t>, 4> rows = {{
      {ReleasedRoot::RunAway, c.run_away ? 10u : 0u},
      {ReleasedRoot::AttractAttention, c.attract_attention ? 3u : 0u},
      {ReleasedRoot::GoToJob, c.go_to_job ? 200u : 0u},
      {ReleasedRoot::Wander, 1u},
  }};
  std::uint32_t sum = 0;
  for (const auto& [root, weight] : rows) {
    sum += weight;
    if (weight > 0 && r < sum) return root;
  }
  return ReleasedRoot::Wander;
}

}  // namespace qel_game::ordinary_type9_cargo
