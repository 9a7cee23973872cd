#pragma once

// Checked damage on one live actor of the level: the hit's packet through the
// target's damage profile and modifier, forwarded to the owning peer for an
// actor another copy runs, taken from the pre-health buffer and then from
// health, with the generic-hit sound; when health falls below 1 the caller's
// death continuation publishes the death. Every field the steps read may be
// unresolved: the call then ends with a value naming the field and the phase
// it reached, and says whether it had already written to the world.
//
// The routine is generic over the death continuation, a function object of
// the calling family that holds what the family captured about the hit:
//
//   struct Continuation {
//     using Publication = ...;  // D: what a published death hands back
//     using Block = ...;        // E: why the death could not be published
//     static constexpr bool LETHAL_SPLIT = false;  // the 0x416820 gate applies
//     // The record this continuation's death of `target` needs and lacks: the
//     // refusal's text, checked before the hit's first change.
//     std::optional<std::string_view> missing_death_context(const entity::Entity& target,
//                                                           bool has_feedback) const;
//     std::expected<LiveActorDeathResult<Publication>, Block> operator()(
//         entity::EntityManager&, world_fx::WorldFx&, LiveActorDamageRequest* feedback_request,
//         const LiveActorDeathRequest&);
//   };

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/entity_types.hpp"
#include "qel_game/families/common/player_feedback.hpp"
#include "qel_game/hits/damage.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::live_actor_checked_damage {

inline constexpr std::uint32_t PLAYER_CRAFT_TYPE = qel_game::entity::entity_type::PLAYER_CRAFT;
inline constexpr std::uint32_t QUEEN_GATE_MODIFIER = 0x421910;
inline constexpr std::uint32_t LETHAL_SPLIT_MODIFIER = 0x416820;

inline constexpr std::uint32_t PEER_OWNED_STATE_BIT = 1u << 31;
inline constexpr std::uint32_t PLAYER_KILL_STATE_BIT = 1u << 24;
inline constexpr std::uint32_t CHECKED_DAMAGE_STATE_BIT = 1u << 15;
inline constexpr std::uint32_t DYING_STATE_BIT = 1u << 14;

struct LiveActorDamageRequest {
  player_feedback::PlayerFeedbackRecord* player_feedback = nullptr;  // only callers that have the record
  std::uint32_t feedback_value = 0;
  damage::DamagePacket packet{};
  std::uint32_t source_type = 0;  // 46: the player craft
  std::uint32_t source_id = 0;
  std::uint32_t target_id = 0;
  std::uint16_t ratio_numerator = 0;
  std::uint16_t ratio_denominator = 0;  // 0: no scaling
  std::uint16_t damage_mode = 0;        // 0 filtered and admitted, 2 precomputed, else filtered
  std::uint16_t precomputed_damage_raw = 0;
};

enum class LiveActorDamagePhase : std::uint8_t {
  Admission,
  Filter,
  Modifier,
  RemoteOwner,
  Buffer,
  Dying,
  HitSound,
  HitCallback,
  Health,
  Death,
  PlayerFeedback,
};

// The phase's name as the damage errors' debug forms give it.
constexpr std::string_view phase_name(LiveActorDamagePhase phase) {
  constexpr std::string_view NAMES[] = {"Admission", "Filter",      "Modifier", "RemoteOwner", "Buffer",        "Dying",
                                        "HitSound",  "HitCallback", "Health",   "Death",       "PlayerFeedback"};
  return NAMES[static_cast<std::size_t>(phase)];
}

// A field the phase needs is unresolved (or, for the death step, a record the
// death needs is missing); the text names it.
struct UnresolvedDamageField {
  std::string_view text;
  friend constexpr bool operator==(const UnresolvedDamageField&, const UnresolvedDamageField&) = default;
};
// The target carries a callback this routine does not run.
struct UnsupportedDamageCallback {
  std::uint32_t identity = 0;
  friend constexpr bool operator==(const UnsupportedDamageCallback&, const UnsupportedDamageCallback&) = default;
};
// The hit asks for player feedback this routine cannot give.
struct PlayerFeedbackUnavailable {
  friend constexpr bool operator==(const PlayerFeedbackUnavailable&, const PlayerFeedbackUnavailable&) = default;
};
template <class E>
struct DeathBlocked {
  E block;
  friend constexpr bool operator==(const DeathBlocked&, const DeathBlocked&) = default;
};

template <class E>
using LiveActorDamageBlock =
    std::variant<UnresolvedDamageField, UnsupportedDamageCallback, PlayerFeedbackUnavailable, DeathBlocked<E>>;

template <class E, class D>
struct LiveActorDamageError {
  LiveActorDamageBlock<E> reason;
  LiveActorDamagePhase phase = LiveActorDamagePhase::Admission;
  bool committed_prefix = false;
  std::optional<D> death_publication{};
  friend constexpr bool operator==(const LiveActorDamageError&, const LiveActorDamageError&) = default;
};

template <class D>
struct LiveActorDamageOutcome {
  std::int32_t filtered_damage_raw = 0;
  std::int32_t damage_after_buffer_raw = 0;
  std::optional<D> death_publication{};
  friend constexpr bool operator==(const LiveActorDamageOutcome&, const LiveActorDamageOutcome&) = default;
};

template <class D>
struct LiveActorDeathResult {
  bool death_published = false;
  std::optional<D> death_publication{};
  friend constexpr bool operator==(const LiveActorDeathResult&, const LiveActorDeathResult&) = default;
};

struct StandardDeath {
  friend constexpr bool operator==(const StandardDeath&, const StandardDeath&) = default;
};
struct LethalSplitDeath {
  std::uint32_t source_id = 0;
  std::uint8_t particle_kind = 0;  // 51 or 90
  friend constexpr bool operator==(const LethalSplitDeath&, const LethalSplitDeath&) = default;
};
using LiveActorDeathRequest = std::variant<StandardDeath, LethalSplitDeath>;

// What the 0x416820 gate makes of a hit.
struct GateDamage {
  std::int32_t damage_raw = 0;
  friend constexpr bool operator==(const GateDamage&, const GateDamage&) = default;
};
struct GateSplit {
  std::uint32_t source_id = 0;
  std::uint8_t particle_kind = 0;
  friend constexpr bool operator==(const GateSplit&, const GateSplit&) = default;
};
struct GateUnresolved {
  friend constexpr bool operator==(const GateUnresolved&, const GateUnresolved&) = default;
};
using LethalSplitGateOutcome = std::variant<GateDamage, GateSplit, GateUnresolved>;

// Whether a hit of `damage` on `target` goes on as ordinary damage or splits
// the actor; reads the target and the packet only.
LethalSplitGateOutcome lethal_split_gate(const entity::Entity& target, const damage::DamagePacket& packet,
                                         std::uint32_t source_id, std::int32_t damage);

// The split particles' kind: 90 when the channel-3 amount is more than four
// times the rest, else 51.
std::uint8_t lethal_split_particle_kind(const damage::DamagePacket& packet);

// ---- The steps before the death, shared by every continuation ----

namespace steps {

// Why the steps ended before the death step (the block never a death's).
using StepBlock = std::variant<UnresolvedDamageField, UnsupportedDamageCallback, PlayerFeedbackUnavailable>;

struct StepsFailed {
  StepBlock reason;
  LiveActorDamagePhase phase = LiveActorDamagePhase::Admission;
  bool committed_prefix = false;
};
struct StepsFinished {
  std::int32_t filtered_damage_raw = 0;
  std::int32_t damage_after_buffer_raw = 0;
};
struct DeathDue {
  std::int32_t filtered_damage_raw = 0;
  std::int32_t damage_after_buffer_raw = 0;
};
struct SplitDue {
  std::uint32_t source_id = 0;
  std::uint8_t particle_kind = 0;
};
using StepsResult = std::variant<StepsFailed, StepsFinished, DeathDue, SplitDue>;

// Asks the continuation, before the hit's first change, what record its
// death of the target would need and lack.
struct DeathContextCheck {
  const void* continuation = nullptr;
  std::optional<std::string_view> (*missing)(const void*, const entity::Entity&, bool) = nullptr;
};

StepsResult run_damage_steps(entity::EntityManager& store, world_fx::WorldFx& fx, const LiveActorDamageRequest& request,
                             bool lethal_split, DeathContextCheck check);

// The player-kill cue after a published death; the failure when it cannot be given.
std::optional<StepsFailed> give_player_kill_cue(entity::EntityManager& store, LiveActorDamageRequest& request);

// After a split: the target must be gone from the living or be dying.
bool split_left_a_dying_body(entity::EntityManager& store, std::uint32_t target_id);

inline constexpr std::string_view SPLIT_LEFT_LIVING_BODY = "416820 left a living body";

template <class E, class D>
LiveActorDamageError<E, D> failure(StepsFailed&& failed, std::optional<D> publication = std::nullopt) {
  LiveActorDamageError<E, D> error{.reason = UnresolvedDamageField{},
                                   .phase = failed.phase,
                                   .committed_prefix = failed.committed_prefix,
                                   .death_publication = std::move(publication)};
  std::visit([&](auto&& block) { error.reason = std::move(block); }, std::move(failed.reason));
  return error;
}

template <class C>
concept HasDeathContextCheck = requires(const C& c, const entity::Entity& e) {
  { c.missing_death_context(e, true) } -> std::same_as<std::optional<std::string_view>>;
};

template <class C>
DeathContextCheck death_context_check_of(const C& continuation) {
  if constexpr (HasDeathContextCheck<C>) {
    return {&continuation, [](const void* c, const entity::Entity& target, bool has_feedback) {
              return static_cast<const C*>(c)->missing_death_context(target, has_feedback);
            }};
  } else {
    return {};
  }
}

}  // namespace steps

template <class C>
using DamageResultOf = std::expected<LiveActorDamageOutcome<typename C::Publication>,
                                     LiveActorDamageError<typename C::Block, typename C::Publication>>;

// The general form: the lethal split applies when the continuation's
// `LETHAL_SPLIT` is true and the target's modifier is 0x416820.
namespace steps {

// The continuation's `LETHAL_SPLIT`; false for one that does not say.
template <class C>
constexpr bool splits_when_lethal() {
  if constexpr (requires { C::LETHAL_SPLIT; }) {
    return C::LETHAL_SPLIT;
  } else {
    return false;
  }
}

template <bool SplitEnabled, class C>
DamageResultOf<C> apply_checked_damage(entity::EntityManager& store, world_fx::WorldFx& fx,
                                       LiveActorDamageRequest& request, C& continuation) {
  using D = typename C::Publication;
  using E = typename C::Block;
  constexpr bool split_enabled = SplitEnabled;
  steps::StepsResult stepped =
      steps::run_damage_steps(store, fx, request, split_enabled, steps::death_context_check_of(continuation));
  if (auto* failed = std::get_if<steps::StepsFailed>(&stepped)) {
    return std::unexpected(steps::failure<E, D>(std::move(*failed)));
  }
  if (const auto* finished = std::get_if<steps::StepsFinished>(&stepped)) {
    return LiveActorDamageOutcome<D>{finished->filtered_damage_raw, finished->damage_after_buffer_raw, std::nullopt};
  }
  LiveActorDamageRequest* feedback_request = request.player_feedback != nullptr ? &request : nullptr;
  if (const auto* split = std::get_if<steps::SplitDue>(&stepped)) {
    auto died = continuation(store, fx, feedback_request,
                             LiveActorDeathRequest{LethalSplitDeath{split->source_id, split->particle_kind}});
    if (!died) {
      return std::unexpected(LiveActorDamageError<E, D>{DeathBlocked<E>{std::move(died.error())},
                                                        LiveActorDamagePhase::Death, true, std::nullopt});
    }
    if (!steps::split_left_a_dying_body(store, request.target_id)) {
      return std::unexpected(LiveActorDamageError<E, D>{UnresolvedDamageField{steps::SPLIT_LEFT_LIVING_BODY},
                                                        LiveActorDamagePhase::Death, true,
                                                        std::move(died->death_publication)});
    }
    return LiveActorDamageOutcome<D>{0, 0, std::move(died->death_publication)};
  }
  const auto& due = std::get<steps::DeathDue>(stepped);
  auto died = continuation(store, fx, feedback_request, LiveActorDeathRequest{StandardDeath{}});
  if (!died) {
    return std::unexpected(LiveActorDamageError<E, D>{DeathBlocked<E>{std::move(died.error())},
                                                      LiveActorDamagePhase::Death, true, std::nullopt});
  }
  if (request.source_type == PLAYER_CRAFT_TYPE && died->death_published) {
    if (auto failed = steps::give_player_kill_cue(store, request)) {
      return std::unexpected(steps::failure<E, D>(std::move(*failed), std::move(died->death_publication)));
    }
  }
  return LiveActorDamageOutcome<D>{due.filtered_damage_raw, due.damage_after_buffer_raw,
                                   std::move(died->death_publication)};
}

}  // namespace steps

template <class C>
DamageResultOf<C> apply_live_actor_checked_damage_with_split(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                             LiveActorDamageRequest& request, C continuation) {
  return steps::apply_checked_damage<steps::splits_when_lethal<C>()>(store, fx, request, continuation);
}

// The plain form: the general form with the lethal split off, whatever the
// continuation says.
template <class C>
DamageResultOf<C> apply_live_actor_checked_damage(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                  LiveActorDamageRequest& request, C continuation) {
  return steps::apply_checked_damage<false>(store, fx, request, continuation);
}

}  // namespace qel_game::live_actor_checked_damage
