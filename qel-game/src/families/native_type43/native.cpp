/*
 * Checks, births and re-arms the actors of types 43 and 35, and issues the owners that their
 * frames run on. A birth goes through prepare_construction and then publish_authored_type43;
 * reselection and the type 35 death start from the context the actor already has. All three end in
 * publish_acquiring, which leaves retargeting in Primary, acquisition in Secondary and nothing in
 * Tertiary. The Type43Runtime block written at birth ties the rest together: later steps match the
 * entity against it, and adopt also compares its allocation with the manager's lease. Checks come
 * before the random draw, because a draw moves the sequence for whoever uses the generator next.
 */
#include "qel_game/families/native_type43/native.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/emitter_descriptor.hpp"
#include "qel_game/families/common/native_ground_actor/publication.hpp"
#include "qel_game/families/common/native_ground_actor/world.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::native_type43 {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;
using entity_collision_state::CommonAxisDescriptor;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;

constexpr std::uint32_t INITIALIZER_BIT = 0x1000000;  // state bit 24: the spawn's flag word is set
// Bits 21 and 22, the two that a birth copies from its input.
constexpr std::uint32_t SURFACE_BITS = 0x600000;
constexpr std::uint32_t LIVING_FRAME_MASK = 0x8058000;
constexpr std::uint32_t LIVING_FRAME_BITS = 0x48000;  // bits 15 and 18 set, 16 and 27 clear
constexpr std::uint32_t LIVING_FRAME_BIT16 = 0x10000;
// Bit 14. Reselection and death require it to be known before they act on its value.
constexpr std::uint32_t DYING_BIT = 0x4000;
constexpr std::uint32_t REMOTE_BIT = 0x80000000;
// Given to the Primary task at each publication, so a reselection starts a new 500 ms.
constexpr std::uint32_t ACQUIRING_LIFETIME_MS = 500;
// One value in four places: expected in the type's row and in the axis at birth, then written to
// the axis and to the Secondary task. They have to change together.
constexpr std::uint32_t ACQUISITION_FILTER = 1;

// The metadata the game's data gives the two types, as far as it is checked.
struct RowExpectation {
  // Compared word for word with raw_block_at_0x18.
  std::array<std::uint32_t, 14> block;
  emitter_descriptor::EmitterFields emitter;
  // Compared with the dwords at 0x11c and 0x124, in that order.
  std::array<std::uint32_t, 2> trailing;
};
// Rows are matched exactly, so a change to any of these numbers in the game's data has to be made
// here too, or birth, reselection and death all refuse with Metadata.
constexpr RowExpectation TYPE43_ROW{{0, 2000, 200, 0, 200, 0, 0, 0, 256, 256, 512, 128, 0, 0},
                                    {.method = 10,
                                     .cadence = 300000,
                                     .spread = 1024,
                                     .aim_tolerance = 0xFFFF,
                                     .launch_speed = 1500,
                                     .axis_range = 7680,
                                     .fire_sound = 68},
                                    {3, 1}};
constexpr RowExpectation TYPE35_ROW{{0, 10000, 200, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                    {.method = 11,
                                     .cadence = 600000,
                                     .spread = 0xFFFF,
                                     .aim_tolerance = 0xFFFF,
                                     .launch_speed = 0,
                                     .axis_range = 7680,
                                     .fire_sound = 0},
                                    {1, 7}};

// Gives null both for an unresolved context and for a known but empty one, so callers cannot tell
// the two apart. The pointer leads into the entity: publish_acquiring assigns that field, which is
// why it is handed a context of its own.
const BehaviorContextRuntime* context_of(const Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}

// Takes null and answers false. It goes by the class id, while reselected_context compares the
// whole program.
bool class7_context(const BehaviorContextRuntime* context) {
  const entity_behavior::BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
  return program != nullptr && program->class_id == SEARCH_AND_ATTACK_CLASS;
}

// Takes a snapshot for later comparison. The context is dereferenced unchecked, so the caller must
// have found one first, as adopt does through class7_context. An empty task slot is stored as
// empty.
Type43Owner owner_of(const Entity& e, const Type43Runtime& block, bool blocked_prefix) {
  Type43Owner owner{};
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    owner.task_slots[static_cast<std::size_t>(slot)] = e.actor_tasks.task_in_slot(slot);
  }
  owner.behavior_context = *context_of(e);
  owner.behavior_class = SEARCH_AND_ATTACK_CLASS;
  owner.frame_token = block.allocation;
  owner.entity_id = block.entity_id;
  owner.blocked_prefix = blocked_prefix;
  return owner;
}

// Compares optionals, so an empty descriptor matches empty slots and not slots that hold 0.
bool descriptors_are(const Entity& e, std::optional<std::uint16_t> descriptor) {
  return std::ranges::all_of(e.model_slots, [&](const auto& word) { return word == descriptor; });
}

std::uint16_t heading_word_of(const Entity& e) {
  return static_cast<std::uint16_t>(native_ground_actor::world::heading_word(e.heading));
}

// The class-7 reselection the frame, the hits and the death share: the
// context it gives, or why it cannot.
std::expected<BehaviorContextRuntime, Type43Error> reselected_context(const Entity& e,
                                                                     const BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorProgram& program = native::class7_program();
  const auto* source = context.choice_list_source.known_value();
  // The actor must still run the class 7 program from its type's default choice list. The axis is
  // tested here, while an error can still be returned, because publish_acquiring stops the game
  // when it finds no known axis.
  if (context.descriptor.program() == nullptr || !(*context.descriptor.program() == program) || source == nullptr ||
      *source != entity_behavior::BehaviorChoiceListSource::type_default() || e.actor_common_axis.is_unresolved()) {
    return std::unexpected(Type43Error::ComponentStorage);
  }
  // Builds the next context from the present one, back at the program's initial style, and leaves
  // the entity alone. The caller can still refuse after this.
  auto next = BehaviorContextRuntime::reselect_named_type_default(context, program, program.initial_style_table_index_raw,
                                                                  program.initial_style);
  if (!next) return std::unexpected(Type43Error::Selection);
  return *next;
}

}  // namespace

// Null for any type but 43 and 35; the birth tests for it before using the variant.
const Type43Variant* variant_of_type(std::uint32_t entity_type) {
  if (entity_type == 43) return &TYPE43;
  if (entity_type == 35) return &TYPE35;
  return nullptr;
}

std::string_view debug_name(Type43Error error) {
  switch (error) {
    case Type43Error::Identity: return "Identity";
    case Type43Error::Metadata: return "Metadata";
    case Type43Error::AlreadyPublished: return "AlreadyPublished";
    case Type43Error::ComponentStorage: return "ComponentStorage";
    case Type43Error::Selection: return "Selection";
    case Type43Error::AlternateBehavior: return "AlternateBehavior";
  }
  // Reached only by a value outside the enumerators.
  return "Identity";
}

std::string debug_text(const Type43MoverBlock& block) {
  using K = Type43MoverBlock::Kind;
  switch (block.kind) {
    case K::Allocation: return "Allocation";
    case K::Metadata: return "Metadata";
    case K::Runtime: return fmt::format("Runtime(\"{}\")", block.detail);
    case K::Mover: return fmt::format("Mover({})", block.detail);
    case K::MoverAdvance: return fmt::format("MoverAdvance({})", block.detail);
    case K::UnexpectedAction: return fmt::format("UnexpectedAction({})", block.detail);
  }
  return "Allocation";
}

// A mover block is printed inside its outer block, for example Mover(Metadata). One without its
// inner block prints as Mover().
std::string debug_text(const Type43Block& block) {
  using K = Type43Block::Kind;
  switch (block.kind) {
    case K::Allocation: return "Allocation";
    case K::Graph: return "Graph";
    case K::Metadata: return "Metadata";
    case K::Constructor: return fmt::format("Constructor({})", debug_name(block.error));
    case K::Runtime: return fmt::format("Runtime(\"{}\")", block.text);
    case K::Behavior: return fmt::format("Behavior(\"{}\")", block.text);
    case K::Mover: return fmt::format("Mover({})", block.mover ? debug_text(*block.mover) : "");
    case K::Acquisition: return fmt::format("Acquisition({})", block.detail);
    case K::Aim: return fmt::format("Aim({})", block.detail);
  }
  return "Allocation";
}

// Tests the entity against its own block, with no manager at hand: both ids, the variant, the
// type, the spawn index and the model slots have to agree. It says nothing about the lease, which
// manager_allocation_authenticates adds.
bool allocation_authenticates(const Entity& e) {
  if (!e.type43_runtime || e.live != 1) return false;
  const Type43Runtime& block = *e.type43_runtime;
  if (block.entity_id != e.id || block.second_entity_id != e.id) return false;
  // Has to come before the next line, which would take a 2, or anything else but 1, for type 43.
  if (block.variant > 1) return false;
  const Type43Variant& variant = variant_of(block.variant == 1);
  if (e.entity_type != variant.entity_type) return false;
  if (e.creation_kind != 1 || block.spawn_index != e.authored_spawn_index) return false;
  return descriptors_are(e, variant.descriptor);
}

bool manager_allocation_authenticates(const EntityManager& manager, const Entity& e) {
  // The order matters: the first test proves that the block exists before the second reads it. A
  // block whose allocation differs from the manager's lease for this id is refused.
  return allocation_authenticates(e) && e.type43_runtime->allocation == manager.actor_lease(e.id);
}

bool manager_allocation_authenticates(const EntityManager& manager, std::uint32_t id) {
  const Entity* e = manager.find_entity(id);
  return e != nullptr && manager_allocation_authenticates(manager, *e);
}

namespace native {

// Tests a type's row against the constants for its variant. It changes nothing and stops at the
// first difference, and the caller learns Metadata whichever field differed.
std::expected<void, Type43Error> authenticate_row_metadata(bool type35, const EntityTypeRuntimeMetadata& m) {
  const Type43Variant& variant = variant_of(type35);
  const RowExpectation& row = type35 ? TYPE35_ROW : TYPE43_ROW;
  const auto fail = std::unexpected(Type43Error::Metadata);
  if (!m.initializer) return fail;
  // The row may offer this one choice and no other, which is why the rest of the code can record
  // choice index 0 without selecting.
  constexpr entity_behavior::BehaviorChoice ONLY{entity_behavior::WEIGHT_RULE_ALWAYS, 1, SEARCH_AND_ATTACK_CLASS};
  const auto& init = *m.initializer;
  if (init.behavior_choices.size() != 1 || init.behavior_choices[0] != ONLY) return fail;
  // The row holds plain words with no empty state, so a variant without a descriptor expects 0 in
  // each slot.
  const std::uint16_t descriptor = variant.descriptor.value_or(0);
  if (!std::ranges::all_of(m.model_slots, [&](std::uint16_t w) { return w == descriptor; })) return fail;
  if (m.mass != variant.mass || m.capability_flags != variant.class_word || m.initial_health != variant.health) {
    return fail;
  }
  if (m.raw_block_at_0x18 != row.block) return fail;
  // These two need only be resolved; their contents are not compared.
  if (m.topology.known_value() == nullptr || m.gkl_payloads.known_value() == nullptr) return fail;
  // A component the record does not carry reads as absent or unresolved.
  const auto absent = [](const auto& record) {
    const auto* known = record.known_value();
    return known == nullptr || !known->has_value();
  };
  if (!absent(m.propulsion) || !absent(m.lift) || !absent(m.steering)) return fail;
  const auto* emitter = m.projectile_emitter.known_value();
  // Unlike the three components above, the emitter must be present, and its fields must equal the
  // expected ones.
  if (emitter == nullptr || !emitter->has_value() || emitter_descriptor::EmitterFields::from(**emitter) != row.emitter) {
    return fail;
  }
  // The signed axis limit is cast because the row keeps it as a raw unsigned dword.
  if (init.state_policy != variant.default_flags || init.raw_dword_at_0xc8 != static_cast<std::uint32_t>(variant.axis_limit) ||
      init.raw_dword_at_0xcc != ACQUISITION_FILTER || init.raw_dword_at_0x11c != row.trailing[0] ||
      init.raw_dword_at_0x124 != row.trailing[1]) {
    return fail;
  }
  return {};
}

const entity_behavior::BehaviorProgram& class7_program() {
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(SEARCH_AND_ATTACK_CLASS);
  // A catalogue without this class stops the game, so callers use the reference untested and keep
  // its address in selections and receipts.
  if (program == nullptr) qel_core::fatal_stop("the behaviour catalogue holds class 7");
  return *program;
}

// Sets up what authenticate_birth_storage later tests: the selection, bit 16, the flags, the mass,
// the basis and the zero matrix. A change to a value here needs the same change there, or births
// are refused.
void prepare_construction(Entity& e, const Type43Variant& variant, const EntityTypeRuntimeMetadata& metadata) {
  // The one choice of its record is already taken.
  e.initial_behavior =
      RetailOptional<entity_behavior::BehaviorSelection>::known(entity_behavior::BehaviorSelection{0, &class7_program()});
  // These two walk without the birth's state bit 16.
  e.state_flags.known_mask |= LIVING_FRAME_BIT16;
  // With the known bit raised above, this makes bit 16 a known zero. The birth test wants both: an
  // unknown bit is refused just as a set one is.
  e.state_flags.value &= ~LIVING_FRAME_BIT16;
  e.effective_flags = RetailRuntimeValue<std::uint32_t>::known(variant.default_flags);
  e.mass = metadata.mass;
  // The attitude packs two 16-bit words, low half first: 0x00020001 gives 1 and then 2. The birth
  // test rebuilds the basis from the same fields, so heading and attitude must not change in
  // between.
  e.body_basis = hover::HoverBasis::from_angle_words(heading_word_of(e), static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  e.physical_body_matrix = 0;
}

// Reads without writing, so a refusal leaves the entity as it was. AlreadyPublished means that the
// actor has a block, a context or a running task; a wrong or unresolved value gives
// ComponentStorage.
std::expected<void, Type43Error> authenticate_birth_storage(const Entity& e, bool type35, std::int32_t pre_health_buffer) {
  const Type43Variant& variant = variant_of(type35);
  const auto storage = std::unexpected(Type43Error::ComponentStorage);
  if (e.type43_runtime || context_of(e) != nullptr) return std::unexpected(Type43Error::AlreadyPublished);
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    const auto id = e.actor_tasks.task_in_slot(slot);
    if (!id) continue;
    const auto* wrapper = e.actor_tasks.wrappers().find(*id);
    // A slot may still name a task, as long as its wrapper is gone, or is neither alive nor
    // holding state.
    if (wrapper != nullptr && (wrapper->flags.alive || wrapper->state)) return std::unexpected(Type43Error::AlreadyPublished);
  }
  const auto* initial = e.initial_behavior.known_value();
  // The program is compared by value, so a selection that points to an equal copy passes as well.
  if (initial == nullptr || !initial->has_value() || (*initial)->choice_index != 0 || (*initial)->program == nullptr ||
      !(*(*initial)->program == class7_program())) {
    return storage;
  }
  const CommonAxisDescriptor* axis = e.actor_common_axis.known_value();
  if (axis == nullptr || axis->strict_axis_limit_raw != variant.axis_limit || axis->raw_word_at_0x04 != ACQUISITION_FILTER) {
    return storage;
  }
  const hover::HoverBasis expected = hover::HoverBasis::from_angle_words(
      heading_word_of(e), static_cast<std::uint16_t>(e.attitude), static_cast<std::uint16_t>(e.attitude >> 16));
  if (e.physical_body_matrix != 0 || e.body_basis != expected) return storage;
  if (e.effective_flags.known_value() == nullptr || *e.effective_flags.known_value() != variant.default_flags) {
    return storage;
  }
  if (e.health_state.known_value() == nullptr || *e.health_state.known_value() != variant.health) return storage;
  const auto* buffer = e.shield_state.known_value();
  // The stored word is compared as signed: 0xFFFFFFFF matches an expected -1.
  if (buffer == nullptr || static_cast<std::int32_t>(*buffer) != pre_health_buffer) return storage;
  // A fresh actor is attached to nothing yet.
  const auto* relation = e.attached_entity_handle.known_value();
  // The relation has to be known and empty; an unresolved one is refused too.
  if (relation == nullptr || relation->has_value()) return storage;
  if (e.capability_flags != variant.class_word || e.mass != variant.mass) return storage;
  // The four bits must first be known, and then read 0x48000. A value of 0x58000 fails because bit
  // 16 is set.
  if ((e.state_flags.known_mask & LIVING_FRAME_MASK) != LIVING_FRAME_MASK ||
      (e.state_flags.value & LIVING_FRAME_MASK) != LIVING_FRAME_BITS) {
    return storage;
  }
  return {};
}

// The shared last step of birth, reselection and death. It cannot report a failure, so callers
// finish their checks first, the known axis among them. The context comes from the caller, which
// has already built it as fresh or reselected.
void publish_acquiring(Entity& e, const entity_behavior::BehaviorProgram& program, const BehaviorContextRuntime& context) {
  e.behavior_context = RetailOptional<BehaviorContextRuntime>::known(context);
  native_ground_actor::publication::merge_state_policy(e.state_flags, program);
  const CommonAxisDescriptor* known = e.actor_common_axis.known_value();
  if (known == nullptr) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: native Type43 initializer preflight retains its axis allocation");
  }
  CommonAxisDescriptor axis = *known;
  // The acquisition task searches with the axis limit as its radius, so the two stay equal.
  const auto radius = static_cast<std::uint32_t>(axis.strict_axis_limit_raw);
  axis.raw_word_at_0x04 = ACQUISITION_FILTER;
  e.actor_common_axis = RetailRuntimeValue<CommonAxisDescriptor>::known(axis);
  // Whatever task held the third slot is retired, so none from before the publication lives on
  // beside the new pair.
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>(
                                    TargetAcquisitionTaskState{.radius = radius, .filter = ACQUISITION_FILTER}));
  // Starts from a new state, so time counted by an earlier Primary task is not carried over.
  SharedRetargetTaskState retarget;
  // The target is the actor's own position, 0 away on each axis, and so not a far target that the
  // retarget step would keep.
  retarget.private_state.target_position_raw = wander_near_location::unpack_position_words(e.position_raw());
  retarget.private_state.tracked_entity_handle = 0;
  retarget.private_state.direction = 1;
  retarget.private_state.reversal_timer_ms = 0;
  retarget.lifetime_ms = ACQUIRING_LIFETIME_MS;
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(retarget));
}

// Takes the prepared entity through its checks in order, then commits. Up to step 10 nothing is
// written and nothing is drawn, so a refusal there leaves both the entity and the random sequence
// unchanged.
std::expected<Type43BirthReceipt, Type43Error> publish_authored_type43(const Type43BirthInput& in,
                                                                       qel_formats::world_random::WorldRandom& random) {
  // A refusal names the condition that failed under --verbose.
  const auto identity_because = [&](std::string_view what) {
    if (qel_core::verbose()) fmt::print(stderr, "Type{} birth of entity {}: {}\n", in.record_type, in.entity.id, what);
    return std::unexpected(Type43Error::Identity);
  };
  const Type43Variant* variant = variant_of_type(in.record_type);
  Entity& e = in.entity;
  // 1. to 6.: the prepared entity is the record's.
  if (variant == nullptr || e.live != 1 || e.entity_type != variant->entity_type || e.id != in.expected_id ||
      e.creation_kind != 1 || e.authored_spawn_index != in.spawn_index) {
    return identity_because("not the record's entity");
  }
  // The active model must agree with the slots, and an empty descriptor requires an empty active
  // model.
  if (!descriptors_are(e, variant->descriptor) || e.active_model != variant->descriptor) {
    return identity_because(fmt::format("model words {} {} {} {}, active {}", e.model_slots[0].value_or(0),
                                        e.model_slots[1].value_or(0), e.model_slots[2].value_or(0),
                                        e.model_slots[3].value_or(0), e.active_model.value_or(0)));
  }
  const std::uint32_t allowed = variant->descriptor.value_or(0);
  // The record may leave a word at 0 or repeat the variant's descriptor. Where the variant has
  // none, 0 is the one word that passes.
  if (!std::ranges::all_of(in.descriptor_words, [&](std::uint32_t w) { return w == 0 || w == allowed; })) {
    return identity_because("the record's model words");
  }
  const entity::RawPosition at = entity::raw_position(e);
  // Height is compared with no tolerance, so the entity must have been placed with this same
  // terrain and the same bilinear lookup.
  if (at.x != in.x || at.z != in.z || at.y != in.terrain.bilinear_height_raw(in.x, in.z)) {
    return identity_because(fmt::format("placement ({}, {}, {}) against the terrain's {}", at.x, at.y, at.z,
                                        in.terrain.bilinear_height_raw(in.x, in.z)));
  }
  const std::array<std::uint16_t, 3> pose = {heading_word_of(e), static_cast<std::uint16_t>(e.attitude),
                                             static_cast<std::uint16_t>(e.attitude >> 16)};
  if (pose != in.pose || !in.plain) return identity_because("pose or overrides");
  // Bit 24 must be known and agree with the flag word: a word of 5 needs the bit set, a word of 0
  // needs it clear.
  if ((e.state_flags.known_mask & INITIALIZER_BIT) == 0 ||
      ((e.state_flags.value & INITIALIZER_BIT) != 0) != (in.flag_word != 0)) {
    return identity_because("state bit 24");
  }
  // 7. to 9.
  if (auto checked = authenticate_row_metadata(variant->type35, in.metadata); !checked) return std::unexpected(checked.error());
  if (auto stored = authenticate_birth_storage(e, variant->type35, in.pre_health_buffer); !stored) {
    return std::unexpected(stored.error());
  }
  // Bits outside 21 and 22 are refused instead of masked off: 0x200000 passes, 0x100000 does not.
  if ((in.surface_bits & ~SURFACE_BITS) != 0) return std::unexpected(Type43Error::ComponentStorage);
  // 10. The commit.
  e.state_flags.known_mask |= SURFACE_BITS;
  // Replaces the two bits instead of adding to them: with 0x600000 in the value and 0x200000
  // coming in, bit 22 ends clear. The last mask keeps unknown bits at 0.
  e.state_flags.value = (in.surface_bits | (e.state_flags.value & ~SURFACE_BITS)) & e.state_flags.known_mask;
  Type43Runtime block{};
  block.emitter_kind = variant->emitter_kind;
  block.emitter_word = variant->emitter_word;
  block.spawn_index = in.spawn_index;
  // Later compared with the manager's lease and copied into owners as their frame token, so it has
  // to be the lease this actor was given.
  block.allocation = in.allocation;
  block.entity_id = in.expected_id;
  block.second_entity_id = e.id;
  block.variant = variant->type35 ? 1 : 0;
  e.type43_runtime = block;
  e.attached_particles.update_flag = 0;
  e.attached_particles.attached_mass = 0;
  // The draw decides nothing, as there is one choice, but leaving it out would shift each later
  // number. The receipt keeps the upper half: 0x00269EC3 is reported as 0x0026.
  const std::uint32_t s = random.next();
  const entity_behavior::BehaviorProgram& program = class7_program();
  const std::optional<BehaviorContextRuntime> context = BehaviorContextRuntime::from_fresh_weighted_selection(program);
  if (!context) return std::unexpected(Type43Error::Selection);
  e.initial_behavior =
      RetailOptional<entity_behavior::BehaviorSelection>::known(entity_behavior::BehaviorSelection{0, &program});
  publish_acquiring(e, program, *context);
  return Type43BirthReceipt{&program, 0, static_cast<std::uint16_t>(s >> 16)};
}

// Gives the context a reselection would use, without changing the actor. An actor with no context
// gets Selection.
std::expected<BehaviorContextRuntime, Type43Error> reused_class7_context(const Entity& e) {
  const BehaviorContextRuntime* context = context_of(e);
  if (context == nullptr) return std::unexpected(Type43Error::Selection);
  return reselected_context(e, *context);
}

// Re-arms an actor that was born earlier. A living one costs one draw, a dying type 35 none, and a
// dying type 43 is refused. It has no manager, so it does not compare the lease.
std::expected<Type43BirthReceipt, Type43Error> reselect_acquiring(Entity& e, const EntityTypeRuntimeMetadata& metadata,
                                                                  qel_formats::world_random::WorldRandom& random) {
  if (!allocation_authenticates(e)) return std::unexpected(Type43Error::Identity);
  const bool type35 = e.type43_runtime->variant == 1;
  if (auto checked = authenticate_row_metadata(type35, metadata); !checked) return std::unexpected(checked.error());
  if ((e.state_flags.known_mask & DYING_BIT) == 0) return std::unexpected(Type43Error::ComponentStorage);
  // Worked out before the draw, so a context that cannot be reselected leaves the generator where
  // it was.
  auto next = reused_class7_context(e);
  if (!next) return std::unexpected(next.error());
  const entity_behavior::BehaviorProgram& program = class7_program();
  if ((e.state_flags.value & DYING_BIT) == 0) {
    const std::uint32_t s = random.next();
    publish_acquiring(e, program, *next);
    return Type43BirthReceipt{&program, 0, static_cast<std::uint16_t>(s >> 16)};
  }
  if (!type35) return std::unexpected(Type43Error::AlternateBehavior);
  publish_acquiring(e, program, *next);
  // The 0 stands where a living actor's receipt has the upper half of its draw.
  return Type43BirthReceipt{&program, 0, 0};
}

// Turns a living type 35 into a dying one that goes on acquiring. It takes no generator, so a
// death leaves the random sequence alone. Blocked carries the reason; for the other two kinds the
// error field is a filler.
Type35DeathOutcome publish_type35_standard_death(Entity& e, const EntityTypeRuntimeMetadata& metadata) {
  using K = Type35DeathOutcome::Kind;
  const auto blocked = [](Type43Error error) { return Type35DeathOutcome{K::Blocked, {}, error}; };
  if (!e.type43_runtime || e.live != 1) return blocked(Type43Error::Identity);
  const Type43Runtime& block = *e.type43_runtime;
  if (block.entity_id != e.id || block.second_entity_id != e.id || block.variant != 1 || e.entity_type != 35 ||
      e.creation_kind != 1 || block.spawn_index != e.authored_spawn_index || !descriptors_are(e, std::nullopt)) {
    return blocked(Type43Error::Identity);
  }
  if (auto checked = authenticate_row_metadata(true, metadata); !checked) return blocked(checked.error());
  // Both bits must be known before their values are trusted to mean that the actor is alive and
  // local.
  if ((e.state_flags.known_mask & (REMOTE_BIT | DYING_BIT)) != (REMOTE_BIT | DYING_BIT)) {
    return blocked(Type43Error::ComponentStorage);
  }
  // An actor already dying, or with bit 31 set, is left as it is, so a repeated call does not
  // clear its buffer or restart its tasks.
  if ((e.state_flags.value & (REMOTE_BIT | DYING_BIT)) != 0) return {K::AlreadyTerminal, {}, Type43Error::Identity};
  const BehaviorContextRuntime* context = context_of(e);
  if (context == nullptr) return blocked(Type43Error::Selection);
  const entity_behavior::BehaviorStyle* style = context->active_style.audited();
  // A style with its own death callback, a class 49 stage other than Installed or a receipt
  // already held rules out this standard death. An actor without an audited style passes the first
  // of these.
  if ((style != nullptr && style->death_callback_address) || e.class49_stage != class49_death::Class49TerminalStage::Installed ||
      e.class49_receipt) {
    return blocked(Type43Error::AlternateBehavior);
  }
  // The last step that can refuse, and it comes before the first write: a blocked death leaves
  // health, buffer and flags alone.
  auto next = reselected_context(e, *context);
  if (!next) return blocked(next.error());
  // The dying actor keeps its health, in its plain form (a special form has
  // no health to keep: it starts from none); its pre-health buffer goes.
  if (!e.health_state.is_known()) e.health_state = RetailRuntimeValue<std::uint32_t>::known(0);
  e.shield_state = RetailRuntimeValue<std::uint32_t>::known(0);
  // Bit 14 survives the mask because it was tested as known above.
  e.state_flags.value = (e.state_flags.value | DYING_BIT) & e.state_flags.known_mask;
  const entity_behavior::BehaviorProgram& program = class7_program();
  publish_acquiring(e, program, *next);
  return {K::Published, Type43BirthReceipt{&program, 0, 0}, Type43Error::Identity};
}

}  // namespace native

// Allocation means that there is no such entity or that its block or lease does not match; Graph
// means that the context is not class 7. The owner is a snapshot: a reselection puts a new task in
// Primary, and a frame drops an owner whose Primary task differs, so adopt again after one.
std::expected<Type43Owner, Type43Block> adopt(const EntityManager& manager, std::uint32_t id) {
  const Entity* e = manager.find_entity(id);
  if (e == nullptr || !manager_allocation_authenticates(manager, *e)) return std::unexpected(Type43Block::allocation());
  if (!class7_context(context_of(*e))) return std::unexpected(Type43Block::graph());
  return owner_of(*e, *e->type43_runtime, false);
}

// Gives an owner that is parked from the start. Besides an ordinary actor it accepts one whose
// context has neither a program nor a style and which holds no tasks.
std::expected<Type43Owner, Type43Block> adopt_blocked_prefix(const EntityManager& manager, std::uint32_t id) {
  if (auto owner = adopt(manager, id)) {
    owner->blocked_prefix = true;
    return owner;
  }
  // Looked up again because a failed adopt may mean either error: a bad allocation ends here,
  // while a context that is not class 7 goes on to the bare form.
  const Entity* e = manager.find_entity(id);
  if (e == nullptr || !manager_allocation_authenticates(manager, *e)) return std::unexpected(Type43Block::allocation());
  const BehaviorContextRuntime* context = context_of(*e);
  if (context == nullptr || context->descriptor.program() != nullptr || context->active_style.audited() != nullptr) {
    return std::unexpected(Type43Block::graph());
  }
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    // A single task left in a slot is enough to refuse the bare form.
    if (e->actor_tasks.task_in_slot(slot)) return std::unexpected(Type43Block::graph());
  }
  // The task slots and the class keep their defaults, since this actor has no tasks and no program
  // to take them from.
  Type43Owner owner{};
  owner.behavior_context = *context;
  owner.frame_token = e->type43_runtime->allocation;
  owner.entity_id = e->type43_runtime->entity_id;
  owner.blocked_prefix = true;
  return owner;
}

// For callers that need no reason: Allocation and Graph both become an empty result.
std::optional<Type43Owner> fresh_owner(const EntityManager& manager, std::uint32_t id) {
  auto owner = adopt(manager, id);
  if (!owner) return std::nullopt;
  return *owner;
}

}  // namespace qel_game::native_type43
