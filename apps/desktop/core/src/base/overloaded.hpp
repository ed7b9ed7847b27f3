#pragma once
// The visitor of lambdas for std::visit: overloaded{[](const A&) {...}, [](const B&) {...}}.

namespace orvanel::base {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace orvanel::base
