#pragma once

// The services of a hive's frame as the running game provides them. Children
// are born through the level's birth host (population/hive_birth_host.hpp) over
// the pass's store, world effects and game tick, with the construction world
// the resource cache holds: its newest level's terrain, its loaded models and
// the level's sea-surface switch. Each child born becomes the owner of its
// route's family, ready for the pass to take over.
//
// The component's finish is the hive runtime's: its growth and ambient cue.
// A newborn is thrown out of the mouth through one of the hive's ejection
// slots. The live component's check belongs to a subsystem still to come;
// until it is here every live component passes it.

#include <cstdint>
#include <expected>

#include "qel_core/debug_form.hpp"
#include "qel_game/population/hive_child.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/hive_runtime.hpp"
#include "qel_game/scheduler/hive.hpp"
#include "qel_game/scheduler/owner.hpp"

namespace qel_game::entity {
class LevelFamilyServices;
}

namespace qel_game::specialized_actor_task_production::hive {

// The scheduler owner of a child the birth host bore: the owner of the
// route's family holding the record the family gave back for it. The ground
// families that keep a view of their actor (types 18 and 94) take the live
// child's task slots and behaviour context under the record's token; a
// worker takes the owner its birth gives (its record and its first graph).
SpecializedActorTaskOwner owner_of_hive_birth(const entity::hive_child::HiveNativeBirth& birth,
                                              const entity::EntityManager& store);

class ShippedHiveServices final : public HiveServices {
 public:
  // `families`: the family checks, publications and adoptions of the
  // children; null: the shipped ones.
  explicit ShippedHiveServices(entity::LevelFamilyServices* families = nullptr) : families_(families) {}

  bool live_component_authenticates(const entity::Entity& hive,
                                    const entity::EntityTypeRuntimeMetadata* row) const override;
  // Outcomes: `CHILD_CREATED` with the child's id (its owner added to
  // `host.births`), or `REFUSED` with the late refusal (`Refused(...)`). An
  // early refusal or a level without a sea-surface switch is the error
  // (`Native(...)`, `SurfaceUnavailable`), after which the row tries again.
  std::expected<HiveChildOutcome, qel_core::DebugVerbatim> construct_hive_child(HiveBirthManagerHost& host,
                                                                                std::int32_t birth_kind,
                                                                                std::uint64_t hive_position_raw,
                                                                                std::uint8_t row_flag,
                                                                                std::uint32_t hive_id) override;
  std::expected<void, qel_core::DebugVerbatim> eject(HiveBirthManagerHost& host,
                                                     entity_emitters::HiveBirthRuntime& runtime, std::uint32_t hive_id,
                                                     std::uint32_t child_id) override;
  void finish_authored_hive_component(entity::EntityManager& store, std::uint32_t hive_id, std::uint32_t frame_micros,
                                      bool out_of_view, world_fx::WorldFx& world_fx) override;

 private:
  entity::LevelFamilyServices* families_ = nullptr;
  entity::hive_runtime::ShippedHiveTypeRules rules_;
};

}  // namespace qel_game::specialized_actor_task_production::hive
