#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace hoardline {

// The vault master key: 32 bytes that never outlive their holder in memory. Every copy wipes its
// bytes when it goes, and a moved-from key is left all zeros.
class MasterKey {
public:
    static constexpr std::size_t SIZE = 32;

    explicit MasterKey(std::span<const std::uint8_t, SIZE> bytes) noexcept;
    MasterKey(const MasterKey& other) noexcept;
    MasterKey(MasterKey&& other) noexcept;
    MasterKey& operator=(const MasterKey& other) noexcept;
    MasterKey& operator=(MasterKey&& other) noexcept;
    ~MasterKey();

    std::span<const std::uint8_t, SIZE> bytes() const noexcept { return bytes_; }

    friend bool operator==(const MasterKey& a, const MasterKey& b) noexcept;

private:
    void wipe() noexcept;

    std::array<std::uint8_t, SIZE> bytes_{};
};

} // namespace hoardline
