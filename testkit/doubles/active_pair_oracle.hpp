#pragma once

// An active-pair oracle that answers from scripts: a contact per candidate id
// (none: no contact), the behaviour returns of each side, component failures,
// and the entity facts pair damage looks up. It notes the order of its calls.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/common/active_pair.hpp"

namespace testkit {

class ScriptedPairDamageContext final : public qel_game::active_pair::PairDamageContext {
 public:
  std::map<std::uint32_t, qel_game::active_pair::PairEntityFacts> entity_facts;
  std::optional<std::vector<std::uint32_t>> walk;

  std::optional<qel_game::active_pair::PairEntityFacts> facts(std::uint32_t id) const override {
    const auto it = entity_facts.find(id);
    if (it == entity_facts.end()) return std::nullopt;
    return it->second;
  }
  const std::vector<std::uint32_t>* hold_walk() const override { return walk ? &*walk : nullptr; }
};

class ScriptedPairOracle final : public qel_game::active_pair::ActivePairOracle {
 public:
  using Body = qel_game::active_pair::ActivePairBody;
  using Result = qel_game::active_pair::ActivePairCallbackResult;

  std::map<std::uint32_t, qel_game::active_pair::ActivePairContact> contacts;  // by candidate id
  // The behaviour return of the body with this id as the first body; absent ids return Null.
  std::map<std::uint32_t, qel_game::active_pair::PairBehaviorTag> behaviors;
  std::map<std::uint32_t, Result> behavior_results;  // whole answers, by first body id
  std::map<std::uint32_t, bool> component_failures;
  bool type_hit_fails = false;
  std::vector<std::string> calls;
  ScriptedPairDamageContext context;

  qel_game::active_pair::NarrowPhaseResult narrow_phase(
      const qel_game::active_pair::ActivePairNarrowPhaseRequest& r) override {
    calls.push_back("narrow " + std::to_string(r.candidate.id));
    const auto it = contacts.find(r.candidate.id);
    if (it == contacts.end()) return qel_game::active_pair::NarrowPhaseResult::no_contact();
    return qel_game::active_pair::NarrowPhaseResult::of(it->second);
  }
  Result behavior_callback(const qel_game::active_pair::ActivePairCallbackRequest& r) override {
    calls.push_back("behavior " + std::to_string(r.first.id));
    if (const auto it = behavior_results.find(r.first.id); it != behavior_results.end()) return it->second;
    Result result;
    if (const auto it = behaviors.find(r.first.id); it != behaviors.end()) result.behavior_return = it->second;
    return result;
  }
  Result component_callback(std::uint32_t self, std::uint64_t, std::uint32_t, std::uint64_t) override {
    calls.push_back("component " + std::to_string(self));
    Result result;
    result.failed = component_failures.contains(self);
    return result;
  }
  bool type_hit_callback(qel_game::active_pair::PairDamageContext&, const Body& damaged) override {
    calls.push_back("type hit " + std::to_string(damaged.id));
    return type_hit_fails;
  }
  qel_game::active_pair::PairDamageContext& damage_context() override { return context; }
};

}  // namespace testkit
