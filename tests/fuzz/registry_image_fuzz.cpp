// Any bytes as the payload of a registry copy in flash. The header's CRC
// guards against random damage, not against a crafted image, so Decode
// itself must refuse what Encode never makes, in memory bounded by the
// bytes it is given; what it accepts encodes back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sim/controller/RegistryImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const auto tree = kv7700::Decode(bytes);
    if (tree) {
        const std::vector<std::uint8_t> again = kv7700::Encode(*tree);
        if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end()))
            std::abort();
    }
    return 0;
}
