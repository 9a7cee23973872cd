/*
 * Builds a store holding one player, with the craft, weapons, campaign, cargo and strings kept
 * beside it, and hands these out as the inputs of a checkpoint. The members are public, so a test
 * can change them before it asks for the sources. The sources hold pointers back into the fixture,
 * which therefore has to outlive them and stay at the same address.
 */
#pragma once

// A live world left by the player, for the checkpoint tests: a store with its
// player and what the run keeps of the player beside it.

#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/main/campaign_checkpoint.hpp"

namespace qel_game::campaign_checkpoint::testing_fixture {

using entity::campaign_cargo_identity::CampaignCargoSlot;
using weapon_inventory::weapon_descriptor;

constexpr std::uint32_t PLAYER_ID = 7;

struct LeftWorld {
  entity::EntityManager store;
  player::PlayerCraft craft{.pitch = 0.25f, .roll = -0.5f, .movement_style = 1, .state_word = 0x0A0B0C0D};
  weapon_inventory::WeaponInventory weapons;
  campaign_transition::CampaignProgress campaign{.valid = true, .current_world = 2, .completed_worlds = 1};
  save::native_snapshot::NativeBody last{};
  std::vector<std::string> names;
  std::vector<std::string_view> strings;
  std::optional<CargoState> cargo =
      CargoState{.slots = {CampaignCargoSlot::stamped(0x0002'0011)}, .auxiliary_owned_types = {93}, .capacity = 3};

  explicit LeftWorld(std::size_t string_count = 200) {
    entity::Entity player = entity::Entity::unresolved_port_entity(PLAYER_ID, 5, 46, 46);
    player.position = {10.5f, -2.25f, 200.0f};
    player.velocity = {0.5f, 0.0f, -1.0f};
    player.heading = std::numbers::pi_v<float> / 2;
    player.saved_state_words = {0, 0xBEEF};
    // The store takes the player by move, so its fields are all set above this line.
    store.append_live_entity(std::move(player));
    store.player_id = PLAYER_ID;
    weapons.slots[0] = {18, 0, *weapon_descriptor(18)};
    weapons.slots[1] = {5, 9, *weapon_descriptor(5)};
    weapons.selected = 1;
    campaign.world_status[1] = 1;
    for (std::size_t i = 0; i < string_count; ++i) names.push_back("string " + std::to_string(i));
    // Views are taken only once names is full: growing that vector moves its strings, and short
    // ones keep their characters inside the string object.
    strings.assign(names.begin(), names.end());
  }
  // The cargo callback reads the member when it is called, so a later change to cargo, or a reset
  // to empty, still shows.
  CheckpointSources sources(std::uint32_t destination = 14) {
    return {.store = &store,
            .destination = destination,
            .global_strings = strings,
            .craft = craft,
            .health = 777,
            .weapons = weapons,
            .campaign = campaign,
            .last_snapshot = last,
            .cargo = [this](const entity::EntityManager&) { return cargo; }};
  }
  // Repeats the values of sources(), health 777 included, so that both describe the same player.
  PlayerRecordSources player_record() {
    return {.craft = craft, .health = 777, .weapons = weapons, .campaign = campaign, .last_snapshot = last};
  }
};

}  // namespace qel_game::campaign_checkpoint::testing_fixture
