#pragma once

// Adoptions that cannot go by the entity record alone: persons and workers
// born in play carry a pending birth record their owner is made from; the
// opening world's people carry a birth record that hands them over to the
// ordinary people's machinery; flyers, type-13 gunners and natively built
// type-47 guards are adopted only when their published task graph is one
// their family knows. The families' own checks are asked of
// `BirthAdoptionServices`; until a family is built its shipped answer
// refuses. Refusals are silent: the entity is left without an owner.

#include <cstdint>
#include <optional>
#include <span>

#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::specialized_actor_task_production {

// The families' checks and owner constructions these adoptions rely on.
class BirthAdoptionServices {
 public:
  virtual ~BirthAdoptionServices() = default;

  enum class BirthFamily : std::uint8_t { NativeType123, NativeType86, Intro2Type8 };
  // The family's allocation check of a born person or worker (type, live
  // byte, birth record, descriptor words).
  virtual bool allocation_authenticates(BirthFamily family, const entity::EntityManager& store,
                                        const entity::Entity& entity) = 0;
  // The family's owner taken from the birth; none: refused.
  virtual std::optional<SpecializedActorTaskOwner> take_birth(BirthFamily family, const entity::Entity& entity) = 0;

  // The opening world's people.
  virtual bool intro2_type9_allocation_authenticates(const entity::EntityManager& store,
                                                     const entity::Entity& entity) = 0;
  virtual std::optional<OrdinaryType9CurrentTaskAuthority> from_completed_native_visit(
      const entity::Entity& entity) = 0;

  // Published graphs.
  virtual std::optional<Intro2FlyerSchedulerOwner> adopt_published_flyer(const entity::Entity& entity) = 0;
  virtual bool type13_manager_allocation_authenticates(const entity::EntityManager& store, std::uint32_t id) = 0;
  // The type-13 scheduler owner's entity id, when its graph is a type-13 graph.
  virtual std::optional<std::uint32_t> adopt_published_type13(const entity::Entity& entity) = 0;
  virtual bool intro2_type47_cohort_runtime_authenticates(const entity::Entity& entity) = 0;
  virtual bool native_type47_construction_authenticates(const shared_type47::NativeType47Construction& record, const entity::Entity& entity) = 0;
  // Whether the graph is the initial Guard, the initial Wander or the
  // guard-pursuing graph.
  virtual bool type47_known_graph(const entity::Entity& entity) = 0;
  virtual bool capture_completed_task_graph(const entity::Entity& entity) = 0;
};

class ShippedBirthAdoptionServices : public BirthAdoptionServices {
 public:
  // The four-choice persons' family answers for its births; the others refuse.
  bool allocation_authenticates(BirthFamily family, const entity::EntityManager& store,
                                const entity::Entity& entity) override;
  std::optional<SpecializedActorTaskOwner> take_birth(BirthFamily family, const entity::Entity& entity) override;
  // The people's family answers for the opening world's people.
  bool intro2_type9_allocation_authenticates(const entity::EntityManager& store,
                                             const entity::Entity& entity) override;
  std::optional<OrdinaryType9CurrentTaskAuthority> from_completed_native_visit(const entity::Entity& entity) override;
  // The flyers' family recognises a born flyer's published graph.
  std::optional<Intro2FlyerSchedulerOwner> adopt_published_flyer(const entity::Entity& entity) override;
  // The type-13 family's allocation check and published-graph adoption.
  bool type13_manager_allocation_authenticates(const entity::EntityManager& store, std::uint32_t id) override;
  std::optional<std::uint32_t> adopt_published_type13(const entity::Entity& entity) override;
  // The type-47 family's cohort and construction checks and its initial graphs.
  bool intro2_type47_cohort_runtime_authenticates(const entity::Entity& entity) override;
  bool native_type47_construction_authenticates(const shared_type47::NativeType47Construction& record,
                                                const entity::Entity& entity) override;
  bool type47_known_graph(const entity::Entity& entity) override;
  bool capture_completed_task_graph(const entity::Entity& entity) override;
};

BirthAdoptionServices& shipped_birth_adoption_services();

// Persons of type 123 (the cargo restore and the load) and of the type-86
// family, and workers of the type-8 family born in play: each entity without
// an owner whose birth record is current gets the owner its family takes
// from the birth, appended in store order. The type-86 and type-8 adoptions
// pass over network bodies; the type-123 one does not.
void adopt_native_type123(SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store,
                          BirthAdoptionServices& services = shipped_birth_adoption_services());
void adopt_native_type86(SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store,
                         BirthAdoptionServices& services = shipped_birth_adoption_services());
std::uint64_t adopt_intro2_type8(SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store,
                                 BirthAdoptionServices& services = shipped_birth_adoption_services());

// The opening world's people still waiting for their transfer, each handed
// to the ordinary family of its current task once everything recorded at its
// birth still holds; the transfer flag is cleared.
void adopt_intro2_type9(SpecializedActorTaskScheduler& scheduler, entity::EntityManager& store,
                        BirthAdoptionServices& services = shipped_birth_adoption_services(),
                        const SpecializedActorTaskFamilyTable& families = shipped_family_table());

// Flyers, type-13 gunners and natively built type-47 guards whose published
// graph their family knows; each gives how many owners it appended.
std::uint64_t adopt_intro2_flyers(SpecializedActorTaskScheduler& scheduler, std::span<const entity::Entity> entities,
                                  BirthAdoptionServices& services = shipped_birth_adoption_services());
std::uint64_t adopt_intro2_type13_search_attack(SpecializedActorTaskScheduler& scheduler,
                                                const entity::EntityManager& store,
                                                BirthAdoptionServices& services = shipped_birth_adoption_services());
std::uint64_t adopt_intro2_type47_guards(SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store,
                                         BirthAdoptionServices& services = shipped_birth_adoption_services());

}  // namespace qel_game::specialized_actor_task_production
