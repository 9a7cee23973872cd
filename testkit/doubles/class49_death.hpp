/*
 * Three doubles that let a test run an exploding death with scripted neighbours. The first answers
 * from tables keyed by entity id, the second from plain fields that apply to every entity, and the
 * third mostly gives fixed answers. The services note births and ring positions, and the custody
 * notes parked ids and finished deaths, each in call order. Nothing empties these lists, so a test
 * that reuses a double sees earlier entries as well.
 */
#pragma once

// Stand-ins for what an exploding death asks of others: the families that
// recognise their explosion sources (by entity id, as a test names them),
// the death's neighbour services (adoptions, section-12 rows, capture root,
// power-up birth and ring, as scripted), and an opening-scene custody that
// notes what was parked and handed over. Header only.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qel_game/families/common/class49_terminal.hpp"

namespace testkit {

namespace c49 = qel_game::class49_death;
namespace c49t = qel_game::class49_terminal;

class ExplosionSourceFamiliesDouble final : public c49::ExplosionSourceFamilies {
 public:
  std::map<std::uint32_t, c49::NativeExplosionSourceProfile> sources;  // by entity id
  // Ids that fail the allocation check although the store holds them. Recognition ignores this
  // set, so an entity can be recognised as a source and still fail allocation.
  std::set<std::uint32_t> unallocated;
  bool metadata_passes = true;

  std::optional<c49::NativeExplosionSourceProfile> recognise(c49::SourceKind kind, const qel_game::entity::EntityManager&,
                                                             const qel_game::entity::Entity& e) const override {
    const auto it = sources.find(e.id);
    // The stored profile carries its own kind, and a query for another kind gets the same empty
    // answer as an unknown id. An entity therefore answers to one kind at most.
    if (it == sources.end() || it->second.kind != kind) return std::nullopt;
    return it->second;
  }
  bool allocation_authenticates(c49::SourceKind, const qel_game::entity::EntityManager& store,
                                std::uint32_t id) const override {
    // Asks the store, not the profile table: an entity without a profile passes as long as it
    // exists and is not listed as unallocated.
    return store.find_entity(id) != nullptr && !unallocated.contains(id);
  }
  bool authenticates_metadata(const c49::NativeExplosionSourceProfile&,
                              const qel_game::entity_collision_state::EntityTypeRuntimeMetadata&) const override {
    return metadata_passes;
  }
};

class Class49DeathServicesDouble final : public c49t::ShippedClass49DeathServices {
 public:
  bool adopts = true;
  bool section12_matches = true;
  bool power_up_ready = true;
  std::uint8_t capture_repeat = 0;
  // When set, it is returned as the error and capture_repeat is ignored.
  std::optional<std::string> capture_block;
  // A view that does not own its text, so the string behind it must outlive the double's use; a
  // literal does.
  std::optional<std::string_view> birth_failure;
  std::vector<std::uint64_t> ring_requests;
  std::vector<std::uint32_t> births;

  bool adopt_for_death(c49::SourceKind, const qel_game::entity::EntityManager&, std::uint32_t) const override {
    return adopts;
  }
  bool section12_metadata_matches(const qel_game::resource_cache::ResourceCache&, std::uint32_t,
                                  const qel_game::entity_collision_state::EntityTypeRuntimeMetadata&) const override {
    return section12_matches;
  }
  bool power_up_constructor_ready(const qel_game::entity::EntityManager&, std::uint64_t,
                                  const qel_game::resource_cache::ResourceCache&) const override {
    return power_up_ready;
  }
  std::expected<std::uint8_t, std::string> execute_capture_root(c49t::Class49TerminalFrame&, std::uint32_t) override {
    if (capture_block) return std::unexpected(*capture_block);
    return capture_repeat;
  }
  std::optional<std::string_view> birth_class63_power_up(c49t::Class49TerminalFrame&,
                                                         const c49::Class49TerminalReceipt& receipt) override {
    // Noted before the answer, so a birth scripted to fail is listed too.
    births.push_back(receipt.entity_id);
    return birth_failure;
  }
  std::optional<qel_game::Type60ExplodingRingProductionOwner> construct_ring(c49t::Class49TerminalFrame&,
                                                                            std::uint64_t position_raw) override {
    ring_requests.push_back(position_raw);
    // Each ring gets the same id, 900, and no entity is created for it here. Two rings can be told
    // apart only by their entries in ring_requests, and a missing ring cannot be scripted.
    return qel_game::Type60ExplodingRingProductionOwner{.entity_id = 900};
  }
};

// The opening scene's custody: notes the parked ids and the finished deaths.
class OpeningCustodyDouble final : public qel_game::intro2_radial::Intro2RadialTaskCustody {
 public:
  using Family = qel_game::specialized_actor_task_production::SpecializedActorTaskFamily;
  // Ties each family to its owner record type, which the three register overrides below need for
  // their signatures.
  template <Family F>
  using Record = qel_game::specialized_actor_task_production::OwnerRecord<F>;
  using Registration = qel_game::specialized_actor_task_production::native_ground::SplitChildRegistration;

  std::vector<std::uint32_t> parked;
  // Keeps only whether a ring was passed; the ring's own id is dropped.
  std::vector<std::pair<std::uint32_t, bool>> finished;  // entity, with a ring

  // Capture mutations are reported as not ready for every entity, while
  // prepare_native_actor_mutation below agrees to every one.
  bool capture_child_mutation_ready(const qel_game::entity::EntityManager&, std::uint32_t) override { return false; }
  qel_game::specialized_actor_task_production::CaptureCustodyResult mutate_capture_child(
      qel_game::entity::EntityManager&, const qel_game::specialized_actor_task_production::CaptureChildMutation&,
      qel_game::specialized_actor_task_production::CaptorCallback&) override {
    // The captor's callback is not run and the mutation is not noted, so a call here leaves the
    // store and both lists unchanged.
    return {};
  }
  // The record arrives by value and is gone on return: this custody keeps no split children, and
  // the two methods below do the same.
  Registration register_split_type56_child(Record<Family::NativeType56>) override { return {}; }
  Registration register_split_type31_family_child(Record<Family::NativeType31Family>) override { return {}; }
  Registration register_split_rolling_boulder_child(Record<Family::RollingBoulder>) override { return {}; }
  bool prepare_native_actor_mutation(const qel_game::entity::EntityManager&, std::uint32_t) override { return true; }
  void retain_dynamic_result(const qel_game::specialized_actor_task_production::DynamicRadialLiveOutcome&) override {}
  void park_class49_terminal(const qel_game::entity::EntityManager&, std::uint32_t id) override { parked.push_back(id); }
  void finish_class49_terminal(const c49::Class49TerminalReceipt& receipt,
                               std::optional<qel_game::Type60ExplodingRingProductionOwner> ring) override {
    // The same entity can appear more than once, since each finish adds its own pair.
    finished.emplace_back(receipt.entity_id, ring.has_value());
  }
};

}  // namespace testkit
