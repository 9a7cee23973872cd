#include "qel_game/families/type47_static_contact/static_contact.hpp"

#include <fmt/format.h>

#include <variant>

#include "qel_core/debug_form.hpp"
#include "qel_core/overloaded.hpp"

namespace qel_game::type47_static_contact {

namespace {

using qel_core::DebugStruct;
using qel_core::DebugVerbatim;

constexpr std::uint32_t PEER_OWNED_BIT = 1u << 31;
constexpr std::int64_t IMPACT_THRESHOLD = 1024;

std::array<std::uint16_t, 3> unsigned_words(const std::array<std::int16_t, 3>& w) {
  return {static_cast<std::uint16_t>(w[0]), static_cast<std::uint16_t>(w[1]), static_cast<std::uint16_t>(w[2])};
}

std::string words_text(const std::array<std::int16_t, 3>& w) { return fmt::format("[{}, {}, {}]", w[0], w[1], w[2]); }

// The gunner's standard death is published by its own family; a contact
// that would kill it is refused until that family answers here.
ngc::GroundDeathResult gunner_death_not_built(ngc::StaticContactDeathWorld&, entity::EntityManager&, std::uint32_t) {
  return std::unexpected(ngc::NativeStaticActorDeathBlock::runtime("type-47 standard death"));
}

}  // namespace

std::int32_t impact_damage(const std::array<std::int16_t, 3>& before, const std::array<std::int16_t, 3>& after,
                           std::uint16_t mass) {
  if (ngc::impact_energy_raw(before, after, mass) < IMPACT_THRESHOLD) return 0;
  return ngc::impact_damage_raw(before, after, mass);
}

std::uint8_t static_result_code(const std::optional<ngc::StaticDamageOutcome>& outcome) {
  namespace so = static_damage::static_outcome;
  if (!outcome) return static_code::NONE;
  return std::visit(qel_core::Overloaded{
                        [](const so::UnsupportedKind&) { return static_code::NONE; },
                        [](const so::NoDamage&) { return static_code::NO_DAMAGE; },
                        [](const so::ImmediateBurn&) { return static_code::BURNED; },
                        [](const so::ChanceRejected&) { return static_code::RESISTED; },
                        [](const so::BurnedIgnored&) { return static_code::FLAGGED; },
                        [](const so::BurnedKind10Transition&) { return static_code::KIND10_BURNED; },
                        [](const so::Duplicate&) { return static_code::REFUSED; },
                        [](const so::Started&) { return static_code::STARTED; },
                    },
                    *outcome);
}

std::string debug_text(const Type47StaticContactApplied& a) {
  std::string gunner = "None";
  if (a.gunner_damage) {
    gunner = fmt::format("Some({{ filtered_damage_raw: {}, damage_after_buffer_raw: {} }})",
                         a.gunner_damage->filtered_damage_raw, a.gunner_damage->damage_after_buffer_raw);
  }
  return DebugStruct("Type47StaticContactApplied")
      .field("cell", a.contact.cell_key())
      .field("damage", a.damage)
      .field("static_result", a.static_result)
      .field("static_damage", DebugVerbatim{a.static_damage ? static_damage::describe(*a.static_damage) : "None"})
      .field("gunner_result", a.gunner_result)
      .field("gunner_damage", DebugVerbatim{gunner})
      .field("position_before_raw", DebugVerbatim{words_text(a.position_before_raw)})
      .field("position_after_raw", DebugVerbatim{words_text(a.position_after_raw)})
      .field("velocity_before_raw", DebugVerbatim{words_text(a.velocity_before_raw)})
      .field("velocity_after_raw", DebugVerbatim{words_text(a.velocity_after_raw)})
      .finish();
}

std::expected<Type47StaticContactApplied, Type47StaticContactBlock> apply_contact(
    ngc::NativeContactWorld& world, std::uint32_t entity_id, bool variant, const ngc::StaticModelContact& contact,
    bool& committed) {
  entity::Entity* gunner = world.manager.find_entity(entity_id);
  if (gunner == nullptr) return std::unexpected(Type47StaticContactBlock::runtime("allocation"));

  // The response, written back on the raw grid: the first change.
  const ngc::StaticContactResponse moved = ngc::respond_to_static_contact(*gunner, contact);
  committed = true;
  Type47StaticContactApplied applied{.contact = contact,
                                     .position_before_raw = moved.position_before,
                                     .position_after_raw = moved.position_after,
                                     .velocity_before_raw = moved.velocity_before,
                                     .velocity_after_raw = moved.velocity_after};

  if ((gunner->state_flags.known_mask & PEER_OWNED_BIT) == 0) {
    return std::unexpected(Type47StaticContactBlock::runtime("post-response remote state"));
  }
  // A peer's gunner is pushed out, and neither damages nor is damaged here.
  if ((gunner->state_flags.value & PEER_OWNED_BIT) != 0) return applied;

  applied.damage = impact_damage(moved.velocity_before, moved.velocity_after, gunner->mass);
  if (applied.damage == 0) return applied;

  // The object first, then the gunner; a death the damage published is
  // registered either way.
  const ngc::NativeStaticContactHooks hooks{.publish_death = gunner_death_not_built,
                                            .entity_type = variant ? GUNNER_VARIANT_TYPE : GUNNER_TYPE};
  ngc::NativeGroundContactApplied delivered{.contact = contact,
                                            .velocity_before_raw = unsigned_words(moved.velocity_before),
                                            .velocity_after_raw = unsigned_words(moved.velocity_after)};
  std::optional<Type47StaticContactBlock> refused = ngc::deliver_contact_impact(world, entity_id, hooks, nullptr, delivered);
  applied.static_damage = delivered.static_damage;
  applied.static_result = static_result_code(delivered.static_damage);
  if (refused) return std::unexpected(std::move(*refused));
  applied.gunner_result = gunner_code::NO_DEATH;
  applied.gunner_damage = std::move(delivered.actor_damage);
  return applied;
}

}  // namespace qel_game::type47_static_contact
