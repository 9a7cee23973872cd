#pragma once

// What the scheduler asks of the people's lifecycle when it builds, checks
// and moves on the owners of people (type 9): whether a retained initial
// production, a construction receipt or a current task graph still matches
// its person, whether a root publication still stands, and the authority over
// a person's next task. The people's family answers.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_current_task.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_production_owner.hpp"

namespace qel_game::specialized_actor_task_production {

class OrdinaryType9Services {
 public:
  virtual ~OrdinaryType9Services() = default;

  // Fresh level one: the retained owner still retains this person.
  virtual bool authenticates_retained_entity(const entity::FreshLevel1Type9InitialProductionOwner& owner,
                                             const entity::Entity& person) const = 0;
  // A selected Wander: its live owner is valid for the person and the type's
  // metadata, and the person's Sub-A storage is in phase 0 with the duration
  // the owner recorded.
  virtual bool selected_wander_holds(const entity::FreshLevel1Type9InitialProductionOwner& owner,
                                     const entity::Entity& person,
                                     const entity::EntityTypeRuntimeMetadata& metadata) const = 0;
  // A selected Attract Attention: the person still holds exactly the initial
  // graph the owner published (tasks, timing words, program and context,
  // level-one metadata, first query, root record, Sub-A storage, motion words,
  // body basis).
  virtual bool selected_attract_attention_graph_holds(const entity::FreshLevel1Type9InitialProductionOwner& owner,
                                                      const entity::Entity& person,
                                                      const entity::EntityTypeRuntimeMetadata& metadata) const = 0;
  // The person's construction receipt still matches it.
  virtual bool native_receipt_authenticates(const entity::OrdinaryType9NativeReceipt& receipt,
                                            const entity::Entity& person) const = 0;

  // The person's task graph is the one the authority describes.
  virtual bool authenticates_graph(const OrdinaryType9CurrentTaskAuthority& authority,
                                   const entity::Entity& person) const = 0;
  // The authority over the task a current task publication starts, or none.
  virtual std::optional<OrdinaryType9CurrentTaskAuthority> from_publication(
      const entity::Entity& person, OrdinaryType9CurrentTaskPublication publication) const = 0;
  // The observation an outer tail made still holds for this person: the
  // outer tail stands observed and the person is still as it saw it.
  virtual bool outer_tail_observation_authenticates(
      const entity::EntityManager& store, std::uint64_t frame_token, std::uint32_t entity_id,
      OrdinaryType9OuterTail outer_tail, const std::optional<OrdinaryType9TailObservation>& observation) const = 0;
  // A root publication still stands on its person.
  virtual bool root_publication_authenticates(const OrdinaryType9RootPublication& publication,
                                              const entity::Entity& person) const = 0;
  // A target route is a valid target publication of its person.
  virtual bool target_publication_valid(const OrdinaryType9TargetRoute& route, const entity::Entity& person) const = 0;
};

// The people's family answers: a retained initial production, a selected
// Wander or Attract Attention graph, a construction receipt and a current
// task graph are checked by the people's lifecycle. An Attract Attention
// root publication stands while the person is exactly as its record says, a
// target route while its owner still names the person's route, and a Wander,
// Run Away or Go To Job publication while the person's selected components
// name that root; a publication that stands yields the authority over the
// person's graph. An observed outer tail holds while the person is still
// exactly as the tail left it.
class ShippedOrdinaryType9Services final : public OrdinaryType9Services {
 public:
  bool authenticates_retained_entity(const entity::FreshLevel1Type9InitialProductionOwner& owner,
                                     const entity::Entity& person) const override;
  bool selected_wander_holds(const entity::FreshLevel1Type9InitialProductionOwner& owner, const entity::Entity& person,
                             const entity::EntityTypeRuntimeMetadata& metadata) const override;
  bool selected_attract_attention_graph_holds(const entity::FreshLevel1Type9InitialProductionOwner& owner,
                                              const entity::Entity& person,
                                              const entity::EntityTypeRuntimeMetadata& metadata) const override;
  bool native_receipt_authenticates(const entity::OrdinaryType9NativeReceipt& receipt,
                                    const entity::Entity& person) const override;
  bool authenticates_graph(const OrdinaryType9CurrentTaskAuthority& authority,
                           const entity::Entity& person) const override;
  std::optional<OrdinaryType9CurrentTaskAuthority> from_publication(
      const entity::Entity& person, OrdinaryType9CurrentTaskPublication publication) const override;
  bool outer_tail_observation_authenticates(const entity::EntityManager& store, std::uint64_t frame_token,
                                            std::uint32_t entity_id, OrdinaryType9OuterTail outer_tail,
                                            const std::optional<OrdinaryType9TailObservation>& observation) const override;
  bool root_publication_authenticates(const OrdinaryType9RootPublication& publication,
                                      const entity::Entity& person) const override;
  bool target_publication_valid(const OrdinaryType9TargetRoute& route, const entity::Entity& person) const override;
};

}  // namespace qel_game::specialized_actor_task_production
