/*
 * Supplies the fixed rules around a chase frame: the range test, the flyers' ranges, the stop
 * texts and the check that an actor really is the type-47 gunner this mover was written for. The
 * preflight compares the type's metadata with constant descriptors and returns the first mismatch
 * as a block, or nothing when the frame may run. Lift and limb data are compared as serialised
 * little-endian bytes, so the packing helpers here must keep the exact record layout.
 */
#include "qel_game/families/common/chase_target.hpp"

#include <algorithm>

namespace qel_game::chase_target {

namespace {

using entity_collision_state::SubAPropulsionDescriptor;
using entity_collision_state::SubBLateralDescriptor;
using entity_collision_state::SubCLiftDescriptor;
using entity_collision_state::SubDSteeringDescriptor;

// The six limb records of type 47: the links and the three references;
// the leading word is 2^29 and the step rate 3 × 2^28 in each.
struct Type47LimbRecord {
  std::array<std::uint8_t, 4> bytes;
  std::array<std::uint16_t, 3> words;
};
constexpr std::array<Type47LimbRecord, 6> TYPE47_LIMBS = {{
    {{1, 2, 3, 4}, {0x56, 0x58, 0x5E}},
    {{0, 2, 3, 5}, {0x57, 0x59, 0x5F}},
    {{0, 1, 4, 5}, {0x94, 0x5A, 0x60}},
    {{0, 1, 4, 5}, {0x95, 0x5B, 0x61}},
    {{0, 2, 3, 5}, {0x02, 0x5C, 0x62}},
    {{1, 2, 3, 4}, {0x03, 0x5D, 0x63}},
}};

// Writes the low n bytes of v, lowest first, whatever the host's byte order: 3 << 28 over four
// bytes gives 00 00 00 30. The caller must provide room for n bytes.
void store_le(std::uint8_t* p, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::array<std::uint8_t, 20> type47_limb_bytes(const Type47LimbRecord& r) {
  std::array<std::uint8_t, 20> out{};
  // As the chain reads a record: the leading word, the step rate, the
  // anchor, rest-joint and rest-endpoint references, the bend axis (0) and
  // the four links.
  store_le(out.data(), 1u << 29, 4);
  store_le(out.data() + 4, 3u << 28, 4);
  // The references fill bytes 8 to 13, so 0x56 is stored as 56 00. Bytes 14 and 15 are never
  // written and keep the zero of the initialiser, which is the bend axis.
  for (int i = 0; i < 3; ++i) store_le(out.data() + 8 + 2 * i, r.words[static_cast<std::size_t>(i)], 2);
  std::copy(r.bytes.begin(), r.bytes.end(), out.begin() + 16);
  return out;
}

// Folds unresolved and known-absent into one null, for callers that treat both alike. The pointer
// refers into the argument, so it is valid only while that metadata lives.
template <class T>
const T* chase_known_present(const entity_collision_state::RetailOptional<T>& value) {
  const auto* known = value.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

}  // namespace

bool chase_in_range(std::uint32_t range, const RawPositionWords& actor, const RawPositionWords& target) {
  // Zero must be caught first: no distance is below 0, so the loop would otherwise refuse every
  // target.
  if (range == 0) return true;
  for (std::size_t k = 0; k < 3; ++k) {
    // Each axis is tested by itself, which makes the region a box and not a sphere. With a range
    // of 512, a distance of 511 on all three axes passes and 512 on any one fails.
    if (task_callback::wrapped_axis_distance(static_cast<std::uint16_t>(actor[k]),
                                             static_cast<std::uint16_t>(target[k])) >= range) {
      return false;
    }
  }
  return true;
}

// Raw units are 256 to a world unit, so 6400 is 25 units and the default 7680 is 30. Type 46 gets
// 0, which chase_in_range reads as unlimited and not as a chase that never reaches.
std::uint32_t flyer_chase_range_raw(std::uint32_t entity_type) {
  switch (entity_type) {
    case 14:
      return 6400;
    case 39:
      return 3840;
    case 41:
      return 512;
    case 46:
      return 0;
    case 51:
      return 25600;
    default:
      return 7680;
  }
}

// Returns string literals, so the view stays valid after the call. The flyers leave the switch and
// share the final text.
std::string_view chase_proximity_controller_stop(ChaseTargetInstance instance) {
  switch (instance) {
    case ChaseTargetInstance::OrdinaryType47:
      return "internal error: entered unreachable code: Type-47 Chase does not invent post-mover positions without "
             "FUN_00401430";
    case ChaseTargetInstance::Intro2Type47:
      return "internal error: entered unreachable code: Intro2 Type-47 Chase disables proximity-controller writes";
    case ChaseTargetInstance::Intro2Type13:
      return "internal error: entered unreachable code: Type-13 Chase disables proximity-controller writes";
    case ChaseTargetInstance::Flyers:
      break;
  }
  return "internal error: entered unreachable code: B/D/E/G has no proximity-controller component";
}

std::array<std::array<std::uint8_t, 20>, 6> type47_limb_records() {
  std::array<std::array<std::uint8_t, 20>, 6> out{};
  for (std::size_t k = 0; k < TYPE47_LIMBS.size(); ++k) out[k] = type47_limb_bytes(TYPE47_LIMBS[k]);
  return out;
}

// The preflight compares the whole structure, so a type with a component beyond these seven is
// refused just as one lacking any of them.
CommonMoverComponentTopology type47_chase_topology() {
  CommonMoverComponentTopology t;
  t.sub_a = t.sub_b = t.sub_c = t.sub_d = t.sub_e = t.sub_h = t.sub_j = true;
  return t;
}

std::array<std::uint8_t, 16> sub_c_lift_bytes(const SubCLiftDescriptor& lift) {
  std::array<std::uint8_t, 16> out{};
  // Signed fields go through an unsigned type of the same width, which keeps their bit pattern: -1
  // becomes FF FF.
  store_le(out.data(), static_cast<std::uint16_t>(lift.base_clearance_raw), 2);
  store_le(out.data() + 2, static_cast<std::uint16_t>(lift.lift_range_raw), 2);
  store_le(out.data() + 4, static_cast<std::uint32_t>(lift.strength_raw), 4);
  store_le(out.data() + 8, static_cast<std::uint16_t>(lift.near_boost_range_raw), 2);
  store_le(out.data() + 10, static_cast<std::uint16_t>(lift.damping_range_raw), 2);
  out[12] = static_cast<std::uint8_t>(lift.surface_mode_raw);
  out[13] = lift.offset_sample_raw;
  // The reserved bytes are copied too, so a descriptor that differs only there fails the
  // preflight's comparison.
  out[14] = lift.reserved_at_0x0e[0];
  out[15] = lift.reserved_at_0x0e[1];
  return out;
}

std::optional<Type47ChaseBlock> preflight_ordinary_type47_chase(std::uint32_t entity_type,
                                                                const EntityTypeRuntimeMetadata* metadata,
                                                                std::int32_t sub_a_state) {
  using K = Type47ChaseBlockKind;
  // Missing metadata is reported before the type is looked at, so a wrong type without metadata
  // gives TypeMetadataUnavailable.
  if (metadata == nullptr) return Type47ChaseBlock{K::TypeMetadataUnavailable};
  if (entity_type != 47) return Type47ChaseBlock{K::WrongEntityType, entity_type};
  const auto* topology = metadata->topology.known_value();
  if (topology == nullptr) return Type47ChaseBlock{K::UnresolvedComponentTopology};
  if (*topology != type47_chase_topology()) return Type47ChaseBlock{K::UnsupportedComponentTopology};
  // States 0 and 1 both have a Sub-A runtime to work on; a speed that is still unresolved does not
  // block the chase.
  if (sub_a_state != 0 && sub_a_state != 1) return Type47ChaseBlock{K::SubARuntimeUnavailable};
  const auto* steering = metadata->steering.known_value();
  if (steering == nullptr || !*steering) {
    // Known absent: the type has no steering; unresolved: not what type 47 carries.
    return Type47ChaseBlock{steering == nullptr ? K::UnexpectedSubD : K::SubDUnresolved};
  }
  if (**steering != TYPE47_SUB_D) return Type47ChaseBlock{K::UnexpectedSubD};
  const auto* propulsion = chase_known_present(metadata->propulsion);
  if (propulsion == nullptr || *propulsion != TYPE47_SUB_A) return Type47ChaseBlock{K::UnexpectedSubA};
  const auto* lateral = chase_known_present(metadata->lateral_correction);
  if (lateral == nullptr || *lateral != TYPE47_SUB_B) return Type47ChaseBlock{K::UnexpectedSubB};
  const auto* lift = chase_known_present(metadata->lift);
  if (lift == nullptr || sub_c_lift_bytes(*lift) != TYPE47_SUB_C_BYTES) return Type47ChaseBlock{K::UnexpectedSubC};
  const auto* limbs = chase_known_present(metadata->sub_h_descriptor);
  // The count is checked before the contents because the std::equal below takes no end for the
  // second range and would read past a shorter list.
  if (limbs == nullptr || limbs->records.size() != TYPE47_LIMBS.size()) return Type47ChaseBlock{K::UnexpectedSubH};
  const auto records = type47_limb_records();
  if (!std::equal(records.begin(), records.end(), limbs->records.begin())) return Type47ChaseBlock{K::UnexpectedSubH};
  return std::nullopt;
}

}  // namespace qel_game::chase_target
