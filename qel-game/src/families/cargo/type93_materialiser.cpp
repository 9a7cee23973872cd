/*
 * Recognises one exact entity record and turns it into live entities that hold another body for a
 * delivery. Construction authenticates the record, which yields the behaviour program, works out
 * the starting state, builds the entity under a predicted id and publishes it, where the id the
 * manager hands out must match. The type-17 preflight goes through the same check, state and id
 * prediction without writing. Linking comes later: admission, hanging the body, recording the
 * delivery. Refusals come before the first write to the manager; a failure after that is a fatal
 * stop.
 */
#include "qel_game/families/cargo/type93_materialiser.hpp"

#include <algorithm>
#include <array>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/families/main_base_abort/level_one_metadata.hpp"
#include "qel_game/population/factory_outputs.hpp"
#include "qel_game/population/instance_body.hpp"

namespace qel_game::entity::type93_materialiser {

namespace {

constexpr std::uint32_t COLLECTED = 0x1000;  // the state bit of a body some carrier holds

using entity_collision_state::CommonMoverComponentTopology;
using main_base_level_one_metadata::off;
using entity_collision_state::RetailRuntimeValue;

template <class T>
bool known_is(const RetailRuntimeValue<T>& value, const T& expected) {
  // An unknown value yields null here and fails the comparison, so a record with a gap in it does
  // not pass for a matching one.
  const auto* known = value.known_value();
  return known != nullptr && *known == expected;
}

// Has to run before initializer_holds, which dereferences the initializer unchecked. The size test
// also guards the index, so an empty table fails instead of being read.
bool behaviour_table_holds(const EntityTypeRuntimeMetadata& m) {
  constexpr entity_behavior::BehaviorChoice ROW{1, 1, MATERIALISER_CLASS};
  return m.initializer && m.initializer->behavior_choices.size() == 1 && m.initializer->behavior_choices[0] == ROW;
}

bool initializer_holds(const EntityTypeRuntimeMetadata& m) {
  const auto& i = *m.initializer;
  return i.state_policy == INITIALIZER_FLAGS && i.raw_dword_at_0xc8 == INITIALIZER_AXIS_LIMIT &&
         i.raw_dword_at_0xcc == INITIALIZER_AXIS_WORD && i.raw_dword_at_0x11c == 0 && i.raw_dword_at_0x124 == 0;
}

bool attachment_holds(const EntityTypeRuntimeMetadata& m) {
  const auto* sub_j = m.sub_j.known_value();
  // The topology is compared as a whole against one with the attachment flag alone raised, so a
  // record with a good attachment and one more component still fails.
  CommonMoverComponentTopology only_j{};
  only_j.sub_j = true;
  return sub_j != nullptr && *sub_j && **sub_j == type93_attachment_descriptor() && known_is(m.topology, only_j);
}

// Nothing moves, steers, sounds or animates a materialiser.
bool mover_values_empty(const EntityTypeRuntimeMetadata& m) {
  // The gkl payloads are treated differently from the rest: they need to be known, but their
  // content is not compared.
  return off(m.propulsion) && off(m.lateral_correction) && off(m.lift) &&
         off(m.steering) && off(m.sub_f) && off(m.projectile_emitter) &&
         off(m.sub_m) && off(m.actor_animation) && off(m.sub_h_descriptor) &&
         off(m.raw_word_at_0x80) && off(m.raw_word_at_0x82) && off(m.raw_word_at_0x84) &&
         off(m.raw_word_at_0x90) && off(m.raw_word_at_0x92) && off(m.raw_word_at_0xb4) &&
         m.gkl_payloads.known_value() != nullptr;
}

bool fixed_words_hold(const EntityTypeRuntimeMetadata& m) {
  // A record with no initial health fails too, as an empty optional is unequal to any number. Of
  // the capability flags one bit is tested; the others may hold anything.
  return m.mass == DRAG_DIVISOR && m.initial_health == HEALTH_WORD &&
         known_is(m.raw_dword_at_0xac, LIFETIME_WORD) && known_is(m.raw_dword_at_0xa8, std::uint32_t{0}) &&
         known_is(m.raw_dword_at_0x110, std::uint32_t{0}) && known_is(m.raw_word_at_0xa2, std::uint16_t{0}) &&
         (m.capability_flags & COLLECTABLE) == 0;
}

}  // namespace

const entity_behavior::BehaviorProgram* authenticate_type93_materialiser_metadata(const EntityTypeRuntimeMetadata& m) {
  // The order matters: || stops at the first failure, so the initializer is dereferenced after its
  // presence is proved.
  if (!behaviour_table_holds(m) || !initializer_holds(m) || !attachment_holds(m) || !mover_values_empty(m) ||
      !fixed_words_hold(m)) {
    return nullptr;
  }
  return entity_behavior::behavior_program(MATERIALISER_CLASS);
}

entity_collision_state::SubJAttachmentDescriptor type93_attachment_descriptor() {
  entity_collision_state::SubJAttachmentDescriptor d;
  // resize value-initialises the new slot. The whole descriptor is compared with the record's, so
  // both the slot count and the slot content count.
  d.attachment_slots.resize(1);
  return d;
}

sub_j_attachment::SubJAttachmentRuntime type93_attachment_runtime(std::uint32_t id) {
  sub_j_attachment::SubJAttachmentRuntime r;
  // With one id and a capacity of 1 this list is full, and output_link_admits turns down a
  // materialiser that has it.
  r.ids = {id};
  r.authored_slots = 1;
  r.capacity = 1;
  return r;
}

std::optional<Entity> build_type93_materialiser_entity(const EntityTypeRuntimeMetadata& metadata, std::uint32_t id,
                                                       std::uint64_t position_raw,
                                                       const entity_behavior::BehaviorProgram& program,
                                                       RetailStateWord state, std::optional<std::uint16_t> network_body) {
  const auto* sub_j = metadata.sub_j.known_value();
  // Two cases end here: the component is unknown, or it is known to be absent.
  if (sub_j == nullptr || !*sub_j) return std::nullopt;
  std::optional<entity_behavior::BehaviorContextRuntime> context =
      entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(program);
  if (!context) return std::nullopt;
  const RawPosition at = RawPosition::from_packed(position_raw);
  Entity body;
  // The shared builder runs first, so that the assignments below have the last word on the fields
  // they set.
  native_instance_body(body, id, network_body, metadata, nullptr, {MATERIALISER_TYPE, at, 0},
                       entity_initializer::ExplicitBehaviorSelection{&program, 0});
  body.live = 1;
  body.set_position_raw(position_raw);
  body.velocity = {0.0f, 0.0f, 0.0f};
  body.heading = 0.0f;
  body.attitude = 0;
  body.state_flags = state;
  for (std::size_t i = 0; i < 4; ++i) {
    // A 0 in the record means no model, and is stored as an empty slot, not as model 0.
    body.model_slots.write_at(i, metadata.model_slots[i] != 0 ? std::optional(metadata.model_slots[i]) : std::nullopt);
  }
  // Reads the slots just written, so it must follow the loop. A state word that selects no slot
  // falls back to slot 0.
  body.active_model = body.model_slots[state_selected_model_slot(state).value_or(0)];
  body.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*context));
  body.sub_j_runtime = sub_j_attachment_runtime_from_constructor(metadata.sub_j);
  // The shared body builder leaves health to the construction; a
  // materialiser starts with its type's.
  if (metadata.initial_health) body.health_state = RetailRuntimeValue<std::uint32_t>::known(*metadata.initial_health);
  return body;
}

MaterialiserRecord publish_constructed_type93_materialiser(EntityManager& manager, Entity materialiser) {
  // Checked before an id is taken, so an entity of another type stops here with the manager's
  // counter unmoved.
  if (materialiser.entity_type != MATERIALISER_TYPE) {
    qel_core::fatal_stop("assertion failed: materialiser.entity_type == 93");
  }
  const std::uint32_t id = manager.take_next_entity_id();
  // The entity was built with an id from materialiser_next_id. If anything else took an id between
  // building and publishing, the two differ and this stops the program before the entity is
  // stored.
  if (materialiser.id != id) qel_core::fatal_stop("assertion failed: materialiser.id == published id");
  manager.append_live_entity(std::move(materialiser));
  return MaterialiserRecord{.entity_id = id, .tag = 0, .allocation = manager.actor_lease(id)};
}

namespace {

// The state words a materialiser on `program` starts with at the point.
RetailStateWord materialiser_initial_state(const EntityTypeRuntimeMetadata& metadata,
                                           const entity_behavior::BehaviorProgram& program,
                                           const qel_formats::terrain::TerrainGrid& terrain, std::uint64_t point_raw) {
  // Construction and preflight share this helper, so for the same record, terrain and point a
  // plan's state equals the built entity's. The behaviour is passed in explicitly and no random
  // generator is involved.
  return entity_initializer::resolve_entity_initializer_inner(
             native_initializer_input(&metadata, &terrain, RawPosition::from_packed(point_raw)),
             entity_initializer::ExplicitBehaviorSelection{&program, 0})
      .state;
}

}  // namespace

std::uint32_t materialiser_next_id(const EntityManager& manager) {
  // Peeks without advancing the counter: 40 gives 40, 0 gives 1, and asking twice gives the same
  // answer.
  return manager.next_entity_id == 0 ? 1 : manager.next_entity_id;
}

std::optional<MaterialiserRecord> construct_type93_materialiser(EntityManager& manager, std::uint64_t point_raw,
                                                                const qel_formats::terrain::TerrainGrid& terrain,
                                                                qel_formats::world_random::WorldRandom& random) {
  // Index 93 needs at least 94 entries; a table of exactly 93 is refused.
  if (manager.type_metadata.size() <= MATERIALISER_TYPE) return std::nullopt;
  const EntityTypeRuntimeMetadata& metadata = manager.type_metadata[MATERIALISER_TYPE];
  const entity_behavior::BehaviorProgram* program = authenticate_type93_materialiser_metadata(metadata);
  if (program == nullptr) return std::nullopt;
  const RetailStateWord state = materialiser_initial_state(metadata, *program, terrain, point_raw);
  // The handle and the random draw are used up from here on, which is why the checks that can
  // return nothing all stand above.
  const std::optional<std::uint16_t> network_body = manager.take_allocation_handle();
  // The table has a single row, so the outcome is settled beforehand, but the draw still moves the
  // shared random sequence on by one word. Skipping it would shift later draws.
  const std::optional<FactoryBehaviorDraw> draw = factory_behavior_draw(metadata.initializer->behavior_choices, random);
  if (!draw || draw->program != program) qel_core::fatal_stop("assertion failed: the materialiser's one behaviour is drawn");
  const std::uint32_t id = materialiser_next_id(manager);
  std::optional<Entity> built =
      build_type93_materialiser_entity(metadata, id, point_raw, *program, state, network_body);
  // Authentication has already proved the attachment component present, so an empty result here is
  // a broken assumption and not a refusal.
  if (!built) qel_core::fatal_stop("authenticated Type-93 constructor");
  return publish_constructed_type93_materialiser(manager, std::move(*built));
}

std::expected<Type17MaterialiserPlan, Type17MaterialiserPreflightError> preflight_type17_missing_relation_materialiser(
    const EntityManager& manager, std::uint32_t subject_id, std::uint32_t relation_present, std::uint32_t relation_id,
    const qel_formats::terrain::TerrainGrid& terrain) {
  using Kind = Type17MaterialiserPreflightError::Kind;
  const auto refuse = [](Kind kind, std::uint32_t owner = 0) {
    return std::unexpected(Type17MaterialiserPreflightError{kind, owner});
  };
  const Entity* subject = manager.find_entity(subject_id);
  if (subject == nullptr) return refuse(Kind::SubjectUnavailable);
  // A subject still carried by the named relation's live owner is that
  // owner's to deliver; any other relation has changed since the caller
  // looked.
  if (subject->carrier_id) {
    // With the subject carried by 21, naming relation 21 passes this line, while naming 22 or no
    // relation at all is refused. The owner is looked up next: if 21 still exists the refusal
    // carries its id, otherwise the subject counts as left behind.
    if (relation_present == 0 || *subject->carrier_id != relation_id) return refuse(Kind::RelationLeaseChanged);
    if (manager.find_entity(relation_id) != nullptr) return refuse(Kind::RelationOwnerPresent, relation_id);
  } else if (relation_present != 0) {
    return refuse(Kind::RelationLeaseChanged);
  }
  constexpr std::uint32_t LOCAL_KNOWN = 0x80001000u;
  const RetailStateWord flags = subject->state_flags;
  // Both bits must be known before their values mean anything. With both known, 0x1000 passes,
  // 0x80001000 fails on the high bit and 0 fails on the missing 0x1000.
  if ((flags.known_mask & LOCAL_KNOWN) != LOCAL_KNOWN || (flags.value & COLLECTABLE) == 0 ||
      (flags.value & 0x80000000u) != 0) {
    return refuse(Kind::SubjectStateUnresolvedOrRemote);
  }
  if (manager.type_metadata.size() <= MATERIALISER_TYPE) return refuse(Kind::MissingType93Metadata);
  const EntityTypeRuntimeMetadata& metadata = manager.type_metadata[MATERIALISER_TYPE];
  const entity_behavior::BehaviorProgram* program = authenticate_type93_materialiser_metadata(metadata);
  if (program == nullptr) return refuse(Kind::UnexpectedType93Metadata);

  const RawPosition at = RawPosition::from_packed(subject->position_raw());
  // Keeps the subject's x and z and replaces its height with the terrain's, so a subject in the
  // air gets a point on the ground below it.
  const std::uint64_t point = RawPosition{at.x, terrain.bilinear_height_raw(at.x, at.z), at.z}.packed();
  const RetailStateWord state = materialiser_initial_state(metadata, *program, terrain, point);
  return Type17MaterialiserPlan{
      .relation_present = relation_present,
      .relation_id = relation_id,
      .program = program,
      .zero_word = 0,
      .state = state,
      .subject_id = subject_id,
      .materialiser_id = materialiser_next_id(manager),
      .word = 57,
      .point_raw = point,
  };
}

bool output_link_admits(const EntityManager& manager, std::uint32_t materialiser_id, std::uint32_t output_id) {
  constexpr std::uint32_t MODEL_SELECTION = 0x6000;
  const Entity* m = manager.find_entity(materialiser_id);
  const Entity* output = manager.find_entity(output_id);
  if (m == nullptr || output == nullptr || materialiser_id == output_id || m->entity_type != MATERIALISER_TYPE) {
    return false;
  }
  // Both bits of 0x6000 have to be known; a mask with 0x2000 but not 0x4000 is refused. The
  // delivery lookup catches a body or materialiser that a delivery names even when no carrier is
  // set.
  if (output->carrier_id || cargo_runtime::delivery_names(manager, materialiser_id, output_id) ||
      (output->state_flags.known_mask & MODEL_SELECTION) != MODEL_SELECTION) {
    return false;
  }
  const auto* list = m->sub_j_runtime.known_value();
  // Tells apart a list that is unknown, known to be absent, already in use, or without room; each
  // one refuses.
  return list != nullptr && *list && (*list)->ids.empty() && (*list)->capacity != 0;
}

void hang_output_from_materialiser(EntityManager& manager, std::uint32_t materialiser_id, std::uint32_t output_id) {
  cargo_runtime::hang_cargo_from_materialiser(manager, output_id, materialiser_id);
  // The lookup is dereferenced unchecked, so callers must have passed output_link_admits first.
  // The bit serves as both mask and value, which sets it and leaves the others alone.
  manager.find_entity(output_id)->state_flags.commit(COLLECTED, COLLECTED);
}

void record_output_delivery(EntityManager& manager, std::uint32_t output_id, const MaterialiserRecord& receipt,
                            std::uint64_t at, std::uint32_t kind, std::uint32_t behavior_flags) {
  // The output already hangs by now and nothing here undoes that, so a refused link stops the
  // program.
  if (!cargo_runtime::place_materialiser_link(manager, output_id, receipt, at, kind)) {
    qel_core::fatal_stop("the output link checked above is recorded");
  }
  // Relies on the link just placed being the last in the list; nothing may append another between
  // the two calls.
  manager.materialiser_links.back().behavior_flags = behavior_flags;
}

bool commit_type93_materialiser_output_link(EntityManager& manager, std::uint32_t materialiser_id,
                                            std::uint32_t output_id, const MaterialiserRecord& receipt,
                                            std::uint32_t behavior_flags) {
  if (!output_link_admits(manager, materialiser_id, output_id)) return false;
  // The materialiser stands where the body is; the delivery pass sets it
  // on the ground.
  const std::uint64_t at = manager.find_entity(output_id)->position_raw();
  cargo_runtime::hang_cargo_from_materialiser(manager, output_id, materialiser_id);
  record_output_delivery(manager, output_id, receipt, at, cargo_runtime::delivery_kind::TYPE17_OUTPUT,
                         behavior_flags);
  // Here the bit follows the delivery record, while hang_output_from_materialiser sets it straight
  // after hanging.
  manager.find_entity(output_id)->state_flags.commit(COLLECTED, COLLECTED);
  return true;
}

}  // namespace qel_game::entity::type93_materialiser
