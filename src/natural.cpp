// Natural numbers as limbs: decimal text by 10^19 at a time (the largest power of ten in a limb),
// each step one pass over the limbs with a 128-bit remainder that stays below 10^19 * 2^64.
#include "natural.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <ostream>
#include <utility>

#include "modular.hpp"

namespace {

using modular::u128;
constexpr std::uint64_t ten_to_19 = 10'000'000'000'000'000'000u;

}  // namespace

Natural::Natural(std::uint64_t value) {
    if (value != 0) limbs_.push_back(value);
}

Natural Natural::from_limbs(std::vector<std::uint64_t> limbs) {
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    Natural n;
    n.limbs_ = std::move(limbs);
    return n;
}

std::optional<Natural> Natural::from_decimal(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::vector<std::uint64_t> limbs;
    // At most 19 digits at a time: n = n * 10^k + chunk, carried through the limbs.
    while (!digits.empty()) {
        const std::size_t take = std::min<std::size_t>(digits.size(), 19);
        std::uint64_t chunk = 0, scale = 1;
        for (const char c : digits.substr(0, take)) {
            if (c < '0' || c > '9') return std::nullopt;
            chunk = chunk * 10 + static_cast<std::uint64_t>(c - '0');
            scale *= 10;
        }
        digits.remove_prefix(take);
        u128 carry = chunk;
        for (std::uint64_t& limb : limbs) {
            // limb * scale + carry < 2^64 * 10^19 + 2^64 * 10^19 fits in 128 bits.
            const u128 t = u128{limb} * scale + carry;
            limb = static_cast<std::uint64_t>(t);
            carry = t >> 64;
        }
        if (carry != 0) limbs.push_back(static_cast<std::uint64_t>(carry));
    }
    return from_limbs(std::move(limbs));
}

std::size_t Natural::bit_length() const {
    if (limbs_.empty()) return 0;
    return 64 * limbs_.size() - static_cast<std::size_t>(std::countl_zero(limbs_.back()));
}

std::string Natural::decimal() const {
    if (fits_u64()) return std::to_string(low());
    std::vector<std::uint64_t> left = limbs_;
    std::vector<std::uint64_t> chunks;  // base 10^19 digits, least significant first
    while (!left.empty()) {
        u128 rest = 0;
        for (auto limb = left.rbegin(); limb != left.rend(); ++limb) {
            // rest < 10^19, so rest * 2^64 + limb < 10^19 * 2^64 fits in 128 bits.
            const u128 t = (rest << 64) | *limb;
            *limb = static_cast<std::uint64_t>(t / ten_to_19);
            rest = t % ten_to_19;
        }
        chunks.push_back(static_cast<std::uint64_t>(rest));
        while (!left.empty() && left.back() == 0) left.pop_back();
    }
    std::string text = std::to_string(chunks.back());
    for (auto chunk = chunks.rbegin() + 1; chunk != chunks.rend(); ++chunk) {
        const std::string digits = std::to_string(*chunk);
        text.append(19 - digits.size(), '0').append(digits);
    }
    return text;
}

double Natural::log2() const {
    if (fits_u64()) return std::log(double(low())) / std::log(2.0);
    const std::size_t below = bit_length() - 64;
    const unsigned shift = below % 64;
    const std::size_t limb = below / 64;
    std::uint64_t top = limbs_[limb] >> shift;
    if (shift != 0) top |= limbs_[limb + 1] << (64 - shift);
    return std::log(double(top)) / std::log(2.0) + double(below);
}

std::uint32_t Natural::mod(std::uint32_t m) const {
    std::uint64_t rest = 0;
    // rest < m < 2^32: rest * 2^32 + 32 bits stay below 2^64.
    for (auto limb = limbs_.rbegin(); limb != limbs_.rend(); ++limb) {
        rest = ((rest << 32) | (*limb >> 32)) % m;
        rest = ((rest << 32) | (*limb & 0xffffffffu)) % m;
    }
    return static_cast<std::uint32_t>(rest);
}

std::ostream& operator<<(std::ostream& out, const Natural& n) {
    return out << n.decimal();
}
