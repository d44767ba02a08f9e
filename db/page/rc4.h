// RC4 keystream XOR. Jet masks part of the header page with it, and keyed
// databases encrypt every other page with it. Applying it twice restores the
// input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jet {

void Rc4Apply(const uint8_t* key, size_t key_len, uint8_t* data, size_t len);

}  // namespace jet
