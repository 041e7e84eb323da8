// The byte containers the companion protocol is read and written in. Kept apart from the framing
// so the parsed records can name them without pulling in the Frame that carries those records.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tavix::sensormesh {

using Bytes = std::vector<uint8_t>;

// A node's 32-byte public key.
using PublicKey = std::array<uint8_t, 32>;

}  // namespace tavix::sensormesh
