#include "qel_game/families/intro2_type8/root.hpp"

#include <array>
#include <memory>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"

namespace qel_game::intro2_type8 {

namespace {

Type86Block fail(std::string_view text) { return Type86Block::runtime(text); }

// A row's weight factor: kind 1 counts once, kind 13 by the job evidence.
std::expected<std::int32_t, Type86Block> factor(std::uint32_t kind, const RootPlan& plan) {
  switch (kind) {
    case 1: return 1;
    case 13: return plan.job_evidence;
    case 2:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12: qel_core::fatal_stop("internal error: entered unreachable code: exact worker rules");
    default: return std::unexpected(fail("root selection"));
  }
}

}  // namespace

std::expected<RootPlan, Type86Block> plan_root(const entity::Entity& worker,
                                               const entity::EntityTypeRuntimeMetadata& metadata,
                                               std::span<const JobCandidate> candidates,
                                               std::array<std::uint16_t, 3> position_raw) {
  if (auto valid = validate_worker_metadata(worker.entity_type, metadata); !valid) return std::unexpected(valid.error());
  if (!metadata.initializer) qel_core::fatal_stop("internal error: entered unreachable code: worker initializer");
  const std::uint32_t reach = metadata.initializer->raw_dword_at_0xc8;
  guard_location_owner::acquisition::GuardLocationEntityRef seeker =
      guard_location_owner::acquisition::guard_location_entity_ref(worker);
  seeker.position_raw = position_raw;
  RootPlan plan;
  plan.entity_id = worker.id;
  plan.entity_type = worker.entity_type;
  auto vacancy = native_type86::job_nearby_evidence(seeker, candidates, reach);
  if (!vacancy) return std::unexpected(vacancy.error());
  if (*vacancy) {
    auto setup = native_type86::go_to_job_evidence(metadata, seeker, candidates, reach);
    if (!setup) return std::unexpected(setup.error());
    plan.go_to_job = std::move(*setup);
  }
  plan.job_evidence = *vacancy ? 1 : 0;
  return plan;
}

std::expected<SelectedRoot, Type86Block> apply_root(entity::Entity& worker,
                                                    const entity::EntityTypeRuntimeMetadata& metadata,
                                                    const RootPlan& plan, world_fx::WorldFx& world_fx) {
  if (!metadata.initializer) qel_core::fatal_stop("internal error: entered unreachable code: worker initializer");
  const auto& rows = metadata.initializer->behavior_choices;
  const std::expected<native_type86::WeightedPick, Type86Block> choice = native_type86::pick_weighted_choice(
      rows, [&](std::uint32_t rule) { return factor(rule, plan); }, world_fx);
  if (!choice) return std::unexpected(choice.error());
  const native_type86::WeightedPick& picked = *choice;
  if (!picked.row) return std::unexpected(fail("empty root"));
  const entity_behavior::BehaviorProgram* program = native_type86::root_program(rows[*picked.row].behavior_class_id);
  if (program == nullptr) return std::unexpected(fail("root selection"));
  if (program->class_id != WANDER_CLASS && program->class_id != GO_TO_JOB_CLASS) {
    qel_core::fatal_stop("internal error: entered unreachable code: exact worker classes");
  }
  // The root's own checks run before its context is written.
  if (program->class_id == WANDER_CLASS && !native_type86::has_sub_a_descriptor(metadata)) {
    return std::unexpected(fail("Sub-A descriptor"));
  }
  if (program->class_id == GO_TO_JOB_CLASS) {
    if (!plan.go_to_job) qel_core::fatal_stop("selected class54 was preflighted");
    if (plan.entity_id != worker.id) return std::unexpected(fail("Sub-A"));
  }
  if (native_type86::person_sub_a(worker) == nullptr) return std::unexpected(fail("Sub-A"));
  if (native_type86::person_sub_i(worker) == nullptr) return std::unexpected(fail("Sub-I"));
  if (auto installed = native_type86::install_root_program(worker, *program); !installed) {
    return std::unexpected(installed.error());
  }
  std::vector<std::uint16_t> draws;
  const native_type86::DrawContext context{world_fx, draws};
  const std::expected<void, Type86Block> published =
      program->class_id == WANDER_CLASS
          ? native_type86::apply_wander(worker, true, native_type86::speed_base(metadata), context)
          : native_type86::apply_go_to_job(worker, *plan.go_to_job, context);
  if (!published) return std::unexpected(published.error());
  return SelectedRoot{program, *picked.row};
}

std::expected<SelectedRoot, Type86Block> apply_root(entity::Entity& worker,
                                                    const entity::EntityTypeRuntimeMetadata& metadata,
                                                    const RootPlan& plan, qel_formats::world_random::WorldRandom& random) {
  // The world's effects do not exist yet: the draws go through effects of
  // their own, carrying the generator in and out.
  auto scratch = std::make_unique<world_fx::WorldFx>();
  scratch->random = random;
  auto selected = apply_root(worker, metadata, plan, *scratch);
  random = scratch->random;
  return selected;
}

}  // namespace qel_game::intro2_type8
