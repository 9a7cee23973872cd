/*
 * Decides whether a fish may die and carries out the quiet death of the plain kinds. death_entry
 * comes first on these paths: it authenticates the id and reads the peer and dying bits, so later
 * steps can dereference find_entity directly. Checks return a block and write nothing; the commit
 * starts only once the replacement behaviour context has been built. A published quiet death
 * leaves a set of marks on the entity and in actor_terminal_queue, which
 * completed_shared_fish_death reads back. Sharks branch off to dying::publish_shark_death, while
 * the exploding kinds get only their readiness check here.
 */
#include "qel_game/families/shared_fish/death.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/shared_fish/dying.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::shared_fish::death {

namespace {

using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using entity_behavior::BehaviorContextRuntime;
using Kind = SharedFishDeathBlock::Kind;

// State bits come in pairs: a bit in value counts only when the same bit is set in known_mask, so
// each test below looks at the mask first.
constexpr std::uint32_t SFD_PEER_BIT = 0x80000000;
constexpr std::uint32_t SFD_DYING_BIT = 0x4000;
constexpr std::uint32_t SFD_DESTROY_BIT = 0x100000;
// 0x100000, 0x40000 and 0x20000 together; SFD_DEATH_CLEARED is the exact complement, so the two
// must change together.
constexpr std::uint32_t SFD_DEATH_BITS = 0x160000;
constexpr std::uint32_t SFD_DEATH_CLEARED = 0xFFE9FFFF;
constexpr std::uint32_t SFD_FLOCKING_PROGRAM = 13;
// The tag for a sound record that is not known. Its low bit is clear, so a test of the low bit
// alone would read it as "no sound"; it needs its own comparison.
constexpr std::uint16_t SFD_UNKNOWN = 2;

std::unexpected<SharedFishDeathBlock> sfd_block(Kind kind) { return std::unexpected(SharedFishDeathBlock{.kind = kind}); }
// The block keeps a view, not a copy, of the text. The callers here pass string literals, which
// outlive any block; a temporary string would dangle.
std::unexpected<SharedFishDeathBlock> sfd_failed(std::string_view text) {
  return std::unexpected(SharedFishDeathBlock{.kind = Kind::Failed, .text = text});
}

bool sfd_pending_destroy(const entity::EntityManager& store, std::uint32_t id) {
  return std::ranges::find(store.actor_terminal_queue, id) != store.actor_terminal_queue.end();
}

// Folds two cases into null: the context is not known, or it is known to be absent. The pointer
// looks into the entity, so it must not be used once behavior_context is assigned.
const BehaviorContextRuntime* sfd_context(const Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// The context a quiet death accepts: an audited program in its audited
// style, untargeted for the wandering programs, targeted only for "Flocking".
bool sfd_context_agrees(const BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  if (program == nullptr) return false;
  const entity_behavior::BehaviorProgram* audited = entity_behavior::audited_behavior_program(program->class_id);
  // The whole program is compared with the catalogue entry, so a matching class_id with any other
  // differing field is still refused.
  if (audited == nullptr || !(*audited == *program)) return false;
  const std::uint32_t id = program->class_id;
  const std::uint32_t row = context.style_table_index_raw_at_0x10;
  // Row 1 is the targeted style and row 0 the untargeted one: program 13 passes in both, 5 and 6
  // only in row 0, and any other row is refused.
  if (row == 1) return id == SFD_FLOCKING_PROGRAM;
  if (row == 0) return id == 5 || id == 6 || id == SFD_FLOCKING_PROGRAM;
  return false;
}

// Builds a new context from the current one in the program's own initial style and leaves the
// entity alone. Empty when the catalogue lacks the program or the reselection fails.
std::optional<BehaviorContextRuntime> sfd_reselected(const BehaviorContextRuntime& current, std::uint32_t class_id) {
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(class_id);
  if (program == nullptr) return std::nullopt;
  return BehaviorContextRuntime::reselect_audited_type_default(current, *program, program->initial_style_table_index_raw,
                                                               program->initial_style);
}

}  // namespace

std::string debug_text(const SharedFishDeathBlock& block) {
  switch (block.kind) {
    case Kind::Missing: return "Missing";
    case Kind::Unsupported: return "Unsupported";
    case Kind::Mismatch: return "Mismatch";
    case Kind::Failed: return fmt::format("Failed(\"{}\")", block.text);
    case Kind::UnsupportedStyle: return fmt::format("UnsupportedDeathStyle({}, {:#x})", block.entity_type, block.style);
    case Kind::Terminal: return fmt::format("Class49Terminal({})", block.terminal);
  }
  // Reached only for a value outside the enumerators. With no default in the switch, a compiler
  // can still warn about a newly added kind.
  return "Missing";
}

// Three results: a block when a needed fact is unknown, a settled pair when there is nothing left
// to do, and an empty optional when the death may go on. Callers must test both layers.
std::expected<std::optional<SharedFishDeathSettled>, SharedFishDeathBlock> death_entry(const entity::EntityManager& store, std::uint32_t id) {
  if (!allocation_authenticates(store, id)) return sfd_block(Kind::Missing);
  const entity::RetailStateWord s = store.find_entity(id)->state_flags;
  if ((s.known_mask & SFD_PEER_BIT) == 0) return sfd_failed("death entry state");
  // Settled before the dying bit is examined, so a peer's fish gives (0, 0) even when its dying
  // bit is unknown.
  if ((s.value & SFD_PEER_BIT) != 0) return SharedFishDeathSettled{0, 0};
  if ((s.known_mask & SFD_DYING_BIT) == 0) return sfd_failed("death entry state");
  if ((s.value & SFD_DYING_BIT) != 0) return SharedFishDeathSettled{1, 0};
  return std::nullopt;
}

// Needs an id that death_entry has already accepted, since the lookup is dereferenced unchecked.
// Bit and queue are both consulted because either one alone means a removal is under way.
std::expected<void, SharedFishDeathBlock> deferred_destroy_free(const entity::EntityManager& store, std::uint32_t id) {
  const entity::RetailStateWord s = store.find_entity(id)->state_flags;
  if ((s.known_mask & SFD_DESTROY_BIT) == 0) return sfd_failed("death entry state");
  if ((s.value & SFD_DESTROY_BIT) != 0 || sfd_pending_destroy(store, id)) {
    return sfd_failed("deferred destroy already pending");
  }
  return {};
}

bool constructor_sounds_free(const entity::EntityTypeRuntimeMetadata& metadata, const Entity& e) {
  const std::uint16_t attached = metadata.common_dying.death_sound_attachment;
  // Tag 2 would pass the low bit test, so it is excluded first; 0 passes and 1 fails.
  return attached != SFD_UNKNOWN && (attached & 1) == 0 && !e.constructor_sound;
}

// Reads only. Custody is tested last, so a wrong type or a pending destroy is reported ahead of
// incomplete custody.
std::expected<std::optional<SharedFishDeathSettled>, SharedFishDeathBlock> exploding_fish_death_ready(
    const entity::EntityManager& store, std::uint32_t id, bool custody_complete) {
  auto entry = death_entry(store, id);
  if (!entry || *entry) return entry;
  const std::uint32_t type = store.find_entity(id)->entity_type;
  if (type != 19 && type != 20 && type != 117 && type != 124) return sfd_block(Kind::Unsupported);
  if (auto free = deferred_destroy_free(store, id); !free) return std::unexpected(free.error());
  if (!custody_complete) return sfd_failed("completed native allocation/task custody");
  return std::nullopt;
}

SharedFishDeathOutcome begin_shared_fish_standard_death(entity::EntityManager& store, std::uint32_t id,
                                                        world_fx::WorldFx& fx, bool custody_complete) {
  auto entry = death_entry(store, id);
  if (!entry) return std::unexpected(entry.error());
  if (*entry) return **entry;
  Entity& e = *store.find_entity(id);
  // 1. The type's record.
  if (e.entity_type >= store.type_metadata.size()) return sfd_block(Kind::Unsupported);
  const entity::EntityTypeRuntimeMetadata& m = store.type_metadata[e.entity_type];
  if (!authenticate_metadata(m)) return sfd_block(Kind::Unsupported);
  // 2. A shark flips over and dies instead.
  if (is_shark_type(e.entity_type)) {
    // Tested here because publish_shark_death takes no custody argument.
    if (!custody_complete) return sfd_failed("completed native allocation/task custody");
    return dying::publish_shark_death(store, id, fx);
  }
  // 3. The plain fish only.
  const std::uint32_t type = e.entity_type;
  // The exploding kinds also end here as Unsupported; they have to be sent to their own death by
  // the caller.
  if (type != 22 && type != 23 && type != 24 && type != 62) return sfd_block(Kind::Unsupported);
  // 4. Custody and the deferred destroy.
  if (!custody_complete) return sfd_failed("completed native allocation/task custody");
  if (auto free = deferred_destroy_free(store, id); !free) return std::unexpected(free.error());
  // 5. The sounds: nothing attached, and the death sound the type's own.
  const entity_collision_state::CommonDyingTypeRecord& record = m.common_dying;
  if (!constructor_sounds_free(m, e)) return sfd_failed("constructor sound attachment");
  const auto* own_sound = e.checked_hit.death_sound.known_value();
  if (record.death_sound_tag == SFD_UNKNOWN || own_sound == nullptr) return sfd_block(Kind::Unsupported);
  const bool type_sounds = (record.death_sound_tag & 1) != 0;
  // Type and fish must agree: both silent, or both sounding with the same id. A fish with sound 7
  // under a type with sound 9, or under a silent type, is a mismatch.
  if (!*own_sound ? type_sounds : (!type_sounds || record.death_sound_id != **own_sound)) {
    return sfd_block(Kind::Mismatch);
  }
  // 6. and 7. The context it dies from, and "Die Quietly".
  const BehaviorContextRuntime* context = sfd_context(e);
  if (context == nullptr || !sfd_context_agrees(*context)) return sfd_block(Kind::Mismatch);
  // Built before the first write, so a failed reselection still leaves the fish untouched.
  std::optional<BehaviorContextRuntime> quiet = sfd_reselected(*context, DIE_QUIETLY_PROGRAM);
  if (!quiet) return sfd_block(Kind::Mismatch);

  // 8. The commit.
  e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  // Masking first drops value bits that were not known, so the value holds no bit outside the
  // mask; the dying bit then joins both words.
  e.state_flags.value = (e.state_flags.value & e.state_flags.known_mask) | SFD_DYING_BIT;
  e.state_flags.known_mask |= SFD_DYING_BIT;
  if (type_sounds) fx.emit_networked_positional_sound_raw(record.death_sound_id, e.position_raw());
  e.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(*quiet);
  for (const ActorTaskSlot slot : {ActorTaskSlot::Primary, ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary}) {
    e.actor_tasks.clear_slot_with_retirement(slot);
  }
  // The mask grows first because the next line ands the value with it. A value of 0x64000 becomes
  // 0x4000 after the clearing and 0x104000 with the destroy bit; 0x20000 and 0x40000 end as known
  // zeros.
  e.state_flags.known_mask |= SFD_DEATH_BITS;
  e.state_flags.value = ((e.state_flags.value & SFD_DEATH_CLEARED) | SFD_DESTROY_BIT) & e.state_flags.known_mask;
  // Fatal rather than a refusal, because health, state, context and tasks have already been
  // changed by now.
  if (!e.fish_runtime) qel_core::fatal_stop("a dying fish carries its record");
  // deferred_destroy_free has ruled out an earlier entry, so the id is queued once.
  store.queue_actor_deferred_destroy(id);
  return SharedFishDeathSettled{1, 1};
}

// True only while every mark of the quiet death still holds together; any missing one gives false,
// including an id that no longer authenticates.
bool completed_shared_fish_death(const entity::EntityManager& store, std::uint32_t id) {
  if (!allocation_authenticates(store, id) || !sfd_pending_destroy(store, id)) return false;
  const Entity& e = *store.find_entity(id);
  if (!e.fish_runtime || e.fish_runtime->hit_pending) return false;
  const BehaviorContextRuntime* context = sfd_context(e);
  if (context == nullptr) return false;
  const entity_behavior::BehaviorProgram* program = context->descriptor.program();
  if (program == nullptr || program->class_id != DIE_QUIETLY_PROGRAM) return false;
  constexpr std::uint32_t BOTH = SFD_DYING_BIT | SFD_DESTROY_BIT;
  // Compares with both bits, 0x104000, rather than with zero: a fish with only the dying bit,
  // 0x4000, does not pass.
  if ((e.state_flags.value & BOTH) != BOTH || (e.state_flags.known_mask & BOTH) != BOTH) return false;
  return !e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
}

}  // namespace qel_game::shared_fish::death
