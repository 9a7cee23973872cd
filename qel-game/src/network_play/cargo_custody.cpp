#include "qel_game/network_play/cargo_custody.hpp"

#include <fmt/format.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/network_play/held_reports.hpp"

namespace qel_game::network_play {

namespace {

namespace ev = network::events::event;

constexpr std::uint32_t PERSON_TYPE = 9;
constexpr std::uint32_t CARRIED = 1u << 12;
constexpr std::uint32_t CUSTODY_GUARD = 1u << 31;
constexpr std::uint32_t CUSTODY_BITS = CARRIED | CUSTODY_GUARD;
constexpr std::uint32_t MODEL_BITS = entity::state_bit::MODEL_SELECTION;

bool known(const entity::Entity& body, std::uint32_t bits) { return (body.state_flags.known_mask & bits) == bits; }

// What the body's own kind lets this copy do with it: a person needs its
// type's metadata, any other body must be a class-0 actor. Neither is handed
// over to a peer's carrier by this build, so every body that passes the
// checks is refused as a type this copy does not carry.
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

}  // namespace

std::optional<CustodyRefusal> apply_peer_attach(NetworkWorldFrame& frame, const ev::PeerAttach& attach) {
  if (attach.carrier.in_use == 0) {
    report_held("a peer's kind 13 naming a parent unknown here");
    return CustodyRefusal{"a parent unknown here"};
  }
  const entity::Entity* body = frame.entities.find_entity(attach.entity_id);
  if (body == nullptr) return std::nullopt;
  if (!known(*body, CUSTODY_BITS)) return held("kind 13", "unknown state bits");
  if ((body->state_flags.value & CUSTODY_BITS) != 0) return std::nullopt;
  return held("kind 13", uncarried(frame.entities, *body));
}

std::optional<CustodyRefusal> apply_peer_release(NetworkWorldFrame& frame, const ev::PeerRelease& release) {
  if (frame.cache.level_terrain() == nullptr) return std::nullopt;
  const entity::Entity* body = frame.entities.find_entity(release.entity_id);
  if (body == nullptr) return std::nullopt;
  if (!known(*body, CUSTODY_BITS)) return held("kind 15", "unknown state bits");
  const std::uint32_t bits = body->state_flags.value & CUSTODY_BITS;
  const bool free = bits == 0;
  const bool carried_by_it = bits == CARRIED && release.carrier.in_use != 0 &&
                             body->carrier_id == release.carrier.entity_id;
  if (!free && !carried_by_it) return std::nullopt;
  if (body->entity_type != PERSON_TYPE && frame.entities.class0_runtimes.contains(body->id) &&
      !known(*body, MODEL_BITS)) {
    return held("kind 15", "the body's model");
  }
  return held("kind 15", uncarried(frame.entities, *body));
}

}  // namespace qel_game::network_play
