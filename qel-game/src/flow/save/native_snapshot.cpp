/*
 * Turns the live player's state into a save body and a body into the bytes of a slot file.
 * NativeSaveSnapshot::encode checks the input against the format's limits, copies the template and
 * writes the defined fields over it. The checkpoint variant goes through encode too, replacing
 * place, attitude and health first when at an arrival and putting in the name afterwards. image()
 * then works from the finished body and adds the checksums. The put_ helpers write the low byte
 * first whatever the host's byte order, and do not check their offsets.
 */
#include "qel_game/flow/save/native_snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "qel_formats/bytes.hpp"
#include "qel_game/actors/hover.hpp"

namespace qel_game::save::native_snapshot {

namespace {

using entity::campaign_cargo_identity::CampaignCargoSlot;
namespace cargo = entity::campaign_cargo_identity;
namespace at = body_layout;

// Entry n is what remains of byte n after eight single-bit steps, worked out at compile time so
// that native_crc32 needs one lookup per byte. Entry 128, for example, shifts down to 1 in seven
// steps, and the eighth turns it into 0xEDB88320.
constexpr std::array<std::uint32_t, 256> CRC_TABLE = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

constexpr std::int32_t ARRIVAL_HEALTH = 40000;

void put_u16(std::span<std::uint8_t> out, std::size_t offset, std::uint16_t v) {
  out[offset] = static_cast<std::uint8_t>(v);
  out[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::span<std::uint8_t> out, std::size_t offset, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The cast keeps the two's complement bits: -200 becomes 0xFF38 and is stored as 38 FF, which
// load_i16 turns back into -200.
void put_i16s(std::span<std::uint8_t> out, std::size_t offset, const std::array<std::int16_t, 3>& v) {
  for (std::size_t i = 0; i < 3; ++i) put_u16(out, offset + 2 * i, static_cast<std::uint16_t>(v[i]));
}

// A u32 followed by the CRC of its four bytes.
void put_record(std::span<std::uint8_t> out, std::size_t offset, std::uint32_t value) {
  put_u32(out, offset, value);
  // The checksum is taken from the bytes just written, so the value has to be put first.
  put_u32(out, offset + 4, native_crc32(out.subspan(offset, 4)));
}

// The weapon records without gaps, and the record the selection lands on. A
// selection of an empty slot lands on the first empty record (or stays out of
// range), which a reader refuses as it would have before.
std::uint8_t put_weapons(std::span<std::uint8_t> body, const weapon_inventory::WeaponInventory& weapons) {
  // Counts the records written so far and is also the index of the next one. Weapons in slots 0, 3
  // and 31 go to records 0, 1 and 2, and a selection of slot 31 becomes 2.
  std::size_t packed = 0;
  std::optional<std::size_t> selected;
  for (std::size_t i = 0; i < weapons.slots.size(); ++i) {
    const auto& slot = weapons.slots[i];
    if (slot.empty()) continue;
    if (i == weapons.selected) selected = packed;
    put_u32(body, at::WEAPONS + packed * at::WEAPON_RECORD_SIZE, slot.kind);
    put_u32(body, at::WEAPONS + packed * at::WEAPON_RECORD_SIZE + 4, slot.rounds);
    ++packed;
  }
  // Clears the records after the last weapon. Without this the template's old weapons would follow
  // the packed ones, and a reader would take them as part of the list.
  std::fill(body.begin() + at::WEAPONS + packed * at::WEAPON_RECORD_SIZE,
            body.begin() + at::WEAPONS + weapon_inventory::SLOT_COUNT * at::WEAPON_RECORD_SIZE, 0);
  if (selected) return static_cast<std::uint8_t>(*selected);
  if (weapons.selected < weapon_inventory::SLOT_COUNT) return static_cast<std::uint8_t>(packed);
  // Limits the selection before narrowing it to a byte; a plain cast would turn 256 into 0 and so
  // select the first weapon.
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(weapons.selected, 0xff));
}

}  // namespace

// The low byte of the state, combined with the next input byte, picks the table entry, while the
// other three bytes move down. Empty input gives 0.
std::uint32_t native_crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  for (std::uint8_t b : bytes) crc = CRC_TABLE[(crc ^ b) & 0xff] ^ (crc >> 8);
  return crc;
}

// The counterpart of the position, velocity and heading writes in encode. The span's fixed length
// makes the size a compile-time matter, so there is no failure to report.
NativePositionRecord NativePositionRecord::read(std::span<const std::uint8_t, BODY_SIZE> body) {
  using qel_formats::bytes::load_i16;
  const auto triple = [&](std::size_t offset) {
    return std::array{load_i16(body, offset), load_i16(body, offset + 2), load_i16(body, offset + 4)};
  };
  return {triple(at::POSITION), triple(at::VELOCITY), qel_formats::bytes::load_u16(body, at::HEADING)};
}

std::string debug_text(const NativeSaveSnapshotError& error) {
  using Kind = NativeSaveSnapshotError::Kind;
  const char* name = "";
  switch (error.kind) {
    case Kind::LogicalWorld:
      name = "LogicalWorld";
      break;
    case Kind::CargoCapacity:
      name = "CargoCapacity";
      break;
    case Kind::CargoSlots:
      name = "CargoSlots";
      break;
    case Kind::UnresolvedCargoStamp:
      name = "UnresolvedCargoStamp";
      break;
    case Kind::AuxiliarySlots:
      name = "AuxiliarySlots";
      break;
  }
  return fmt::format("{}({})", name, error.value);
}

// The limits are checked before anything is written, and their order decides which error a doubly
// bad input gets. Unresolved stamps are found later, while the slots are being written; the
// half-written body is then dropped with the local snapshot.
std::expected<NativeSaveSnapshot, NativeSaveSnapshotError> NativeSaveSnapshot::encode(
    const NativeSaveSnapshotInput& input, const NativeBody& template_body) {
  using Kind = NativeSaveSnapshotError::Kind;
  const auto fail = [](Kind kind, std::uint64_t value) {
    return std::unexpected(NativeSaveSnapshotError{kind, value});
  };
  // This hides the namespace alias of the same name, but cargo:: still means the namespace, since
  // a lookup before :: passes over variables.
  const auto& cargo = input.cargo;
  if (!campaign_transition::is_campaign_world(input.logical_world))
    return fail(Kind::LogicalWorld, input.logical_world);
  if (cargo.capacity > cargo::MAX_CAPACITY) return fail(Kind::CargoCapacity, cargo.capacity);
  if (cargo.slots.size() > cargo::PACKED_SLOTS) return fail(Kind::CargoSlots, cargo.slots.size());
  if (cargo.auxiliary_owned_types.size() > cargo::PACKED_AUXILIARY_TYPES)
    return fail(Kind::AuxiliarySlots, cargo.auxiliary_owned_types.size());

  NativeSaveSnapshot snapshot{template_body, input.logical_world};
  const std::span<std::uint8_t> body(snapshot.body);
  put_u32(body, at::WORLD, input.logical_world);
  put_i16s(body, at::POSITION, input.position.position);
  put_i16s(body, at::VELOCITY, input.position.velocity);
  put_u16(body, at::HEADING, input.position.heading);
  // Radians become steps of 1/65536 turn: pi / 2 is stored as 0x4000 and -pi / 4 as 0xE000.
  put_u16(body, at::ROLL, hover::heading_word_from_radians(input.craft.roll));
  put_u16(body, at::PITCH, hover::heading_word_from_radians(input.craft.pitch));
  body[at::MOVEMENT_STYLE] = input.craft.movement_style;
  put_u32(body, at::CRAFT_STATE, input.craft.state_word);
  put_u32(body, at::HEALTH, static_cast<std::uint32_t>(input.health.health));
  // Packing can move the selected weapon, so the selection byte must come from this result and not
  // from the input's slot index.
  const std::uint8_t selected = put_weapons(body, input.weapons);
  // at::PLAYER_TYPE is the offset and the bare PLAYER_TYPE the value stored there.
  put_u32(body, at::PLAYER_TYPE, PLAYER_TYPE);
  body[at::COMPLETED_WORLDS] = input.progress.completed_worlds;
  body[at::FLAG_BYTE] = input.flags.flag_byte;
  body[at::SELECTED_WEAPON] = selected;
  // The byte still holds the template's value here. From 0xAA the mask leaves 0xA8, and first_bit
  // alone makes it 0xA9.
  body[at::FLAG_BITS] = static_cast<std::uint8_t>((body[at::FLAG_BITS] & ~3u) | (input.flags.first_bit ? 1u : 0u) |
                                                  (input.flags.second_bit ? 2u : 0u));
  body[cargo::CAPACITY_OFFSET] = cargo.capacity;
  body[at::BONUS_COUNT] = input.progress.bonus_count;
  // Runs over the full packed count, so that a shorter list overwrites the template's remaining
  // stamps with an empty slot's payload.
  for (std::size_t i = 0; i < cargo::PACKED_SLOTS; ++i) {
    const CampaignCargoSlot slot = i < cargo.slots.size() ? cargo.slots[i] : CampaignCargoSlot{};
    if (slot.kind == CampaignCargoSlot::Kind::Unstamped) return fail(Kind::UnresolvedCargoStamp, i);
    put_u32(body, cargo::SLOTS_OFFSET + 4 * i, slot.payload);
  }
  put_u32(body, at::PLAYER_WORD, input.health.player_word);
  for (std::size_t i = 0; i < cargo::PACKED_AUXILIARY_TYPES; ++i)
    put_u32(body, cargo::AUXILIARY_OFFSET + 4 * i,
            i < cargo.auxiliary_owned_types.size() ? cargo.auxiliary_owned_types[i] : 0);
  // The status words fill the body to its last byte: 436 + 37 * 4 = 584.
  for (std::size_t i = 0; i < campaign_transition::WORLD_STATUS_WORDS; ++i)
    put_u32(body, at::WORLD_STATUS + 4 * i, input.progress.world_status[i]);
  return snapshot;
}

std::expected<NativeSaveSnapshot, NativeSaveSnapshotError> NativeSaveSnapshot::encode_campaign_checkpoint(
    const NativeSaveSnapshotInput& input, const NativeBody& template_body, bool at_arrival, std::uint64_t arrival_point,
    std::span<const std::uint8_t> name) {
  std::expected<NativeSaveSnapshot, NativeSaveSnapshotError> snapshot;
  if (at_arrival) {
    // A copy, so that the live craft keeps its attitude. It must outlive the encode call below,
    // because the input holds the craft by reference.
    player::PlayerCraft craft = input.craft;
    craft.roll = 0.0f;
    craft.pitch = 0.0f;
    // Cuts 16 bits out of the packed point: 0x4000'2280'0300'1180 gives x 0x1180, y 0x0300, z
    // 0x2280 and heading 0x4000.
    const auto lane = [arrival_point](unsigned shift) { return static_cast<std::uint16_t>(arrival_point >> shift); };
    const NativeSaveSnapshotInput arrived{
        .craft = craft,
        .health = {ARRIVAL_HEALTH, input.health.player_word},
        .weapons = input.weapons,
        .flags = input.flags,
        .cargo = input.cargo,
        .progress = input.progress,
        .position = {.position = {static_cast<std::int16_t>(lane(0)), static_cast<std::int16_t>(lane(16)),
                                  static_cast<std::int16_t>(lane(32))},
                     .velocity = {},
                     .heading = lane(48)},
        .logical_world = input.logical_world,
    };
    snapshot = encode(arrived, template_body);
  } else {
    snapshot = encode(input, template_body);
  }
  if (!snapshot) return snapshot;
  const auto name_field = snapshot->body.begin() + at::NAME;
  // Has to follow encode, which brings in the template's name. Clearing the whole field first
  // removes the tail of a longer old name, and copying at most 31 bytes leaves a final zero.
  std::fill(name_field, name_field + at::NAME_SIZE, 0);
  std::copy_n(name.begin(), std::min(name.size(), at::NAME_SIZE - 1), name_field);
  return snapshot;
}

NativeImage NativeSaveSnapshot::image(std::uint32_t stamp) const {
  NativeImage image{};
  const std::span<std::uint8_t> out(image);
  for (std::size_t offset : slot_layout::HEADER_RECORDS) put_record(out, offset, FORMAT_MARKER);
  const std::uint32_t body_crc = native_crc32(body);
  // The copies and their checksums do not overlap: the first ends at 512 + 584 + 4 = 1100, before
  // 1152, and the second at 1740, before the trailer at 1792. Bytes in between stay zero.
  for (std::size_t offset : slot_layout::BODY_COPIES) {
    std::ranges::copy(body, image.begin() + offset);
    put_u32(out, offset + BODY_SIZE, body_crc);
  }
  for (std::size_t offset : slot_layout::TRAILER_RECORDS) put_record(out, offset, stamp);
  return image;
}

}  // namespace qel_game::save::native_snapshot
