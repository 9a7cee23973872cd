/*
 * Moves bodies between this copy's custody and a peer's carrier, in both directions. Outgoing, the
 * local craft's hold is walked and pruned, and peer bodies in it without a carrier id are
 * announced. Incoming, an attach or release is checked against the body's known state bits, then
 * takes a person (Type 9) or class-0 path that needs the scheduler's agreement first. Releases and
 * orphaned cargo share one route: a release plan, a new materialiser, then the link of body and
 * materialiser. Notes in game.peer_custody are made after an attach has taken effect and are what
 * the orphan pass works from.
 */
#include "qel_game/network_play/cargo_custody.hpp"

#include <fmt/format.h>

#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/entity_types.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/families/cargo/cargo_attachment.hpp"
#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/families/class0_actor/cargo.hpp"
#include "qel_game/network/game.hpp"
#include "qel_game/network_play/held_reports.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::network_play {

namespace {

namespace ev = network::events::event;
namespace cargo = entity::cargo_attachment;

constexpr std::uint32_t PERSON_TYPE = 9;
constexpr std::uint32_t CARRIED = 1u << 12;
constexpr std::uint32_t CUSTODY_GUARD = 1u << 31;
// An attach needs both bits clear. A release accepts both clear, or CARRIED alone; with
// CUSTODY_GUARD set, either event is ignored.
constexpr std::uint32_t CUSTODY_BITS = CARRIED | CUSTODY_GUARD;
constexpr std::uint32_t MODEL_BITS = entity::state_bit::MODEL_SELECTION;
constexpr std::uint32_t DYING = 1u << 14;
// Bit 11 of a carried body that its hold slot does not mark.
constexpr std::uint32_t UNMARKED_CARGO = 1u << 11;
// The attachment flags: the carrier's hold word is not 0; its slot is marked.
constexpr std::uint32_t HOLD_IN_USE = 1;
// Independent of HOLD_IN_USE, so the two add up: a marked slot in a hold in use sends 3, a marked
// slot under a zero hold word sends 2.
constexpr std::uint32_t MARKED_SLOT = 2;
// Bit 29 of a body carried in a hold in use.
constexpr std::uint32_t HOLD_MARK = 1u << 29;

// True when all the asked bits are known. Callers test this before reading the value, so that an
// unknown bit is not taken for a clear one.
bool known(const entity::Entity& body, std::uint32_t bits) { return (body.state_flags.known_mask & bits) == bits; }

// Reports the text with its prefix but returns it bare: "kind 13" and "unknown state bits" are
// reported as "a peer's kind 13 for unknown state bits". The text is moved from after the report
// has read it.
std::optional<CustodyRefusal> held(std::string_view kind, std::string text) {
  report_held(fmt::format("a peer's {} for {}", kind, text));
  return CustodyRefusal{std::move(text)};
}

// Who carries the body: a class-0 actor names its carrier in its attachment
// handle, every other body in its carrier id.
std::optional<std::uint32_t> carrier_of(const entity::Entity& body) {
  // The carrier id wins when both are present. An unknown handle and a handle known to be empty
  // both give none, which compares unequal to any carrier's id.
  if (body.carrier_id) return body.carrier_id;
  const auto* handle = body.attached_entity_handle.known_value();
  return handle != nullptr ? *handle : std::nullopt;
}

// The scheduler checks and the cargo callbacks both take their table from here, so a frame without
// its own table uses the shipped one in both places.
const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families_of(const NetworkWorldFrame& frame) {
  return frame.families != nullptr ? *frame.families : specialized_actor_task_production::shipped_family_table();
}

// The cargo operations of one custody change: the frame's scheduler and
// world, over the level's terrain.
struct CustodyCallbacks {
  // Declared before `live`, because members are built in declaration order and `live` may be
  // handed a reference to this one.
  gameplay_notifications::GameplayNotifications spare;  // the texts of a frame that shows none
  cargo::LiveCargoCallbacks live;

  CustodyCallbacks(NetworkWorldFrame& frame, specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                   const qel_formats::terrain::TerrainGrid& terrain)
      : live(scheduler, families_of(frame), frame.effects,
             frame.notifications != nullptr ? *frame.notifications : spare, frame.run_clock) {
    // Keeps a pointer, so the caller's grid has to outlive this object.
    live.terrain = &terrain;
  }
};

// Hands a person owned here to the peer's carrier, as this copy's own beam
// does with a carrier of its own.
std::optional<CustodyRefusal> attach_person(NetworkWorldFrame& frame, const ev::PeerAttach& attach) {
  entity::EntityManager& entities = frame.entities;
  // The lease comes before any planning: its frame token and entity id become part of the planned
  // attach. A frame without a scheduler ends in the same refusal as a task that is not ready.
  const std::optional<ActorLease> lease =
      frame.scheduler != nullptr ? frame.scheduler->prepare_type9_cargo_attach(entities, attach.entity_id)
                                 : std::nullopt;
  if (!lease) return held("kind 13", "a Type-9 task not at a completed boundary");
  // The table is indexed by type number, so it needs at least 10 entries for Type 9.
  if (entities.type_metadata.size() <= PERSON_TYPE) return held("kind 13", "Type-9 metadata unavailable");
  const entity::Entity* carrier = entities.find_entity(attach.carrier.entity_id);
  // A missing carrier is no refusal. The caller notices it by the body's CARRIED bit still being
  // clear.
  if (carrier == nullptr) return std::nullopt;
  // Relies on apply_peer_attach having found this body already.
  const entity::Entity& person = *entities.find_entity(attach.entity_id);
  auto plan = ordinary_type9_cargo::plan_attach(person, entities.type_metadata[PERSON_TYPE],
                                                {carrier->id, carrier->capability_flags, carrier->position_raw()});
  if (!plan) return held("kind 13", std::string(ordinary_type9_cargo::to_string(plan.error())));
  const cargo::attach_plan::Type9 planned{{attach.entity_id, carrier->id}, std::move(*plan), lease->frame_token,
                                          lease->entity_id};
  // The scheduler can be dereferenced here because a lease is obtained from a non-null one.
  cargo::commit_type9_attach(entities, *frame.scheduler, frame.effects, planned, nullptr);
  return std::nullopt;
}

// A class-0 actor owned here goes onto the peer's carrier.
std::optional<CustodyRefusal> attach_class0(NetworkWorldFrame& frame, const ev::PeerAttach& attach) {
  entity::EntityManager& entities = frame.entities;
  // The null test has to come first; a missing scheduler and a task that is not ready share one
  // refusal.
  if (frame.scheduler == nullptr ||
      !frame.scheduler->prepare_class0_actor_external_mutation(entities, attach.entity_id, families_of(frame))) {
    return held("kind 13", "a class0 task not at a completed boundary");
  }
  if (auto attached = entity::class0_actor::cargo::attach_to_peer(entities, attach.entity_id, attach.carrier.entity_id);
      !attached) {
    return held("kind 13", entity::class0_actor::debug_text(attached.error()));
  }
  return std::nullopt;
}

// The release a body owned here is set down with: a person's from its
// carried task, a class-0 actor's where it hangs.
std::expected<cargo::CargoReleasePlan, std::string> release_plan(NetworkWorldFrame& frame, const entity::Entity& body,
                                                                 const qel_formats::terrain::TerrainGrid& terrain) {
  entity::EntityManager& entities = frame.entities;
  // Persons are planned from the scheduler's carried task, so they branch off before the class-0
  // runtime lookup, which decides whether another type can be released at all.
  if (body.entity_type == PERSON_TYPE) {
    if (frame.scheduler == nullptr) return std::unexpected("carried Type-9 task authority unavailable");
    auto planned = cargo::plan_carried_type9_release(entities, *frame.scheduler, body.id, 0);
    if (!planned) {
      // The planner's error is either plain text or a block code; both are flattened to the one
      // string that the refusal carries.
      return std::unexpected(std::visit(
          qel_core::Overloaded{[](std::string_view plain) { return std::string(plain); },
                               [](ordinary_type9_cargo::Type9CargoBlock b) {
                                 return std::string(ordinary_type9_cargo::to_string(b));
                               }},
          planned.error()));
    }
    return std::move(*planned);
  }
  if (!entities.class0_runtimes.contains(body.id)) return std::unexpected(fmt::format("an owned Type{}", body.entity_type));
  // The model selection has to be known before a class-0 release is prepared; unknown bits refuse
  // it and leave the body hanging.
  if (!known(body, MODEL_BITS)) return std::unexpected("the body's model");
  if (frame.scheduler == nullptr ||
      !frame.scheduler->prepare_class0_actor_external_mutation(entities, body.id, families_of(frame))) {
    return std::unexpected("a class0 task not at a completed boundary");
  }
  auto planned = entity::class0_actor::cargo::prepare_peer_release(entities, body.id, terrain);
  if (!planned) return std::unexpected(entity::class0_actor::debug_text(planned.error()));
  return cargo::release_plan::Class0{std::move(*planned)};
}

// The marks of the player type's hold slots: the first byte of each.
std::vector<bool> hold_slot_marks(const entity::EntityManager& entities) {
  // An empty list counts as no slot marked, since the reader checks its index against the size. It
  // results from missing metadata, unknown slots or a type without them.
  std::vector<bool> marks;
  if (entities.type_metadata.size() <= entity::entity_type::PLAYER_CRAFT) return marks;
  const auto* slots = entities.type_metadata[entity::entity_type::PLAYER_CRAFT].sub_j.known_value();
  if (slots == nullptr || !slots->has_value()) return marks;
  // Higher bytes of the word do not count: 0x0100 is unmarked, 0x0001 is marked.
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
  // The ids are copied, so the walk can look up and change bodies while the hold itself stays
  // untouched until the kept list replaces it.
  const std::vector<std::uint32_t> hold = (*known)->ids;
  const std::uint32_t in_use = (*known)->reserved_word != 0 ? HOLD_IN_USE : 0;
  const std::vector<bool> marks = hold_slot_marks(entities);

  std::vector<std::uint32_t> kept;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> attached;
  for (const std::uint32_t id : hold) {
    entity::Entity* body = entities.find_entity(id);
    if (body == nullptr) continue;
    // Bodies owned here stay in the hold without further checks; the pruning below concerns peer
    // bodies.
    if (!body->network_body) {
      kept.push_back(id);
      continue;
    }
    if (body->carrier_id && *body->carrier_id != craft_id) continue;
    // A peer body that already names this craft as carrier is kept or dropped without an
    // announcement. The carrier id is not set here, so a body still in the hold without one is
    // announced again on the next call.
    if (!body->carrier_id) {
      // The slot is the body's place in the pruned hold, not in the old one. With hold {7, 8, 9},
      // 7 gone and 8 owned here, body 9 gets index 1 and is judged by marks[1].
      const std::size_t index = kept.size();
      const bool marked = index < marks.size() && marks[index];
      attached.emplace_back(id, marked ? in_use + MARKED_SLOT : in_use);
      if (!marked) body->state_flags.value &= ~UNMARKED_CARGO;
    }
    // Read after bit 11 may have been cleared above, so the test sees the updated state.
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
    // A record needs handles for both the craft and the body. Without one the announcement is
    // skipped, while the pruned hold stays as written.
    if (!player || !body) continue;
    if (qel_core::verbose()) fmt::print(stderr, "Network: peer body {} in the cargo, flags {} (kind 13)\n", id, flags);
    game.send(network::protocol::record::Attach{*player, *body, flags});
  }
}

std::optional<CustodyRefusal> apply_peer_attach(NetworkWorldFrame& frame, const ev::PeerAttach& attach) {
  // With no carrier in use there is no entity to attach to, so this is refused before the body is
  // even looked up.
  if (attach.carrier.in_use == 0) {
    report_held("a peer's kind 13 naming a parent unknown here");
    return CustodyRefusal{"a parent unknown here"};
  }
  entity::EntityManager& entities = frame.entities;
  const entity::Entity* body = entities.find_entity(attach.entity_id);
  if (body == nullptr) return std::nullopt;
  if (!known(*body, CUSTODY_BITS)) return held("kind 13", "unknown state bits");
  // A repeated attach ends here silently: the first one set CARRIED, and a body already carried is
  // not moved to another carrier.
  if ((body->state_flags.value & CUSTODY_BITS) != 0) return std::nullopt;
  const bool person = body->entity_type == PERSON_TYPE;
  if (!person && !entities.class0_runtimes.contains(body->id)) {
    return held("kind 13", fmt::format("an owned Type{}", body->entity_type));
  }
  if (auto refused = person ? attach_person(frame, attach) : attach_class0(frame, attach); refused) return refused;
  // Looked up again because the attach worked on the entity manager in between; the earlier
  // pointer is not relied on.
  entity::Entity* carried = entities.find_entity(attach.entity_id);
  // A carrier gone before the plan leaves the body as it was.
  if (carried == nullptr || (carried->state_flags.value & CARRIED) == 0) return std::nullopt;
  // Flags 3 set bit 29 and leave bit 11 alone; flags 0 leave bit 29 alone and clear bit 11.
  if ((attach.flags & HOLD_IN_USE) != 0) carried->state_flags.commit(HOLD_MARK, HOLD_MARK);
  if ((attach.flags & MARKED_SLOT) == 0) carried->state_flags.value &= ~UNMARKED_CARGO;
  if (qel_core::verbose()) {
    fmt::print(stderr, "Network: owned body {} attached to peer body {}, flags {} (kind 13)\n", attach.entity_id,
               attach.carrier.entity_id, attach.flags);
  }
  return std::nullopt;
}

namespace {

// Brings a body owned here down through a new materialiser at (x, the
// ground, z); `how` ends the verbose line.
std::optional<CustodyRefusal> set_down(NetworkWorldFrame& frame, std::uint32_t body_id, std::uint16_t x,
                                       std::uint16_t z, const qel_formats::terrain::TerrainGrid& terrain,
                                       std::string_view how) {
  entity::EntityManager& entities = frame.entities;
  // Planned before the materialiser is built, so a refusal here leaves none behind. Both callers
  // have already found the body. A plan also implies a scheduler, since release_plan refuses
  // without one, which is what permits the dereference further down.
  auto plan = release_plan(frame, *entities.find_entity(body_id), terrain);
  if (!plan) return held("kind 15", std::move(plan.error()));

  // The height is sampled from the local terrain, as callers supply just x and z.
  const entity::RawPosition drop{x, terrain.bilinear_height_raw(x, z), z};
  const std::optional<entity::cargo_runtime::MaterialiserRecord> materialiser =
      entity::type93_materialiser::construct_type93_materialiser(entities, drop.packed(), terrain,
                                                                 frame.effects.random);
  if (!materialiser) return held("kind 15", "the Type93's construction");
  CustodyCallbacks callbacks(frame, *frame.scheduler, terrain);
  // The old carrier has to let go before the attach to the materialiser is prepared, because that
  // attach starts from a released body. From here on a failure can no longer put the body back on
  // its carrier.
  callbacks.live.commit_release(entities, std::move(*plan));
  const auto attach = callbacks.live.prepare_attach(entities, body_id, materialiser->entity_id);
  if (!attach) {
    // Released where it is: the materialiser has nothing to bring down.
    const std::uint32_t m = materialiser->entity_id;
    entities.remove_live_entity_ids(std::span(&m, 1));
    return held("kind 15", fmt::format("08F00's attach: {}", cargo::blocked_log_text(callbacks.live.blocked_log)));
  }
  // The materialiser was built a few steps above and nothing has been linked to it since, so a
  // failed link is a broken invariant and stops the program instead of being reported as held.
  if (!entity::cargo_runtime::link_cargo_to_materialiser(entities, callbacks.live, *attach, body_id, *materialiser,
                                                         drop.packed(),
                                                         entity::cargo_runtime::delivery_kind::PEER_DROP)) {
    qel_core::fatal_stop("a new materialiser has no delivery yet");
  }
  if (qel_core::verbose()) {
    fmt::print(stderr, "Network: owned body {} set down at ({}, {}) by Type93 {} {}\n", body_id, x, z,
               materialiser->entity_id, how);
  }
  return std::nullopt;
}

}  // namespace

std::optional<CustodyRefusal> apply_peer_release(NetworkWorldFrame& frame, const ev::PeerRelease& release) {
  const qel_formats::terrain::TerrainGrid* terrain = frame.cache.level_terrain();
  // Without terrain there is no ground height to set the body down on, so the event is dropped
  // silently.
  if (terrain == nullptr) return std::nullopt;
  entity::EntityManager& entities = frame.entities;
  const entity::Entity* body = entities.find_entity(release.entity_id);
  if (body == nullptr) return std::nullopt;
  if (!known(*body, CUSTODY_BITS)) return held("kind 15", "unknown state bits");
  const std::uint32_t bits = body->state_flags.value & CUSTODY_BITS;
  // A free body is accepted too: if the peer's attach was refused here, its later release still
  // brings the body to the place the peer names.
  const bool free = bits == 0;
  // The carrier must be the one that holds the body; a release from another carrier is ignored.
  const bool carried_by_it =
      bits == CARRIED && release.carrier.in_use != 0 && carrier_of(*body) == release.carrier.entity_id;
  if (!free && !carried_by_it) return std::nullopt;
  return set_down(frame, release.entity_id, release.x, release.z, *terrain, "(kind 15)");
}

void note_peer_custody(network::game::NetworkGame& game, const entity::EntityManager& entities,
                       const ev::PeerAttach& attach) {
  const entity::Entity* body = entities.find_entity(attach.entity_id);
  if (body == nullptr || attach.carrier.in_use == 0 || body->network_body) return;
  // Reads the outcome from the body itself, so an attach that was refused or ignored is not noted
  // unless the body already hangs on that very carrier. The map holds one entry per body, and a
  // later carrier replaces the earlier one.
  if ((body->state_flags.value & CARRIED) == 0 || carrier_of(*body) != attach.carrier.entity_id) return;
  game.peer_custody.insert_or_assign(attach.entity_id, attach.carrier.entity_id);
}

void set_down_orphaned_cargo(network::game::NetworkGame& game, NetworkWorldFrame& frame) {
  entity::EntityManager& entities = frame.entities;
  const qel_formats::terrain::TerrainGrid* terrain = frame.cache.level_terrain();
  for (auto it = game.peer_custody.begin(); it != game.peer_custody.end();) {
    // Copied out of the map, so both ids stay valid after the entry is erased.
    const auto [body_id, carrier_id] = *it;
    const entity::Entity* body = entities.find_entity(body_id);
    // The note is checked against the body's present state: gone, set free, guarded or moved to
    // another carrier all make it stale.
    const bool still_carried = body != nullptr && known(*body, CUSTODY_BITS) &&
                               (body->state_flags.value & CUSTODY_BITS) == CARRIED && carrier_of(*body) == carrier_id;
    if (!still_carried) {
      it = game.peer_custody.erase(it);
      continue;
    }
    // While the carrier's copy is here, the peer sets the body down. Once it
    // went (its player left, or it stopped syncing), the body comes down where
    // it hangs, as if the carrier had set it down there; a refusal keeps it
    // noted, to be tried again the next time.
    if (entities.find_entity(carrier_id) != nullptr || terrain == nullptr) {
      ++it;
      continue;
    }
    const entity::RawPosition at = entity::raw_position(*body);
    // A returned value means refusal, so the entry stays; none means the body came down and the
    // entry can go.
    if (set_down(frame, body_id, at.x, at.z, *terrain, "(its carrier gone)")) {
      ++it;
      continue;
    }
    it = game.peer_custody.erase(it);
  }
}

}  // namespace qel_game::network_play
