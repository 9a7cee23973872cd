/*
 * Holds the expected type record of the family's seven members as tables indexed by slot, and
 * checks type records, actors and behaviour classes against them. authenticate_metadata compares a
 * type record with values rebuilt by the t38_ helpers, while allocation_authenticates ties a live
 * actor to its slot through its allocation record. publish_acquiring reads the slot from that
 * record, accepts a class only when the actor's Sub-H chain fits the slot, and hands over to the
 * shared root class or, for a turret's gun class, to publish_class29. The helpers index their
 * tables unchecked, so a slot is tested or clamped before it reaches them.
 */
#include "qel_game/families/native_type38/profile.hpp"

#include <algorithm>

#include "qel_formats/bytes.hpp"
#include "qel_game/families/common/intro2_common_mover/kl_components.hpp"
#include "qel_game/families/common/native_ground_actor/publication.hpp"

namespace qel_game::native_type38 {

namespace {

namespace gfc = ground_family_checks;
using entity_behavior::BehaviorChoice;
using T38Limb = std::array<std::uint8_t, 20>;

// One 'H' descriptor: the two step words, the three joint numbers A, B and C,
// a zero word and the four links.
constexpr T38Limb t38_limb(std::uint32_t second_word, std::uint16_t a, std::uint16_t b, std::uint16_t c,
                        std::array<std::uint8_t, 4> links) {
  // Value-initialisation supplies the zero word at bytes 14 and 15, which no later line writes.
  // The first walker limb (4, 34, 42, links 1 2 3 3) becomes 00 00 00 20, 00 00 00 20, 04 00, 22
  // 00, 2A 00, 00 00, 01 02 03 03.
  T38Limb d{};
  constexpr std::uint32_t FIRST_WORD = 0x20000000;
  // Shifting puts the low byte first whatever the host's byte order, so the result can be compared
  // byte for byte with the type's records.
  for (std::size_t k = 0; k < 4; ++k) {
    d[k] = static_cast<std::uint8_t>(FIRST_WORD >> (8 * k));
    d[4 + k] = static_cast<std::uint8_t>(second_word >> (8 * k));
  }
  const std::array<std::uint16_t, 3> joints{a, b, c};
  for (std::size_t k = 0; k < 3; ++k) {
    d[8 + 2 * k] = static_cast<std::uint8_t>(joints[k]);
    d[9 + 2 * k] = static_cast<std::uint8_t>(joints[k] >> 8);
  }
  for (std::size_t k = 0; k < 4; ++k) d[16 + k] = links[k];
  return d;
}

// Values for the second step word: T38_WIDE equals the fixed first word, and T38_NARROW, half of
// it, belongs to slots 2 and 3.
constexpr std::uint32_t T38_WIDE = 0x20000000;
constexpr std::uint32_t T38_NARROW = 0x10000000;

// Order matters, because links are entry indices and t38_limbs_hold compares entry by entry. Each
// group of four (0 to 3, 4 to 7) links only within itself; an entry names its three neighbours and
// repeats the last to fill the fourth byte. The length must agree with TYPE38_LIMBS and with the
// count in t38_limb_rule.
constexpr std::array<T38Limb, 8> T38_WALKER_LIMBS{{
    t38_limb(T38_WIDE, 4, 34, 42, {1, 2, 3, 3}), t38_limb(T38_WIDE, 5, 35, 43, {0, 2, 3, 3}),
    t38_limb(T38_WIDE, 10, 36, 44, {0, 1, 3, 3}), t38_limb(T38_WIDE, 11, 37, 45, {0, 1, 2, 2}),
    t38_limb(T38_WIDE, 16, 38, 46, {5, 6, 7, 7}), t38_limb(T38_WIDE, 17, 39, 47, {4, 6, 7, 7}),
    t38_limb(T38_WIDE, 22, 40, 48, {4, 5, 7, 7}), t38_limb(T38_WIDE, 23, 41, 49, {4, 5, 6, 6}),
}};
// The four entries form a ring: 0 and 3 each link to 1 and 2, while 1 and 2 each link to 0 and 3.
// With two neighbours apiece, both are written twice.
constexpr std::array<T38Limb, 4> T38_HEAVY_LIMBS{{
    t38_limb(T38_NARROW, 24, 26, 28, {1, 1, 2, 2}), t38_limb(T38_NARROW, 25, 27, 29, {0, 0, 3, 3}),
    t38_limb(T38_NARROW, 28, 32, 34, {0, 0, 3, 3}), t38_limb(T38_NARROW, 29, 33, 35, {1, 1, 2, 2}),
}};
// Links here need not be mutual: entry 11 names 10 but entry 10 names only 12 and 13, and entry 4
// reaches 6 and 7, which do not name it. The comparison is exact, so evening them out would make
// type 2's record fail.
constexpr std::array<T38Limb, 14> T38_TYPE2_LIMBS{{
    t38_limb(T38_WIDE, 2, 54, 60, {1, 2, 3, 4}),     t38_limb(T38_WIDE, 3, 55, 61, {0, 2, 3, 5}),
    t38_limb(T38_WIDE, 52, 56, 62, {0, 1, 4, 5}),    t38_limb(T38_WIDE, 53, 57, 63, {0, 1, 4, 5}),
    t38_limb(T38_WIDE, 0, 58, 64, {2, 5, 6, 7}),     t38_limb(T38_WIDE, 1, 59, 65, {1, 2, 3, 4}),
    t38_limb(T38_WIDE, 44, 46, 54, {7, 8, 9, 9}),    t38_limb(T38_WIDE, 45, 47, 55, {6, 8, 9, 9}),
    t38_limb(T38_WIDE, 20, 48, 56, {6, 7, 9, 9}),    t38_limb(T38_WIDE, 21, 49, 57, {6, 7, 8, 8}),
    t38_limb(T38_WIDE, 42, 50, 58, {12, 12, 13, 13}), t38_limb(T38_WIDE, 43, 51, 59, {10, 12, 13, 13}),
    t38_limb(T38_WIDE, 30, 52, 60, {10, 11, 13, 13}), t38_limb(T38_WIDE, 31, 53, 61, {10, 11, 12, 12}),
}};

// The damage profile by slot: seven thresholds, then seven multipliers (1/256).
constexpr std::array<std::array<std::uint32_t, 14>, TYPE38_SLOTS> T38_DAMAGE{{
    {0, 10000, 5000, 10000, 200, 500, 0, 0, 128, 128, 128, 128, 512, 0},
    {0, 10000, 5000, 10000, 200, 500, 0, 0, 128, 128, 128, 128, 512, 0},
    {0, 10000, 5000, 25000, 200, 0, 0, 0, 0, 0, 256, 0, 0, 0},
    {0, 10000, 10000, 10000, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 8000, 6000, 5000, 200, 0, 0, 0, 256, 256, 128, 128, 512, 0},
    {0, 6000, 200, 0, 200, 0, 0, 0, 256, 256, 512, 128, 0, 64},
    {0, 8000, 2000, 500, 200, 0, 0, 0, 256, 256, 512, 128, 0, 64},
}};

// The 28-byte 'E' record by slot, as its seven little-endian words.
struct T38EmitterRow {
  // The number in each field name is its byte offset in the record. Offsets 0, 4 and 16 are absent
  // because t38_emitter takes them from the header's method, period and firing sound tables.
  std::uint16_t w8, w10, w12, w14, w18;
  std::uint8_t b23;
  std::uint32_t w24;
};
constexpr std::array<T38EmitterRow, TYPE38_SLOTS> T38_EMITTERS{{
    {256, 4000, 1500, 5120, 122, 0, 0},
    {256, 4000, 1500, 5120, 122, 0, 0},
    {256, 8000, 1500, 3840, 48, 0, 0},
    {256, 8000, 1500, 3840, 48, 0, 0},
    {256, 30000, 0, 3072, 0, 0, 0},
    {4000, 4000, 2000, 2560, 16, 1, 0x00040302},
    {4000, 4000, 2000, 2560, 8, 1, 0x00040302},
}};

// Packs a row into seven words, the lower offset in the low half. For slot 0, w8 = 256 and w10 =
// 4000 give 0x0FA00100, and sound 82 with w18 = 122 gives 0x007A0052. b23 is the top byte of its
// word, so the turrets' 1 becomes 0x01000000. The slot must be below TYPE38_SLOTS.
qel_formats::collision::ProjectileEmitterDescriptor t38_emitter(std::uint8_t slot) {
  const T38EmitterRow& r = T38_EMITTERS[slot];
  return {{TYPE38_PROJECTILE_METHOD[slot], TYPE38_FIRE_PERIOD[slot], std::uint32_t{r.w8} | std::uint32_t{r.w10} << 16,
           std::uint32_t{r.w12} | std::uint32_t{r.w14} << 16,
           std::uint32_t{TYPE38_FIRING_SOUND[slot]} | std::uint32_t{r.w18} << 16, std::uint32_t{r.b23} << 24, r.w24}};
}

// The last number of each choice is the behaviour class. A class added here also has to be
// accepted by publish_acquiring for the same slot, or its publication returns false. Both the
// order and the number of choices count in the metadata check.
constexpr std::array<BehaviorChoice, 2> T38_WALKER_CHOICES{{{1, 1, 5}, {6, 5, 7}}};
constexpr std::array<BehaviorChoice, 2> T38_TYPE119_CHOICES{{{1, 1, 5}, {1, 1, 7}}};
constexpr std::array<BehaviorChoice, 3> T38_TYPE32_CHOICES{{{1, 1, 5}, {1, 1, 7}, {11, 5, 33}}};
constexpr std::array<BehaviorChoice, 3> T38_TYPE2_CHOICES{{{1, 1, 4}, {1, 1, 5}, {2, 1, 7}}};
constexpr std::array<BehaviorChoice, 3> T38_TURRET_CHOICES{{{1, 1, 7}, {7, 10, 29}, {12, 32000, 29}}};

// The spans point at constants with static storage, so callers may keep them. Slots 0 and 1 share
// one list, and every slot above 4 gets the turret list.
std::span<const BehaviorChoice> t38_choices(std::uint8_t slot) {
  switch (slot) {
    case 0:
    case 1: return T38_WALKER_CHOICES;
    case 2: return T38_TYPE119_CHOICES;
    case 3: return T38_TYPE32_CHOICES;
    case 4: return T38_TYPE2_CHOICES;
    default: return T38_TURRET_CHOICES;
  }
}

// The links of each slot's descriptors, for the shared limb rule.
template <std::size_t N>
constexpr std::array<std::array<std::uint8_t, 4>, N> t38_links_of(const std::array<T38Limb, N>& limbs) {
  // Bytes 16 to 19 are where t38_limb stores the links, so both functions must change together if
  // that layout does.
  std::array<std::array<std::uint8_t, 4>, N> links{};
  for (std::size_t i = 0; i < N; ++i) links[i] = {limbs[i][16], limbs[i][17], limbs[i][18], limbs[i][19]};
  return links;
}
constexpr auto T38_WALKER_LINKS = t38_links_of(T38_WALKER_LIMBS);
constexpr auto T38_HEAVY_LINKS = t38_links_of(T38_HEAVY_LIMBS);
constexpr auto T38_TYPE2_LINKS = t38_links_of(T38_TYPE2_LIMBS);

// Restates the descriptor tables in the form the shared checks take. Turrets have no descriptors
// and get a default rule. The counts are literals and must follow the table lengths by hand; the
// links are derived from the tables.
gfc::LimbDescriptorRule t38_limb_rule(std::uint8_t slot) {
  switch (slot) {
    case 0:
    case 1: return {.count = 8, .first_word = T38_WIDE, .second_word = T38_WIDE, .links = T38_WALKER_LINKS};
    case 2:
    case 3: return {.count = 4, .first_word = T38_WIDE, .second_word = T38_NARROW, .links = T38_HEAVY_LINKS};
    case 4: return {.count = 14, .first_word = T38_WIDE, .second_word = T38_WIDE, .links = T38_TYPE2_LINKS};
    default: return {};
  }
}

const std::array<gfc::IdentifyingMetadata, TYPE38_SLOTS>& t38_identities() {
  // Built once on first use and kept for the life of the program, which lets identifying_metadata
  // return a reference into it.
  static const std::array<gfc::IdentifyingMetadata, TYPE38_SLOTS> IDENTITIES = [] {
    std::array<gfc::IdentifyingMetadata, TYPE38_SLOTS> rows{};
    for (std::uint8_t slot = 0; slot < TYPE38_SLOTS; ++slot) {
      rows[slot] = {TYPE38_MODELS[slot], TYPE38_CONTACT_FLAGS[slot], TYPE38_SEARCH_RANGE[slot], TYPE38_KIND_MASK[slot],
                    t38_choices(slot),   t38_limb_rule(slot),        true};
    }
    return rows;
  }();
  return IDENTITIES;
}

// Collapses two cases into null: a value that is not resolved, and one resolved as absent. Hence
// t38_known_is fails for both, and t38_no_value holds for both. Where the difference matters, as
// in t38_limbs_hold, known_value is read directly. The pointer refers into the argument and is
// valid only as long as it is.
template <class T>
const T* t38_present(const entity_collision_state::RetailOptional<T>& v) {
  const auto* known = v.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}
template <class T>
bool t38_known_is(const entity_collision_state::RetailOptional<T>& v, const T& expected) {
  const T* value = t38_present(v);
  return value != nullptr && *value == expected;
}
// A header word the type leaves without a value (the loader reads a zero word
// as none; nothing resolves it to a value).
bool t38_no_value(const entity_collision_state::RetailOptional<std::uint16_t>& v) { return t38_present(v) == nullptr; }
// The counterpart for values that cannot be absent, only unresolved; an unresolved value never
// matches, not even an expected zero.
template <class T>
bool t38_known_value_is(const entity_collision_state::RetailRuntimeValue<T>& v, const T& expected) {
  const T* value = v.known_value();
  return value != nullptr && *value == expected;
}

// An unresolved descriptor fails for every slot. A turret must be known to have none, and the
// others must have one whose header word is 90 for slots 2 and 3 or 0 for slots 0, 1 and 4. The
// records must match in number, order and every byte.
bool t38_limbs_hold(std::uint8_t slot, const EntityTypeRuntimeMetadata& m) {
  const auto* known = m.sub_h_descriptor.known_value();
  if (known == nullptr) return false;
  if (is_turret_slot(slot)) return !known->has_value();
  if (!known->has_value()) return false;
  const std::uint16_t second_header_word = slot == 2 || slot == 3 ? 90 : 0;
  return (*known)->completion_sound == second_header_word &&
         std::ranges::equal((*known)->records, expected_limb_descriptors(slot));
}

// Has to agree with t38_payloads and t38_limbs_hold: turrets lack Sub-H and Sub-K, and slot 4 is
// the only one without Sub-L. Members not assigned here keep their defaults.
entity_collision_state::CommonMoverComponentTopology t38_topology(std::uint8_t slot) {
  entity_collision_state::CommonMoverComponentTopology t;
  t.sub_a = t.sub_b = t.sub_c = t.sub_d = t.sub_e = true;
  t.sub_h = t.sub_k = !is_turret_slot(slot);
  t.sub_l = slot != 4;
  return t;
}

entity_collision_state::CommonMoverGklPayloads t38_payloads(std::uint8_t slot) {
  // Five entries cover slots 0 to 4 only; the turret test below keeps slots 5 and 6 from reading
  // past the end.
  constexpr std::array<std::uint16_t, 5> SUB_K{0x0304, 0x0304, 0x0403, 0x0403, 0x0201};
  // Packs the two leading bytes under a limit of 8000 (0x1F40), then two bytes as one 16-bit
  // value. sub_l(1, 2, 160, 15) gives 0x1F400201 and 15 * 256 + 160 = 4000; the turrets' 64 and 31
  // give 8000.
  const auto sub_l = [](std::uint8_t first, std::uint8_t second, std::uint8_t low, std::uint8_t high) {
    constexpr std::uint32_t LIMIT = 8000;
    return entity_collision_state::CommonAxisDescriptor{
        static_cast<std::int32_t>(std::uint32_t{first} | std::uint32_t{second} << 8 | LIMIT << 16),
        static_cast<std::uint16_t>(low | high << 8)};
  };
  // Slot 4 matches none of the three Sub-L cases and keeps that payload at its default, in line
  // with its topology.
  entity_collision_state::CommonMoverGklPayloads p;
  if (!is_turret_slot(slot)) p.sub_k = SUB_K[slot];
  if (slot < 2) p.sub_l = sub_l(1, 2, 160, 15);
  if (slot == 2 || slot == 3) p.sub_l = sub_l(2, 1, 160, 15);
  if (is_turret_slot(slot)) p.sub_l = sub_l(1, 2, 64, 31);
  return p;
}

// Turrets differ from the other slots in surface mode (1 instead of 0) and in their clearance of
// 100; strength, boost range and damping range are common to all seven. The slot must be in range.
entity_collision_state::SubCLiftDescriptor t38_lift(std::uint8_t slot) {
  constexpr std::array<std::int16_t, TYPE38_SLOTS> CLEARANCE{150, 150, 75, 75, 75, 100, 100};
  constexpr std::array<std::int16_t, TYPE38_SLOTS> RANGE{75, 75, 50, 50, 75, 75, 75};
  return {.base_clearance_raw = CLEARANCE[slot],
          .lift_range_raw = RANGE[slot],
          .strength_raw = 48 * 65536,
          .near_boost_range_raw = 100,
          .damping_range_raw = 200,
          .surface_mode_raw = static_cast<std::int8_t>(is_turret_slot(slot) ? 1 : 0),
          .offset_sample_raw = 0,
          .reserved_at_0x0e = {}};
}

// The classifier flags share bits 16 and 1; turrets add 4 to reach 21, the other slots add 2 to
// reach 19.
entity_collision_state::SubDSteeringDescriptor t38_steering(std::uint8_t slot) {
  constexpr std::array<std::int32_t, TYPE38_SLOTS> DIVISOR{100, 100, 64, 64, 100, 64, 64};
  constexpr std::array<std::int16_t, TYPE38_SLOTS> FORWARD{512, 512, 800, 800, 512, 256, 256};
  constexpr std::array<std::int16_t, TYPE38_SLOTS> LATERAL{256, 256, 300, 300, 256, 128, 128};
  return {.steering_divisor_raw = DIVISOR[slot],
          .couple_yaw_into_roll_raw = 0,
          .enable_pitch_steering_raw = 0,
          .forward_probe_raw = FORWARD[slot],
          .lateral_probe_raw = LATERAL[slot],
          .classifier_flags = static_cast<std::uint8_t>(is_turret_slot(slot) ? 21 : 19),
          .reserved_at_0x0b = 0};
}

// Item by item, in the order the check evaluates them. Where the first
// release's values sit in the type record: the tagged word is the word at
// 0xa8, the word record the words at 0x72 and 0x74 (and 0x94, 0x96, 0xa0),
// the behaviour timer the Sub-A drive, the twin words the initializer's
// words at 0x11c and 0x124, the leading 128 bits the words at 0x50 and 0x58,
// the values without one the header words at 0x80, 0x82, 0x84 and 0x98, the
// flag byte the low byte at 0x110, the tagged 16-bit word the word at 0xa2,
// the hit sound and its neighbour the words at 0x90 and 0x92, the third
// value the word at 0xb4, and the last value the word at 0xac.
bool t38_items_hold(std::uint8_t s, const EntityTypeRuntimeMetadata& m) {
  // Comes first because later items dereference the initializer without testing it again.
  if (!m.initializer) return false;                                                         // 1
  if (!t38_limbs_hold(s, m)) return false;                                                  // 2
  if (!std::ranges::all_of(m.model_slots, [&](std::uint16_t w) { return w == TYPE38_MODELS[s]; })) return false;  // 3
  // Type 2 alone carries 2 here; the other six carry 4.
  if (!t38_known_value_is(m.raw_dword_at_0xa8, s == 4 ? 2u : 4u)) return false;            // 4
  if (m.mass != TYPE38_IMPACT_MASS[s] || m.capability_flags != TYPE38_CAPABILITY[s]) return false;  // 5, 6
  if (m.initial_health != TYPE38_HEALTH[s]) return false;                                   // 7
  if (m.raw_block_at_0x18 != T38_DAMAGE[s]) return false;                                   // 8
  // The record's leading word is 1 for slots 0 to 3 and 0 for type 2 and the turrets, whose second
  // value is 0 as well.
  constexpr std::array<std::uint32_t, TYPE38_SLOTS> RECORD_WORD{500, 500, 2000, 6000, 0, 0, 0};
  const entity_collision_state::RawRecordAt0x72 record{static_cast<std::uint16_t>(s < 4 ? 1 : 0), RECORD_WORD[s], 0, 0,
                                                       0};
  if (!t38_known_value_is(m.raw_record_at_0x72, record)) return false;                     // 9
  if (!t38_known_value_is(m.topology, t38_topology(s))) return false;                      // 10
  if (!t38_known_value_is(m.gkl_payloads, t38_payloads(s))) return false;                  // 11
  // The exact comparisons above are not the last word on these parts: the shared K and L component
  // code must accept the whole record too.
  if (!intro2_common_mover::kl_components::Intro2KlComponents::authenticate_profile(m)) return false;  // 12
  const qel_formats::collision::SubAPropulsionDescriptor timer{1500, -3000, TYPE38_TIMER_BASE[s]};
  if (!t38_known_is(m.propulsion, timer)) return false;                                    // 13
  // Both initializer words must hold the same number: 10000 for slots 2, 3 and 4, and 100000 for
  // slots 0 and 1 and the turrets.
  const std::uint32_t twin = s == 2 || s == 3 || s == 4 ? 10000 : 100000;
  if (m.initializer->raw_dword_at_0x11c != twin || m.initializer->raw_dword_at_0x124 != twin) return false;  // 14
  if (!t38_known_is(m.lift, t38_lift(s))) return false;                                    // 15
  if (!t38_known_is(m.steering, t38_steering(s))) return false;                            // 16
  if (!t38_known_is(m.projectile_emitter, t38_emitter(s))) return false;                   // 17
  if (!t38_no_value(m.raw_word_at_0x80)) return false;                                     // 18
  // An unresolved group fails here, unlike the header words tested with t38_no_value, since zero
  // has to be known.
  const auto* leading = m.raw_group_at_0x50.known_value();
  if (leading == nullptr || leading->raw_qword_at_0x50 != 0 || leading->raw_qword_at_0x58 != 0) return false;  // 19
  // Only the low byte of this word is judged: 0x100 passes and 0x101 fails. The word itself must
  // still be resolved.
  const auto* flag_byte = m.raw_dword_at_0x110.known_value();
  if (!t38_no_value(m.raw_word_at_0x82) || !t38_no_value(m.raw_word_at_0x84) || flag_byte == nullptr ||
      (*flag_byte & 0xFFu) != 0 || !t38_known_value_is(m.raw_word_at_0xa2, std::uint16_t{0}) ||
      !t38_no_value(m.raw_word_at_0x98)) {
    return false;                                                                           // 20
  }
  // Slots 0 and 1 need both words, 82 and 75; for the rest, a value in either one rejects the
  // record.
  if (s < 2 ? !(t38_known_is(m.raw_word_at_0x90, std::uint16_t{82}) && t38_known_is(m.raw_word_at_0x92, std::uint16_t{75}))
            : !(t38_no_value(m.raw_word_at_0x90) && t38_no_value(m.raw_word_at_0x92))) {
    return false;                                                                           // 21
  }
  // This is one of the few items that separate type 38 from type 129, which otherwise share most
  // tables: slot 0 needs 87, and slot 1 must have no value.
  if (s == 0 ? !t38_known_is(m.raw_word_at_0xb4, std::uint16_t{87}) : !t38_no_value(m.raw_word_at_0xb4)) return false;  // 22
  if (m.initializer->state_policy != TYPE38_CONTACT_FLAGS[s]) return false;                // 23
  if (m.initializer->raw_dword_at_0xc8 != TYPE38_SEARCH_RANGE[s] ||
      m.initializer->raw_dword_at_0xcc != TYPE38_KIND_MASK[s]) {
    return false;                                                                           // 24
  }
  if (!std::ranges::equal(m.initializer->behavior_choices, t38_choices(s))) return false;  // 25
  // Gives 63 for type 129, 49 for the turrets and 1 for the remaining four.
  const std::uint32_t last = s == 1 ? 63 : is_turret_slot(s) ? 49 : 1;
  return t38_known_value_is(m.raw_dword_at_0xac, last);                                    // 26
}

// The Sub-H chain of the actor: none when it is unresolved; otherwise its
// node count (0 when it has none).
std::optional<std::size_t> t38_chain_nodes(const entity::Entity& e) {
  // Keeps "unresolved" apart from "no chain". An empty optional equals no number, so
  // publish_acquiring refuses an unresolved chain even for a turret, which expects 0.
  const auto* known = e.sub_h_runtime.known_value();
  if (known == nullptr) return std::nullopt;
  return known->has_value() ? (*known)->nodes.size() : 0;
}

}  // namespace

// The slot is the type's position in TYPE38_FAMILY_TYPES, so type 32 gives 3 and type 107 gives 5.
// Reordering that table would shift every other table indexed by slot.
std::optional<std::uint8_t> slot_of_type(std::uint32_t entity_type) {
  const auto* at = std::ranges::find(TYPE38_FAMILY_TYPES, entity_type);
  if (at == TYPE38_FAMILY_TYPES.end()) return std::nullopt;
  return static_cast<std::uint8_t>(at - TYPE38_FAMILY_TYPES.begin());
}

std::span<const std::array<std::uint8_t, 20>> expected_limb_descriptors(std::uint8_t slot) {
  switch (slot) {
    case 0:
    case 1: return T38_WALKER_LIMBS;
    case 2:
    case 3: return T38_HEAVY_LIMBS;
    case 4: return T38_TYPE2_LIMBS;
    default: return {};
  }
}

// The slot's range is tested before it indexes the type table, and the record must name this very
// entity in both id fields. The capability word may be the ground class word for any slot, or the
// type's own word (4100) for a turret only. publish_class29 can rewrite that word, so the result
// may differ before and after it.
bool allocation_authenticates(const entity::Entity& e) {
  if (!e.type38_allocation) return false;
  const Type38Allocation& a = *e.type38_allocation;
  if (e.live != 1 || a.slot >= TYPE38_SLOTS || e.entity_type != TYPE38_FAMILY_TYPES[a.slot]) return false;
  if (a.handle != e.id || a.allocation_entity_id != e.id) return false;
  if (!gfc::spawn_mirror_holds(e, a.origin)) return false;
  if (!gfc::descriptor_words_are(e, TYPE38_MODELS[a.slot])) return false;
  return e.capability_flags == gfc::GROUND_CLASS_WORD ||
         (is_turret_slot(a.slot) && e.capability_flags == TYPE38_CAPABILITY[a.slot]);
}

// Adds what the entity alone cannot show: that the manager finds it under this id and that the
// lease recorded in its allocation still holds.
bool manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
  const entity::Entity* e = manager.find_entity(id);
  return e != nullptr && allocation_authenticates(*e) && e->type38_allocation->handle == id &&
         gfc::lease_holds(manager, id, e->type38_allocation->allocation_handle);
}

// A slot past the end is clamped, not refused: 9 yields the row of slot 6. Callers that need to
// reject a bad slot must test it themselves.
const gfc::IdentifyingMetadata& identifying_metadata(std::uint8_t slot) {
  return t38_identities().at(std::min<std::size_t>(slot, TYPE38_SLOTS - 1));
}

// The range test must stay first, as the item checks index by slot. A bad slot and a mismatching
// item give the same Metadata block.
std::expected<void, Type38Block> authenticate_metadata(std::uint8_t slot, const EntityTypeRuntimeMetadata& metadata) {
  if (slot >= TYPE38_SLOTS || !t38_items_hold(slot, metadata)) return std::unexpected(Type38Block::of(Type38Block::Kind::Metadata));
  return {};
}

// Returns false, before changing the creature, when it has no allocation record or when the class
// or chain does not fit its slot. After that the result is that of the publication it calls.
bool publish_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                       const entity_behavior::BehaviorProgram& program,
                       const entity_behavior::BehaviorContextRuntime& context,
                       qel_formats::world_random::WorldRandom& random) {
  namespace bc = entity_behavior::behavior_class;
  if (!creature.type38_allocation) return false;
  const std::uint8_t slot = creature.type38_allocation->slot;
  if (slot >= TYPE38_SLOTS) return false;
  const std::uint32_t c = program.class_id;
  const std::optional<std::size_t> nodes = t38_chain_nodes(creature);
  bool accepted = false;
  if (is_turret_slot(slot)) {
    // The gun class leaves before the chain test and uses neither metadata nor random; its own
    // precondition is the Sub-L pair.
    if (c == bc::GUN_TURRET) return publish_class29(creature, program, context);
    accepted = c == bc::SEARCH_AND_ATTACK_TARGET && nodes == 0u;
  } else {
    // The live chain must have exactly the slot's limb count, so a type 2 actor with 13 of its 14
    // nodes is refused for every class.
    const bool own_chain = nodes == TYPE38_LIMBS[slot];
    accepted = own_chain && (c == bc::MOVE_ABOUT_AIMLESSLY || c == bc::SEARCH_AND_ATTACK_TARGET ||
                             (c == bc::DEFECATE_MORBEX && slot == 4) || (c == bc::FOLLOW_BEACONS && slot == 3));
  }
  if (!accepted) return false;
  // The spread infection leaves no terrain task lifetime of its own.
  const native_ground_actor::publication::RootClassType type{
      metadata, entity_collision_state::RetailRuntimeValue<std::uint16_t>::known(0)};
  return native_ground_actor::publication::publish_shared_root_class(creature, type, program, context,
                                                                     TYPE38_KIND_MASK[slot], random);
}

// All preconditions are tested and both angles copied before the first write, so a false return
// leaves the creature as it was. After that point nothing fails. The earlier Primary and Secondary
// tasks are retired before the new task goes into Tertiary.
bool publish_class29(entity::Entity& creature, const entity_behavior::BehaviorProgram& program,
                     const entity_behavior::BehaviorContextRuntime& context) {
  using actor_task_owner::ActorTaskSlot;
  using actor_task_dispatcher::ActorTaskRuntime;
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  if (!creature.type38_allocation || !creature.kl_mover || !creature.kl_mover->sub_l_present) return false;
  const auto& kl = *creature.kl_mover;
  const auto [a, b] = kl.sub_l_slots;
  // Sub-L slots count from 1, with 0 meaning none: slots 1 and 2 read variables[0] and
  // variables[1], and a slot equal to the size is still valid.
  if (a == 0 || a > kl.variables.size() || b == 0 || b > kl.variables.size()) return false;
  const std::int16_t yaw_variable = kl.variables[a - 1];
  const std::int16_t pitch_variable = kl.variables[b - 1];
  creature.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
  native_ground_actor::publication::merge_state_policy(creature.state_flags, program);
  creature.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  creature.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
  // The old capability word is kept because the field may be rewritten below, while the task's
  // snapshot and its prefer flag are taken from the word as it stood on entry.
  const std::uint32_t capability = creature.capability_flags;
  // Only type 107 leads its shots for the drop.
  const bool gravity_lead = allocation_authenticates(creature) && creature.type38_allocation->slot < 6;
  constexpr std::uint32_t INFECTED_CELL_BIT = 0x2000;
  // The bit counts only when it is also marked known, and it is read after the program's policy
  // has been merged into the flags. A turret's 4100 (0x1004) then becomes 8: bits 0x1000 and 0x4
  // are cleared and 0x8 is set.
  if ((creature.state_flags.value & INFECTED_CELL_BIT) != 0 && (creature.state_flags.known_mask & INFECTED_CELL_BIT) != 0) {
    creature.capability_flags = (capability & ~0x100Cu) | 0x8u;
  }
  creature.state_flags.commit(0x100, 0x100);
  GunTurretTaskState state{};
  // Widening before the negation keeps -32768 representable as 32768. Only yaw changes sign; pitch
  // is taken as stored.
  state.yaw = -std::int32_t{yaw_variable};
  state.pitch = pitch_variable;
  state.type_flags_snapshot = capability;
  state.drop = gravity_lead ? 1 : 0;
  // A turret still holding 4100 gets 0. One whose word is already 8 on entry, as after an earlier
  // rewrite, gets 1.
  state.prefer = (capability & 0x8u) != 0 ? 1 : 0;
  creature.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Tertiary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::Intro2GunTurret>(state));
  creature.state_flags.commit(0x28, 0x28);
  return true;
}

}  // namespace qel_game::native_type38
