/*
 * Each method gives a fixed neutral answer and ignores its arguments, so no entity, manager or
 * effect state changes through these rules. No method calls another and the class has no fields,
 * so overriding one step leaves the rest as they are. Mind what an empty optional means: for a
 * lookup it says there is nothing, but for a craft step it would mean success, since there the
 * string is the refusal.
 */
#pragma once

// Peer-body rules that take nothing: no copy's allocation holds, no type has
// a record, no body has mass or damage, and every craft step is refused
// with "not applicable". Tests derive from it to answer the few steps they
// need. Header only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qel_game/hits/playing_hits/peer_routes.hpp"

namespace testkit {

// Left open for derivation, with the base class's types shortened so that overrides in a derived
// double read more easily.
class NoPeerBodyRules : public qel_game::playing_hits::PeerBodyRules {
 public:
  using Entity = qel_game::entity::Entity;
  using WorldFx = qel_game::world_fx::WorldFx;

  bool copy_allocation_holds(const Entity&, std::uint64_t) const override { return false; }
  std::optional<qel_game::playing_hits::TypeHitRecord> type_record(std::uint32_t) const override {
    return std::nullopt;
  }
  std::optional<qel_game::playing_hits::PrefixResult> model_switch_prefix(Entity&, std::uint8_t) override {
    return std::nullopt;
  }
  // Leaves the entity unmarked, so a test that checks marks must override this.
  void mark_hit(Entity&, std::uint32_t) override {}
  std::uint32_t style_index(const Entity&) const override { return 0; }
  qel_game::playing_hits::CallbackPolicy callback_policy(const Entity&, std::uint8_t) const override {
    return qel_game::playing_hits::CallbackPolicy::NoSlot;
  }
  // The filled string is what refuses the step; a derived class accepts it by returning nullopt.
  std::optional<std::string> publish_dying(Entity&) override { return "not applicable"; }
  std::optional<std::string> reselect(Entity&, std::uint32_t, WorldFx&) override { return "not applicable"; }
  qel_game::playing_hits::ReactionResult apply_impact_reaction(const qel_game::playing_hits::ReactionBody&,
                                                               std::uint32_t, std::int32_t,
                                                               const std::array<std::int16_t, 3>&, WorldFx&) override {
    // Only the code is named; the other members of the result keep their defaults.
    return {.code = qel_game::playing_hits::ReactionResult::ZERO_MASS};
  }
  qel_game::playing_hits::CraftDamage apply_craft_damage(qel_game::entity::EntityManager&, WorldFx&,
                                                         const qel_game::world_fx::DamageDeliveryRecord&,
                                                         std::uint32_t) override {
    return std::string("not applicable");
  }
  std::optional<std::int32_t> filtered_damage(const Entity&, const qel_game::damage::DamagePacket&) const override {
    return std::nullopt;
  }
  std::optional<std::uint32_t> held_damage_modifier(const Entity&) const override { return std::nullopt; }
  std::variant<std::string, std::optional<qel_game::world_fx::PrimaryHitCapability>> accepted_hit_follow_up(
      const Entity&) const override {
    // Converts to the variant's second alternative, so this reads as no follow-up and not as an
    // error text.
    return std::nullopt;
  }
};

}  // namespace testkit
