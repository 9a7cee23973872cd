#pragma once

namespace qel_core {

// A visitor made of lambdas: std::visit(Overloaded{[](A&) {...}, [](B&) {...}}, v).
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace qel_core
