/*
 * Delivers one hit to a body in the craft's hold and answers in three ways: true when the damage
 * was applied, false when the body takes nothing, and an error text when the hit cannot be carried
 * through. The body's entity type picks the texts, the expected class and the death routine.
 * Readiness, admission and the profile filter are settled before the damage steps run, and a death
 * runs only when those steps report one due.
 */
#include "qel_game/families/player_craft/hold_body_hits.hpp"

#include <array>
#include <string_view>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/entity_types.hpp"
#include "qel_game/families/class0_actor/defender_ball.hpp"
#include "qel_game/families/class0_actor/megablast.hpp"
#include "qel_game/families/class0_actor/zezuvuv.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/hits/damage.hpp"

namespace qel_game::player_hit {

namespace {

namespace steps = live_actor_checked_damage::steps;
namespace c0 = entity::class0_actor;
using entity::Entity;

constexpr std::uint32_t HELD_BALL_TYPE = 63;
constexpr std::uint32_t HELD_BALL_CLASS = 50;
constexpr std::uint32_t HELD_DRONE_CLASS = 53;
constexpr std::uint32_t HELD_CHECKED_DAMAGE_BIT = 1u << 15;
constexpr std::uint32_t HELD_PLAYER_KILL_BIT = 1u << 24;
constexpr std::uint32_t HELD_FEEDBACK_CAPABILITY = 1u << 3;

// The texts of the two kinds of held body.
struct HeldBodyTexts {
  // `not_ready` answers a failed ready check, `state` an admission bit that is not known, and
  // `stopped` the later failures. For the ball the last two read the same.
  std::string_view not_ready;
  std::string_view stopped;
  std::string_view state;
  std::uint32_t class_id;
};
constexpr HeldBodyTexts HELD_BALL_TEXTS{"Defender Ball hit: body not ready", "Defender Ball hit stopped",
                                        "Defender Ball hit stopped", HELD_BALL_CLASS};
constexpr HeldBodyTexts HELD_DRONE_TEXTS{"Zezuvuv hit: body not ready", "Zezuvuv hit stopped", "Zezuvuv hit: state",
                                         HELD_DRONE_CLASS};

std::unexpected<std::string> held_stop(std::string_view text) { return std::unexpected(std::string(text)); }

// Asks for all of the given bits, while held_bits_set is content with one: for bits 3 and a value
// of 1 it answers true. The callers pass a single bit, and ask whether it is known before they
// trust its value.
bool held_bits_known(const Entity& e, std::uint32_t bits) { return (e.state_flags.known_mask & bits) == bits; }
bool held_bits_set(const Entity& e, std::uint32_t bits) { return (e.state_flags.value & bits) != 0; }

}  // namespace

// Looks in the store bound at construction, which must outlive this object; the damage call below
// uses the store it is handed instead. Of `body` just the id is read.
bool ShippedHoldBodyHits::hold_body_hit_ready(const Entity& body, std::uint32_t type, std::uint32_t class_id) const {
  return c0::live::hold_body_hit_ready(store_, body.id, type, class_id);
}

std::expected<bool, std::string> ShippedHoldBodyHits::apply_hold_body_checked_damage(
    entity::EntityManager& store, std::uint32_t body_id, const DamageDeliveryRecord& delivery,
    PlayerHitContext& context) {
  const Entity* body = store.find_entity(body_id);
  // Without a body there is no type to choose texts by, so a missing ball is reported in these
  // words too.
  if (body == nullptr) return held_stop("Zezuvuv hit: allocation");
  // Any type but 63 takes the drone's path. Its real type goes into the ready check beside the
  // drone's class, so that check decides whether it may go on.
  const bool ball = body->entity_type == HELD_BALL_TYPE;
  const HeldBodyTexts& texts = ball ? HELD_BALL_TEXTS : HELD_DRONE_TEXTS;
  const std::uint32_t type = body->entity_type;
  if (!c0::live::hold_body_hit_ready(store, body_id, type, texts.class_id)) return held_stop(texts.not_ready);

  // Admission and the body's own filter; what takes nothing is not applied.
  if (!held_bits_known(*body, HELD_CHECKED_DAMAGE_BIT)) return held_stop(texts.state);
  // A bit known to be clear is an ordinary "takes nothing", unlike an unknown one, which stops the
  // hit.
  if (!held_bits_set(*body, HELD_CHECKED_DAMAGE_BIT)) return false;
  if (!body->damage_profile) return held_stop(texts.stopped);
  const auto profile = damage::DamageProfile::from_words(*body->damage_profile);
  // The filtered amount serves just for this test against zero; the steps below receive the packet
  // unfiltered.
  if (delivery.packet.filtered_raw_with_ratio(profile) == 0) {
    // A hit that filters to zero still stops when the craft sent it, the body has the feedback
    // capability and the channels are not exactly {1, 0}. Channels {2, 0} give the error, {1, 0}
    // plain false.
    const bool asks_feedback = delivery.source_type == entity::entity_type::PLAYER_CRAFT &&
                               (body->capability_flags & HELD_FEEDBACK_CAPABILITY) != 0 &&
                               delivery.packet.channels != std::array<std::int32_t, 2>{1, 0};
    if (asks_feedback) return held_stop(texts.stopped);
    return false;
  }

  // The modifier, a peer's body, the buffer, the dying, the sound and the health.
  const live_actor_checked_damage::LiveActorDamageRequest request{.packet = delivery.packet,
                                                                  .source_type = delivery.source_type,
                                                                  .source_id = delivery.source_id,
                                                                  .target_id = body_id};
  // `body` is not read after this call. The death routines work from the id, and the kill notice
  // looks the entity up again.
  const steps::StepsResult stepped = steps::run_damage_steps(store, context.fx, request, false, {});
  if (std::holds_alternative<steps::StepsFinished>(stepped)) return true;
  // Finished steps have already returned, so anything left but a due death is a stop.
  if (!std::holds_alternative<steps::DeathDue>(stepped)) return held_stop(texts.stopped);

  // The death of its family; the player's kill is noticed.
  if (ball) {
    if (!c0::apply_megablast_death(store, body_id, context.fx)) return held_stop(texts.stopped);
  } else if (!c0::apply_zezuvuv_death(store, body_id, context.fx)) {
    return held_stop(texts.stopped);
  }
  if (delivery.source_type == entity::entity_type::PLAYER_CRAFT) {
    // A body no longer in the store, or one whose kill bit is unknown or clear, raises no notice,
    // yet the hit still counts as applied.
    const Entity* dead = store.find_entity(body_id);
    if (dead != nullptr && held_bits_known(*dead, HELD_PLAYER_KILL_BIT) && held_bits_set(*dead, HELD_PLAYER_KILL_BIT)) {
      context.screen.raise_kill_notice(context.now);
    }
  }
  return true;
}

}  // namespace qel_game::player_hit
