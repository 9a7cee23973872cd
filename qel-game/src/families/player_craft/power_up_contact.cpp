/*
 * Applies power-up payloads to the craft's and campaign's records, then turns the results into
 * messages, hints and sounds. The two halves meet only in the outcome list: the dispatch changes
 * records and returns an outcome for each payload, and the feedback reads those outcomes with the
 * inventory as it stands after dispatch. Campaign progress is read into the campaign record before
 * trophies are dispatched, and the trophy bits are written back from it afterwards. Most refusals
 * are decided before any record changes, and gains are capped at each record's limit.
 */
#include "qel_game/families/player_craft/power_up_contact.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/world_fx/raw_units.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::power_up_contact {

namespace {

namespace gn = gameplay_notifications;

// Lives and the megablast sum are bytes; a sum past 255 stays at 255
// instead of wrapping round to nothing.
std::uint8_t pu_saturating_byte_add(std::uint8_t a, std::uint32_t b) {
  // The amount is cut to 255 before the addition, so the 32-bit sum is at most 510 and cannot
  // wrap. For example 250 + 10 gives 260 and is stored as 255.
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(std::uint32_t{a} + std::min<std::uint32_t>(b, 255), 255));
}

// The reason is taken by value and moved on, which spares a copy of the string a trophy rejection
// holds.
PowerUpOutcome pu_reject(const PowerUpSource& source, PowerUpRejection reason) {
  return Rejected{source, std::move(reason)};
}

// Raises a weapon's rounds to the payload's amount instead of adding to them. With 30 rounds held
// an amount of 50 gives 50; with 80 held it stays 80, and the outcome is still WeaponAdded, with
// rounds_rose false.
PowerUpOutcome pu_weapon(const PowerUpSource& source, std::uint32_t kind, std::uint32_t amount,
                         weapon_inventory::WeaponInventory& inventory) {
  auto& slots = inventory.slots;
  // Takes the earliest slot that holds this kind or is empty, so finding a weapon already carried
  // relies on the filled slots standing ahead of the empty ones.
  const auto slot = std::ranges::find_if(slots, [&](const auto& s) { return s.kind == kind || s.empty(); });
  if (slot == slots.end()) return pu_reject(source, WeaponInventoryRejection{WeaponInventoryRefusal::InventoryFull});
  // Looked up before the slot is written, so a kind without a descriptor leaves the inventory
  // untouched.
  const auto descriptor = weapon_inventory::weapon_descriptor(kind);
  if (!descriptor) return pu_reject(source, WeaponInventoryRejection{WeaponInventoryRefusal::UnsupportedSelector});
  // A new weapon starts at 0 rounds, so any amount above 0 counts as a rise and selects it.
  if (slot->empty()) *slot = {kind, 0, *descriptor};
  const std::uint32_t before = slot->rounds;
  slot->rounds = std::max(before, amount);
  const auto index = static_cast<std::uint64_t>(slot - slots.begin());
  const bool rose = slot->rounds > before;
  // The selection moves only when the rounds rose; picking up a weapon that gains nothing leaves
  // the player's choice alone.
  if (rose) inventory.selected = index;
  return WeaponAdded{source, amount, kind, rose, before, slot->rounds, index};
}

// An amount of 0 is the control slot's own trophy: it counts once per slot and refills hull and
// shield. Any other amount counts every time and touches neither the hull record nor the slot
// flags.
PowerUpOutcome pu_trophy(const PowerUpSource& source, std::uint32_t amount, const PowerUpRecords& r) {
  CampaignRecord& campaign = r.campaign;
  bool counts = true;
  if (amount == 0) {
    if (!campaign.resolved) return pu_reject(source, TrophyRejection{"control slot unresolved"});
    // Checked after resolved and before the first write, since the slot indexes the 37 entries of
    // slot_flags below.
    if (campaign.control_slot >= CONTROL_SLOTS) qel_core::fatal_stop("the control slot index is at most 36");
    // The refill comes before the flag is looked at, so a trophy already taken in this slot still
    // restores hull and shield.
    r.hull.health_raw = MAX_HEALTH_RAW;
    r.hull.shield_raw = MAX_SHIELD_RAW;
    std::uint32_t& flags = campaign.slot_flags[campaign.control_slot];
    // The old flag must be read before it is set on the next line; in the other order no slot
    // trophy would ever count.
    counts = (flags & CampaignRecord::TROPHY_TAKEN) == 0;
    flags |= CampaignRecord::TROPHY_TAKEN;
  }
  bool extra_life = false;
  if (counts) {
    campaign.trophy_count = pu_saturating_byte_add(campaign.trophy_count, 1);
    // Tested on the count after the increase: going from 4 to 5 gives a life, going from 5 to 6
    // does not.
    if (campaign.trophy_count % 5 == 0) {
      campaign.extra_lives = pu_saturating_byte_add(campaign.extra_lives, 1);
      extra_life = true;
    }
  }
  // The count and lives are the values after the change. A trophy with a non-zero amount can bring
  // a life but is not reported as new.
  return TrophyTaken{.source = source,
                     .new_trophy = amount == 0 && counts,
                     .extra_life = extra_life,
                     .count = campaign.trophy_count,
                     .lives = campaign.extra_lives,
                     .slot_trophy = amount == 0};
}

// There is no catch-all lambda, so an effect added to the variant does not compile until it has
// its text here.
std::string pu_describe_effect(const PowerUpEffect& effect) {
  return std::visit(qel_core::Overloaded{
                        [](const FuelEffect& e) { return fmt::format("Fuel({}, {})", e.fuel_before_raw, e.fuel_after_raw); },
                        [](const ShieldEffect& e) {
                          return fmt::format("Shield({}, {})", e.buffer_before_raw, e.buffer_after_raw);
                        },
                        [](const ExtraLifeEffect& e) {
                          return fmt::format("ExtraLife({}, {})", e.extra_lives_before, e.extra_lives_after);
                        },
                        [](const HullRepairEffect& e) {
                          return fmt::format("HullRepair({}, {})", e.health_before_raw, e.health_after_raw);
                        },
                        [](const CargoCapacityEffect& e) {
                          return fmt::format("CargoCapacity({}, {}, {}, {}, {})", e.capacity_before, e.capacity_after,
                                             e.unlock_raw_before, e.unlock_raw_after, e.cargo_list_available);
                        },
                    },
                    effect);
}

std::string pu_describe_rejection(const PowerUpRejection& reason) {
  return std::visit(
      qel_core::Overloaded{
          [](const UnsupportedSelector& r) { return fmt::format("UnsupportedSelector({})", r.selector); },
          [](const WeaponInventoryRejection& r) {
            // The enum has two values, so whatever is not InventoryFull is UnsupportedSelector. A
            // third value would need its own branch here.
            return fmt::format("WeaponInventory({})", r.refusal == WeaponInventoryRefusal::InventoryFull
                                                          ? "InventoryFull"
                                                          : "UnsupportedSelector");
          },
          [](const TargetterAlreadyAcquired&) { return std::string("TargetterAlreadyAcquired"); },
          [](const TurboAlreadyAcquired&) { return std::string("TurboAlreadyAcquired"); },
          [](const FuelAtCapacity& r) { return fmt::format("FuelAtCapacity({})", r.fuel_raw); },
          [](const HullRepairAtCapacity& r) { return fmt::format("HullRepairAtCapacity({})", r.health_raw); },
          [](const TrophyRejection& r) { return fmt::format("Trophy({})", r.control_slot_error); },
          [](const HoldRefused& r) { return fmt::format("HoldRefused({})", r.entity_type); },
          [](const AddToHoldHeld& r) { return fmt::format("AddToHoldHeld({})", r.entity_type); },
      },
      reason);
}

// A sound at the power-up, heard here only.
void pu_sound(world_fx::WorldFx& fx, std::uint16_t sound, const PowerUpSource& at) {
  fx.emit_fixed_positional_sound_raw(sound, at.position_raw);
}
// Goes round the emit helpers and queues the sound itself, because the rate has to travel with it.
// The raw position is converted to a world point first.
void pu_sound_at_rate(world_fx::WorldFx& fx, std::uint16_t sound, const PowerUpSource& at, std::uint32_t rate) {
  fx.emitted_sounds.push_back({sound, world_fx::world_point(at.position_raw), rate});
}

// Mind the order: this takes the text before the tick, while post_notification takes the tick
// before the text. Both are integers, so a swap would compile.
void pu_message(gn::GameplayNotifications& n, std::uint64_t message, std::uint64_t text, std::int32_t tick) {
  gn::post_notification(n, message, tick, text);
}

constexpr std::uint16_t PICKUP_SOUND = 5;
constexpr std::uint16_t REFUSED_WEAPON_SOUND = 2;
constexpr std::uint16_t TROPHY_SOUND = 50;
constexpr std::uint32_t NORMAL_RATE = 0x10000;
// About two thirds of the normal rate: 65,536 * 2 / 3 is 43,690 after rounding down.
constexpr std::uint32_t LOW_RATE = 43'690;

}  // namespace

// Works because each outcome type has a source member. The explicit return type matters, as a
// plain lambda would return a copy and leave a dangling reference. The result points into the
// outcome passed in, so that must outlive it.
const PowerUpSource& outcome_source(const PowerUpOutcome& outcome) {
  return std::visit([](const auto& o) -> const PowerUpSource& { return o.source; }, outcome);
}

std::string describe(const PowerUpOutcome& outcome) {
  return std::visit(
      qel_core::Overloaded{
          [](const WeaponAdded& o) {
            return fmt::format("WeaponAdded({}, {}, {}, {}, {}, {}, {})", o.source.id, o.amount, o.kind,
                               o.rounds_rose, o.rounds_before, o.rounds_after, o.slot);
          },
          [](const TargetterAcquired& o) { return fmt::format("TargetterAcquired({})", o.source.id); },
          [](const TurboAcquired& o) { return fmt::format("TurboAcquired({})", o.source.id); },
          [](const EffectApplied& o) {
            return fmt::format("EffectApplied({}, {})", o.source.id, pu_describe_effect(o.effect));
          },
          [](const TrophyTaken& o) {
            // The text leaves out slot_trophy, so two trophies that differ only in that field read
            // the same.
            return fmt::format("Trophy({}, {}, {}, {}, {})", o.source.id, o.new_trophy, o.extra_life, o.count,
                               o.lives);
          },
          [](const MegablastCollected& o) { return fmt::format("MegablastCollected({})", o.source.id); },
          [](const BodyAdded& o) { return fmt::format("BodyAdded({}, {})", o.source.id, o.body_type); },
          [](const Rejected& o) {
            return fmt::format("Rejected({}, {})", o.source.id, pu_describe_rejection(o.reason));
          },
      },
      outcome);
}

std::string describe(std::span<const PowerUpOutcome> outcomes) {
  std::string text = "[";
  for (const PowerUpOutcome& outcome : outcomes) {
    // The text is longer than the opening bracket only once an entry has been written, so the
    // first gets no comma and an empty list reads "[]".
    if (text.size() > 1) text += ", ";
    text += describe(outcome);
  }
  return text + "]";
}

// Weapons are tried first, then the remaining selectors below 50 are refused as weapons, and the
// switch takes the rest. The returned outcome carries the values before and after where the
// feedback or diagnostics need them.
PowerUpOutcome dispatch_power_up_payload(const PowerUpSource& source, PowerUpPayload payload,
                                         const PowerUpRecords& r) {
  const std::uint32_t s = payload.selector;
  // A payload built by hand may hold more than 24 bits, so the amount is cut here: 0x1000005
  // becomes 5.
  const std::uint32_t amount = payload.amount & 0xFFFFFF;
  if (weapon_kind(s)) return pu_weapon(source, s, amount, r.inventory);
  // Catches 0, 32 to 49 and the gaps among the weapon kinds, such as 11. The type of rejection
  // matters: this one plays the refused weapon sound, whereas an unknown selector from 50 up is
  // silent.
  if (s < 50) return pu_reject(source, WeaponInventoryRejection{WeaponInventoryRefusal::UnsupportedSelector});
  switch (s) {
    case selector::FUEL: {
      const std::int32_t before = r.fuel_raw;
      // Exactly 190,000 is still accepted. From there the top-up is cut at the maximum: 185,000 +
      // 20,000 ends at 200,000.
      if (before > FUEL_TOP_UP_LIMIT_RAW) return pu_reject(source, FuelAtCapacity{before});
      // The sum is made in 64 signed bits; adding the unsigned amount directly would turn the
      // whole expression unsigned.
      r.fuel_raw = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{before} + amount, MAX_FUEL_RAW));
      return EffectApplied{source, FuelEffect{before, r.fuel_raw}};
    }
    case selector::SHIELD: {
      const std::int32_t before = r.hull.shield_raw;
      // Unlike fuel and hull, the shield has no refusal: at 100,000 the payload still counts as
      // applied, with equal values before and after.
      r.hull.shield_raw =
          static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{before} + amount, MAX_SHIELD_RAW));
      return EffectApplied{source, ShieldEffect{before, r.hull.shield_raw}};
    }
    case selector::EXTRA_LIFE: {
      const std::uint8_t before = r.campaign.extra_lives;
      r.campaign.extra_lives = pu_saturating_byte_add(before, amount);
      return EffectApplied{source, ExtraLifeEffect{before, r.campaign.extra_lives}};
    }
    case selector::HULL_REPAIR: {
      const std::int32_t before = r.hull.health_raw;
      // Tested before the repair, so 39,000 is refused while 37,500 + 5,000 is accepted and cut to
      // 40,000.
      if (before > HULL_REPAIR_LIMIT_RAW) return pu_reject(source, HullRepairAtCapacity{before});
      r.hull.health_raw =
          static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{before} + amount, MAX_HEALTH_RAW));
      return EffectApplied{source, HullRepairEffect{before, r.hull.health_raw}};
    }
    case selector::MEGABLAST:
      // Only the low byte of the amount counts, so 256 adds nothing. The result is capped at 4, as
      // in 3 + 2, and the outcome is MegablastCollected even when the count was already full.
      r.acquisition.megablasts =
          std::min(pu_saturating_byte_add(r.acquisition.megablasts, amount & 0xFF), MAX_MEGABLASTS);
      return MegablastCollected{source};
    case selector::CARGO_CAPACITY: {
      CargoRecord& cargo = r.cargo;
      // A copy, not a reference, because the effect below reports the values from before the
      // change.
      const CargoRecord before = cargo;
      // Needs a cargo list and an amount above the level already unlocked, so repeated or lower
      // payloads change nothing.
      if (cargo.maximum != 0 && cargo.unlock_level < amount) {
        // The capacity is held to the craft's maximum and does not shrink, but the level keeps the
        // full amount. With maximum 8, capacity 4 and level 4, an amount of 10 gives capacity 8
        // and level 10; a later 6 is then ignored.
        cargo.capacity = std::max(cargo.capacity, std::min(cargo.maximum, amount));
        cargo.unlock_level = amount;
      }
      return EffectApplied{source, CargoCapacityEffect{before.capacity, cargo.capacity, before.unlock_level,
                                                       cargo.unlock_level, cargo.maximum != 0}};
    }
    case selector::TARGETTER:
      // The flag is set once; a second payload is refused and changes nothing.
      if (r.acquisition.targetter) return pu_reject(source, TargetterAlreadyAcquired{});
      r.acquisition.targetter = true;
      return TargetterAcquired{source};
    case selector::TURBO:
      if (r.acquisition.turbo) return pu_reject(source, TurboAlreadyAcquired{});
      r.acquisition.turbo = true;
      return TurboAcquired{source};
    case selector::TROPHY:
      return pu_trophy(source, amount, r);
    default:
      // Reached by 50, 52, 56, 59, 61 and everything from 64 up.
      return pu_reject(source, UnsupportedSelector{s});
  }
}

// Call it after the frame's payloads were dispatched and with the same inventory, because weapon
// outcomes name a slot that is read here for its descriptor. It changes no craft records itself:
// the caller acts on the returned flags.
PowerUpFeedback apply_power_up_contact_feedback(std::span<const PowerUpOutcome> outcomes,
                                                const weapon_inventory::WeaponInventory& inventory,
                                                PowerUpPresentation& presentation, gn::GameplayNotifications& n,
                                                world_fx::WorldFx& fx, std::int32_t tick) {
  PowerUpFeedback feedback;
  bool rounds_rose = false;
  for (const PowerUpOutcome& outcome : outcomes) {
    const PowerUpSource& at = outcome_source(outcome);
    std::visit(
        qel_core::Overloaded{
            [&](const WeaponAdded& o) {
              // The slot is a plain 64-bit number in the outcome, so the remainder keeps the index
              // below SLOT_COUNT.
              const auto& slot = inventory.slots[o.slot % weapon_inventory::SLOT_COUNT];
              if (slot.unlimited()) {
                gn::show_hint_once(n, 231, 6, tick);
              } else {
                gn::show_hint_once(n, 232, 7, tick);
              }
              // A weapon pick-up uses the networked sound, while the other pick-ups go through
              // pu_sound and are heard here only.
              fx.emit_networked_positional_sound_raw(PICKUP_SOUND, at.position_raw);
              // The text id is stored in two descriptor bytes, low byte first: 0x0F and 0x01 give
              // 0x010F, which is 271.
              const std::uint64_t text = std::uint64_t{slot.descriptor[12]} | std::uint64_t{slot.descriptor[13]} << 8;
              pu_message(n, message::PICKUP, text, tick);
              // Remembered across the whole list, so one weapon that gained rounds is enough to
              // update the icon after the loop.
              rounds_rose = rounds_rose || o.rounds_rose;
            },
            [&](const TargetterAcquired&) {
              pu_message(n, message::PICKUP, 271, tick);
              gn::show_hint_once(n, 243, 19, tick);
              pu_sound(fx, PICKUP_SOUND, at);
              feedback.targetter_acquired = true;
            },
            [&](const TurboAcquired&) {
              pu_message(n, message::PICKUP, 275, tick);
              pu_sound(fx, PICKUP_SOUND, at);
            },
            [&](const EffectApplied& o) {
              std::visit(qel_core::Overloaded{
                             [&](const FuelEffect&) {
                               pu_message(n, message::PICKUP, 276, tick);
                               gn::show_hint_once(n, 237, 12, tick);
                               pu_sound(fx, PICKUP_SOUND, at);
                             },
                             [&](const ShieldEffect&) {
                               pu_message(n, message::PICKUP, 272, tick);
                               // The shield lives in the hull record, so it too asks for the
                               // craft's hull words to be brought up to date.
                               feedback.health_refresh = true;
                             },
                             [&](const ExtraLifeEffect&) {
                               pu_message(n, message::PICKUP, 273, tick);
                               pu_sound(fx, PICKUP_SOUND, at);
                             },
                             [&](const HullRepairEffect&) {
                               gn::show_hint_once(n, 238, 13, tick);
                               pu_sound(fx, PICKUP_SOUND, at);
                               feedback.health_refresh = true;
                             },
                             [&](const CargoCapacityEffect& e) {
                               // Without a cargo list the dispatch changed nothing, so the player
                               // is told nothing.
                               if (e.cargo_list_available) pu_message(n, message::PICKUP, 274, tick);
                             },
                         },
                         o.effect);
            },
            [&](const TrophyTaken& o) {
              if (o.new_trophy) {
                pu_message(n, message::NEW_TROPHY, 0, tick);
                gn::show_hint_once(n, 244, 20, tick);
              }
              // Set for an already taken slot trophy as well, because pu_trophy refilled hull and
              // shield in that case too.
              if (o.slot_trophy) feedback.health_refresh = true;
              if (o.extra_life) pu_message(n, message::PICKUP, 273, tick);
              // Sounds for every trophy, new or not, and at twice the rate, 131,072, when it
              // brought a life.
              pu_sound_at_rate(fx, TROPHY_SOUND, at, o.extra_life ? 2 * NORMAL_RATE : NORMAL_RATE);
            },
            [](const MegablastCollected&) {},
            [](const BodyAdded&) {},
            [&](const Rejected& o) {
              // The last lambda takes the reasons that stay silent: an unknown selector, a trophy
              // refusal and the two about the hold. A new reason would also land there without a
              // compile error, unlike in pu_describe_rejection.
              std::visit(qel_core::Overloaded{
                             [&](const WeaponInventoryRejection&) { pu_sound(fx, REFUSED_WEAPON_SOUND, at); },
                             [&](const TargetterAlreadyAcquired&) { pu_sound_at_rate(fx, PICKUP_SOUND, at, LOW_RATE); },
                             [&](const TurboAlreadyAcquired&) { pu_sound_at_rate(fx, PICKUP_SOUND, at, LOW_RATE); },
                             [&](const FuelAtCapacity&) { pu_message(n, message::FUEL_FULL, 0, tick); },
                             [&](const HullRepairAtCapacity&) { pu_message(n, message::HULL_FULL, 0, tick); },
                             [](const auto&) {},
                         },
                         o.reason);
            },
        },
        outcome);
  }
  // Done once after the loop, from the final selection: when two weapons gained rounds in one
  // frame, the icon is that of the later one. If none did, the icon stays as it was.
  if (rounds_rose) presentation.selected_icon = inventory.slots[inventory.selected % weapon_inventory::SLOT_COUNT].descriptor[0];
  return feedback;
}

void read_campaign_progress(const campaign_transition::CampaignProgress& progress, CampaignRecord& record) {
  // The status words are copied as a whole array below and indexed by control slot, so the two
  // sizes have to agree.
  static_assert(campaign_transition::WORLD_STATUS_WORDS == CONTROL_SLOTS);
  // Outside a valid campaign world the slot falls back to 0 with resolved false, and it is that
  // flag which makes pu_trophy refuse a slot trophy instead of marking world 0.
  record.resolved = progress.valid && progress.current_world < CONTROL_SLOTS;
  record.control_slot = record.resolved ? progress.current_world : 0;
  record.slot_flags = progress.world_status;
}

void keep_campaign_trophies(const CampaignRecord& record, campaign_transition::CampaignProgress& progress) {
  // Both sides must be usable: an unresolved record has no trophies to give, and invalid progress
  // must not be written.
  if (!record.resolved || !progress.valid) return;
  for (std::size_t slot = 0; slot < CONTROL_SLOTS; ++slot) {
    std::uint32_t& status = progress.world_status[slot];
    // Replaces just the trophy bit, in every world and not only the current one. A status of 0b101
    // with record flags 0b110 becomes 0b111; if the record lacks the bit, it is cleared in the
    // status.
    status = (status & ~CampaignRecord::TROPHY_TAKEN) | (record.slot_flags[slot] & CampaignRecord::TROPHY_TAKEN);
  }
}

}  // namespace qel_game::power_up_contact
