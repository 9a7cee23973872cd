/*
 * Turns a bare entity into a boulder and moves it between two behaviour styles, rolling and
 * resting. Both publishing functions run their checks before they write and end in rb_commit,
 * which installs the behaviour, the tasks and the native record. From then on the behaviour
 * context, the Primary task and that record must agree. switch_style replaces the context and the
 * task together, and adopt reads them back as an owner or refuses when they differ.
 * completed_mutation_boundary adopts again to tell whether a held owner is still current.
 * rest_step only decides that a boulder should wake; the style change is a separate call.
 */
#include "qel_game/families/rolling_boulder/native.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/hover.hpp"

namespace qel_game::rolling_boulder {

namespace {

using entity::Entity;
using entity_behavior::BehaviorContextRuntime;
using entity_collision_state::EntityTypeRuntimeMetadata;
using Kind = RollingBoulderBlock::Kind;
using actor_task_owner::ActorTaskSlot;

// For failures that need no text. Runtime failures carry a message and are built directly where
// they occur.
std::unexpected<RollingBoulderBlock> rb_fail(Kind kind) { return std::unexpected(RollingBoulderBlock::of(kind)); }

// The mover block of the retail boulder, the flagged kind differing only in
// its second word.
constexpr std::array<std::uint32_t, 14> rb_mover_block(std::uint8_t flagged) {
  return {0, flagged != 0 ? 10000u : 8000u, 4000, 10000, 200, 0, 0, 0, 256, 256, 0, 128, 0, 0};
}

// The value has two layers: whether it is known, and whether it is present. Only known and absent
// passes; an unknown word is refused like a present one.
template <class T>
bool rb_absent(const entity_collision_state::RetailOptional<T>& word) {
  const auto* known = word.known_value();
  return known != nullptr && !*known;
}

// An unknown value never equals the expected one, so a gap in the record counts as a mismatch.
template <class T>
bool rb_known_is(const entity_collision_state::RetailRuntimeValue<T>& value, const T& expected) {
  const auto* known = value.known_value();
  return known != nullptr && *known == expected;
}

// Gives null both for an unknown context and for one known to be empty. The pointer leads into the
// entity itself, so it must not be used after behavior_context is assigned; switch_style reads
// what it needs from it first.
const BehaviorContextRuntime* rb_context(const Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

}  // namespace

// Names are looked up by the numeric value of the kind, so the table must keep the order of the
// enum. Family has no entry and is answered before the lookup. A runtime block prints its message
// as well, for example Runtime("birth state").
std::string debug_text(const RollingBoulderBlock& block) {
  static constexpr std::string_view NAMES[] = {"Allocation",       "Identity", "Metadata", "Graph",
                                               "AlreadyPublished", "Model",    "Runtime"};
  if (block.kind == Kind::Family) return block.message;
  const std::string_view name = NAMES[static_cast<std::size_t>(block.kind)];
  if (block.kind != Kind::Runtime) return std::string(name);
  return std::string(name) + "(\"" + block.message + "\")";
}

// In these three lookups any nonzero value selects the flagged kind, so 1 and 7 give the same
// answer.
std::uint32_t boulder_type(std::uint8_t flagged) { return flagged != 0 ? FLAGGED_BOULDER_TYPE : BOULDER_TYPE; }
std::uint16_t boulder_model(std::uint8_t flagged) { return flagged != 0 ? FLAGGED_BOULDER_MODEL : BOULDER_MODEL; }
std::uint16_t boulder_base_mass(std::uint8_t flagged) { return flagged != 0 ? FLAGGED_BOULDER_MASS : BOULDER_MASS; }

// Where the retail values sit in the type record: the behaviour table is the
// initializer's choices, the fourteen mover words the block at 0x18, the
// default environment word the initializer's state policy, its companion the
// dword at 0xa4 that follows it in the type's profile, and the death class
// the dword at 0xa8. The five small signed words (0x80, 0x82, 0x84,
// 0x90, 0x92), the four optional descriptor words (0x98 to 0x9e), the two
// further words (0xa2, 0xb4) and the first descriptor pair (0x72, 0x74) are
// all zero in the retail record.
BoulderResult<void> authenticate_metadata(std::uint8_t flagged, const EntityTypeRuntimeMetadata& m) {
  const std::uint16_t model = boulder_model(flagged);
  // The table must equal this single entry. A record that offers the boulder's program beside a
  // second choice is refused, since a draw could then pick something else.
  constexpr entity_behavior::BehaviorChoice TABLE[] = {{1, 1, BOULDER_PROGRAM}};
  const bool header = m.model_slots == std::array<std::uint16_t, 4>{model, model, model, model} &&
                      m.mass == boulder_base_mass(flagged) && m.capability_flags == BOULDER_TYPE_FLAGS &&
                      m.initial_health == (flagged != 0 ? FLAGGED_BOULDER_HEALTH : BOULDER_HEALTH) &&
                      m.raw_block_at_0x18 == rb_mover_block(flagged) &&
                      rb_known_is(m.raw_dword_at_0xa8, flagged != 0 ? FLAGGED_BOULDER_DEATH_CLASS : BOULDER_DEATH_CLASS);
  // Null when the profile is unknown; the test below checks for that before it reads the companion
  // word.
  const auto* profile = m.raw_record_at_0xa4.known_value();
  const bool table = m.initializer && std::ranges::equal(m.initializer->behavior_choices, TABLE) &&
                     m.initializer->state_policy == ROLLING_ENVIRONMENT && profile != nullptr &&
                     profile->raw_dword_at_0xa4 == ENVIRONMENT_COMPANION;
  const auto* leading = m.raw_record_at_0x72.known_value();
  // Ten of these words must be known to be absent. The one at 0xa2 must instead be present and
  // zero, and so must both halves of the leading pair.
  const bool small_words = rb_absent(m.raw_word_at_0x80) && rb_absent(m.raw_word_at_0x82) &&
                           rb_absent(m.raw_word_at_0x84) && rb_absent(m.raw_word_at_0x90) &&
                           rb_absent(m.raw_word_at_0x92) && rb_absent(m.raw_word_at_0x98) &&
                           rb_absent(m.raw_word_at_0x9a) && rb_absent(m.raw_word_at_0x9c) &&
                           rb_absent(m.raw_word_at_0x9e) && rb_absent(m.raw_word_at_0xb4) &&
                           rb_known_is(m.raw_word_at_0xa2, std::uint16_t{0}) && leading != nullptr &&
                           leading->raw_word_at_0x72 == 0 && leading->raw_dword_at_0x74 == 0;
  const bool mover = rb_known_is(m.topology, entity_collision_state::CommonMoverComponentTopology{});
  // The four groups share one answer, so the error does not tell which of them failed.
  if (!header || !table || !small_words || !mover) return rb_fail(Kind::Metadata);
  return {};
}

// The native record must name this very entity, so a record copied along with another body does
// not pass. The type and the model slots must then fit the kind stored in the record, not one
// given by the caller.
bool rolling_boulder_allocation_authenticates(const Entity& e) {
  if (!e.rolling_boulder || e.live != 1 || e.rolling_boulder->entity_id != e.id) return false;
  const std::uint8_t flagged = e.rolling_boulder->flagged != 0 ? 1 : 0;
  const std::uint16_t model = boulder_model(flagged);
  return e.entity_type == boulder_type(flagged) &&
         std::ranges::all_of(e.model_slots, [&](const auto& slot) { return slot == model; });
}

// Adds the check that the entity cannot make alone: the handle stored at publication must still be
// the manager's lease for this id. An id whose lease has changed since then is refused.
bool rolling_boulder_manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
  const Entity* e = manager.find_entity(id);
  return e != nullptr && rolling_boulder_allocation_authenticates(*e) &&
         e->rolling_boulder->native_handle == manager.actor_lease(id);
}

// The style is recorded twice, as a frame address and as a table index, and both must agree. The
// rolling frame with index 1 is a Graph error, not a guess at either style.
BoulderResult<RollingBoulderStyle> current_style(const Entity& e) {
  const BehaviorContextRuntime* context = rb_context(e);
  const entity_behavior::BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
  const entity_behavior::BehaviorStyle* style = context != nullptr ? context->active_style.audited() : nullptr;
  if (program == nullptr || style == nullptr || program->descriptor_address != BOULDER_PROGRAM_IDENTITY) {
    return rb_fail(Kind::Graph);
  }
  const std::uint32_t index = context->style_table_index_raw_at_0x10;
  if (style->frame_address == ROLLING_STYLE_IDENTITY && index == 0) return RollingBoulderStyle::Rolling;
  if (style->frame_address == RESTING_STYLE_IDENTITY && index == 1) return RollingBoulderStyle::Resting;
  return rb_fail(Kind::Graph);
}

// Leaves the Primary as the only working task, which adopt relies on when it looks at the other
// two slots. The rolling task is seeded with the position the entity has now, so a caller that
// places the boulder must do so before this call.
void install_style_tasks(Entity& e, RollingBoulderStyle style) {
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  if (style == RollingBoulderStyle::Rolling) {
    // The height is signed and is stored by its bits: -5 goes into the task as 65531.
    const entity::RawPosition at = entity::raw_position(e);
    e.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::BoulderRolling>(
                                    BoulderRollingTaskState::flight({at.x, static_cast<std::uint16_t>(at.y), at.z})));
  } else {
    e.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::BoulderResting>(BoulderRestingTaskState{}));
  }
}

// Everything that can fail comes before the first write, so an error leaves the entity as it was.
// On success the Primary task is new, and an owner taken earlier no longer matches.
BoulderResult<void> switch_style(Entity& e, RollingBoulderStyle style) {
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(BOULDER_PROGRAM);
  if (program == nullptr) return rb_fail(Kind::Metadata);
  const BehaviorContextRuntime* current = rb_context(e);
  if (current == nullptr || current->descriptor.program() == nullptr) return rb_fail(Kind::Graph);
  const bool rolling = style == RollingBoulderStyle::Rolling;
  // Rolling is the program's initial style with index 0 and resting is the style at index 1, the
  // same pairs current_style accepts.
  const entity_behavior::BehaviorStyle* descriptor =
      rolling ? &program->initial_style : entity_behavior::audited_behavior_style(BOULDER_PROGRAM, 1);
  if (descriptor == nullptr) return rb_fail(Kind::Metadata);
  // The choice source, target handle and auxiliary word are carried over from the running context,
  // so a switch changes the style and its index but not what the behaviour was bound to.
  std::optional<BehaviorContextRuntime> next =
      BehaviorContextRuntime::named_audited(*program, rolling ? 0 : 1, current->choice_list_source,
                                            current->target_handle_at_0x08, current->auxiliary_word_at_0x0c, *descriptor);
  if (!next) return rb_fail(Kind::Metadata);
  // The ROLLING bit is edited in place below, which is only accepted when all 32 bits of the state
  // word are known.
  if (e.state_flags.known_mask != 0xFFFFFFFFu) return std::unexpected(RollingBoulderBlock::runtime("style install state"));

  e.behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(std::move(*next));
  if (rolling) {
    e.state_flags.value |= boulder_bit::ROLLING;
  } else {
    e.state_flags.value &= ~boulder_bit::ROLLING;
  }
  install_style_tasks(e, style);
  return {};
}

// True means the boulder was resting and now rolls. One that already rolls is left alone:
// switching it again would replace its Primary task, losing the task's counters and making held
// owners stale.
BoulderResult<bool> wake_resting_boulder(Entity& e) {
  const BoulderResult<RollingBoulderStyle> style = current_style(e);
  if (!style) return std::unexpected(style.error());
  if (*style == RollingBoulderStyle::Rolling) return false;
  if (auto switched = switch_style(e, RollingBoulderStyle::Rolling); !switched) return std::unexpected(switched.error());
  return true;
}

// Reads only and changes nothing. The allocation check comes first because it proves that the
// entity and its native record exist, and both are used below without another test.
BoulderResult<RollingBoulderOwner> adopt(const entity::EntityManager& manager, std::uint32_t id) {
  if (!rolling_boulder_manager_allocation_authenticates(manager, id)) return rb_fail(Kind::Allocation);
  const Entity& e = *manager.find_entity(id);
  const BoulderResult<RollingBoulderStyle> style = current_style(e);
  if (!style) return rb_fail(Kind::Graph);

  const std::optional<actor_task_owner::ActorTaskId> primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto* primary_wrapper = primary ? e.actor_tasks.wrappers().find(*primary) : nullptr;
  // The running task must fit the style. A rolling context with a resting task means that a switch
  // was only half done, or that something else replaced the task, and is refused.
  const ActorTaskRuntimeFamily wanted = *style == RollingBoulderStyle::Rolling ? ActorTaskRuntimeFamily::BoulderRolling
                                                                                : ActorTaskRuntimeFamily::BoulderResting;
  if (primary_wrapper == nullptr || !primary_wrapper->flags.alive || !primary_wrapper->state ||
      primary_wrapper->state->family() != wanted) {
    return rb_fail(Kind::Graph);
  }
  // A Secondary task that is no longer alive is tolerated. The Tertiary slot is held to a stricter
  // rule: a state found there is refused.
  if (const auto secondary = e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) {
    const auto* wrapper = e.actor_tasks.wrappers().find(*secondary);
    if (wrapper != nullptr && wrapper->flags.alive) return rb_fail(Kind::Graph);
  }
  if (e.actor_tasks.state_in_slot(ActorTaskSlot::Tertiary) != nullptr) return rb_fail(Kind::Graph);

  RollingBoulderOwner owner;
  owner.frame_token = e.rolling_boulder->native_handle;
  owner.entity_id = id;
  owner.native_handle = e.rolling_boulder->native_handle;
  owner.record_entity_id = e.rolling_boulder->entity_id;
  // This always holds an id, because the check above refused an empty Primary slot.
  // completed_mutation_boundary depends on that when it looks up the task.
  owner.primary_task = primary;
  owner.style = *style;
  return owner;
}

// A parked owner fails even if all else matches. Otherwise the boulder is adopted again and the
// whole owner compared, so a style switch since the owner was taken gives false through the new
// task id.
bool completed_mutation_boundary(const RollingBoulderOwner& owner, const entity::EntityManager& manager) {
  if (owner.parked) return false;
  const BoulderResult<RollingBoulderOwner> fresh = adopt(manager, owner.entity_id);
  if (!fresh || *fresh != owner) return false;
  const Entity& e = *manager.find_entity(owner.entity_id);
  const auto* wrapper = e.actor_tasks.wrappers().find(*owner.primary_task);
  // Even a matching owner is refused while its Primary task is still inside its callback.
  return wrapper != nullptr && !wrapper->flags.in_callback;
}

bool rest_step(BoulderRestingTaskState& state, hover::RawVelocity& velocity, std::uint32_t elapsed_micros, bool gate) {
  // Whole milliseconds are counted and the remainder is dropped: 125,000 microseconds add 125,
  // while 999 add nothing. This runs before the gate, so the clock advances on skipped visits too.
  state.elapsed_ms = qel_formats::fixed_math::wrap_add(state.elapsed_ms, elapsed_micros / 1000);
  if (!gate) return false;
  std::int64_t squared = 0;  // up to 3 × 2^30: kept wide so a fast body never wraps to a slow one
  // Each lane is widened before it is multiplied, so the product as well as the sum is computed in
  // 64 bits.
  for (const std::int16_t lane : velocity) squared += std::int64_t{lane} * lane;
  // A length above 100 is a squared length of at least 101².
  if (squared >= 101 * 101) return true;
  // Slow movement is removed at each gated visit, so small pushes do not add up across visits to a
  // waking speed. A waking boulder returns earlier and keeps its velocity for the rolling step.
  velocity = {0, 0, 0};
  return false;
}

namespace {

constexpr std::uint32_t RB_SURFACE = boulder_bit::CONSTRUCTOR_SURFACE;

// An empty result means the type is neither kind of boulder. It differs from 0, which is the plain
// boulder.
std::optional<std::uint8_t> rb_flagged_of(std::uint32_t type) {
  if (type == BOULDER_TYPE) return 0;
  if (type == FLAGGED_BOULDER_TYPE) return 1;
  return std::nullopt;
}

// An unknown context counts as unpublished, like an empty one. Tasks still sitting in a slot do
// not matter once they are no longer alive.
bool rb_unpublished(const Entity& e) {
  const auto* context = e.behavior_context.known_value();
  return !e.rolling_boulder && (context == nullptr || !*context) &&
         std::ranges::none_of(actor_task_owner::ACTOR_TASK_SLOTS, [&](ActorTaskSlot slot) {
           const auto task = e.actor_tasks.task_in_slot(slot);
           const auto* wrapper = task ? e.actor_tasks.wrappers().find(*task) : nullptr;
           return wrapper != nullptr && wrapper->flags.alive;
         });
}

// What both publications commit once every check held: the damage routines
// of a fresh body, the behaviour, the rolling style and the native record.
RollingBoulderReceipt rb_commit(Entity& e, BehaviorContextRuntime context, std::uint8_t flagged,
                                std::uint64_t handle, std::uint32_t id, std::array<std::uint16_t, 3> at) {
  // Both are set to known and absent, which is different from unknown: later checks can rely on
  // there being no modifier and no callback.
  e.checked_hit.damage_modifier = entity::RetailOptional<std::uint32_t>::known(std::nullopt);
  e.checked_hit.generic_hit_callback = entity::RetailOptional<std::uint32_t>::known(std::nullopt);
  e.attached_particles.update_flag = 0;
  e.behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(std::move(context));
  // The position must already be written, because the rolling task takes its starting point from
  // the entity.
  install_style_tasks(e, RollingBoulderStyle::Rolling);
  // This record is what rb_unpublished looks for first, so a second publication of the same entity
  // ends in AlreadyPublished.
  e.rolling_boulder = RollingBoulderNative{.state = RollingBoulderNative::State::Published,
                                           .native_handle = handle,
                                           .entity_id = id,
                                           .birth_raw = at,
                                           .flagged = flagged};
  return {handle, id, at, flagged};
}

}  // namespace

// The order of the steps matters on failure. The random source is first used in step 8, so an
// earlier refusal leaves its sequence where it was, and the body is first written in step 9, so no
// refusal leaves it half built.
BoulderResult<RollingBoulderReceipt> publish_authored_rolling_boulder(const AuthoredRollingBoulder& p,
                                                                      qel_formats::world_random::WorldRandom& random) {
  Entity& e = p.entity;
  // 1. and 2. The kind and its type record.
  const std::optional<std::uint8_t> flagged = rb_flagged_of(e.entity_type);
  if (!flagged) return rb_fail(Kind::Identity);
  if (auto checked = authenticate_metadata(*flagged, p.metadata); !checked) return std::unexpected(checked.error());

  // 3. The spawn record is this boulder's, with nothing authored over it.
  const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(p.spawn);
  // The attitude packs two angle words, the second pose word in the low half and the third in the
  // high half: 0x0012 and 0x0034 make 0x00340012.
  const bool own_record = f.entity_type == e.entity_type && e.id == p.entity_id &&
                          f.pose[0] == hover::heading_word_from_radians(e.heading) &&
                          (std::uint32_t{f.pose[1]} | std::uint32_t{f.pose[2]} << 16) == e.attitude && f.plain() &&
                          f.model_overrides == std::array<std::uint32_t, 4>{};
  if (!own_record) return rb_fail(Kind::Identity);

  // 4. and 5. A fresh body, set down with its surface bits only.
  if (!rb_unpublished(e)) return rb_fail(Kind::AlreadyPublished);
  // A bit outside the surface set is refused rather than masked away, so a caller cannot change
  // other state through this argument.
  if ((p.surface_bits & ~RB_SURFACE) != 0) return std::unexpected(RollingBoulderBlock::runtime("constructor surface"));

  // 6. The behaviour and the initializer's state.
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(BOULDER_PROGRAM);
  if (program == nullptr || !p.metadata.initializer) return rb_fail(Kind::Metadata);
  entity_initializer::EntityInitializerInput input;
  input.metadata = &p.metadata;
  input.terrain_cells = std::span<const qel_formats::terrain::TerrainCell>(p.terrain.cells);
  input.flag = f.initializer_word;
  input.raw_x = f.x;
  input.raw_z = f.z;
  input.bit31 = entity::RetailRuntimeValue<bool>::known(false);
  const entity_initializer::ResolvedEntityInitializer init =
      entity_initializer::resolve_entity_initializer_inner(input, std::nullopt);

  // 7. On the ground beneath the record.
  if (p.extent == 0) return rb_fail(Kind::Model);
  const std::int16_t ground = p.terrain.bilinear_height_raw(f.x, f.z);
  // The sum wraps at 16 bits. Ground at 32,760 with a lift of 10 is stored as 32,770, which reads
  // back as a signed height of -32,766.
  const auto height = static_cast<std::uint16_t>(qel_formats::fixed_math::wrap_add(ground, static_cast<std::int16_t>(p.lift)));

  // 8. The one draw over the behaviour table must choose the boulder's program.
  std::optional<BehaviorContextRuntime> context = BehaviorContextRuntime::from_fresh_weighted_selection(*program);
  if (!context) return rb_fail(Kind::Metadata);
  // The context above was built without this draw. The draw serves to confirm the program,
  // compared by address, and to supply the selection kept as the initial behaviour.
  const auto drawn = entity_behavior::select_initial_behavior(p.metadata.initializer->behavior_choices, {},
                                                              entity_behavior::world_draw(random));
  if (!drawn || !drawn->selection || drawn->selection->program != program) return rb_fail(Kind::Metadata);

  // 9. The body.
  const std::array<std::uint16_t, 3> at{f.x, height, f.z};
  // Packs x, height and z into 16 bits each from the lowest up, so 1, 2 and 3 give 0x300020001.
  // The casts to 64 bits are needed because a shift by 32 is undefined on a 32-bit integer.
  e.set_position_raw(std::uint64_t{at[0]} | std::uint64_t{at[1]} << 16 | std::uint64_t{at[2]} << 32);
  const std::uint32_t mask = init.state.known_mask | RB_SURFACE;
  // The surface bits come from the caller alone; whatever the initializer had there is dropped.
  // The final mask clears the value of bits that are not known, so an unknown bit never carries a
  // stray 1.
  e.state_flags = {((init.state.value & ~RB_SURFACE) | p.surface_bits) & mask, mask};
  e.initial_behavior = entity::RetailOptional<entity_behavior::BehaviorSelection>::known(*drawn->selection);
  e.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(e.heading),
                                                     static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  e.physical_body_matrix = 0;
  return rb_commit(e, std::move(*context), *flagged, p.native_handle, p.entity_id, at);
}

// Places a boulder whose position the caller has already worked out, so no terrain is read and no
// height is adjusted. The random source is accepted but not used, and its sequence does not move.
BoulderResult<RollingBoulderReceipt> publish_split_rolling_boulder(Entity& e, const EntityTypeRuntimeMetadata& metadata,
                                                                   std::uint8_t flagged, std::uint64_t native_handle,
                                                                   std::uint32_t entity_id,
                                                                   std::array<std::uint16_t, 3> at,
                                                                   qel_formats::world_random::WorldRandom&) {
  // Brought down to 0 or 1 because it is compared with the result of rb_flagged_of: without this,
  // a caller passing 5 would be refused for a flagged type.
  const std::uint8_t kind = flagged != 0 ? 1 : 0;
  // An entity that is no boulder gives an empty result, which equals neither kind, so it fails
  // here too.
  if (rb_flagged_of(e.entity_type) != kind) return rb_fail(Kind::Identity);
  if (auto checked = authenticate_metadata(kind, metadata); !checked) return std::unexpected(checked.error());
  if (!rb_unpublished(e)) return rb_fail(Kind::AlreadyPublished);
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(BOULDER_PROGRAM);
  if (program == nullptr || !metadata.initializer) return rb_fail(Kind::Metadata);
  std::optional<BehaviorContextRuntime> context = BehaviorContextRuntime::from_fresh_weighted_selection(*program);
  if (!context) return rb_fail(Kind::Metadata);
  // The last check before the first write. The body's existing state word is kept and extended, so
  // all of it has to be known.
  if (e.state_flags.known_mask != 0xFFFFFFFFu) return std::unexpected(RollingBoulderBlock::runtime("birth state"));
  e.set_position_raw(std::uint64_t{at[0]} | std::uint64_t{at[1]} << 16 | std::uint64_t{at[2]} << 32);
  // Only this bit is added and the rest of the word stays as the entity came, whereas the authored
  // path builds the word anew from the initializer.
  e.state_flags.value |= boulder_bit::ROLLING;
  return rb_commit(e, std::move(*context), kind, native_handle, entity_id, at);
}

}  // namespace qel_game::rolling_boulder
