#pragma once

// The per-entity contact walk over the running world: the entities and their
// types come from the store, the possessed body from the scheduler's
// possession record, the type records from the resource cache. The families'
// contact resolvers come with their subsystems; until then each answers "not
// applicable" (the entity is not of its family), so the walk visits every
// entity in its order and reports nothing.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/hits/playing_hits/contact_dispatch.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/flying_surface_contact.hpp"
#include "qel_game/families/common/native_actor_capture.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/scheduler/owner.hpp"

namespace qel_game::specialized_actor_task_production::playing_radial {
class PlayingRadialServices;
}

namespace qel_game::playing_hits {

class WorldContactResolvers final : public ContactResolvers {
 public:
  // `weapon_owners`: the scheduler's owners, among them the weapons'.
  WorldContactResolvers(const entity::EntityManager& store, const resource_cache::ResourceCache& cache,
                        std::optional<std::uint32_t> possessed,
                        std::span<const specialized_actor_task_production::SpecializedActorTaskOwner> weapon_owners = {})
      : store_(store), cache_(cache), possessed_(possessed), weapon_owners_(weapon_owners) {}

  // The world the surface contacts may change; unbound, they stop before
  // their first change.
  void bind_surface_world(flying_surface_contact::SurfaceContactWorld* world) { surface_world_ = world; }
  // The world the static contacts may change, and the playing step's world
  // their deaths need; unbound, every static contact is Ineligible.
  void bind_static_world(native_ground_actor::contact::NativeContactWorld* world,
                         const native_ground_actor::impact::PlayingStaticWorld* playing) {
    static_world_ = world;
    playing_ = playing;
  }

  // The live actors a fallen flyer's crash blast reaches (none: it reaches none).
  void bind_tumble_radial(specialized_actor_task_production::playing_radial::PlayingRadialServices* live) {
    tumble_live_ = live;
  }

  // Whether the lines printed only under verbose are wanted: their texts are
  // written (by default they are) and the pair contacts print theirs.
  void set_verbose(bool verbose) { verbose_ = verbose; }

  // The world the actors' pair contacts change, the player's side of them
  // (none: pairs with the craft are not resolved) and the stops already
  // reported; unbound, no pair is resolved.
  void bind_pair_world(native_actor_capture::NativeCaptorPairContext* context,
                       player_active_contact::PlayerPairWorld* playing, std::set<std::string>* reported) {
    pair_context_ = context;
    pair_playing_ = playing;
    pair_reports_ = reported;
  }

  std::optional<std::uint32_t> entity_type(std::uint32_t id) const override;
  bool carries_peer_body(std::uint32_t id) const override;
  // A weapon whose scheduler owner still matches it, standing outside its tasks.
  bool has_weapon_owner(std::uint32_t id) const override;
  std::optional<std::uint32_t> possessed_id() const override { return possessed_; }
  bool has_type_metadata(std::uint32_t id) const override;

  // The entity weapon's contacts with the terrain and the sea, then with the
  // static objects, then with the actors after it; unbound (no surface
  // world), nothing, without a static world no static contact, and without a
  // pair world no actor contact.
  WeaponContact resolve_entity_weapon(std::uint32_t id) override;
  // The native actor-pair contacts of the subject with the entities after it.
  PairContact resolve_captor_pair(std::uint32_t id) override;
  void report_active_pair_stops(const PairContact& outcome) override;
  StaticContact resolve_tumble(std::uint32_t) override { return {}; }
  // The native flyers' surface contact; the flyer pass's own parts come with its family.
  FlyerContact resolve_flyer(std::uint32_t id) override;
  // The native actor surface contact of dying ground actors and boulders.
  SurfaceContact resolve_surface(std::uint32_t id) override;
  // The insect types' static contact.
  StaticContact resolve_insect_static(std::uint32_t id) override;
  void possession_stop() override {}
  // The static contacts of the ground families and single types, by their
  // place in the walk's order.
  StaticContact resolve_family(std::size_t order, std::uint32_t id) override;
  std::uint32_t family_candidates(std::uint32_t id) override;
  // The checked type-47 gunners' static contact (not the first world's own).
  StaticContact resolve_type47(std::uint32_t id) override;
  // The people's late static contact and their active contacts; unbound
  // (no static or pair world), nothing.
  Type9LateContact resolve_type9_late(std::uint32_t id) override;

 private:
  const entity::EntityManager& store_;
  const resource_cache::ResourceCache& cache_;
  std::optional<std::uint32_t> possessed_;
  flying_surface_contact::SurfaceContactWorld* surface_world_ = nullptr;
  native_ground_actor::contact::NativeContactWorld* static_world_ = nullptr;
  const native_ground_actor::impact::PlayingStaticWorld* playing_ = nullptr;
  specialized_actor_task_production::playing_radial::PlayingRadialServices* tumble_live_ = nullptr;
  std::span<const specialized_actor_task_production::SpecializedActorTaskOwner> weapon_owners_;
  native_actor_capture::NativeCaptorPairContext* pair_context_ = nullptr;
  player_active_contact::PlayerPairWorld* pair_playing_ = nullptr;
  std::set<std::string>* pair_reports_ = nullptr;
  bool verbose_ = true;
  std::optional<native_actor_capture::NativeCaptorPairOutcome> last_pair_;
  // Drops the last pass's outcome, handing its room to the pair world's recycler.
  void recycle_last_pair();

  // The scheduler's owners as they stand.
  std::span<const specialized_actor_task_production::SpecializedActorTaskOwner> owners() const;
  // The text of a contact that the walk prints only under verbose: not written
  // without it.
  template <typename Outcome>
  std::string quiet_text(const Outcome& outcome) const {
    return verbose_ ? outcome.debug() : std::string{};
  }
  // The weapon owner of body `id`, as the scheduler's owners stand.
  std::optional<NativeEntityWeaponOwner> weapon_owner(std::uint32_t id) const;
  // The static contact of the family resolver at `order`, asked whatever the entity.
  StaticContact resolve_family_by_resolver(std::size_t order, std::uint32_t id);
#ifndef NDEBUG
  // Checked builds ask the resolver of every family passed over and stop
  // unless it answers Ineligible.
  void hold_passed_over_to_resolver(std::size_t order, std::uint32_t id);
#endif
  // The walk's form of a pair outcome, printed under verbose and kept for its report.
  PairContact pair_contact_of(std::uint32_t id, native_actor_capture::NativeCaptorPairOutcome outcome);
};

// Whether the family resolver at `order` of the walk finds at its first step
// that the stored entity `e` is none of its family's (the family's block is
// absent, or its type is not the resolver's), so that it answers Ineligible
// having built and changed nothing. Which blocks `e` carries is read from
// `families`, the store's family word of it. The type-17 resolver, reached
// through the world's family services, takes type 17 alone: the services
// answer every other type Ineligible before anything else (checked builds
// ask the resolver of every entity passed over).
bool outside_resolver_family(std::size_t order, const entity::Entity& e, std::uint32_t families);

// Walks every entity of the store (ids taken before the walk) and prints the
// walk's lines: those that are always printed, the others when `verbose`.
// The number of entities visited.
std::size_t run_entity_contacts(ContactResolvers& resolvers, const entity::EntityManager& store,
                                const resource_cache::ResourceCache& cache, bool verbose);

}  // namespace qel_game::playing_hits
