/*
 * Answers the scheduler's weapon calls by handing them to the weapon family's own functions and
 * translating the results into the block types the scheduler expects. Most calls hold no logic
 * beyond that translation; the exploding death and the body basis do more. One shared object
 * serves the callers, and its buffers are reused from call to call, so results that view them are
 * short-lived.
 */
#include "qel_game/families/native_entity_weapons/services.hpp"

#include "qel_game/families/common/class49_terminal.hpp"
#include "qel_game/families/native_entity_weapons/identity.hpp"
#include "qel_game/families/native_entity_weapons/mine.hpp"
#include "qel_game/population/environment.hpp"

namespace qel_game::native_entity_weapons {

namespace {

namespace sched = specialized_actor_task_production;

}  // namespace

bool ShippedNativeWeaponServices::owner_authenticates(const NativeEntityWeaponOwner& owner,
                                                      const entity::EntityManager& store) const {
  return native_entity_weapons::owner_authenticates(owner, store);
}

// The sense is turned round here: an empty result means the metadata passed, and a value is the
// reason to stop.
std::optional<sched::EntityWeaponBlock> ShippedNativeWeaponServices::metadata_block(
    EntityWeaponKind kind, const entity::EntityTypeRuntimeMetadata& row) const {
  if (weapon_metadata_authenticates(kind, row)) return std::nullopt;
  return sched::EntityWeaponBlock::of(sched::EntityWeaponBlock::Kind::Metadata);
}

std::optional<std::uint32_t> ShippedNativeWeaponServices::body_physics_flags(
    const entity::EntityTypeRuntimeMetadata& row) const {
  // A type without an initializer gives no answer at all, which a caller can tell apart from flags
  // that are all 0.
  if (!row.initializer) return std::nullopt;
  return row.initializer->state_policy;
}

std::expected<common_mover::environment::CommonWindDrag, std::string_view>
ShippedNativeWeaponServices::level_wind_drag(const resource_cache::ResourceCache&) const {
  // A default value is a valid answer and no error, so callers of this form cannot tell calm air
  // from a store they left out.
  return common_mover::environment::CommonWindDrag{};
}

std::expected<common_mover::environment::CommonWindDrag, std::string_view>
ShippedNativeWeaponServices::level_wind_drag(const resource_cache::ResourceCache&,
                                             const entity::EntityManager& store) const {
  return entity::level_wind_drag(store.environment);
}

std::expected<std::optional<nw::GuidedMissileInputs>, sched::EntityWeaponBlock>
ShippedNativeWeaponServices::guided_missile_inputs(const entity::EntityManager& store, std::uint32_t entity_id) const {
  // The result views this object's buffers, so it must be used up before inputs are asked for
  // another missile. The buffers are mutable because the call itself is const.
  auto inputs = native_entity_weapons::guided_missile_inputs(store, entity_id, guided_buffers_);
  if (!inputs) return std::unexpected(inputs.error());
  return std::optional<nw::GuidedMissileInputs>(*inputs);
}

std::expected<void, sched::NativeWeaponProductionBlock> ShippedNativeWeaponServices::tick_entity_weapon(
    nw::EntityWeaponCallback& call, nw::EntityWeaponCallbackFlags& flags, std::uint32_t& trail_attempts) {
  // The scratch space belongs to this object and is lent to each tick in turn.
  return native_entity_weapons::tick_entity_weapon(call, flags, trail_attempts, scratch_);
}

std::optional<sched::Class49TerminalBlock> ShippedNativeWeaponServices::run_class49_standard_death(
    nw::Class49TerminalWorld& world, std::uint32_t entity_id) {
  // All three pointers are dereferenced below, so they are checked together before anything is
  // changed. The player is optional and falls back to a default one.
  if (world.scheduler == nullptr || world.families == nullptr || world.static_damage == nullptr) {
    return sched::Class49TerminalBlock{{"the weapon's death has no scheduler to run in"}};
  }
  // The pass lends the cache read-only; the explosion's burns change the
  // terrain objects it holds, and the cache the run owns is a mutable one.
  auto died = class49_terminal::run_class49_standard_death(
      {.pending_calls = {},
       .store = world.store,
       .cache = const_cast<resource_cache::ResourceCache&>(world.resource_cache),
       .world_fx = world.world_fx,
       .static_damage = *world.static_damage,
       .time = world.tick,
       .form = class49_terminal::Class49PlayingForm{.scheduler = *world.scheduler,
                                                     .families = *world.families,
                                                     .live = nullptr,
                                                     .player = world.player.value_or(sched::PassPlayerWorld{})}},
      entity_id);
  // The error is flattened to text, since the scheduler's block carries a message and not the
  // original error type.
  if (!died) return sched::Class49TerminalBlock{{class49_terminal::debug_text(died.error())}};
  return std::nullopt;
}

std::expected<void, sched::EntityWeaponBlock> ShippedNativeWeaponServices::arm_mine(entity::Entity& mine) {
  return native_entity_weapons::arm_mine(mine);
}

// Heading is kept in radians and must become an angle word, while the attitude already packs two:
// 0x12340056 gives 0x0056 and then 0x1234.
void ShippedNativeWeaponServices::publish_post_task_body_basis(entity::Entity& body) {
  body.body_basis = hover::HoverBasis::from_angle_words(hover::heading_word_from_radians(body.heading),
                                                        static_cast<std::uint16_t>(body.attitude),
                                                        static_cast<std::uint16_t>(body.attitude >> 16));
  // The basis and a zero matrix belong together: the static contact check refuses a weapon whose
  // matrix is not 0 or whose basis is missing.
  body.physical_body_matrix = 0;
}

// The object is built on the first call and lives until the program ends, so the reference can be
// kept. Buffers inside it are shared by whoever holds that reference.
ShippedNativeWeaponServices& shipped_native_weapon_services() {
  static ShippedNativeWeaponServices services;
  return services;
}

}  // namespace qel_game::native_entity_weapons
