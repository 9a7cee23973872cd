/*
 * Turns a fresh entity of type 49 into a cleansing vehicle and later vouches for it to the
 * scheduler. Publication first compares the type record with the constants below, then writes
 * state, drive, position, birth record, behaviour and basis in a fixed order, using one shared
 * random generator. The birth record is what later checks rest on: adoption matches it against the
 * entity and the manager's lease before copying the task handles and behaviour context into an
 * owner. A completed frame is confirmed by adopting again and comparing the two owners.
 */
#include "qel_game/families/cleansing_vehicle/native.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/cleansing_vehicle/tasks.hpp"

namespace qel_game::cleansing_vehicle {

namespace {

using entity::Entity;
using entity_behavior::BehaviorContextRuntime;
using entity_collision_state::EntityTypeRuntimeMetadata;
using entity_collision_state::RetailRuntimeValue;
using Kind = CleansingVehicleError::Kind;

std::unexpected<CleansingVehicleError> cv_fail(Kind kind) { return std::unexpected(CleansingVehicleError::of(kind)); }

// All four slots hold the same model, so whichever slot `state_model_slot` picks for a state, the
// model is the same.
constexpr std::array<std::uint16_t, 4> CV_MODELS{VEHICLE_MODEL, VEHICLE_MODEL, VEHICLE_MODEL, VEHICLE_MODEL};
// The record's choices must match this list in length, order and content. Swapping the two entries
// is enough to fail the metadata check.
constexpr entity_behavior::BehaviorChoice CV_CHOICES[] = {{12, 32000, STATIONARY_PROGRAM}, {1, 1, CLEANSING_PROGRAM}};
constexpr qel_formats::collision::SubAPropulsionDescriptor CV_SUB_A{1500, -3000, 500};
constexpr entity_collision_state::SubBLateralDescriptor CV_SUB_B{100000, 100000};
// The lift as the first release lays it out in u16 words: 0, 48, 100, 75, 100, 200, 0, 1.
constexpr entity_collision_state::SubCLiftDescriptor CV_LIFT{
    .base_clearance_raw = 0,
    .lift_range_raw = 48,
    .strength_raw = 100 | 75 << 16,
    .near_boost_range_raw = 100,
    .damping_range_raw = 200,
    .surface_mode_raw = 0,
    .offset_sample_raw = 0,
    .reserved_at_0x0e = {1, 0},
};
// The first release lists its steering as the bytes 40 00 00 00 00 01 80 00
// 00 00 11 00: the divisor 64, then the forward probe 256 and the lateral
// probe 128, then the yaw coupling and pitch steering (both 0), the
// classifier flags 0x11 and the reserved byte, the steering shape of the
// ground vehicles that classify their terrain.
constexpr entity_collision_state::SubDSteeringDescriptor CV_STEERING{
    .steering_divisor_raw = 0x40,
    .couple_yaw_into_roll_raw = 0,
    .enable_pitch_steering_raw = 0,
    .forward_probe_raw = 0x100,
    .lateral_probe_raw = 0x80,
    .classifier_flags = 0x11,
    .reserved_at_0x0b = 0,
};
// All four mover groups must be present. A record that lacks one is refused, even if the others
// match.
constexpr entity_collision_state::CommonMoverComponentTopology CV_TOPOLOGY{
    .sub_a = true, .sub_b = true, .sub_c = true, .sub_d = true};

// The state word a fresh vehicle starts from, before its byte, flags and style.
constexpr std::uint32_t CV_COMPOSED_STATE = 0x6078801;

// Two different cases give null: a group whose content is not known, and one known to be absent.
// The pointer leads into the record itself, so it is valid only as long as the record is.
template <class T>
const T* cv_on(const entity_collision_state::RetailOptional<T>& group) {
  const auto* known = group.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// An unknown or absent group counts as a mismatch, so a half-resolved record cannot pass the
// metadata check.
template <class T>
bool cv_is(const entity_collision_state::RetailOptional<T>& group, const T& expected) {
  const T* value = cv_on(group);
  return value != nullptr && *value == expected;
}

// Unlike the metadata checks, an unknown context counts as unset here, so a fresh entity whose
// context was not resolved can still be published.
bool cv_unset(const entity_collision_state::RetailOptional<BehaviorContextRuntime>& context) {
  const auto* known = context.known_value();
  return known == nullptr || !*known;
}

bool cv_models_are_vehicle(const Entity& e) {
  return std::ranges::all_of(e.model_slots, [](const auto& slot) { return slot == VEHICLE_MODEL; });
}

}  // namespace

std::string debug_text(const CleansingVehicleError& error) {
  static constexpr std::string_view NAMES[] = {"Allocation", "Metadata",       "AlreadyPublished", "Graph",
                                               "Runtime",    "NearbyEvidence", "UnsupportedDeath"};
  // The kind is used directly as an index, so the names must stay in the order of the enumerators,
  // and a new kind needs its name at the same place. Only Runtime adds its message, as in
  // Runtime("D4A0 terrain alignment").
  const std::string_view name = NAMES[static_cast<std::size_t>(error.kind)];
  if (error.kind != Kind::Runtime) return std::string(name);
  return std::string(name) + "(\"" + std::string(error.message) + "\")";
}

// Where the first release's values sit in the type record: the word before
// the type number and the type number are the words at 0xa4 and 0xb0; the
// two leading words the word at 0x72 and the word at 0x74; the guard radius
// and the word after it the behaviour table's words at 0xc8 and 0xcc; the
// flag after the lift the low byte at 0x110 and the word after it the word
// at 0xac; the kind word the capability word.
VehicleResult<void> authenticate_metadata(const EntityTypeRuntimeMetadata& m) {
  // Each of these pointers is null when its part of the record is not known. The conditions below
  // test for null to the left of each use, so reordering them could dereference null.
  const auto* type_words = m.raw_record_at_0xa4.known_value();
  const auto* leading = m.raw_record_at_0x72.known_value();
  const auto* after_lift_flag = m.raw_dword_at_0x110.known_value();
  const auto* after_lift_word = m.raw_dword_at_0xac.known_value();
  const auto* topology = m.topology.known_value();
  const bool header = type_words != nullptr && type_words->raw_dword_at_0xa4 == 1 &&
                      type_words->raw_dword_at_0xb0 == VEHICLE_TYPE && m.model_slots == CV_MODELS &&
                      m.mass == VEHICLE_MASS && m.capability_flags == VEHICLE_KIND_WORD && leading != nullptr &&
                      leading->raw_word_at_0x72 == 1 && leading->raw_dword_at_0x74 == 2000;
  // `initializer` must be tested first, as the rest of the condition reads through it. Publication
  // later uses it without a test of its own and relies on this check.
  const bool table = m.initializer && m.initializer->state_policy == VEHICLE_STATE_POLICY &&
                     m.initializer->raw_dword_at_0xc8 == GUARD_RADIUS && m.initializer->raw_dword_at_0xcc == 0 &&
                     std::ranges::equal(m.initializer->behavior_choices, CV_CHOICES);
  // Of the word at 0x110 only the low byte counts: 0x12345600 passes and 0x00000001 fails. The
  // word at 0xac must be zero as a whole.
  const bool mover = cv_is(m.propulsion, CV_SUB_A) && cv_is(m.lateral_correction, CV_SUB_B) && cv_is(m.lift, CV_LIFT) &&
                     after_lift_flag != nullptr && (*after_lift_flag & 0xFFu) == 0 && after_lift_word != nullptr &&
                     *after_lift_word == 0 && cv_is(m.steering, CV_STEERING) && topology != nullptr &&
                     *topology == CV_TOPOLOGY;
  // The three verdicts share one error kind, so the caller learns that the record differs but not
  // which part of it.
  if (!header || !table || !mover) return cv_fail(Kind::Metadata);
  return {};
}

// Null means that the manager's type table is too short to hold this type, so callers must test
// the result.
const EntityTypeRuntimeMetadata* vehicle_metadata(const entity::EntityManager& manager) {
  return VEHICLE_TYPE < manager.type_metadata.size() ? &manager.type_metadata[VEHICLE_TYPE] : nullptr;
}

// Requiring the birth record to name this entity's own id and allocation handle rejects a record
// that was copied from another entity or belongs to an earlier allocation.
bool vehicle_describes(const Entity& e) {
  if (!e.cleansing_vehicle) return false;
  const CleansingVehicleBirth& birth = e.cleansing_vehicle->birth;
  return e.live == 1 && e.entity_type == VEHICLE_TYPE && birth.entity_id == e.id &&
         birth.mirrored_handle == e.allocation_handle && cv_models_are_vehicle(e);
}

// The lease is compared last, because the birth record may be read only once `vehicle_describes`
// has shown that it is there. A vehicle whose lease has changed since its birth fails here even if
// its own fields agree.
bool allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
  const Entity* e = manager.find_entity(id);
  return e != nullptr && vehicle_describes(*e) && e->cleansing_vehicle->birth.allocation_word == manager.actor_lease(id);
}

// The two bits form a number from 0 to 3: dying adds 1 and the infected style adds 2, so a dying
// infected vehicle uses slot 3. The result always fits the four model slots.
std::size_t state_model_slot(std::uint32_t state_word) {
  return ((state_word & vehicle_bit::DYING) != 0 ? 1 : 0) + ((state_word & vehicle_bit::INFECTED_STYLE) != 0 ? 2 : 0);
}

// The top byte of one draw adds just under a tenth of the base. For 1500 the largest addition is
// 255 * 1500 / 2560 = 149, giving speeds from 1500 to 1649. The product stays within 32 bits for
// any 16-bit base, and the draw is made even for a base of 0.
std::int32_t draw_target_speed(std::uint16_t base, qel_formats::world_random::WorldRandom& random) {
  const std::uint32_t r = random.next();
  const std::int32_t s = base;
  return s + static_cast<std::int32_t>((r >> 24) * static_cast<std::uint32_t>(s) / 2560);
}

namespace native {

// Steps 1 to 3 only check, so a refusal there leaves entity and generator untouched. Later
// failures return with the earlier writes and draws already made, and nothing is rolled back: once
// step 7 has stored the birth record, a second attempt ends as AlreadyPublished.
VehicleResult<void> publish_cleansing_vehicle(const VehicleConstructor& c, qel_formats::world_random::WorldRandom& random) {
  // 1. The type.
  if (auto checked = authenticate_metadata(c.metadata); !checked) return checked;
  Entity& e = c.entity;

  // 2. The fresh entity and its constructor.
  const auto* steering = cv_on(c.metadata.steering);
  // The steering handed to the constructor must equal the record's, so both sides agree on the
  // descriptor. Any constructor flag outside the allowed mask is refused here, because step 4
  // merges the flags into the state word unfiltered.
  if (e.live != 1 || e.entity_type != VEHICLE_TYPE || e.id != c.entity_id || !cv_models_are_vehicle(e) ||
      e.capability_flags != VEHICLE_KIND_WORD || steering == nullptr || *steering != c.steering ||
      (c.constructor_flags & ~CONSTRUCTOR_FLAGS_ALLOWED) != 0) {
    return cv_fail(Kind::Allocation);
  }

  // 3. Never published before.
  const auto* initial = e.initial_behavior.known_value();
  // Any one trace of an earlier publication is enough: a birth record, an initial behaviour, a
  // behaviour context or a task.
  if (e.cleansing_vehicle || (initial != nullptr && *initial) || !cv_unset(e.behavior_context) ||
      e.actor_tasks_nonempty_for_initial_publication()) {
    return cv_fail(Kind::AlreadyPublished);
  }

  // 4. The state word: the vehicle's own bits, its byte and flags, the
  // infected style of its spawn cell, then its type's state policy.
  const std::size_t cell = std::size_t{static_cast<std::uint8_t>(c.spawn_raw[0] >> 8)} * 256 +
                           static_cast<std::uint8_t>(c.spawn_raw[2] >> 8);
  // The cell comes from the high bytes of x and z: x 0x1234 and z 0x5678 give 0x12 * 256 + 0x56 =
  // 4694. A cell beyond the grid's data counts as not infected instead of failing.
  const bool infected = cell < c.terrain.cells.size() && (c.terrain.cells[cell][2] & 0x10) != 0;
  // The state byte lands in bits 24 to 31, where the constant already has bits set. Since they are
  // merged by OR, the byte can add bits there but not remove any.
  const std::uint32_t composed = CV_COMPOSED_STATE | std::uint32_t{c.state_byte} << 24 | c.constructor_flags |
                                 (infected ? vehicle_bit::INFECTED_STYLE : 0u);
  const entity_behavior::StatePolicyBits policy = entity_behavior::translate_state_policy(c.metadata.initializer->state_policy);
  // The policy is applied last and so overrides the constants, the constructor flags and the
  // infected style. Within it clearing comes before setting, so a bit named in both ends up set.
  // From here on every bit counts as known.
  e.state_flags = {(composed & ~policy.clear) | policy.set, 0xFFFFFFFFu};
  // Nothing may be pending from the start: the vehicle's frame blocks on a callback mass whose
  // flag is set.
  e.pending_callback_latch = false;
  e.pending_callback_mass = {};
  e.actor_common_axis = RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(
      {static_cast<std::int32_t>(GUARD_RADIUS), 0});

  // 5. The drive: one draw for its speed.
  const auto* sub_a = cv_on(c.metadata.propulsion);
  // Step 1 has already proved the group present, so reaching this means broken program state and
  // not bad input. That is why it stops instead of returning an error.
  if (sub_a == nullptr) qel_core::fatal_stop("Type49 Sub-A descriptor after its metadata check");
  // This is the first draw of the publication, and the behaviour steps below are handed the same
  // generator. Moving it after them could give a vehicle another speed and behaviour for the same
  // seed.
  e.propulsion_runtime = entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(
      entity::SubAPropulsionRuntime{.target_speed_raw = RetailRuntimeValue<std::int32_t>::known(
                                        draw_target_speed(sub_a->target_speed_base_raw, random)),
                                    .direction_multiplier = 1.0f,
                                    .drive_scale_percent = 100,
                                    .phase = entity::sub_a_phase::CONSTRUCTED});

  // 6. On the terrain.
  const terrain_queries::GridTerrain queries(c.terrain);
  // The three 16-bit words are packed upward from the lowest bits: x in bits 0 to 15, height in 16
  // to 31, z in 32 to 47.
  const std::uint64_t authored = std::uint64_t{c.spawn_raw[0]} | std::uint64_t{c.spawn_raw[1]} << 16 |
                                 std::uint64_t{c.spawn_raw[2]} << 32;
  const std::optional<entity::RawPosition> placed =
      entity_initializer::constructor_position_raw(c.metadata, authored, queries, false, 0);
  if (!placed) return std::unexpected(CleansingVehicleError::runtime("D4A0 terrain alignment"));
  e.set_position_raw(placed->packed());

  // 7. The model and the birth record.
  e.active_model = VEHICLE_MODEL;
  CleansingVehicleRuntime runtime;
  // The birth keeps the spawn words as they were given, not the position aligned to the terrain in
  // step 6. The target search is centred on these words, so aligning them would shift it.
  runtime.birth = {.mirrored_handle = e.allocation_handle,
                   .allocation_word = c.allocation_word,
                   .entity_id = c.entity_id,
                   .constructor_flags = c.constructor_flags,
                   .state_byte = c.state_byte,
                   .spawn_raw = c.spawn_raw};
  runtime.sub_d_owner.cache.origin.kind = common_mover::sub_d::GenericSubDClassifierOrigin::Kind::NativeFirstQueryReset;
  e.cleansing_vehicle = runtime;

  // 8. to 10. The behaviour.
  const VehicleResult<tasks::VehicleSelection> selection = tasks::select_behavior(e, c.entities, c.metadata, random);
  if (!selection) return std::unexpected(selection.error());
  const std::optional<BehaviorContextRuntime> context =
      BehaviorContextRuntime::from_fresh_weighted_selection(*selection->program);
  if (!context) return cv_fail(Kind::Graph);
  // The context was built from the selected program, and both are passed on together so that they
  // describe the same behaviour.
  if (auto published = tasks::publish_selection(e, c.metadata, *selection->program, *context, random); !published) {
    return published;
  }

  // 11. and 12. The initial behaviour and the body basis.
  e.initial_behavior = entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection>::known(
      entity_behavior::BehaviorSelection{selection->choice_index, selection->program});
  // The attitude holds two angles, the low half passed first and the high half second: 0x00400010
  // gives 0x0010 and then 0x0040.
  e.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(e.heading),
                                                     static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  e.physical_body_matrix = 0;
  // The mask is read again because the behaviour steps ran since step 4. Value bits outside it are
  // cleared, and the basis bit is set in both mask and value only now that the basis exists.
  const std::uint32_t mask = e.state_flags.known_mask;
  e.state_flags.known_mask = mask | vehicle_bit::BASIS;
  e.state_flags.value = (e.state_flags.value & mask) | vehicle_bit::BASIS;
  return {};
}

}  // namespace native

// Gives null for an unknown or empty context, for a descriptor without a program, and for a
// program or style index this vehicle does not run. `mode` may be null and is written only on
// success, so a caller must not read it after a null result.
const entity_behavior::BehaviorProgram* running_program(const Entity& e, std::uint32_t* mode) {
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr || !*known) return nullptr;
  const BehaviorContextRuntime& context = **known;
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  if (program == nullptr) return nullptr;
  const std::uint32_t index = context.style_table_index_raw_at_0x10;
  // The index is unsigned, so this admits 0 and 1 for the cleansing program, while the stationary
  // one has only 0.
  const bool cleansing = program->class_id == CLEANSING_PROGRAM && index <= 1;
  const bool stationary = program->class_id == STATIONARY_PROGRAM && index == 0;
  if (!cleansing && !stationary) return nullptr;
  if (mode != nullptr) *mode = index;
  return program;
}

VehicleResult<CleansingVehicleOwner> adopt(const entity::EntityManager& manager, std::uint32_t id) {
  // This must come first: it proves that the entity and its birth record exist, and the lines
  // below dereference both without testing.
  if (!allocation_authenticates(manager, id)) return cv_fail(Kind::Allocation);
  const Entity& e = *manager.find_entity(id);
  if (running_program(e) == nullptr) return cv_fail(Kind::Graph);
  CleansingVehicleOwner owner;
  owner.frame_token = e.cleansing_vehicle->birth.allocation_word;
  owner.entity_id = id;
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    // Empty slots are copied too, so a task that appears later in a slot that was empty makes the
    // owner differ just as a vanished one does.
    owner.task_slots[static_cast<std::size_t>(slot)] = e.actor_tasks.task_in_slot(slot);
  }
  owner.behavior_context = e.behavior_context;
  return owner;
}

bool completed_mutation_boundary(const CleansingVehicleOwner& owner, const entity::EntityManager& manager) {
  if (owner.halted) return false;
  // Adopting again and comparing catches any change of lease, task handle or behaviour context
  // since the owner was taken, including a vehicle that can no longer be adopted.
  const VehicleResult<CleansingVehicleOwner> fresh = adopt(manager, owner.entity_id);
  if (!fresh || *fresh != owner) return false;
  const Entity& e = *manager.find_entity(owner.entity_id);
  bool any = false;
  for (const auto& slot : owner.task_slots) {
    if (!slot) continue;
    any = true;
    // Equal handles are not enough. The task behind each one must still exist, be alive and be
    // outside its callback, or the frame's changes are not complete.
    const auto* wrapper = e.actor_tasks.wrappers().find(*slot);
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return false;
  }
  // An owner without any task is accepted only if the vehicle holds no task wrappers at all. A
  // leftover wrapper that no slot refers to makes it fail.
  return any || e.actor_tasks.wrappers().empty();
}

}  // namespace qel_game::cleansing_vehicle
