#include "qel_game/world_fx/surface_transition.hpp"

#include "qel_game/world_fx/particle_descriptors.hpp"

namespace qel_game::world_fx {

namespace {

constexpr std::uint32_t TRANSITION_COLLISION = 0x442420;
constexpr std::uint8_t SPLASH_FORM = 73;

// The form a falling projectile takes on a surface; 0 for any other class.
std::uint8_t surface_form(std::uint8_t particle_class) {
  switch (particle_class) {
    case 52:
    case 53:
      return 74;
    case 68:
    case 69:
      return 76;
    case 87:
      return 88;
    default:
      return 0;
  }
}

// The class a selector turns a particle into: its form, or the splash on
// water; none where the particle just ends (selector 7 or above 12).
std::optional<std::uint8_t> form_for(std::uint8_t selector, std::uint8_t form) {
  if (selector > 12 || selector == DEEP_SELECTOR) return std::nullopt;
  return selector == WATER_SELECTOR ? SPLASH_FORM : form;
}

// Sets the copy on the surface and changes the slot's particle into `form`.
bool change_form(WorldFx& fx, SlotIndex slot, WorldParticle& p, std::int16_t surface_raw, std::uint8_t form) {
  p.position[1] = static_cast<float>(surface_raw) / 256.0f;
  if (!fx.pool.transition_class_in_place(slot, p, form)) return false;
  p = *fx.pool.live(slot);
  return true;
}

}  // namespace

bool dispatch_projectile_surface_collision(WorldFx& fx, SlotIndex slot, WorldParticle& p,
                                           const TerrainCollisionContext& terrain, const BirthContext& context,
                                           const std::optional<CurrentEmitter>& emitter) {
  const std::uint8_t form = surface_form(p.particle_class);
  if (form == 0) return false;
  if (const auto water = water_entry_contact(p, terrain, context.wave_clock)) {
    const auto next = form_for(water->selector, form);
    if (!next || !change_form(fx, slot, p, water->surface_raw, *next)) return false;
  }
  const auto ground = ground_contact(p, terrain);
  if (!ground) return true;
  const particle_descriptors::ParticleClass* row = particle_descriptors::find_class(p.particle_class);
  if (row != nullptr && row->mode == 3 && row->collision == TRANSITION_COLLISION) {
    const auto next = form_for(ground->selector, form);
    return next && change_form(fx, slot, p, ground->surface_raw, *next);
  }
  // A particle that is already a splash or dust form.
  if (ground->selector == DEEP_SELECTOR || ground->selector == 9) {
    const std::optional<float> water = context_water_level(context, false);
    const float h = static_cast<float>(ground->surface_raw) / 256.0f;
    const CurrentEmitter owner = emitter.value_or(CurrentEmitter{});
    const std::uint32_t owned = owner.tag & 1;
    std::array<std::int32_t, 3> velocity{0, 200, 0};
    SpawnRecord dust = class_spawn_record(
        water && *water >= h ? particle_descriptors::class_id::WET_DUST : particle_descriptors::class_id::DRY_DUST,
        velocity, owned, owner.payload);
    dust.tag_present = 1;
    dust.tag = owned != 0 ? static_cast<std::uint8_t>(owner.tag_word) : std::uint8_t{0};
    dust.remote = p.remote;
    fx.materialize_particle_spawn_with_birth_context({p.position[0], h, p.position[2]}, dust, context);
    return false;
  }
  if (ground->selector >= 11) return false;
  return change_form(fx, slot, p, ground->surface_raw, SPLASH_FORM);
}

}  // namespace qel_game::world_fx
