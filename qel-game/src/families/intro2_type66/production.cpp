/*
 * Carries out a working factory's production actions one at a time. apply_action checks that the
 * payload fits the phase, has the population code append or link entities, and answers with a
 * response or a block. That code is handed a WorkingFactoryOutputServices, which passes its
 * questions on to the diver, worker and materialiser families. Root, job and attach plans are made
 * in one call and used in a later one, with the full plan held in the services object between
 * them, so both calls must reach the same object. The converted unit passes from its spawn to the
 * materialiser link through the caller's pointer.
 */
#include "qel_game/families/intro2_type66/production.hpp"

#include <fmt/format.h>

#include "qel_core/verbose.hpp"
#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/families/factory_production/factory_activation_live.hpp"
#include "qel_game/families/intro2_type8/cargo.hpp"
#include "qel_game/families/intro2_type8/converted_worker.hpp"
#include "qel_game/families/native_type86/world.hpp"
#include "qel_game/population/authored_world.hpp"
#include "qel_game/population/factory_outputs.hpp"
#include "qel_game/population/type8_construction.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type66 {

namespace {

namespace fpl = factory_production_live;
using Phase = fpl::FactoryProductionActionPhase;
using entity::Entity;

using namespace fpl::production_word;
// One in 16.16 fixed point: the upper 16 bits are the whole part, so 0x10000 is 1.0.
constexpr std::int32_t FACTORY_UNIT_16_16 = 0x10000;
constexpr std::uint32_t DIVER_TYPE = 7;  // the one converted unit that is no worker

// Answers an action that does not fit its phase, and carries the phase number. production_refused
// is for a fitting action whose needs are not met at run time, and carries a message instead.
std::unexpected<Intro2Type66Block> production_unsupported(Phase phase) {
  return std::unexpected(Intro2Type66Block::unsupported(static_cast<std::uint8_t>(phase)));
}
std::unexpected<Intro2Type66Block> production_refused(std::string_view message) {
  return std::unexpected(Intro2Type66Block::runtime(message));
}

entity::FactoryOutputDescriptor factory_output_of(const fpl::FactorySpawnRequest& spawn) {
  return {.output_type = spawn.entity_type, .position_xy = spawn.position_xy, .position_z = spawn.position_z};
}

// A factory's outputs take the world's next steering slots, as every other
// birth does.
entity::WorldFxAccess factory_fx_access(world_fx::WorldFx& fx) { return entity::authored_world::world_fx_access(fx); }

// A link the world refused: the production goes on, the refusal is told
// under --verbose.
ProductionResponse factory_link_answer(bool linked, std::string_view what, std::uint32_t output_id,
                               const fpl::FactoryProductionEntityVersion& lease) {
  if (!linked && qel_core::verbose()) {
    fmt::print(stderr, "Working factory {}: {} link of entity {} refused\n", lease.entity_id, what, output_id);
  }
  return fpl::FactoryAcknowledged{};
}

}  // namespace

bool WorkingFactoryOutputServices::scientist_allocation_authenticates(const entity::EntityManager& store,
                                                                      std::uint32_t scientist_id) {
  return factory_pair_suffix::scientist_allocation_authenticates(store, scientist_id);
}

namespace {

namespace diver_root = native_type86;
using GuardRef = guard_location_owner::acquisition::GuardLocationEntityRef;

GuardRef diver_guard_ref(std::uint32_t id, std::uint32_t type, std::uint32_t capability, std::uint32_t first_flags,
                         std::uint32_t second_flags, entity::RawPosition at) {
  GuardRef r;
  r.id = id;
  r.entity_type = type;
  // The height is kept as its low 16 bits, so a height of -1 is stored as 0xFFFF.
  r.position_raw = {at.x, static_cast<std::uint16_t>(at.y), at.z};
  r.state_flags_raw = {first_flags, second_flags};
  r.capability_flags = entity::RetailRuntimeValue<std::uint32_t>::known(capability);
  // This says that there is known to be no attached entity, which is not the same as leaving the
  // value unknown.
  r.attached_entity_handle = entity::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  return r;
}

}  // namespace

// Copies the candidates into the diver family's own layouts, in the order given, and lets that
// family plan. The full plan stays in prepared_root_, and the caller gets a small ticket with the
// owner id to bring back to apply_prepared_root.
std::expected<entity::DiverRootPlan, int> WorkingFactoryOutputServices::prepare_root_plan(
    const entity::EntityTypeRuntimeMetadata& metadata, const entity::DiverRootRequest& request,
    std::span<const entity::OwnerLinkCandidate> owner_links, std::span<const entity::JobCandidate> jobs) {
  // The old plan is dropped before anything can fail, so after a refusal there is no earlier
  // diver's plan left to apply.
  prepared_root_.reset();
  const GuardRef diver = diver_guard_ref(request.entity_id, request.entity_type, request.job_class_word,
                                         request.first_word, request.second_word, request.position);
  std::vector<GuardRef> guards;
  guards.reserve(owner_links.size());
  for (const entity::OwnerLinkCandidate& c : owner_links) {
    guards.push_back(diver_guard_ref(c.entity_id, c.entity_type, c.job_class_word, c.first_flags, c.second_flags,
                                     c.position));
  }
  std::vector<diver_root::JobCandidate> job_words;
  job_words.reserve(jobs.size());
  for (const entity::JobCandidate& c : jobs) {
    job_words.push_back({0, c.job_class_word, c.staffing_tag, static_cast<std::int32_t>(c.current_scientists),
                         static_cast<std::int32_t>(c.scientist_capacity), c.entity_id, {c.first_flags, c.second_flags},
                         {c.position.x, static_cast<std::uint16_t>(c.position.y), c.position.z}});
  }
  auto plan = diver_root::prepare_root_plan(metadata, diver, guards, job_words);
  if (!plan) {
    if (qel_core::verbose()) {
      fmt::print(stderr, "Diver {}: root plan refused: {}\n", request.entity_id, diver_root::debug_text(plan.error()));
    }
    // The error value 0 carries no reason. The reason is printed above, and only under --verbose.
    return std::unexpected(0);
  }
  prepared_root_ = std::move(*plan);
  return entity::DiverRootPlan{0, request.entity_id};
}

std::expected<entity::DiverBirthExtras, int> WorkingFactoryOutputServices::apply_prepared_root(
    const entity::DiverRootPlan& plan, Entity& body, const entity::EntityTypeRuntimeMetadata& metadata,
    entity::WorldFxAccess world_fx) {
  // The ticket must name this body, and the effects must be present because the root is applied
  // through them. A failure here leaves both the body and the stored plan untouched.
  if (!prepared_root_ || plan.owner_id != body.id || world_fx.effects == nullptr) return std::unexpected(0);
  const diver_root::FourChoiceRootPlan prepared = std::move(*prepared_root_);
  // Moving out of an optional leaves it engaged, so the reset is what marks the plan as used. It
  // comes before the apply step, so a plan is tried once even if that step is refused.
  prepared_root_.reset();
  // The worker body leaves the runtimes a person's frame reads blank.
  diver_root::seat_person_runtimes(body, metadata);
  auto selection = diver_root::apply_prepared_root(body, metadata, prepared, *world_fx.effects);
  if (!selection) {
    if (qel_core::verbose()) {
      fmt::print(stderr, "Diver {}: root refused: {}\n", body.id, diver_root::debug_text(selection.error()));
    }
    return std::unexpected(0);
  }
  entity::DiverBirthExtras extras;
  extras.suffix_words = std::move(selection->draws);
  extras.program = selection->program;
  extras.choice_index = selection->row;
  // The receipt is optional: when the selection has none, the one in the extras keeps its default.
  if (selection->receipt) extras.receipt = entity::NativeConstructorReceipt{selection->receipt->kind, selection->receipt->value};
  extras.selection_draw_word = selection->selection_word;
  return extras;
}

bool WorkingFactoryOutputServices::retain_native_type86_runtime(std::uint64_t allocation_handle, Entity& body,
                                                                const entity::EntityTypeRuntimeMetadata& metadata,
                                                                const entity::NativeWorkerBodyStart& start) {
  // Without a birth descriptor there is nothing to seat, so the refusal comes before the body is
  // written.
  if (!start.birth_descriptor) return false;
  diver_root::NativeComponentRecord record =
      diver_root::NativeComponentRecord::canonical(diver_root::NativeFourChoiceProfile::DiverWorker);
  // The order matters: the record first takes the descriptor's allocation, then the body is seated
  // from that record, and only then are the two retained together. Seating earlier would use the
  // canonical record without the descriptor.
  diver_root::take_sub_d_allocation(record, *start.birth_descriptor);
  diver_root::seat_sub_d(body, record);
  auto kept = diver_root::retain_native_type86_runtime(body, allocation_handle, body.id, metadata, record);
  if (!kept) {
    if (qel_core::verbose()) {
      fmt::print(stderr, "Diver {}: birth record refused: {}\n", body.id, diver_root::debug_text(kept.error()));
    }
    return false;
  }
  // The birth is noted as pending only once its record has been kept, so a refused diver is never
  // queued under this handle.
  entity::record_pending_birth(body, allocation_handle);
  return true;
}

std::expected<entity::GoToJobSetupPlan, entity::GoToJobSetupError> WorkingFactoryOutputServices::plan_go_to_job_setup(
    std::span<const entity::JobCandidate> candidates, const entity::EntityTypeRuntimeMetadata& metadata,
    std::uint32_t owner_id, entity::RawPosition at, std::uint32_t entity_type) {
  prepared_go_to_job_.reset();
  auto plan = intro2_type8::plan_converted_go_to_job(candidates, metadata, owner_id, at, entity_type);
  if (!plan) return std::unexpected(plan.error());
  // The ticket is built before the plan is moved away on the next line, since it reads from it. A
  // plan with no target gives job id 0, and apply_go_to_job_setup folds a missing target to 0 in
  // the same way when it compares.
  const entity::GoToJobSetupPlan planned{0, plan->owner_id, plan->target.value_or(0)};
  prepared_go_to_job_ = std::move(*plan);
  return planned;
}

entity::JobNearby WorkingFactoryOutputServices::evaluate_job_nearby(std::span<const entity::JobCandidate> candidates,
                                                                    bool free_job_ends_scan,
                                                                    const entity::EntityTypeRuntimeMetadata& metadata,
                                                                    std::uint32_t skip_id, entity::RawPosition at) {
  return intro2_type8::converted_job_nearby(candidates, free_job_ends_scan, metadata, skip_id, at);
}

std::expected<void, entity::GoToJobOwnerMismatch> WorkingFactoryOutputServices::apply_go_to_job_setup(
    const entity::GoToJobSetupPlan& plan, Entity& body, std::optional<std::uint16_t>& suffix_word,
    entity::WorldFxAccess world_fx) {
  // The ticket must match the stored plan in both owner and job. For example, a ticket for owner 3
  // and job 9 is refused if planning has since been done for owner 4, because each planning call
  // replaces the stored plan.
  if (!prepared_go_to_job_ || prepared_go_to_job_->owner_id != plan.owner_id ||
      prepared_go_to_job_->target.value_or(0) != plan.job_id) {
    return std::unexpected(entity::GoToJobOwnerMismatch{plan.owner_id, body.id});
  }
  // The plan is lent, not moved out, so it stays stored until the next planning call. Of the world
  // access, only the random source is needed here.
  return intro2_type8::apply_converted_go_to_job(*prepared_go_to_job_, body, suffix_word, world_fx.random);
}

// Unlike the root and job setups, the wander plan is complete in itself, so nothing is stored
// beforehand and there is no ticket to match.
void WorkingFactoryOutputServices::apply_wander_setup(const entity::OrdinaryType9WanderSetupPlan& plan, Entity& body,
                                                      std::optional<std::uint16_t>& suffix_word,
                                                      entity::WorldFxAccess world_fx) {
  intro2_type8::apply_converted_wander(plan, body, suffix_word, world_fx.random);
}

bool WorkingFactoryOutputServices::retain_native_type8_runtime(std::uint64_t allocation_handle, Entity& body,
                                                               const entity::EntityTypeRuntimeMetadata& metadata,
                                                               const entity::NativeWorkerBodyStart& start) {
  // The caller learns only whether the record was kept. The family's reason goes to stderr under
  // --verbose and is otherwise dropped.
  auto kept = intro2_type8::retain_converted_worker(allocation_handle, body, metadata, start);
  if (!kept && qel_core::verbose()) {
    fmt::print(stderr, "Worker {}: birth record refused: {}\n", body.id, native_type86::debug_text(kept.error()));
  }
  return kept.has_value();
}

bool WorkingFactoryOutputServices::validate_worker_metadata(std::uint32_t entity_type,
                                                            const entity::EntityTypeRuntimeMetadata& metadata) {
  auto valid = intro2_type8::validate_worker_metadata(entity_type, metadata);
  if (!valid && qel_core::verbose()) {
    fmt::print(stderr, "Worker type {}: metadata refused: {}\n", entity_type, native_type86::debug_text(valid.error()));
  }
  return valid.has_value();
}

bool WorkingFactoryOutputServices::intro2_type8_allocation_authenticates(const entity::EntityManager&,
                                                                         const Entity& worker) {
  // The verdict rests on the worker entity alone, so the manager in the signature is not used. The
  // diver check below works the same way.
  return intro2_type8::intro2_type8_allocation_authenticates(worker);
}

bool WorkingFactoryOutputServices::native_type86_allocation_authenticates(const entity::EntityManager&,
                                                                          const Entity& diver) {
  return diver_root::native_type86_allocation_authenticates(diver);
}

bool WorkingFactoryOutputServices::factory_version_holds(const Entity& factory,
                                                         const entity::FactoryProductionEntityVersion& version) {
  // Authentication stands ahead of the reads through factory_block, and the && keeps it that way.
  // Both the owner identity and the state version must match, so a version noted at state 1 stops
  // holding once the factory is at state 2.
  return factory.id == version.entity_id && intro2_type66_allocation_authenticates(factory) &&
         factory.factory_block->live_owner_allocation_identity == version.allocation_identity &&
         factory.factory_block->live_owner_state_version == version.state_version;
}

const entity_behavior::BehaviorProgram* WorkingFactoryOutputServices::authenticate_type93_materialiser_metadata(
    const entity::EntityTypeRuntimeMetadata& metadata) {
  return entity::type93_materialiser::authenticate_type93_materialiser_metadata(metadata);
}

std::optional<Entity> WorkingFactoryOutputServices::build_type93_materialiser_entity(
    const entity::EntityTypeRuntimeMetadata& metadata, std::uint32_t entity_id, std::uint64_t position_raw,
    const entity_behavior::BehaviorProgram& program, entity::RetailStateWord flags,
    std::optional<std::uint16_t> slot) {
  return entity::type93_materialiser::build_type93_materialiser_entity(metadata, entity_id, position_raw, program,
                                                                       flags, slot);
}

entity::MaterialiserPublication WorkingFactoryOutputServices::publish_constructed_type93_materialiser(
    entity::EntityManager& manager, Entity materialiser) {
  const entity::cargo_runtime::MaterialiserRecord receipt =
      entity::type93_materialiser::publish_constructed_type93_materialiser(manager, std::move(materialiser));
  // Translates the materialiser family's receipt into the population's form.
  // commit_type93_materialiser_output_link later rebuilds the receipt from the same three values,
  // so none of them may be lost on the way.
  return {.tag = static_cast<std::uint32_t>(receipt.tag),
          .allocation_handle = receipt.allocation,
          .entity_id = receipt.entity_id};
}

std::optional<entity::MaterialiserAttachPlan> WorkingFactoryOutputServices::prepare_output_attach(
    const entity::EntityManager& manager, std::uint32_t output_type, std::uint32_t output_id,
    std::uint32_t materialiser_id) {
  // The plan and the key that says whom it is for are cleared together and set together, so one is
  // not left behind without the other.
  prepared_attach_.reset();
  prepared_attach_for_.reset();
  // Begins as an error only so that the branches can assign it. The branch for a type that is
  // neither diver nor worker returns before it is read.
  std::expected<native_type86::cargo::Type86AttachPlan, native_type86::Type86Block> plan =
      std::unexpected(native_type86::Type86Block{});
  if (output_type == DIVER_TYPE) {
    plan = native_type86::cargo::prepare_attach(manager, output_id, materialiser_id);
  } else if (intro2_type8::profile_of_type(output_type).has_value()) {
    plan = intro2_type8::prepare_attach(manager, output_id, materialiser_id);
  } else {
    return std::nullopt;
  }
  if (!plan) {
    if (qel_core::verbose()) {
      fmt::print(stderr, "Converted unit {}: materialiser attach refused: {}\n", output_id,
                 native_type86::debug_text(plan.error()));
    }
    return std::nullopt;
  }
  prepared_attach_ = std::move(*plan);
  // The key holds the output type as well as both ids, because the commit step uses the type to
  // choose the family that made the plan.
  prepared_attach_for_ = entity::MaterialiserAttachPlan{output_type, output_id, materialiser_id};
  return prepared_attach_for_;
}

bool WorkingFactoryOutputServices::commit_type93_materialiser_output_link(
    entity::EntityManager& manager, const entity::FactoryMaterialiserRecord& record, std::uint32_t output_id,
    std::uint32_t constructor_flags, const entity::MaterialiserAttachPlan& plan, entity::WorldFxAccess world) {
  // The link goes ahead only if the plan is the one last prepared and names this very output and
  // materialiser. Any mismatch returns false with the stored plan still in place.
  if (!prepared_attach_ || prepared_attach_for_ != plan || plan.output_id != output_id ||
      plan.materialiser_id != record.entity_id || world.effects == nullptr) {
    return false;
  }
  const entity::cargo_runtime::MaterialiserRecord receipt{
      .entity_id = record.entity_id, .tag = record.publication_tag, .allocation = record.allocation_handle};
  world_fx::WorldFx& fx = *world.effects;
  // The plan is taken out and both members are cleared before the commit, so it cannot be used
  // twice, whatever the commit answers.
  const native_type86::cargo::Type86AttachPlan attach = std::move(*prepared_attach_);
  prepared_attach_.reset();
  prepared_attach_for_.reset();
  // The attach step is handed over as a callback, which leaves it to the materialiser family to
  // place it within its own link commit. The callback must pick the same family as
  // prepare_output_attach did, since the plan was made by that one.
  return entity::type93_materialiser::commit_type93_materialiser_factory_output_link(
      manager, record.entity_id, output_id, receipt, constructor_flags, [&](entity::EntityManager& store) {
        if (plan.output_type == DIVER_TYPE) {
          native_type86::cargo::commit_attach(store, output_id, attach, fx);
        } else {
          intro2_type8::commit_attach(store, output_id, attach, fx);
        }
      });
}

void request_message(const WorkingFactoryFrame& frame, std::uint64_t text) {
  // A frame without notifications drops the message, and the action still counts as done.
  if (frame.notifications == nullptr) return;
  gameplay_notifications::post_notification(*frame.notifications, text, static_cast<std::int32_t>(frame.level_tick));
}

// Runs a single action against the manager. The converted pointer may be null: the converted spawn
// writes it and the materialiser link reads it, so the caller must pass the same one to both, in
// that order.
std::expected<ProductionResponse, Intro2Type66Block> apply_action(entity::EntityManager& manager,
                                                                  const WorkingFactoryFrame& frame,
                                                                  const fpl::FactoryProductionEntityVersion& lease,
                                                                  const fpl::FactoryProductionAction& action,
                                                                  WorkingFactorySpawn* converted) {
  // A new services object for each action means that a prepared plan cannot outlive the action it
  // was made for.
  WorkingFactoryOutputServices services;
  // The effects are required for every phase, even for those that go on to make no use of them.
  if (frame.effects == nullptr) return production_refused("scheduler state");
  world_fx::WorldFx& fx = *frame.effects;
  // Both pointers are null when the payload is of another kind, so each case tests its own before
  // reading it.
  const auto* spawn = std::get_if<fpl::FactorySpawnRequest>(&action.payload);
  const auto* link = std::get_if<fpl::FactoryEntityLink>(&action.payload);
  switch (action.phase) {
    case Phase::SpawnPickup: {
      // The spawn kind must agree with the phase: 0 for a pickup, 1 for a converted unit and 2 for
      // a materialiser.
      if (spawn == nullptr || spawn->kind != 0 || spawn->entity_type != PICKUP_TYPE) return production_unsupported(action.phase);
      const auto handle = entity::append_factory_pickup(manager, action.receipt.factory, factory_output_of(*spawn),
                                                        factory_fx_access(fx), entity::shipped_family_services(), services);
      if (!handle) return production_refused("pickup constructor prerequisites");
      // The entity id is the low 32 bits of the allocation handle, so a handle of 0x7'0000'0003
      // gives id 3.
      return fpl::FactorySpawned{*handle, static_cast<std::uint32_t>(*handle)};
    }
    case Phase::SpawnConvertedOutput: {
      // No fixed type is demanded here, unlike for the pickup and the materialiser, because a
      // conversion can yield the diver or one of the worker types.
      if (spawn == nullptr || spawn->kind != 1) return production_unsupported(action.phase);
      if (frame.terrain == nullptr) return production_refused("worker terrain");
      const auto handle = entity::append_factory_converted_output(manager, action.receipt.factory, factory_output_of(*spawn),
                                                                  frame.level_tick, *frame.terrain, factory_fx_access(fx),
                                                                  services);
      if (!handle) return production_refused("converted worker constructor prerequisites");
      // The receipts are drained once the unit is in the manager. If that fails, the action ends
      // before the unit is noted for the materialiser link.
      if (frame.notifications != nullptr &&
          !frame.notifications->drain_attract_attention_receipts(manager, static_cast<std::int32_t>(frame.level_tick))) {
        return production_refused("converted worker notification receipt");
      }
      if (converted != nullptr) *converted = {*handle, static_cast<std::uint32_t>(*handle)};
      return fpl::FactorySpawned{*handle, static_cast<std::uint32_t>(*handle)};
    }
    case Phase::SpawnMaterialiser: {
      if (spawn == nullptr || spawn->kind != 2 || spawn->entity_type != MATERIALISER_TYPE) {
        return production_unsupported(action.phase);
      }
      if (frame.terrain == nullptr) return production_refused("materialiser terrain");
      const auto handle = entity::append_factory_output_materialiser(manager, action.receipt.factory,
                                                                     factory_output_of(*spawn), *frame.terrain, factory_fx_access(fx),
                                                                     services);
      if (!handle) return production_refused("materialiser constructor prerequisites");
      return fpl::FactorySpawned{*handle, static_cast<std::uint32_t>(*handle)};
    }
    case Phase::LinkPickupOwner:
      if (link == nullptr) return production_unsupported(action.phase);
      // The receipt must carry the same factory version as the lease. A stale one is a refusal
      // that stops the action, whereas a link the world turns down is still acknowledged.
      if (action.receipt.factory != lease) return production_refused("factory link receipt");
      return factory_link_answer(entity::link_factory_pickup_owner(manager, link->handle, link->id, lease, services), "pickup",
                         link->id, lease);
    case Phase::LinkConvertedOutputOwner:
      if (link == nullptr) return production_unsupported(action.phase);
      if (action.receipt.factory != lease) return production_refused("factory link receipt");
      return factory_link_answer(entity::link_factory_converted_output_owner(manager, link->handle, link->id, lease, services),
                         "converted output", link->id, lease);
    case Phase::LinkMaterialiserOutput: {
      // The action names the materialiser; it carries out the unit this
      // frame converted.
      if (link == nullptr) return production_unsupported(action.phase);
      // If no converted unit was handed in, the link is tried with a default spawn, and its
      // outcome is answered like that of the other links.
      const WorkingFactorySpawn output = converted != nullptr ? *converted : WorkingFactorySpawn{};
      return factory_link_answer(entity::link_factory_materialiser_output(manager, link->handle, link->id, output.handle,
                                                                          output.id, factory_fx_access(fx), services),
                                 "materialiser", link->id, lease);
    }
    case Phase::EmitHighThresholdDirectText: {
      const auto* text = std::get_if<fpl::FactoryDirectText>(&action.payload);
      if (text == nullptr || text->string_id != HIGH_THRESHOLD_TEXT || text->argument != 0) {
        return production_unsupported(action.phase);
      }
      request_message(frame, HIGH_THRESHOLD_TEXT);
      return fpl::FactoryAcknowledged{};
    }
    case Phase::ClearFactoryLifetime: {
      const auto* write = std::get_if<fpl::FactoryLifetimeWrite>(&action.payload);
      // The request must carry the agreed clear value and name the leased factory. It is checked
      // only as a request: the word stored below is a plain 0.
      if (write == nullptr || write->value != LIFETIME_CLEAR_VALUE || write->factory != lease) return production_unsupported(action.phase);
      Entity* factory = manager.find_entity(lease.entity_id);
      if (factory == nullptr) return std::unexpected(Intro2Type66Block::of(Intro2Type66Block::Kind::Allocation));
      // The lease is compared again with the factory as it stands now. The block must have a live
      // owner, which is tag 1, with the same identity and state version, or the write would land
      // on a factory that has moved on.
      if (!factory->factory_block || factory->factory_block->block_tag != 1 ||
          factory->factory_block->live_owner_allocation_identity != lease.allocation_identity ||
          factory->factory_block->live_owner_state_version != lease.state_version) {
        return production_refused("factory lifetime receipt");
      }
      // Only the lifetime word changes. The state version stays as it was, so this write does not
      // by itself make the lease stale.
      factory->factory_block->lifetime_word = 0;
      return fpl::FactoryAcknowledged{};
    }
    case Phase::QueryPickupPresence: {
      const auto* query = std::get_if<fpl::FactoryPickupQuery>(&action.payload);
      if (query == nullptr) return production_unsupported(action.phase);
      const auto gone = factory_activation_live::live_factory_pickup_presence(manager, query->pickup_id);
      // An empty result means the question could not be answered and is refused. Either answer to
      // the question itself is a normal response.
      if (!gone) return production_refused("pickup presence");
      return fpl::FactoryPickupPresence{*gone};
    }
    case Phase::QueueConversionHudResource: {
      const auto* event = std::get_if<fpl::FactoryHudEvent>(&action.payload);
      if (event == nullptr || event->event_id != CONVERSION_HUD_EVENT) return production_unsupported(action.phase);
      // The hint is optional for the action: without notifications it is skipped, and the event is
      // acknowledged all the same.
      if (frame.notifications != nullptr) {
        gameplay_notifications::show_hint_once(*frame.notifications, CONVERSION_HUD_RESOURCE, CONVERSION_HUD_BIT,
                                               static_cast<std::int32_t>(frame.level_tick));
      }
      return fpl::FactoryAcknowledged{};
    }
    case Phase::PlayConversionPositionalSound: {
      const auto* sound = std::get_if<fpl::FactoryPositionalSound>(&action.payload);
      // Only the one conversion sound at gain 1.0 and rate 1.0 is accepted. The rate is unsigned
      // while the gain is signed, hence the cast.
      if (sound == nullptr || sound->sound_id != CONVERSION_SOUND || sound->gain_raw_16_16 != FACTORY_UNIT_16_16 ||
          sound->rate_raw_16_16 != static_cast<std::uint32_t>(FACTORY_UNIT_16_16)) {
        return production_unsupported(action.phase);
      }
      // Packs the position into one word, with xy in the low 32 bits and z from bit 32 up. For xy
      // 0x00805000 and z 0x3C00 this gives 0x3C0000805000. Widening z first keeps the shift from
      // running off a 32-bit value.
      const std::uint64_t at = std::uint64_t{sound->position_xy} | std::uint64_t{sound->position_z} << 32;
      fx.queue_networked_positional_sound_raw_at_rate(CONVERSION_SOUND, at, FACTORY_UNIT_16_16);
      return fpl::FactoryAcknowledged{};
    }
    // A phase without a case above is reported back with its number and changes nothing.
    default:
      return production_unsupported(action.phase);
  }
}

}  // namespace qel_game::intro2_type66
