#pragma once

// What ties active-pair snapshots back to the entity store: whether an entity
// still matches its snapshot, writing a snapshot into its entity, whether the
// player's hold modifier has live bodies to pass a hit on to, and the pair
// behaviour of the Main Base's conversion of people.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/active_pair.hpp"
#include "qel_game/families/common/native_actor_descriptor_contact.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::entity_pair_callbacks {

using active_pair::ActivePairBody;

// Same id, raw position, raw velocity, mass, collision runtime state and
// model as the snapshot; the state word is not compared.
bool entity_matches_active_pair_body(const entity::Entity& entity, const ActivePairBody& body);

// Writes the snapshot's position, velocity, collision runtime state and state
// word into the entity; its id, mass and models stay.
void apply_active_pair_body(entity::Entity& entity, const ActivePairBody& body);
// The parts of a snapshot the commit writes separately.
void apply_active_pair_position(entity::Entity& entity, const std::array<std::int16_t, 3>& position_raw);
void apply_active_pair_velocity(entity::Entity& entity, const std::array<std::int16_t, 3>& velocity_raw);
void apply_active_pair_runtime(entity::Entity& entity, const ActivePairBody& body);

// True when the player holds no living body, false when it holds one,
// nothing when that cannot be told (no player, or a held body whose state is
// not fully known).
std::optional<bool> player_pair_damage_modifier_context_empty(const entity::EntityManager& store);

// The Main Base's conversion of a person that touches it.
struct MainBaseConversionRequest {
  bool refused = false;
  std::uint8_t conversion_index = 0;  // 1 to 6
  enum class Presence : std::uint8_t { Unresolved, Absent, Present };
  Presence person = Presence::Unresolved;
  std::uint32_t person_id = 0;
  std::uint32_t state_value = 0;  // masked to bits 31 and 14
  std::uint32_t capability_flags = 0;
  std::array<std::uint16_t, 3> position_raw{};
  std::uint32_t handed_through = 0;
};
struct MainBaseTaggedEffect {
  std::uint8_t tag = 0;
  std::uint32_t value = 0;  // tag 0: the flag; 5: the person's id; 6: the handed-through value
  std::array<std::uint16_t, 3> position_raw{};  // tag 6
  std::uint32_t converted_type = 0;             // tag 6
  friend constexpr bool operator==(const MainBaseTaggedEffect&, const MainBaseTaggedEffect&) = default;
};
struct MainBaseConversion {
  enum class Kind : std::uint8_t { Unresolved, Refused, Planned };
  Kind kind = Kind::Planned;
  std::vector<MainBaseTaggedEffect> effects{};  // the behaviour return is Null
};
MainBaseConversion plan_main_base_conversion(const MainBaseConversionRequest& request);
// The entity type a conversion index makes (0 outside 1 to 6).
std::uint32_t main_base_converted_type(std::uint8_t conversion_index);

// --- the pair behaviour of one member --------------------------------------

// A pair hit one behaviour deals: a damage packet of one part, the source's
// type and id.
struct PairDamageRequest {
  std::int32_t channel = 0;
  std::int32_t amount = 0;
  std::uint32_t source_type = 0;
  std::uint32_t source_id = 0;
  friend constexpr bool operator==(const PairDamageRequest&, const PairDamageRequest&) = default;
};

// Where a behaviour's pair damage goes: the damage routes of the target's
// family (any target, or the player and the native actors). A text is the
// route's refusal.
class PairDamageRoutes {
 public:
  virtual ~PairDamageRoutes() = default;
  virtual std::optional<std::string> apply_pair_checked_damage(std::uint32_t target,
                                                               const PairDamageRequest& request) = 0;
  virtual std::optional<std::string> apply_native_pair_checked_damage(std::uint32_t target,
                                                                      const PairDamageRequest& request) = 0;
};

// Why a behaviour could not run.
struct PairBehaviorBlock {
  enum class Kind : std::uint8_t { Runtime, UnresolvedBehavior, UnsupportedBehavior, Damage };
  Kind kind = Kind::Runtime;
  std::string text{};            // Runtime, Damage
  std::uint32_t entity_id = 0;   // the owner
  std::uint32_t entity_type = 0; // UnresolvedBehavior
  std::uint32_t style = 0;       // UnsupportedBehavior
  friend bool operator==(const PairBehaviorBlock&, const PairBehaviorBlock&) = default;
};

// The behaviour's result kind: 0 nothing, 1 capture, 2 power-up, 3 remote
// beam, 4 defender ball.
struct PairBehaviorResult {
  std::uint8_t kind = 0;
  friend constexpr bool operator==(const PairBehaviorResult&, const PairBehaviorResult&) = default;
};

struct PairBehaviorContext {
  const entity::EntityManager& store;
  PairDamageRoutes& damage;
  bool& committed;
  std::optional<std::uint32_t> possession_controller{};
  std::optional<std::uint32_t> possession_body{};
};

// The pair behaviour of `owner` against `other`, by its active style's pair
// routine. Routines whose families are not built are unsupported.
std::expected<PairBehaviorResult, PairBehaviorBlock> behavior(PairBehaviorContext& context, std::uint32_t owner,
                                                             std::uint32_t other);

// --- the descriptor slots of one member ----------------------------------------

// A descriptor slot's part in a touching pair: answer 0 when the slot has no
// descriptor contact, 1 when the other lies behind the owner's half-space (the
// detail is then the low byte of the other's id), 2 when the slot's contact
// plan was committed (the detail is the number of world draws it made).
struct PairComponentResult {
  std::uint8_t answer = 0;
  std::uint8_t detail = 0;
  friend constexpr bool operator==(const PairComponentResult&, const PairComponentResult&) = default;
};

// The owner's side of its descriptor contacts: its raw position, heading
// word, second attitude word and the forward axis of its body basis as the
// half-space's normal. None while the basis is not published from its angles.
std::optional<native_actor_descriptor_contact::DescriptorBodyBasis> component_body_basis(const entity::Entity& e);

struct PairComponentContext {
  entity::EntityManager& store;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  qel_formats::world_random::WorldRandom& random;  // the world's generator, for the plan's draws
  bool& committed;
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families =
      specialized_actor_task_production::shipped_family_table();
  // The pair's owner answers from its hold, while nothing the pair did since
  // has written the store or the owners (null: each owner is asked afresh).
  // Once `committed` is set they are no longer asked.
  native_actor_descriptor_contact::PairContactOwnerAnswers* owners = nullptr;
};

// The owner's descriptor slot `slot` (0 to 2) against the other member. A
// text is the reason the slot's contact could not go on.
std::expected<PairComponentResult, std::string> component(PairComponentContext& context, std::uint32_t owner,
                                                          std::uint32_t other, std::uint8_t slot);

// The answer of the owner's slot `slot` when the slot holds no task, which
// `component` gives without asking anything of the scheduler: 0 with the low
// byte of the other's id. None when the slot holds a task.
std::optional<PairComponentResult> component_of_empty_slot(const entity::Entity& owner, std::uint32_t other,
                                                           std::uint8_t slot);

// The pair routines the behaviour step knows by name.
namespace pair_routine {
inline constexpr std::uint32_t BOULDER = 0x40C730;
inline constexpr std::uint32_t DEFENDER_BALL = 0x40C800;
inline constexpr std::uint32_t CAPTURE = 0x40C910;
inline constexpr std::uint32_t CAPTURE_DELIVERY = 0x40D0B0;
inline constexpr std::uint32_t HIVE = 0x4259F0;
inline constexpr std::uint32_t MOBBING = 0x40CF00;
inline constexpr std::uint32_t POWER_UP = 0x425AF0;
inline constexpr std::uint32_t CARRIABLE_A_GUARD = 0x425850;
inline constexpr std::uint32_t CARRIABLE_B_GUARD = 0x4258A0;
}  // namespace pair_routine

// A type-63 actor whose primary task is its defender ball.
bool is_native_defender_ball(const entity::Entity& e);

// The style identity a behaviour is reported with: 0 without a context,
// 0x4C74F8 without an active style.
std::uint32_t pair_style_identity(const entity::Entity& e);

}  // namespace qel_game::entity_pair_callbacks
