#include "qel_game/network_play/cargo_custody.hpp"

#include <fmt/format.h>

#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/entity_types.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/class0_actor/cargo.hpp"
#include "qel_game/network/game.hpp"
#include "qel_game/network_play/held_reports.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::network_play {

namespace {

namespace ev = network::events::event;

constexpr std::uint32_t PERSON_TYPE = 9;
constexpr std::uint32_t CARRIED = 1u << 12;
constexpr std::uint32_t CUSTODY_GUARD = 1u << 31;
constexpr std::uint32_t CUSTODY_BITS = CARRIED | CUSTODY_GUARD;
constexpr std::uint32_t MODEL_BITS = entity::state_bit::MODEL_SELECTION;
constexpr std::uint32_t DYING = 1u << 14;
// Bit 11 of a carried body that its hold slot does not mark.
constexpr std::uint32_t UNMARKED_CARGO = 1u << 11;
// The attachment flags: the carrier's hold word is not 0; its slot is marked.
constexpr std::uint32_t HOLD_IN_USE = 1;
constexpr std::uint32_t MARKED_SLOT = 2;
// Bit 29 of a body carried in a hold in use.
constexpr std::uint32_t HOLD_MARK = 1u << 29;

bool known(const entity::Entity& body, std::uint32_t bits) { return (body.state_flags.known_mask & bits) == bits; }

// The refusal for a body this copy does not hand between its owner and a
// peer's carrier: a person needs its type's metadata first and then its
// carried task, which this copy does not run for a peer's craft; a body
// that is no class-0 actor is of a type no custody covers. Neither the
// person nor the class-0 actor is yet set down through a materialiser.
std::string uncarried(const entity::EntityManager& store, const entity::Entity& body) {
  if (body.entity_type == PERSON_TYPE && store.type_metadata.size() <= PERSON_TYPE) {
    return "Type-9 metadata unavailable";
  }
  return fmt::format("an owned Type{}", body.entity_type);
}

std::optional<CustodyRefusal> held(std::string_view kind, std::string text) {
  report_held(fmt::format("a peer's {} for {}", kind, text));
  return CustodyRefusal{std::move(text)};
}

// The marks of the player type's hold slots: the first byte of each.
std::vector<bool> hold_slot_marks(const entity::EntityManager& entities) {
  std::vector<bool> marks;
  if (entities.type_metadata.size() <= entity::entity_type::PLAYER_CRAFT) return marks;
  const auto* slots = entities.type_metadata[entity::entity_type::PLAYER_CRAFT].sub_j.known_value();
  if (slots == nullptr || !slots->has_value()) return marks;
  for (const auto& slot : (*slots)->attachment_slots) marks.push_back((slot.raw_word_at_0x00 & 0xFFu) != 0);
  return marks;
}

}  // namespace

void send_peer_cargo_attachments(network::game::NetworkGame& game, entity::EntityManager& entities) {
  if (!entities.player_id) return;
  entity::Entity* craft = entities.find_entity(*entities.player_id);
  if (craft == nullptr) return;
  const std::uint32_t craft_id = craft->id;
  const std::optional<std::uint32_t> player = game.handle_of(craft_id);
  const auto* known = craft->sub_j_runtime.known_value();
  if (known == nullptr || !known->has_value()) return;
  const std::vector<std::uint32_t> hold = (*known)->ids;
  const std::uint32_t in_use = (*known)->reserved_word != 0 ? HOLD_IN_USE : 0;
  const std::vector<bool> marks = hold_slot_marks(entities);

  std::vector<std::uint32_t> kept;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> attached;
  for (const std::uint32_t id : hold) {
    entity::Entity* body = entities.find_entity(id);
    if (body == nullptr) continue;
    if (!body->network_body) {
      kept.push_back(id);
      continue;
    }
    if (body->carrier_id && *body->carrier_id != craft_id) continue;
    if (!body->carrier_id) {
      const std::size_t index = kept.size();
      const bool marked = index < marks.size() && marks[index];
      attached.emplace_back(id, marked ? in_use + MARKED_SLOT : in_use);
      if (!marked) body->state_flags.value &= ~UNMARKED_CARGO;
    }
    const std::uint32_t status = body->state_flags.value;
    if (status != 0 && (status & DYING) == 0) kept.push_back(id);
  }
  // The craft's own record again: the walk changed only its bodies.
  craft = entities.find_entity(craft_id);
  if (auto* still = craft != nullptr ? craft->sub_j_runtime.known_value() : nullptr; still != nullptr && *still) {
    (*still)->ids = std::move(kept);
  }

  for (const auto& [id, flags] : attached) {
    const std::optional<std::uint32_t> body = game.handle_of(id);
    if (!player || !body) continue;
    if (qel_core::verbose()) fmt::print(stderr, "Network: peer body {} in the cargo, flags {} (kind 13)\n", id, flags);
    game.send(network::protocol::record::Attach{*player, *body, flags});
  }
}

std::optional<CustodyRefusal> apply_peer_attach(NetworkWorldFrame& frame, const ev::PeerAttach& attach) {
  if (attach.carrier.in_use == 0) {
    report_held("a peer's kind 13 naming a parent unknown here");
    return CustodyRefusal{"a parent unknown here"};
  }
  entity::EntityManager& entities = frame.entities;
  const entity::Entity* body = entities.find_entity(attach.entity_id);
  if (body == nullptr) return std::nullopt;
  if (!known(*body, CUSTODY_BITS)) return held("kind 13", "unknown state bits");
  if ((body->state_flags.value & CUSTODY_BITS) != 0) return std::nullopt;
  // A person is handed over through its carried task, which this copy does
  // not run for a peer's craft; any other body must be a class-0 actor.
  if (body->entity_type == PERSON_TYPE || !entities.class0_runtimes.contains(body->id)) {
    return held("kind 13", uncarried(entities, *body));
  }
  if (frame.scheduler == nullptr ||
      !frame.scheduler->prepare_class0_actor_external_mutation(entities, attach.entity_id)) {
    return held("kind 13", "a class0 task not at a completed boundary");
  }
  if (auto attached = entity::class0_actor::cargo::attach_to_peer(entities, attach.entity_id, attach.carrier.entity_id);
      !attached) {
    return held("kind 13", entity::class0_actor::debug_text(attached.error()));
  }
  entity::Entity& carried = *entities.find_entity(attach.entity_id);
  if ((attach.flags & HOLD_IN_USE) != 0) carried.state_flags.commit(HOLD_MARK, HOLD_MARK);
  if ((attach.flags & MARKED_SLOT) == 0) carried.state_flags.value &= ~UNMARKED_CARGO;
  if (qel_core::verbose()) {
    fmt::print(stderr, "Network: owned body {} attached to peer body {}, flags {} (kind 13)\n", attach.entity_id,
               attach.carrier.entity_id, attach.flags);
  }
  return std::nullopt;
}

std::optional<CustodyRefusal> apply_peer_release(NetworkWorldFrame& frame, const ev::PeerRelease& release) {
  if (frame.cache.level_terrain() == nullptr) return std::nullopt;
  const entity::Entity* body = frame.entities.find_entity(release.entity_id);
  if (body == nullptr) return std::nullopt;
  if (!known(*body, CUSTODY_BITS)) return held("kind 15", "unknown state bits");
  const std::uint32_t bits = body->state_flags.value & CUSTODY_BITS;
  const bool free = bits == 0;
  const bool carried_by_it =
      bits == CARRIED && release.carrier.in_use != 0 && body->carrier_id == release.carrier.entity_id;
  if (!free && !carried_by_it) return std::nullopt;
  if (body->entity_type != PERSON_TYPE && frame.entities.class0_runtimes.contains(body->id) &&
      !known(*body, MODEL_BITS)) {
    return held("kind 15", "the body's model");
  }
  return held("kind 15", uncarried(frame.entities, *body));
}

}  // namespace qel_game::network_play
