/*
 * Answers the pair pass when a hunting shark touches another actor. resolve_shark_pair_hook first
 * checks the shark's scheduler owner, task, basis and sign bit, and only then asks
 * shark_attack::pair_hook, which may change the hunt and draw from the world's random. A bite goes
 * on to ssc_bite, which applies checked damage to the player craft and emits particles under
 * water. Failures before the hunt is asked are refusals; those after it are marked as failed
 * bites, because the hunt's timer has been set by then.
 */
#include "qel_game/families/shared_fish/shark_contact.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/player_craft/player_active_contact.hpp"
#include "qel_game/families/shared_fish/shark_attack.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::shared_fish::shark_contact {

namespace {

namespace sched = specialized_actor_task_production;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;

constexpr std::uint32_t SSC_HUNTING_SHARK = 25;
// The top bit of the shark's state flags; when set, the bite particles are emitted with 1 as their
// last argument instead of 0.
constexpr std::uint32_t SSC_PEER_BIT = 0x80000000;
// The rest of the bite's damage request: the shark's type as the source, and
// the hull's repair hold-off word.
constexpr std::uint32_t SSC_BITE_SOURCE_TYPE = 25;
constexpr std::uint16_t SSC_BITE_HOLD_OFF = 25000;

// For failures found before the hunt is asked. The text is kept as a view, so it must outlive the
// failure; the callers here pass literals.
std::unexpected<SharkPairFailure> ssc_refused(std::string_view text) { return std::unexpected(SharkPairFailure{false, text}); }
// For failures after pair_hook has answered Bite, when the hunt's timer is already changed.
std::unexpected<SharkPairFailure> ssc_bite_failed(std::string_view text) {
  return std::unexpected(SharkPairFailure{true, text});
}

// x and z are reinterpreted as signed 16-bit values to match y and the form pair_hook takes; a raw
// x of 65535 becomes -1.
std::array<std::int16_t, 3> ssc_raw(const Entity& e) {
  const entity::RawPosition p = entity::raw_position(e);
  return {static_cast<std::int16_t>(p.x), p.y, static_cast<std::int16_t>(p.z)};
}

// The bite on the player craft `player_id`.
std::expected<SharkPairVerdict, SharkPairFailure> ssc_bite(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                           const Entity& shark,
                                                           std::uint32_t counterpart_id,
                                                           player_active_contact::PlayerPairWorld* playing) {
  // The hunt matches its prey by id alone, so a prey that is not the store's current player gets
  // this far and is turned down here, before any damage.
  if (!store.player_id || *store.player_id != counterpart_id) return ssc_bite_failed("shark bite on a non-player prey");
  if (playing == nullptr) return ssc_bite_failed("shark bite without Playing");
  const std::uint32_t shark_id = shark.id;
  // The id and the sign are read before the damage changes the store; after that call the function
  // uses these copies and not `shark`.
  const bool remote = (shark.state_flags.value & SSC_PEER_BIT) != 0;
  player_hit::PlayerHitRequest request;
  request.delivery = player_hit::delivery::CHECKED;
  request.target_id = counterpart_id;
  request.packet = damage::DamagePacket{{1, 0}, {static_cast<std::int32_t>(SHARK_BITE_AMOUNT), 0}};
  request.source_type = SSC_BITE_SOURCE_TYPE;
  request.source_id = shark_id;
  request.network_tag = 0;
  request.direct_amount = SSC_BITE_HOLD_OFF;
  const player_hit::PlayerCheckedDamageOutcome hurt =
      player_hit::apply_player_checked_damage(store, request, playing->hit, playing->dying_models, playing->holds);
  // Any outcome but Applied ends the bite here, before the sea is looked at.
  if (hurt.kind != player_hit::PlayerCheckedDamageOutcome::Kind::Applied) return ssc_bite_failed("shark bite player damage");
  // The sea is looked up only after the damage has been applied, so this failure comes back with
  // the craft already hurt.
  const std::optional<player_hit::LevelTerrain>& level = playing->hit.terrain;
  if (!level || !level->sea_level_present()) return ssc_bite_failed("shark bite sea");
  // The craft is looked up afresh after the damage, so the particles take its position and
  // velocity as they now stand in the store.
  const Entity* player = store.find_entity(counterpart_id);
  if (player == nullptr) qel_core::fatal_stop("a bitten player craft stays in the store");
  // Strictly below: a craft exactly at sea level is hurt but gets no particles.
  if (entity::raw_position(*player).y < level->sea_level()) {
    fx.emit_shark_bite_particle_raw(player->position_raw(), entity::pack_raw_velocity(entity::raw_velocity(*player)),
                                             shark_id, remote ? 1 : 0);
  }
  return SharkPairVerdict{2, 0};
}

}  // namespace

// Changes nothing and answers false on any mismatch. It does not look at whether the task is
// inside its callback; the resolver refuses that case itself.
bool owns_shark_hook(const entity::EntityManager& store, std::uint32_t owner_id, ActorTaskSlot slot) {
  const Entity* e = store.find_entity(owner_id);
  if (e == nullptr || e->entity_type != SSC_HUNTING_SHARK || !e->fish_runtime) return false;
  const auto task = e->actor_tasks.task_in_slot(slot);
  const auto* wrapper = task ? e->actor_tasks.wrappers().find(*task) : nullptr;
  return wrapper != nullptr && wrapper->flags.alive && wrapper->state &&
         wrapper->state->family() == ActorTaskRuntimeFamily::SharkAttack;
}

// Every check that can refuse stands before the call to pair_hook, so a refusal leaves the hunt
// and the random sequence as they were. A new check belongs in that first part.
std::expected<SharkPairVerdict, SharkPairFailure> resolve_shark_pair_hook(entity::EntityManager& store,
                                                                          const sched::SpecializedActorTaskScheduler& scheduler,
                                                                          world_fx::WorldFx& fx, std::uint32_t shark_id, std::uint32_t counterpart_id,
                                                                          ActorTaskSlot slot,
                                                                          player_active_contact::PlayerPairWorld* playing) {
  // 1. The shark's owner stands at a completed boundary, with no prefix held.
  if (!allocation_authenticates(store, shark_id) || scheduler.shared_fish_has_pending_prefix(shark_id) ||
      scheduler.is_parked(shark_id) || !scheduler.shared_fish_completed_owner(store, shark_id)) {
    return ssc_refused("completed shark contact owner");
  }
  const Entity* counterpart = store.find_entity(counterpart_id);
  if (counterpart == nullptr) return ssc_refused("shark pair counterpart");
  // Dereferenced without a null test on the strength of the allocation check in step 1, so it has
  // to stay after that check.
  Entity& shark = *store.find_entity(shark_id);
  // 2. Its hunt, its basis, its sign.
  const auto task = shark.actor_tasks.task_in_slot(slot);
  if (!task) return ssc_refused("shark task");
  const auto* wrapper = shark.actor_tasks.wrappers().find(*task);
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) {
    return ssc_refused("completed shark wrapper");
  }
  if (!shark.body_basis) return ssc_refused("shark pair basis");
  // ssc_bite reads this bit, so it must be known before the hunt is asked; found unknown later, it
  // would leave a changed hunt behind.
  if ((shark.state_flags.known_mask & SSC_PEER_BIT) == 0) return ssc_refused("shark state sign");
  auto* hunt = shark.actor_tasks.state_mut(*task)->get_if<ActorTaskRuntimeFamily::SharkAttack>();
  // A live task of another family stops the program instead of refusing, so owns_shark_hook must
  // have said yes for this slot first.
  if (hunt == nullptr) qel_core::fatal_stop("a shark's pair hook holds its hunt");
  // 3. and 4. The hunt's answer.
  const shark_attack::SharkTouch touch =
      shark_attack::pair_hook(*hunt, {shark.body_basis->forward, ssc_raw(shark)}, counterpart_id, ssc_raw(*counterpart),
                              fx.random);
  // By now a turned-away charge has its new phase and timer, and a bite its short timer; the
  // verdicts only report that to the pair pass.
  switch (touch) {
    case shark_attack::SharkTouch::TurnedAway: return SharkPairVerdict{2, 1};
    case shark_attack::SharkTouch::NotPrey: return SharkPairVerdict{0, 0};
    case shark_attack::SharkTouch::Ignored: return SharkPairVerdict{1, 0};
    case shark_attack::SharkTouch::Bite: break;
  }
  // 5. The bite.
  return ssc_bite(store, fx, shark, counterpart_id, playing);
}

}  // namespace qel_game::shared_fish::shark_contact
