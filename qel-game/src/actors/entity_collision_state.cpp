/*
 * Turns one collision entry, a header plus tagged components, into the runtime metadata of an
 * entity type. Components go through a size check and then a decode specialisation for their
 * record, while header words are loaded straight from fixed offsets. The result keeps three states
 * apart: known and present, known and absent, and unresolved, the last mostly for a component that
 * exists but cannot be read. The topology records which tags exist, the packed descriptor shape is
 * derived from it, and the profile check at the end relies on the three states.
 */
#include "qel_game/actors/entity_collision_state.hpp"

#include <algorithm>

#include "qel_formats/bytes.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::entity_collision_state {

namespace {

namespace bytes = qel_formats::bytes;

// Reads N bytes from p without a check of its own; the callers have compared the data size
// beforehand.
template <std::size_t N>
std::array<std::uint8_t, N> copy_bytes(const std::uint8_t* p) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(p, N, out.begin());
  return out;
}

// The record's fields from `p`, which holds at least its size.
template <class Record>
Record decode(const std::uint8_t* p);

// Here and in the specialisations below, the braces fill the record by position. The order of the
// loads has to follow the order of the record's members, and the offsets follow the stored layout.
template <>
SubAPropulsionDescriptor decode(const std::uint8_t* p) {
  return {bytes::load_i16(p), bytes::load_i16(p + 2), bytes::load_u16(p + 4)};
}
template <>
SubBLateralDescriptor decode(const std::uint8_t* p) {
  return {bytes::load_i32(p), bytes::load_i32(p + 4)};
}
template <>
SubCLiftDescriptor decode(const std::uint8_t* p) {
  // Byte 12 is signed and byte 13 is not: 0xFF reads as -1 in the first and 255 in the second. The
  // cast is required, because braces do not allow the narrowing from unsigned to signed byte.
  return {bytes::load_i16(p),
          bytes::load_i16(p + 2),
          bytes::load_i32(p + 4),
          bytes::load_i16(p + 8),
          bytes::load_i16(p + 10),
          static_cast<std::int8_t>(p[12]),
          p[13],
          copy_bytes<2>(p + 14)};
}
template <>
SubDSteeringDescriptor decode(const std::uint8_t* p) {
  return {bytes::load_i32(p),
          static_cast<std::int8_t>(p[4]),
          p[5],
          bytes::load_i16(p + 6),
          bytes::load_i16(p + 8),
          p[10],
          p[11]};
}
template <>
ProjectileEmitterDescriptor decode(const std::uint8_t* p) {
  ProjectileEmitterDescriptor e;
  // The number of words comes from the array itself; word i sits at offset 4 * i, so word 3 starts
  // at byte 12.
  for (std::size_t i = 0; i < e.words.size(); ++i) e.words[i] = bytes::load_u32(p + 4 * i);
  return e;
}
template <>
SubFPayload decode(const std::uint8_t* p) {
  // The six-byte run starts at the odd offset 7 and ends at 12, which puts the last field at 13.
  return {bytes::load_u16(p), bytes::load_u16(p + 2), bytes::load_u16(p + 4), p[6], copy_bytes<6>(p + 7), p[13]};
}
template <>
SubGDescriptor decode(const std::uint8_t* p) {
  // These 104 bytes are kept raw, with no field decoded.
  return {copy_bytes<104>(p)};
}
template <>
ActorAnimationDescriptor decode(const std::uint8_t* p) {
  return {bytes::load_u16(p), bytes::load_u16(p + 2), bytes::load_u16(p + 4), p[6], p[7]};
}
template <>
CommonAxisDescriptor decode(const std::uint8_t* p) {
  return {bytes::load_i32(p), bytes::load_u16(p + 4)};
}
template <>
SubMPayload decode(const std::uint8_t* p) {
  return {bytes::load_u16(p), copy_bytes<6>(p + 2), copy_bytes<8>(p + 8), bytes::load_u16(p + 16)};
}
template <>
SubNDescriptor decode(const std::uint8_t* p) {
  return {copy_bytes<8>(p), bytes::load_u16(p + 8)};
}

}  // namespace

template <class Record>
std::optional<Record> read_component(std::span<const std::uint8_t> data) {
  // A size of 0 would let an empty span through the check below and decode would read past its
  // end, so a record without a size must not compile.
  static_assert(COMPONENT_SIZE<Record> != 0);
  // Only a short input is refused. Extra bytes at the end are ignored here; exact below is the
  // stricter form.
  if (data.size() < COMPONENT_SIZE<Record>) return std::nullopt;
  return decode<Record>(data.data());
}

// The template body is in this source file, so other sources can link only against the
// instantiations listed here. A new record type needs a size, a decode specialisation and a line
// in this list.
template std::optional<SubAPropulsionDescriptor> read_component(std::span<const std::uint8_t>);
template std::optional<SubBLateralDescriptor> read_component(std::span<const std::uint8_t>);
template std::optional<SubCLiftDescriptor> read_component(std::span<const std::uint8_t>);
template std::optional<SubDSteeringDescriptor> read_component(std::span<const std::uint8_t>);
template std::optional<ProjectileEmitterDescriptor> read_component(std::span<const std::uint8_t>);
template std::optional<SubFPayload> read_component(std::span<const std::uint8_t>);
template std::optional<SubGDescriptor> read_component(std::span<const std::uint8_t>);
template std::optional<ActorAnimationDescriptor> read_component(std::span<const std::uint8_t>);
template std::optional<CommonAxisDescriptor> read_component(std::span<const std::uint8_t>);
template std::optional<SubMPayload> read_component(std::span<const std::uint8_t>);
template std::optional<SubNDescriptor> read_component(std::span<const std::uint8_t>);

// The layout is a count byte, one raw byte, and then count slots of 8 bytes each. The size has to
// match exactly: a count of 2 needs 2 * 8 + 2 = 18 bytes, and a count of 0 with 2 bytes gives an
// empty slot list.
std::optional<SubJAttachmentDescriptor> read_attachment_descriptor(std::span<const std::uint8_t> data) {
  if (data.empty()) return std::nullopt;
  const std::size_t count = data[0];
  if (count > SubJAttachmentDescriptor::MAX_SLOTS || data.size() != count * 8 + 2) return std::nullopt;
  SubJAttachmentDescriptor j;
  // Byte 1 exists by now, because the size check accepts no fewer than 2 bytes.
  j.raw_byte_at_0x01 = data[1];
  j.attachment_slots.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The slots start after the two leading bytes, so slot 1 begins at offset 10.
    const std::uint8_t* slot = data.data() + 2 + 8 * i;
    j.attachment_slots.push_back({bytes::load_u16(slot), copy_bytes<6>(slot + 2)});
  }
  return j;
}

namespace {

using qel_formats::collision::CollisionEntry;
using qel_formats::collision::CollisionSubsection;

template <class T>
RetailOptional<T> known_present(T value) {
  return RetailOptional<T>::known(std::move(value));
}
// Certain to hold nothing. A default-constructed RetailOptional is unresolved instead, so the two
// must not be swapped.
template <class T>
RetailOptional<T> known_absent() {
  return RetailOptional<T>::known(std::nullopt);
}

// A fixed-size component: present only at exactly its size.
template <class Record>
std::optional<Record> exact(const CollisionEntry& entry, char tag) {
  const CollisionSubsection* c = entry.component(tag);
  // A missing tag and a wrong size both give nullopt; callers that need to tell them apart have to
  // look up the tag themselves.
  if (c == nullptr || c->data.size() != COMPONENT_SIZE<Record>) return std::nullopt;
  return read_component<Record>(c->data);
}

// Treats a component of the wrong size just like a missing one: both become known absent.
template <class Record>
RetailOptional<Record> exact_or_absent(const CollisionEntry& entry, char tag) {
  auto record = exact<Record>(entry, tag);
  return record ? known_present(std::move(*record)) : known_absent<Record>();
}

// A component whose wrong size leaves the value unresolved rather than absent.
template <class Record>
RetailOptional<Record> exact_or_unresolved(const CollisionEntry& entry, char tag) {
  // The tag is tested first because exact returns the same nullopt for a missing and for a wrongly
  // sized component.
  if (entry.component(tag) == nullptr) return known_absent<Record>();
  if (auto record = exact<Record>(entry, tag)) return known_present(std::move(*record));
  return {};
}

// A header word that means "none" when 0.
RetailOptional<std::uint16_t> nonzero_word(std::span<const std::uint8_t> header, std::size_t offset) {
  const std::uint16_t v = bytes::load_u16(header, offset);
  return v != 0 ? known_present(v) : known_absent<std::uint16_t>();
}

}  // namespace

native_flyer_records::DescriptorShape descriptor_shape_of(const CommonMoverComponentTopology& t) {
  // The position in the array decides the byte in shape_flags, B lowest. With only C and E
  // present, bytes 1 and 3 are 1 and the result is 0x01000100.
  const std::array<bool, 8> shape{t.sub_b, t.sub_c, t.sub_d, t.sub_e, t.sub_f, t.sub_g, t.sub_h, t.sub_i};
  const std::array<bool, 4> further{t.sub_j, t.sub_k, t.sub_l, t.sub_m};
  native_flyer_records::DescriptorShape out;
  out.marker = t.sub_a ? 1 : 0;
  out.shape_flags = 0;
  // The flag is widened to 64 bits before the shift, because the last one, I, moves up by 56.
  for (std::size_t i = 0; i < shape.size(); ++i) out.shape_flags |= std::uint64_t{shape[i]} << (8 * i);
  out.further_flags = 0;
  for (std::size_t i = 0; i < further.size(); ++i) out.further_flags |= std::uint32_t{further[i]} << (8 * i);
  out.extra_bytes = {static_cast<std::uint8_t>(t.sub_n), static_cast<std::uint8_t>(t.sub_o)};
  out.person_copy = t.sub_i ? 1 : 0;
  return out;
}

// Fields start out unresolved and stay so unless they are assigned below. The highest header read
// is the dword at 292, so the header has to hold at least 296 bytes.
EntityTypeRuntimeMetadata EntityTypeRuntimeMetadata::from_section12(const CollisionEntry& entry) {
  const std::span<const std::uint8_t> h = entry.header;
  const auto u16 = [&](std::size_t at) { return bytes::load_u16(h, at); };
  const auto u32 = [&](std::size_t at) { return bytes::load_u32(h, at); };
  const auto present = [&](char tag) { return entry.component(tag) != nullptr; };

  EntityTypeRuntimeMetadata m;
  m.model_slots = {u16(12), u16(14), u16(16), u16(18)};
  m.mass = u16(4);  // the high half of the word at 4 is not part of the mass
  m.capability_flags = u32(8);
  m.initial_health = u32(20);
  std::array<std::uint32_t, 14> block{};
  // Fourteen dwords cover bytes 24 to 79 and end right where the group at 0x50 begins.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = u32(24 + 4 * i);
  m.raw_block_at_0x18 = block;
  m.raw_record_at_0x72 = RetailRuntimeValue<RawRecordAt0x72>::known({u16(114), u32(116), u16(148), u16(150), u16(160)});
  // The records overlap: the words at 148, 150 and 160 are in the previous one as well, and the
  // dword at 20 is also initial_health.
  m.raw_record_at_0xa4 =
      RetailRuntimeValue<RawRecordAt0xa4>::known({u32(164), u32(176), u32(20), u16(148), u16(150), u16(160)});
  m.raw_word_at_0xa2 = RetailRuntimeValue<std::uint16_t>::known(u16(162));
  m.raw_word_at_0x80 = nonzero_word(h, 128);
  m.raw_word_at_0x82 = nonzero_word(h, 130);
  m.raw_word_at_0x84 = nonzero_word(h, 132);
  m.raw_word_at_0x90 = nonzero_word(h, 144);
  m.raw_word_at_0x92 = nonzero_word(h, 146);
  m.raw_word_at_0xb4 = nonzero_word(h, 180);
  m.raw_word_at_0x98 = nonzero_word(h, 152);
  m.raw_word_at_0x9a = nonzero_word(h, 154);
  m.raw_word_at_0x9c = nonzero_word(h, 156);
  // A dword of 0 stays a known 0 here, whereas the words read through nonzero_word turn a 0 into
  // absent.
  m.raw_dword_at_0xa8 = RetailRuntimeValue<std::uint32_t>::known(u32(168));
  m.raw_word_at_0x9e = nonzero_word(h, 158);
  m.raw_dword_at_0xac = RetailRuntimeValue<std::uint32_t>::known(u32(172));

  m.propulsion = exact_or_absent<SubAPropulsionDescriptor>(entry, 'A');
  m.lateral_correction = exact_or_absent<SubBLateralDescriptor>(entry, 'B');
  // C and F differ from their neighbours: a wrong size leaves them unresolved, and the profile
  // check for type 111 accepts that state for these two.
  m.lift = exact_or_unresolved<SubCLiftDescriptor>(entry, 'C');
  m.steering = exact_or_absent<SubDSteeringDescriptor>(entry, 'D');
  m.sub_f = exact_or_unresolved<SubFPayload>(entry, 'F');
  m.raw_dword_at_0x110 = RetailRuntimeValue<std::uint32_t>::known(u32(272));
  m.projectile_emitter = exact_or_absent<ProjectileEmitterDescriptor>(entry, 'E');
  m.sub_n = exact<SubNDescriptor>(entry, 'N');
  m.sub_m = exact_or_absent<SubMPayload>(entry, 'M');
  m.actor_animation = exact_or_absent<ActorAnimationDescriptor>(entry, 'I');

  // If H exists but yields no descriptor, neither branch runs and the field stays unresolved.
  if (auto sub_h = CollisionEntry::sub_h_external_frame_descriptor(entry.subsections)) {
    m.sub_h_descriptor = known_present(std::move(*sub_h));
  } else if (!present('H')) {
    m.sub_h_descriptor = known_absent<SubHExternalFrameDescriptor>();
  }
  if (const CollisionSubsection* j = entry.component('J')) {
    // A J component whose size disagrees with its count byte also leaves the field unresolved.
    if (auto sub_j = read_attachment_descriptor(j->data)) m.sub_j = known_present(std::move(*sub_j));
  } else {
    m.sub_j = known_absent<SubJAttachmentDescriptor>();
  }

  // Only the presence of the tag counts here, not its size, so a wrongly sized A is true in the
  // topology although propulsion is absent. The flags are positional and have to stay in the order
  // A to O.
  m.topology = RetailRuntimeValue<CommonMoverComponentTopology>::known({
      present('A'),
      present('B'),
      present('C'),
      present('D'),
      present('E'),
      present('F'),
      present('G'),
      present('H'),
      present('I'),
      present('J'),
      present('K'),
      present('L'),
      present('M'),
      present('N'),
      present('O'),
  });
  m.descriptor_shape = descriptor_shape_of(*m.topology.known_value());

  EntityInitializerSpec initializer{u32(192), u32(200), u32(204), {}, u32(284), u32(292)};
  initializer.behavior_choices.reserve(entry.trailer.size());
  // The trailer's order is kept, because selection walks the choices in sequence and reports the
  // chosen one by its index.
  for (const auto& [rule, weight, class_id] : entry.trailer) {
    // The weight's bits are reread as signed, so a stored 0xFFFFFFFB becomes -5.
    initializer.behavior_choices.push_back({rule, qel_formats::fixed_math::wrap_cast<std::int32_t>(weight), class_id});
  }
  // The initializer is moved away here, so the words at 200 and 204 are loaded from the header
  // again below.
  m.initializer = std::move(initializer);
  // The acquisitions search within the type's common axis: its limit is their
  // range, its filter word their filter.
  m.target_acquisition.search_radius_raw = u32(200);
  m.target_acquisition.search_filter_raw = u32(204);

  std::optional<std::uint16_t> sub_k;
  if (const CollisionSubsection* k = entry.component('K'); k != nullptr && k->data.size() == 2) {
    sub_k = bytes::load_u16(k->data, 0);
  }
  // The group as a whole is known even when its parts are missing. A wrongly sized G, K or L looks
  // the same as a missing one here; only the topology tells them apart.
  m.gkl_payloads = RetailRuntimeValue<CommonMoverGklPayloads>::known(
      {exact<SubGDescriptor>(entry, 'G'), sub_k, exact<CommonAxisDescriptor>(entry, 'L')});
  // The pair-contact sounds: the word after the type's last sound word (0xB4).
  m.pair_contact_sound_ids = {u16(0xB8), u16(0xBA)};
  m.model_variable_count = u32(256);
  m.variable_bank_marker = u32(276) != 0;
  // Only the third of these 8-byte values treats 0 as none; the first two are stored as they are.
  const std::uint64_t third = bytes::load_u64(h, 96);
  m.raw_group_at_0x50 = RetailRuntimeValue<RawGroupAt0x50>::known(
      {bytes::load_u64(h, 80), bytes::load_u64(h, 88), third != 0 ? std::optional(third) : std::nullopt});
  return m;
}

namespace {

// An unresolved value has no known_value and gives false here and in is_known_absent as well, so
// neither test is the negation of the other.
template <class T>
bool is_known_present(const RetailOptional<T>& item) {
  const auto* known = item.known_value();
  return known != nullptr && known->has_value();
}

template <class T>
bool is_known_absent(const RetailOptional<T>& item) {
  const auto* known = item.known_value();
  return known != nullptr && !known->has_value();
}

}  // namespace

bool class0_fixed_profile_records_match(std::uint32_t entity_type, const EntityTypeRuntimeMetadata& m) {
  // Both values have to be resolved before a profile can match. Metadata built by from_section12
  // passes this check, since it sets both in each case.
  if (m.topology.known_value() == nullptr || m.gkl_payloads.known_value() == nullptr) return false;
  switch (entity_type) {
    case 64:
      return is_known_present(m.steering) && is_known_present(m.projectile_emitter);
    case 111:
      // The four fields tested with is_known_absent must be certain to be missing. Lift and sub_f
      // only have to be not present, so an unresolved one, left by a C or F component of the wrong
      // size, still matches.
      return is_known_absent(m.propulsion) && is_known_absent(m.lateral_correction) &&
             is_known_absent(m.steering) && is_known_absent(m.projectile_emitter) && !is_known_present(m.lift) &&
             !is_known_present(m.sub_f);
    default:
      return false;
  }
}

}  // namespace qel_game::entity_collision_state
