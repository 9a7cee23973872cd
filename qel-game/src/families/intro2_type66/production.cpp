#include "qel_game/families/intro2_type66/production.hpp"

#include <fmt/format.h>

#include "qel_core/verbose.hpp"
#include "qel_game/families/factory_production/factory_activation_live.hpp"
#include "qel_game/population/authored_world.hpp"
#include "qel_game/population/factory_outputs.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type66 {

namespace {

namespace fpl = factory_production_live;
using Phase = fpl::FactoryProductionActionPhase;
using entity::Entity;

using namespace fpl::production_word;
constexpr std::int32_t FACTORY_UNIT_16_16 = 0x10000;

std::unexpected<Intro2Type66Block> production_unsupported(Phase phase) {
  return std::unexpected(Intro2Type66Block::unsupported(static_cast<std::uint8_t>(phase)));
}
std::unexpected<Intro2Type66Block> production_refused(std::string_view message) {
  return std::unexpected(Intro2Type66Block::runtime(message));
}

entity::FactoryOutputDescriptor factory_output_of(const fpl::FactorySpawnRequest& spawn) {
  return {.output_type = spawn.entity_type, .position_xy = spawn.position_xy, .position_z = spawn.position_z};
}

// A factory's outputs take the world's next steering slots, as every other
// birth does.
entity::WorldFxAccess factory_fx_access(world_fx::WorldFx& fx) { return entity::authored_world::world_fx_access(fx); }

// A link the world refused: the production goes on, the refusal is told
// under --verbose.
ProductionResponse factory_link_answer(bool linked, std::string_view what, std::uint32_t output_id,
                               const fpl::FactoryProductionEntityVersion& lease) {
  if (!linked && qel_core::verbose()) {
    fmt::print(stderr, "Working factory {}: {} link of entity {} refused\n", lease.entity_id, what, output_id);
  }
  return fpl::FactoryAcknowledged{};
}

}  // namespace

bool WorkingFactoryOutputServices::scientist_allocation_authenticates(const entity::EntityManager& store,
                                                                      std::uint32_t scientist_id) {
  return factory_pair_suffix::scientist_allocation_authenticates(store, scientist_id);
}

bool WorkingFactoryOutputServices::factory_version_holds(const Entity& factory,
                                                         const entity::FactoryProductionEntityVersion& version) {
  return factory.id == version.entity_id && intro2_type66_allocation_authenticates(factory) &&
         factory.factory_block->live_owner_allocation_identity == version.allocation_identity &&
         factory.factory_block->live_owner_state_version == version.state_version;
}

void request_message(const WorkingFactoryFrame& frame, std::uint64_t text) {
  if (frame.notifications == nullptr) return;
  gameplay_notifications::post_notification(*frame.notifications, text, static_cast<std::int32_t>(frame.level_tick));
}

std::expected<ProductionResponse, Intro2Type66Block> apply_action(entity::EntityManager& manager,
                                                                  const WorkingFactoryFrame& frame,
                                                                  const fpl::FactoryProductionEntityVersion& lease,
                                                                  const fpl::FactoryProductionAction& action) {
  WorkingFactoryOutputServices services;
  if (frame.effects == nullptr) return production_refused("scheduler state");
  world_fx::WorldFx& fx = *frame.effects;
  const auto* spawn = std::get_if<fpl::FactorySpawnRequest>(&action.payload);
  const auto* link = std::get_if<fpl::FactoryEntityLink>(&action.payload);
  switch (action.phase) {
    case Phase::SpawnPickup: {
      if (spawn == nullptr || spawn->kind != 0 || spawn->entity_type != PICKUP_TYPE) return production_unsupported(action.phase);
      const auto handle = entity::append_factory_pickup(manager, action.receipt.factory, factory_output_of(*spawn),
                                                        factory_fx_access(fx), entity::shipped_family_services(), services);
      if (!handle) return production_refused("pickup constructor prerequisites");
      return fpl::FactorySpawned{*handle, static_cast<std::uint32_t>(*handle)};
    }
    case Phase::SpawnConvertedOutput: {
      if (spawn == nullptr || spawn->kind != 1) return production_unsupported(action.phase);
      if (frame.terrain == nullptr) return production_refused("worker terrain");
      const auto handle = entity::append_factory_converted_output(manager, action.receipt.factory, factory_output_of(*spawn),
                                                                  frame.level_tick, *frame.terrain, factory_fx_access(fx),
                                                                  services);
      if (!handle) return production_refused("converted worker constructor prerequisites");
      if (frame.notifications != nullptr &&
          !frame.notifications->drain_attract_attention_receipts(manager, static_cast<std::int32_t>(frame.level_tick))) {
        return production_refused("converted worker notification receipt");
      }
      return fpl::FactorySpawned{*handle, static_cast<std::uint32_t>(*handle)};
    }
    case Phase::SpawnMaterialiser: {
      if (spawn == nullptr || spawn->kind != 2 || spawn->entity_type != MATERIALISER_TYPE) {
        return production_unsupported(action.phase);
      }
      if (frame.terrain == nullptr) return production_refused("materialiser terrain");
      const auto handle = entity::append_factory_output_materialiser(manager, action.receipt.factory,
                                                                     factory_output_of(*spawn), *frame.terrain, factory_fx_access(fx),
                                                                     services);
      if (!handle) return production_refused("materialiser constructor prerequisites");
      return fpl::FactorySpawned{*handle, static_cast<std::uint32_t>(*handle)};
    }
    case Phase::LinkPickupOwner:
      if (link == nullptr) return production_unsupported(action.phase);
      if (action.receipt.factory != lease) return production_refused("factory link receipt");
      return factory_link_answer(entity::link_factory_pickup_owner(manager, link->handle, link->id, lease, services), "pickup",
                         link->id, lease);
    case Phase::LinkConvertedOutputOwner:
      if (link == nullptr) return production_unsupported(action.phase);
      if (action.receipt.factory != lease) return production_refused("factory link receipt");
      return factory_link_answer(entity::link_factory_converted_output_owner(manager, link->handle, link->id, lease, services),
                         "converted output", link->id, lease);
    case Phase::LinkMaterialiserOutput:
      // The materialiser's link needs the materialiser's own services, which
      // this family does not hold.
      if (link == nullptr) return production_unsupported(action.phase);
      return factory_link_answer(false, "materialiser", link->id, lease);
    case Phase::EmitHighThresholdDirectText: {
      const auto* text = std::get_if<fpl::FactoryDirectText>(&action.payload);
      if (text == nullptr || text->string_id != HIGH_THRESHOLD_TEXT || text->argument != 0) {
        return production_unsupported(action.phase);
      }
      request_message(frame, HIGH_THRESHOLD_TEXT);
      return fpl::FactoryAcknowledged{};
    }
    case Phase::ClearFactoryLifetime: {
      const auto* write = std::get_if<fpl::FactoryLifetimeWrite>(&action.payload);
      if (write == nullptr || write->value != LIFETIME_CLEAR_VALUE || write->factory != lease) return production_unsupported(action.phase);
      Entity* factory = manager.find_entity(lease.entity_id);
      if (factory == nullptr) return std::unexpected(Intro2Type66Block::of(Intro2Type66Block::Kind::Allocation));
      if (!factory->factory_block || factory->factory_block->block_tag != 1 ||
          factory->factory_block->live_owner_allocation_identity != lease.allocation_identity ||
          factory->factory_block->live_owner_state_version != lease.state_version) {
        return production_refused("factory lifetime receipt");
      }
      factory->factory_block->lifetime_word = 0;
      return fpl::FactoryAcknowledged{};
    }
    case Phase::QueryPickupPresence: {
      const auto* query = std::get_if<fpl::FactoryPickupQuery>(&action.payload);
      if (query == nullptr) return production_unsupported(action.phase);
      const auto gone = factory_activation_live::live_factory_pickup_presence(manager, query->pickup_id);
      if (!gone) return production_refused("pickup presence");
      return fpl::FactoryPickupPresence{*gone};
    }
    case Phase::QueueConversionHudResource: {
      const auto* event = std::get_if<fpl::FactoryHudEvent>(&action.payload);
      if (event == nullptr || event->event_id != CONVERSION_HUD_EVENT) return production_unsupported(action.phase);
      if (frame.notifications != nullptr) {
        gameplay_notifications::show_hint_once(*frame.notifications, CONVERSION_HUD_RESOURCE, CONVERSION_HUD_BIT,
                                               static_cast<std::int32_t>(frame.level_tick));
      }
      return fpl::FactoryAcknowledged{};
    }
    case Phase::PlayConversionPositionalSound: {
      const auto* sound = std::get_if<fpl::FactoryPositionalSound>(&action.payload);
      if (sound == nullptr || sound->sound_id != CONVERSION_SOUND || sound->gain_raw_16_16 != FACTORY_UNIT_16_16 ||
          sound->rate_raw_16_16 != static_cast<std::uint32_t>(FACTORY_UNIT_16_16)) {
        return production_unsupported(action.phase);
      }
      const std::uint64_t at = std::uint64_t{sound->position_xy} | std::uint64_t{sound->position_z} << 32;
      fx.queue_networked_positional_sound_raw_at_rate(CONVERSION_SOUND, at, FACTORY_UNIT_16_16);
      return fpl::FactoryAcknowledged{};
    }
    default:
      return production_unsupported(action.phase);
  }
}

}  // namespace qel_game::intro2_type66
