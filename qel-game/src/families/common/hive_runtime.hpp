#pragma once

// The store's hive rules: a dying hive's mouth swallows the bodies that sink
// into it, a wrecked authored hive sucks the player craft towards its mouth,
// and each frame an authored hive component grows and may play its ambient
// cue. The hive's mouth and component are read through `HiveFieldSource`,
// which the hive's construction fills; a store without it has no mouths.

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

struct MouthPoint {
  std::uint16_t tag = 2;  // 0: present
  std::array<std::int16_t, 3> raw{};
  bool present() const { return tag == 0; }
  friend constexpr bool operator==(const MouthPoint&, const MouthPoint&) = default;
};

struct PairExclusion {
  bool set = false;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const PairExclusion&, const PairExclusion&) = default;
};

struct HiveComponent {
  std::optional<std::array<PairExclusion, 2>> exclusions;  // present with the component's pair record
  std::int32_t strength = 0;
  std::uint16_t growth = 0;  // 0 to 0xD000
  std::uint8_t cue_enabled = 0;
  std::uint8_t growth_enabled = 0;
  std::uint8_t growth_armed = 0;
  std::uint8_t wreck_armed = 0;
  friend constexpr bool operator==(const HiveComponent&, const HiveComponent&) = default;
};

// The ambient cue policy of a hive type.
struct CuePolicy {
  std::uint8_t tag = 2;  // 2: not known; odd: not usable
  std::array<std::uint32_t, 2> periods_us{};  // healthy, damaged
  std::array<std::uint16_t, 3> sounds{};      // healthy, healthy alternative, damaged
  std::int32_t health = 0;                    // half of it is the damaged threshold
};

struct HiveFields {
  MouthPoint mouth;
  std::uint8_t mouth_active = 2;  // 2: not known; bit 0: active
  bool mouth_triggered = false;
  std::optional<HiveComponent> component;
  bool active() const { return mouth_active != 2 && (mouth_active & 1) != 0; }
};

class HiveFieldSource {
 public:
  virtual ~HiveFieldSource() = default;
  virtual HiveFields* hive_fields(std::uint32_t entity_id) = 0;
  virtual std::optional<CuePolicy> cue_policy(std::uint32_t entity_type) const = 0;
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

std::vector<SwallowEntry> apply_hive_mouth_swallows(EntityManager& store, HiveFieldSource& hives,
                                                    bool possession_active, std::uint32_t possessed_id);

// The pull of a wreck's mouth on a body; none when it is out of reach.
std::optional<std::array<std::int16_t, 3>> apply_fun_0041beb0_wreck_suction(std::uint32_t elapsed_us,
                                                                            const MouthPoint& mouth,
                                                                            std::uint64_t body_raw,
                                                                            std::array<std::int16_t, 3> velocity_raw);

bool apply_authored_hive_wreck_player_contacts(EntityManager& store, HiveFieldSource& hives, std::uint32_t elapsed_us,
                                               bool contacts_tested);

// Growth and the ambient cue; an unresolved cue is reported on standard
// error once per run through `reported`.
void finish_authored_hive_component(EntityManager& store, HiveFieldSource& hives, std::uint32_t hive_id,
                                    std::uint32_t elapsed_us, bool suppressed, world_fx::WorldFx& fx,
                                    std::set<std::string>& reported);

}  // namespace qel_game::entity::hive_runtime
