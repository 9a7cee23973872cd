/*
 * Decides from a type's metadata whether a moving task can be set up, and readies the limb chain
 * and the base speed for it. The two checks change nothing and return the first failure they meet,
 * or none. One of them must have passed before the base speed is read, because that read
 * dereferences the propulsion without testing it.
 */
#include "qel_game/families/common/task_setup.hpp"

namespace qel_game::task_setup {

namespace {

const entity_collision_state::CommonMoverComponentTopology* setup_topology(const EntityTypeRuntimeMetadata& m) {
  return m.topology.known_value();
}

std::optional<TaskSetupFailure> check_propulsion(const EntityTypeRuntimeMetadata& m) {
  // Two levels: a null pointer means the value is not resolved, an empty value behind it means the
  // type is known to have no propulsion.
  const auto* known = m.propulsion.known_value();
  if (known == nullptr) return TaskSetupFailure::PropulsionUnresolved;
  if (!*known) return TaskSetupFailure::PropulsionAbsent;
  return std::nullopt;
}

}  // namespace

std::optional<TaskSetupFailure> check_wandering_mover_metadata(const EntityTypeRuntimeMetadata& metadata) {
  const auto* t = setup_topology(metadata);
  if (t == nullptr) return TaskSetupFailure::TopologyUnresolved;
  if (t->sub_f || t->sub_g || !t->sub_a) return TaskSetupFailure::TopologyUnsupported;
  return check_propulsion(metadata);
}

std::optional<TaskSetupFailure> check_fleeing_mover_metadata(const EntityTypeRuntimeMetadata& metadata) {
  const auto* t = setup_topology(metadata);
  if (t == nullptr) return TaskSetupFailure::TopologyUnresolved;
  if (!t->sub_a) return TaskSetupFailure::TopologyUnsupported;
  // For a type with Sub-A and Sub-F but no propulsion this order gives PropulsionAbsent, where the
  // wandering check gives TopologyUnsupported.
  if (auto failed = check_propulsion(metadata)) return failed;
  if (t->sub_f || t->sub_g) return TaskSetupFailure::TopologyUnsupported;
  return std::nullopt;
}

void mark_sub_h_chain_fresh(sub_h_external_frame::SubHRuntimeState& chain) {
  // A fresh state with as many zeroed nodes, which keeps the chain's storage:
  // a re-armed chain allocates nothing.
  const std::size_t count = chain.nodes.size();
  const bool enabled = chain.enabled;
  std::vector<sub_h_external_frame::SubHChainNode> nodes = std::move(chain.nodes);
  std::vector<sub_h_external_frame::SubHExtraEntry> extra = std::move(chain.extra_entries);
  std::vector<sub_h_external_frame::SubHCompletionSound> cues = std::move(chain.completion_cues);
  // The vectors are moved out first because this assignment replaces the chain's own; `assign`
  // then refills `count` nodes within the capacity they already have.
  chain = sub_h_external_frame::SubHRuntimeState{};
  nodes.assign(count, sub_h_external_frame::SubHChainNode{});
  extra.clear();
  cues.clear();
  chain.nodes = std::move(nodes);
  chain.extra_entries = std::move(extra);
  chain.completion_cues = std::move(cues);
  chain.enabled = enabled;
}

std::int32_t sub_a_base_speed(const EntityTypeRuntimeMetadata& metadata) {
  // Read as a signed word: 0xFFFF gives -1.
  return static_cast<std::int16_t>((**metadata.propulsion.known_value()).target_speed_base_raw);
}

}  // namespace qel_game::task_setup
