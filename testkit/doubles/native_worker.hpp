/*
 * Lets construction code run against scripted answers, while its changes to bodies and to the
 * entity store are real. Planning methods note their input and return a plan or the scripted
 * refusal; the matching apply or commit methods then take that plan. Setups that draw from the
 * world generator do so in the apply step, so a refused plan leaves the generator where it was.
 * The answer fields must be set before the call they steer, and the record fields are read after
 * it.
 */
#pragma once

// A stand-in for the families behind native worker, diver and factory-output
// construction. It accepts everything unless told otherwise; its task setups
// draw from the world generator the way the real ones do (once per
// published task, the suffix word taking the draw's upper 16 bits) so that
// tests see the generator move as it will in the game. Header only.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "qel_game/population/native_worker_services.hpp"
#include "qel_game/population/type8_construction.hpp"

namespace testkit {

namespace ent = qel_game::entity;

class NativeWorkerServicesDouble final : public ent::NativeWorkerServices {
 public:
  // Puts the owner's id into the plan, which apply_go_to_job_setup later compares with the body it
  // is given.
  std::expected<ent::GoToJobSetupPlan, ent::GoToJobSetupError> plan_go_to_job_setup(
      std::span<const ent::JobCandidate> candidates, const ent::EntityTypeRuntimeMetadata&, std::uint32_t owner_id,
      ent::RawPosition, std::uint32_t) override {
    // Replaces the earlier list, so only the latest call's candidates remain, and a refused call
    // still leaves its own.
    planned_candidates.assign(candidates.begin(), candidates.end());
    if (go_to_job_error) return std::unexpected(*go_to_job_error);
    return ent::GoToJobSetupPlan{go_to_job_kind, owner_id, 0};
  }
  ent::JobNearby evaluate_job_nearby(std::span<const ent::JobCandidate>, bool, const ent::EntityTypeRuntimeMetadata&,
                                     std::uint32_t, ent::RawPosition) override {
    return nearby;
  }
  std::expected<void, ent::GoToJobOwnerMismatch> apply_go_to_job_setup(const ent::GoToJobSetupPlan& plan,
                                                                       ent::Entity& body,
                                                                       std::optional<std::uint16_t>& suffix_word,
                                                                       ent::WorldFxAccess world_fx) override {
    // Checked before the draw: a plan applied to the wrong body changes neither the generator nor
    // the suffix word.
    if (plan.owner_id != body.id) return std::unexpected(ent::GoToJobOwnerMismatch{plan.owner_id, body.id});
    // A draw of 0x12345678 gives the suffix word 0x1234.
    suffix_word = static_cast<std::uint16_t>(world_fx.random.next() >> 16);
    return {};
  }
  // Steps run in order and each published one overwrites the suffix word and the propulsion state,
  // so the last published step decides both. With none published, body and suffix word stay as
  // they were.
  void apply_wander_setup(const ent::OrdinaryType9WanderSetupPlan& plan, ent::Entity& body,
                          std::optional<std::uint16_t>& suffix_word, ent::WorldFxAccess world_fx) override {
    wander_plans.push_back(plan);
    for (const auto& step : plan.steps) {
      // An unpublished step must not draw, or later draws would shift.
      if (!step.publish) continue;
      const std::uint32_t s = world_fx.random.next();
      // One draw serves twice. For 0xAB12CD34 the suffix word is 0xAB12 and the duration is
      // randomised with the top byte, 0xAB, so the two share their upper bits.
      suffix_word = static_cast<std::uint16_t>(s >> 16);
      body.propulsion_runtime = ent::RetailOptional<ent::SubAPropulsionRuntime>::known(
          ent::SubAPropulsionRuntime{ent::RetailRuntimeValue<std::int32_t>::known(
                                         ent::randomised_duration(step.sub_a_base, static_cast<std::uint8_t>(s >> 24))),
                                     1, 100});
    }
  }
  // The handle is recorded whether or not the scripted answer accepts it.
  bool retain_native_type8_runtime(std::uint64_t handle, ent::Entity&, const ent::EntityTypeRuntimeMetadata&,
                                   const ent::NativeWorkerBodyStart&) override {
    retained_type8.push_back(handle);
    return retain;
  }
  bool retain_native_type86_runtime(std::uint64_t handle, ent::Entity&, const ent::EntityTypeRuntimeMetadata&,
                                    const ent::NativeWorkerBodyStart&) override {
    retained_type86.push_back(handle);
    return retain;
  }
  std::expected<ent::DiverRootPlan, int> prepare_root_plan(const ent::EntityTypeRuntimeMetadata&,
                                                           const ent::DiverRootRequest& request,
                                                           std::span<const ent::OwnerLinkCandidate> owner_links,
                                                           std::span<const ent::JobCandidate> jobs) override {
    // Request and counts are stored ahead of the refusal, so a test can inspect what a refused
    // call was given.
    root_requests.push_back(request);
    owner_link_count = owner_links.size();
    job_count = jobs.size();
    if (root_refusal) return std::unexpected(*root_refusal);
    return ent::DiverRootPlan{root_kind, request.entity_id};
  }
  std::expected<ent::DiverBirthExtras, int> apply_prepared_root(const ent::DiverRootPlan&, ent::Entity&,
                                                                const ent::EntityTypeRuntimeMetadata&,
                                                                ent::WorldFxAccess world_fx) override {
    // Works on a copy of the scripted extras: each call replaces the draw word with its own and
    // the field keeps the test's values.
    ent::DiverBirthExtras extras = root_extras;
    extras.selection_draw_word = static_cast<std::uint16_t>(world_fx.random.next() >> 16);
    return extras;
  }
  // Goes by the entity id in the version alone; the entity passed in isn't looked at.
  bool factory_version_holds(const ent::Entity&, const ent::FactoryProductionEntityVersion& version) override {
    return !moved_on.contains(version.entity_id);
  }
  bool validate_worker_metadata(std::uint32_t, const ent::EntityTypeRuntimeMetadata&) override { return true; }
  // Refuses a worker whose entity type is 7 and accepts the others.
  bool intro2_type8_allocation_authenticates(const ent::EntityManager&, const ent::Entity& worker) override {
    return worker.entity_type != 7;
  }
  bool native_type86_allocation_authenticates(const ent::EntityManager&, const ent::Entity&) override { return true; }
  bool scientist_allocation_authenticates(const ent::EntityManager& store, std::uint32_t id) override {
    return store.find_entity(id) != nullptr;
  }

  const qel_game::entity_behavior::BehaviorProgram* authenticate_type93_materialiser_metadata(
      const ent::EntityTypeRuntimeMetadata&) override {
    return materialiser_program;
  }
  // Only builds the body; it enters the store through publish_constructed_type93_materialiser.
  std::optional<ent::Entity> build_type93_materialiser_entity(const ent::EntityTypeRuntimeMetadata&, std::uint32_t id,
                                                              std::uint64_t position_raw,
                                                              const qel_game::entity_behavior::BehaviorProgram&,
                                                              ent::RetailStateWord flags,
                                                              std::optional<std::uint16_t> slot) override {
    ent::Entity body = ent::Entity::unresolved_port_entity(id, 5, 93, 93);
    body.set_position_raw(position_raw);
    body.state_flags = flags;
    body.allocation_handle = slot;
    return body;
  }
  ent::MaterialiserPublication publish_constructed_type93_materialiser(ent::EntityManager& manager,
                                                                       ent::Entity materialiser) override {
    // Advances the store's id counter, and the number drawn is the one used for the lease and the
    // result. The body should therefore have been built with the next id in line, or the two won't
    // agree.
    const std::uint32_t id = manager.take_next_entity_id();
    manager.append_live_entity(std::move(materialiser));
    // The lease is asked for once the body is in the store, since the append comes first.
    return {materialiser_tag, manager.actor_lease(id), id};
  }
  std::optional<ent::MaterialiserAttachPlan> prepare_output_attach(const ent::EntityManager&, std::uint32_t type,
                                                                   std::uint32_t output_id,
                                                                   std::uint32_t materialiser_id) override {
    // Answers none without recording anything; only committed plans are kept.
    if (!attach) return std::nullopt;
    return ent::MaterialiserAttachPlan{type, output_id, materialiser_id};
  }
  bool commit_type93_materialiser_output_link(ent::EntityManager&, const ent::FactoryMaterialiserRecord&, std::uint32_t,
                                              std::uint32_t, const ent::MaterialiserAttachPlan& plan,
                                              ent::WorldFxAccess) override {
    committed.push_back(plan);
    return true;
  }

  // Answers.
  std::optional<ent::GoToJobSetupError> go_to_job_error;
  std::uint32_t go_to_job_kind = 0;
  ent::JobNearby nearby;
  bool retain = true;
  std::optional<int> root_refusal;
  std::uint32_t root_kind = 0;
  ent::DiverBirthExtras root_extras;
  // Ids of factory entities for which factory_version_holds answers false. While empty, every
  // version holds.
  std::set<std::uint32_t> moved_on;
  // Null by default, so authenticate_type93_materialiser_metadata gives no program until a test
  // points this at one. The program isn't owned and must outlive its use.
  const qel_game::entity_behavior::BehaviorProgram* materialiser_program = nullptr;
  std::uint32_t materialiser_tag = 0;
  bool attach = true;  // factories whose production moved on since they were planned

  // What was asked.
  std::vector<ent::JobCandidate> planned_candidates;
  std::vector<ent::OrdinaryType9WanderSetupPlan> wander_plans;
  std::vector<std::uint64_t> retained_type8;
  std::vector<std::uint64_t> retained_type86;
  std::vector<ent::DiverRootRequest> root_requests;
  // This and the job count hold the figures of the latest root plan request, not a running total.
  std::size_t owner_link_count = 0;
  std::size_t job_count = 0;
  std::vector<ent::MaterialiserAttachPlan> committed;
};

}  // namespace testkit
