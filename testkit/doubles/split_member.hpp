#pragma once

// A split's family side for tests: each child it is asked for becomes a bare
// entity of the row's child type at the record's position, unless the test
// scripts a decline or a failure for that child; a custody that notes the
// children registered, or refuses them with a message. Header only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/common/split_and_explode.hpp"
#include "qel_game/scheduler/native_ground.hpp"

namespace testkit {

namespace sae = qel_game::split_and_explode;

class SplitMemberDouble final : public sae::SplitAndExplodeMember {
 public:
  sae::SplitMemberRow member_row = sae::TYPE40_SPLIT;
  std::map<std::size_t, sae::ChildConstructionOutcome> scripted;  // by attempt, from 0
  std::optional<std::string> refusal;                           // the custody's message for every child
  std::vector<sae::ChildCreationRecord> records;
  std::vector<std::uint32_t> registered;

  sae::SplitMemberRow row() const override { return member_row; }
  sae::ChildConstructionOutcome construct_child(qel_game::entity::EntityManager& store,
                                                const sae::ChildCreationRecord& record,
                                                const qel_game::resource_cache::ResourceCache&,
                                                qel_game::world_fx::WorldFx&, std::uint32_t) override {
    const std::size_t attempt = records.size();
    records.push_back(record);
    if (auto it = scripted.find(attempt); it != scripted.end()) return it->second;
    qel_game::entity::Entity child;
    child.id = store.take_next_entity_id();
    child.entity_type = record.child_type;
    child.set_position_raw(std::uint64_t{record.position_xy} | std::uint64_t{record.position_z} << 32);
    store.append_live_entity(child);
    return sae::ChildBuilt{child.id};
  }
  std::optional<std::string> register_child(qel_game::specialized_actor_task_production::native_ground::NativeGroundTaskCustody&,
                                            qel_game::entity::EntityManager&, std::uint32_t child_id) override {
    if (refusal) return refusal;
    registered.push_back(child_id);
    return std::nullopt;
  }
};

// A custody that takes every child without owners.
class NullNativeGroundCustody final
    : public qel_game::specialized_actor_task_production::native_ground::NativeGroundTaskCustody {
 public:
  using Registration = qel_game::specialized_actor_task_production::native_ground::SplitChildRegistration;
  using Family = qel_game::specialized_actor_task_production::SpecializedActorTaskFamily;
  template <Family F>
  using Record = qel_game::specialized_actor_task_production::OwnerRecord<F>;
  Registration register_split_type56_child(Record<Family::NativeType56>) override { return {}; }
  Registration register_split_type31_family_child(Record<Family::NativeType31Family>) override { return {}; }
  Registration register_split_rolling_boulder_child(Record<Family::RollingBoulder>) override { return {}; }
};

}  // namespace testkit
