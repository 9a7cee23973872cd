/*
 * Turns operation words into gifts for the player's craft, and kills the credited enemies of a
 * world. A word enters through apply(), which sends a body to the hold and passes any other
 * payload to give(), then runs the follow-up steps that the outcome and its feedback call for.
 * all_weapons() feeds the menu's words through that same path. complete_this_world() walks the
 * entity store, finding its place again by id because a death may change the store under it. In
 * both runs, what was done before a failure is not undone.
 */
#include "qel_game/families/player_craft/cheat_operations.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "qel_core/overloaded.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/flow/menu_data.hpp"

namespace qel_game::cheat_operations {

namespace {

namespace pu = power_up_contact;

// ENEMY is tested against an entity's capability flags, the other two against its state flags.
constexpr std::uint32_t ENEMY = 1u << 3;
constexpr std::uint32_t PLAYER_KILL_CREDIT = 1u << 24;
constexpr std::uint32_t KILL_EXCLUDED = 1u << 28;

// The store position of the first entity with `id`; none when it is gone.
std::optional<std::size_t> co_position_of(entity::EntityManager& entities, std::uint32_t id) {
  const entity::Entity* e = entities.find_entity(id);
  if (e == nullptr) return std::nullopt;
  // The subtraction gives an index only because the found entity lies in the same contiguous
  // storage as data(). The index holds until the store next changes.
  return static_cast<std::size_t>(e - entities.entities().data());
}

}  // namespace

std::string describe(const CheatOperationError& error) {
  // There is no catch-all handler, so a new error alternative does not compile until it is given
  // its text here.
  return std::visit(qel_core::Overloaded{
                        [](const PlayerMissing&) { return std::string("PlayerMissing"); },
                        [](const PlayerWrongType& e) { return fmt::format("PlayerWrongType({})", e.entity_type); },
                        [](const PlayerAttachmentRuntimeUnavailable&) {
                          return std::string("PlayerAttachmentRuntimeUnavailable");
                        },
                    },
                    error);
}

std::string describe(const CompleteWorldBlock& block) {
  return std::visit(qel_core::Overloaded{
                        [](const LiveListLost& b) { return fmt::format("LiveListLost({})", b.id); },
                        [](const StateUnresolved& b) { return fmt::format("StateUnresolved({})", b.id); },
                        [](const DeathFailed& b) { return fmt::format("Death({}, {})", b.id, b.failure); },
                    },
                    block);
}

std::expected<pu::PowerUpOutcome, CheatOperationError> CheatOperationContext::give(std::uint32_t word) {
  const pu::PowerUpPayload payload = pu::PowerUpPayload::from_word(word);
  // An unset player id and an id that is no longer in the store both end as PlayerMissing.
  const entity::Entity* craft = entities_.player_id ? entities_.find_entity(*entities_.player_id) : nullptr;
  if (craft == nullptr) return std::unexpected(PlayerMissing{});
  if (craft->entity_type != PLAYER_TYPE) return std::unexpected(PlayerWrongType{craft->entity_type});
  const pu::PowerUpSource source{craft->id, craft->position_raw()};
  if (payload.selector != pu::selector::CARGO_CAPACITY) return pu::dispatch_power_up_payload(source, payload, records_);
  // Asked before the dispatch, so that an unknown hold stops the operation with the cargo record
  // still untouched.
  const auto hold = services_.hold_capacity();
  if (!hold) return std::unexpected(PlayerAttachmentRuntimeUnavailable{});
  pu::CargoRecord& cargo = records_.cargo;
  const std::uint32_t old_capacity = hold->first;
  // The dispatch works on the record, not on the hold, so the record is first loaded with the
  // hold's present figures.
  cargo.capacity = old_capacity;
  cargo.maximum = hold->second;
  pu::PowerUpOutcome outcome = pu::dispatch_power_up_payload(source, payload, records_);
  // A gift never lowers the capacity, and the maximum has the last word. With a hold of 2 and a
  // maximum of 6, a record left at 9 gives 6 and one left at 1 gives 2.
  const std::uint32_t capacity = std::min(cargo.maximum, std::max(old_capacity, cargo.capacity));
  services_.set_hold_capacity(capacity, cargo.unlock_level);
  return outcome;
}

bool CheatOperationContext::apply(std::uint32_t word) {
  const pu::PowerUpPayload payload = pu::PowerUpPayload::from_word(word);
  // For a body the amount is the entity type to bear, not a quantity. This branch returns before
  // give(), so the craft checks made there do not apply to it.
  if (payload.selector == pu::selector::BODY) {
    if (!services_.world_descriptor()) {
      fmt::print(stderr, "Cheat operation {:x} stopped: no world descriptor\n", word);
      return false;
    }
    if (auto born = services_.bear_into_hold(payload.amount); !born) {
      fmt::print(stderr, "Cheat operation {:x} held: Type{}: {}\n", word, payload.amount, born.error());
      return false;
    }
    if (qel_core::verbose()) fmt::print(stderr, "Cheat operation {:x}: Type{} born into the hold\n", word, payload.amount);
    return true;
  }
  const auto outcome = give(word);
  // Only an error from give() stops the operation. A payload the craft cannot use is still an
  // outcome, and goes on to its feedback and to true.
  if (!outcome) {
    fmt::print(stderr, "Cheat operation {:x} stopped: {}\n", word, describe(outcome.error()));
    return false;
  }
  // The span views the outcome held in the local above, which must stay alive and unchanged while
  // the span is in use.
  const std::span<const pu::PowerUpOutcome> one(&*outcome, 1);
  const pu::PowerUpFeedback feedback =
      pu::apply_power_up_contact_feedback(one, records_.inventory, presentation_, notifications_, fx_, tick_);
  if (feedback.health_refresh) services_.refresh_craft_hull();
  if (const auto* trophy = std::get_if<pu::TrophyTaken>(&*outcome); trophy != nullptr && trophy->slot_trophy) {
    services_.set_trophy_latch();
  }
  if (feedback.targetter_acquired) services_.switch_on_targetter();
  if (std::holds_alternative<pu::MegablastCollected>(*outcome)) services_.megablast_pickup();
  if (qel_core::verbose()) fmt::print(stderr, "Cheat operation {:x}: {}\n", word, pu::describe(one));
  return true;
}

std::vector<std::uint32_t> weapons_menu_words(const menu_data::MenuTree& menus) {
  std::vector<std::uint32_t> words;
  const menu_data::ScreenDef* screen = menus.find(WEAPONS_MENU);
  if (screen == nullptr) return words;
  for (const menu_data::ItemDef& item : screen->items) {
    if (item.action.kind == menu_data::SelectAction::Kind::CheatGive) words.push_back(item.action.first);
  }
  return words;
}

bool CheatOperationContext::all_weapons(const menu_data::MenuTree& menus) {
  // Starts as false so that a missing or empty menu reports failure.
  bool result = false;
  for (const std::uint32_t word : weapons_menu_words(menus)) {
    result = apply(word);
    if (!result) break;
  }
  return result;
}

std::expected<bool, CompleteWorldBlock> complete_this_world(entity::EntityManager& entities,
                                                            CheatWorldServices& services) {
  bool terrain_changed = false;
  // The loop reads its first entity before testing any bound, so an empty store has to leave here.
  if (entities.entities().empty()) return terrain_changed;
  std::size_t position = 0;
  while (true) {
    // The id is copied out because a death may move or remove the entity. Position and entity are
    // both found again through it, so the walk relies on ids being unique in the store.
    const std::uint32_t id = entities.entities()[position].id;
    const auto found = co_position_of(entities, id);
    if (!found) return std::unexpected(LiveListLost{id});
    const entity::Entity& e = entities.entities()[*found];
    if ((e.capability_flags & ENEMY) != 0) {
      const auto state = e.state_flags;
      // Both bits must be known before either is trusted: an enemy known to have no credit still
      // stops the walk while its exclusion bit is unknown.
      if ((state.known_mask & PLAYER_KILL_CREDIT) == 0 || (state.known_mask & KILL_EXCLUDED) == 0) {
        return std::unexpected(StateUnresolved{id});
      }
      if ((state.value & PLAYER_KILL_CREDIT) != 0 && (state.value & KILL_EXCLUDED) == 0) {
        auto death = services.generic_death(id);
        if (!death) return std::unexpected(DeathFailed{id, death.error()});
        terrain_changed = terrain_changed || *death;
        if (entities.entities().empty()) return std::unexpected(LiveListLost{id});
      }
    }
    // The death may have shifted the store. If this entity slid from position 4 to 3, the walk
    // goes on at 4; if it is gone, the walk has lost its place and stops, even though the death
    // succeeded.
    const auto again = co_position_of(entities, id);
    if (!again) return std::unexpected(LiveListLost{id});
    position = *again + 1;
    if (position >= entities.entities().size()) return terrain_changed;
  }
}

std::vector<std::uint32_t> reapply_cheats(std::uint32_t mask) {
  std::vector<std::uint32_t> on;
  for (std::uint32_t bit = 0; bit < CHEAT_COUNT; ++bit) {
    // The shift binds tighter than the &, so this tests one bit at a time: a mask of 0x24 gives 2
    // and 5.
    if ((mask >> bit & 1u) != 0) on.push_back(bit);
  }
  return on;
}

}  // namespace qel_game::cheat_operations
