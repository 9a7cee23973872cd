/*
 * One set of ids backs the allocation tests and the meteor question alike, so a test vouches for
 * an entity once and each family interface gives the same answer. A separate map, keyed by the
 * same entity id, supplies the actor records. A test fills the two public containers and hands the
 * result of services() to the code it drives.
 */
#pragma once

// The families' answers to the opening's live-pose questions, written out by
// a test: the ids whose allocation each family vouches for, and the records
// the families keep of their actors.

#include <cstdint>
#include <map>
#include <set>

#include "qel_game/actors/entity.hpp"
#include "qel_game/flow/opening.hpp"

namespace qel_game::opening {

class Intro2PoseFamiliesDouble final : public PeopleAllocationTest,
                                       public MainBaseAllocationTests,
                                       public GunTurretAllocationTest,
                                       public GroundFamilyAllocationTests,
                                       public AirborneAllocationTest,
                                       public Type58AllocationTest,
                                       public Type122AllocationTest,
                                       public MeteorAdoption,
                                       public Intro2ActorRecords {
 public:
  // Entity ids whose allocation their family vouches for (any allocation test).
  std::set<std::uint32_t> authenticated;
  // Independent of the set above: an id may have a record without being vouched for, and the other
  // way round.
  std::map<std::uint32_t, Intro2ActorRecord> records;

  bool type9_allocation_authenticates(const entity::Entity& e) const override { return vouched(e); }
  bool type8_allocation_authenticates(const entity::Entity& e) const override { return vouched(e); }
  bool type66_allocation_authenticates(const entity::Entity& e) const override { return vouched(e); }
  bool gun_turret_allocation_authenticates(const entity::Entity& e) const override { return vouched(e); }
  bool type17_allocation_authenticates(const entity::Entity& e) const override { return vouched(e); }
  bool type53_allocation_authenticates(const entity::Entity& e) const override { return vouched(e); }
  bool type10_allocation_authenticates(const entity::Entity& e) const override { return vouched(e); }
  bool type58_allocation_authenticates(const entity::Entity& e) const override { return vouched(e); }
  bool type122_allocation_authenticates(const entity::Entity& e) const override { return vouched(e); }
  bool adopts_published_meteor(const entity::Entity& e) const override { return vouched(e); }
  // An id without an entry gives a value-initialised record, so a caller cannot tell it from an
  // entry that holds the defaults.
  Intro2ActorRecord record(const entity::Entity& e) const override {
    const auto found = records.find(e.id);
    return found != records.end() ? found->second : Intro2ActorRecord{};
  }

  // This object is passed nine times, once for each base class.
  Intro2PoseServices services() const { return {*this, *this, *this, *this, *this, *this, *this, *this, *this}; }

 private:
  // Only the id counts, not the entity's type: with 7 in the set, entity 7 passes the type 9 and
  // the gun turret test alike, while entity 8 fails both. An empty set refuses everyone.
  bool vouched(const entity::Entity& e) const { return authenticated.contains(e.id); }
};

}  // namespace qel_game::opening
