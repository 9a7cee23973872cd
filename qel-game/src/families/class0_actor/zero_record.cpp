/*
 * Builds class0 bodies, files them in the entity store and answers questions about them
 * afterwards. A body is built by matching its type's metadata against known profiles, checking the
 * spawn input against the blank body, and then having construct_class0_actor write position, state
 * word, behaviour and task slots and hand back a side record. The append functions take a stamp,
 * construct, and on success advance the id, move the body into the store and file the record in
 * class0_runtimes under the same id. Later queries go through that record, which counts only while
 * its lease, type and model slots still agree with the stored body. Random draws come from one
 * shared WorldRandom, so their order is part of the result.
 */
#include "qel_game/families/class0_actor/zero_record.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/families/class0_actor/zezuvuv.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/main_base_abort/main_base_type54_abort.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_core/one_of.hpp"

namespace qel_game::entity::class0_actor {

namespace {

using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;
using entity_behavior::BehaviorProgram;
namespace host = main_base_type54_abort;

constexpr std::uint32_t AUTOBOT_TYPE = 64;
// A body with this capability can be carried in the hold.
constexpr std::uint32_t ZERO_RECORD_TYPE = 68;
constexpr std::uint32_t GATE_TYPE = 111;
// The two bits 0x200000 and 0x400000 together. At most one is chosen from the water surface when a
// type 68 body is born, and construct_class0_actor copies both from the request, overriding what
// the initializer resolved for them.
constexpr std::uint32_t SURFACE_BITS = 0x600000;

// A field has three states: not known, known to be empty, and known with a value. This is true
// just for the second, so metadata that was never read can't pass as an absent field.
template <class T>
bool known_absent(const RetailOptional<T>& item) {
  const auto* known = item.known_value();
  return known != nullptr && !*known;
}

// The quiet-death profile of the small bodies (types 52, 68 and 106): the
// expected profile tag, then the model words, the capability word with the
// health above it, the state policy, profile word a, and the mass with
// option c above it.
struct QuietDeathProfile {
  // An empty tag here still demands something: the metadata's tag must be known and absent. It
  // doesn't mean that the tag is ignored.
  std::optional<std::uint16_t> profile_tag;
  std::uint32_t type = 0;
  // Four 16-bit model slots with slot 0 in the lowest bits. 0x91009100910091 is therefore 0x91
  // (145) in all four slots, and 0 means four zero slots.
  std::uint64_t models = 0;
  // Health sits in the upper 32 bits and the capability flags in the lower 32. For type 68,
  // 0xC35000001040 splits into health 0xC350 (50000) and flags 0x1040.
  std::uint64_t capability_and_health = 0;
  std::uint32_t state_policy = 0;
  std::uint32_t profile_word_a = 0;
  // Packed the same way, with the mass low: 0xC800000001 is option c 200 (0xC8) over a mass of 1.
  std::uint64_t mass_and_option_c = 0;
};
constexpr QuietDeathProfile QUIET_PROFILES[] = {
    {std::nullopt, 52, 0x91009100910091, 0x100000100, 29671, 1, 0x100000001},
    {62, 68, 0x51005100510051, 0xC35000001040, 160292, 1, 0xC800000001},
    {std::nullopt, 106, 0, 0x100004000, 29573, 1, 0x100000001},
};

// Packs the metadata into the layout of QuietDeathProfile so that whole words can be compared. An
// absent health is packed as 0, which is why the presence of initial_health is tested separately:
// a missing value must not pass for a real one. The single behaviour choice must have rule 1,
// weight 1 and class 0.
bool quiet_death_metadata_matches(const EntityTypeRuntimeMetadata& m, const QuietDeathProfile& p) {
  std::uint64_t models = 0;
  for (std::size_t i = 0; i < 4; ++i) models |= std::uint64_t{m.model_slots[i]} << (16 * i);
  const std::uint64_t capability_and_health = std::uint64_t{m.initial_health.value_or(0)} << 32 | m.capability_flags;
  const auto* tag = m.raw_word_at_0x82.known_value();
  const auto* a = m.raw_record_at_0xa4.known_value();
  const auto* c = m.raw_record_at_0x72.known_value();
  // This has to come before the packing below, which reads through c, a and the initializer. The
  // tag is compared as an optional, so an absent tag matches a profile that expects none.
  if (tag == nullptr || *tag != p.profile_tag || a == nullptr || c == nullptr || !m.initializer) return false;
  const std::uint64_t mass_and_c = std::uint64_t{c->raw_dword_at_0x74} << 32 | m.mass;
  const auto& choices = m.initializer->behavior_choices;
  return models == p.models && m.initial_health && capability_and_health == p.capability_and_health &&
         m.initializer->state_policy == p.state_policy && a->raw_dword_at_0xa4 == p.profile_word_a &&
         mass_and_c == p.mass_and_option_c && choices.size() == 1 && choices[0].weight_rule == 1 &&
         choices[0].weight == 1 && choices[0].behavior_class_id == 0;
}

// The fixed profiles of the autobot body (type 64) and the gate body (type
// 111): one always-chosen behaviour, their models, mass, profile words and
// items, and the reader's fixed records. The autobot also flies with profile
// word a 1 and falls as class 11 when it dies.
bool fixed_profile_matches(std::uint32_t type, const EntityTypeRuntimeMetadata& m) {
  // The initializer test must stay first, since the next line binds a reference to what it holds.
  if (!m.initializer || !entity_collision_state::class0_fixed_profile_records_match(type, m)) return false;
  const auto& init = *m.initializer;
  const std::uint32_t cls = type == AUTOBOT_TYPE ? 53 : 0;
  const auto& choices = init.behavior_choices;
  if (choices.size() != 1 || choices[0].weight_rule != 1 || choices[0].weight != 1 ||
      choices[0].behavior_class_id != cls) {
    return false;
  }
  const auto* bc = m.raw_record_at_0x72.known_value();
  if (!known_absent(m.raw_word_at_0x80) || !known_absent(m.raw_word_at_0x90) || !known_absent(m.raw_word_at_0x92) ||
      bc == nullptr) {
    return false;
  }
  const auto* tag = m.raw_word_at_0x82.known_value();
  const auto* sound = m.raw_word_at_0x84.known_value();
  // The two types are opposites in the words at 0x82 and 0x84. The gate needs the first known
  // absent and the second equal to 100; the autobot needs 62 in the first and the second known
  // absent.
  if (type == GATE_TYPE) {
    return m.mass == 1 && bc->raw_word_at_0x72 == 0 && bc->raw_dword_at_0x74 == 1 && known_absent(m.raw_word_at_0x82) &&
           sound != nullptr && *sound == std::optional<std::uint16_t>(100);
  }
  const auto* a = m.raw_record_at_0xa4.known_value();
  const auto* second = m.raw_dword_at_0xa8.known_value();
  return std::ranges::all_of(m.model_slots, [](std::uint16_t slot) { return slot == 248; }) && m.mass == 10 &&
         bc->raw_word_at_0x72 == 64 && bc->raw_dword_at_0x74 == 3000 && init.state_policy == 0x84 &&
         init.raw_dword_at_0xc8 == 3072 && init.raw_dword_at_0xcc == 24 && tag != nullptr &&
         *tag == std::optional<std::uint16_t>(62) && known_absent(m.raw_word_at_0x84) && a != nullptr &&
         a->raw_dword_at_0xa4 == 1 && second != nullptr && *second == 11;
}

// The 16-bit raw word of a world coordinate, as the spawn checks compare it.
std::uint16_t raw_word(float v) {
  if (!(v < 2147483648.0f)) return v != v ? 0 : 0xFFFF;  // never passes a spawn check
  return static_cast<std::uint16_t>(qel_formats::fixed_math::raw_from_world(v));
}

// A slot counts as free in three cases: it holds no task id, its id has no wrapper any more, or
// the wrapper is no longer alive. A leftover id alone therefore doesn't block construction.
bool slot_retired_or_empty(const Entity& e, ActorTaskSlot slot) {
  const auto id = e.actor_tasks.task_in_slot(slot);
  if (!id) return true;
  const auto* wrapper = e.actor_tasks.wrappers().find(*id);
  return wrapper == nullptr || !wrapper->flags.alive;
}

// True both when the context is not known and when it is known to be empty. Construction insists
// on this, so a body that already has a behaviour context can't be built over.
bool context_unresolved(const Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known == nullptr || !*known;
}

// The program's state policy onto the body's state word.
void apply_program_policy(Entity& e, const BehaviorProgram& program) {
  // Disable wins over enable, and the unconditional bits win over both. The two policy groups have
  // opposite polarity: enabling a lo_policy bit clears its state bit, while enabling a hi_policy
  // bit sets it. So enable 0x1 clears 0x10000, enable 0x8000 sets 0x80000, and 0x1 in both words
  // leaves 0x10000 set. If a bit is in both unconditional words, the clear word wins, because c is
  // removed from set at the end.
  const std::uint32_t en = program.authored_enable_policy, dis = program.authored_disable_policy;
  const std::uint32_t s = program.unconditional_initializer_state_set_bits;
  const std::uint32_t c = program.unconditional_initializer_state_clear_bits;
  const std::uint32_t set = (hi_policy(en) & ~hi_policy(dis)) | lo_policy(dis) | s;
  const std::uint32_t clr = c | (((lo_policy(en) & ~lo_policy(dis)) | hi_policy(dis)) & ~s);
  RetailStateWord& w = e.state_flags;
  // Cleared bits become known as well as set ones. The mask must be widened before the value is
  // computed, because the value is cut to the known bits and a newly set bit would otherwise be
  // lost.
  w.known_mask |= set | clr;
  w.value = w.known_mask & ((w.value & ~clr) | (set & ~c));
}


}  // namespace

// Moves five profile bits to their places in the state word and drops the rest: 0x81 becomes
// 0x10000 | 0x8000 = 0x18000. These bits are inverted in apply_program_policy, where the enable
// word clears them and the disable word sets them.
std::uint32_t lo_policy(std::uint32_t x) {
  return ((x & 1) != 0 ? 0x10000u : 0u) | ((x & 0x80) != 0 ? 0x8000u : 0u) | ((x & 0x100) != 0 ? 0x800u : 0u) |
         ((x & 0x200) != 0 ? 0x20000u : 0u) | ((x & 0x1000) != 0 ? 0x40000u : 0u);
}
// The same kind of mapping for two more profile bits, but with direct polarity: enabling sets the
// state bit and disabling clears it. They are kept apart from lo_policy for that reason.
std::uint32_t hi_policy(std::uint32_t x) {
  return ((x & 0x8000) != 0 ? 0x80000u : 0u) | ((x & 0x20000) != 0 ? 0x8000000u : 0u);
}

// The class a newborn starts in, from its type alone. Class 0 is also the answer for a type
// without a host class, so a result of 0 doesn't show that the type is known;
// authenticate_metadata decides that.
std::uint32_t construction_living_class(std::uint32_t entity_type) {
  if (entity_type == AUTOBOT_TYPE) return 53;
  return host::class0_host_living_class(entity_type).value_or(0);
}

// The class a body has now, which may have moved on from its construction class. An autobot
// changes from 53 to 11 and type 118 to 65 when the active style has the matching frame address.
// With no context, or a style that audited() doesn't yield, the answer is the same as
// construction_living_class gives.
std::uint32_t living_class(std::uint32_t entity_type, const BehaviorContextRuntime* context) {
  const auto* style = context != nullptr ? context->active_style.audited() : nullptr;
  if (entity_type == AUTOBOT_TYPE) return style != nullptr && style->frame_address == 0x4C7F60 ? 11 : 53;
  if (entity_type == 118 && style != nullptr && style->frame_address == 0x4C7540) return 65;
  return host::class0_host_living_class(entity_type).value_or(0);
}

// Class 0 is a real entry with its own timer family, so a class without a family must come back as
// nullopt and not as a default.
std::optional<ActorTaskRuntimeFamily> living_task_family(std::uint32_t living_class) {
  using F = ActorTaskRuntimeFamily;
  switch (living_class) {
    case 0: return F::Class0Timer;
    case 11: return F::TumbleOutOfSky;
    case 16: return F::GenerateFlares;
    case 36: return F::DieWhenMoved;
    case 38: return F::ChangeSeaLevel;
    case 50: return F::DefenderBall;
    case 53: return F::DefenderDrone;
    case 55: return F::Megablast;
    case 59: return F::RemoteBeamer;
    case 65: return F::Geyser;
    case 67: return F::Queen;
    default: return std::nullopt;
  }
}

// Decides whether a type may be built at all. The host rows are tried first, and once a row
// matches, the switch gives the final answer: a type with a row but no case is refused without
// trying the later profiles. Then come the quiet-death profiles and last the autobot and gate. A
// type that none of them claims is refused, so supporting a new one means adding it here.
Class0Result<void> authenticate_metadata(std::uint32_t type, const EntityTypeRuntimeMetadata& metadata) {
  if (const auto row = host::class0_host_row_metadata(type, metadata)) {
    switch (type) {
      case 36: case 63: case 65: case 74: case 89: case 110:
        // Ties the host table to the class that construct_class0_actor will use, so that the two
        // can't drift apart unnoticed.
        return (*row)[host::HOST_LIVING_CLASS] == construction_living_class(type) ? Class0Result<void>{}
                                                                                    : std::unexpected(metadata_error());
      case 50: case 54: case 72: case 85:
        // These types are accepted by their second class. 38 is the class that
        // initialize_living_change_sea_level works for, and type 118 below needs 65, the class
        // living_class reports for its later style.
        return (*row)[host::HOST_SECOND_CLASS] == 38 ? Class0Result<void>{} : std::unexpected(metadata_error());
      case 118:
        return (*row)[host::HOST_SECOND_CLASS] == 65 ? Class0Result<void>{} : std::unexpected(metadata_error());
      default:
        return std::unexpected(metadata_error());
    }
  }
  for (const QuietDeathProfile& p : QUIET_PROFILES) {
    if (p.type != type) continue;
    // The word at 0x84 is part of the quiet-death test but is checked here, not in
    // quiet_death_metadata_matches.
    if (quiet_death_metadata_matches(metadata, p) && known_absent(metadata.raw_word_at_0x84)) return {};
    return std::unexpected(metadata_error());
  }
  if (type == AUTOBOT_TYPE || type == GATE_TYPE) {
    return fixed_profile_matches(type, metadata) ? Class0Result<void>{} : std::unexpected(metadata_error());
  }
  return std::unexpected(metadata_error());
}

// Guards against a record that outlived its body. The entity must be live, the store must still
// give the lease that was noted at construction, and type and model slots must be unchanged. Code
// that changes a body's model slots without updating the record makes this fail.
bool native_class0_record_authenticates(const EntityManager& store, std::uint32_t id, const NativeClass0Runtime* r,
                                        const Entity* e) {
  if (r == nullptr || e == nullptr || e->live != 1) return false;
  return r->entity_id == id && r->frame_token == store.actor_lease(id) && e->entity_type == r->entity_type &&
         e->model_slots == r->model_slots;
}

// Needs both halves, the side record and the entity. A record whose entity can't be found fails
// through the null test in native_class0_record_authenticates.
bool native_class0_allocation_authenticates(const EntityManager& store, std::uint32_t id) {
  const auto it = store.class0_runtimes.find(id);
  if (it == store.class0_runtimes.end()) return false;
  return native_class0_record_authenticates(store, id, &it->second, store.find_entity(id));
}

// Returns whether there was a record to write to, not the flag's new value. The reader below gives
// false for a missing record, so it can't be used to tell "not pending" from "no record".
bool set_native_class0_pending_prefix(EntityManager& store, std::uint32_t id, bool pending) {
  const auto it = store.class0_runtimes.find(id);
  if (it == store.class0_runtimes.end()) return false;
  it->second.pending_prefix = pending;
  return true;
}

bool native_class0_has_pending_prefix(const EntityManager& store, std::uint32_t id) {
  const auto it = store.class0_runtimes.find(id);
  return it != store.class0_runtimes.end() && it->second.pending_prefix;
}

// Has three outcomes. It is an error if the body is no candidate: a bit is not known, the type is
// 111, state bit 0x1000 or 0x10000000 is set, or a capability in 0x11 is present. Otherwise it is
// true when 0x4000 and 0x80000000 are both clear and false when either is set. With all four bits
// known, a state of 0x4000 gives false and 0x1000 gives an error.
Class0Result<bool> class0_ordinary_death_applies(const Entity& e) {
  const RetailStateWord& s = e.state_flags;
  if ((s.known_mask & 0x10001000) != 0x10001000 || e.entity_type == 111 || (s.value & 0x10001000) != 0 ||
      (e.capability_flags & 0x11) != 0) {
    return std::unexpected(Class0ActorError::runtime("not an ordinary death"));
  }
  if ((s.known_mask & 0x80004000) != 0x80004000) return std::unexpected(Class0ActorError::runtime("generic death entry"));
  return (s.value & 0x80004000) == 0;
}

// A missing record and a record without a relation both give nullopt, so the caller can't tell
// them apart here.
std::optional<std::uint32_t> native_gate_self_relation(const EntityManager& store, std::uint32_t id) {
  const auto it = store.class0_runtimes.find(id);
  return it == store.class0_runtimes.end() ? std::nullopt : it->second.gate_self_relation;
}

// Checks that the request describes the very body being built, before anything is written to it.
// Creation kind 1 is reserved for authored spawns: Authored demands it, and the other two refuse
// it. A tag outside the enum authorizes nothing.
bool Class0SpawnInput::authorizes(const Entity& body) const {
  switch (tag) {
    case Tag::Authored:
      return authored != nullptr && body.creation_kind == 1 && body.authored_spawn_index == authored->spawn_index &&
             authored->entity_type == body.entity_type && authored->plain();
    case Tag::Fresh:
      // A fresh body must still be blank: position, velocity and heading come out as zero words
      // and the attitude is 0. A caller that wants to place or turn the body has to use the Placed
      // form.
      return body.creation_kind != 1 && body.entity_type == entity_type &&
             std::ranges::all_of(body.position, [](float v) { return raw_word(v) == 0; }) &&
             std::ranges::all_of(body.velocity, [](float v) { return raw_word(v) == 0; }) &&
             hover::heading_word_from_radians(body.heading) == 0 && body.attitude == 0;
    case Tag::Placed: {
      if (body.creation_kind == 1 || body.entity_type != entity_type) return false;
      const std::array<std::uint16_t, 3> at = {raw_word(body.position[0]), raw_word(body.position[1]),
                                               raw_word(body.position[2])};
      const std::array<std::uint16_t, 3> v = {raw_word(body.velocity[0]), raw_word(body.velocity[1]),
                                              raw_word(body.velocity[2])};
      // Heading, then the low half of the attitude, then its high half. An attitude of 0x00020001
      // gives the words 1 and 2. bear_class0_at_player fills its pose words in this same order, so
      // the two must change together.
      const std::array<std::uint16_t, 3> angles = {hover::heading_word_from_radians(body.heading),
                                                   static_cast<std::uint16_t>(body.attitude),
                                                   static_cast<std::uint16_t>(body.attitude >> 16)};
      return at == std::array<std::uint16_t, 3>{position.x, static_cast<std::uint16_t>(position.y), position.z} &&
             angles == pose && v == velocity;
    }
  }
  return false;
}

void retire_slot(Entity& body, ActorTaskSlot slot) { body.actor_tasks.clear_slot_with_retirement(slot); }

// Retires the tertiary slot before the secondary, the reverse of publish_queen_tasks. Folding the
// two into one helper would change the order of retirement.
void publish_generate_flares_tasks(Entity& body) {
  retire_slot(body, ActorTaskSlot::Tertiary);
  retire_slot(body, ActorTaskSlot::Secondary);
  body.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                    ActorTaskRuntime::make<ActorTaskRuntimeFamily::GenerateFlares>());
}

// Works on the task set alone and returns the id of the new primary task, so it can serve callers
// that don't hold the whole body.
actor_task_owner::ActorTaskId publish_queen_tasks(ActorTasks& tasks) {
  tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  return tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                ActorTaskRuntime::make<ActorTaskRuntimeFamily::Queen>());
}

// Gives the body its context, its policy bits and its primary task, in that order. The body's
// position and state word must already be final, since class 36 records the position and the
// policy is merged into the state word. The other slots are retired before the new primary goes
// in.
Class0Result<void> publish_living_graph(Entity& body, const BehaviorContextRuntime& context, std::uint32_t cls,
                                        qel_formats::world_random::WorldRandom& random) {
  using F = ActorTaskRuntimeFamily;
  const auto store_context = [&] {
    body.behavior_context = RetailOptional<BehaviorContextRuntime>::known(context);
  };
  const auto retire_others = [&] {
    retire_slot(body, ActorTaskSlot::Tertiary);
    retire_slot(body, ActorTaskSlot::Secondary);
  };
  // Class 0 runs no program policy. It clears state bit 0x10000 directly, which is what enable bit
  // 0x1 would do through apply_program_policy, and returns early.
  if (cls == 0) {
    store_context();
    clear_state_bit(body.state_flags, 0x10000);
    retire_slot(body, ActorTaskSlot::Secondary);
    retire_slot(body, ActorTaskSlot::Tertiary);
    body.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::Class0Timer>());
    return {};
  }
  const BehaviorProgram* program = entity_behavior::behavior_program(cls);
  // construct_class0_actor can't reach this stop, because it has already refused a class without a
  // program. It holds for other callers, who must pass a class that has one.
  if (program == nullptr) qel_core::fatal_stop("living program");
  store_context();
  apply_program_policy(body, *program);
  switch (cls) {
    case 16:
      publish_generate_flares_tasks(body);
      break;
    case 36: {
      retire_others();
      // The task remembers where the body stands at this moment. Published before the final
      // position is written, it would hold the wrong starting place.
      const RawPosition at = RawPosition::from_packed(body.position_raw());
      body.actor_tasks.replace_prepared_with_retirement(
          ActorTaskSlot::Primary,
          ActorTaskRuntime::make<F::DieWhenMoved>(DieWhenMovedTaskState{
              0, {static_cast<std::int16_t>(at.x), at.y, static_cast<std::int16_t>(at.z)}}));
      break;
    }
    case 50: {
      retire_others();
      body.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                        ActorTaskRuntime::make<F::DefenderBall>());
      // A second use of the world random, after the behaviour selection in construct_class0_actor.
      // The drawn word replaces the low half of the attitude and the high half stays: 0x00050007
      // with a draw of 0x1234 becomes 0x00051234.
      const std::uint16_t pitch = entity_behavior::world_draw(random)();
      body.attitude = (body.attitude & 0xFFFF0000u) | pitch;
      // Sends the heading through its 16-bit word and back, so the float holds exactly what that
      // word can express.
      body.heading = hover::radians_from_heading_word(hover::heading_word_from_radians(body.heading));
      break;
    }
    case 53:
      retire_others();
      body.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                        ActorTaskRuntime::make<F::DefenderDrone>());
      break;
    case 55:
      retire_others();
      body.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::Megablast>());
      break;
    case 59:
      retire_others();
      body.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                        ActorTaskRuntime::make<F::RemoteBeamer>(std::uint16_t{0}));
      break;
    case 67:
      publish_queen_tasks(body.actor_tasks);
      break;
    // Class 38 ends here with its context and policy but no new task. Its primary task comes from
    // initialize_living_change_sea_level, which needs the sea word and a height that aren't at
    // hand now.
    default:
      break;
  }
  return {};
}

// Fills the caller's body in place and returns the side record, but doesn't touch the store;
// appending and filing are left to the caller. Refusals up to step 10 leave the body unwritten,
// though a refusal at the selection may already have advanced the world random.
Class0Result<NativeClass0Runtime> construct_class0_actor(Entity& body, const Class0ConstructionRequest& request,
                                                         qel_formats::world_random::WorldRandom& random) {
  const EntityTypeRuntimeMetadata& m = request.metadata;
  const std::uint32_t type = body.entity_type;
  // 1. to 6. The checks.
  if (auto checked = authenticate_metadata(type, m); !checked) return std::unexpected(checked.error());
  if (request.terrain == nullptr) return std::unexpected(Class0ActorError::runtime("constructor terrain"));
  if (!request.input.authorizes(body) || !context_unresolved(body)) return std::unexpected(graph_error());
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (!slot_retired_or_empty(body, slot)) return std::unexpected(graph_error());
  }
  if (request.entity_id != body.id) return std::unexpected(graph_error());
  if (!m.initializer) return std::unexpected(metadata_error());
  const std::uint32_t cls = construction_living_class(type);
  const auto& choices = m.initializer->behavior_choices;
  // The type decides the class, and the first choice in the metadata must agree with it. The
  // context and tasks below are built from cls, not from whichever choice is drawn.
  if (choices.empty() || choices.front().behavior_class_id != cls) return std::unexpected(metadata_error());

  // 7. to 9. Where it stands.
  RawPosition at;
  std::uint32_t flag = 0;
  switch (request.input.tag) {
    case Class0SpawnInput::Tag::Authored:
      at = {request.input.authored->x, request.input.authored->y, request.input.authored->z};
      flag = request.input.authored->initializer_word;
      break;
    case Class0SpawnInput::Tag::Fresh:
      // Nothing to copy: authorizes has already required the body's position words to be zero, and
      // at keeps its default.
      break;
    case Class0SpawnInput::Tag::Placed:
      at = request.input.position;
      break;
  }
  const entity_initializer::ResolvedEntityInitializer init = entity_initializer::resolve_entity_initializer_inner(
      native_initializer_input(&m, request.terrain, at, flag), std::nullopt);
  const std::uint32_t profile = m.initializer->state_policy;
  // Bit 0x20 of the profile puts the body on the ground, and bit 0x40 then adds its model's
  // offset; 0x40 alone does nothing. With a requested height of 500, ground at 120 and an offset
  // of 30, the result is 120 for 0x20, 150 for 0x60 and 500 for 0x40. Type 68 has profile 160292
  // (0x27224), so it takes the bare ground height, while an autobot's 0x84 keeps the requested
  // one.
  std::int16_t height = at.y;
  if ((profile & 0x20) != 0) {
    height = request.terrain->bilinear_height_raw(at.x, at.z);
    if ((profile & 0x40) != 0) {
      // This reads the state word the body arrived with, since step 11 replaces the whole word
      // later. Both selector bits must be known, or the slot would be a guess.
      const RetailStateWord& s = body.state_flags;
      if ((s.known_mask & 0x6000) != 0x6000) return std::unexpected(Class0ActorError::runtime("constructor model slot"));
      // State bit 0x2000 counts 2 and 0x4000 counts 1, so 0x4000 alone picks slot 1 and both
      // together pick slot 3.
      const std::size_t slot = ((s.value & 0x2000) != 0 ? 2 : 0) + ((s.value & 0x4000) != 0 ? 1 : 0);
      if (!body.model_slots[slot]) return std::unexpected(Class0ActorError::runtime("constructor model"));
      // A null pointer, an empty function and a lookup without a result all end as nullopt and are
      // refused below, so a body never stands at ground height for want of its offset.
      const std::optional<std::int16_t> offset =
          request.model_height != nullptr && *request.model_height ? (*request.model_height)(*body.model_slots[slot])
                                                                   : std::nullopt;
      if (!offset) return std::unexpected(Class0ActorError::runtime("constructor model header08"));
      height = qel_formats::fixed_math::wrap_add(height, *offset);
    }
  }

  // 10. Its behaviour and the one draw over its choices.
  const BehaviorProgram* program = entity_behavior::behavior_program(cls);
  std::optional<BehaviorContextRuntime> context =
      program != nullptr ? BehaviorContextRuntime::from_fresh_weighted_selection(*program) : std::nullopt;
  if (!context) return std::unexpected(metadata_error());
  // The selection is only stored as the initial behaviour. It must stay ahead of
  // publish_living_graph, where class 50 draws again; swapping them would hand each the other's
  // place in the random sequence.
  const auto drawn = entity_behavior::select_initial_behavior(choices, {}, entity_behavior::world_draw(random));
  if (!drawn || !drawn->selection) return std::unexpected(metadata_error());

  // 11. The body.
  body.set_position_raw(RawPosition{at.x, height, at.z}.packed());
  const std::uint32_t mask = init.state.known_mask | SURFACE_BITS;
  // The surface bits come from the request alone: an initializer value of 0x200000 with a request
  // of 0x400000 gives 0x400000. They are marked known even when both are zero, which stands for a
  // surface level with the origin in the type 68 path.
  body.state_flags = {((init.state.value & ~SURFACE_BITS) | (request.surface_bits & SURFACE_BITS)) & mask, mask};
  body.initial_behavior = RetailOptional<entity_behavior::BehaviorSelection>::known(*drawn->selection);
  body.effective_flags = RetailRuntimeValue<std::uint32_t>::known(profile);
  // Its search range and kind mask: the type's profile words h and i (an
  // autobot searches with them).
  body.type_words = {m.initializer->raw_dword_at_0xc8, m.initializer->raw_dword_at_0xcc};
  body.pending_callback_latch = false;
  body.scheduler_clock = RetailRuntimeValue<std::uint32_t>::known(0);
  body.scheduler_step_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  body.scheduler_secondary_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  body.scheduler_mode = {0, 0};
  // Uses the heading and attitude already on the body, so a caller that places it must set them
  // before construction.
  body.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(body.heading),
                                                        static_cast<std::uint16_t>(body.attitude),
                                                        static_cast<std::uint16_t>(body.attitude >> 16));
  body.physical_body_matrix = 0;

  // 12. Its living graph.
  if (auto published = publish_living_graph(body, *context, cls, random); !published) {
    return std::unexpected(published.error());
  }

  // 13. and 14. The side record.
  NativeClass0Runtime runtime;
  // Model slots, lease, id and type are what native_class0_record_authenticates later compares
  // with the store and the entity.
  runtime.model_slots = body.model_slots;
  runtime.frame_token = request.lease;
  runtime.entity_id = request.entity_id;
  runtime.entity_type = type;
  runtime.position = {at.x, height, at.z};
  // Just authored bodies of these types get a source here. For others the field stays as it was,
  // and initialize_living_change_sea_level refuses a body whose source is still Unset.
  if (request.input.tag == Class0SpawnInput::Tag::Authored &&
      qel_core::one_of(type, {50u, 54u, 72u, 85u, 89u, 118u})) {
    const std::uint32_t parameter = request.input.authored->variant_word;
    // Zero is the signal to derive the delta, so an authored word can't ask for an explicit delta
    // of 0. Other words are read as signed: 0xFFFFFFFF means -1.
    body.sea_delta_source = parameter != 0
                                   ? Class0SeaDeltaSource{Class0SeaDeltaSource::Kind::ExplicitPreShiftWords,
                                                          static_cast<std::int32_t>(parameter)}
                                   : Class0SeaDeltaSource{Class0SeaDeltaSource::Kind::DeriveFromActorModelAndSea, 0};
  }
  return runtime;
}

// Replaces the primary task of a class 38 body with the one that shifts the sea level. The
// refusals come before the effects, so a refused call emits nothing and leaves the tasks alone.
Class0Result<void> initialize_living_change_sea_level(Entity& body, std::uint16_t height_value, std::uint32_t sea_word,
                                                      world_fx::WorldFx* world_fx) {
  const Class0SeaDeltaSource& source = body.sea_delta_source;
  using F = ActorTaskRuntimeFamily;
  if (source.kind == Class0SeaDeltaSource::Kind::Unset) {
    return std::unexpected(Class0ActorError::runtime("sea delta source"));
  }
  if (body.entity_type == AUTOBOT_TYPE || host::class0_host_living_class(body.entity_type) != 38u) {
    return std::unexpected(graph_error());
  }
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    // A live primary task is allowed because it is about to be replaced. A live secondary or
    // tertiary one means the body isn't in the expected state.
    if (!slot_retired_or_empty(body, slot) && slot != ActorTaskSlot::Primary) return std::unexpected(graph_error());
  }
  const std::uint64_t position = body.position_raw();
  const RawPosition at = RawPosition::from_packed(position);
  // The sea word carries eight fraction bits below the level: 0x1F400 is level 500.
  const auto sea_level = static_cast<std::int16_t>(static_cast<std::uint16_t>(sea_word >> 8));
  // The effects are optional. Without a WorldFx the task is still installed in the same way.
  if (world_fx != nullptr) {
    world_fx->emit_direction_table_scatter_raw(
        position, world_fx::ScatterRequest{.owner_tag = 1, .owner_payload = body.id, .count = 10, .speed = 8,
                                           .spread = height_value, .even_class = 0x10, .odd_class = 0x10});
    world_fx->emit_scatter_surface_sound_tail_raw(position, true, sea_level, 1, body.id, 0, 0, 0);
  }
  retire_slot(body, ActorTaskSlot::Secondary);
  retire_slot(body, ActorTaskSlot::Tertiary);
  // Derived, the delta is the body's height less the sea level and height_value. With y at 700,
  // sea level 500 and height_value 50 it is 150, stored as 150 * 256 = 38400. The terms are
  // widened to 32 bits first, so the sum can't wrap at 16. An explicit source is used unshifted
  // too, so both kinds get their fraction bits from the same shift below.
  const std::int32_t delta =
      source.kind == Class0SeaDeltaSource::Kind::ExplicitPreShiftWords
          ? source.value
          : std::int32_t{at.y} - (std::int32_t{sea_level} + std::int32_t{static_cast<std::int16_t>(height_value)});
  MainBaseType54SeaLevelTaskState state;
  state.transition.remaining = qel_formats::fixed_math::wrap_shl(delta, 8);
  state.next_tick_sequence = 1;
  body.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::ChangeSeaLevel>(state));
  return {};
}

}  // namespace qel_game::entity::class0_actor

namespace qel_game::entity::class0_actor {

// Makes a type 68 body at the world origin. Unlike append_class0_body_at_player, it requires the
// store to have a native allocation lineage and refuses without one.
Class0Result<Class0ActorOwner> append_native_zero_record_type68(EntityManager& store, const ZeroRecordContext& context,
                                                                qel_formats::world_random::WorldRandom& random) {
  // 1. and 2. The type and the terrain.
  if (store.type_metadata.size() <= ZERO_RECORD_TYPE) return std::unexpected(metadata_error());
  const EntityTypeRuntimeMetadata& m = store.type_metadata[ZERO_RECORD_TYPE];
  if (auto checked = authenticate_metadata(ZERO_RECORD_TYPE, m); !checked) return std::unexpected(checked.error());
  if (!store.native_allocation) return std::unexpected(Class0ActorError::runtime("native body stamp lineage"));
  if (context.terrain == nullptr) return std::unexpected(Class0ActorError::runtime("constructor terrain"));
  const qel_formats::terrain::TerrainGrid& terrain = *context.terrain;
  // 3. Which side of the water the world origin lies on.
  std::int32_t surface = terrain.sea_level();
  // Waves matter only where the ground is under water. With a ground step of 5 the ground is at
  // 160; under a sea level of 320 the wave surface is used if waves are on, otherwise the flat sea
  // level stands.
  if (terrain.height_step(0, 0) * 32 < surface && context.wave_flag) {
    surface = qel_formats::terrain::wave_surface_raw(0, 0, context.wave_clock, terrain.sea_level(),
                                                     static_cast<std::int16_t>(terrain.height_step(0, 0) * 32));
  }
  // The origin has height 0, so the sign of the surface tells the side: a surface of 300 gives
  // 0x200000, one of -300 gives 0x400000, and exactly 0 gives neither bit.
  const std::uint32_t bits = surface > 0 ? 0x200000u : surface < 0 ? 0x400000u : 0u;
  // 4. and 5. Its id and body stamp.
  const std::uint32_t id = store.next_entity_id;
  // The id is only looked at here and is advanced after construction succeeds, so a refused birth
  // uses up no id. Id 0 is never given out, and an id that still has a side record is refused so
  // that the record isn't overwritten.
  if (id == 0 || store.class0_runtimes.contains(id)) return std::unexpected(allocation_error());
  // Saved before the stamp is taken, so that a failed construction can put the counter back and
  // the next body gets the same stamp.
  const std::uint16_t counter = store.allocation_counter;
  const std::optional<std::uint16_t> stamp = store.take_allocation_handle();
  // 6. The blank body and its construction.
  Entity body;
  native_instance_body(body, id, stamp, m, &terrain, NativeBodyPlacement{ZERO_RECORD_TYPE, {}, 0});
  const Class0ConstructionRequest request{.input = Class0SpawnInput::fresh(ZERO_RECORD_TYPE),
                                          .metadata = m,
                                          .lease = store.actor_lease(id),
                                          .entity_id = id,
                                          .model_height = context.model_height,
                                          .terrain = &terrain,
                                          .surface_bits = bits};
  auto runtime = construct_class0_actor(body, request, random);
  if (!runtime) {
    store.allocation_counter = counter;
    return std::unexpected(runtime.error());
  }
  // 7. In the store.
  store.advance_next_entity_id_past(id);
  store.append_live_entity(std::move(body));
  store.class0_runtimes[id] = std::move(*runtime);
  return live::adopt(store, id);
}

// The caller must already have checked that the type is within the metadata table and that the
// terrain isn't null, since both are used here without a test. bear_class0_at_player does so.
Class0Result<std::uint32_t> append_class0_body_at_player(EntityManager& store, const Entity& player, std::uint32_t type,
                                                         const Class0PoseAtPlayer& pose, const ZeroRecordContext& context,
                                                         qel_formats::world_random::WorldRandom& random) {
  const EntityTypeRuntimeMetadata& m = store.type_metadata[type];
  const qel_formats::terrain::TerrainGrid& terrain = *context.terrain;
  const std::uint64_t at_raw = player.position_raw();
  const RawPosition at = RawPosition::from_packed(at_raw);
  const std::array<std::uint16_t, 3> velocity = {raw_word(player.velocity[0]), raw_word(player.velocity[1]),
                                                 raw_word(player.velocity[2])};
  const terrain_queries::GridTerrain queries(terrain);
  const std::optional<std::uint32_t> water =
      entity_initializer::constructor_surface_bits_at_tick(at_raw, queries, context.wave_clock, context.wave_flag);
  // A player outside the terrain stops the program; it isn't reported as a refusal.
  if (!water) qel_core::fatal_stop("index out of bounds: the player's terrain cell");

  const std::uint32_t id = store.next_entity_id;
  if (id == 0 || store.class0_runtimes.contains(id)) return std::unexpected(allocation_error());
  // A new stamp when the store has a lineage, else none.
  const std::uint16_t counter = store.allocation_counter;
  const std::optional<std::uint16_t> stamp = store.take_allocation_handle();
  Entity body;
  native_instance_body(body, id, stamp, m, &terrain, NativeBodyPlacement{type, at, 0});
  // Heading, attitude and velocity must be on the body before construction, because authorizes
  // compares them with the words in the placed input.
  body.heading = pose.heading;
  body.attitude = pose.attitude;
  body.velocity = player.velocity;
  const Class0ConstructionRequest request{.input = Class0SpawnInput::placed(type, at, pose.words, velocity),
                                          .metadata = m,
                                          .lease = store.actor_lease(id),
                                          .entity_id = id,
                                          .model_height = context.model_height,
                                          .terrain = &terrain,
                                          .surface_bits = *water};
  auto runtime = construct_class0_actor(body, request, random);
  if (!runtime) {
    store.allocation_counter = counter;
    return std::unexpected(runtime.error());
  }
  // Has to be written before the body is moved into the store; afterwards this local object is no
  // longer the stored one.
  body.owner_link = {OwnerLink::LINKED, player.id};

  store.advance_next_entity_id_past(id);
  store.append_live_entity(std::move(body));
  store.class0_runtimes[id] = std::move(*runtime);
  // Returns the id without adopting, so that the caller can add an autobot's components to the
  // record first.
  return id;
}

// Just two kinds carry details. The doubled braces print as single ones, as in
// "UnsupportedConstructor { entity_type: 7 }".
std::string Class0HoldBirthRefusal::text() const {
  switch (kind) {
    case Kind::MissingPlayer: return "MissingPlayer";
    case Kind::UnsupportedConstructor: return fmt::format("UnsupportedConstructor {{ entity_type: {} }}", entity_type);
    case Kind::EntityTypeUnavailable: return "EntityTypeUnavailable";
    case Kind::TerrainUnavailable: return "TerrainUnavailable";
    case Kind::Construction:
      return fmt::format("Construction {{ entity_type: {}, error: {} }}", entity_type, debug_text(error));
  }
  return {};
}

// The order of the checks decides which refusal is reported: with neither a player nor terrain the
// answer is MissingPlayer. The range check must come before the metadata is indexed, and the
// terrain check before the append, which dereferences it.
std::expected<Class0ActorOwner, Class0HoldBirthRefusal> bear_class0_at_player(
    EntityManager& store, std::uint32_t type, const ZeroRecordContext& context,
    qel_formats::world_random::WorldRandom& random, std::uint8_t& sub_d_serial) {
  using Kind = Class0HoldBirthRefusal::Kind;
  const auto refused = [type](Kind kind, Class0ActorError error = {}) {
    return std::unexpected(Class0HoldBirthRefusal{kind, type, std::move(error)});
  };
  const Entity* player = store.player_id ? store.find_entity(*store.player_id) : nullptr;
  if (player == nullptr) return refused(Kind::MissingPlayer);
  if (!class0_hold_type(type)) return refused(Kind::UnsupportedConstructor);
  if (type >= store.type_metadata.size()) return refused(Kind::EntityTypeUnavailable);
  const EntityTypeRuntimeMetadata& m = store.type_metadata[type];
  if (auto checked = authenticate_metadata(type, m); !checked) return refused(Kind::Construction, checked.error());
  if (context.terrain == nullptr) return refused(Kind::TerrainUnavailable);

  // Born in the player's pose.
  const Class0PoseAtPlayer pose{.heading = player->heading,
                                .attitude = player->attitude,
                                .words = {hover::heading_word_from_radians(player->heading),
                                          static_cast<std::uint16_t>(player->attitude),
                                          static_cast<std::uint16_t>(player->attitude >> 16)}};
  const auto id = append_class0_body_at_player(store, *player, type, pose, context, random);
  if (!id) return refused(Kind::Construction, id.error());
  // The components are built from class0_runtimes and the new id, so this has to follow the append
  // that files the record. An unknown topology is passed on as nullopt, and the serial belongs to
  // the caller and is shared by reference.
  if (type == AUTOBOT_TYPE) {
    const auto* topology = m.topology.known_value();
    construct_zezuvuv_components(store.class0_runtimes, *id,
                                 topology != nullptr ? std::optional(topology->sub_d) : std::nullopt, sub_d_serial);
  }
  auto owner = live::adopt(store, *id);
  if (!owner) return refused(Kind::Construction, owner.error());
  return std::move(*owner);
}

// The same birth as above, with the refusal flattened to its text for callers that only report it.
std::expected<Class0ActorOwner, std::string> append_native_class0_at_player(
    EntityManager& store, std::uint32_t type, const ZeroRecordContext& context,
    qel_formats::world_random::WorldRandom& random, std::uint8_t& sub_d_serial) {
  auto born = bear_class0_at_player(store, type, context, random, sub_d_serial);
  if (!born) return std::unexpected(born.error().text());
  return std::move(*born);
}

// A narrower set than authenticate_metadata accepts: types 106 and 111, for instance, can pass
// there but can't be born at the player.
bool class0_hold_type(std::uint32_t type) { return qel_core::one_of(type, {52u, 63u, 64u, 68u, 74u}); }

// The context points at this object's own heights, and heights refers to the cache, so both the
// object and the cache must outlive any use of the context. A level without a wave flag is treated
// as having no waves.
Class0PlayContext::Class0PlayContext(const resource_cache::ResourceCache& cache, std::uint32_t tick)
    : heights([&cache](std::uint32_t model) { return in_play_construction::global_model_extent(cache, model); }),
      context{.model_height = &heights,
              .terrain = in_play_construction::level_terrain(cache),
              .wave_clock = tick,
              .wave_flag = in_play_construction::level_wave_flag(cache).value_or(false)} {}

// Decides whether a newborn joins the auxiliary list, dropping dead entries first so that they
// don't take up room. The newborn must not be listed yet: a live autobot already in the list would
// count as the kept one and be turned away itself.
bool keep_auxiliary_owned(EntityManager& store, std::uint32_t newborn_id) {
  Entity* newborn = store.find_entity(newborn_id);
  if (newborn == nullptr) return false;
  bool autobot_kept = false;
  std::erase_if(store.auxiliary_owned_ids, [&](std::uint32_t id) {
    const Entity* e = store.find_entity(id);
    // An entry stays if its entity exists, is live and has bit 0x4000 known to be clear. If that
    // bit isn't known, the entry is dropped.
    const bool alive = e != nullptr && e->live == 1 && (e->state_flags.known_mask & 0x4000) != 0 &&
                       (e->state_flags.value & 0x4000) == 0;
    if (alive && e->entity_type == AUTOBOT_TYPE) autobot_kept = true;
    return !alive;
  });
  // Two limits apply: the total, and one autobot at a time. The newborn isn't counted yet, so a
  // list one short of MOST_AUXILIARY_OWNED still has room for it.
  if (store.auxiliary_owned_ids.size() >= MOST_AUXILIARY_OWNED ||
      (newborn->entity_type == AUTOBOT_TYPE && autobot_kept)) {
    RetailStateWord& s = newborn->state_flags;
    // 0x160000 covers the bit being set, 0x100000, and the two being cleared, 0x60000. They must
    // be made known first, because the value is cut to the known mask. The destroy is queued, so
    // the entity isn't removed by this line of code itself.
    s.known_mask |= 0x160000;
    s.value = ((s.value & ~0x60000u) | 0x100000) & s.known_mask;
    store.queue_actor_deferred_destroy(newborn_id);
    return false;
  }
  store.auxiliary_owned_ids.push_back(newborn_id);
  return true;
}

}  // namespace qel_game::entity::class0_actor

namespace qel_game::entity::class0_actor {

// Walks the layers from last to first, so a later layer's descriptor hides an earlier one, and
// layers without one are skipped. The pointer leads into the cache and is valid only as long as
// that layer is.
const qel_formats::levels::LevelDescriptor* newest_level_descriptor(const resource_cache::ResourceCache& cache) {
  const auto& layers = cache.layers();
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
    if (layer->level.level_desc) return &*layer->level.level_desc;
  }
  return nullptr;
}

Class0Result<void> emit_descriptor_particle(world_fx::WorldFx& world_fx, const resource_cache::ResourceCache* cache,
                                            std::uint32_t owner_id, std::uint8_t owner_type,
                                            std::uint8_t particle_class, std::uint64_t position_raw,
                                            std::array<std::int16_t, 3> velocity, std::uint8_t remote,
                                            std::uint32_t frame_word) {
  // A missing cache and a cache without terrain give the same error, and either is found before a
  // particle is requested.
  if (cache == nullptr) return std::unexpected(Class0ActorError::runtime("particle terrain context"));
  const world_fx::TerrainCollisionContext terrain = world_fx::TerrainCollisionContext::from_current_level_cache(*cache);
  if (terrain.terrain == nullptr) return std::unexpected(Class0ActorError::runtime("particle terrain context"));
  const RawPosition at = RawPosition::from_packed(position_raw);
  world_fx::DescriptorRequest request{.owner_word = 1,
                                      .owner_payload = owner_id,
                                      .tag_word = owner_type,
                                      .x = at.x,
                                      .y = at.y,
                                      .z = at.z,
                                      .vx = velocity[0],
                                      .vy = velocity[1],
                                      .vz = velocity[2],
                                      .remote = remote,
                                      .particle_class = particle_class};
  // One frame value serves both as the birth clock and as the clock of the request, so the two
  // can't disagree.
  const auto clock = static_cast<std::int32_t>(frame_word);
  world_fx.materialize_descriptor_particle_request(request, world_fx::BirthContext::over_terrain(*terrain.terrain, clock),
                                                   clock);
  return {};
}

}  // namespace qel_game::entity::class0_actor
