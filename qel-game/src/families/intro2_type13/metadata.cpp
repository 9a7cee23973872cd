/*
 * Builds the reference records of entity type 13 from constants and compares loaded metadata with
 * them. The full check reports the first mismatch it meets, while the preflight gives a plain yes
 * or no on fewer facts. Nothing is cached: a builder returns a fresh value on each call, and the
 * mover uses the same builders for its own comparisons. A changed constant therefore changes both
 * what is accepted and what the mover runs with.
 */
#include "qel_game/families/intro2_type13/metadata.hpp"

#include <cstring>

#include "qel_game/families/common/gkl_common_mover.hpp"

namespace qel_game::intro2_type13 {

namespace {

// Copies as many bytes as T has, with no bounds check, so callers name T outright. A plain 200 at
// 0x0C would be written as a four-byte int and run over the field at 0x0E.
template <class T>
void put(ecs::SubGDescriptor& d, std::size_t at, T value) {
  std::memcpy(d.bytes.data() + at, &value, sizeof value);
}

bool has_type_record(const ecs::EntityTypeRuntimeMetadata& m) { return m.initializer.has_value(); }

}  // namespace

ecs::SubDSteeringDescriptor type13_steering() {
  return {.steering_divisor_raw = 64,
          .couple_yaw_into_roll_raw = 1,
          .enable_pitch_steering_raw = 0,
          .forward_probe_raw = 512,
          .lateral_probe_raw = 256,
          .classifier_flags = 0,
          .reserved_at_0x0b = 0};
}

ecs::ProjectileEmitterDescriptor type13_emitter() {
  constexpr std::uint32_t METHOD = 10, CADENCE = 600000, SPREAD = 128, TOLERANCE = 20000, LAUNCH = 0, AXIS = 3840,
                          SOUND = 75, MUZZLE0 = 26, MUZZLE1 = 0;
  // Several words hold two 16-bit halves, the first named in the low one. Spread 128 and tolerance
  // 20000 give 0x4E200080. A low half above 65535 would spill into its neighbour.
  return {{METHOD, CADENCE, SPREAD | TOLERANCE << 16, LAUNCH | AXIS << 16, SOUND | MUZZLE0 << 16, MUZZLE1, 0}};
}

ecs::SubGDescriptor type13_sub_g_payload() {
  // The byte at 0x2B and the four at 0x30 in each 12-byte oscillator entry are not written below,
  // so they keep what default construction gives them.
  ecs::SubGDescriptor d;
  put<std::int32_t>(d, 0x00, 0);
  put<std::int32_t>(d, 0x04, 100);
  put<std::int32_t>(d, 0x08, 0);
  put<std::uint16_t>(d, 0x0C, 200);
  put<std::uint16_t>(d, 0x0E, 69);
  put<std::int32_t>(d, 0x10, 50);
  put<std::int32_t>(d, 0x14, 130);
  put<std::int32_t>(d, 0x18, 300);
  put<std::int32_t>(d, 0x1C, 16384);
  put<std::int32_t>(d, 0x20, 1500);
  constexpr std::uint8_t FLAG_BYTES[] = {1, 2, 3, 4, 5, 8, 9};
  for (std::size_t i = 0; i < std::size(FLAG_BYTES); ++i) d.bytes[0x24 + i] = FLAG_BYTES[i];
  // The five oscillators: offset, amplitude and mode each (the wings beat).
  for (std::size_t k = 0; k < 5; ++k) {
    // The last entry, k = 4, starts at 0x5C with offset 256, and its final field ends at byte 104.
    put<std::uint16_t>(d, 0x2C + 12 * k, static_cast<std::uint16_t>(64 * k));
    put<std::uint16_t>(d, 0x2E + 12 * k, 2048);
    put<std::int32_t>(d, 0x34 + 12 * k, 0);
  }
  return d;
}

ecs::CommonAxisDescriptor type13_sub_l_payload() {
  return gkl_common_mover::GklLPayload{TYPE13_L_SLOTS[0], TYPE13_L_SLOTS[1], TYPE13_L_LIMIT, TYPE13_L_LIMIT}
      .descriptor();
}

ecs::CommonMoverComponentTopology type13_topology() {
  ecs::CommonMoverComponentTopology t;
  t.sub_d = t.sub_e = t.sub_g = t.sub_k = t.sub_l = true;
  return t;
}

std::string_view debug_name(Type13MetadataFailure failure) {
  // Indexed by the enumerator's value, so the names must stay in the order of the enum and grow
  // with it.
  constexpr std::string_view NAMES[] = {"MissingTypeRecord",          "UnexpectedMetadataCommonAxis",
                                        "ComponentTopologyUnresolved", "UnexpectedComponentTopology",
                                        "SubGPayloadUnresolved",      "SubGPayloadAbsent",
                                        "UnexpectedSubGPayload"};
  return NAMES[static_cast<std::size_t>(failure)];
}

std::expected<void, Type13MetadataFailure> authenticate_type13_metadata(const ecs::EntityTypeRuntimeMetadata* m) {
  using enum Type13MetadataFailure;
  // The null test must come first, and the initializer must be present before the next line reads
  // through it.
  if (m == nullptr || !has_type_record(*m)) return std::unexpected(MissingTypeRecord);
  if (m->initializer->raw_dword_at_0xc8 != SEARCH_RADIUS || m->initializer->raw_dword_at_0xcc != SEARCH_FILTER) {
    return std::unexpected(UnexpectedMetadataCommonAxis);
  }
  const auto* topology = m->topology.known_value();
  if (topology == nullptr) return std::unexpected(ComponentTopologyUnresolved);
  if (*topology != type13_topology()) return std::unexpected(UnexpectedComponentTopology);
  const auto* payloads = m->gkl_payloads.known_value();
  // Unresolved payloads and a missing flight record fail separately, and both tests precede the
  // dereference that compares the bytes.
  if (payloads == nullptr) return std::unexpected(SubGPayloadUnresolved);
  if (!payloads->sub_g) return std::unexpected(SubGPayloadAbsent);
  if (*payloads->sub_g != type13_sub_g_payload()) return std::unexpected(UnexpectedSubGPayload);
  return {};
}

bool preflight_type13_metadata(const ecs::EntityTypeRuntimeMetadata& m) {
  // Only asks whether the topology is known, not whether it is the right one; the full check
  // compares it.
  constexpr std::array<std::uint16_t, 4> MODELS = {TYPE13_MODEL, TYPE13_MODEL, TYPE13_MODEL, TYPE13_MODEL};
  return m.topology.is_known() && has_type_record(m) && m.model_slots == MODELS && m.mass == TYPE13_MASS &&
         m.initializer->state_policy == TYPE13_STATE_POLICY;
}

const ecs::EntityTypeRuntimeMetadata* type13_metadata(std::span<const ecs::EntityTypeRuntimeMetadata> table) {
  // An entry exists only from 14 elements up. The pointer refers into the caller's table and is
  // good only as long as that table's storage.
  return table.size() > TYPE13 ? &table[TYPE13] : nullptr;
}

}  // namespace qel_game::intro2_type13
