/*
 * Moves a person of entity type 9 into and out of the carried state, in two steps each way. A plan
 * or prepare call reads the person and copies what it relied on; the matching commit call compares
 * that copy with the person again before its first write, so a refused commit leaves the person as
 * it was. Attaching yields an owner record that names the single empty task left in Primary, and
 * release must present that record and have it authenticated against the person. Release then
 * works out the state words after the drop, draws a new root behavior and applies it over the
 * carrying graph. Once a release commit has begun to write, any failure is fatal, because nothing
 * is rolled back.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_cargo.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_attract_attention_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_go_to_job_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_reselection.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_run_away_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_wander_application.hpp"

namespace qel_game::ordinary_type9_cargo {

namespace {

using actor_task_owner::ACTOR_TASK_SLOTS;
using actor_task_owner::ActorTaskSlot;
using entity::OrdinaryType9SelectedRuntimeKind;
using Kind = OrdinaryType9SelectedRuntimeKind;

constexpr std::uint32_t PERSON_TYPE = 9;
// Tested for equality in plan_attach, not as a mask: a person with one capability bit more or less
// is refused.
constexpr std::uint32_t PERSON_CAPABILITIES = 0x1804;
// commit_attach records this bit as known and 0; the drop arithmetic sets it to 1 again. While a
// person is carried the bit is therefore clear, not set.
constexpr std::uint32_t CARRIED_BIT = 0x8000;

// Each occupied slot's task is in the owner's map, alive and not being visited.
bool occupied_tasks_at_rest(const entity::ActorTasks& tasks) {
  // An empty slot passes, so a person with no tasks at all passes too. Callers that need a task
  // must test Primary themselves, as plan_attach and carried_graph do.
  return std::ranges::all_of(ACTOR_TASK_SLOTS, [&](ActorTaskSlot slot) {
    const auto id = tasks.task_in_slot(slot);
    if (!id) return true;
    const auto* wrapper = tasks.wrappers().find(*id);
    return wrapper != nullptr && wrapper->flags.alive && !wrapper->flags.in_callback && wrapper->state;
  });
}

// The ids come in the order Primary, Secondary, Tertiary. commit_attach compares the whole array
// with the plan's, so a task that was replaced, added or removed in between is noticed.
std::array<std::optional<actor_task_owner::ActorTaskId>, 3> slot_ids(const entity::ActorTasks& tasks) {
  return {tasks.task_in_slot(ActorTaskSlot::Primary), tasks.task_in_slot(ActorTaskSlot::Secondary),
          tasks.task_in_slot(ActorTaskSlot::Tertiary)};
}

// Copies the states instead of pointing at them. The ids alone would miss a task that kept its id
// while its state moved on; comparing these copies catches that. An empty slot stays nullopt.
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
  // Each word is split low byte first: a sound id of 0x0123 becomes 0x23, 0x01. The order has to
  // match the controller's bytes, since plan_attach compares the two arrays for equality.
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
  // A choice list source that is not known, or one that has a type record, rules out carrying, as
  // does a context without a program.
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  const auto* source = context.choice_list_source.known_value();
  if (program == nullptr || source == nullptr || source->type_record) return std::nullopt;
  const CarriedStyle* carried = carried_style_of(program->class_id);
  const entity_behavior::BehaviorStyle* active = context.active_style.audited();
  // The style in force decides, not just the class: a variant equal to highest_variant may still
  // be carried, one above it may not.
  if (carried == nullptr || active == nullptr || active->variant > carried->highest_variant) return std::nullopt;
  const auto* style = entity_behavior::audited_behavior_style(program->class_id,
                                                              static_cast<std::uint8_t>(carried->style_index));
  if (style == nullptr) return std::nullopt;
  // Only the style changes. The program, the choice list source, the target handle and the
  // auxiliary word are passed on from the current context, and prepare_release later examines the
  // last two in the owner's copy.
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
  // The kind is an optional, so an absent one also differs from Carried and fails here.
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
  // The styles are compared by value, after the index was compared above. A context with the right
  // index but another active style is not a carrying graph.
  if (style == nullptr || active == nullptr || *active != *style) return false;
  const entity::ActorTaskRuntime* primary = tasks.state_in_slot(ActorTaskSlot::Primary);
  // The empty task is one whose state has the family None. An empty Primary slot is something else
  // and fails, because commit_attach always publishes a task there.
  if (primary == nullptr || primary->family() != actor_task_dispatcher::ActorTaskRuntimeFamily::None) return false;
  if (tasks.task_in_slot(ActorTaskSlot::Secondary) || tasks.task_in_slot(ActorTaskSlot::Tertiary)) return false;
  return occupied_tasks_at_rest(tasks);
}

}  // namespace

// Checks the context and the tasks only. The last two arguments are ignored and the kind is
// supplied here as Carried, so a caller that cares about the person's recorded kind must test it
// separately, as authenticates does.
bool carrying_graph_matches(const entity::ActorTasks& tasks, const entity_behavior::BehaviorContextRuntime& context,
                            std::uint32_t, std::uint8_t) {
  return carried_graph(tasks, context, Kind::Carried);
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
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new enumerator is left without a name.
  return "UnsupportedEntity";
}

// Returns a pointer into the CARRIED_STYLES table, so the caller must not free it, or null when
// the class has no carried style. The first row with the class id wins. The code depends on the
// table's iterators being plain pointers.
const CarriedStyle* carried_style_of(std::uint32_t class_id) {
  const auto* found = std::ranges::find(CARRIED_STYLES, class_id, &CarriedStyle::class_id);
  return found != CARRIED_STYLES.end() ? found : nullptr;
}

// Changes nothing. It checks the person from the outside in, first identity and metadata, then
// context, kind, tasks and animation, and the first failed check names the block. The carrier
// reference is copied into the plan without being examined.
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
  // A person already carried cannot be attached a second time; it has to be released first. The
  // fallback kind is refused with the same block.
  if (kind == Kind::Carried || kind == Kind::InitializerFailureFallbackPublished) {
    return std::unexpected(B::TaskGraphUnavailable);
  }
  const entity::ActorTasks& tasks = person.actor_tasks;
  // Primary is tested on its own because the at-rest test accepts empty slots.
  if (!tasks.task_in_slot(ActorTaskSlot::Primary) || !occupied_tasks_at_rest(tasks)) {
    return std::unexpected(B::TaskGraphUnavailable);
  }
  const auto* animation = person.actor_animation_runtime.known_value();
  const auto* descriptor = metadata.actor_animation.known_value();
  // The controller must hold the very descriptor bytes of the type's metadata. A controller built
  // from another descriptor is refused even if everything else fits.
  if (animation == nullptr || !*animation || descriptor == nullptr || !*descriptor ||
      (*animation)->descriptor != descriptor_bytes(**descriptor)) {
    return std::unexpected(B::ComponentUnavailable);
  }
  // The plan holds copies of the context, task states and animation, not references, so later
  // changes to the person cannot leak into it. Both contexts are kept: the current one for
  // comparison in commit_attach, the carried one to be installed.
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

// Consumes a plan from plan_attach. The caller must pass the id of the same person the plan was
// made for; it is compared with both the person and the plan. The frame token is only stored in
// the owner record.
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
  // The last point at which the attach can be refused. All writes come after it, so StateChanged
  // means the person was not touched.
  if (!unchanged) return std::unexpected(Type9CargoBlock::StateChanged);

  actor_animation::ActorAnimationController& controller = **animation;
  controller.linked_handle = plan.carrier.id;
  controller.phase = 0;
  entity::RetailStateWord& flags = person.state_flags;
  // The old mask is saved before the bit is added, so value bits that were not known before are
  // dropped to 0 and not kept as stray data. With value 0xA000 and mask 0x6000 the result is value
  // 0x2000 and mask 0xE000.
  const std::uint32_t old_high = flags.known_mask;
  flags.known_mask |= CARRIED_BIT;
  flags.value = (flags.value & old_high) & ~CARRIED_BIT;
  // From here on the local context pointer must not be used for the old context: the optional it
  // pointed into has been overwritten. The carried context comes from the plan for that reason.
  person.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(plan.carried_context);
  // The graph shrinks to Primary alone, which carried_graph insists on. Leaving either of the
  // other slots occupied would make every later authentication of the owner fail.
  person.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  person.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  // The default-constructed runtime is the empty task that carried_graph looks for. Its new id
  // goes into the owner's visit, which ties the record to this one attach: if Primary is replaced
  // later, the ids no longer match.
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

// Tells whether an owner record still describes this person. Identity, context, kind, the Primary
// task id, the shape of the graph and the controller's linked handle must all agree. It reads
// only, and prepare_release relies on it before looking at anything else.
bool authenticates(const Type9CarriedOwner& owner, const entity::Entity& person) {
  if (person.id != owner.entity_id || person.live != 1 || person.entity_type != PERSON_TYPE) return false;
  if (person.authored_spawn_index != owner.authored_spawn_index || person.initial_behavior != owner.initial_behavior) {
    return false;
  }
  const auto* context = person.behavior_context.known_value();
  // Both sides must have a context. The owner's is dereferenced again further down, which is sound
  // only because of this test.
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

// Computes the known mask and value after a drop, without touching the person. Bits 0x20000000,
// 0x10000 and 0x1000 end up known and 0, bits 0x800 and 0x8000 known and 1, and other value bits
// survive only where the mask knows them. For mode 0 with low 0x2000 and high 0x6000 the result is
// low 0xA800 and high 0x2001F800.
std::expected<PostDropWords, Type9CargoBlock> post_drop_words(std::uint8_t mode, std::uint32_t low,
                                                              std::uint32_t high) {
  // Only the two drop modes exist; any other is refused rather than read as
  // a drop at a position.
  if (mode > 1) return std::unexpected(Type9CargoBlock::UnsupportedEntity);
  std::uint32_t h = high;
  std::uint32_t l = low;
  // Mode 1 first marks the drop at a position, in value and mask alike, so the bit passes through
  // the masking below. The input of the mode 0 example then gives low 0x4A800 and high 0x2005F800.
  if (mode == 1) {
    h = high | 0x40000u;
    l = (low & high) | 0x40000u;
  }
  return PostDropWords{.low = (((l & 0xDFFE67FFu) | 0x800u) & (h | 0x20001800u)) | 0x8000u,
                       .high = h | 0x20019800u};
}

// Wander's weight of 1 is unconditional, so the total is never 0 and can serve as the bound of a
// draw. With all three candidates present it is 214.
std::uint32_t release_weight_total(const ReleaseCandidates& c) {
  return (c.run_away ? 10u : 0u) + (c.attract_attention ? 3u : 0u) + (c.go_to_job ? 200u : 0u) + 1u;
}

// Walks the rows with a running sum and takes the first whose sum exceeds r; r is meant to lie
// below release_weight_total. With Run Away and Go To Job present the sums are 10, 10, 210 and
// 211: r = 9 gives Run Away, r = 10 to 209 Go To Job, r = 210 Wander. The row order and weights
// must agree with release_weight_total.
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
  // Reached only when r is at or above the total; such a value falls to Wander.
  return ReleasedRoot::Wander;
}

namespace {

namespace reselection = ordinary_type9_root_reselection;
namespace wander_app = ordinary_type9_root_wander_application;
namespace run_away_app = ordinary_type9_root_run_away_application;
namespace job_app = ordinary_type9_root_go_to_job_application;
namespace attract_app = ordinary_type9_root_attract_attention_application;

constexpr std::uint16_t PERSON_MODEL = 558;
// Covers two bits, one of them DYING. Requiring both to be known means the later DYING test never
// takes an unknown bit for a clear one.
constexpr std::uint32_t MODEL_KNOWN = 0x6000;
constexpr std::uint32_t DYING = 0x4000;
constexpr std::uint32_t DROPPED_AT_POSITION = 0x40000;
// These four class ids are the ones the switch in commit_release accepts; any other chosen class
// is fatal there.
constexpr std::uint32_t WANDER_CLASS = 6;
constexpr std::uint32_t RUN_AWAY_CLASS = 10;
constexpr std::uint32_t ATTRACT_ATTENTION_CLASS = 45;
constexpr std::uint32_t GO_TO_JOB_CLASS = 54;
// A generator state whose next draw reads 0: the preflight's selector, under
// which every weighted choice takes its first row of positive weight.
constexpr std::uint32_t READS_ZERO = 0xA170F641u;

// A packed position takes three 16-bit words, so the top 16 bits are dropped before positions are
// stored or compared.
std::uint64_t low48(std::uint64_t raw) { return raw & 0xFFFF'FFFF'FFFFull; }

// The context's auxiliary word holds something: unresolved, or known and not 0.
bool auxiliary_held(const entity_behavior::BehaviorContextRuntime& context) {
  // An unresolved word counts as held, so prepare_release refuses it instead of assuming it is 0.
  const auto* word = context.auxiliary_word_at_0x0c.known_value();
  return word == nullptr || *word != 0;
}

// The candidate record of the person once it is set down: its state words
// and place as the drop leaves them.
intro2_type9::Candidate post_drop_snapshot(const entity::Entity& person, const PostDropWords& words,
                                           std::uint64_t drop_raw) {
  intro2_type9::Candidate c = intro2_type9::candidate(person);
  c.state_word = words.low;
  c.state_mask = words.high;
  // The cast keeps the low two words, the shift takes the third: raw 0x000300020001 gives
  // position_xy 0x00020001 and position_z 3.
  c.position_xy = static_cast<std::uint32_t>(drop_raw);
  c.position_z = static_cast<std::uint16_t>(drop_raw >> 32);
  return c;
}

// Supplies the message for a root that could not be applied. The default also answers for ids
// outside the four classes, so only ids from the switch in commit_release should be passed.
std::string_view root_constructor_text(std::uint32_t class_id) {
  switch (class_id) {
    case WANDER_CLASS: return "preflighted carrying graph publishes the canonical Wander constructor";
    case RUN_AWAY_CLASS: return "preflighted carrying graph publishes the canonical Run Away constructor";
    case GO_TO_JOB_CLASS: return "preflighted carrying graph publishes the canonical Go To Job constructor";
    default: return "preflighted carrying graph publishes the canonical Attract Attention constructor";
  }
}

// Receives the Attract Attention root's text and sound for the caller.
class ReleaseDelivery final : public ordinary_type9_attract_attention_initializer::AttractAttentionDelivery {
 public:
  // Keeps a pointer to the effects and appends to them, so the effects must outlive this object.
  // In commit_release both are locals, and the delivery ends with its case block, before the
  // effects are returned.
  explicit ReleaseDelivery(Type9ReleaseEffects& effects) : effects_(&effects) {}
  void resource_text(const ordinary_type9_attract_attention_initializer::AttractAttentionResourceTextRequest& r) override {
    effects_->receipts.emplace_back(r.event, r.global_resource_id);
  }
  void positional_sound(
      const ordinary_type9_attract_attention_initializer::AttractAttentionPositionalSoundRequest& r) override {
    effects_->sounds.push_back(r);
  }

 private:
  Type9ReleaseEffects* effects_;
};

}  // namespace

// Checks that a release can go through and records everything it depends on, without changing the
// person or drawing from the world's generator. That makes it repeatable, and commit_release uses
// this: it calls it a second time and compares the results. The request therefore has to stay
// valid until the commit.
std::expected<Type9CargoReleasePrepared, Type9CargoBlock> prepare_release(const entity::Entity& person,
                                                                          const Type9CarriedOwner& owner,
                                                                          const Type9CargoReleaseRequest& request) {
  using B = Type9CargoBlock;
  if (!authenticates(owner, person)) return std::unexpected(B::StateChanged);
  if (!main_base_type9_abort::exact_level_one_type9_metadata(request.metadata)) {
    return std::unexpected(B::MetadataUnavailable);
  }
  const entity::RetailStateWord& flags = person.state_flags;
  // Each model slot and the active model must be the person model, since that same model number is
  // handed to the reselection.
  const bool person_model = std::ranges::all_of(person.model_slots, [](const auto& m) { return m == PERSON_MODEL; }) &&
                            person.active_model == PERSON_MODEL;
  const wander_app::OrdinaryType9RootWanderEntityFacts facts =
      wander_app::OrdinaryType9RootWanderEntityFacts::from_entity(person);
  if (!person_model || (flags.known_mask & MODEL_KNOWN) != MODEL_KNOWN || (flags.value & DYING) != 0 ||
      facts.pending_initial_selection_present || facts.death_component_present) {
    return std::unexpected(B::UnsupportedEntity);
  }
  const auto* drive = person.propulsion_runtime.known_value();
  const auto* animation = person.actor_animation_runtime.known_value();
  const auto* target = owner.context ? owner.context->target_handle_at_0x08.known_value() : nullptr;
  const bool target_unresolved = owner.context && target == nullptr;
  // The propulsion must be in its constructed phase and the animation outside any special mode.
  // The auxiliary word must be known and 0, while the target handle need only be known, whatever
  // its value.
  if (person.actor_common_axis.known_value() == nullptr || drive == nullptr || !*drive ||
      (*drive)->phase != entity::sub_a_phase::CONSTRUCTED || animation == nullptr || !*animation ||
      (*animation)->special_mode != 0 || !owner.context || auxiliary_held(*owner.context) || target_unresolved) {
    return std::unexpected(B::ComponentUnavailable);
  }
  const std::expected<PostDropWords, B> words = post_drop_words(request.drop_mode, flags.value, flags.known_mask);
  if (!words) return std::unexpected(words.error());
  // Mode 0 leaves the person where it is, so its current position stands in for the drop position
  // and the request's is not used for the snapshot.
  const std::uint64_t drop_raw =
      low48(request.drop_mode == 1 ? request.drop_position_raw : person.position_raw());

  // The candidate lists are copied because rows in them are changed below; the request's own lists
  // stay as they were. The raw words, the position and the component copies are kept so that the
  // comparison in commit_release has something to notice a change by.
  Type9CargoReleasePrepared prepared{
      .guard_candidates = {request.guard_candidates.begin(), request.guard_candidates.end()},
      .job_candidates = {request.job_candidates.begin(), request.job_candidates.end()},
      .snapshot = post_drop_snapshot(person, *words, drop_raw),
      .animation = **animation,
      .sub_a = **drive,
      .drop_mode = request.drop_mode,
      .drop_position_raw = request.drop_position_raw,
      .low = flags.value,
      .high = flags.known_mask,
      .actor_common_axis = person.actor_common_axis,
      .position_raw = low48(person.position_raw()),
  };
  // The person may appear among its own candidates with the state from before the drop. Each such
  // row is replaced, so the selection sees the person as already set down. If it is not listed,
  // nothing is added.
  for (intro2_type9::Candidate& row : prepared.guard_candidates) {
    if (row.id == person.id) row = prepared.snapshot;
  }
  for (go_to_job::GoToJobCandidateEvidence& row : prepared.job_candidates) {
    // Only the state words are corrected here; the rest of the job row remains as the caller
    // supplied it.
    if (row.id == person.id) row.state = {words->low, words->high};
  }

  // The successor is tried with the selector that reads 0.
  qel_formats::world_random::WorldRandom selector{READS_ZERO};
  std::uint64_t draws = 0;
  // Only success matters, and the plan itself is thrown away. The root picked here can differ from
  // the one commit_release draws, since that call uses the world's generator. Every kind of
  // planning failure is reported as missing candidate evidence.
  const auto plan = reselection::plan_ordinary_type9_root_reselection(
      {prepared.snapshot, person.behavior_context, request.metadata, prepared.guard_candidates, PERSON_MODEL},
      {selector, draws});
  if (!plan) return std::unexpected(B::CandidateEvidenceUnavailable);
  return prepared;
}

// Takes the owner by value. On refusal it is handed back, with the person and the generator
// untouched, so the caller still holds a valid claim and can prepare again. On success the owner
// is used up and the result tells which root replaced the carrying graph.
std::expected<Type9ReleaseCommitted, Type9CarriedOwner> commit_release(entity::Entity& person, Type9CarriedOwner owner,
                                                                      const Type9CargoReleasePrepared& prepared,
                                                                      const Type9CargoReleaseRequest& request,
                                                                      qel_formats::world_random::WorldRandom& random) {
  // 1. Nothing may have changed since the preparation.
  const auto again = prepare_release(person, owner, request);
  // Compares the complete preparation, so a change in the request, such as another drop position
  // or candidate list, stops the release just as a change in the person does.
  if (!again || *again != prepared) return std::unexpected(std::move(owner));

  // 2. The person is set down. Only bit 0 of the mode moves it: a mode the
  // preparation accepted is 0 or 1.
  entity::RetailStateWord& flags = person.state_flags;
  if ((request.drop_mode & 1) != 0) {
    const entity::RawPosition at = entity::RawPosition::from_packed(request.drop_position_raw);
    // Raw coordinates count 1/256 of a unit: 0x0180 is 384, which becomes 1.5. The height is read
    // as signed, so 0xFF80 is -128 and becomes -0.5.
    person.position = {static_cast<float>(at.x) / 256.0f, static_cast<float>(at.y) / 256.0f,
                       static_cast<float>(static_cast<std::int16_t>(at.z)) / 256.0f};
    if (!person.type9_pending_initial_selection) qel_core::fatal_stop("prepared release retains selected components");
    // The anchor takes the raw words, not the floats, and so holds exactly the position that was
    // requested.
    person.type9_pending_initial_selection->anchor_raw = {static_cast<std::uint16_t>(request.drop_position_raw),
                                                          static_cast<std::uint16_t>(request.drop_position_raw >> 16),
                                                          static_cast<std::uint16_t>(request.drop_position_raw >> 32)};
    const std::uint32_t old_high = flags.known_mask;
    flags.known_mask |= DROPPED_AT_POSITION;
    flags.value = (flags.value & old_high) | DROPPED_AT_POSITION;
  }
  // Read after the mode 1 update on purpose, so that the drop-at-position bit is part of both
  // words.
  const std::uint32_t l = flags.value, h = flags.known_mask;
  person.carrier_id.reset();
  flags.known_mask = h | 0x20019800u;
  // The same arithmetic as post_drop_words, applied to the live words. The two must be changed
  // together, because the selection below judges the person by the snapshot made from
  // post_drop_words.
  flags.value = (((l & 0xDFFE67FFu) | 0x800u) & (h | 0x20001800u)) | 0x8000u;
  auto* animation = person.actor_animation_runtime.known_value();
  if (animation == nullptr || !*animation) {
    qel_core::fatal_stop("internal error: entered unreachable code: prepared carrying graph retains Sub-I");
  }
  (*animation)->linked_handle.reset();
  (*animation)->forced_stop = 0;
  (*animation)->phase = 0;

  // 3. The successor, with the world's generator.
  std::uint64_t draws = 0;
  // Plans from the prepared snapshot and lists, the same inputs that passed the preflight; only
  // the generator differs. The behavior context is still the carried one at this point. These
  // draws come before those of the apply call, and swapping them would change the outcome for a
  // given generator state.
  auto plan = reselection::plan_ordinary_type9_root_reselection(
      {prepared.snapshot, person.behavior_context, request.metadata, prepared.guard_candidates, PERSON_MODEL},
      {random, draws});
  if (!plan) qel_core::fatal_stop("immutable release preflight resolved every selector read");
  const entity_behavior::BehaviorProgram* chosen = plan->replacement.descriptor.program();
  // Copied out before the plan is moved into an apply call. A missing program gives 0, which
  // matches no case and ends in the fatal default.
  const std::uint32_t class_id = chosen != nullptr ? chosen->class_id : 0;

  // 4. What the preparation already guaranteed.
  if (person.actor_common_axis.known_value() == nullptr) {
    qel_core::fatal_stop("internal error: entered unreachable code: release preflight retains the common axis");
  }
  const auto* drive = person.propulsion_runtime.known_value();
  if (drive == nullptr || !*drive) {
    qel_core::fatal_stop("internal error: entered unreachable code: release preflight retains Sub-A");
  }
  // The dying branch cannot come up because prepare_release refuses a person whose DYING bit is
  // set or unknown.
  if (!std::holds_alternative<reselection::OrdinaryType9RootSelection::Weighted>(plan->selection.choice)) {
    qel_core::fatal_stop("internal error: entered unreachable code: release preflight rejects the unsupported dying branch");
  }

  // 5. The chosen root, applied over the carrying graph.
  Type9ReleaseCommitted committed;
  // Taken after the person is set down but before any root is applied. Setting down does not touch
  // the tasks, so these are still the visits of the carrying graph.
  const wander_app::ExpectedTaskVisits visits = wander_app::task_visits_of(person.actor_tasks);
  // Propulsion and axis are copied because the apply calls below receive the person for
  // modification and should be given the values from before it.
  const entity::SubAPropulsionRuntime sub_a = **drive;
  const entity_collision_state::CommonAxisDescriptor axis = *person.actor_common_axis.known_value();
  const entity::EntityTypeRuntimeMetadata& metadata = request.metadata;
  // The preflight's refusal goes with the message, by its kind's number.
  const auto refused = [&](std::uint32_t id, auto kind) {
    // By now the person is set down and the generator has advanced, so a refusal cannot be
    // returned to the caller. The cases read the applied result straight after this call and
    // depend on fatal_stop not returning.
    qel_core::fatal_stop(fmt::format("{}: {}", root_constructor_text(id), static_cast<unsigned>(kind)));
  };
  switch (class_id) {
    case WANDER_CLASS: {
      // The plan is moved from, which is fine because exactly one case runs. Unlike the other
      // three, this call is not told that the predecessor is a carrying graph.
      auto applied = wander_app::apply_ordinary_type9_root_wander(person, metadata, std::move(*plan), visits, random);
      if (!applied) refused(class_id, applied.error().error.kind);
      committed.root = ReleasedRoot::Wander;
      break;
    }
    case RUN_AWAY_CLASS: {
      auto applied = run_away_app::apply_ordinary_type9_root_run_away_from_predecessor(
          person, metadata, std::move(*plan), visits, sub_a,
          {wander_app::OrdinaryType9RootPredecessorKind::Carrying, axis}, random);
      if (!applied) refused(class_id, applied.error().error.kind);
      if (!std::holds_alternative<run_away_app::OrdinaryType9RootRunAwayPublished>(*applied)) {
        qel_core::fatal_stop("internal error: entered unreachable code: infallible allocation publishes Run Away");
      }
      committed.root = ReleasedRoot::RunAway;
      break;
    }
    case GO_TO_JOB_CLASS: {
      // Uses the prepared job list, in which the person's own row already has the state words
      // after the drop, and not the list from the request.
      auto applied = job_app::apply_ordinary_type9_root_go_to_job_from_predecessor(
          person, metadata, std::move(*plan), visits, axis, sub_a, prepared.job_candidates,
          wander_app::OrdinaryType9RootPredecessorKind::Carrying, random);
      if (!applied) refused(class_id, applied.error().error.kind);
      if (!std::holds_alternative<job_app::OrdinaryType9RootGoToJobPublication>(*applied)) {
        qel_core::fatal_stop("internal error: entered unreachable code: infallible allocation publishes Go To Job");
      }
      committed.root = ReleasedRoot::GoToJob;
      break;
    }
    case ATTRACT_ATTENTION_CLASS: {
      const auto evidence = attract_app::OrdinaryType9AttractAttentionPredecessorEvidence::of(
          person, attract_app::predecessor_kind_of(Kind::Carried));
      // Missing evidence has no error kind of its own, so 0 is printed in its place.
      if (!evidence) refused(class_id, 0);
      ReleaseDelivery delivery(committed.effects);
      auto applied = attract_app::apply_ordinary_type9_root_attract_attention_from_predecessor(
          person, metadata, std::move(*plan), *evidence, random, delivery);
      const auto* published = std::get_if<attract_app::OrdinaryType9RootAttractAttentionPublished>(&applied);
      // The result here is a variant and not an expected, so failure and publication are looked up
      // as alternatives. The failure is tested first so that its kind reaches the message;
      // whatever is neither of the two is fatal below.
      if (const auto* failure = std::get_if<attract_app::OrdinaryType9RootAttractAttentionApplicationFailure>(&applied)) {
        refused(class_id, failure->error.kind);
      }
      if (published == nullptr) {
        qel_core::fatal_stop("internal error: entered unreachable code: infallible allocation publishes Attract Attention");
      }
      // Records the task ids of the new graph for the caller. The candidate's task id comes from
      // the cue's secondary task, and the candidate record is filled only if the publication
      // contains a candidate; otherwise it stays empty.
      OrdinaryType9AttractInitialOwners graph;
      graph.entity_id = person.id;
      graph.primary_task_id = published->cue.primary_task_id;
      graph.cue_task_id = published->cue.visit.task_id;
      graph.candidate_task_id = published->cue.secondary_task_id;
      if (published->candidate) {
        graph.candidate = OrdinaryType9AttractCandidateRecord{person.id, published->candidate->visit.task_id};
      }
      committed.root = ReleasedRoot::AttractAttention;
      committed.completed = graph;
      // A shared, read-only copy of the publication, so it lives on after the local result is
      // gone. For the other three roots this pointer and the completed graph are left unset.
      committed.attract_publication = std::make_shared<
          const ordinary_type9_attract_attention_predecessor::OrdinaryType9RootAttractAttentionPublicationAuth>(
          published->publication);
      break;
    }
    default:
      qel_core::fatal_stop("internal error: entered unreachable code: exact Type-9 list contains only four weighted branches");
  }
  return committed;
}

}  // namespace qel_game::ordinary_type9_cargo
