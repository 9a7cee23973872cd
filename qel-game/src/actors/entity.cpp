/*
 * Converts an entity's place and velocity between world floats and packed raw words, and derives a
 * new entity's starting values from its type. Writes to a place go through `EntityPosition::set`,
 * which also refreshes the store's packed word when the entity is stored; `position_raw` then
 * reads that word back instead of rounding again. Velocity has no such word and is rounded at each
 * read. The constructor helpers keep "known to have none" apart from "not known", and answer
 * unresolved when the type's metadata is missing or contradicts itself.
 */
#include "qel_game/actors/entity.hpp"

#include <bit>
#include <cstring>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/place_writes.hpp"

namespace qel_game::entity {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::uint32_t CALLER_SUPPLIES_BASE = 0x40;

// Takes x and y as 16 bits but z as 32, so a negative z fills bits 48-63 with ones. With 256 raw
// units to a world unit, (1, -0.5, 2) gives the lanes 0x0100, 0xFF80 and 0x200, packed as
// 0x00000200FF800100.
std::uint64_t pack_raw(const std::array<float, 3>& v) {
  const auto [x, y, z] = fm::raw_from_world3(v);
  return std::uint64_t{fm::wrap_cast<std::uint16_t>(x)} | std::uint64_t{fm::wrap_cast<std::uint16_t>(y)} << 16 |
         std::uint64_t{fm::wrap_cast<std::uint32_t>(z)} << 32;
}


// A stored place's word; one written again unchanged tells nobody anything.
void write_stored(std::uint64_t* word, std::uint64_t packed) noexcept {
  if (*word == packed) return;
  *word = packed;
  place_writes::note(word);
}

float signed_lane(std::uint64_t raw, unsigned shift) {
  return static_cast<float>(fm::wrap_cast<std::int16_t>(raw >> shift)) * RAW_UNIT;
}

// Horizontal lanes come back wrapped into [0, 256).
float wrapped_lane(std::uint64_t raw, unsigned shift) {
  // The lane 0xFF80 reads as -0.5 and comes back as 255.5, which packs to 0xFF80 again: the wrap
  // changes the float but not the low 16 bits.
  const float v = signed_lane(raw, shift);
  return v < 0.0f ? v + 256.0f : v;
}

}  // namespace

// Rebuilds the word from the presence of the boxes, whatever their contents. A plain OR is enough
// because the boxes' bits are checked at compile time to be distinct.
std::uint64_t family_word_of(const Entity& entity) {
  std::uint64_t word = 0;
  for_each_family_box(entity, [&](const auto& box) {
    if (box) word |= box.bit;
  });
  return word;
}

Entity Entity::unresolved_port_entity(std::uint32_t id, std::uint32_t body_class, std::uint32_t constructor_type,
                                      std::uint32_t entity_type) {
  // Fields not assigned below keep their member defaults: `live` is 1, for example, and the health
  // stays unresolved.
  Entity e;
  e.id = id;
  e.entity_type = entity_type;
  e.body_class = body_class;
  e.constructor_type = constructor_type;
  return e;
}

void EntityPosition::set(const std::array<float, 3>& world) noexcept {
  world_ = world;
  if (stored_raw_ != nullptr) write_stored(stored_raw_, pack_raw(world_));
}

// One coordinate changes, but the word holds all three, so it is packed again whole. `lane` must
// be 0, 1 or 2.
void EntityPosition::set(std::size_t lane, float value) noexcept {
  world_[lane] = value;
  if (stored_raw_ != nullptr) write_stored(stored_raw_, pack_raw(world_));
}

// `packed` must be what `pack_raw(world)` would give; checked builds stop in `position_raw` when
// the two disagree.
void EntityPosition::set(const std::array<float, 3>& world, std::uint64_t packed) noexcept {
  world_ = world;
  if (stored_raw_ != nullptr) write_stored(stored_raw_, packed);
}


// A stored entity's place keeps its packed word beside the store: read it
// rather than convert the coordinates again.
std::uint64_t Entity::position_raw() const {
  // A copy of an entity is bound to no store word, so its place is packed on demand.
  if (position.stored_raw_ == nullptr) return pack_raw(position);
#ifndef NDEBUG
  if (*position.stored_raw_ != pack_raw(position)) qel_core::fatal_stop("a stored place keeps its packed word");
#endif
  return *position.stored_raw_;
}
std::uint64_t Entity::velocity_raw() const { return pack_raw(velocity); }

// Every lane comes back on the raw grid, so packing the place again gives
// the word's low 48 bits: they are stored as they are.
void Entity::set_position_raw(std::uint64_t raw) {
  constexpr std::uint64_t PACKED_LANES = 0x0000'FFFF'FFFF'FFFFull;
  // x and z are made non-negative here, which leaves bits 48-63 clear when the place is packed
  // again; y keeps its sign, as heights may be negative.
  const std::array<float, 3> world{wrapped_lane(raw, 0), signed_lane(raw, 16), wrapped_lane(raw, 32)};
#ifndef NDEBUG
  if (pack_raw(world) != (raw & PACKED_LANES)) qel_core::fatal_stop("a raw place packs back to its own word");
#endif
  position.set(world, raw & PACKED_LANES);
}

void Entity::set_motion_raw(std::uint64_t position_raw, std::uint64_t velocity_raw) {
  set_position_raw(position_raw);
  // Signed lanes for all three: 0xFF00 is a velocity of -1, where the wrapped reading used for
  // places would make it 255.
  velocity = {signed_lane(velocity_raw, 0), signed_lane(velocity_raw, 16), signed_lane(velocity_raw, 32)};
}

const ActorTaskRuntime* Entity::actor_task_state(ActorTaskSlot slot) const {
  if (actor_tasks.wrappers().empty()) return nullptr;
  return actor_tasks.state_in_slot(slot);
}

// Wrappers alone do not count: a slot whose wrapper has lost its state gives null, so an actor
// with only such slots answers false.
bool Entity::actor_tasks_nonempty_for_initial_publication() const {
  if (actor_tasks.wrappers().empty()) return false;
  for (ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (actor_tasks.state_in_slot(slot) != nullptr) return true;
  }
  return false;
}

RawPosition raw_position(const Entity& entity) { return RawPosition::from_packed(entity.position_raw()); }

// The low 16 bits of each packed lane, taken from the rounded lanes
// themselves rather than through the packed word.
hover::RawVelocity raw_velocity(const Entity& entity) {
  // Formed in one word and copied out whole: lanes stored one by one and
  // read back together would wait on each other.
  static_assert(std::endian::native == std::endian::little && sizeof(hover::RawVelocity) == 6);
  const std::uint64_t lanes = fm::raw_from_world3_packed(entity.velocity);
#ifndef NDEBUG
  // Checked builds: the packed rounding gives the lanes rounded one by one.
  if (lanes != fm::pack_lanes16(fm::raw_from_world(entity.velocity[0]), fm::raw_from_world(entity.velocity[1]),
                                fm::raw_from_world(entity.velocity[2]))) {
    qel_core::fatal_stop("a packed raw velocity differs from its lanes rounded one by one");
  }
#endif
  hover::RawVelocity velocity;
  // Copies the low six bytes, which on a little-endian machine are the three lanes in order; the
  // word's top two bytes are left behind.
  std::memcpy(velocity.data(), &lanes, sizeof velocity);
  return velocity;
}

// Going through `uint16_t` stops a negative lane from spreading its sign into its neighbours. Bits
// 48-63 stay 0, unlike in `velocity_raw`: a z of -1 gives 0xFF00 in the upper half here and
// 0xFFFFFF00 there.
std::uint64_t pack_raw_velocity(const hover::RawVelocity& v) {
  return std::uint64_t{static_cast<std::uint16_t>(v[0])} | std::uint64_t{static_cast<std::uint16_t>(v[1])} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(v[2])} << 32;
}

void set_velocity_raw(Entity& entity, const hover::RawVelocity& v) {
  entity.velocity = {v[0] * RAW_UNIT, v[1] * RAW_UNIT, v[2] * RAW_UNIT};
}

std::optional<std::int16_t> terrain_spawn_height_raw(const EntityTypeRuntimeMetadata& metadata, std::uint16_t x,
                                                     std::uint16_t z, std::uint16_t base,
                                                     const terrain_queries::TerrainQueries& terrain) {
  const auto* lift = metadata.lift.known_value();
  if (lift == nullptr) return std::nullopt;
  // Two levels of absence: an unresolved lift has already returned none above, while a type known
  // to have no lift gets a clearance of 0.
  const std::int32_t clearance = *lift ? (*lift)->base_clearance_raw : 0;
  // Summed in 32 bits and cut to 16 at the end, so a base of 0xFFFF acts as -1: 65535 + 300 + 0 =
  // 65835 becomes 299.
  return fm::wrap_cast<std::int16_t>(std::int32_t{base} + terrain.bilinear_height_raw(x, z) + clearance);
}

std::optional<RawPosition> type47_d4a0_immutable_anchor_raw(const EntityTypeRuntimeMetadata& metadata,
                                                            std::uint64_t authored_raw,
                                                            const terrain_queries::TerrainQueries* terrain) {
  if (!metadata.initializer) return std::nullopt;
  RawPosition anchor = RawPosition::from_packed(authored_raw);
  const std::uint32_t policy = metadata.initializer->state_policy;
  // Without terrain the authored place is returned as it stands, even if the policy asks for a
  // terrain height. The base bit below therefore matters only when a height is really to be looked
  // up.
  if ((policy & entity_collision_state::STATE_POLICY_HEIGHT_FROM_TERRAIN) == 0 || terrain == nullptr) return anchor;
  if ((policy & CALLER_SUPPLIES_BASE) != 0) return std::nullopt;
  const auto y = terrain_spawn_height_raw(metadata, anchor.x, anchor.z, 0, *terrain);
  if (!y) return std::nullopt;
  anchor.y = *y;
  return anchor;
}

RetailOptional<sub_h_external_frame::SubHRuntimeState> sub_h_external_frame_runtime_from_constructor(
    const EntityTypeRuntimeMetadata& metadata) {
  using Runtime = RetailOptional<sub_h_external_frame::SubHRuntimeState>;
  const auto* topology = metadata.topology.known_value();
  if (topology == nullptr) return Runtime::unresolved();
  const auto* descriptor = metadata.sub_h_descriptor.known_value();
  if (!topology->sub_h) {
    // Having no chains is reported as known only when topology and descriptor agree on it; a
    // missing descriptor, or one that lists chains, leaves the answer unresolved.
    return descriptor != nullptr && !*descriptor ? Runtime::known(std::nullopt) : Runtime::unresolved();
  }
  const auto* lift = metadata.lift.known_value();
  if (descriptor == nullptr || !*descriptor || lift == nullptr) return Runtime::unresolved();
  // A type with a hover lift must have one we can read, and a type without must not.
  if (topology->sub_c != lift->has_value()) return Runtime::unresolved();
  // The check above ties `sub_c` to the presence of a lift, so the lift may be read whenever
  // `sub_c` is set.
  const bool spare_flag = topology->sub_c && (*lift)->surface_mode_raw != 0;
  auto state = sub_h_external_frame::SubHRuntimeState::create((*descriptor)->records.size());
  if (!state) return Runtime::unresolved();
  state->spare_flag = spare_flag;
  return Runtime::known(std::move(*state));
}

RetailOptional<sub_j_attachment::SubJAttachmentRuntime> sub_j_attachment_runtime_from_constructor(
    const RetailOptional<entity_collision_state::SubJAttachmentDescriptor>& descriptor) {
  using Runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>;
  const auto* known = descriptor.known_value();
  if (known == nullptr) return Runtime::unresolved();
  if (!*known) return Runtime::known(std::nullopt);
  const std::size_t slots = (*known)->attachment_slots.size();
  // Too many slots make the whole runtime unresolved rather than a shortened one.
  if (slots > entity_collision_state::SubJAttachmentDescriptor::MAX_SLOTS) return Runtime::unresolved();
  sub_j_attachment::SubJAttachmentRuntime runtime;
  // Only room is reserved: `ids` starts empty, while the two counts below already state the full
  // number of slots.
  runtime.ids.reserve(slots);
  runtime.authored_slots = slots;
  runtime.capacity = slots;
  return Runtime::known(std::move(runtime));
}

}  // namespace qel_game::entity
