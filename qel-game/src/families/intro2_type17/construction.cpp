/*
 * Gives a type-17 actor its birth: checks that a constructed entity is fit, then fills in its
 * drive, limb chain, steering, position, behaviour and first tasks. publish_authored_type17 does
 * the checks and sets the state words, then hands over to publish_birth, which performs the birth
 * itself and can also serve the opening scene. The random generator is shared along the way, so
 * the order of draws, first the walking speed, then the behaviour choice, then whatever the tasks
 * take, is part of the result. The remaining functions answer questions about the two fixed spawns
 * or check parts of an entity.
 */
#include "qel_game/families/intro2_type17/construction.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/common/ground_family_checks.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/families/intro2_type17/selection.hpp"
#include "qel_game/population/construction.hpp"

namespace qel_game::intro2_type17::construction {

namespace {

using K = Intro2Type17Error::Kind;
using entity_collision_state::RetailRuntimeValue;
namespace gla = guard_location_owner::acquisition;
namespace gfc = ground_family_checks;

// One fixed spawn: its index, the place it must stand and the seed of its birth.
struct Intro2Spawn {
  std::uint64_t spawn_index;
  std::uint32_t position_word;  // raw z << 16 | raw x
  std::uint8_t seed;
};
// For spawn 4 the word 0x90008C00 splits into raw z 0x9000 and raw x 0x8C00.
constexpr Intro2Spawn INTRO2_SPAWNS[] = {{4, 0x90008C00u, 4}, {30, 0x8000C100u, 23}};

constexpr std::uint32_t TYPE17 = 17;
constexpr std::uint32_t TYPE17_HEALTH = 5000;
constexpr std::size_t TYPE17_LIMB_NODES = 8;
constexpr std::int32_t TYPE17_AXIS_LIMIT = 2560;
constexpr std::uint16_t TYPE17_AXIS_KINDS = 3;
// Bits 2, 13 and 24 are clear in this value, so BORN_BIT, MODEL_VARIANT_BIT and INITIALIZER_FLAG
// each add something new when they are set later.
constexpr std::uint32_t BASE_STATE = 0x6078801;
constexpr std::uint32_t MODEL_VARIANT_BIT = 1u << 13;
constexpr std::uint8_t CELL_VARIANT_FLAG = 0x10;
constexpr std::uint32_t INITIALIZER_FLAG = 0x1000000;
constexpr std::uint32_t BORN_BIT = 0x4;
constexpr std::int32_t FULL_DRIVE = 100;

// Returns null for an index outside the table, which the three public lookups below turn into an
// empty optional or false.
const Intro2Spawn* intro2_spawn(std::uint64_t spawn_index) {
  for (const Intro2Spawn& s : INTRO2_SPAWNS) {
    if (s.spawn_index == spawn_index) return &s;
  }
  return nullptr;
}

std::unexpected<Intro2Type17Error> refused(K kind) { return std::unexpected(Intro2Type17Error::of(kind)); }
std::unexpected<Intro2Type17Error> refused_selection(std::uint32_t code, std::uint64_t value = 0) {
  return std::unexpected(Intro2Type17Error{.kind = K::Selection, .code = code, .value = value});
}

// The planner's refusal as the birth numbers it.
std::unexpected<Intro2Type17Error> birth_selection_error(const selection::Type17ImpactPlanError& e) {
  using PK = selection::Type17ImpactPlanError::Kind;
  // The codes are this birth's own numbering and do not follow the order of the planner's kinds.
  // Kinds without a number of their own break out and share code 5 with unexpected model slots.
  switch (e.kind) {
    case PK::UnsupportedOwnerEntityType: return refused_selection(3, e.actual);
    case PK::UnexpectedModelSlots: return refused_selection(5, e.actual);
    case PK::MissingInitializer: return refused_selection(6);
    case PK::UnexpectedBehaviorChoices: return refused_selection(7);
    case PK::UnexpectedBehaviorRuleRef: return refused_selection(8);
    case PK::UnexpectedAlternateBehaviorClass: return refused_selection(9);
    // The inner error may be absent, in which case the value is 0.
    case PK::NearbySelection: return refused_selection(17, e.error ? static_cast<std::uint64_t>(e.error->kind) : 0);
    case PK::WeightedSelection: return refused_selection(2, e.actual);
    case PK::WeightedSelectionReturnedNone: return refused_selection(19);
    case PK::UnsupportedActiveModel:
    case PK::CurrentStyleUnaudited:
    case PK::CurrentStyleNotAuthoredForType17:
    case PK::CurrentStyleNotCanonical:
    case PK::UnsupportedImpactCallback: break;
  }
  return refused_selection(5, e.actual);
}

}  // namespace

// Nothing of a birth yet: no record, no behaviour, no task.
bool unpublished(const entity::Entity& e) {
  if (e.intro2_type17) return false;
  // A behaviour or context blocks the birth when it is known and holds a value; an unknown one, or
  // one known to be empty, counts as unpublished.
  if (const auto* chosen = e.initial_behavior.known_value(); chosen != nullptr && chosen->has_value()) return false;
  if (const auto* context = e.behavior_context.known_value(); context != nullptr && context->has_value()) return false;
  using actor_task_owner::ActorTaskSlot;
  return std::ranges::none_of(std::array{ActorTaskSlot::Primary, ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary},
                              [&](ActorTaskSlot slot) { return e.actor_task_state(slot) != nullptr; });
}

// The storage a constructed type-17 actor holds: no hit yet, a drive, an
// empty carrying slot for one body, its acquisition axis.
bool component_storage_holds(const entity::Entity& e) {
  if (e.checked_hit.last_hit_tick != 0) return false;
  const auto* drive = e.propulsion_runtime.known_value();
  // The checks run from left to right: unknown gives a null pointer, known but absent gives an
  // empty optional, and only then is the drive read.
  if (drive == nullptr || !*drive || (*drive)->drive_scale_percent != FULL_DRIVE) return false;
  const auto* sub_j = e.sub_j_runtime.known_value();
  // The slot must be empty with room for exactly one id; a body already listed, or any other
  // capacity, refuses the birth.
  if (sub_j == nullptr || !*sub_j || !(*sub_j)->ids.empty() || (*sub_j)->authored_slots != 1 || (*sub_j)->capacity != 1) {
    return false;
  }
  const auto* axis = e.actor_common_axis.known_value();
  return axis != nullptr && axis->strict_axis_limit_raw == TYPE17_AXIS_LIMIT && axis->raw_word_at_0x04 == TYPE17_AXIS_KINDS;
}

// The constructed values: the drive not yet running, the type's health.
bool constructed_values_hold(const entity::Entity& e) {
  // The phase must still be UNCONSTRUCTED, because publish_birth replaces the whole drive with one
  // in phase CONSTRUCTED. An actor whose drive has already been through that is refused here.
  const auto* drive = e.propulsion_runtime.known_value();
  const auto* health = e.health_state.known_value();
  return drive != nullptr && *drive && (*drive)->phase == entity::sub_a_phase::UNCONSTRUCTED &&
         (*drive)->direction_multiplier == 1.0f && health != nullptr && *health == TYPE17_HEALTH;
}

namespace {

// Checks the entities listed before the actor: none may carry its id, and those with a spawn index
// must come before the actor's own. For an actor of spawn 30, a listed spawn 4 passes and a listed
// spawn 30 is refused.
bool prefix_holds(std::span<const entity::Entity> prefix, std::uint32_t id, std::optional<std::uint64_t> own) {
  std::optional<std::uint64_t> previous;
  for (const entity::Entity& listed : prefix) {
    if (listed.id == id) return false;
    const std::optional<std::uint64_t> spawn = gfc::spawn_index_of(listed);
    if (own && spawn && *spawn >= *own) return false;
    // Two neighbours that both have a spawn index must be strictly ascending, so a duplicate index
    // is refused as well.
    if (previous && spawn && !(*previous < *spawn)) return false;
    previous = spawn;
  }
  return true;
}

// Compares the entity with the constructor's input and the type's metadata; a single mismatch
// refuses the birth.
bool authored_identity_holds(const ground_family_birth::GroundConstructorInput& in) {
  const entity::Entity& e = in.entity;
  if (e.live != 1 || e.entity_type != TYPE17 || e.id != in.entity_id || in.entity_type != TYPE17) return false;
  const std::optional<std::uint64_t> spawn = gfc::spawn_index_of(e);
  if (!spawn || spawn != in.spawn_index || e.capability_flags != in.metadata.capability_flags) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    // A zero descriptor word means the type's own model slot applies. Whichever word is chosen
    // must be the type-17 model and must already be in the entity's slot.
    const std::uint32_t word = in.descriptor_words[i] != 0 ? in.descriptor_words[i] : in.metadata.model_slots[i];
    if (word != INTRO2_TYPE17_MODEL || e.model_slots[i] != word) return false;
  }
  // The attitude packs two 16-bit angles, low half first; 0x00200010 gives 0x0010 and then 0x0020.
  const std::array<std::uint16_t, 3> pose = {hover::saturating_heading_word_from_radians(e.heading),
                                             static_cast<std::uint16_t>(e.attitude),
                                             static_cast<std::uint16_t>(e.attitude >> 16)};
  return pose == in.pose && in.plain;
}

}  // namespace

std::optional<std::uint32_t> intro2_spawn_position_word(std::uint64_t spawn_index) {
  const Intro2Spawn* s = intro2_spawn(spawn_index);
  return s == nullptr ? std::nullopt : std::optional<std::uint32_t>(s->position_word);
}

bool intro2_spawn_position_holds(std::uint64_t spawn_index, std::uint32_t raw_x, std::uint32_t raw_z) {
  const std::optional<std::uint32_t> word = intro2_spawn_position_word(spawn_index);
  // Only the low 16 bits of each coordinate take part. Spawn 4 holds for x 0x8C00 and z 0x9000,
  // which pack to 0x90008C00; an unknown spawn index never holds.
  return word && *word == (((raw_z & 0xFFFFu) << 16) | (raw_x & 0xFFFFu));
}

std::optional<std::uint8_t> intro2_birth_seed(std::uint64_t spawn_index) {
  const Intro2Spawn* s = intro2_spawn(spawn_index);
  return s == nullptr ? std::nullopt : std::optional<std::uint8_t>(s->seed);
}

std::int32_t draw_target_speed(std::int16_t base, qel_formats::world_random::WorldRandom& random) {
  // Takes one draw per call and uses bits 24 to 31 of it: a draw of 0xAB123456 passes 0xAB, or
  // 171, to the randomiser.
  return entity::randomised_duration(base, static_cast<std::uint8_t>(random.next() >> 24));
}

std::string debug_text(const Intro2Type17Error& error) {
  switch (error.kind) {
    case K::Identity: return "Identity";
    case K::Metadata: return "Metadata";
    case K::AlreadyPublished: return "AlreadyPublished";
    case K::ComponentStorage: return "ComponentStorage";
    case K::Prefix: return "Prefix";
    case K::Runtime: return fmt::format("Runtime(\"{}\")", error.text);
    // Selection leaves the switch because its text carries the code and the value, formatted
    // below.
    case K::Selection: break;
  }
  return fmt::format("Selection {{ code: {}, value: {} }}", error.code, error.value);
}

void settle_pair_damage_modifier(entity::Entity& actor) {
  // Known to be empty is not the same as unknown: this records that the actor has no callback.
  actor.pair_callbacks.callback_identity = entity::RetailOptional<std::uint32_t>::known(std::nullopt);
}

// Performs the birth on the caller's entity and trusts the caller for the checks. The draws and
// writes happen in a fixed order, and a refusal does not undo those already made.
Type17Birth publish_birth(const Type17BirthRequest& request, qel_formats::world_random::WorldRandom& random) {
  entity::Entity& e = request.entity;
  const entity_collision_state::EntityTypeRuntimeMetadata& m = request.metadata;
  // 1. Who stands about: the live entities before the actor.
  std::vector<gla::GuardLocationEntityRef> candidates;
  candidates.reserve(request.prefix.size());
  for (const entity::Entity& other : request.prefix) {
    // The actor itself is left out, so it cannot be chosen as its own neighbour, and so is any
    // entity whose live value is not 1.
    if (other.live == 1 && other.id != e.id) candidates.push_back(gla::guard_location_entity_ref(other));
  }
  // 2. to 5. The limb chain, the walking speed, the steering in custody.
  auto chain = sub_h_external_frame::SubHRuntimeState::create(TYPE17_LIMB_NODES);
  // Comes before the first draw and the first write, so a refusal here leaves both the generator
  // and the actor as they were.
  if (!chain) return refused(K::ComponentStorage);
  const auto* drive = m.propulsion.known_value();
  // A missing drive description stops the program instead of refusing the birth, because the
  // metadata must have been authenticated before this call.
  if (drive == nullptr || !*drive) qel_core::fatal_stop("internal error: entered unreachable code: authenticated Type17 Sub-A");
  // The first draw of the birth. Moving it behind the behaviour selection would change both
  // results for the same generator state.
  const std::int32_t speed = draw_target_speed((*drive)->target_speed_base_raw, random);
  e.propulsion_runtime = entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(
      entity::SubAPropulsionRuntime{.target_speed_raw = RetailRuntimeValue<std::int32_t>::known(speed),
                                    .direction_multiplier = 1.0f,
                                    .drive_scale_percent = FULL_DRIVE,
                                    .phase = entity::sub_a_phase::CONSTRUCTED});
  e.sub_h_runtime = entity_collision_state::RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(std::move(*chain));
  // Built as a local and moved onto the actor only after the selection and its context have
  // succeeded, so a refused birth leaves no record behind.
  Intro2Type17Record record;
  record.sub_d.custody_word = Intro2Type17SubDState::HELD;
  record.sub_d.owner = common_mover::sub_d::Type9SubDFrameOwner{};
  record.sub_d.owner->cache.stagger_counter = request.seed;
  record.sub_d.owner->cache.origin.kind = request.seed_kind;
  // 6. Its place.
  e.set_position_raw(request.position_raw);

  // 7. to 10. The behaviour, by who stands within reach: a new actor is
  // under no attack.
  const gla::GuardLocationEntityRef own = gla::guard_location_entity_ref(e);
  const auto planned = selection::plan_type17_weighted_selection({.entity_type = e.entity_type,
                                                                  .active_model = INTRO2_TYPE17_MODEL,
                                                                  .metadata = &m,
                                                                  .actor = &own,
                                                                  .candidates = candidates,
                                                                  .tick = 0,
                                                                  .last_hit_tick = 0},
                                                                 random);
  // By now the drive, the limb chain and the position are written and the speed draw is spent; the
  // record, the behaviour and the tasks are not yet set.
  if (!planned) return birth_selection_error(planned.error());
  // The actor's stored selection and the receipt both keep this program's address, so it has to
  // outlive this call.
  const entity_behavior::BehaviorProgram& program = *planned->program;
  // 11. to 13. The context, the retained record, the first tasks.
  const std::optional<entity_behavior::BehaviorContextRuntime> context =
      entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(program);
  if (!context) return std::unexpected(Intro2Type17Error::runtime("weighted selection context"));
  // Binds the record to the actor's id, model slots, lease and place, so that later checks can
  // compare the actor with what it was at birth.
  record.allocation = Intro2Type17Allocation{.owner_id = e.id,
                                             .second_id = request.expected_id,
                                             .spawn_index = request.spawn_index,
                                             .model_slots = e.model_slots,
                                             .special = request.opening_scene,
                                             .lease = request.lease,
                                             .position_raw = request.position_raw};
  e.intro2_type17 = std::move(record);
  // An opening-scene actor gets no lease of its own here; its record is marked special instead.
  if (!request.opening_scene) e.intro2_type17_allocation = ActorLease{request.lease, e.id};
  e.initial_behavior = entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection>::known(
      entity_behavior::BehaviorSelection{planned->row, &program});
  // A false result does not fail the birth. It is passed on in the receipt as fallback.
  const bool published = native::publish_acquiring(e, m, program, *context, random);
  // 14. and 15. The basis from its angles, and state bit 2.
  e.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(e.heading),
                                                     static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  e.effective_flags = RetailRuntimeValue<std::uint32_t>::known(m.initializer->state_policy);
  settle_pair_damage_modifier(e);
  // Bits that were not known are dropped before the born bit is added. With value 0xF and mask 0x3
  // the result is value 0x7 and mask 0x7.
  const std::uint32_t old_mask = e.state_flags.known_mask;
  e.state_flags.known_mask = old_mask | BORN_BIT;
  e.state_flags.value = (e.state_flags.value & old_mask) | BORN_BIT;
  return Type17BirthReceipt{.program = &program,
                            .row = planned->row,
                            .draw = planned->draw,
                            .people_near = planned->people_candidate.has_value(),
                            .player_near = planned->player_candidate.has_value(),
                            .fallback = !published};
}

// Every refusal in this function comes before its first write to the entity and before any draw;
// from the state words on, only publish_birth can still refuse.
Type17Birth publish_authored_type17(const ground_family_birth::GroundConstructorInput& in,
                                    qel_formats::world_random::WorldRandom& random) {
  const entity_collision_state::EntityTypeRuntimeMetadata& m = in.metadata;
  entity::Entity& e = in.entity;
  // 1. to 6. The type, the actor against its spawn, nothing published yet,
  // its storage, the entities before it.
  if (native::authenticate_metadata(m) != native::METADATA_ACCEPTED) return refused(K::Metadata);
  // Also establishes that in.spawn_index is present, which the birth call below dereferences
  // without asking.
  if (!authored_identity_holds(in)) return refused(K::Identity);
  if (!unpublished(e)) return refused(K::AlreadyPublished);
  if (!component_storage_holds(e)) return refused(K::ComponentStorage);
  if (!prefix_holds(in.entities, in.entity_id, in.spawn_index)) return refused(K::Prefix);
  // 7. to 9. The constructed values and the steering.
  const auto* drive = m.propulsion.known_value();
  if (drive == nullptr || !*drive) {
    qel_core::fatal_stop("internal error: entered unreachable code: authenticated Sub-A descriptor");
  }
  if (!constructed_values_hold(e)) return refused(K::ComponentStorage);
  const auto* steering = m.steering.known_value();
  // The steering description is only required to exist; its values are not used here.
  if (steering == nullptr || !*steering) return refused(K::ComponentStorage);
  // 10. to 12. The surface bits, the terrain cell, the constructor position.
  if (!surface_bits_hold(in.surface_bits)) return std::unexpected(Intro2Type17Error::runtime(CONSTRUCTOR_SURFACE_BITS_TEXT));
  if (in.terrain == nullptr) return std::unexpected(Intro2Type17Error::runtime("constructor terrain"));
  // The packed position holds x in its low 16 bits and z from bit 32 up.
  const auto x = static_cast<std::uint16_t>(in.position_raw);
  const auto z = static_cast<std::uint16_t>(in.position_raw >> 32);
  // The high bytes name the cell, with x as the major index. For x 0x8C00 and z 0x9000 that is 140
  // * 256 + 144 = 35984.
  const std::size_t cell = std::size_t{static_cast<std::uint8_t>(x >> 8)} * 256 + static_cast<std::uint8_t>(z >> 8);
  // The index can reach 65535, so a smaller grid would be read past its end without this stop.
  if (cell >= in.terrain->cells.size()) qel_core::fatal_stop("index out of bounds: the terrain cell under the actor");
  const terrain_queries::GridTerrain queries(*in.terrain);
  // The birth uses this computed position, not the raw one of the input, both for the actor and
  // for its record.
  const std::optional<entity::RawPosition> start =
      entity_initializer::constructor_position_raw(m, in.position_raw, queries, false, 0);
  if (!start) return refused(K::Metadata);
  // 13. The state words and the active model.
  std::uint32_t base = BASE_STATE | in.surface_bits;
  // The terrain has a say in the actor's state: the flag in the third value of its cell selects
  // the model variant bit.
  if ((in.terrain->cells[cell][2] & CELL_VARIANT_FLAG) != 0) base |= MODEL_VARIANT_BIT;
  if (in.flag_word != 0) base |= INITIALIZER_FLAG;
  const entity_behavior::StatePolicyBits policy = entity_behavior::translate_state_policy(m.initializer->state_policy);
  // The policy's clear bits are removed from the base first and its set bits added last, so a bit
  // named in both ends up set. The full mask marks every bit as known, so the masking in
  // publish_birth drops none of them.
  e.state_flags = {policy.set | (base & ~policy.clear), 0xFFFFFFFF};
  e.active_model = INTRO2_TYPE17_MODEL;
  // 14. The birth.
  return publish_birth({.opening_scene = false,
                        .lease = in.allocation_handle,
                        .expected_id = in.entity_id,
                        .spawn_index = *in.spawn_index,
                        .position_raw = start->packed(),
                        .entity = e,
                        .metadata = m,
                        .prefix = in.entities},
                       random);
}

}  // namespace qel_game::intro2_type17::construction
