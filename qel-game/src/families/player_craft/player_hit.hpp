#pragma once

// Every damaging hit on the player craft, as one transaction: the prepare
// plans the hit against the craft's profile, modifier, buffer and health and
// changes nothing; the commit applies the plan, and a lethal one runs on into
// the craft's dying. Hits on a craft that holds a Defender Ball go to the
// ball; Defender Drones take them beside the craft.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/player_craft/player_dying.hpp"
#include "qel_game/hits/damage.hpp"

namespace qel_game::player_hit {

// The damage modifier that passes a hit on to the held bodies.
inline constexpr std::uint32_t HOLD_WALK_MODIFIER = 0x4484A0;

namespace delivery {
inline constexpr std::uint8_t CHECKED = 0;   // the craft must take checked damage
inline constexpr std::uint8_t PROFILED = 1;  // no eligibility test
inline constexpr std::uint8_t DIRECT = 2;    // and above: `direct_amount`
}  // namespace delivery

struct PlayerHitRequest {
  std::uint8_t delivery = delivery::CHECKED;
  std::uint8_t network_tag = 0;
  std::uint16_t direct_amount = 0;
  std::uint32_t target_id = 0;
  damage::DamagePacket packet{};
  std::uint32_t source_type = 0;  // 46: the player's own craft
  std::uint32_t source_id = 0;
  std::uint16_t ratio_numerator = 0;
  std::uint16_t ratio_denominator = 0;  // 0: no scaling
};

struct DamageDeliveryRecord {
  damage::DamagePacket packet{};
  std::uint32_t source_type = 0;
  std::uint32_t source_id = 0;
  friend bool operator==(const DamageDeliveryRecord&, const DamageDeliveryRecord&) = default;
};

// The held bodies a hit goes to: the hit-ready drones in hold order, or one ball.
struct PlayerHoldWalk {
  enum class Kind : std::uint8_t { Zezuvuvs, DefenderBall };
  Kind kind = Kind::Zezuvuvs;
  std::vector<std::uint32_t> ids{};
  DamageDeliveryRecord delivery{};
  friend bool operator==(const PlayerHoldWalk&, const PlayerHoldWalk&) = default;
};

struct PlayerDamagePlan {
  enum class Kind : std::uint8_t { NotPlayer, Ineligible, FilteredOut, AlreadyDying, Apply };
  Kind kind = Kind::NotPlayer;
  std::optional<PlayerHoldWalk> hold_walk{};
  bool hold_walk_modifier = false;
  std::int32_t damage = 0;  // to the craft
  std::optional<PlayerDyingPlan> dying{};
  std::size_t entity_index = 0;
  std::optional<std::uint16_t> generic_hit_sound{};
  std::optional<std::uint16_t> death_sound{};
  std::int32_t requested_damage_raw = 0;
  std::int32_t health_before_raw = 0;
  std::int32_t health_after_subtraction_raw = 0;
  std::int32_t pre_health_buffer_before_raw = 0;
  std::int32_t pre_health_buffer_after_raw = 0;
  std::int32_t damage_after_buffer_raw = 0;
  std::uint8_t stage = 0;  // 1 survived, 2 lethal
  std::uint32_t source_type = 0;
  bool packet_delivery = false;
  std::uint8_t network_tag = 0;
  std::uint64_t position_raw = 0;
  bool player_kill = false;
};

struct PlayerCheckedDamageOutcome {
  enum class Kind : std::uint8_t { Blocked, NotPlayer, Ineligible, FilteredOut, Applied };
  Kind kind = Kind::NotPlayer;
  std::optional<PlayerCheckedDamageBlock> block{};
  std::optional<std::uint16_t> generic_hit_sound{};
  std::optional<std::uint16_t> death_sound{};
  std::int32_t requested_damage_raw = 0;
  std::uint64_t position_raw = 0;
  bool dying = false;
};

// What the held bodies' own damage and deaths go through (their families').
class HoldBodyHits {
 public:
  virtual ~HoldBodyHits() = default;
  // true: applied; false: not applied; a text: the hit stopped.
  virtual std::expected<bool, std::string> apply_hold_body_checked_damage(entity::EntityManager& store,
                                                                          std::uint32_t body_id,
                                                                          const DamageDeliveryRecord& delivery,
                                                                          PlayerHitContext& context) = 0;
  // Whether a held body of `type` and behaviour class `class_id` can take a hit.
  virtual bool hold_body_hit_ready(const entity::Entity& body, std::uint32_t type, std::uint32_t class_id) const = 0;
};

// The dying model choice of a hit: 1 the infected model, 2 the plain one,
// 3 (or 0) as the craft's infected-model bit says.
inline constexpr std::uint8_t FOLLOW_INFECTED_BIT = 3;

std::expected<std::optional<PlayerHoldWalk>, PlayerCheckedDamageBlock> plan_player_hold_walk(
    const entity::EntityManager& store, const HoldBodyHits& holds);

std::expected<PlayerDamagePlan, PlayerCheckedDamageBlock> prepare_player_checked_damage(
    const entity::EntityManager& store, const PlayerHitRequest& request, const PlayerHullState& hull,
    std::uint8_t dying_model_choice, const DyingModelSource& models, const HoldBodyHits& holds,
    std::optional<LevelTerrain> terrain);

PlayerCheckedDamageOutcome commit_player_checked_damage(entity::EntityManager& store, const PlayerDamagePlan& plan,
                                                        PlayerHitContext& context, HoldBodyHits& holds);

void hit_hold_ball(entity::EntityManager& store, const PlayerHoldWalk& walk, PlayerHitContext& context,
                   HoldBodyHits& holds);

// Prepare with choice 3, then commit; a block comes back unchanged.
PlayerCheckedDamageOutcome apply_player_checked_damage(entity::EntityManager& store, const PlayerHitRequest& request,
                                                       PlayerHitContext& context, const DyingModelSource& models,
                                                       HoldBodyHits& holds);

// --- the craft's knock-back -----------------------------------------------------

// Why the craft's knock-back was skipped.
enum class ImpactReactionBlock : std::uint8_t { Unresolved, NetworkRequest, ZeroMass };

struct PlayerImpactOutcome {
  enum class Kind : std::uint8_t { NotPlayer, Skipped, Done };
  Kind kind = Kind::NotPlayer;
  ImpactReactionBlock skipped = ImpactReactionBlock::Unresolved;  // Skipped
  impact_reaction::ImpactReactionOutcome reaction{};               // Done
};

// The craft's knock-back of `knock` along `direction` (packed x, y, z words):
// its velocity, heading and attitude, read from the craft and written back.
PlayerImpactOutcome apply_player_impact_reaction_raw(entity::EntityManager& store, std::uint32_t entity_id,
                                                     std::int32_t knock, std::uint64_t direction,
                                                     world_fx::WorldFx& fx);
// The same with the knock of a packet: its amounts on channels 1 and 2.
PlayerImpactOutcome apply_fun_00411250_player_impact_reaction(entity::EntityManager& store, std::uint32_t entity_id,
                                                              const damage::DamagePacket& packet,
                                                              std::uint64_t direction, world_fx::WorldFx& fx);

}  // namespace qel_game::player_hit
