/*
 * Compares a family actor, its body and its type metadata with the per-slot constants in SLOTS,
 * and answers with a bool, a slot or the stage that refused. An unborn hive body goes through
 * authenticate_native_type10_family_body, which runs identity, then metadata, then birth storage,
 * so the error names the earliest stage that failed. A born actor goes through
 * intro2_type10_allocation_authenticates, to which the manager lookup adds the comparison with the
 * current lease stamp. The descriptor builders turn a slot's short record into full expected
 * payloads, which authenticate_metadata_profile then compares whole.
 */
#include "qel_game/families/intro2_type10/identity.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/spawn_record.hpp"

namespace qel_game::intro2_type10 {

namespace {

using Err = Intro2Type10Error;
using fail = std::unexpected<Err>;

// Row order and row count both matter, because rows_equal walks two lists in step: swapping the
// two rows of TYPE55_ROWS would refuse metadata that passes now.
constexpr EvaluatorRow SEARCH_ROWS[] = {{1, 1, SEARCH_CLASS}};
constexpr EvaluatorRow TYPE55_ROWS[] = {{2, 1, SEARCH_CLASS}, {1, 1, GUARD_CLASS}};
constexpr EvaluatorRow TYPE81_ROWS[] = {{2, 4, SEARCH_CLASS}, {1, 1, GUARD_CLASS}};
constexpr EvaluatorRow TYPE29_ROWS[] = {{1, 1, MOBBING_CLASS}, {2, 9, FLEE_CLASS}, {1, 4, SEARCH_CLASS}};

// HEAVY_RECORD serves slots 0, 2 and 3 and LIGHT_RECORD serves slots 4 and 6, so an edit to either
// changes the check of several types at once.
constexpr std::array<std::uint32_t, 14> HEAVY_RECORD{0, 9000, 2200, 0, 200, 0, 0, 0, 256, 256, 0, 750, 512, 0};
constexpr std::array<std::uint32_t, 14> TYPE5_RECORD{0, 2000, 1800, 0, 200, 0, 0, 0, 256, 256, 0, 750, 512, 0};
constexpr std::array<std::uint32_t, 14> LIGHT_RECORD{0, 8000, 2500, 0, 200, 0, 0, 0, 256, 256, 512, 128, 0, 0};
constexpr std::array<std::uint32_t, 14> TYPE81_RECORD{0, 2000, 200, 2000, 200, 0, 0, 0, 256, 256, 128, 128, 0, 0};

// The position in this table is the slot number: type 10 is slot 0, type 81 slot 5 and type 29
// slot 6. Code below tests those numbers directly (0 for the opening scene, 4 and up in the birth
// check, 5 and 6 in metadata_profile), so moving a row would attach its special cases to another
// type.
constexpr SlotRecord SLOTS[SLOT_COUNT] = {
    {10, 351, 32000, SEARCH_ROWS, 7680, 3205, 1, 11, HEAVY_RECORD, 48, 'A',
     {10, 300000, 128, 12000, 1500, 3840, 81, 44, 0, 0}},
    {5, 1122, 32000, SEARCH_ROWS, 6400, 7, 1, 11, TYPE5_RECORD, 64, 'C',
     {10, 300000, 512, 40000, 0, 5120, 81, 48, 0, 0}},
    {80, 351, 32000, SEARCH_ROWS, 7680, 3205, 1, 63, HEAVY_RECORD, 48, 'B',
     {10, 300000, 128, 24000, 1500, 5120, 81, 44, 0, 0}},
    {126, 351, 32000, SEARCH_ROWS, 7680, 1, 1, 63, HEAVY_RECORD, 48, 'B',
     {10, 300000, 128, 24000, 1500, 5120, 82, 44, 0, 0}},
    {55, 1028, 10000, TYPE55_ROWS, 5120, 3077, 1, 11, LIGHT_RECORD, 64, 'C',
     {10, 600000, 256, 24000, 0, 5120, 81, 46, 0, 0}},
    {81, 1028, 32000, TYPE81_ROWS, 5120, 1, 1, 63, TYPE81_RECORD, 64, 'C',
     {10, 600000, 256, 24000, 0, 7680, 0, 46, 0, 0}},
    {29, 258, 8000, TYPE29_ROWS, 6400, 7, 3, 11, LIGHT_RECORD, 32, 'D',
     {24, 300000, 200, 8000, 0, 3840, 70, 44, 0, 0}},
};

// The opening scene's two unleased type-10 actors.
constexpr std::uint64_t OPENING_SEEDS[] = {55, 56};
// Equal to the model in slot 0 of SLOTS. The two are separate constants, so changing one alone
// would make leased and unleased type-10 actors expect different models.
constexpr std::uint16_t UNLEASED_MODEL = 351;
// Compared twice: with the type's state policy in the metadata check and with the entity's
// effective flags in the birth check.
constexpr std::uint32_t ENVIRONMENT_FLAGS = 8;
// The optional words of slot 5 (type 81), the only slot that carries any.
constexpr std::uint16_t TYPE81_FIRST_WORD = 82;
constexpr std::uint16_t TYPE81_SECOND_WORD = 87;

// True when the value is known and known to be empty. A value that is not known gives false, so an
// unresolved field never passes for an absent one.
template <class T>
bool known_absent(const ecs::RetailOptional<T>& v) {
  const auto* known = v.known_value();
  return known != nullptr && !known->has_value();
}

// Null covers two cases, not known and known to be empty, so a caller that must tell them apart
// needs known_absent instead. The pointer leads into the argument and lasts no longer than it
// does.
template <class T>
const T* known_present(const ecs::RetailOptional<T>& v) {
  const auto* known = v.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}

// A value that is not known equals nothing, so a check built on this refuses an unresolved field.
template <class T>
bool known_equals(const ecs::RetailRuntimeValue<T>& v, const T& expected) {
  const T* known = v.known_value();
  return known != nullptr && *known == expected;
}

// An empty word compares unequal to a model number, so one unset slot is enough to refuse the
// actor.
bool models_are(const std::array<std::optional<std::uint16_t>, 4>& words, std::uint16_t model) {
  return std::ranges::all_of(words, [&](const std::optional<std::uint16_t>& w) { return w == model; });
}

// The descriptor is compared whole, the reserved field included; the divisor is the one part that
// differs between slots (32, 48 or 64).
bool steering_holds(const ecs::SubDSteeringDescriptor& d, std::int32_t divisor) {
  return d == ecs::SubDSteeringDescriptor{.steering_divisor_raw = divisor,
                                          .couple_yaw_into_roll_raw = 1,
                                          .enable_pitch_steering_raw = 0,
                                          .forward_probe_raw = 512,
                                          .lateral_probe_raw = 256,
                                          .classifier_flags = 0,
                                          .reserved_at_0x0b = 0};
}

// Lists of different length are unequal, so an extra row at the end is refused even when the rows
// before it match.
bool rows_equal(std::span<const entity_behavior::BehaviorChoice> choices, std::span<const EvaluatorRow> rows) {
  return std::ranges::equal(choices, rows, [](const entity_behavior::BehaviorChoice& c, const EvaluatorRow& r) {
    return c.weight_rule == r.evaluator && c.weight == r.weight && c.behavior_class_id == r.behavior_class;
  });
}

// The optional 16-bit words of the type record, step by step as the check
// names them: six that every type leaves absent (type 81 carries its two
// first), three more that type 29 also requires absent.
bool optional_words_hold(const MetadataProfile& p, const ecs::EntityTypeRuntimeMetadata& m) {
  // The expected value is itself an optional, so a word known to be absent fails here just as a
  // word with another number does.
  if (p.carries_type81_words) {
    if (!known_equals(m.raw_word_at_0x80, std::optional<std::uint16_t>(TYPE81_FIRST_WORD)) ||
        !known_equals(m.raw_word_at_0x82, std::optional<std::uint16_t>(TYPE81_SECOND_WORD))) {
      return false;
    }
  } else if (!known_absent(m.raw_word_at_0x80) || !known_absent(m.raw_word_at_0x82)) {
    return false;
  }
  // The word at 0xa2 follows another rule than its neighbours: it has to be known and zero, not
  // absent.
  if (!known_absent(m.raw_word_at_0x84) || !known_absent(m.raw_word_at_0x90) || !known_absent(m.raw_word_at_0x92) ||
      !known_absent(m.raw_word_at_0xb4) || !known_equals(m.raw_word_at_0xa2, std::uint16_t{0})) {
    return false;
  }
  // Among the slots only 6 goes on from here; for the others the five remaining fields are not
  // looked at, so a value in them refuses nothing.
  if (!p.strict_extra_words) return true;
  return known_absent(m.raw_word_at_0x98) && known_absent(m.raw_word_at_0x9a) && known_absent(m.raw_word_at_0x9c) &&
         known_equals(m.raw_dword_at_0xa8, 0u) && known_equals(m.raw_dword_at_0xac, 0u);
}

}  // namespace

// A value outside the enumerators leaves the switch and reads as "Identity". The views refer to
// string literals, so they stay valid for the whole run.
std::string_view debug_name(Intro2Type10Error error) {
  switch (error) {
    case Err::Identity: return "Identity";
    case Err::Metadata: return "Metadata";
    case Err::AlreadyPublished: return "AlreadyPublished";
    case Err::ComponentStorage: return "ComponentStorage";
    case Err::Selection: return "Selection";
    case Err::AlternateBehavior: return "AlternateBehavior";
  }
  return "Identity";
}

// Null for a slot past the end; otherwise a pointer into the static table, which the caller may
// keep.
const SlotRecord* slot_record(Intro2Type10Slot slot) { return slot < SLOT_COUNT ? &SLOTS[slot] : nullptr; }

// The types in SLOTS are distinct, so at most one row matches: 81 gives slot 5, while 57 gives
// none and is refused as a family body for that reason.
std::optional<Intro2Type10Slot> slot_of_type(std::uint32_t type) {
  for (Intro2Type10Slot s = 0; s < SLOT_COUNT; ++s) {
    if (SLOTS[s].type == type) return s;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> spawn_seed(const entity::Entity& e) {
  return entity::spawn_record_of(e);
}

std::uint16_t heading_word(const entity::Entity& e) { return hover::saturating_heading_word_from_radians(e.heading); }

// The packed value holds the first word in its lowest 16 bits, and bits 48 and up are dropped:
// 0x0000000300020001 gives 1, 2, 3.
std::array<std::uint16_t, 3> raw_position_words(const entity::Entity& e) {
  const std::uint64_t raw = e.position_raw();
  return {static_cast<std::uint16_t>(raw), static_cast<std::uint16_t>(raw >> 16), static_cast<std::uint16_t>(raw >> 32)};
}

// The attitude holds the second angle word in its low half and the third in its high half, so
// 0x00020001 gives 1 and then 2. HoverBasis::from_angle_words receives them in this same order.
std::array<std::uint16_t, 3> angle_words(const entity::Entity& e) {
  return {heading_word(e), static_cast<std::uint16_t>(e.attitude), static_cast<std::uint16_t>(e.attitude >> 16)};
}

ecs::SubGDescriptor sub_g_descriptor(char variant) {
  struct Variant {
    std::uint32_t second;
    std::uint16_t after_timer;
    std::uint32_t after_16384;
  };
  // These are the values of 'A', and a letter without a case below gets them too instead of an
  // error.
  Variant v{100, 63, 750};
  switch (variant) {
    case 'B': v = {100, 63, 1500}; break;
    case 'C': v = {100, 69, 1500}; break;
    case 'D': v = {125, 69, 1500}; break;
    case 'E': v = {100, 70, 550}; break;
    default: break;
  }
  // The cursor is not checked against the array, so the writes below have to add up to its 104
  // bytes: 16 + 20 + 12 + 8 + 24 + 8 + 8 + 8.
  ecs::SubGDescriptor d;
  std::size_t at = 0;
  // The wider writers go through this one, low byte first, so the layout does not depend on the
  // host's byte order: u16(700), which is 0x02BC, stores BC and then 02.
  const auto u8 = [&](std::uint8_t b) { d.bytes[at++] = b; };
  const auto u16 = [&](std::uint16_t w) {
    u8(static_cast<std::uint8_t>(w));
    u8(static_cast<std::uint8_t>(w >> 8));
  };
  const auto u32 = [&](std::uint32_t w) {
    u16(static_cast<std::uint16_t>(w));
    u16(static_cast<std::uint16_t>(w >> 16));
  };
  // The comma operator fixes the order from left to right, which the cursor relies on. The three
  // values that vary land at byte offsets 4, 14 and 32.
  u32(0), u32(v.second), u32(0), u16(700), u16(v.after_timer);
  u32(50), u32(130), u32(300), u32(16384), u32(v.after_16384);
  for (std::uint8_t b : {1, 2, 3, 4, 5, 8, 9, 0}) u8(b);
  for (std::uint8_t b : {0, 0, 0, 0x20}) u8(b);
  u32(0), u32(1);
  for (int i = 0; i < 24; ++i) u8(0);
  for (std::uint8_t b : {0x00, 0xF0, 0x00, 0x11, 0xE6, 0, 0, 0}) u8(b);
  for (std::uint8_t b : {1, 0, 0, 0, 0, 0, 0, 0x10}) u8(b);
  u32(210), u32(1);
  return d;
}

// Ten fields become seven words: fields 2 to 7 are packed in pairs, the earlier one in the low
// half and each cut to 16 bits, while the other four keep all 32 bits, as the 300000 in field 1
// requires. In slot 0 the pair 128 and 12000 becomes 12000 × 65536 + 128 = 786432128.
ecs::ProjectileEmitterDescriptor emitter_descriptor(const std::array<std::uint32_t, 10>& f) {
  const auto pair = [](std::uint32_t lo, std::uint32_t hi) { return (lo & 0xFFFF) | (hi & 0xFFFF) << 16; };
  return {{f[0], f[1], pair(f[2], f[3]), pair(f[4], f[5]), pair(f[6], f[7]), f[8], f[9]}};
}

ecs::CommonMoverGklPayloads gkl_payloads(const SlotRecord& record, bool has_sub_k, std::uint16_t second_bound) {
  // Each binding takes a byte, the first one lowest, and the first bound takes the upper half. The
  // Sub-K word below is packed the same way: 11 | 10 << 8 is 0x0A0B.
  constexpr std::int32_t SUB_L_WORD = 6 | 7 << 8 | 8000 << 16;
  ecs::CommonMoverGklPayloads p;
  p.sub_g = sub_g_descriptor(record.sub_g_variant);
  if (has_sub_k) p.sub_k = static_cast<std::uint16_t>(11 | 10 << 8);
  p.sub_l = ecs::CommonAxisDescriptor{SUB_L_WORD, second_bound};
  return p;
}

// Has to be given the same has_sub_k as gkl_payloads, since the flag here and the payload there
// are checked separately and both must match.
ecs::CommonMoverComponentTopology topology(bool has_sub_k) {
  ecs::CommonMoverComponentTopology t;
  t.sub_d = t.sub_e = t.sub_g = t.sub_l = true;
  t.sub_k = has_sub_k;
  return t;
}

bool intro2_type10_allocation_authenticates(const entity::Entity& e, const Intro2Type10Body& body) {
  if (!body.runtime) return false;
  const Intro2Type10Runtime& r = *body.runtime;
  const SlotRecord* record = slot_record(r.slot);
  // The null test on record comes before record->type is read, because a runtime record may hold a
  // slot number past the table.
  if (e.live != 1 || r.entity_id != e.id || record == nullptr || e.entity_type != record->type) return false;
  // Seed and origin must agree both ways: a seeded entity needs an authored origin with that same
  // seed, and an unseeded one needs a dynamic origin.
  const std::optional<std::uint64_t> seed = spawn_seed(e);
  if (seed) {
    if (r.origin != Type10Origin::authored(*seed)) return false;
  } else if (r.origin.kind != Type10Origin::Kind::Dynamic) {
    return false;
  }
  std::uint16_t expected = record->model;
  // Only the holder is checked here. Whether the stamp is still current takes the manager, so
  // type10_manager_allocation_authenticates decides that.
  if (r.lease) {
    if (r.lease->holder_id != e.id) return false;
  } else {
    // Slot, origin kind and seed must all fit for an actor to go without a lease: seed 57 in slot
    // 0 fails, and so does seed 55 in slot 1.
    const bool opening = r.slot == 0 && r.origin.kind == Type10Origin::Kind::Authored &&
                         std::ranges::find(OPENING_SEEDS, r.origin.spawn_index) != std::end(OPENING_SEEDS);
    if (!opening) return false;
    expected = UNLEASED_MODEL;
  }
  return models_are(e.model_slots, expected) && body.sub_g.has_value();
}

// The returned context points into the entity's own behaviour, so it must not be kept past a
// change to that behaviour.
AuthenticatedBehavior authenticated_behavior(const entity::Entity& e) {
  if (!e.type10_body || !intro2_type10_allocation_authenticates(e, *e.type10_body)) return {};
  return behavior_with_style(e);
}

// Gives the empty result when the context is not known, when it is known to be none, or when its
// active style has no audited form. A non-null context therefore comes with a style frame.
AuthenticatedBehavior behavior_with_style(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr || !known->has_value()) return {};
  const auto* style = (*known)->active_style.audited();
  if (style == nullptr) return {};
  return {&**known, style->frame_address};
}

bool type10_manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t entity_id,
                                             const Intro2Type10Body& body) {
  // The entity is looked up by id and the caller's body is checked against that stored actor. The
  // allocation check has to come first, because it refuses a body without a runtime record, which
  // is dereferenced after it. An unleased actor has no stamp to compare and passes at that point.
  const entity::Entity* e = manager.find_entity(entity_id);
  if (e == nullptr || !intro2_type10_allocation_authenticates(*e, body)) return false;
  const auto& lease = body.runtime->lease;
  return !lease || (lease->holder_id == entity_id && lease->stamp == manager.actor_lease(entity_id));
}

// The word at 0xa4 sits in a record of its own, so both records have to be known before the five
// values can count as zero.
bool parameter_group_absent(const ecs::EntityTypeRuntimeMetadata& m) {
  // The group's presence word and its four words (32, 16, 32 and 16 bits).
  const auto* group = m.raw_record_at_0x72.known_value();
  const auto* tail = m.raw_record_at_0xa4.known_value();
  return group != nullptr && tail != nullptr && group->raw_word_at_0x72 == 0 && group->raw_dword_at_0x74 == 0 &&
         group->raw_word_at_0x94 == 0 && tail->raw_dword_at_0xa4 == 0 && group->raw_word_at_0xa0 == 0;
}

// The profile's record must not be null, as it is dereferenced at once;
// native::authenticate_metadata turns away an unknown slot first. Each refusal gives the same
// error, so a caller cannot tell which value differed.
std::expected<void, Intro2Type10Error> authenticate_metadata_profile(const MetadataProfile& p,
                                                                      const ecs::EntityTypeRuntimeMetadata& m) {
  const SlotRecord& r = *p.record;
  const fail refused{Err::Metadata};
  // Refusing a null initializer in the first step is what allows the later steps to read through
  // init without testing it again.
  const ecs::EntityInitializerSpec* init = m.initializer ? &*m.initializer : nullptr;
  // 1. to 4. Rows, models, mass and kind words, health.
  if (init == nullptr || init->behavior_choices.empty()) return refused;
  if (!std::ranges::all_of(m.model_slots, [&](std::uint16_t w) { return w == r.model; })) return refused;
  if (m.mass != 100 || m.capability_flags != 8) return refused;
  if (m.initial_health != r.health) return refused;
  // 5. The derived record.
  if (m.raw_block_at_0x18 != r.derived) return refused;
  // 6. and 7. The mover's topology and its G/K/L payloads.
  if (!known_equals(m.topology, topology(p.has_sub_k))) return refused;
  if (!known_equals(m.gkl_payloads, gkl_payloads(r, p.has_sub_k, p.sub_l_second_bound))) return refused;
  // 8. No propulsion, lateral or lift component.
  if (!known_absent(m.propulsion) || !known_absent(m.lateral_correction) || !known_absent(m.lift)) return refused;
  // 9. and 10. Steering and the emitter.
  const auto* steering = known_present(m.steering);
  if (steering == nullptr || !steering_holds(*steering, static_cast<std::int32_t>(r.steering_divisor))) return refused;
  const auto* emitter = known_present(m.projectile_emitter);
  if (emitter == nullptr || *emitter != emitter_descriptor(r.emitter)) return refused;
  // 11. No external frames, no attachments.
  if (!known_absent(m.sub_h_descriptor) || !known_absent(m.sub_j)) return refused;
  // 12. and 13. The optional words and the parameter group after the health.
  if (!optional_words_hold(p, m) || !parameter_group_absent(m)) return refused;
  // 14. to 17. Environment flags, search values, rows, selection words.
  if (init->state_policy != ENVIRONMENT_FLAGS) return refused;
  // The birth check compares the same two record values with the body's search range and filter.
  if (init->raw_dword_at_0xc8 != r.query_radius_raw || init->raw_dword_at_0xcc != r.word_at_0xcc) return refused;
  if (!rows_equal(init->behavior_choices, r.rows)) return refused;
  if (init->raw_dword_at_0x11c != r.word_at_0x11c || init->raw_dword_at_0x124 != r.word_at_0x124) return refused;
  return {};
}

namespace native {

// Slot 6 (type 29) departs in three ways: no Sub-K, a second Sub-L bound of 4000, and the stricter
// optional words. For a slot past the table the record is null, so it needs testing before use.
MetadataProfile metadata_profile(Intro2Type10Slot slot) {
  return {.record = slot_record(slot),
          .has_sub_k = slot != 6,
          .sub_l_second_bound = static_cast<std::uint16_t>(slot == 6 ? 4000 : 8000),
          .carries_type81_words = slot == 5,
          .strict_extra_words = slot == 6};
}

std::expected<void, Intro2Type10Error> authenticate_metadata(Intro2Type10Slot slot,
                                                             const ecs::EntityTypeRuntimeMetadata& metadata) {
  if (slot_record(slot) == nullptr) return fail(Err::Metadata);
  return authenticate_metadata_profile(metadata_profile(slot), metadata);
}

namespace {

// A row check receives the metadata alone, so the slot number is built in as a template argument,
// with one function for each slot.
template <Intro2Type10Slot S>
bool slot_row_authenticates(const ecs::EntityTypeRuntimeMetadata& metadata) {
  return authenticate_metadata(S, metadata).has_value();
}

// The sequence expands in rising order, which makes the array index equal to the slot.
template <std::size_t... S>
constexpr std::array<entity::TypeMetadataTable::RowCheck, SLOT_COUNT> slot_row_checks(std::index_sequence<S...>) {
  return {&slot_row_authenticates<static_cast<Intro2Type10Slot>(S)>...};
}

constexpr std::array<entity::TypeMetadataTable::RowCheck, SLOT_COUNT> SLOT_ROW_CHECKS =
    slot_row_checks(std::make_index_sequence<SLOT_COUNT>{});

}  // namespace

// The result may be null and needs testing before it is called.
entity::TypeMetadataTable::RowCheck metadata_row_check(Intro2Type10Slot slot) {
  return slot < SLOT_COUNT ? SLOT_ROW_CHECKS[slot] : nullptr;
}

// The behaviour has to be unresolved: one already known to be none counts as published.
bool unpublished(const entity::Entity& e, bool has_runtime) {
  return !has_runtime && e.behavior_context.is_unresolved() && !e.actor_tasks_nonempty_for_initial_publication();
}

bool fresh_components_hold(const entity::Entity& e, const Intro2Type10Body& body, std::uint32_t range,
                           std::uint32_t filter, std::uint32_t health, const std::array<std::uint16_t, 3>& angles) {
  if (body.search != Type10SearchRecord{0, range, filter}) return false;
  // The Sub-G state must exist, yet hold no known value.
  if (!body.sub_g || !body.sub_g->wholly_unresolved()) return false;
  // The basis is computed again from the angle words and compared with the stored one, so a body
  // without a basis, or one turned after its basis was stored, is refused.
  if (e.body_basis != hover::HoverBasis::from_angle_words(angles[0], angles[1], angles[2])) return false;
  return known_equals(e.effective_flags, ENVIRONMENT_FLAGS) && known_equals(e.health_state, health) &&
         body.retail_words == std::array<std::uint32_t, 4>{};
}

std::expected<void, Intro2Type10Error> authenticate_birth_storage(Intro2Type10Slot slot, const entity::Entity& e,
                                                                  const Intro2Type10Body& body) {
  const SlotRecord* r = slot_record(slot);
  if (r == nullptr) return fail(Err::ComponentStorage);
  // 1. and 2. Nothing published yet.
  if (!unpublished(e, body.runtime.has_value())) return fail(Err::AlreadyPublished);
  // 3. The initial selection: none for the guards and type 29, search row 0 for the others.
  const auto* chosen = known_present(e.initial_behavior);
  // For slots 4 to 6 a null here means the selection is unknown or known to be none, and both
  // pass. Slots 0 to 3 need choice 0 with the search program.
  if (slot >= 4) {
    if (chosen != nullptr) return fail(Err::ComponentStorage);
  } else if (chosen == nullptr || chosen->choice_index != 0 || chosen->program == nullptr ||
             chosen->program->class_id != SEARCH_CLASS) {
    return fail(Err::ComponentStorage);
  }
  // 4. to 8. The stored components of a fresh body.
  if (!fresh_components_hold(e, body, r->query_radius_raw, r->word_at_0xcc, r->health, angle_words(e))) {
    return fail(Err::ComponentStorage);
  }
  return {};
}

}  // namespace native

std::expected<Intro2Type10Slot, Intro2Type10Error> authenticate_native_type10_family_body(
    const entity::Entity& e, std::uint32_t entity_id, const Intro2Type10Body& body,
    const ecs::EntityTypeRuntimeMetadata& metadata) {
  const std::optional<Intro2Type10Slot> slot = slot_of_type(e.entity_type);
  // A hive body has no spawn record, so one that carries a seed is refused. The slot is
  // dereferenced only after this line.
  if (!slot || spawn_seed(e) || e.id != entity_id || e.live != 1) return fail(Err::Identity);
  const std::uint16_t model = SLOTS[*slot].model;
  if (!models_are(e.model_slots, model) || e.active_model != model) return fail(Err::Identity);
  // The rounded words are compared, not the heading itself: a heading of 1.0 radian gives 10430
  // and is refused.
  if (angle_words(e) != std::array<std::uint16_t, 3>{}) return fail(Err::Identity);
  if (!native::authenticate_metadata(*slot, metadata)) return fail(Err::Metadata);
  // The storage error is passed on unchanged, since it may be AlreadyPublished or
  // ComponentStorage.
  if (auto stored = native::authenticate_birth_storage(*slot, e, body); !stored) return fail(stored.error());
  return *slot;
}

}  // namespace qel_game::intro2_type10
