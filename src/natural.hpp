// Natural numbers of any size as the program passes them between its stages, its processes and its
// checkpoint files: little-endian 64-bit limbs without leading zero limbs, the layout the
// congruence ring takes. Decimal text is read and written by schoolbook multiplication and division
// by 10^19 one limb at a time, and log2 comes from the top 64 bits, so none of this needs GMP: a
// build without it still reads a checkpoint or a job with a large n, and only refuses to test it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Natural {
  public:
    Natural() = default;  // 0
    // Every 64-bit value is one, so the small-number paths pass theirs on unchanged.
    Natural(std::uint64_t value);  // NOLINT(google-explicit-constructor)

    // The limbs, least significant first; leading zero limbs are dropped.
    static Natural from_limbs(std::vector<std::uint64_t> limbs);
    // Decimal digits only (no sign, at least one digit); nothing for any other text.
    static std::optional<Natural> from_decimal(std::string_view digits);

    std::span<const std::uint64_t> limbs() const { return limbs_; }
    bool fits_u64() const { return limbs_.size() <= 1; }
    // The value itself when fits_u64(), else its lowest limb.
    std::uint64_t low() const { return limbs_.empty() ? 0 : limbs_.front(); }
    std::size_t bit_length() const;
    std::string decimal() const;
    // log2 of n >= 1: for 64-bit n as the stages always took it, log(n) / log(2) of n as a
    // double; above, the same of the top 64 bits plus the bits below them.
    double log2() const;
    // n mod m for 1 <= m < 2^32.
    std::uint32_t mod(std::uint32_t m) const;

    friend bool operator==(const Natural&, const Natural&) = default;

  private:
    std::vector<std::uint64_t> limbs_;  // empty for 0
};

std::ostream& operator<<(std::ostream& out, const Natural& n);
