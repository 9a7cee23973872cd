/*
 * Answers what a particle pass asks of the playing world. The host made here holds two handlers:
 * an entity request goes by its type to one overload of EntityRequests, a terrain request to the
 * static damage handling. Requests that deal damage or spread infection act on the world first and
 * then have the book read the touched entities again, so that the host's snapshot follows the
 * store. The book's full() runs when the host is made, which gives after_change() the places it
 * works from. Handlers and helpers refer to the world and own none of it, so the world must
 * outlive the host.
 */
#include "qel_game/hits/playing_hits/particle_world.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <vector>

#include "qel_core/overloaded.hpp"
#include "qel_game/hits/playing_hits/infection_radial.hpp"
#include "qel_game/hits/playing_hits/particle_packets.hpp"
#include "qel_game/world_fx/attached_update.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"

namespace qel_game::playing_hits {

namespace {

namespace host = playing_particle_host;
using Block = world_fx::AttachedParticleDamageBlock;

constexpr std::uint32_t FLYER_STATE_GONE = 3;
// The denominator for a flare's duration: 13107 of 65535 is one fifth, and 65535 is the whole.
constexpr std::uint16_t FULL_RATIO = 65535;

// A line marked `always` is printed even when the world is not verbose.
void print_lines(const std::vector<ContactLine>& lines, bool verbose) {
  for (const ContactLine& line : lines) {
    if (line.always || verbose) fmt::print(stderr, "{}\n", line.text);
  }
}

void print_verbose(const std::vector<std::string>& lines, bool verbose) {
  if (!verbose) return;
  for (const std::string& line : lines) fmt::print(stderr, "{}\n", line);
}

// The local routing, the peer routes and the held notes over the world.
class WorldImpactHandlers final : public ImpactHandlers {
 public:
  explicit WorldImpactHandlers(PlayingHitWorld& world) : w_(world) {}

  // Narrower than carries_network_body(): the entity must also not be gone and be of a type that
  // takes the peer craft route. A missing entity is neither.
  bool is_peer_craft(std::uint32_t target) const override {
    const entity::Entity* body = w_.store.find_entity(target);
    if (body == nullptr || !body->network_body) return false;
    // An entity without a flyer part counts as state 0, which is not the gone state, so its type
    // decides.
    const std::uint32_t flyer_state = body->flyer ? body->flyer->kind : 0;
    return flyer_state != FLYER_STATE_GONE && entity::entity_type::takes_peer_craft_route(body->entity_type);
  }
  bool carries_network_body(std::uint32_t target) const override {
    const entity::Entity* body = w_.store.find_entity(target);
    return body != nullptr && body->network_body.has_value();
  }
  PeerRouteEnd peer_craft_route(const world_fx::ParticleEntityImpact& impact) override {
    return w_.peers.peer_craft_route(impact);
  }
  PeerRouteEnd peer_copy_route(const world_fx::ParticleEntityImpact& impact) override {
    return w_.peers.peer_copy_route(impact);
  }
  // The held notes decide what is printed: only the lines they give back for this text, whether or
  // not the world is verbose.
  void report_held(const std::string& text) override {
    for (const std::string& line : w_.held.report_held({text})) fmt::print(stderr, "{}\n", line);
  }
  HitAnswer offer(HitStep step, const world_fx::ParticleEntityImpact& impact,
                  const std::optional<world_fx::DamageDeliveryRecord>& record) override {
    return w_.families.offer(step, impact, record);
  }

 private:
  PlayingHitWorld& w_;
};

// The bomb's cells and bodies over the level's terrain and the store; its
// cells are written through the level's infection writes.
class WorldInfection final : public InfectionRadialServices {
 public:
  WorldInfection(PlayingHitWorld& world, resource_cache::ResourceCache& cache, world_fx::WorldFx& fx)
      : w_(world), cache_(cache), fx_(fx) {}

  // Gives back the bool of the write, or the text of the step that failed. Only the lowest bit of
  // `infect` counts: 3 infects, 2 does not.
  std::variant<bool, std::string> write_infection(const InfectionCellRecord& record) override {
    const auto written = infection_listeners::write_infection(
        cache_, fx_,
        {.cell = record.cell_key,
         .infected = static_cast<std::uint8_t>(record.infect & 1),
         .x_raw = record.x_raw,
         .z_raw = record.z_raw});
    // Tests for an error, not for the bool: a write that succeeded with false goes on to the last
    // return.
    if (!written) {
      // The cell that changed before the failed step is drawn anew all the same.
      if (written.error().cell_changed) mark_infection_changed();
      return std::string(written.error().text);
    }
    return *written;
  }
  void mark_infection_changed() override { cache_.terrain_changed = true; }
  // Offers the body to the families as a hit without a damage record. `no_packet` and the missing
  // record belong together: there is nothing here for a step to deliver as damage.
  InfectionBodyHit offer_body_hit(const InfectionBody& body, std::uint8_t source_particle_class) override {
    world_fx::ParticleEntityImpact hit;  // without damage
    hit.target = body.id;
    hit.source_class = source_particle_class;
    hit.no_packet = 1;
    // The bodies were listed before the infection began. If the store no longer finds one, it is
    // still offered, with the position and velocity a new impact starts with.
    if (const entity::Entity* entity = w_.store.find_entity(body.id)) {
      hit.position = entity->position;
      hit.velocity_raw = entity::raw_velocity(*entity);
    }
    // The order decides who gets the body: the first step that takes or blocks it ends the search,
    // and later steps never see it. Any other answer passes it on.
    for (const HitStep step : {HitStep::CleansingVehicle, HitStep::PlayerModelSwitch, HitStep::PlayingActor}) {
      const HitAnswer answer = w_.families.offer(step, hit, std::nullopt);
      if (answer.kind == HitAnswer::Kind::Taken) return BodyApplied{};
      if (answer.kind == HitAnswer::Kind::Blocked) return BodyRefused{answer.text};
    }
    return BodyNotTaken{};
  }

 private:
  PlayingHitWorld& w_;
  resource_cache::ResourceCache& cache_;
  world_fx::WorldFx& fx_;
};

// Copies the values out of the store, so the list stays as it was while the bodies on it are hit
// and their entities change.
std::vector<InfectionBody> infection_bodies(const entity::EntityManager& store) {
  std::vector<InfectionBody> bodies;
  bodies.reserve(store.entities().size());
  for (const entity::Entity& entity : store.entities()) {
    const entity::RawPosition at = entity::raw_position(entity);
    // The height is cast to unsigned 16 bits, so -1 becomes 65535. `flags_b` says which bits of
    // `flags_a` are known; a clear bit in `flags_a` means nothing without it.
    bodies.push_back({.id = entity.id,
                      .position_raw = {at.x, static_cast<std::uint16_t>(at.y), at.z},
                      .flags_a = entity.state_flags.value,
                      .flags_b = entity.state_flags.known_mask,
                      .network_body = entity.network_body.has_value()});
  }
  return bodies;
}

// A view into the level's own cells, not a copy, so it must not be used after they are gone. Empty
// when there is no level layer or the level has no terrain.
std::span<const std::uint8_t> terrain_cell_bytes(const resource_cache::ResourceCache& cache) {
  // The byte count below relies on this size: 4 cells give 12 bytes. With padding in the cell, the
  // bytes would no longer follow each other as the reader expects.
  static_assert(sizeof(qel_formats::terrain::TerrainCell) == 3);
  const resource_cache::CacheLayer* level = cache.level_layer();
  if (level == nullptr || !level->level.terrain) return {};
  const auto& cells = level->level.terrain->cells;
  return {reinterpret_cast<const std::uint8_t*>(cells.data()), cells.size() * 3};
}

class EntityRequests {
 public:
  EntityRequests(PlayingHitWorld& world, resource_cache::ResourceCache& cache,
                 static_damage::StaticDamageScheduler& scheduler, world_fx::WorldFx& fx)
      : w_(world), cache_(cache), scheduler_(scheduler), fx_(fx) {}

  host::ParticleEntityAnswer operator()(const world_fx::ParticleEntityImpact& impact) {
    WorldImpactHandlers handlers(w_);
    // Routing does the work of the hit through the handlers, so it has to be finished before the
    // entries are read again below.
    const ImpactRouting routing =
        route_particle_impact({.handlers = handlers,
                               .infecting_routine = particle_hit_style(impact.source_class) == 1,
                               .verbose_lines = w_.verbose},
                              impact);
    print_lines(routing.lines, w_.verbose);
    // Full means that the target's collision entry is read again too, beside its velocity and
    // anchor. It does not ask for whole lists.
    return host::ImpactAnswer{changed(std::array{impact.target}, routing.refresh == ImpactRefresh::Full)};
  }
  host::ParticleEntityAnswer operator()(const host::AttachedFollowRequest& request) {
    return host::FollowAnswer{
        world_fx::begin_attached_particle_owner_update(w_.store, request.owner_id, request.age_byte)};
  }
  host::ParticleEntityAnswer operator()(const world_fx::AttachedParticleDamageRequest& request) {
    world_fx::AttachedDamageResult result;
    // An address without a known packet deals no damage; the answer then carries a block naming
    // the routine.
    const auto packet = attached_damage_packet(request.packet_va);
    if (!packet) {
      result.block = Block{Block::Kind::PacketAddress, packet.error().routine};
    } else {
      // The payload counts as the emitter only when the tag's lowest bit is set: tag 3 with
      // payload 9 gives 9, tag 2 with payload 9 gives 0, as does a request without an emitter.
      const std::uint32_t emitter =
          request.current_emitter && (request.current_emitter->tag & 1) != 0 ? request.current_emitter->payload : 0;
      result.block =
          w_.families.apply_scaled_checked_damage(request.target_handle, *packet, request.source_entity_type_raw,
                                                  emitter, request.ratio_numerator, request.ratio_denominator);
    }
    // The entries are read after the damage step and sent back whether or not it was blocked.
    return host::AttachedDamageAnswer{changed(std::array{request.target_handle}, true), result};
  }
  // Reads the owner's velocity and changes nothing, so no entries go back with the answer.
  host::ParticleEntityAnswer operator()(const world_fx::CachedAttachedOwnerRequest& request) {
    using Update = world_fx::AttachedParticleUpdateBlock;
    const entity::Entity* owner = w_.store.find_entity(request.owner_id);
    if (owner == nullptr) return host::CachedOwnerAnswer{Update{Update::Kind::CachedOwnerAllocationMissing}};
    // Finding the id is not enough: the handle cached with the request must still be the id's
    // current lease. Otherwise the id now stands for another allocation, whose velocity must not
    // be passed on as the owner's.
    if (request.owner_handle != w_.store.actor_lease(request.owner_id)) {
      return host::CachedOwnerAnswer{Update{Update::Kind::CachedOwnerAllocationRebound}};
    }
    world_fx::CachedAttachedOwner answer{.owner_tag = request.owner_tag, .owner_id = request.owner_id};
    const std::array<std::uint16_t, 3> words = velocity_raw_words(owner->velocity);
    // The same 16 bits read as signed: the word 0xFFFF becomes -1.
    for (std::size_t i = 0; i < 3; ++i) answer.velocity_raw[i] = static_cast<std::int16_t>(words[i]);
    return host::CachedOwnerAnswer{answer};
  }
  host::ParticleEntityAnswer operator()(const world_fx::FlareDamageRequest& request) {
    // Looked up before any damage, because the packet is chosen by the target's entity type.
    // Without a target no entity is named for reading again.
    const entity::Entity* target = w_.store.find_entity(request.target);
    if (target == nullptr) {
      return host::FlareAnswer{changed({}, true), static_cast<std::uint32_t>(Block::Kind::MutableOwnerUnavailable)};
    }
    // The owner id counts only with a nonzero tag; otherwise 0 goes in its place.
    const std::optional<Block> block = w_.families.apply_scaled_checked_damage(
        request.target, flare_damage_packet(target->entity_type), request.damage,
        request.owner_tag != 0 ? request.owner_id : 0, request.duration, FULL_RATIO);
    // The block goes back as a plain number, so a hit that was not blocked needs NO_BLOCK, a value
    // of its own, rather than an empty optional.
    return host::FlareAnswer{changed(std::array{request.target}, true),
                             block ? static_cast<std::uint32_t>(block->kind) : world_fx::NO_BLOCK};
  }
  host::ParticleEntityAnswer operator()(const world_fx::ParticleWorldRadial& radial) {
    w_.world_radial.apply_playing_world_radial({cache_, w_.store.entities(), scheduler_, fx_}, radial.origin_raw,
                                               radial.radial);
    // A blast reaches no entity beyond its outer radius.
    return host::RadialAnswer{changed(within(radial.origin_raw, radial.radial.outer_radius_raw), true)};
  }
  host::ParticleEntityAnswer operator()(const world_fx::InfectionRadialRequest& request) {
    WorldInfection services(w_, cache_, fx_);
    // Listed before the radial runs, because its services reach the store through the families
    // while it goes over the bodies.
    const std::vector<InfectionBody> bodies = infection_bodies(w_.store);
    std::vector<std::string> lines;
    const InfectionRadialResult result = apply_infection_radial(
        {.services = services, .terrain_cells = terrain_cell_bytes(cache_), .bodies = bodies, .verbose_lines = &lines},
        {request.position.x, request.position.y, request.position.z, request.class_bit == 0});
    // Printed before the result is looked at, so the lines of a radial that did not finish appear
    // as well.
    print_verbose(lines, w_.verbose);
    std::vector<std::uint32_t> hit;
    // Any other result leaves `hit` empty, and no entity is named for reading again.
    if (const auto* outcome = std::get_if<InfectionRadialOutcome>(&result)) hit = outcome->bodies;
    return host::RadialAnswer{changed(hit, true)};
  }

 private:
  // Gathered in the book's id list.
  std::span<const std::uint32_t> within(std::uint64_t origin_raw, std::int16_t radius) const {
    const entity::RawPosition origin = entity::RawPosition::from_packed(origin_raw);
    // The difference is cut to 16 bits and read as signed, so each axis is measured the short way
    // round: 65530 against 10 gives 65520, which reads as -16. The result is 64 bits wide because
    // three squares of up to 2^30 add up to more than 32 signed bits hold.
    const auto axis = [](std::int32_t a, std::int32_t b) {
      return std::int64_t{static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b))};
    };
    // id_list() empties the one list the book keeps, and the span returned here points into it. It
    // must be used up before id_list() is called again.
    std::vector<std::uint32_t>& ids = w_.book.id_list();
    for (const entity::Entity& entity : w_.store.entities()) {
      const entity::RawPosition at = entity::raw_position(entity);
      const std::int64_t dx = axis(at.x, origin.x);
      const std::int64_t dy = axis(at.y, origin.y);
      const std::int64_t dz = axis(at.z, origin.z);
      // Compares squares, which needs no root, and includes the edge: 300, 400 and 0 away gives
      // 250000, which a radius of 500 still reaches.
      if (dx * dx + dy * dy + dz * dz <= std::int64_t{radius} * radius) ids.push_back(entity.id);
    }
    return ids;
  }
  // Reads the store as it is at the call, so it has to come after every write the answer is meant
  // to show.
  host::PlayingParticleRefresh changed(std::span<const std::uint32_t> ids, bool targets) {
    return w_.book.after_change(w_.store, cache_, ids, targets);
  }

  PlayingHitWorld& w_;
  resource_cache::ResourceCache& cache_;
  static_damage::StaticDamageScheduler& scheduler_;
  world_fx::WorldFx& fx_;
};

}  // namespace

host::ParticleEntityAnswer PlayingEntityHandler::operator()(resource_cache::ResourceCache& cache,
                                                            static_damage::StaticDamageScheduler& scheduler,
                                                            world_fx::WorldFx& fx,
                                                            const host::ParticleEntityRequest& request) {
  // The visitor is built for this one request from the references passed in, so nothing but the
  // world carries over to the next. Each request type needs an overload that accepts it, or this
  // does not compile.
  return std::visit(EntityRequests(*w_, cache, scheduler, fx), request);
}

world_fx::StaticTileAnswer PlayingTerrainHandler::operator()(static_damage::StaticDamageScheduler& scheduler,
                                                             world_fx::WorldFx& fx,
                                                             const host::ParticleTerrainRequest& request) {
  std::vector<std::string> lines;
  // The handling writes its lines into `lines`, which must stay alive until they are printed
  // below.
  const StaticImpactInputs inputs{.scheduler = scheduler, .random = fx.random, .verbose_lines = &lines};
  const PlayingParticleStaticAnswer answer =
      std::visit(qel_core::Overloaded{
                     [&](const world_fx::StaticTileImpact& impact) {
                       return handle_static_request(inputs, static_request(impact));
                     },
                     [&](const world_fx::FireballGroundRequest& ground) {
                       return handle_static_request(inputs, FireballGround{ground.word, ground.half});
                     },
                 },
                 request);
  // The outer alternative is tested first, since std::get throws when the answer holds another
  // one.
  if (std::holds_alternative<StaticDamageOutcome>(answer) &&
      std::holds_alternative<static_outcome::BurnedKind10Transition>(std::get<StaticDamageOutcome>(answer))) {
    // The traversal ignores this outcome as it ignores a burned object.
    lines.emplace_back("Burned kind-10 object hit again: ignored like any burned object");
  }
  print_verbose(lines, w_->verbose);
  return tile_answer(answer);
}

PlayingHost make_playing_particle_host(PlayingHitWorld& world, resource_cache::ResourceCache& cache,
                                       static_damage::StaticDamageScheduler& scheduler,
                                       world_fx::ParticleTerrainWritePublisher& publisher,
                                       const world_fx::ParticleWindDrag& wind,
                                       playing_particle_host::PlayingParticleHostStorage* room) {
  // Builds all three lists each time a host is made. A craft view has to be set on the book before
  // this call to show in them.
  return PlayingHost(cache, scheduler, PlayingEntityHandler(world), PlayingTerrainHandler(world),
                     world.book.full(world.store, cache), publisher, wind, world.kept_spheres, room);
}

ParticleStaticImpact static_request(const world_fx::StaticTileImpact& impact) {
  // The cell key has z in the high byte and x in the low one: z 2 and x 5 give 0x0205, which is
  // 517.
  ParticleStaticImpact request{
      .source_particle_class = impact.particle_class,
      .position_world = impact.position,
      .cell = static_cast<std::uint16_t>(std::uint32_t{impact.tile.cell_z} << 8 | impact.tile.cell_x),
      .attribute = impact.tile.attribute,
      .model_id = impact.tile.model,
      .kind_index = impact.tile.static_kind,
  };
  // A zero tag leaves the owner empty, so an owner with id 0 stays distinct from no owner. This
  // has to come before the damage below, which copies the field.
  if (impact.owner_tag != 0) request.source_owner_id = impact.owner_id;
  const world_fx::StaticDamageSnapshot& current = impact.damage_snapshot;
  // Without a present snapshot `current` stays empty; its fields are not read then.
  if (current.present) {
    request.current = CurrentStaticObject{current.static_kind, current.attribute, current.cell_key};
  }
  if (impact.packet_tag != world_fx::ParticleEntityImpact::NO_DAMAGE) {
    request.damage = BallisticDamageRequest{.packet = impact.packet, .source_owner_id = request.source_owner_id};
    // The first byte tells whether the second one holds a type: 1 and 0 give type 0, while 0 and 9
    // give none.
    if (impact.damage_bytes[0] != 0) request.damage->source_entity_type_at_birth = impact.damage_bytes[1];
  }
  return request;
}

world_fx::StaticTileAnswer tile_answer(const PlayingParticleStaticAnswer& answer) {
  return std::visit(qel_core::Overloaded{
                        [](const StaticDamageOutcome& outcome) {
                          // The tag is the outcome's place in its variant, so the order of the
                          // alternatives there is part of what the traversal is told. Moving one
                          // changes the tags.
                          world_fx::StaticTileAnswer tile{.tag = static_cast<std::uint32_t>(outcome.index())};
                          if (const auto* burn = std::get_if<static_outcome::ImmediateBurn>(&outcome))
                            tile.burn_kind = burn->cell;
                          return tile;
                        },
                        [](const NoStaticAttempt&) { return world_fx::StaticTileAnswer{}; },
                        [](const FireballProgramSubmitted&) {
                          // A fixed tag, as this answer is no damage outcome and has no place in
                          // that variant.
                          return world_fx::StaticTileAnswer{.tag = world_fx::FIREBALL_ACCEPTED};
                        },
                    },
                    answer);
}

}  // namespace qel_game::playing_hits
