// The 64-bit FNV-1a hash of bytes: the same in every run and on every machine, for names and
// stamps made from text (a temporary file's name, a cached test clip's, the processor's
// features). Not for anything an adversary chooses. GUI-free, header-only.
#pragma once

#include <cstdint>
#include <string_view>

inline std::uint64_t Fnv1a64(std::string_view bytes)
{
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}
