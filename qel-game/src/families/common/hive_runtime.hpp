#pragma once

// The store's hive rules: a dying hive's mouth swallows the bodies that sink
// into it, a wrecked authored hive sucks the player craft towards its mouth,
// pair contacts between a live hive and a body either consume the body or
// weigh an impact on the hive, and each frame an authored hive component
// grows and may play its ambient cue. The mouth and the component are the
// hive's own fields (`Entity::hive`); what the hive's type says of its cue
// and its impacts, and the checks of its live component, come through
// `HiveTypeRules`.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::entity::hive_runtime {

inline constexpr std::uint32_t HIVE_TYPE = 67;

struct MouthPoint {
  std::uint16_t tag = 2;  // 0: present
  std::array<std::int16_t, 3> raw{};
  bool present() const { return tag == 0; }
  friend constexpr bool operator==(const MouthPoint&, const MouthPoint&) = default;
};

MouthPoint mouth_point(const HiveRecord& hive);
// The mouth is open: its flag is known and set.
bool mouth_open(const HiveRecord& hive);

// The ambient cue policy of a hive type.
struct CuePolicy {
  std::uint8_t tag = 2;                       // 2: not known; odd: not usable
  std::array<std::uint32_t, 2> periods_us{};  // healthy, damaged
  std::array<std::uint16_t, 3> sounds{};      // healthy, healthy alternative, damaged
  std::int32_t health = 0;                    // half of it is the damaged threshold
};

// What a hive type says of the bodies that strike it.
struct HiveImpactRow {
  bool impactable = false;
  std::array<std::uint8_t, 6> inputs{};
};

// The weighing of an impact: kind 6 accepts it (with the hit point and
// whether the mouth is triggered); any other kind refuses it.
struct HiveImpactOutcome {
  static constexpr std::uint32_t ACCEPTED = 6;
  std::uint32_t kind = 0;
  std::array<std::int16_t, 3> hit_point_raw{};
  bool mouth_trigger = false;
  friend constexpr bool operator==(const HiveImpactOutcome&, const HiveImpactOutcome&) = default;
};

struct HiveImpactInputs {
  std::uint64_t hive_position_raw = 0;
  std::array<std::uint8_t, 6> impact{};
  std::uint64_t body_position_raw = 0;
  std::uint64_t body_velocity_raw = 0;
  std::uint16_t body_mass = 0;
};

class HiveTypeRules {
 public:
  virtual ~HiveTypeRules() = default;
  // None: not known (the type is outside the metadata table).
  virtual std::optional<CuePolicy> cue_policy(std::uint32_t entity_type) const = 0;
  virtual std::optional<HiveImpactRow> impact_row(std::uint32_t entity_type) const = 0;
  // The hive's live component still runs the task its behaviour was built with.
  virtual bool live_component_authenticates(const Entity& hive, const EntityTypeRuntimeMetadata* row) const = 0;
  virtual HiveImpactOutcome evaluate_hive_impact(const HiveImpactInputs& inputs) const = 0;
};

// The rules the running game has so far: no hive type's cue policy or
// impact row is read from its data yet, so the cue is reported unresolved
// and no hive takes impacts; a live component passes the hive's own check.
class ShippedHiveTypeRules final : public HiveTypeRules {
 public:
  std::optional<CuePolicy> cue_policy(std::uint32_t) const override { return std::nullopt; }
  std::optional<HiveImpactRow> impact_row(std::uint32_t) const override { return std::nullopt; }
  bool live_component_authenticates(const Entity& hive, const EntityTypeRuntimeMetadata*) const override;
  HiveImpactOutcome evaluate_hive_impact(const HiveImpactInputs&) const override { return {}; }
};

struct SwallowEntry {
  bool swallowed = true;  // false only for the possessed body
  std::uint32_t body_id = 0;
  // The body carries the removal mark: only such a body may be retired from
  // its owner; one whose mark could not be written waits for a later frame.
  bool marked = false;
  friend constexpr bool operator==(const SwallowEntry&, const SwallowEntry&) = default;
};

// Whether a body at `body_raw` is within the mouth's swallow: the octagonal
// distance below 8000, more than 32 raw units below the mouth, dx² + dz² below 0x24000.
bool within_swallow(const MouthPoint& mouth, std::uint64_t body_raw);

std::vector<SwallowEntry> apply_hive_mouth_swallows(EntityManager& store, bool possession_active,
                                                    std::uint32_t possessed_id);

// The pull of a wreck's mouth on a body; none when it is out of reach.
std::optional<std::array<std::int16_t, 3>> apply_fun_0041beb0_wreck_suction(std::uint32_t elapsed_us,
                                                                            const MouthPoint& mouth,
                                                                            std::uint64_t body_raw,
                                                                            std::array<std::int16_t, 3> velocity_raw);

// True when the player craft touched a wreck's mouth.
bool apply_authored_hive_wreck_player_contacts(EntityManager& store, std::uint32_t elapsed_us, bool contacts_tested);

// What a pair contact between a live hive and a body came to.
struct LiveHivePairOutcome {
  enum Kind : std::uint32_t {
    HiveMissing = 0,
    BodyMissing = 1,
    HiveComponentUnauthenticated = 2,
    HiveNotImpactable = 3,
    MouthStateUnresolved = 4,
    Accepted = 6,
  };
  // Any other kind: the impact's refusal, passed through with `impact`.
  std::uint32_t kind = Accepted;
  std::uint32_t entity_id = 0;                     // the missing or refusing hive or body
  std::optional<std::uint64_t> consumed_raw;       // a consumed body's raw position
  std::optional<HiveImpactOutcome> impact;         // absent when the body is no impactor
  friend constexpr bool operator==(const LiveHivePairOutcome&, const LiveHivePairOutcome&) = default;
};

// The hive takes in a carriable body (capability bit 10 or 11): the body
// gets the removal mark; the caller queues the cargo-transfer particle from
// the position returned.
LiveHivePairOutcome consume_live_hive_pair_body(EntityManager& store, const HiveTypeRules& rules,
                                                std::uint32_t hive_id, std::uint32_t body_id);
// A hive counterpart (capability bit 13, not carriable) strikes the hive.
LiveHivePairOutcome apply_live_hive_pair_impact(EntityManager& store, const HiveTypeRules& rules,
                                                std::uint32_t hive_id, std::uint32_t body_id);

// Growth and the ambient cue; an unresolved cue is reported on standard
// error once per run through `reported`.
void finish_authored_hive_component(EntityManager& store, const HiveTypeRules& rules, std::uint32_t hive_id,
                                    std::uint32_t elapsed_us, bool suppressed, world_fx::WorldFx& fx,
                                    std::set<std::string>& reported);

}  // namespace qel_game::entity::hive_runtime
