#include <string>
#include <vector>

#include "bridge/bridge.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return orvanel::bridge::run_bridge(args);
}
