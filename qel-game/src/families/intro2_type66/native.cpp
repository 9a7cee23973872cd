/*
 * Turns a constructed entity of type 66, 82 or 125 into a running factory and later confirms that
 * it still is one. Publication compares the entity with its spawn and metadata, then writes the
 * production block, the allocation record, the behaviour context and the primary task. One owner
 * identity, the entity id plus one, ties block, record and task together. Reselection, adoption
 * and the post-load health step begin with the identity test over those parts. The level-one route
 * writes no allocation record, so a factory published that way does not pass that test. Refusals
 * come back as values, not exceptions.
 */
#include "qel_game/families/intro2_type66/native.hpp"

#include <algorithm>
#include <array>

#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/main_base_abort_observation.hpp"
#include "qel_game/actors/spawn_record.hpp"
#include "qel_game/families/intro2_type66/level_one_factory.hpp"
#include "qel_game/families/main_base_abort/main_base_type66_abort.hpp"
#include "qel_game/population/in_play_construction.hpp"

namespace qel_game::intro2_type66 {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskId;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using entity_behavior::BehaviorContextRuntime;
using factory_production::BaseFactoryRuntimeState;
using factory_production::FactoryProductionRuntime;
using factory_production::FactoryProductionTemplate;
using Kind = Intro2Type66Block::Kind;

constexpr std::uint32_t LEVEL_ONE_FACTORY_TYPE = 66;
constexpr std::uint32_t WAITING_FOR_SCIENTISTS = 23;  // the first level's factory's state
constexpr std::uint16_t LEVEL_ONE_FACTORY_DEATH_SOUND = 62;  // its record's, which its construction checked

std::unexpected<Intro2Type66Error> publication_failure(Intro2Type66Error error) { return std::unexpected(error); }

// What a type's metadata has to show: its four default model numbers and its initializer's state
// policy word.
struct FactoryTypeRow {
  std::uint32_t type = 0;
  std::array<std::uint16_t, 4> models{};
  std::uint32_t class_word = 0;
};
// Being listed here is what makes a type a working factory: the type test and the metadata check
// both search this table. Type 82 is also singled out in publish_working_factory, where it keeps
// its height.
constexpr std::array<FactoryTypeRow, 3> FACTORY_TYPE_ROWS{{
    {66, {210, 225, 210, 225}, 0x25027},
    {82, {210, 210, 210, 210}, 0x21005},
    {125, {231, 225, 231, 225}, 0x25027},
}};

// The result points into the constant table, so it stays valid; null means the type is not a
// working factory.
const FactoryTypeRow* factory_row_of(std::uint32_t type) {
  for (const FactoryTypeRow& row : FACTORY_TYPE_ROWS)
    if (row.type == type) return &row;
  return nullptr;
}

// A slot agrees with its allocation number: absent only with none, present
// only with the same number.
bool factory_slot_agrees(const std::optional<std::uint16_t>& slot, const std::optional<std::uint64_t>& number) {
  if (!slot) return !number;
  // The slot is widened to 64 bits for the comparison, so a number above 65535 cannot match by
  // truncation. Slot 210 agrees only with number 210.
  return number && *number == *slot;
}

// Compares position by position with the numbers recorded at publication, so changing a model slot
// afterwards makes the identity test fail.
bool factory_models_agree(const Entity& e, const WorkingFactoryAllocation& a) {
  for (std::size_t i = 0; i < 4; ++i)
    if (!factory_slot_agrees(e.model_slots[i], a.model_numbers[i])) return false;
  return true;
}

// A Secondary or Tertiary slot holds no task.
bool factory_side_slots_empty(const Entity& e) {
  return !e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary) && !e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
}

// A fresh factory's health, frame prefix and live production block under
// `owner_identity`.
void start_live_production(Entity& e, const FactoryProductionRuntime& runtime, std::uint64_t owner_identity,
                           std::uint8_t template_flags) {
  e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(FRESH_HEALTH);
  entity::in_play_construction::start_scheduler_block(e);  // its frame prefix starts from rest with the graph
  BaseFactoryRuntimeState block{};
  // Tag 1 is what the identity test demands of a live block. Both publishers refuse a block
  // already tagged 2 or higher.
  block.block_tag = 1;
  block.live_owner_allocation_identity = owner_identity;
  // Version and transaction counter both start at 1, and the post-load health step reads that pair
  // as a sign that nothing has happened to the factory yet.
  block.live_owner_state_version = 1;
  block.transaction_counter = 1;
  // In 16.16 fixed point 0x10000 is 1.0, so both voices start at their unscaled rate.
  block.primary_voice_rate_raw_16_16 = 0x10000;
  block.secondary_voice_rate_raw_16_16 = 0x10000;
  block.maximum_health_raw = FRESH_HEALTH;
  block.runtime = runtime;
  block.flag_byte = template_flags;
  block.sub_m_kind = SUB_M_KIND;
  block.sub_m_identity_words = {SUB_M_IDENTITY_WORD, SUB_M_IDENTITY_HALF};
  // It shows its places from the start: its capacity, none taken yet.
  block.published_capacity = static_cast<std::uint16_t>(runtime.scientist_capacity_raw);
  block.published_current = static_cast<std::uint16_t>(runtime.current_scientists_raw);
  // The block is replaced whole, so nothing from an earlier block survives.
  e.factory_block = block;
}

}  // namespace

bool is_working_factory_type(std::uint32_t type) { return factory_row_of(type) != nullptr; }

std::string_view debug_name(Intro2Type66Error error) {
  // The enumerator's value is the index, so the names must keep the enum's order: Config is 2 and
  // reads the third name.
  static constexpr std::string_view NAMES[] = {"Identity",         "Metadata",  "Config", "ComponentStorage",
                                               "AlreadyPublished", "Selection"};
  return NAMES[static_cast<std::size_t>(error)];
}

// Prints only what belongs to the block's kind. A death leaves out its presentation and terrain
// flags, so two blocks that compare unequal can still print the same text.
std::string debug_text(const Intro2Type66Block& block) {
  switch (block.kind) {
    case Kind::Death:
      return "Death(Intro2Type66DeathBlock { phase: \"" + std::string(block.death.phase) +
             "\", committed_prefix: " + (block.death.committed_prefix ? "true" : "false") + " })";
    case Kind::Allocation:
      return "Allocation";
    case Kind::Graph:
      return "Graph";
    case Kind::Metadata:
      return "Metadata";
    case Kind::Runtime:
      return "Runtime(\"" + std::string(block.message) + "\")";
    case Kind::StagedEffect:
      return "StagedEffect(" + block.staged_effect + ")";
    case Kind::OwnerAdmission:
      return block.admission == factory_production_owner::FactoryProductionOwnerAdmissionError::TransactionIdsMustBeDistinct
                 ? "OwnerAdmission(TransactionIdsMustBeDistinct)"
                 : "OwnerAdmission(NonPositiveHealthLossThreshold)";
    case Kind::UnsupportedProduction:
      return "UnsupportedProduction(" + std::to_string(block.phase) + ")";
  }
  // Each enumerator returns above, so only a value outside the enum gets here.
  return "?";
}

const BehaviorContextRuntime* context_of(const Entity& e) {
  // There are two layers: the value may be unknown, or known to hold no context. Both come back as
  // null. The pointer should not be kept across a change of the entity's context.
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

std::uint32_t style_of(const BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  // Reading a missing style as UNSET_STYLE lets callers compare without a null test; adopt refuses
  // it because it is neither the working nor the dormant style.
  return style != nullptr ? style->frame_address : UNSET_STYLE;
}

// Example: mask 0x0F, value 0x13 and bits 0x20 give mask 0x2F and value 0x23. Bit 0x10 is dropped
// because the old mask did not cover it. Setting the same bits again changes nothing.
void set_state_bits(entity::RetailStateWord& word, std::uint32_t bits) {
  const std::uint32_t before = word.known_mask;
  word.known_mask |= bits;
  word.value = (word.value & before) | bits;
}

std::expected<void, Intro2Type66Error> authenticate_metadata(std::uint32_t type,
                                                             const entity::EntityTypeRuntimeMetadata& metadata) {
  const FactoryTypeRow* row = factory_row_of(type);
  // The row and the initializer are tested for presence before they are read, so the order of
  // these conditions matters.
  if (row == nullptr || !metadata.initializer || metadata.model_slots != row->models ||
      metadata.initializer->state_policy != row->class_word) {
    return publication_failure(Intro2Type66Error::Metadata);
  }
  // Beyond the type's own words the record is the retail type-66 one.
  if (!main_base_type66_abort::level_one_factory_metadata(metadata, row->models, row->class_word)) {
    return publication_failure(Intro2Type66Error::Metadata);
  }
  return {};
}

bool intro2_type66_allocation_authenticates(const Entity& e) {
  // Presence comes first because the tests below read through both optionals. Health, context and
  // tasks are not examined here; callers that depend on them check them separately.
  if (!e.working_factory || !e.factory_block || e.live != 1) return false;
  const WorkingFactoryAllocation& a = *e.working_factory;
  // For a factory published with id 7, both recorded ids must still be 7 and the block must carry
  // the same owner identity as the record, 8.
  return e.id == a.allocation_entity_id && e.id == a.committed_entity_id && is_working_factory_type(e.entity_type) &&
         entity::spawn_record_of(e) == a.link_value && factory_models_agree(e, a) && e.factory_block->block_tag == 1 &&
         e.factory_block->live_owner_allocation_identity == a.owner_identity;
}

// Serves both first publication and reselection. At reselection the side slots may hold tasks, and
// adopt refuses a factory with either one filled, so both are cleared. The new primary task
// carries nothing over from the old one except the owner identity passed in, which must be the
// recorded one or adopt will refuse it.
void publish_working_factory_graph(Entity& e, const BehaviorContextRuntime& context, std::uint64_t owner_identity) {
  e.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(context);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::WorkingFactory>(
                                  WorkingFactoryTaskState{.owner_allocation_identity = owner_identity}));
}

// Works in two halves: everything up to the commit only reads the entity, so a refusal leaves it
// as it was. The random generator is the exception, since it is drawn from before the last check.
std::expected<WorkingFactorySelection, Intro2Type66Error> publish_working_factory(
    Entity& e, std::uint64_t allocation_identity, std::uint32_t entity_id,
    const entity::EntityTypeRuntimeMetadata& metadata, const qel_formats::levels::EntitySpawn& spawn,
    const qel_formats::terrain::TerrainGrid& terrain, qel_formats::world_random::WorldRandom& random) {
  const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(spawn);
  std::array<std::optional<std::uint64_t>, 4> numbers{};
  for (std::size_t i = 0; i < 4; ++i) {
    // A nonzero override from the spawn wins over the type's default, and zero in both leaves the
    // slot absent. For type 66, slot 0 becomes 210 with override 0 and 300 with override 300.
    const std::uint32_t number = f.model_overrides[i] != 0 ? f.model_overrides[i] : metadata.model_slots[i];
    if (number != 0) numbers[i] = number;
  }
  // The raw position packs x in bits 0 to 15, height in bits 16 to 31 and z in bits 32 to 47.
  const std::uint64_t raw = e.position_raw();
  // The entity must still match its spawn in id, record, type, pose and ground position. Height is
  // not compared. The attitude holds the second pose word low and the third high: 0x0010 and
  // 0x0020 give 0x00200010.
  bool same = e.live == 1 && is_working_factory_type(e.entity_type) && allocation_identity != 0 &&
              e.id == entity_id && entity::spawn_record_of(e) == f.spawn_index && e.entity_type == f.entity_type &&
              hover::saturating_heading_word_from_radians(e.heading) == f.pose[0] &&
              e.attitude == (std::uint32_t{f.pose[1]} | std::uint32_t{f.pose[2]} << 16) && f.plain() &&
              (raw & 0xFFFF) == f.x && ((raw >> 32) & 0xFFFF) == f.z;
  for (std::size_t i = 0; same && i < 4; ++i) same = factory_slot_agrees(e.model_slots[i], numbers[i]);
  // The active model must be the one in slot 0, or absent when that slot is.
  same = same && factory_slot_agrees(e.active_model, numbers[0]);
  if (!same) return publication_failure(Intro2Type66Error::Identity);
  // Metadata whose default models disagree with the entity's slots, where no override applies, has
  // already been refused above as Identity.
  if (auto checked = authenticate_metadata(e.entity_type, metadata); !checked) return publication_failure(checked.error());
  if (!spawn.block) return publication_failure(Intro2Type66Error::Config);
  const auto* context = e.behavior_context.known_value();
  // Any record, lease, context or task counts as an earlier publication. The level-one route
  // differs here: it needs a context to be present.
  if (e.working_factory || e.type66_allocation || (context != nullptr && *context) ||
      e.actor_tasks.task_in_slot(ActorTaskSlot::Primary) || !factory_side_slots_empty(e)) {
    return publication_failure(Intro2Type66Error::AlreadyPublished);
  }
  if (e.factory_block && e.factory_block->block_tag >= 2) return publication_failure(Intro2Type66Error::ComponentStorage);

  const auto& block_bytes = *spawn.block;
  const FactoryProductionTemplate authored =
      FactoryProductionTemplate::from_bytes(std::span<const std::uint8_t, FactoryProductionTemplate::SIZE>(block_bytes));
  const FactoryProductionRuntime runtime = FactoryProductionRuntime::from_retail_template(authored, FRESH_HEALTH);
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(WORKING_FACTORY_PROGRAM);
  if (program == nullptr) return publication_failure(Intro2Type66Error::Selection);

  // What the construction left: a factory never hit, at most at its fresh
  // health, with no production of its own yet.
  const std::uint32_t* health = e.health_state.known_value();
  // An absent block and an unknown health both pass. A block that is present must have tag 0, a
  // death clock of zero and exactly the runtime parsed from this spawn's template, so a tag of 1
  // is refused here.
  if ((e.factory_block && (e.factory_block->block_tag != 0 || e.factory_block->progressive_death_clock != 0 ||
                           e.factory_block->runtime != runtime)) ||
      (health != nullptr && *health != static_cast<std::uint32_t>(FRESH_HEALTH)) ||
      e.checked_hit.last_hit_tick != 0 || !metadata.initializer) {
    return publication_failure(Intro2Type66Error::ComponentStorage);
  }

  // Takes one number from the shared generator; leaving it out would shift every later draw. It
  // does not influence which program is chosen. Its upper half becomes the selection word, so
  // 0xABCD1234 returns 0xABCD.
  const std::uint32_t drawn = random.next();
  std::optional<BehaviorContextRuntime> fresh = BehaviorContextRuntime::from_fresh_weighted_selection(*program);
  if (!fresh) return publication_failure(Intro2Type66Error::Selection);

  // Commit. Types 66 and 125 stand on the ground; type 82 keeps its height
  // and takes the id it was given.
  std::uint32_t committed = e.id;
  if (e.entity_type == 82) {
    // The identity check already required this id to equal the entity's, so both branches commit
    // the same number.
    committed = entity_id;
  } else {
    const std::int16_t ground = terrain.bilinear_height_raw(f.x, f.z);
    // The mask keeps x and z and clears the height. The cast to 16 unsigned bits stops a negative
    // height from spreading its sign into z: with x 0x0100, z 0x0200 and ground -2, the result is
    // 0x0200'FFFE'0100.
    e.set_position_raw((raw & 0xFFFF'0000'FFFFull) | std::uint64_t{static_cast<std::uint16_t>(ground)} << 16);
  }
  e.pending_callback_latch = false;
  // Widening before the addition keeps the identity from ever being zero: id 41 gives 42, and id
  // 0xFFFFFFFF gives 0x100000000 instead of wrapping.
  const std::uint64_t owner_identity = std::uint64_t{committed} + 1;
  start_live_production(e, runtime, owner_identity, block_bytes[TEMPLATE_FLAGS_OFFSET]);

  WorkingFactoryAllocation allocation{};
  allocation.model_numbers = numbers;
  allocation.link_value = f.spawn_index;
  allocation.allocation_identity = allocation_identity;
  allocation.allocation_entity_id = entity_id;
  std::copy(block_bytes.begin(), block_bytes.end(), allocation.parameter_block.begin());
  allocation.owner_identity = owner_identity;
  allocation.committed_entity_id = committed;
  // The record keeps the height written in the spawn, even when the entity itself was just moved
  // to the ground.
  allocation.spawn_position = {f.x, static_cast<std::uint16_t>(f.y), f.z};
  e.working_factory = allocation;
  // The presence of this lease alone is enough to make both publishers refuse the entity later.
  e.type66_allocation = ActorLease{allocation_identity, entity_id};

  publish_working_factory_graph(e, *fresh, owner_identity);
  return WorkingFactorySelection{WORKING_FACTORY_PROGRAM, static_cast<std::uint16_t>(drawn >> 16)};
}

// Accepts type 66 only, and expects the behaviour context to be in place already. It draws no
// random number, does not move the entity and returns no selection. As in the other publisher, all
// checks precede the first write.
std::expected<void, Intro2Type66Error> publish_level_one_factory(Entity& e, const qel_formats::levels::EntitySpawn& spawn) {
  if (e.live != 1 || e.entity_type != LEVEL_ONE_FACTORY_TYPE) return publication_failure(Intro2Type66Error::Identity);
  if (!spawn.block) return publication_failure(Intro2Type66Error::Config);
  if (e.working_factory || e.type66_allocation || e.actor_tasks.task_in_slot(ActorTaskSlot::Primary) ||
      !factory_side_slots_empty(e)) {
    return publication_failure(Intro2Type66Error::AlreadyPublished);
  }
  // A block tagged 0 or 1 is accepted and then overwritten by the fresh one.
  if (e.factory_block && e.factory_block->block_tag >= 2) return publication_failure(Intro2Type66Error::ComponentStorage);
  // Its construction chose the working-factory behaviour.
  const BehaviorContextRuntime* context = context_of(e);
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(WORKING_FACTORY_PROGRAM);
  // Programs are compared by content, not by address, after each pointer has been tested for null.
  if (context == nullptr || program == nullptr || context->descriptor.program() == nullptr ||
      *context->descriptor.program() != *program) {
    return publication_failure(Intro2Type66Error::Selection);
  }
  const auto& block_bytes = *spawn.block;
  const FactoryProductionTemplate authored =
      FactoryProductionTemplate::from_bytes(std::span<const std::uint8_t, FactoryProductionTemplate::SIZE>(block_bytes));
  // Without an allocation record it answers for itself, as a published
  // factory does, one above its id.
  const std::uint64_t owner_identity = std::uint64_t{e.id} + 1;
  start_live_production(e, FactoryProductionRuntime::from_retail_template(authored, FRESH_HEALTH), owner_identity,
                        block_bytes[TEMPLATE_FLAGS_OFFSET]);
  e.state_word = WAITING_FOR_SCIENTISTS;
  // It stands on its ground and sounds its record's death, as the first
  // release left it.
  set_state_bits(e.state_flags, FACTORY_ON_GROUND_BIT);
  e.checked_hit.death_sound = entity_collision_state::RetailOptional<std::uint16_t>::known(LEVEL_ONE_FACTORY_DEATH_SOUND);
  // Only the primary task is installed, because the context is kept and both side slots were found
  // empty above.
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::WorkingFactory>(
                                  WorkingFactoryTaskState{.owner_allocation_identity = owner_identity}));
  return {};
}

// Gives the factory a new context and a new primary task while its health, production block and
// owner identity stay as they are.
std::expected<WorkingFactorySelection, Intro2Type66Error> reselect_working_factory(
    Entity& e, qel_formats::world_random::WorldRandom& random) {
  // This has to come first: it also establishes that the allocation record read at the end is
  // present.
  if (!intro2_type66_allocation_authenticates(e)) return publication_failure(Intro2Type66Error::Identity);
  const BehaviorContextRuntime* current = context_of(e);
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(WORKING_FACTORY_PROGRAM);
  if (current == nullptr || program == nullptr) return publication_failure(Intro2Type66Error::ComponentStorage);
  // The new context is built as a separate value from the current one, which is overwritten only
  // on publication.
  std::optional<BehaviorContextRuntime> context = BehaviorContextRuntime::reselect_named_type_default(
      *current, *program, program->initial_style_table_index_raw, program->initial_style);
  if (!context) return publication_failure(Intro2Type66Error::ComponentStorage);
  // Drawn after the last check, so a refused reselection leaves the random sequence where it was.
  const std::uint32_t drawn = random.next();
  publish_working_factory_graph(e, *context, e.working_factory->owner_identity);
  return WorkingFactorySelection{WORKING_FACTORY_PROGRAM, static_cast<std::uint16_t>(drawn >> 16)};
}

// Builds the owner view without changing the entity. Allocation refusals concern who the entity
// is, Graph refusals concern its context and tasks.
std::expected<Intro2Type66Owner, Intro2Type66Block> adopt(const entity::EntityManager& manager, std::uint32_t id) {
  const Entity* e = manager.find_entity(id);
  // The recorded allocation identity must also equal the manager's current lease for this id, so
  // an id now held under another lease is not adopted.
  if (e == nullptr || !intro2_type66_allocation_authenticates(*e) ||
      e->working_factory->allocation_identity != manager.actor_lease(id)) {
    return std::unexpected(Intro2Type66Block::of(Kind::Allocation));
  }
  const BehaviorContextRuntime* context = context_of(*e);
  const std::optional<ActorTaskId> primary = e->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (context == nullptr || !primary || !factory_side_slots_empty(*e)) return std::unexpected(Intro2Type66Block::of(Kind::Graph));
  const auto* wrapper = e->actor_tasks.wrappers().find(*primary);
  // The slot gives only a task id; the wrapper behind it may be absent or hold no state.
  if (wrapper == nullptr || !wrapper->state) return std::unexpected(Intro2Type66Block::of(Kind::Graph));
  std::optional<std::uint64_t> sequence;
  const std::uint32_t style = style_of(*context);
  // Two pairings are accepted: the dormant style with a Class0Timer task, or the working style
  // with a WorkingFactory task under the recorded owner identity. The dormant one leaves the
  // sequence empty. Any other style, the unset one included, is refused.
  if (style == DORMANT_STYLE) {
    if (wrapper->state->get_if<ActorTaskRuntimeFamily::Class0Timer>() == nullptr) {
      return std::unexpected(Intro2Type66Block::of(Kind::Graph));
    }
  } else {
    const WorkingFactoryTaskState* task = wrapper->state->get_if<ActorTaskRuntimeFamily::WorkingFactory>();
    if (style != WORKING_STYLE || task == nullptr ||
        task->owner_allocation_identity != e->working_factory->owner_identity) {
      return std::unexpected(Intro2Type66Block::of(Kind::Graph));
    }
    sequence = task->next_tick_sequence;
  }
  // The frame token comes from this observation, so without it no owner can be formed even though
  // the entity passed its checks.
  const std::optional<entity::MainBaseAbortActorObservation> observed =
      entity::main_base_abort_actor_observation(manager, id);
  if (!observed) return std::unexpected(Intro2Type66Block::of(Kind::Allocation));
  return Intro2Type66Owner{.frame_token = observed->lease.frame_token,
                           .entity_id = observed->lease.entity_id,
                           .context = *context,
                           .primary = *primary,
                           .sequence = sequence,
                           .pending = false};
}

std::expected<Intro2Type66Owner, Intro2Type66Block> adopt_blocked_prefix(const entity::EntityManager& manager,
                                                                         std::uint32_t id) {
  auto owner = adopt(manager, id);
  // A refusal from adopt passes through unchanged; only a successful owner is marked.
  if (owner) owner->pending = true;
  return owner;
}

// Succeeds at most once per fresh factory: it needs health 99999 and leaves 1, so a second call is
// refused. The identity test admits types 66, 82 and 125 alike.
std::expected<void, Intro2Type66Error> apply_intro2_type66_post_load_health(Entity& e) {
  if (!intro2_type66_allocation_authenticates(e)) return publication_failure(Intro2Type66Error::Identity);
  const BaseFactoryRuntimeState& block = *e.factory_block;
  const std::optional<ActorTaskId> primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const std::uint32_t* health = e.health_state.known_value();
  const BehaviorContextRuntime* context = context_of(e);
  // Each missing link in the chain from slot to wrapper to state yields null, which leaves the
  // single condition below to decide.
  const auto* wrapper = primary ? e.actor_tasks.wrappers().find(*primary) : nullptr;
  const WorkingFactoryTaskState* task =
      wrapper != nullptr && wrapper->state ? wrapper->state->get_if<ActorTaskRuntimeFamily::WorkingFactory>() : nullptr;
  // The null tests stand before the reads that depend on them. Comparing the whole task with a
  // newly made one catches any field that has changed since publication, such as the tick
  // sequence.
  const bool untouched = health != nullptr && *health == static_cast<std::uint32_t>(FRESH_HEALTH) &&
                         block.live_owner_state_version == 1 && block.transaction_counter == 1 &&
                         block.progressive_death_clock == 0 && context != nullptr &&
                         style_of(*context) == WORKING_STYLE && wrapper != nullptr && wrapper->flags.alive &&
                         !wrapper->flags.in_callback && task != nullptr &&
                         *task == WorkingFactoryTaskState{.owner_allocation_identity =
                                                              block.live_owner_allocation_identity} &&
                         factory_side_slots_empty(e);
  if (!untouched) return publication_failure(Intro2Type66Error::ComponentStorage);
  // Only the current health drops to 1; the maximum in the production block stays at 99999.
  e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1);
  return {};
}

}  // namespace qel_game::intro2_type66
