/*
 * Describes each member to the shared ground-family birth and starts that birth. Every slot gets a
 * profile row of constants and hooks; the shared code does the construction and calls back to
 * install the family's allocation. The emitter words written there are the ones the aim code later
 * compares, so the two must change together. A separate check tells whether an actor's limb chain
 * fits its slot.
 */
#include "qel_game/families/native_type38/construction.hpp"

#include <array>

namespace qel_game::native_type38 {

namespace {

namespace gfb = ground_family_birth;

bool t38_has_block(const entity::Entity& e) { return e.type38_allocation.has_value(); }

// Builds the allocation apart and assigns it whole at the end, so the actor never holds a
// half-filled one. The shared fields go in first, and the family's own are written over them.
void t38_install_block(entity::Entity& e, const GroundConstructorInput& in, const gfb::GroundBirthProfile& profile) {
  const std::uint8_t slot = profile.slot;
  Type38Allocation a;
  gfb::fill_birth_block(a, in, profile);
  a.origin = in.spawn_index;
  if (is_turret_slot(slot)) {
    // The aim code tests for these same two joint numbers before it drains a turret's shots.
    a.joint_binding_a = 3;
    a.joint_binding_b = 4;
  }
  a.projectile_method = TYPE38_PROJECTILE_METHOD[slot];
  a.firing_sound = TYPE38_FIRING_SOUND[slot];
  a.handle = in.entity_id;
  a.start_position_raw = wander_near_location::unpack_position_words(in.position_raw);
  a.slot = slot;
  e.type38_allocation = a;
}

// The evidence each member looks for: 38 and 129 the player, 32 a beacon,
// the turrets a baddie and then a base.
constexpr std::array<gfb::KindQuery, 1> T38_PLAYER_QUERY{{{3840, 0x1, 6}}};
constexpr std::array<gfb::KindQuery, 1> T38_BEACON_QUERY{{{3840, 0x100, 11}}};
constexpr std::array<gfb::KindQuery, 2> T38_TURRET_QUERIES{{{5120, 0x8, 7}, {5120, 0x20, 12}}};

std::span<const gfb::KindQuery> t38_queries(std::uint8_t slot) {
  // Slots 0 and 1 share the player query, and slots without a query get an empty span. The arrays
  // live as long as the program, so the spans stored in the profiles stay valid.
  if (slot < 2) return T38_PLAYER_QUERY;
  if (slot == 3) return T38_BEACON_QUERY;
  if (is_turret_slot(slot)) return T38_TURRET_QUERIES;
  return {};
}

gfb::GroundBirthProfile t38_birth_profile(std::uint8_t slot) {
  return {.entity_type = TYPE38_FAMILY_TYPES[slot],
          .slot = slot,
          .health = static_cast<std::int32_t>(TYPE38_HEALTH[slot]),
          .state_value = 0x6078801,
          .applies_state_policy = true,
          .prefix_checked = true,
          .spawn_index_required = false,
          .builds_kl_components = true,
          .limbs = TYPE38_LIMBS[slot],
          .speed_after_block = false,
          .candidate_list = true,
          .seeks_buildings = false,
          .choices = identifying_metadata(slot).choices,
          .selection_errors = false,
          .kind_queries = t38_queries(slot),
          .unreachable_rule = "internal error: entered unreachable code: authenticated Type38 rule list",
          .environment_flags = TYPE38_CONTACT_FLAGS[slot],
          .identity = identifying_metadata(slot),
          .publish = &publish_acquiring,
          .install_block = &t38_install_block,
          .has_block = &t38_has_block};
}

// Built once, on the first call, with the row index equal to the slot. The table is never changed
// or freed, so pointers to its rows may be kept.
const std::array<gfb::GroundBirthProfile, TYPE38_SLOTS>& t38_birth_profiles() {
  static const std::array<gfb::GroundBirthProfile, TYPE38_SLOTS> PROFILES = [] {
    std::array<gfb::GroundBirthProfile, TYPE38_SLOTS> rows{};
    for (std::uint8_t slot = 0; slot < TYPE38_SLOTS; ++slot) rows[slot] = t38_birth_profile(slot);
    return rows;
  }();
  return PROFILES;
}

}  // namespace

const gfb::GroundBirthProfile* birth_profile(std::uint32_t entity_type) {
  return gfb::find_birth_profile(t38_birth_profiles(), entity_type);
}

std::expected<Type38BirthOutcome, Type38Block> publish_authored_type38(const GroundConstructorInput& input,
                                                                       qel_formats::world_random::WorldRandom& random) {
  // An unknown type is refused before the metadata check, which needs a slot. Both refusals come
  // before the shared birth, so they draw nothing from `random`.
  const std::optional<std::uint8_t> slot = slot_of_type(input.entity_type);
  if (!slot) return std::unexpected(Type38Block::of(Type38Block::Kind::Identity));
  if (auto checked = authenticate_metadata(*slot, input.metadata); !checked) return std::unexpected(checked.error());
  return gfb::family_birth<Type38Block>(birth_profile(input.entity_type), true, input, random,
                                        gfb::shipped_furniture_search(), &gfb::same_block);
}

std::expected<Type38BirthOutcome, Type38Block> publish_birth(const GroundConstructorInput& input,
                                                             qel_formats::world_random::WorldRandom& random) {
  // The same birth with the authored flag off; the type and metadata checks made above are not
  // repeated here.
  return gfb::family_birth<Type38Block>(birth_profile(input.entity_type), false, input, random,
                                        gfb::shipped_furniture_search(), &gfb::same_block);
}

bool initializer_storage_authenticates(const entity::Entity& e) {
  // The slot comes from the allocation when there is one, otherwise from the entity type, so the
  // check also works before the allocation is installed.
  const std::optional<std::uint8_t> slot =
      e.type38_allocation ? std::optional<std::uint8_t>(e.type38_allocation->slot) : slot_of_type(e.entity_type);
  // Guards the index into `TYPE38_LIMBS` below.
  if (!slot || *slot >= TYPE38_SLOTS) return false;
  const auto* chain = e.sub_h_runtime.known_value();
  if (chain == nullptr) return false;
  // A chain known to be absent is right only for a turret. Any other member needs one with exactly
  // its slot's number of limbs, and an unknown chain has already failed.
  if (!chain->has_value()) return is_turret_slot(*slot);
  return !is_turret_slot(*slot) && (*chain)->nodes.size() == TYPE38_LIMBS[*slot];
}

}  // namespace qel_game::native_type38
