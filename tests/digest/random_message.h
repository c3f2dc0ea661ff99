// Random messages for the digest tests, reproducible from the generator's seed.
#ifndef QUORVEL_TESTS_DIGEST_RANDOM_MESSAGE_H
#define QUORVEL_TESTS_DIGEST_RANDOM_MESSAGE_H

#include <cstddef>
#include <random>
#include <vector>

namespace quorvel::test {

using bytes = std::vector<unsigned char>;

inline bytes random_bytes(std::mt19937& rng, std::size_t size) {
    std::uniform_int_distribution<int> byte(0, 255);
    bytes out(size);
    for (auto& b : out) {
        b = static_cast<unsigned char>(byte(rng));
    }
    return out;
}

} // namespace quorvel::test

#endif // QUORVEL_TESTS_DIGEST_RANDOM_MESSAGE_H
