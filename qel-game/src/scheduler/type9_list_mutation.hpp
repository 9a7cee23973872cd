#pragma once

// A person's outside change begun over the scheduler's own owner list. The
// person's owners are found through the list's index and its first owner is
// changed in place, driving the same person, so the index stands: a contact
// pass asks this of many people a frame, and borrowing the list as a vector
// would index every owner again at the next lookup.

#include <cstdint>

#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::specialized_actor_task_production {

// As the vector form; a delivered person goes through the vector form.
NativeType9MutationStart begin_native_type9_external_mutation(OwnerList& owners, const entity::EntityManager& store,
                                                              std::uint32_t entity_id,
                                                              const SpecializedActorTaskFamilyTable& families);
// The same for a person the caller has already looked up in the list: none
// of its owners is a delivered wrapper, and `first` is its first owner (null
// when it has none). `unchanged` says whether the start left the owner as it
// was; a start that rebuilds the owner or moves its lease word changed it.
// `settled` says whether asking again before anything else changes gives the
// same start and changes nothing: so it does after an unchanged start, and
// after one that only gave a kept owner the lease word a hit gives.
struct NativeType9MutationBegun {
  NativeType9MutationStart start;
  bool unchanged = false;
  bool settled = false;
};
NativeType9MutationBegun begin_native_type9_external_mutation_at(SpecializedActorTaskOwner* first,
                                                                 const entity::EntityManager& store,
                                                                 std::uint32_t entity_id,
                                                                 const SpecializedActorTaskFamilyTable& families);

// Whether a selected person's owner is exactly what from_current_type9
// builds of the authority it holds (one without continuations) under its
// lease and lease word: what a hit at its completed boundary leaves it as
// until its next tick moves it on (type9_owners.cpp). Compares in place,
// leaving the owner as it was.
bool stands_as_current_type9(SpecializedActorTaskOwner& owner);
// Sets a selected person's owner's lease word, in place; whether the word
// moved.
bool set_current_type9_lease_word(SpecializedActorTaskOwner& owner, std::uint64_t lease_word);

}  // namespace qel_game::specialized_actor_task_production
