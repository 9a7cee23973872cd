// The gameplay step's network passes over the running game's world: what the
// craft drops when it dies and the host's power-ups, early in the step, and
// the networked world after the world effects' traversal.

#include "qel_game/main/gameplay_frame/world_passes.hpp"
#include "qel_game/families/cargo/cargo_mass.hpp"
#include "qel_game/families/common/attached_particle_damage.hpp"
#include "qel_game/network/arena.hpp"
#include "qel_game/network/game.hpp"
#include "qel_game/network_play/power_up_spawner.hpp"
#include "qel_game/network_play/world_advance.hpp"

namespace qel_game::gameplay_frame {

namespace {

// A loaded level's number as the game channel's header names it.
constexpr std::uint32_t LEVEL_WORD_OFFSET = 12;

// The arena the player re-enters: a fresh craft at the stored arrival, else
// at a random cell of the arena.
class ArenaReEntry final : public player_loss::NetworkReEntryWorld {
 public:
  ArenaReEntry(entity::EntityManager& store, resource_cache::ResourceCache& cache, world_fx::WorldFx& fx)
      : store_(store), cache_(cache), fx_(fx) {}

  void remove_player() override { (void)store_.remove_player_and_attached_entities(); }
  // No value when the cache has no global record for the player craft; otherwise the part is
  // worked out from that record's runtime metadata.
  std::optional<PlayerStatusTypePart> player_type() const override {
    const auto* entry = cache_.global_entity_type(entity::entity_type::PLAYER_CRAFT);
    if (entry == nullptr) return std::nullopt;
    return player_status_type_part(entity_collision_state::EntityTypeRuntimeMetadata::from_section12(*entry));
  }
  // A stored arrival wins over the random cell. When there is neither, it returns false before
  // touching the store, so nothing is placed.
  bool place_player(std::optional<std::uint64_t> stored_arrival, std::optional<std::string>&) override {
    std::uint64_t raw = 0;
    std::uint16_t heading = network::arena::ARRIVAL_HEADING;
    if (stored_arrival) {
      // Only the position comes from the stored value; the heading stays at ARRIVAL_HEADING.
      raw = *stored_arrival;
    } else if (const auto arrival = network::arena::entry_arrival(cache_.layers(), fx_.random)) {
      // Packs the cell as x in bits 0 to 15, y from bit 16 and z from bit 32: x 1, y 2, z 3 give
      // 0x0000000300020001. Each part is widened to 64 bits before its shift, because shifting a
      // narrower z by 32 would lose it.
      raw = std::uint64_t{arrival->x} | std::uint64_t{arrival->y} << 16 | std::uint64_t{arrival->z} << 32;
      heading = arrival->heading;
    } else {
      return false;
    }
    const auto& types = store_.type_metadata;
    // The table can be shorter than the player craft's type number, so the size is tested before
    // the index; a short table hands on a null pointer.
    const auto* metadata =
        types.size() > entity::entity_type::PLAYER_CRAFT ? &types[entity::entity_type::PLAYER_CRAFT] : nullptr;
    store_.place_or_spawn_player_at_campaign_arrival(metadata, raw, heading, cache_.level_terrain());
    return true;
  }
  void set_player_health(std::int32_t hull) override {
    // With no player id, or an id that finds no entity, the hull value is dropped. Otherwise its
    // bits are stored unsigned, so -1 becomes 0xFFFFFFFF.
    if (!store_.player_id) return;
    if (entity::Entity* craft = store_.find_entity(*store_.player_id)) {
      craft->health_state =
          entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(hull));
    }
  }
  // The targetter belongs to the weapon passes, which keep their own state
  // across a re-entry.
  void raise_cargo_capacity_to(std::uint32_t n) override { entity::raise_player_cargo_capacity_to(store_, n); }
  void reset_targetter() override {}
  bool player_in_store() const override { return store_.player_id.has_value(); }

 private:
  entity::EntityManager& store_;
  resource_cache::ResourceCache& cache_;
  world_fx::WorldFx& fx_;
};

}  // namespace

void WorldPasses::re_enter_network_arena() {
  // Without the player's records (a scripted camera's world) nobody re-enters.
  if (w_.network == nullptr || w_.status == nullptr || w_.inventory == nullptr || w_.craft == nullptr) return;
  ArenaReEntry world(store(), w_.cache, w_.fx);
  player_loss::re_enter_network_arena(world, std::nullopt, *w_.status, w_.step.respawn, *w_.inventory, *w_.craft,
                                      m_.network.megablast, w_.step.presence);
}

// Refreshes the drops from the inventory as it stands now, on the host and on the other machines
// alike. The power-up spawner after it advances on the host alone, so that one machine decides
// what appears.
void WorldPasses::network_death_drops_and_power_ups(std::uint32_t frame_step_us, std::uint32_t tick) {
  if (w_.network == nullptr) return;
  if (w_.inventory != nullptr) {
    entity::NetworkDeathDrops drops;
    // Slots are copied in order and without a filter, so a slot with no rounds is listed too.
    for (const weapon_inventory::WeaponSlot& slot : w_.inventory->slots) drops.weapons.push_back({slot.kind, slot.rounds});
    store().set_network_death_drops(std::move(drops));
  }
  if (!w_.network->is_host()) return;
  // Without a level terrain the spawner isn't advanced and its timer keeps its value.
  if (const qel_formats::terrain::TerrainGrid* terrain = w_.cache.level_terrain()) {
    network_play::advance_power_up_spawner(store(), w_.fx, *terrain, m_.network.power_up_timer, frame_step_us, tick);
  }
}

// Builds one frame record from the world's parts, advances the network game with it and passes on
// the result; outside a network game the answer is 0.
std::uint32_t WorldPasses::networked_world(std::uint32_t frame_step_us, std::uint32_t tick) {
  if (w_.network == nullptr) return 0;
  const std::optional<std::uint32_t> level = w_.step.level;
  // Level 12 gives 0, level 14 gives 2, and no level gives 0 as well. A level below the offset
  // wraps in the unsigned subtraction and comes out negative after the cast: 10 gives -2.
  const auto level_word = level ? static_cast<std::int16_t>(*level - LEVEL_WORD_OFFSET) : std::int16_t{0};
  network_play::CraftReadings craft;
  // Without the craft's record the readings keep their default values.
  if (w_.craft != nullptr) {
    craft = {.first = w_.craft->lift_offset,
             .second = w_.craft->rotor_phase,
             .third = w_.craft->rotor_spin,
             .fourth = w_.craft->pitch};
  }
  // The elapsed time is capped at MAX_FRAME_STEP_US, so one long frame can't advance the networked
  // world by more than that. A missing status record reads as shield 0, and the damage pointer
  // stays null until the context below exists.
  network_play::NetworkWorldFrame frame{
      .entities = store(),
      .effects = w_.fx,
      .cache = w_.cache,
      .burns = w_.static_damage,
      .shield = w_.status != nullptr ? w_.status->shield : 0,
      .craft = craft,
      .removed_ids = m_.network.removed_ids,
      .elapsed = std::min(frame_step_us, MAX_FRAME_STEP_US),
      .run_clock = tick,
      .level = level_word,
      .damage_option = 0,
      .damage = nullptr,
      .scheduler = &w_.scheduler,
      .families = w_.families,
      .notifications = &w_.notifications,
  };
  std::uint32_t result = 0;
  // The damage context is lent for the length of this callback, so the advance has to run inside
  // it. After the callback `frame.damage` must not be used again; only `result` is carried out.
  with_damage_context(tick, [&](attached_particle_damage::AttachedParticleDamageContext& damage) {
    frame.damage = &damage;
    result = network_play::advance_network_world(*w_.network, frame);
  });
  return result;
}

}  // namespace qel_game::gameplay_frame
