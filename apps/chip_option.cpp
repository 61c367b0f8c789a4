/*
 * Turns --chip's value into a chip core, or throws when no core has that name.
 */
#include "chip_option.h"

#include <stdexcept>

#include "pc/quoting.h"

pc::ChipCore chipOption(const std::string& name) {
  const auto core = pc::chipCoreNamed(name);
  if (!core) throw std::invalid_argument("--chip is " + std::string(pc::chipChoices) + ", not " + pc::quoted(name));
  return *core;
}
