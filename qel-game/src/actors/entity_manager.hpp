#pragma once

// Actors: the entity record and store, the task owner every actor carries,
// the behaviour catalogue, collision state, emitters, limb chains and the
// movers every family shares. It may include data/, world_fx/ and the
// construction and scheduler declarations it hands on; never main/.

// The entity store of a running level: every entity by value, in append order,
// and the side tables that refer to entities by id. Entities are appended at
// the end, found by id (the first match counts), and removed by id with the
// order of the survivors kept; slots are never reused. Removal during a frame
// is deferred: subsystems queue ids and the main loop removes them at fixed
// points of the frame. Every removal also deletes the removed ids from the
// side tables, so no table keeps an id whose entity is gone.
//
// Callers keep ids, never positions or references, across operations that may
// append or remove.
//
// Lookups go through an index from id to the first position holding it, kept
// in step with every append and removal. The ids of stored entities are fixed:
// code that edits entities through `entities()` never changes an `id` nor
// reorders or overwrites whole entities.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_formats/levels.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/beacon_walk_index.hpp"
#include "qel_game/actors/capability_search_index.hpp"
#include "qel_game/actors/class0_actor/zezuvuv_components.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/population/cargo_events.hpp"
#include "qel_game/population/construction.hpp"
#include "qel_game/population/level_environment.hpp"
#include "qel_game/scheduler/owners/native_entity_weapon_owner.hpp"
#include "qel_game/scheduler/owners/type69_owner.hpp"
#include "qel_game/actors/hover.hpp"

namespace qel_game::player_surface_contact {
class PlayerSurfaceContactFrame;
}

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::entity {

class LevelFamilyServices;  // population/family_services.hpp
struct PlayerMotionFrame;    // population/player_motion.hpp
struct PlayerMotionOutcome;  // population/player_motion.hpp

// population/intro2_construction.hpp
struct Intro2ConstructionContext;
struct Intro2ProcessCounter;
struct CapturedIntro2EntityConstructionError;

// Side-table records kept by other families. Each is keyed by an entity id;
// the owning family defines the rest of its fields.
// Which root task a fresh level-one person's initial production chose, and
// whether the selected initializer published it or the production fell back
// to the initializer. Only published productions are taken over by the
// scheduler.
enum class FreshLevel1Type9InitialProductionBranch : std::uint8_t { RunAway, AttractAttention, GoToJob, Wander };
enum class FreshLevel1Type9ProductionState : std::uint8_t { Published, InitializerFallbackPublished };

// A type-47 actor of fresh level one as its level construction produced it:
// kind 2 a guard, 3 a wanderer (0 and 1 other productions); the production's
// initial task data, whose last 64-bit word is the state the actor was given.
struct FreshLevel1Type47Production {
  static constexpr std::uint32_t GUARD = 2;
  static constexpr std::uint32_t WANDER = 3;
  std::uint32_t kind = 0;
  std::array<std::uint8_t, 60> data{};
  std::uint32_t entity_id = 0;
  std::uint32_t further_word = 0;
  // The state value in the data's last 64-bit word.
  std::uint64_t state_value() const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{data[52 + i]} << (8 * i);
    return v;
  }
  friend constexpr bool operator==(const FreshLevel1Type47Production&, const FreshLevel1Type47Production&) = default;
};

// One task a person's initial production published: its id and the slot it
// went into (none: the slot was left empty).
struct InitialPersonTaskVisit {
  std::uint64_t task_id = 0;
  std::optional<actor_task_owner::ActorTaskSlot> slot = std::nullopt;
  friend constexpr bool operator==(const InitialPersonTaskVisit&, const InitialPersonTaskVisit&) = default;
};

struct InitialPersonRecord {  // a person of the first level's initial production
  std::uint32_t entity_id = 0;
  FreshLevel1Type9InitialProductionBranch branch = FreshLevel1Type9InitialProductionBranch::Wander;
  FreshLevel1Type9ProductionState production = FreshLevel1Type9ProductionState::InitializerFallbackPublished;
  // What the production published, which the person is checked against until
  // its first root task hands over: the person's spawn index, the chosen
  // behaviour, each slot's task, the world effects delivered (0 a resource
  // text, 1 a positional sound), the job target of a Go To Job and the
  // candidate task of an Attract Attention.
  std::optional<std::uint64_t> authored_spawn_index = std::nullopt;
  entity_behavior::BehaviorSelection selection = {};
  std::array<InitialPersonTaskVisit, 3> task_visits = {};
  std::vector<std::uint8_t> effects = {};
  std::optional<std::uint32_t> go_to_job_target = std::nullopt;
  std::optional<std::uint64_t> attract_candidate_task = std::nullopt;
  friend constexpr bool operator==(const InitialPersonRecord&, const InitialPersonRecord&) = default;
};
using FreshLevel1Type9InitialProductionOwner = InitialPersonRecord;

// A person of fresh level one, built and ready to stand in the store: its
// entity, the owner of its initial production and the attract-attention
// receipts that production issued.
struct PreparedFreshLevel1Type9 {
  Entity entity;
  FreshLevel1Type9InitialProductionOwner owner;
  std::vector<std::uint64_t> receipts;
};
// A worker or diver a factory produced, kept until the factory links it.
struct FactoryConvertedOutputRecord {
  std::vector<std::uint16_t> suffix_words;  // a worker's first-task draw; a diver's root words
  FactoryProductionEntityVersion factory;
  FactoryOutputDescriptor descriptor;
  std::uint64_t choice_index = 0;
  std::uint32_t entity_id = 0;
  std::uint16_t selection_draw_word = 0;
  std::uint8_t root_class = 0;  // of the output's behaviour program
  friend bool operator==(const FactoryConvertedOutputRecord&, const FactoryConvertedOutputRecord&) = default;
};
// A materialiser a factory produced to deliver a converted output.
struct FactoryMaterialiserRecord {
  static constexpr std::uint32_t PUBLISHED = 0;
  static constexpr std::uint32_t UNUSABLE = 2;
  std::uint32_t publication_tag = PUBLISHED;
  std::uint64_t allocation_handle = 0;
  std::uint32_t published_id = 0;
  FactoryProductionEntityVersion factory;
  FactoryOutputDescriptor descriptor;
  std::uint32_t entity_id = 0;
  std::uint16_t draw_word = 0;
  friend constexpr bool operator==(const FactoryMaterialiserRecord&, const FactoryMaterialiserRecord&) = default;
};
// What a constructor leaves for its caller to apply after the append.
struct NativeConstructorReceipt {
  std::uint32_t event_kind = 0;
  std::uint32_t value = 0;
  friend constexpr bool operator==(const NativeConstructorReceipt&, const NativeConstructorReceipt&) = default;
};
// The side record of one class-0 actor, keyed by its id: the copy of its
// model slots taken at construction, an autobot's components, a gate's self
// relation, whom it was built for (its lease, id and type), the raw position
// where it was built, whether a tick or an outside operation holds its frame
// open.
struct NativeClass0Runtime {
  std::array<std::optional<std::uint16_t>, 4> model_slots{};
  // An autobot's components; none until the autobot builds them.
  std::optional<class0_actor::ZezuvuvComponents> zezuvuv;
  std::optional<std::uint32_t> gate_self_relation;
  std::uint64_t frame_token = 0;  // the lease: (lease word << 32) | id
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 0;
  RawPosition position;
  bool pending_prefix = false;
  friend bool operator==(const NativeClass0Runtime&, const NativeClass0Runtime&) = default;
};
using Class0Runtime = NativeClass0Runtime;

// What the player's craft drops when it dies in network play: the weapon
// slots from a start slot on as (kind, rounds), a second list the main loop
// leaves empty, and the flag byte beside them.
struct NetworkDeathDrop {
  std::uint32_t kind = 0;
  std::uint32_t rounds = 0;
  friend constexpr bool operator==(const NetworkDeathDrop&, const NetworkDeathDrop&) = default;
};
struct NetworkDeathDrops {
  std::vector<NetworkDeathDrop> weapons;
  std::vector<NetworkDeathDrop> further;
  std::uint8_t flag = 0;
  friend bool operator==(const NetworkDeathDrops&, const NetworkDeathDrops&) = default;
};

// A hit on the local player in network play: who hit it and whether it died.
struct NetworkPlayerHit {
  std::uint32_t attacker_type = 0;
  std::uint16_t attacker_word = 0;  // bit 0: bits 8-15 hold the attacker's slot
  std::uint8_t kind = 0;            // 0 a hit, 1 a kill
  friend constexpr bool operator==(const NetworkPlayerHit&, const NetworkPlayerHit&) = default;
};

// A cargo entity on its way down through a materialiser: the delivery. The
// position is where the materialiser last stood (raw x, y, z in 16 bits each),
// `word` the delivery kind (0 the player's drop, 1 a beam to a receiver, 2 a
// peer's drop, 3 a type-17 output, 4 a factory output).
struct MaterialiserLink {
  std::uint32_t materialiser_id = 0;
  std::uint32_t cargo_id = 0;
  std::uint64_t drop_point_raw = 0;
  std::uint32_t word = 0;
  std::uint64_t receipt_tag = 0;          // bit 0 set: the delivery is not active
  std::uint64_t allocation = 0;           // the materialiser's, when it was published
  std::uint32_t behavior_flags = 0;       // restored by a type-17 output's delivery
  std::uint32_t timer_us = 0;
  std::uint32_t phase = 0;                // even: waiting for a move; odd: showing its effect
  std::uint8_t active = 1;
  friend constexpr bool operator==(const MaterialiserLink&, const MaterialiserLink&) = default;
};

// A task that animated an entity this frame; the key is
// (animation_claim_stamp << 32) + entity id.
struct AnimationClaim {
  std::uint64_t key = 0;
  std::uint32_t entity_id = 0;
};

// The world census: how many living entities carry each capability.
struct EntityCensus {
  // Buckets 1 to 12 count these capability masks; bucket 6 also adds up the
  // factories' occupancy; bucket 13 counts capability 0x200.
  static constexpr std::array<std::uint32_t, 12> BUCKET_MASKS = {0x4000, 0x20, 0x80, 0x4,  0x8,  0x400,
                                                                 0x800,  0x1,  0x2,  0x10, 0x40, 0x100};
  std::uint32_t leading_word = 0;  // always 0
  std::array<std::int32_t, 13> buckets{};

  std::int32_t bucket(std::size_t k) const { return buckets[k - 1]; }  // k = 1 .. 13
  friend constexpr bool operator==(const EntityCensus&, const EntityCensus&) = default;
};

enum class PlayerRemovalOutcome {
  Removed,
  NoPlayer,               // no player id is set
  PlayerEntityMissing,    // the player id names no entity; the id stays set
  AttachmentsUnresolved,  // the player's attachments are not known; nothing changed
};

// The allocation epoch of a new store: the next value of a process-wide
// counter that never yields 0. Leases of one store never match another's.
std::uint32_t next_allocation_epoch();
// Tests start the counter where they need it: the next epoch is `last` + 1
// (or 1 when that wraps to 0).
void reset_allocation_epoch_counter(std::uint32_t last);

// Where one store's entities lie and where their family words are, as the
// store last stated them; every store's statement is linked among the
// others' for `stored_family_words::keep`.
struct StoredFamilyWordSpan {
  std::uintptr_t first = 0;  // the address of the first entity
  std::size_t count = 0;     // the records' room from there, each with a word
  std::uint64_t* words = nullptr;
  StoredFamilyWordSpan* previous = nullptr;
  StoredFamilyWordSpan* next = nullptr;
  bool linked = false;
};

// The store's entities in store order, with each one's packed place and
// family word beside it in dense arrays (what `EntityPosition` and the
// `FamilyBox` blocks write through). The words cover the entities' whole
// room, not only the entities there, so the span the store states changes
// only when the entities move: an entity appended in place is bound alone,
// without a word to the other stores. Whenever the entities move, the store
// withdraws its span before their old room is given back, then binds every
// place again and states where the entities and their words now lie.
class StoredEntities {
 public:
  StoredEntities() = default;
  StoredEntities(const StoredEntities& other) : entities_(other.entities_) { bind_all(); }
  // Both buffers move whole: the places' bindings stand, and the span moves
  // to this store.
  StoredEntities(StoredEntities&& other) noexcept
      : entities_(std::move(other.entities_)), raw_(std::move(other.raw_)), families_(std::move(other.families_)) {
    other.state_span();
    state_span();
  }
  StoredEntities& operator=(const StoredEntities& other) {
    if (this != &other) {
      withdraw_span();
      entities_ = other.entities_;
      bind_all();
    }
    return *this;
  }
  StoredEntities& operator=(StoredEntities&& other) noexcept {
    if (this != &other) {
      withdraw_span();
      entities_ = std::move(other.entities_);
      raw_ = std::move(other.raw_);
      families_ = std::move(other.families_);
      other.state_span();
      state_span();
    }
    return *this;
  }
  ~StoredEntities() { withdraw_span(); }

  std::size_t size() const { return entities_.size(); }
  bool empty() const { return entities_.empty(); }
  const Entity* data() const { return entities_.data(); }
  Entity& operator[](std::size_t i) { return entities_[i]; }
  const Entity& operator[](std::size_t i) const { return entities_[i]; }
  Entity& back() { return entities_.back(); }
  const Entity& back() const { return entities_.back(); }
  auto begin() { return entities_.begin(); }
  auto end() { return entities_.end(); }
  auto begin() const { return entities_.begin(); }
  auto end() const { return entities_.end(); }
  operator std::span<Entity>() { return entities_; }              // NOLINT: the store's view
  operator std::span<const Entity>() const { return entities_; }  // NOLINT: the store's view

  // Each entity's `position_raw()`, in store order.
  std::span<const std::uint64_t> raw_positions() const { return raw_; }
  // Each entity's `family_word_of`, in store order.
  std::span<const std::uint64_t> family_words() const { return {families_.data(), entities_.size()}; }

  void reserve(std::size_t count);
  void push_back(Entity&& entity);
  // Drops the entities `remove` holds for, keeping the others' order; gives their number.
  template <class Remove>
  std::size_t erase_if(Remove remove) {
    const std::size_t removed = std::erase_if(entities_, remove);
    if (removed != 0) bind_all();
    return removed;
  }

 private:
  void bind(std::size_t i);
  void bind_all();
  // States where the entities and their words now lie (none when empty).
  void state_span() noexcept;
  void withdraw_span() noexcept;

  std::vector<Entity> entities_;
  std::vector<std::uint64_t> raw_;
  std::vector<std::uint64_t> families_;
  StoredFamilyWordSpan span_;
};

// The level's metadata rows by type number, held like a vector. Every access
// that can change a row (the non-const ones, and every assignment or resize)
// counts as a change, so that the answer a check gave for a row, or what was
// worked out from it, can be kept until the next change instead of being
// worked out again each frame. A
// reference taken through a changing access is written before the table is
// checked again, as every caller does.
class TypeMetadataTable {
 public:
  using Rows = std::vector<EntityTypeRuntimeMetadata>;
  using value_type = EntityTypeRuntimeMetadata;
  using size_type = std::size_t;
  using iterator = EntityTypeRuntimeMetadata*;
  using const_iterator = const EntityTypeRuntimeMetadata*;
  // A check of one row that always gives the same answer for the same row.
  using RowCheck = bool (*)(const EntityTypeRuntimeMetadata&);

  TypeMetadataTable() = default;
  TypeMetadataTable(Rows rows) : rows_(std::move(rows)) {}  // NOLINT: a table stands where its rows did
  TypeMetadataTable(std::initializer_list<EntityTypeRuntimeMetadata> rows) : rows_(rows) {}
  TypeMetadataTable(const TypeMetadataTable& other) : rows_(other.rows_) {}
  TypeMetadataTable(TypeMetadataTable&& other) noexcept : rows_(std::move(other.rows_)) { other.changed(); }
  TypeMetadataTable& operator=(const TypeMetadataTable& other) {
    if (this != &other) rows_ = other.rows_;
    changed();
    return *this;
  }
  TypeMetadataTable& operator=(TypeMetadataTable&& other) noexcept {
    if (this != &other) {
      rows_ = std::move(other.rows_);
      other.changed();
    }
    changed();
    return *this;
  }
  TypeMetadataTable& operator=(Rows rows) {
    rows_ = std::move(rows);
    changed();
    return *this;
  }

  // Reading: never a change.
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const EntityTypeRuntimeMetadata& operator[](std::size_t type) const { return rows_[type]; }
  const EntityTypeRuntimeMetadata& at(std::size_t type) const { return rows_.at(type); }
  const EntityTypeRuntimeMetadata* data() const { return rows_.data(); }
  const_iterator begin() const { return rows_.data(); }
  const_iterator end() const { return rows_.data() + rows_.size(); }
  const EntityTypeRuntimeMetadata& front() const { return rows_.front(); }
  const EntityTypeRuntimeMetadata& back() const { return rows_.back(); }
  const Rows& rows() const { return rows_; }
  operator const Rows&() const { return rows_; }  // NOLINT: read where a vector of rows is asked for
  friend bool operator==(const TypeMetadataTable& a, const TypeMetadataTable& b) { return a.rows_ == b.rows_; }

  // Changing.
  EntityTypeRuntimeMetadata& operator[](std::size_t type) { return changed().rows_[type]; }
  EntityTypeRuntimeMetadata& at(std::size_t type) { return changed().rows_.at(type); }
  EntityTypeRuntimeMetadata* data() { return changed().rows_.data(); }
  iterator begin() { return changed().rows_.data(); }
  iterator end() { return changed().rows_.data() + rows_.size(); }
  EntityTypeRuntimeMetadata& front() { return changed().rows_.front(); }
  EntityTypeRuntimeMetadata& back() { return changed().rows_.back(); }
  Rows& rows() { return changed().rows_; }
  operator Rows&() { return rows(); }  // NOLINT: written where a vector of rows is asked for
  void resize(std::size_t count) { changed().rows_.resize(count); }
  void clear() { changed().rows_.clear(); }
  void push_back(const EntityTypeRuntimeMetadata& row) { changed().rows_.push_back(row); }
  void push_back(EntityTypeRuntimeMetadata&& row) { changed().rows_.push_back(std::move(row)); }
  template <class... Args>
  EntityTypeRuntimeMetadata& emplace_back(Args&&... args) {
    return changed().rows_.emplace_back(std::forward<Args>(args)...);
  }
  void assign(std::size_t count, const EntityTypeRuntimeMetadata& row) { changed().rows_.assign(count, row); }
  template <std::input_iterator Iterator>
  void assign(Iterator first, Iterator last) {
    changed().rows_.assign(first, last);
  }
  void assign(std::initializer_list<EntityTypeRuntimeMetadata> rows) { changed().rows_.assign(rows); }

  // Whether `check` holds for the row of `type` (false past the last row). A
  // row that passed is not read again for the same check until the table
  // changes: the memo is emptied on the first ask after a change, so a lookup
  // only compares the check and the type of the entries kept since. Kept
  // inline: the frames ask it on every tick.
  [[gnu::always_inline]] bool passes(std::size_t type, RowCheck check) const {
    if (type >= rows_.size()) return false;
    if (passed_change_ != change_) {
      passed_change_ = change_;
      passed_count_ = 0;
      next_passed_ = 0;
    }
    for (std::size_t i = 0; i < passed_count_; ++i) {
      if (passed_[i].check == check && passed_[i].type == type) return true;
    }
    if (!check(rows_[type])) return false;
    passed_[next_passed_] = {check, type};
    next_passed_ = (next_passed_ + 1) % passed_.size();
    if (passed_count_ < passed_.size()) ++passed_count_;
    return true;
  }

  // What `derive` works out from the row of `type`, which must exist. Kept
  // like the checks' answers: until the table changes, a second ask with the
  // same `derive` and type copies the kept answer instead of reading the row.
  // `derive` gives the same answer for the same type and row, and the answer
  // is a plain value of at most `DERIVED_BYTES` bytes. Checked builds work the
  // answer out again on every ask and stop if the kept one differs (a row
  // written past the table's changing accesses).
  static constexpr std::size_t DERIVED_BYTES = 112;
  // The type whose row `row` is, when it is one of this table's rows.
  std::optional<std::size_t> type_of(const EntityTypeRuntimeMetadata& row) const {
    const std::less<const EntityTypeRuntimeMetadata*> before;
    if (before(&row, rows_.data()) || !before(&row, rows_.data() + rows_.size())) return std::nullopt;
    return static_cast<std::size_t>(&row - rows_.data());
  }
  template <class T>
  using RowDerive = T (*)(std::size_t type, const EntityTypeRuntimeMetadata& row);
  template <class T>
  T derived(std::size_t type, RowDerive<T> derive) const {
    static_assert(std::is_trivially_copy_constructible_v<T> && std::is_trivially_destructible_v<T> &&
                  sizeof(T) <= DERIVED_BYTES && alignof(T) <= alignof(std::max_align_t));
    if (derived_change_ != change_) {
      derived_change_ = change_;
      derived_count_ = 0;
      next_derived_ = 0;
    }
    const auto key = reinterpret_cast<void (*)()>(derive);
    for (std::size_t i = 0; i < derived_count_; ++i) {
      const Derived& d = derived_[i];
      if (d.derive != key || d.type != type) continue;
      const T& kept = *std::launder(reinterpret_cast<const T*>(d.bytes));
#ifndef NDEBUG
      if (!(derive(type, rows_[type]) == kept)) qel_core::fatal_stop("a type row changed behind its table");
#endif
      return kept;
    }
    const T answer = derive(type, rows_[type]);
    Derived& d = derived_[next_derived_];
    d.derive = key;
    d.type = type;
    // The bytes may hold an answer of another shape: none needs destroying.
    std::construct_at(reinterpret_cast<T*>(d.bytes), answer);
    next_derived_ = (next_derived_ + 1) % derived_.size();
    if (derived_count_ < derived_.size()) ++derived_count_;
    return answer;
  }

 private:
  struct Passed {
    RowCheck check = nullptr;
    std::size_t type = 0;
  };
  struct Derived {
    void (*derive)() = nullptr;
    std::size_t type = 0;
    alignas(std::max_align_t) unsigned char bytes[DERIVED_BYTES] = {};
  };
  TypeMetadataTable& changed() {
    ++change_;
    return *this;
  }

  Rows rows_;
  // Starts ahead of the memo's mark so that the first ask empties the memo.
  std::uint64_t change_ = 1;
  // The two memos are filled by reads (`passes`, `derived`) and nothing
  // guards them: a table is read only on the thread that builds its store and
  // runs the store's frames (the loading workers are handed files and cache
  // layers, never the store). A copy starts with empty memos of its own.
  mutable std::uint64_t passed_change_ = 0;
  mutable std::array<Passed, 16> passed_{};
  mutable std::size_t passed_count_ = 0;
  mutable std::size_t next_passed_ = 0;
  mutable std::uint64_t derived_change_ = 0;
  mutable std::array<Derived, 8> derived_{};
  mutable std::size_t derived_count_ = 0;
  mutable std::size_t next_derived_ = 0;
};

class EntityManager {
 public:
  // Level construction (population/level_population.cpp). The whole store of a
  // level in one transaction: the player or the attract craft, the gate
  // helpers, then one entity per spawn record in file order. A failure drops
  // everything built so far. New and restored campaign worlds need the tick
  // with the world effects.
  static std::expected<EntityManager, FreshNewGameEntityConstructionError> from_level_with_type_metadata_and_provenance(
      const qel_formats::levels::LevelDescriptor& level, std::span<const EntityTypeRuntimeMetadata> metadata,
      const WorldConstructionContext& world, const ConstructionProvenance& provenance,
      std::optional<TickWithWorldFx> tick_with_world_fx, const TerrainOverride* terrain_override);
  // The opening story level (population/intro2_construction.cpp): the generic
  // construction of the level, then each natively built family's spawns
  // checked and constructed in spawn order. Draws and steering slots taken
  // before a failure stay taken.
  static std::expected<EntityManager, CapturedIntro2EntityConstructionError> construct_intro2_with_process_counter(
      const qel_formats::levels::LevelDescriptor& level, std::span<const EntityTypeRuntimeMetadata> metadata,
      const Intro2ConstructionContext& context, qel_formats::world_random::WorldRandom& random,
      Intro2ProcessCounter process);
  // An ordinary level; an error is a fatal stop.
  static EntityManager from_level_with_type_metadata(const qel_formats::levels::LevelDescriptor& level,
                                                     std::span<const EntityTypeRuntimeMetadata> metadata,
                                                     const WorldConstructionContext& world);

  // Turns one spawn record into one entity (population/spawn_construction.cpp).
  // On failure nothing is appended.
  std::expected<void, FreshNewGameEntityConstructionError> construct_level_spawn(
      const qel_formats::levels::EntitySpawn& spawn, const SpawnConstructionContext& context,
      std::optional<TickWithWorldFx> tick_with_world_fx, const TerrainOverride* terrain_override);

  // Network play (population/network_body.cpp): what the player drops on death
  // replaces the last record; the player-hit list starts again, empty.
  void set_network_death_drops(NetworkDeathDrops drops);
  void set_network_player_hits();

  // The player's craft (population/persistent_player.cpp): appended at a place in
  // world units and made the store's player. Cannot fail; without metadata the
  // craft has every part that the metadata would give absent or unsupported.
  void append_persistent_player(const EntityTypeRuntimeMetadata* metadata, float x, float y, float z, float heading,
                                const qel_formats::terrain::TerrainGrid* terrain);
  // Moves the player to a campaign arrival (x and z wrapped into [0, 256)),
  // or appends one there when the store has none.
  Entity& place_or_spawn_player_at_campaign_arrival(const EntityTypeRuntimeMetadata* metadata,
                                                    std::uint64_t position_raw, std::uint16_t heading_word,
                                                    const qel_formats::terrain::TerrainGrid* terrain);
  // Puts the player of a portable save back: appended first when the store
  // has none, then placed (x and z wrapped into [0, 256)) with the saved
  // velocity and heading.
  Entity& restore_persistent_player_from_save(const EntityTypeRuntimeMetadata* metadata, std::uint64_t position_raw,
                                              std::uint64_t velocity_raw, std::uint16_t heading_word,
                                              const qel_formats::terrain::TerrainGrid* terrain);
  // Builds the player's drive with one draw of the generator, once every check
  // passed. No player is success.
  std::expected<void, std::string> construct_player_propulsion(qel_formats::world_random::WorldRandom& random);

  // Throws the 25 meteors of a type-85 abort death in a 5 × 5 grid around
  // `centre_raw` (population/entity_weapon_construction.cpp). Each meteor born
  // waits on `pending_entity_weapon_births`; each that is not is reported on
  // standard error, and the launch goes on.
  void launch_type85_meteors(std::uint64_t centre_raw, const resource_cache::ResourceCache& cache, std::uint32_t tick,
                             world_fx::WorldFx& world_fx, LevelFamilyServices* families = nullptr);

  // Fresh level one's people (population/fresh_level_one.cpp).
  void append_and_finalize_fresh_level1_type9(PreparedFreshLevel1Type9 person);
  // Puts an owner back in store order; gives it back when the list already
  // holds one for the same entity.
  std::optional<FreshLevel1Type9InitialProductionOwner> restore_fresh_level1_type9_initial_production(
      std::size_t hint, FreshLevel1Type9InitialProductionOwner owner);
  // Switches off the authored behaviour of type 34 and of every entity whose
  // metadata flag word has bit 3.
  static void disable_authored_behavior_components(std::span<Entity> entities);

  // The next entity id, never 0; the one after 0xFFFFFFFF is 1.
  std::uint32_t take_next_entity_id();
  // Moves the next entity id to the one after `id`, skipping 0 on the wrap.
  void advance_next_entity_id_past(std::uint32_t id) { next_entity_id = id + 1 == 0 ? 1 : id + 1; }
  // With native allocation on: base × 1024 + counter, and the counter moves on.
  std::optional<std::uint16_t> take_allocation_handle();

  // An independent deep copy: every entity, the side tables, id allocation
  // and the lease epoch. Changes to either leave the other as it was.
  EntityManager fork_for_main_base_abort_transaction() const;

  std::span<Entity> entities() { return entities_; }
  std::span<const Entity> entities() const { return entities_; }
  // Each entity's packed place (`Entity::position_raw()`), in store order.
  std::span<const std::uint64_t> raw_positions() const { return entities_.raw_positions(); }
  // Each entity's `family_word_of`, in store order.
  std::span<const std::uint64_t> family_words() const { return entities_.family_words(); }
  // The family word (`family_word_of`) of `entity`, which must be one of the
  // store's own: read from the dense words, not from the record.
  std::uint64_t family_word(const Entity& entity) const {
    const auto position = static_cast<std::size_t>(&entity - entities_.data());
    const std::uint64_t word = entities_.family_words()[position];
#ifndef NDEBUG
    hold_family_word_to_record(position, word);
#endif
    return word;
  }

  // Pushes a fully built entity at the end. Assigns and checks nothing: the
  // construction paths stamp the id first.
  void append_live_entity(Entity entity);

  // How many entities have left the store since it was built; assigning a
  // whole store moves it on too. While it reads the same, every entity of
  // the store keeps its place, so that a walk over the store may keep
  // positions from one reading to the next.
  std::uint64_t removals() const { return removals_.value(); }
  // How many entities were appended under an id the store held already.
  // While none were, an id's first place is its only one.
  std::uint64_t repeated_ids() const { return repeated_ids_; }

  // The first entity with `id` in store order, or null. Inline: every step of
  // an actor's frame looks its actor up, several times a frame.
  Entity* find_entity(std::uint32_t id) { return const_cast<Entity*>(std::as_const(*this).find_entity(id)); }
  const Entity* find_entity(std::uint32_t id) const {
    const std::uint32_t position = index_.position_of(id);
    const Entity* found = position == IdIndex::ABSENT ? nullptr : &entities_[position];
#ifndef NDEBUG
    hold_lookup_to_scan(id, found);
#endif
    return found;
  }

  // The store positions, ascending, of the entities a beacon walk has to read
  // (beacon_walk_index.hpp); every other entity it may pass over.
  std::span<const std::uint32_t> beacon_walk_positions() const { return beacon_walk_.positions(); }
  // One word per entity, in store order, naming the searches by capability
  // that have to read it (capability_search_index.hpp).
  std::span<const std::uint32_t> capability_search_words() const { return capability_search_.words(); }
  // Beside each word: 1 when the entity's attachment and its age are known.
  std::span<const std::uint8_t> capability_search_relations_known() const {
    return capability_search_.relations_known();
  }
  // For each block of the words, their union (every bit when an entity of
  // the block has relations not known).
  std::span<const std::uint32_t> capability_search_block_unions() const { return capability_search_.block_unions(); }
  // The store positions, ascending, of the entities whose screen may stop
  // any search wherever they stand.
  std::span<const std::uint32_t> capability_search_stoppers() const { return capability_search_.stoppers(); }
  // The positions, rising, of the entities whose search word is unsettled.
  std::span<const std::uint32_t> capability_search_unsettled() const { return capability_search_.unsettled(); }
  // Tells the store that the capability word of the entity `id` was written
  // in place. An unknown id changes nothing.
  void note_capability_written(std::uint32_t id);

  // The lease plans carry for the entity `id`.
  std::uint64_t actor_lease(std::uint32_t id) const { return std::uint64_t{lease_high_word} << 32 | id; }

  // Queues `id` for the end-of-frame cleanup, once. The entity need not exist.
  void queue_actor_deferred_destroy(std::uint32_t id);

  // Removes every queued actor, together with the materialiser children it
  // releases, and returns the removed ids in removal order. A queued child
  // behind its materialiser in store order goes in the same pass, one before
  // it in the next; the cleanup ends with the first pass that removes
  // nothing. The queue keeps only ids that still name an entity.
  std::vector<std::uint32_t> cleanup_pending_actor_deferred_destroys();

  // Removes the entities with these ids and deletes the ids from every side
  // table. Ids of no entity are deleted from the tables all the same.
  void remove_live_entity_ids(std::span<const std::uint32_t> ids);
  // Removes what the last frame queued for removal: the power-ups, the people
  // converted at the Main Base and the scientists delivered to a factory.
  void remove_queued_destroys();

  // Marks and queues every power-up not excluded and not queued yet.
  void queue_power_up_destroys(std::span<const std::uint32_t> excluded);
  // Queues the power-up `id` (once) and marks it for destruction; another id is left alone.
  void queue_power_up_destroy(std::uint32_t id);
  static bool is_power_up_destroy_pending(std::span<const std::uint32_t> queue, std::uint32_t id);

  // Removes the player craft with everything attached to it and clears the
  // beam timer.
  PlayerRemovalOutcome remove_player_and_attached_entities();

  // Counts living entities (state value non-zero, not dead) by capability,
  // saturating instead of wrapping.
  static EntityCensus fun_0042e210_bucket_counts(std::span<const Entity> entities);

  // Advances the animation of every live, locally owned entity that no task
  // animated this frame.
  void advance_unclaimed_actor_animations(std::uint32_t elapsed_micros, std::span<const AnimationClaim> claims);

  // The first step of a gameplay frame: moves the oscillating wind on by the
  // frame's time and refreshes the world effects' snapshot of it
  // (population/environment.cpp).
  void advance_environment_frame(WorldFxEnvironment& world, std::uint32_t elapsed_micros);

  // Moves the player craft by one frame and runs its surface contacts
  // (population/player_motion.cpp). Also removes the entities of the power-up,
  // Main-Base-conversion and factory-scientist queues first.
  PlayerMotionOutcome update_with_player_surface_contacts(const PlayerMotionFrame& frame, bool run_contacts,
                                                          player_surface_contact::PlayerSurfaceContactFrame& contacts);

  // Writes a product's position from its factory's marker: x and z brought
  // into [0, 256), and state bit 0x20 set. An unknown id changes nothing.
  void apply_sub_m_product_marker_write(std::uint32_t product_id, std::uint64_t position_raw);

  // Side tables and level state, filled by the construction paths and the
  // families that own them.
  std::optional<std::uint32_t> player_id;
  std::optional<std::uint32_t> dying_player_id;
  std::vector<std::uint32_t> power_up_destroy_queue;
  std::vector<std::uint32_t> main_base_conversion_queue;
  std::vector<std::uint32_t> factory_scientist_queue;
  std::vector<std::uint32_t> actor_terminal_queue;
  std::vector<std::uint32_t> radial_watch_ids;
  std::vector<InitialPersonRecord> initial_people_records;
  std::vector<FreshLevel1Type47Production> fresh_level1_type47_productions;
  std::vector<FactoryConvertedOutputRecord> factory_converted_outputs;
  std::vector<FactoryMaterialiserRecord> factory_output_materialisers;
  std::vector<NativeConstructorReceipt> native_constructor_receipts;  // drained by the Main-Base conversion
  std::vector<MaterialiserLink> materialiser_links;
  std::map<std::uint32_t, NativeClass0Runtime> class0_runtimes;
  std::vector<CargoEvent> cargo_events;
  std::uint32_t animation_claim_stamp = 0;
  bool attract_craft_enabled = false;
  std::int8_t beam_timer_ms = 0;
  LevelEnvironment environment;
  hover::HoverPhysicsConfig hover_config;
  std::uint32_t lease_high_word = 0;  // the allocation epoch: set when the store is built, never 0 once built
  // Set by the level construction.
  TypeMetadataTable type_metadata;                             // the level's own copy, by type number
  std::vector<std::optional<std::uint16_t>> type_model_words;  // each type's first model word, when non-zero
  std::uint32_t next_entity_id = 1;
  ProvenanceKind provenance_kind = ProvenanceKind::Generic;
  bool native_allocation = false;
  std::uint32_t allocation_base = 0;
  std::uint16_t allocation_counter = 0;
  bool fresh_level_one_construction = false;
  std::uint8_t selection_count = 1;
  std::uint64_t carried_provenance_word = 0;
  std::vector<std::uint64_t> attract_attention_receipts;
  // Weapons born this frame, registered by the scheduler at its next tick.
  std::vector<NativeEntityWeaponOwner> pending_entity_weapon_births;
  // Type-69 actors born this frame, their owners taken over by the scheduler at its next tick.
  std::vector<Type69Owner> pending_type69_births;
  std::uint32_t body_stamp_lineage = 0;
  std::uint16_t next_body_stamp = 0;
  NetworkDeathDrops network_death_drops;
  std::optional<std::vector<NetworkPlayerHit>> network_player_hits;  // none outside network play
  // Power-up drops network play does not carry, named; the networked world takes them each frame.
  std::vector<std::string> held_power_up_drops;
  // The bodies the player craft holds (Defender Balls and Drones), in hold order.
  std::vector<std::uint32_t> player_hold_ids;
  // The bodies the player owns outside its hold, born at the player by the
  // hold's births, in birth order: at most 15, one autobot among them.
  std::vector<std::uint32_t> auxiliary_owned_ids;
  // A replacement of the player waiting to be installed: unresolved, or
  // known pending (true) or not.
  RetailRuntimeValue<bool> pending_player_replacement = RetailRuntimeValue<bool>::known(false);
  // The dying player's respawn: armed by its death, consumed by the main loop.
  struct PlayerRespawnRecord {
    bool active = false;
    std::uint32_t craft_id = 0;
    std::uint32_t due = 0;
    friend constexpr bool operator==(const PlayerRespawnRecord&, const PlayerRespawnRecord&) = default;
  };
  PlayerRespawnRecord player_respawn;
  // What the dying craft carries, for its drops in network play.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> carried_power_ups;  // (kind, count)
  std::uint8_t carried_kind58_count = 0;
  std::uint8_t carried_kind57_count = 0;

 private:
  void queue_power_up_destroy_entity(Entity& e);
  // Id -> first position in the store, open addressing with linear probing.
  // Removal compacts the store, so it rebuilds the index rather than patching
  // the positions that moved.
  class IdIndex {
   public:
    static constexpr std::uint32_t ABSENT = 0xFFFFFFFF;
    std::uint32_t position_of(std::uint32_t id) const {
      if (buckets_.empty()) return ABSENT;
      for (std::size_t at = home(id);; at = (at + 1) & (buckets_.size() - 1)) {
        const Bucket& b = buckets_[at];
        if (b.position == ABSENT || b.id == id) return b.position;
      }
    }
    // Records `id` at `position` unless an earlier position already holds it.
    void note_appended(std::uint32_t id, std::uint32_t position);
    void rebuild(std::span<const Entity> entities);

   private:
    struct Bucket {
      std::uint32_t id = 0;
      std::uint32_t position = ABSENT;
    };
    std::size_t home(std::uint32_t id) const {
      // Fibonacci hashing: consecutive ids, the usual case, spread over the table.
      return static_cast<std::size_t>(id * 0x9E3779B1u) & (buckets_.size() - 1);
    }
    void grow();

    std::vector<Bucket> buckets_;
    std::size_t used_ = 0;
  };

  // The store's player, or null after a new one was appended at the
  // unwrapped place (population/persistent_player.cpp).
  Entity* spawn_player_unless_present(const EntityTypeRuntimeMetadata* metadata, std::uint64_t position_raw,
                                      float heading, const qel_formats::terrain::TerrainGrid* terrain);
  // Deletes `ids` from every side table (the entities themselves excepted).
  void forget_ids(std::span<const std::uint32_t> ids);
  // Drops the entities with an id in `ids`, keeping the survivors' order.
  void erase_entities(std::span<const std::uint32_t> ids);
#ifndef NDEBUG
  // Checked builds hold every lookup to the scan it replaces, so a path that
  // changes the store behind the index's back shows up in any test.
  void hold_lookup_to_scan(std::uint32_t id, const Entity* found) const;
  // And every family word read to the blocks of its record.
  void hold_family_word_to_record(std::size_t position, std::uint64_t word) const;
#endif

  // A count that an assignment moves on, whatever it was, so that a store
  // assigned whole never reads as the one it replaced.
  class RemovalCount {
   public:
    RemovalCount() = default;
    RemovalCount(const RemovalCount&) = default;
    RemovalCount& operator=(const RemovalCount& other) {
      value_ = (value_ > other.value_ ? value_ : other.value_) + 1;
      return *this;
    }
    ~RemovalCount() = default;
    std::uint64_t value() const { return value_; }
    void add(std::uint64_t count) { value_ += count; }

   private:
    std::uint64_t value_ = 0;
  };

  StoredEntities entities_;
  IdIndex index_;
  BeaconWalkIndex beacon_walk_;
  CapabilitySearchIndex capability_search_;
  RemovalCount removals_;
  std::uint64_t repeated_ids_ = 0;
};

}  // namespace qel_game::entity
