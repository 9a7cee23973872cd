/*
 * Tests the player's craft against each live power-up in the store and turns every contact into an
 * outcome. Checks on the craft come first, then one walk over the entities, in which payloads act
 * on local copies of the records, so a later power-up sees what an earlier one did. Only when the
 * walk ends without an error are the copies written back, the craft's capacity updated and the
 * collected power-ups queued. The public entry point wraps this and empties the outcome list on
 * failure.
 */
#include "qel_game/families/player_craft/power_up_contact_pass.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/cargo/cargo_mass.hpp"
#include "qel_game/families/common/oriented_model_contact.hpp"

namespace qel_game::power_up_contact {

namespace {

namespace omc = oriented_model_contact;
using Kind = PlayerPowerUpContactError::Kind;

constexpr std::uint32_t PUC_PLAYER_CRAFT_BIT = 1u << 0;
constexpr std::uint32_t PUC_DYING_BIT = 0x4000;
constexpr std::uint32_t PUC_UNCARRIABLE_TYPE_FLAG = 0x10;
constexpr std::array<std::uint32_t, 20> PUC_HOLD_BODY_TYPES = {7,  8,  9,  52, 63, 64, 68, 74,  78,  79,
                                                               83, 86, 90, 91, 92, 95, 96, 97, 100, 116};

PlayerPowerUpContactError puc_error(Kind kind, std::uint32_t first = 0, std::uint32_t second = 0) {
  return {kind, first, second, {}};
}

// Unpacks three signed 16-bit lanes from the low 48 bits, lowest first; the top 16 bits are
// ignored. A lane of 0xFFFF comes out as -1.
std::array<std::int16_t, 3> puc_lanes(std::uint64_t packed) {
  return {static_cast<std::int16_t>(static_cast<std::uint16_t>(packed)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(packed >> 16)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(packed >> 32))};
}

// A body for the narrow phase: its model and raw position are all the walk reads.
active_pair::ActivePairBody puc_body(const entity::Entity& e, std::uint16_t model) {
  active_pair::ActivePairBody body;
  // Set by hand: both callers have already found the model in the cache.
  body.model.resolved = true;
  body.model.global_id = model;
  body.id = e.id;
  body.position_raw = puc_lanes(e.position_raw());
  return body;
}

// The bodies in the hold now, and whether one of them is the single kind.
struct PucHold {
  std::size_t held = 0;
  bool single_held = false;
};

// Counts from the craft's attachment ids. Unknown or empty attachments give an empty hold, and an
// id with no entity behind it takes no room.
PucHold puc_hold(const entity::EntityManager& store, const entity::Entity& player) {
  PucHold hold;
  const auto* attachments = player.sub_j_runtime.known_value();
  if (attachments == nullptr || !*attachments) return hold;
  for (std::uint32_t id : (*attachments)->ids) {
    const entity::Entity* body = store.find_entity(id);
    if (body == nullptr) continue;
    const auto& state = body->state_flags;
    // A body counts only when its whole state word is known, is not zero and lacks the dying bit:
    // 0x8000 counts, 0xC000 does not.
    if (state.known_mask != 0xFFFFFFFFu || state.value == 0 || (state.value & PUC_DYING_BIT) != 0) continue;
    ++hold.held;
    if (body->entity_type == SINGLE_HOLD_BODY_TYPE) hold.single_held = true;
  }
  return hold;
}

// The hold's answer to a body power-up: taken, refused while full, or held
// back for a type it never carries.
PowerUpOutcome puc_body_outcome(const entity::EntityManager& store, const PowerUpSource& source, std::uint32_t type,
                                PucHold& hold) {
  const bool known = type < store.type_metadata.size();
  // The range test comes first because the table is indexed right after it. This refusal also goes
  // ahead of the room check, so a type that is never carried gets AddToHoldHeld even when the hold
  // is full.
  if (!known || (store.type_metadata[type].capability_flags & PUC_UNCARRIABLE_TYPE_FLAG) != 0 ||
      !hold_body_type(type)) {
    return Rejected{source, AddToHoldHeld{type}};
  }
  if (hold.held >= HOLD_BODY_LIMIT || (type == SINGLE_HOLD_BODY_TYPE && hold.single_held)) {
    return Rejected{source, HoldRefused{type}};
  }
  // The tally moves here because the attachments do not change during the walk. With 14 held and
  // two bodies touched in one frame, the first makes 15 and the second is refused.
  ++hold.held;
  if (type == SINGLE_HOLD_BODY_TYPE) hold.single_held = true;
  return BodyAdded{source, type};
}

}  // namespace

bool hold_body_type(std::uint32_t entity_type) {
  return std::ranges::find(PUC_HOLD_BODY_TYPES, entity_type) != PUC_HOLD_BODY_TYPES.end();
}

bool collected(const PowerUpOutcome& outcome) { return !std::holds_alternative<Rejected>(outcome); }

std::string describe(const PlayerPowerUpContactError& e) {
  switch (e.kind) {
    case Kind::PlayerMissing:
      return "PlayerMissing";
    case Kind::PlayerWrongType:
      return fmt::format("PlayerWrongType({})", e.first);
    case Kind::PlayerActiveModelMissing:
      return "PlayerActiveModelMissing";
    case Kind::PlayerModelMissing:
      return fmt::format("PlayerModelMissing({})", e.first);
    case Kind::PlayerAttachmentRuntimeUnavailable:
      return "PlayerAttachmentRuntimeUnavailable";
    case Kind::PowerUpPayloadMissing:
      return fmt::format("PowerUpPayloadMissing({})", e.first);
    case Kind::PowerUpActiveModelMissing:
      return fmt::format("PowerUpActiveModelMissing({})", e.first);
    case Kind::PowerUpModelMissing:
      return fmt::format("PowerUpModelMissing({}, {})", e.first, e.second);
    case Kind::CollisionProgram:
      return fmt::format("CollisionProgram({})", e.source);
  }
  return {};
}

namespace {

// Returns at the first error, before any record or store write. Outcomes gathered up to then are
// still in the list, and the caller drops them.
std::expected<void, PlayerPowerUpContactError> puc_resolve(const PowerUpContactFrame& frame,
                                                           const PowerUpRecords& records,
                                                           std::vector<PowerUpOutcome>& outcomes) {
  entity::EntityManager& store = frame.store;
  const entity::Entity* player = store.player_id ? store.find_entity(*store.player_id) : nullptr;
  if (player == nullptr) return std::unexpected(puc_error(Kind::PlayerMissing));
  if (player->entity_type != entity::entity_type::PLAYER_CRAFT) {
    return std::unexpected(puc_error(Kind::PlayerWrongType, player->entity_type));
  }
  // Not an error: the pass succeeds with no outcomes, and the craft's model is not even looked at.
  if ((player->capability_flags & PUC_PLAYER_CRAFT_BIT) == 0) return {};
  if (!player->active_model) return std::unexpected(puc_error(Kind::PlayerActiveModelMissing));
  if (frame.cache.global_model(*player->active_model) == nullptr) {
    return std::unexpected(puc_error(Kind::PlayerModelMissing, *player->active_model));
  }
  const active_pair::ActivePairBody player_body = puc_body(*player, *player->active_model);
  // Built once for all candidates. The craft turns on three angles, while a power-up below has
  // only its heading, with pitch and roll zero.
  const omc::OrientedPairSide player_side{
      player_body, omc::pair_orientation_from_angles(player->heading, frame.pitch_word, frame.roll_word),
      player->presentation_anim_vars(frame.animation_time)};

  // The payloads go to copies, which become the records only when no
  // candidate stops the pass.
  weapon_inventory::WeaponInventory inventory = records.inventory;
  AcquisitionRecord acquisition = records.acquisition;
  std::int32_t fuel = records.fuel_raw;
  HullRecord hull = records.hull;
  CampaignRecord campaign = records.campaign;
  // The hold's capacity and its most are the craft's own: a capacity
  // power-up raises the hold the craft really has.
  CargoRecord lent = records.cargo;
  if (const auto hold_now = entity::player_cargo_capacity(store)) {
    lent.capacity = hold_now->first;
    lent.maximum = hold_now->second;
  }
  // A second copy, so that `lent` keeps the starting figures for the comparison at the end.
  CargoRecord cargo = lent;
  // Refers to the copies above, so the dispatch writes there and not into the caller's records.
  const PowerUpRecords working{inventory, acquisition, fuel, hull, campaign, cargo};
  PucHold hold = puc_hold(store, *player);

  for (const entity::Entity& e : store.entities()) {
    if (e.live != 1 || e.entity_type != entity::entity_type::POWER_UP) continue;
    // A collected power-up can still be in the store on a later frame; without this skip it would
    // pay out again.
    if (entity::EntityManager::is_power_up_destroy_pending(store.power_up_destroy_queue, e.id)) continue;
    // Both model checks precede the contact test, so even a power-up far out of reach stops the
    // pass when its model is missing.
    if (!e.active_model) return std::unexpected(puc_error(Kind::PowerUpActiveModelMissing, e.id));
    if (frame.cache.global_model(*e.active_model) == nullptr) {
      return std::unexpected(puc_error(Kind::PowerUpModelMissing, e.id, *e.active_model));
    }
    const active_pair::ActivePairBody body = puc_body(e, *e.active_model);
    const omc::OrientedPairSide side{body, omc::pair_orientation_from_angles(e.heading, 0, 0),
                                     e.presentation_anim_vars(frame.animation_time)};
    const active_pair::NarrowPhaseResult touch = omc::oriented_model_pair_narrow_phase(frame.cache, player_side, side);
    if (touch.kind == active_pair::NarrowPhaseResult::Kind::WalkFailure) {
      return std::unexpected(PlayerPowerUpContactError{Kind::CollisionProgram, 0, 0,
                                                       qel_formats::models::to_string(touch.walk)});
    }
    if (touch.kind != active_pair::NarrowPhaseResult::Kind::Contact) continue;
    // Asked only after contact: a power-up without a payload does no harm until it is touched.
    if (!e.power_up_kind) return std::unexpected(puc_error(Kind::PowerUpPayloadMissing, e.id));
    const PowerUpPayload payload = PowerUpPayload::from_word(*e.power_up_kind);
    const PowerUpSource source{e.id, e.position_raw()};
    if (payload.selector == selector::BODY) {
      outcomes.push_back(puc_body_outcome(store, source, payload.amount, hold));
      continue;
    }
    // Only a capacity payload needs the attachments; a craft without them can still collect the
    // other kinds.
    if (payload.selector == selector::CARGO_CAPACITY && player->sub_j_runtime.known_value() == nullptr) {
      return std::unexpected(puc_error(Kind::PlayerAttachmentRuntimeUnavailable));
    }
    outcomes.push_back(dispatch_power_up_payload(source, payload, working));
  }

  // No error return follows this point, which makes the pass all or nothing.
  records.inventory = inventory;
  records.acquisition = acquisition;
  records.fuel_raw = fuel;
  records.hull = hull;
  records.campaign = campaign;
  records.cargo.unlock_level = cargo.unlock_level;
  records.cargo.maximum = lent.maximum;
  // The capacity never passes the maximum. Starting from 2 with a maximum of 3, a dispatched 5
  // gives 3; starting from 5 with a maximum of 6, a dispatched 4 leaves 5.
  records.cargo.capacity = std::min(std::max(lent.capacity, cargo.capacity), lent.maximum);
  if (records.cargo.capacity != lent.capacity) entity::set_player_cargo_capacity(store, records.cargo.capacity);
  // Queued after the walk, since queuing marks the entity's state in the same store the walk
  // reads.
  for (const PowerUpOutcome& outcome : outcomes) {
    if (collected(outcome)) store.queue_power_up_destroy(outcome_source(outcome).id);
  }
  return {};
}

}  // namespace

std::expected<void, PlayerPowerUpContactError> resolve_player_power_up_contacts(
    const PowerUpContactFrame& frame, const PowerUpRecords& records, std::vector<PowerUpOutcome>& outcomes) {
  // The pass only appends, and it queues everything collected in the list, so leftovers from the
  // last frame would be queued again.
  outcomes.clear();
  auto done = puc_resolve(frame, records, outcomes);
  if (!done) outcomes.clear();
  return done;
}

}  // namespace qel_game::power_up_contact
