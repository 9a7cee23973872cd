/*
 * Applies a blast in two passes, first to the static objects in the cells around its centre, then
 * to the live entities of the store. The static pass is split: the plan looks up each cell and
 * works out the packets without changing anything, and the commit submits them in plan order. The
 * live pass hands entities one by one to the request's live-target service, which gets a callbacks
 * object for deaths and splits. Blocks and death publications go to the request's custody when
 * there is one. A static error ends the blast before the live pass.
 */
#include "qel_game/hits/intro2_radial.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>
#include <cstdlib>

#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/class49_terminal.hpp"
#include "qel_game/families/common/native_ground_actor/impact.hpp"
#include "qel_game/families/common/playing_radial_services.hpp"
#include "qel_game/families/native_type31/split.hpp"
#include "qel_game/families/rolling_boulder/death.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/families/shared_fish/death.hpp"
#include "qel_game/world_fx/static_damage_outcome.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_radial {

namespace {

namespace fm = qel_formats::fixed_math;
namespace sat = specialized_actor_task_production;
namespace stb = static_terrain_burn;

// Raw units along one side of a terrain cell; it matches the shift by 8 that turns a position into
// a cell coordinate.
constexpr std::int32_t CELL_STEP_RAW = 256;

// The newest layer of any kind with a terrain: it gives the ground heights.
const qel_formats::terrain::TerrainGrid* newest_object_layer(const resource_cache::ResourceCache& cache) {
  const auto& layers = cache.layers();
  // Walks from the last layer back and skips those without a terrain. The pointer returned points
  // into the cache, so it is good only while that layer stays there.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    if (it->level.terrain) return &*it->level.terrain;
  }
  return nullptr;
}

// The difference is cut to 16 bits first, so distances take the short way round the wrapping map:
// from 256 to 65280 is 65024, read as -512, which gives 512. The absolute value is taken in 32
// bits, so -32768 becomes 32768.
std::int32_t abs16(std::int32_t difference) { return std::abs(std::int32_t{static_cast<std::int16_t>(difference)}); }

}  // namespace

std::expected<StaticRadialPlan, CurrentStaticDamageLookupError> plan_static_radial_damage(
    const resource_cache::ResourceCache& cache, std::uint64_t centre_raw,
    const radial_damage::RadialDamageTemplate& parameters) {
  StaticRadialPlan candidates;
  const qel_formats::terrain::TerrainGrid* ground = newest_object_layer(cache);
  const std::int32_t outer = parameters.outer_radius_raw;
  const std::int32_t inner = parameters.inner_radius_raw;
  // No terrain or a negative radius gives an empty plan, not an error.
  if (ground == nullptr || outer < 0) return candidates;

  // The centre packs x, y and z in 16 bits each from the low end, with only y signed:
  // 0x0300FF000200 is x 0x200, y -256, z 0x300.
  const auto cx = static_cast<std::uint16_t>(centre_raw);
  const auto cy = static_cast<std::int16_t>(centre_raw >> 16);
  const auto cz = static_cast<std::uint16_t>(centre_raw >> 32);

  // Every lookup runs before any object is touched: the first failure in
  // scan order is the answer and the world stays as it was.
  const auto cells_across = static_cast<std::size_t>(2 * outer / CELL_STEP_RAW + 1);
  // Room for the whole square of cells: an outer radius of 512 gives 2 * 512 / 256 + 1 = 5 across,
  // so 25 entries. This only saves reallocation and sets no limit.
  candidates.reserve(cells_across * cells_across);
  std::optional<CurrentStaticDamageLookupError> failed;
  for_each_static_scan_offset(outer, [&](std::int32_t dx) {
    const auto sx = static_cast<std::uint16_t>(cx + dx);
    for_each_static_scan_offset(outer, [&](std::int32_t dz) {
      // The scan cannot be left from inside the callback, so after a failure the remaining offsets
      // are passed over and the first error is kept.
      if (failed) return;
      const auto sz = static_cast<std::uint16_t>(cz + dz);
      // The high byte of each wrapped coordinate is the cell coordinate, so a scan past the map's
      // edge carries on at the other side.
      const std::uint16_t cell = stb::cell_key(static_cast<std::uint8_t>(sx >> 8), static_cast<std::uint8_t>(sz >> 8));
      auto found = static_damage_live::resolve_current_static_damage_target(cache, cell);
      if (!found) {
        failed = std::move(found.error());
        return;
      }
      if (!*found) return;
      const static_damage::StaticDamageTarget& target = **found;

      const auto ground_y =
          static_cast<std::int16_t>(static_damage_live::four_corner_terrain_y_raw(ground->cells, cell));
      std::int16_t height = ground_y;
      // A centre above the ground is measured to the nearest height between the ground and the
      // ground plus the target's collision radius. With ground 100 and radius 300, a centre at 250
      // gives height 250 and no vertical distance, and one at 1000 gives height 400 and a distance
      // of 600. A centre at or below the ground is measured to the ground.
      if (cy > ground_y) {
        height = std::min(static_cast<std::int16_t>(ground_y + target.state.collision_radius_raw), cy);
      }
      // The horizontal distance runs to the scanned point, not to a position of the object itself.
      const std::int32_t d = radial_damage::octagonal_distance_raw(abs16(sx - cx), abs16(height - cy), abs16(sz - cz));
      // The outer edge is excluded: a point at exactly the outer radius gets nothing.
      if (d >= outer) return;

      // A copy for this target, so the fall-off below does not weaken the packet for the next one.
      damage::DamagePacket packet = parameters.packet;
      // Up to and including the inner radius the packet keeps its full amounts; beyond it both are
      // scaled by the same factor.
      if (d > inner) {
        const std::int32_t q = radial_damage::radial_fall_off_q15(d, inner, outer);
        for (std::int32_t& amount : packet.amounts_raw) amount = radial_damage::scale_by_fall_off(amount, q);
      }
      // The test is on the sum of the raw amounts, before any profile is applied, so 5 and -5 are
      // dropped just as 0 and 0 are.
      if (fm::wrap_add(packet.amounts_raw[0], packet.amounts_raw[1]) == 0) return;
      candidates.push_back({target, packet});
    });
  });
  if (failed) return std::unexpected(std::move(*failed));
  return candidates;
}

// Submits the planned hits in order and applies each outcome before the next hit. A burn failure
// is passed to failed_burn, if one is given, and the loop goes on; otherwise it ends the commit
// with an error. Hits already submitted, the failing one included, are not taken back, and the
// outcomes gathered so far are not returned.
std::expected<std::vector<static_damage::StaticDamageOutcome>, CurrentStaticDamageLookupError>
commit_static_radial_damage(resource_cache::ResourceCache& cache, static_damage::StaticDamageScheduler& scheduler,
                            world_fx::WorldFx& fx, const StaticRadialPlan& plan,
                            std::vector<std::uint8_t>* struck_kinds,
                            const std::function<void(const static_terrain_burn::StaticTerrainBurnFailure&)>&
                                failed_burn) {
  std::vector<static_damage::StaticDamageOutcome> outcomes;
  outcomes.reserve(plan.size());
  for (const StaticRadialCandidate& c : plan) {
    // Every hit is handed the same random source, so the plan's order is part of the result and
    // must not be changed lightly.
    static_damage::StaticDamageOutcome outcome = scheduler.submit_hit(c.target, c.packet, fx.random);
    auto burned = static_damage::apply_immediate_static_damage_outcome(outcome, cache, fx);
    if (!burned && failed_burn) {
      failed_burn(burned.error());
    } else if (!burned) {
      return std::unexpected(static_damage_live::lookup_error::BurnCallback{std::move(burned.error())});
    }
    outcomes.push_back(std::move(outcome));
    // Pushed together with the outcome, so the kinds added here run parallel to the returned
    // outcomes, including those whose burn failure went to failed_burn.
    if (struck_kinds != nullptr) struck_kinds->push_back(static_cast<std::uint8_t>(c.target.state.kind_index));
  }
  return outcomes;
}

// Plans and commits in one call. A lookup error comes back before any hit is submitted, whereas a
// burn error can come back after some hits have landed.
std::expected<std::vector<static_damage::StaticDamageOutcome>, CurrentStaticDamageLookupError>
apply_static_radial_damage(resource_cache::ResourceCache& cache, static_damage::StaticDamageScheduler& scheduler,
                           world_fx::WorldFx& fx, std::uint64_t centre_raw,
                           const radial_damage::RadialDamageTemplate& parameters,
                           std::vector<std::uint8_t>* struck_kinds) {
  auto plan = plan_static_radial_damage(cache, centre_raw, parameters);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return commit_static_radial_damage(cache, scheduler, fx, *plan, struck_kinds);
}

Intro2RadialReport apply_intro2_radial_damage(const Intro2RadialRequest& request, std::uint64_t centre_raw,
                                              const radial_damage::RadialDamageTemplate& parameters) {
  auto deliveries =
      apply_static_radial_damage(request.cache, request.static_damage, request.world_fx, centre_raw, parameters);
  // A burn failure during the commit also ends here, so this answer does not prove that the static
  // objects are untouched.
  if (!deliveries) return Intro2RadialStaticLookupBlocked{std::move(deliveries.error())};

  return Intro2RadialApplied{std::move(*deliveries), apply_intro2_live_pass(request, centre_raw, parameters)};
}

// Visits the entities by position in a list that the visits themselves may change, so the size is
// read anew on each turn and the place is found again by id after each visit. A block ends the
// pass but keeps the targets completed before it.
Intro2LiveOutcome apply_intro2_live_pass(const Intro2RadialRequest& request, std::uint64_t centre_raw,
                                         const radial_damage::RadialDamageTemplate& parameters) {
  Intro2LiveOutcome outcome;
  Intro2RadialCallbacks callbacks(request);
  entity::EntityManager& store = request.store;
  std::size_t position = 0;
  // A player id alone does not block the pass; the entity must be in the store as well.
  if (store.player_id && store.find_entity(*store.player_id) != nullptr) {
    outcome.blocked = Intro2LiveBlock{*store.player_id, ELIGIBILITY_PHASE, PLAYER_PRESENT_REASON};
    position = store.entities().size();  // nobody is visited
  }
  while (position < store.entities().size()) {
    const std::uint32_t target_id = store.entities()[position].id;
    auto visit = request.live_targets.apply_live_target(store, target_id, centre_raw, parameters, callbacks, outcome);
    if (!visit) {
      outcome.blocked = visit.error();
      break;
    }
    // A visit can succeed without completing its target; only a true answer is listed.
    if (*visit) outcome.completed_target_ids.push_back(target_id);
    // Found anew: the visit may have removed the target, or added entities.
    const auto entities = store.entities();
    // With A, B, C in the store and B visited at position 1: if A went meanwhile, B is found at 0
    // and C is next at 1. If B itself went, the position stays 1, where C now stands.
    const auto at = std::ranges::find(entities, target_id, &entity::Entity::id);
    if (at == entities.end()) {
      // The target went during its own visit: the entity after it now stands
      // at its place, and the pass goes on with it.
      continue;
    }
    position = static_cast<std::size_t>(at - entities.begin()) + 1;
  }
  // Only the block is passed on here, since each death publication went to the custody at the
  // moment it was made. An outcome without a block is handed over too.
  if (request.custody != nullptr) {
    specialized_actor_task_production::DynamicRadialLiveOutcome retained;
    if (outcome.blocked) {
      retained.blocked = specialized_actor_task_production::DynamicRadialLiveBlock{
          .target_id = outcome.blocked->target_id, .phase = outcome.blocked->phase, .reason = outcome.blocked->reason};
    }
    request.custody->retain_dynamic_result(retained);
  }
  return outcome;
}

// --- the callbacks -----------------------------------------------------------------

namespace {

// A ground actor's end as the opening scene's custody takes it: a dying owner
// installed in place of the actor's owners, or its owners gone.
class PublishedTerminals final : public native_ground_actor::impact::GroundTerminalRegistry {
 public:
  // Keeps a plain pointer, so the callbacks object must outlive this registry; standard_death
  // creates one on the stack for a single split.
  explicit PublishedTerminals(Intro2RadialCallbacks& callbacks) : callbacks_(&callbacks) {}
  void register_native_ground_terminal(sat::native_ground::NativeGroundTerminal terminal) override {
    // The terminal was taken by value, so a dying owner can be moved into its publication. A plain
    // end carries over only the entity's id.
    callbacks_->retain_death_publication(std::visit(
        qel_core::Overloaded{
            [](sat::OwnerRecord<sat::SpecializedActorTaskFamily::Intro2CommonDying>& dying)
                -> sat::DynamicRadialDeathPublication {
              return sat::death_publication::Installing<sat::SpecializedActorTaskFamily::Intro2CommonDying>{
                  std::move(dying)};
            },
            [](const sat::native_ground::PlainEnd& end) -> sat::DynamicRadialDeathPublication {
              return sat::death_publication::NativeGroundDeferred{.entity_id = end.entity_id};
            }},
        terminal));
  }

 private:
  Intro2RadialCallbacks* callbacks_;
};

}  // namespace

// Without a custody the answer is false; otherwise the custody decides.
bool Intro2RadialCallbacks::before_native_actor_mutation(const entity::EntityManager& store,
                                                         std::uint32_t entity_id) const {
  return request_->custody != nullptr && request_->custody->prepare_native_actor_mutation(store, entity_id);
}

// True only when the entity still has its receipt and one pending call matches it in full: the
// same id, a frame token equal to the entity's present lease, and a receipt that is still current
// for the explosion source families in use. A call made under an earlier lease therefore does not
// count.
bool Intro2RadialCallbacks::active_terminal_call(const entity::EntityManager& store, std::uint32_t entity_id) const {
  const entity::Entity* e = store.find_entity(entity_id);
  if (e == nullptr || !e->class49_receipt) return false;
  return std::ranges::any_of(request_->terminal_calls, [&](const auto& call) {
    return call.entity_id == entity_id && call.frame_token == store.actor_lease(entity_id) &&
           class49_death::receipt_current(store, *e->class49_receipt,
                                          request_->families != nullptr
                                              ? *request_->families
                                              : class49_death::shipped_explosion_source_families());
  });
}

void Intro2RadialCallbacks::retain_death_publication(
    const specialized_actor_task_production::DynamicRadialDeathPublication& publication) {
  // Without a custody the publication is dropped.
  if (request_->custody == nullptr) return;
  specialized_actor_task_production::DynamicRadialLiveOutcome retained;
  retained.death_publications.push_back(publication);
  request_->custody->retain_dynamic_result(retained);
}

// Tries the routes in order: the type 31 and 40 split, the large boulder, then the explosion
// sources. Each needs the entity and a custody, so without either the answer is Missing. Ran means
// that the death was carried out, NotApplicable that there was nothing to run, and Blocked names
// the routine and its reason.
Intro2StandardDeath Intro2RadialCallbacks::standard_death(entity::EntityManager& store, std::uint32_t entity_id,
                                                          std::uint32_t entity_type) {
  using Kind = Intro2StandardDeath::Kind;
  const entity::Entity* e = store.find_entity(entity_id);
  // The type-31 and type-40 actors split as they do in the playing world;
  // the actor's end reaches the custody as the blast's death publication.
  const auto split = entity_type == 31   ? sat::playing_radial::StandardDeathRoute::Type31
                     : entity_type == 40 ? sat::playing_radial::StandardDeathRoute::Type40
                                         : sat::playing_radial::StandardDeathRoute::Unsupported;
  if (e != nullptr && request_->custody != nullptr &&
      playing_radial_services::split_standard_death_authenticates(split, store, entity_id)) {
    PublishedTerminals terminals(*this);
    const bool ran = playing_radial_services::run_split_standard_death(
        split, store, entity_id,
        {.resource_cache = &request_->cache,
         .world_fx = &request_->world_fx,
         .task_custody = request_->custody,
         .wave_clock = request_->time},
        terminals);
    // Once the split has authenticated, its answer is final; a split that did not run does not
    // fall through to the routes below.
    return {ran ? Kind::Ran : Kind::NotApplicable, {}, {}};
  }
  // An intact large boulder splits; its end reaches the custody as the
  // blast's death publication, as a split ground actor's does.
  if (entity_type == 27 && e != nullptr && request_->custody != nullptr &&
      rolling_boulder::rolling_boulder_manager_allocation_authenticates(store, entity_id)) {
    namespace sd = single_type_ground::death;
    const auto split = rolling_boulder::death::begin_rolling_boulder_split(
        store, entity_id, {request_->cache, request_->world_fx, *request_->custody, request_->time});
    if (const auto* block = std::get_if<sd::StandardDeathBlock>(&split)) {
      return {Kind::Blocked, "begin_rolling_boulder_split", sd::debug_text(*block)};
    }
    // A boulder that is already ending is not published a second time.
    if (std::holds_alternative<sd::AlreadyTerminal>(split)) return {Kind::NotApplicable, {}, {}};
    retain_death_publication(sat::death_publication::NativeGroundDeferred{.entity_id = entity_id});
    return {Kind::Ran, {}, {}};
  }
  // Every other death is an explosion source's: the exploding fish's, or the
  // class-49 standard death.
  const class49_death::ExplosionSourceFamilies& families =
      request_->families != nullptr ? *request_->families : class49_death::shipped_explosion_source_families();
  class49_terminal::Class49DeathServices& services =
      request_->services != nullptr ? *request_->services : class49_terminal::shipped_class49_death_services();
  // Type 49 counts without a look at its profile; other types need a source profile among the
  // families.
  const bool exploding = entity_type == 49 || (e != nullptr && class49_death::source_profile(store, *e, families));
  if (e == nullptr || !exploding || request_->custody == nullptr) return {Kind::Missing, {}, {}};
  const bool fish = entity_type == 19 || entity_type == 20 || entity_type == 117 || entity_type == 124;
  // Only a label for the Blocked answer: a fish that passes its own checks goes through
  // run_class49_standard_death as well.
  const std::string_view routine = fish ? "run_exploding_fish_death" : "run_class49_standard_death";
  if (fish) {
    // The fish's own checks first: a dead or dying fish settles there, and
    // its owner must stand at a completed boundary.
    auto ready = shared_fish::death::exploding_fish_death_ready(
        store, entity_id, request_->custody->prepare_native_actor_mutation(store, entity_id));
    if (!ready) return {Kind::Blocked, routine, shared_fish::death::debug_text(ready.error())};
    // A true value means that the fish's death is already settled, so nothing further is run.
    if (*ready) return {Kind::NotApplicable, {}, {}};
  }
  // The request's calls are copied because the death routine takes a list of its own; the request
  // keeps its calls unchanged.
  std::vector<specialized_actor_task_production::playing_radial::Intro2RadialTerminalCall> calls(
      request_->terminal_calls.begin(), request_->terminal_calls.end());
  auto died = class49_terminal::run_class49_standard_death(
      {.pending_calls = std::move(calls),
       .store = store,
       .cache = request_->cache,
       .world_fx = request_->world_fx,
       .static_damage = request_->static_damage,
       .time = request_->time,
       .form = class49_terminal::Class49OpeningForm{*request_->custody, request_->live_targets},
       .services = services,
       .families = families},
      entity_id);
  if (!died) return {Kind::Blocked, routine, class49_terminal::debug_text(died.error())};
  return {*died ? Kind::Ran : Kind::NotApplicable, {}, {}};
}

// An empty optional means that no split was tried because there is no custody, which is different
// from a split that was tried and blocked. With a custody, the split's own answer is passed on
// unchanged.
std::optional<std::expected<native_checked_damage::PublishedDeath, native_checked_damage::DeathBlock>>
Intro2RadialCallbacks::lethal_split(entity::EntityManager& store, std::uint32_t entity_id, std::uint32_t source_owner_id,
                                    std::uint8_t descriptor) {
  if (request_->custody == nullptr) return std::nullopt;
  return native_type31::split::radial_lethal_split(
      store, entity_id, {request_->cache, request_->world_fx, request_->time, request_->custody, nullptr},
      source_owner_id, descriptor);
}

std::optional<std::int32_t> hive_dying_burst_model_extent_raw(const resource_cache::ResourceCache& cache,
                                                             std::uint64_t model) {
  const qel_formats::models::ModelEntry* entry = cache.global_model(model);
  if (entry == nullptr) return std::nullopt;
  // The extent is bits 16 to 31 read as unsigned, so it runs from 0 to 65535: a plane_info of
  // 0x01800040 gives 0x180 = 384. A model that the cache does not have gives no extent.
  return static_cast<std::uint16_t>(entry->plane_info >> 16);
}

// Reads the same newest terrain layer that supplies the ground heights for the static pass, and
// gives no level when there is none.
std::optional<std::int32_t> hive_dying_burst_sea_level_raw(const resource_cache::ResourceCache& cache) {
  const qel_formats::terrain::TerrainGrid* layer = newest_object_layer(cache);
  if (layer == nullptr) return std::nullopt;
  const std::int32_t sea = layer->sea_level() >> 8;
  // The limit applies after the shift, which rounds down: a stored -1048320 gives -4095 and is
  // kept, while -1048321 gives -4096 and counts as no sea level.
  if (sea < -4095) return std::nullopt;
  return sea;
}

}  // namespace qel_game::intro2_radial
