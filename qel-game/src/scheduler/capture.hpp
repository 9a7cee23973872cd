#pragma once

// A captor (a creature, or the player's possessed body) picks up, drops or
// kills the actor it carries; the carried actor's owner lives among the
// scheduler's owners and must change with it. The capture side asks through
// a custody whether the child may change now and then has the custody run
// the change around the captor's own half of it: the scheduler between
// passes, the radial cursor while a pass holds the owners.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/capture_services.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/owner.hpp"

namespace qel_game::specialized_actor_task_production {

class OwnerList;

// Why a capture mutation stopped. `prefix_committed`: the child had already
// changed when it stopped.
struct CaptureCustodyStop {
  std::string_view message;
  bool prefix_committed = false;
  friend constexpr bool operator==(const CaptureCustodyStop&, const CaptureCustodyStop&) = default;
};

using CaptureCustodyResult = std::expected<void, CaptureCustodyStop>;

// What the capture side asks for.
struct CaptureChildMutation {
  enum class Kind : std::uint8_t { Attach = 0, Release = 1, StandardDeath = 2 };
  Kind kind = Kind::Attach;
  std::uint8_t retire_delivered = 0;  // bit 0: after a release, retire the child as delivered
  std::uint32_t parent_id = 0;        // the captor or carrier
  world_fx::WorldFx* world_fx = nullptr;
  gameplay_notifications::GameplayNotifications* notifications = nullptr;
  std::uint32_t child_id = 0;
  std::uint32_t context_word = 0;  // handed unchanged to the deaths and the notification drain
  std::uint8_t context_byte = 0;
};

// The captor's own half of a mutation; the custody runs it exactly once,
// after its own checks and preparation and before its commit.
class CaptorCallback {
 public:
  virtual ~CaptorCallback() = default;
  virtual CaptureCustodyResult run(entity::EntityManager& store) = 0;

 protected:
  CaptorCallback() = default;
  CaptorCallback(const CaptorCallback&) = default;
  CaptorCallback& operator=(const CaptorCallback&) = default;
};

class CaptureTaskCustody {
 public:
  virtual ~CaptureTaskCustody() = default;
  // May the capture side change the child now? May put a person's selected
  // owner through the start of an outside change.
  virtual bool capture_child_mutation_ready(const entity::EntityManager& store, std::uint32_t child_id) = 0;
  virtual CaptureCustodyResult mutate_capture_child(entity::EntityManager& store, const CaptureChildMutation& mutation,
                                                    CaptorCallback& captor) = 0;

 protected:
  CaptureTaskCustody() = default;
  CaptureTaskCustody(const CaptureTaskCustody&) = default;
  CaptureTaskCustody& operator=(const CaptureTaskCustody&) = default;
};

namespace capture {

// The child as the store holds it now: its lease and id.
struct ActualChild {
  std::uint64_t frame_token = 0;
  std::uint32_t child_id = 0;
  friend constexpr bool operator==(const ActualChild&, const ActualChild&) = default;
};

// What the people's release planner sees of the store: type 9's metadata
// and every entity as a target and as a factory, in store order.
Type9ReleaseContext type9_release_context(const entity::EntityManager& store);

// The child exists and is an authentic allocation of its kind; else
// "capture child missing", "capture child native constructor" or "capture
// child lease".
std::expected<ActualChild, std::string_view> actual_child(
    const entity::EntityManager& store, std::uint32_t child_id,
    const SpecializedActorTaskFamilyTable& families = shipped_family_table());

// The readiness and the mutation over one owner list.
bool ready(std::vector<SpecializedActorTaskOwner>& owners, const entity::EntityManager& store, std::uint32_t child_id,
           const SpecializedActorTaskFamilyTable& families = shipped_family_table());
// As above over the scheduler's own list, through its index: a contact pass
// asks this of many actors a frame, and borrowing the list as a vector would
// index every owner again at the next lookup.
bool ready(OwnerList& owners, const entity::EntityManager& store, std::uint32_t child_id,
           const SpecializedActorTaskFamilyTable& families = shipped_family_table());
CaptureCustodyResult mutate(std::vector<SpecializedActorTaskOwner>& owners, entity::EntityManager& store,
                            const CaptureChildMutation& mutation, CaptorCallback& captor,
                            const SpecializedActorTaskFamilyTable& families = shipped_family_table());

// Marks the child at `index` for deferred destruction (once) and keeps a
// person's owner, wrapped as delivered, at the same index; any other owner
// goes.
void retire_delivered_child(entity::EntityManager& store, std::vector<SpecializedActorTaskOwner>& owners,
                            std::size_t index);

}  // namespace capture

}  // namespace qel_game::specialized_actor_task_production
