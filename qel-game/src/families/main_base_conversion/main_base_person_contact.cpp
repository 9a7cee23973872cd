/*
 * Works out what touching the Main Base does to the person being converted: the change to heading,
 * drive and task slots, then the velocity and damage of the colliding pair. The contact plan only
 * reads the store, choosing a native component plan when the person's allocation checks out
 * against its lease and the captured type 9 plan otherwise. A native plan is a snapshot that keeps
 * the values it was based on next to the new ones. Committing compares those values with the live
 * person before writing, so a plan has to be committed before anything else changes that person.
 * Refusals travel back as values, with inner errors turned into text.
 */
#include "qel_game/families/main_base_conversion/main_base_person_contact.hpp"

#include <fmt/format.h>

#include "qel_core/debug_form.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/oriented_model_contact.hpp"
#include "qel_game/families/main_base_runtime/native.hpp"
#include "qel_game/families/native_type123/birth.hpp"
#include "qel_game/families/native_type86/profile.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"

namespace qel_game::main_base_person_contact {

namespace {

namespace fm = qel_formats::fixed_math;
namespace t9c = main_base_type9_component;
namespace mbp = main_base_conversion_physical;
using actor_task_owner::ActorTaskSlot;
using ComponentError = NativePersonMainBaseComponentError;
using Unresolved = FirstWorldMainBaseConversionUnresolved;
using F = ActorTaskRuntimeFamily;

// The position in this array is the index used in slot_states, in planned and in the slot number
// of an error, so reordering it changes the meaning of all three.
constexpr std::array<ActorTaskSlot, 3> SLOTS{ActorTaskSlot::Primary, ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary};
// Handed out as a string_view, which owns no text. That works because a literal lives as long as
// the program; a label built at run time would dangle.
constexpr std::string_view JOURNAL_CHANGED = "person component journal changed";

std::unexpected<ComponentError> runtime(std::string_view label) {
  return std::unexpected(ComponentError{.kind = ComponentError::Kind::Runtime, .label = label});
}
std::unexpected<ComponentError> unsupported(std::size_t slot, F family) {
  return std::unexpected(
      ComponentError{.kind = ComponentError::Kind::UnsupportedTask, .slot = static_cast<std::uint8_t>(slot), .family = family});
}

// Takes the token from the first receipt present, in the order type 9, type 86, type 123, and
// gives 0 when there is none. The snapshot stores it so that an entity rebuilt with another token
// no longer matches a plan made for its predecessor.
std::uint64_t allocation_of(const entity::Entity& e) {
  if (e.type9_native_receipt) return e.type9_native_receipt->frame_token;
  if (e.type86_runtime) return e.type86_runtime->allocation.frame_token;
  if (e.type123_runtime) return e.type123_runtime->allocation.frame_token;
  return 0;
}

// An unknown context matches only an unknown one. The values are compared only when both sides are
// known, so the snapshot's behavior_context has no meaning while behavior_known is false.
bool same_context(const entity::Entity& e, const NativePersonComponentSnapshot& s) {
  const auto* known = e.behavior_context.known_value();
  if ((known != nullptr) != s.behavior_known) return false;
  return known == nullptr || *known == s.behavior_context;
}

Unresolved unresolved(Unresolved::Kind kind, std::uint32_t id, std::string source = {}) {
  return Unresolved{.kind = kind, .entity_id = id, .source = std::move(source)};
}

std::string_view slot_kind_name(PlannedSlot::Kind kind) {
  switch (kind) {
    case PlannedSlot::Kind::Unchanged: return "Unchanged";
    case PlannedSlot::Kind::Stopped: return "Stopped";
    case PlannedSlot::Kind::Reaimed: return "Reaimed";
  }
  return "Unchanged";
}

}  // namespace

// The same five types have a case in native_person_allocation_authenticates, so a type added here
// needs one there as well, or it will never authenticate.
bool is_person_type(std::uint32_t t) { return t == 9 || t == 78 || t == 86 || t == 95 || t == 123; }

// Three things have to agree: the receipt must authenticate the entity, it must carry this id, and
// its frame token must equal the lease the store holds for the id. An unknown id or a type without
// a case gives false, not an error.
bool native_person_allocation_authenticates(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return false;
  const std::uint64_t lease = store.actor_lease(id);
  switch (e->entity_type) {
    case 9:
      return e->type9_native_receipt && ordinary_type9_construction::authenticates_entity(*e->type9_native_receipt, *e) &&
             e->type9_native_receipt->entity_id == id && e->type9_native_receipt->frame_token == lease;
    // These three types share the type 86 runtime, so one check serves them all.
    case 78:
    case 86:
    case 95:
      return native_type86::native_type86_allocation_authenticates(*e) && e->type86_runtime &&
             e->type86_runtime->entity_id == id && e->type86_runtime->allocation.frame_token == lease;
    case 123:
      return native_type123::native_type123_allocation_authenticates(*e) && e->type123_runtime &&
             e->type123_runtime->entity_id == id && e->type123_runtime->allocation.frame_token == lease;
    default:
      return false;
  }
}

// Sorts a task by what the contact does to it. Untouched tasks stay as they are; Route tasks are
// stopped when the base lies behind the person and re-aimed when it lies ahead; an Unsupported
// task makes the whole plan fail.
TaskTreatment task_treatment(F f) {
  switch (f) {
    case F::None:
    case F::AttractAttentionCandidate:
    case F::AttractAttentionCue:
    case F::TerrainCleansing:
    case F::CaptureBeaconAcquisition:
    case F::TargetAcquisition:
    case F::FollowBeaconAcquisition:
    case F::AimAndFire:
    case F::GuardLocationAcquisition:
    case F::DefecateMorbexTerrain:
    case F::TrashFurniture:
    case F::CommonDying:
    case F::MobbingDive:
    case F::Class0Timer:
    case F::RemoteBeamer:
    case F::Megablast:
    case F::DefenderBall:
    case F::DefenderDrone:
    case F::HiveRadial:
    case F::PortableRadar:
      return TaskTreatment::Untouched;
    case F::OrdinaryType9Wander:
    case F::CapturePeopleFollowing:
    case F::ChaseTarget:
    case F::FollowBeaconsFollowing:
    case F::SharedRetarget:
    case F::DefecateMorbexWander:
    case F::MobbingApproach:
    case F::AttractAttentionTargetRoute:
    case F::CapturePeoplePursuit:
    case F::FishTargetRoute:
    case F::GoToJob:
    case F::RunAway:
    case F::CleansingLandscape:
      return TaskTreatment::Route;
    // A family not listed above is refused instead of being passed over, so a new one blocks the
    // plan until someone places it. Because of this default the compiler won't point out an
    // enumerator that has no case.
    default:
      return TaskTreatment::Unsupported;
  }
}

std::string debug_text(const NativePersonMainBaseComponentError& e) {
  switch (e.kind) {
    case ComponentError::Kind::Runtime: return fmt::format("Runtime({})", qel_core::debug_quoted(e.label));
    case ComponentError::Kind::UnsupportedTask:
      return fmt::format("UnsupportedTask {{ slot: {}, family: {} }}", e.slot, static_cast<unsigned>(e.family));
    case ComponentError::Kind::Topology: return "Topology(Unresolved)";
    case ComponentError::Kind::Descriptor:
      return fmt::format("Descriptor(InvalidSubDReversalDivisor {{ steering_divisor_raw: {} }})", e.steering_divisor_raw);
  }
  return "Runtime";
}

// Reads the three slots as one unit: an empty slot keeps its default entry, while a single
// unusable task fails the whole read. Planning and validation both go through here, so they judge
// the tasks by the same rules.
std::expected<SlotStates, std::string_view> slots(const entity::Entity& person) {
  SlotStates states;
  for (std::size_t i = 0; i < SLOTS.size(); ++i) {
    const auto id = person.actor_tasks.task_in_slot(SLOTS[i]);
    if (!id) continue;
    const auto* wrapper = person.actor_tasks.wrappers().find(*id);
    // The null test has to come first, as the flags are read through the pointer. A task that is
    // dead or still inside its callback is refused, since its state isn't settled enough to plan
    // on.
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return std::unexpected(std::string_view("completed component wrapper"));
    if (!wrapper->state) return std::unexpected(std::string_view("component task"));
    states[i] = {wrapper->state->family(), *wrapper->state};
  }
  return states;
}

// Only re-aimed slots show their headings. A person at heading 0 whose second slot alone holds a
// route prints "[Unchanged, Reaimed(0, 8192), Unchanged]".
std::string debug_text(const NativePersonComponentSnapshot& s) {
  std::string planned = "[";
  for (std::size_t i = 0; i < s.planned.size(); ++i) {
    if (i != 0) planned += ", ";
    planned += slot_kind_name(s.planned[i].kind);
    if (s.planned[i].kind == PlannedSlot::Kind::Reaimed) {
      planned += fmt::format("({}, {})", s.planned[i].from_heading_word, s.planned[i].to_heading_word);
    }
  }
  planned += "]";
  return qel_core::DebugStruct("Native")
      .field("entity_id", s.entity_id)
      .field("heading_word", s.heading_word)
      .field("new_heading_word", s.new_heading_word)
      .field("planned", qel_core::DebugVerbatim{planned})
      .finish();
}

// Copies all it depends on into the snapshot first, then follows one of three paths: held in an
// external frame, base behind, or base ahead. Nothing is written to the person, and in each path
// the first slot that can't be handled ends the plan.
std::expected<NativePersonComponentSnapshot, NativePersonMainBaseComponentError> plan_native_person_main_base_component(
    const entity::EntityManager& store, const entity::Entity& person, entity::RawPosition main_base) {
  auto read = slots(person);
  if (!read) return runtime(read.error());
  NativePersonComponentSnapshot s;
  s.entity_id = person.id;
  s.entity_type = person.entity_type;
  s.allocation = allocation_of(person);
  s.position = entity::raw_position(person);
  s.heading_word = t9c::heading_word(person.heading);
  s.attitude = person.attitude;
  if (const auto* known = person.behavior_context.known_value()) {
    s.behavior_known = true;
    s.behavior_context = *known;
  }
  s.sub_a = t9c::sub_a_constructor(person);
  s.slot_states = *read;
  // Starts equal to the old heading, so the paths that return early describe a person who doesn't
  // turn.
  s.new_heading_word = s.heading_word;
  s.new_sub_a = s.sub_a;

  // A person held in an external frame keeps its slots.
  const auto* sub_h = person.sub_h_runtime.known_value();
  // Two conditions in one: the value must be known, and it must hold something. An unknown value
  // is treated like a person who isn't held.
  if (sub_h != nullptr && *sub_h) {
    for (std::size_t i = 0; i < s.slot_states.size(); ++i) {
      const TaskTreatment t = task_treatment(s.slot_states[i].family);
      // Stopping or re-aiming a route isn't worked out for a held person, so a route task here
      // refuses the plan.
      if (t == TaskTreatment::Route) return runtime("retained physical basis");
      if (t == TaskTreatment::Unsupported) return unsupported(i, s.slot_states[i].family);
    }
    return s;
  }

  // The attitude packs two 16-bit angle words, the low half passed first and the high half second:
  // 0x00020001 gives 1 and then 2.
  const hover::HoverBasis basis = hover::HoverBasis::from_angle_words(
      s.heading_word, static_cast<std::uint16_t>(person.attitude), static_cast<std::uint16_t>(person.attitude >> 16));
  // Someone already heading away from the base keeps the heading, and only the route tasks are
  // marked to stop. Unsupported tasks still refuse the plan, although no turn is needed.
  if (t9c::lies_behind(basis.forward, s.position, main_base)) {
    for (std::size_t i = 0; i < s.slot_states.size(); ++i) {
      const TaskTreatment t = task_treatment(s.slot_states[i].family);
      if (t == TaskTreatment::Unsupported) return unsupported(i, s.slot_states[i].family);
      if (t == TaskTreatment::Route) s.planned[i].kind = PlannedSlot::Kind::Stopped;
    }
    return s;
  }

  for (std::size_t i = 0; i < s.slot_states.size(); ++i) {
    const TaskTreatment t = task_treatment(s.slot_states[i].family);
    if (t == TaskTreatment::Untouched) continue;
    if (t == TaskTreatment::Unsupported) return unsupported(i, s.slot_states[i].family);
    // The metadata is looked at only once a route task is found, so a person without one can be
    // planned even if the type's metadata is unknown. The bounds check must precede the indexing
    // below.
    if (person.entity_type >= store.type_metadata.size()) return runtime("person metadata");
    const entity::EntityTypeRuntimeMetadata& metadata = store.type_metadata[person.entity_type];
    const auto* topology = metadata.topology.known_value();
    if (topology == nullptr) return std::unexpected(ComponentError{.kind = ComponentError::Kind::Topology});
    if (s.sub_a.tag > 1) return runtime("Sub-A runtime");
    const auto* descriptor = metadata.propulsion.known_value();
    if (descriptor == nullptr || !*descriptor) return runtime("Sub-A descriptor");
    if (!topology->sub_i) {
      // Without the Sub-I component the turn would need the reversal
      // steering, which this path cannot draw for: every divisor is refused.
      std::int32_t divisor = 0;
      // The divisor serves only the error text; it stays 0 when the lateral correction is unknown
      // or absent.
      if (const auto* reversal = metadata.lateral_correction.known_value(); reversal != nullptr && *reversal) {
        divisor = (*reversal)->projection_threshold_rate_raw;
      }
      return std::unexpected(ComponentError{.kind = ComponentError::Kind::Descriptor, .steering_divisor_raw = divisor});
    }
    // The turn starts from the original heading, not from new_heading_word, so several route slots
    // still make one eighth turn: from 0, two of them both give 8192 and not 16384. The addition
    // wraps at 65536, so 65000 becomes 7656.
    const std::uint16_t turned = fm::wrap_add(s.heading_word, t9c::EIGHTH_TURN);
    s.planned[i] = {PlannedSlot::Kind::Reaimed, s.heading_word, turned};
    s.new_heading_word = turned;
  }
  return s;
}

// Compares everything the plan was based on with the person as it is now; the new values take no
// part. Positions are compared in raw units, so a move of a single unit is enough to refuse. The
// test of read must stay ahead of its dereference in the last term.
std::expected<void, std::string_view> validate_entity(const entity::EntityManager& store, const entity::Entity& person,
                                                      const NativePersonComponentSnapshot& s) {
  (void)store;
  const auto read = slots(person);
  const bool same = person.id == s.entity_id && person.entity_type == s.entity_type &&
                    allocation_of(person) == s.allocation && entity::raw_position(person) == s.position &&
                    t9c::heading_word(person.heading) == s.heading_word && person.attitude == s.attitude &&
                    same_context(person, s) && t9c::sub_a_constructor(person) == s.sub_a && read &&
                    *read == s.slot_states;
  if (!same) return std::unexpected(JOURNAL_CHANGED);
  return {};
}

// Validation comes before the first write, so a refusal leaves the person untouched. Only heading
// and drive are written here; the returned slots tell the caller which tasks were planned to stop
// or re-aim. After a re-aim the heading differs from the snapshot, so the same plan is refused a
// second time.
std::expected<std::array<PlannedSlot, 3>, std::string_view> commit_native_person_main_base_components(
    const entity::EntityManager& store, entity::Entity& person, const NativePersonComponentSnapshot& s) {
  if (auto valid = validate_entity(store, person, s); !valid) return std::unexpected(valid.error());
  const bool reaimed = std::ranges::any_of(s.planned, [](const PlannedSlot& p) { return p.kind == PlannedSlot::Kind::Reaimed; });
  if (reaimed) {
    person.heading = t9c::heading_of_word(s.new_heading_word);
    t9c::write_sub_a_constructor(person, s.new_sub_a);
  }
  return s.planned;
}

std::string debug_text(const FirstWorldMainBaseConversionSuffixOutcome& o) {
  // The lambda is generic, so every alternative the component variant can hold needs its own
  // debug_text overload.
  const std::string component = std::visit([](const auto& c) { return debug_text(c); }, o.component);
  return fmt::format(
      "FirstWorldMainBaseConversionSuffixOutcome {{ component: {}, source_velocity_after_raw: [{}, {}, {}], "
      "capped_pair_damage_raw: {} }}",
      component, o.source_velocity_after_raw[0], o.source_velocity_after_raw[1], o.source_velocity_after_raw[2],
      o.capped_pair_damage_raw);
}

std::string debug_text(const FirstWorldMainBaseConversionUnresolved& u) {
  using K = Unresolved::Kind;
  // Indexed by the numeric value of the kind, so the order must follow the enum's declaration and
  // a new kind needs its name at the matching place.
  static constexpr std::array<std::string_view, 17> NAMES{
      "MainBaseRuntimeUnavailable",   "CandidateRuntimeUnavailable",  "UnsupportedSourceFamily",
      "SourceTaskCustodyUnavailable", "SourceAllocationUnavailable",  "MainBaseBehaviorUnavailable",
      "MainBaseBehaviorMismatch",     "CandidateBehaviorUnavailable", "CandidateBehaviorMismatch",
      "CandidateComponentUnavailable", "CandidateComponentMismatch",  "CallbackStateUnavailable",
      "ActivePair",                   "Replacement",                  "Component",
      "NativeComponent",              "Physical"};
  const std::string_view name = NAMES[static_cast<std::size_t>(u.kind)];
  switch (u.kind) {
    case K::MainBaseRuntimeUnavailable:
    case K::MainBaseBehaviorUnavailable:
    case K::MainBaseBehaviorMismatch:
      return std::string(name);
    case K::UnsupportedSourceFamily:
      return fmt::format("{} {{ entity_id: {}, entity_type: {} }}", name, u.entity_id, u.entity_type);
    case K::ActivePair:
    case K::Replacement:
    case K::Component:
    case K::NativeComponent:
    case K::Physical:
      // The source is already formatted text and goes in without quotes, which nests the messages:
      // "NativeComponent(Topology(Unresolved))".
      return fmt::format("{}({})", name, u.source);
    // The remaining kinds are told apart by name and entity alone, as in
    // "CandidateRuntimeUnavailable { entity_id: 12 }".
    default:
      return fmt::format("{} {{ entity_id: {} }}", name, u.entity_id);
  }
}

bool first_world_retail_state(const entity::EntityManager& store) { return store.fresh_level_one_construction; }

void mark_removed(entity_collision_state::RetailStateWord& state) {
  state.commit(entity::state_bit::DESTRUCTION_MARK_MASK, entity::state_bit::DESTRUCTION_PENDING);
}

// Plans the component first and the physical pair second, and returns either both or the first
// refusal. The entities are only read, so giving up at any point leaves nothing to undo.
std::expected<FirstWorldMainBaseConversionSuffixOutcome, FirstWorldMainBaseConversionUnresolved>
FirstWorldMainBaseConversionHost::plan_contact_suffix(const entity::EntityManager& store,
                                                      const resource_cache::ResourceCache& cache,
                                                      std::uint32_t main_base_id, std::uint32_t person_id,
                                                      const ActivePairContact& contact) const {
  const entity::Entity* base = store.find_entity(main_base_id);
  if (base == nullptr) return std::unexpected(unresolved(Unresolved::Kind::MainBaseRuntimeUnavailable, main_base_id));
  const entity::Entity* person = store.find_entity(person_id);
  if (person == nullptr) return std::unexpected(unresolved(Unresolved::Kind::CandidateRuntimeUnavailable, person_id));

  FirstWorldMainBaseConversionSuffixOutcome outcome;
  const entity::RawPosition at = entity::raw_position(*base);
  // A failed authentication isn't an error in itself; it selects the captured planner, which makes
  // its own checks and refuses, for example, a worker of type 8.
  if (native_person_allocation_authenticates(store, person_id)) {
    auto native = plan_native_person_main_base_component(store, *person, at);
    if (!native) {
      return std::unexpected(unresolved(Unresolved::Kind::NativeComponent, person_id, debug_text(native.error())));
    }
    outcome.component = std::move(*native);
  } else {
    auto captured = t9c::plan_type9_main_base_component(*person, at);
    if (!captured) return std::unexpected(unresolved(Unresolved::Kind::Component, person_id, debug_text(captured.error())));
    outcome.component = *captured;
  }

  // Both bodies are built from the entities as they stand, so the collision is worked out with the
  // person's old heading and not the one just planned.
  const ActivePairBody base_body = oriented_model_contact::active_pair_body_from_entity(*base, cache);
  ActivePairBody person_body = oriented_model_contact::active_pair_body_from_entity(*person, cache);
  // The mark goes on the local body, not on the entity in the store, and has to be set before the
  // pair is planned so that the planner sees the person as already leaving.
  mark_removed(person_body.state);
  auto planned = mbp::plan_main_base_type9_physical_bodies(base_body, person_body, contact);
  // The id is the person's even when the Main Base's body was refused; the text inside comes from
  // the planner's own error.
  if (!planned) return std::unexpected(unresolved(Unresolved::Kind::Physical, person_id, mbp::debug_text(planned.error())));
  outcome.source_velocity_after_raw = planned->other_velocity_after_raw;
  outcome.capped_pair_damage_raw = planned->capped_pair_damage_raw;
  outcome.main_base_body = planned->main_base;
  outcome.source_body = planned->other;
  return outcome;
}

}  // namespace qel_game::main_base_person_contact
