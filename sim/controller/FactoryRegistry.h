#pragma once

#include "sim/controller/RegistryImage.h"

namespace kv7700 {

// The registry a controller boots with when its registry region holds no
// saved registry: every key the program opens but never creates, with the
// values a KV7700 leaves the factory with.
RegistryTree FactoryRegistry();

// Value builders, little-endian as the registry stores them.
RegistryValue DwordValue(std::u16string name, std::uint32_t value);
RegistryValue StringValue(std::u16string name, const std::u16string& text);
RegistryValue Binary16Value(std::u16string name, std::uint16_t value);

}  // namespace kv7700
