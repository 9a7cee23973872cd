/*
 * Births megablasts and power-up bodies through interfaces the caller supplies, and reports to
 * stderr whatever stops a birth. A pickup births one megablast and sounds only if that worked; a
 * deploy spends one from the count, sounds, then births up to three. The power-up pass walks a
 * frame's outcomes, bears the bodies they name and hands the set of held ids on to the next frame.
 */
#include "qel_game/families/player_craft/megablast.hpp"

#include <fmt/core.h>
#include <fmt/format.h>

#include "qel_core/verbose.hpp"

namespace qel_game::megablast {

namespace {

namespace pu = power_up_contact;

constexpr std::uint32_t NORMAL_RATE = 0x10000;
constexpr std::uint16_t QUARTER_TURN = 0x4000;

}  // namespace

void megablast_pickup(MegablastWorld* world) {
  if (world == nullptr) {
    fmt::print(stderr, "Megablast pickup's Type65 stopped: no player or terrain\n");
    return;
  }
  const auto born = world->birth(world->angles().packed(), false);
  if (!born) {
    fmt::print(stderr, "Megablast pickup's Type65 stopped: {}\n", born.error());
    return;
  }
  world->sound(PICKUP_SOUND, NORMAL_RATE, false);
  world->message(MEGABLAST_MESSAGE);
  if (qel_core::verbose()) fmt::print(stderr, "Megablast: a Type65 ({}) at the player\n", *born);
}

std::vector<std::uint32_t> megablast_deploy(MegablastWorld* world, std::uint8_t& count, bool network_play) {
  std::vector<std::uint32_t> born;
  if (world == nullptr) {
    fmt::print(stderr, "Megablast deploy stopped: no player or terrain\n");
    return born;
  }
  if (count == 0) return born;
  // Spent before the craft is looked for, so a missing craft or a failed birth still costs one;
  // only a missing world or an empty count costs nothing.
  --count;
  if (!world->craft_present()) {
    fmt::print(stderr, "Megablast deploy stopped: no player\n");
    return born;
  }
  // The shift leaves 13 random bits, so the rate lies between 0x10000 and 0x11FFF: a random word
  // of 0x00380000 gives 0x10007.
  const std::uint32_t rate = (world->next_random() >> 19) | NORMAL_RATE;
  world->sound(DEPLOY_SOUND, rate, network_play);
  const EmitterAngles a = world->angles();
  const auto up = static_cast<std::uint16_t>(a.pitch + QUARTER_TURN);
  const std::array<EmitterAngles, 3> blasts = {
      a, EmitterAngles{a.heading, up, a.roll}, EmitterAngles{a.heading, up, static_cast<std::uint16_t>(a.roll + QUARTER_TURN)}};
  std::optional<std::string> failure;
  for (const EmitterAngles& angles : blasts) {
    auto id = world->birth(angles.packed(), true);
    if (!id) {
      failure = std::move(id.error());
      break;
    }
    born.push_back(*id);
  }
  // Sent even when a birth failed; the ids born before the failure are still returned.
  world->message(MEGABLAST_MESSAGE);
  if (failure) {
    fmt::print(stderr, "Megablast deploy stopped: {}\n", *failure);
  } else if (qel_core::verbose()) {
    fmt::print(stderr, "Megablast deployed: Type65 {}\n", fmt::join(born, ", "));
  }
  return born;
}

std::vector<std::uint32_t> power_up_hold_births(std::span<const pu::PowerUpOutcome> outcomes, HoldBirths& hold,
                                                std::set<std::uint32_t>& held_said) {
  std::vector<std::uint32_t> refused_born;
  std::set<std::uint32_t> held_now;
  // Whether the held power-up is newly held, so that its line is due.
  const auto newly_held = [&](const pu::PowerUpOutcome& outcome) {
    const std::uint32_t id = pu::outcome_source(outcome).id;
    // Recorded on each touch, said or not, so that a power-up touched for many frames stays in the
    // set and stays quiet.
    held_now.insert(id);
    return !held_said.contains(id);
  };
  for (const pu::PowerUpOutcome& outcome : outcomes) {
    std::optional<std::uint32_t> type;
    bool refused = false;
    if (const auto* added = std::get_if<pu::BodyAdded>(&outcome)) type = added->body_type;
    if (const auto* rejected = std::get_if<pu::Rejected>(&outcome)) {
      if (const auto* full = std::get_if<pu::HoldRefused>(&rejected->reason)) {
        type = full->entity_type;
        refused = true;
      }
      const auto* held = std::get_if<pu::AddToHoldHeld>(&rejected->reason);
      if (held != nullptr && newly_held(outcome)) {
        fmt::print(stderr, "Power-up operation 0x38 held: Type{} has no port constructor at the player\n",
                   held->entity_type);
      }
    }
    if (!type) continue;
    // Asked only once an outcome has a body to bear, so frames without one print nothing. The
    // break still reaches the hand-over of the held set below.
    if (!hold.level_present()) {
      fmt::print(stderr, "Power-up operation 0x38 stopped: no world descriptor\n");
      break;
    }
    if (auto born = hold.bear(*type); !born) {
      if (newly_held(outcome)) {
        fmt::print(stderr, "Power-up operation 0x38 held: Type{}: {}\n", *type, born.error());
      }
      continue;
    }
    if (qel_core::verbose()) fmt::print(stderr, "Power-up operation 0x38: Type{} born at the player\n", *type);
    if (refused) refused_born.push_back(pu::outcome_source(outcome).id);
  }
  // Replaced, not merged: an id not held in this frame drops out, and its line is due again at the
  // next touch.
  held_said = std::move(held_now);
  return refused_born;
}

}  // namespace qel_game::megablast
