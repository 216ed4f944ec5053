#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

// Memory for secrets (keys, their hexadecimal form, passwords): wiped before it is given back, and left out of
// core dumps.
namespace hoardline {

// Overwrites the bytes in a way the compiler may not drop.
void wipe_memory(void* data, std::size_t size) noexcept;
// Wipes the whole buffer of a plain string that held a secret (its inline buffer too) and empties it.
void wipe_string(std::string& text) noexcept;

namespace secret_detail {
// Whole pages of their own, marked to stay out of core dumps; throws std::bad_alloc when none is left.
void* allocate_pages(std::size_t bytes);
// Wipes and unmaps what allocate_pages gave.
void release_pages(void* data, std::size_t bytes) noexcept;
} // namespace secret_detail

template <typename T> struct SecretAllocator {
    using value_type = T;

    SecretAllocator() noexcept = default;
    template <typename U> SecretAllocator(const SecretAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return static_cast<T*>(secret_detail::allocate_pages(count * sizeof(T))); }
    void deallocate(T* data, std::size_t count) noexcept { secret_detail::release_pages(data, count * sizeof(T)); }

    friend bool operator==(const SecretAllocator&, const SecretAllocator&) noexcept { return true; }
};

using SecretString = std::basic_string<char, std::char_traits<char>, SecretAllocator<char>>;

// A secret text (the master key's hexadecimal form, the recovery key as the user sees it), wiped when destroyed.
// Copies are explicit in the type: a plain std::string appears only where a call must have one, and is wiped
// there.
class SecretText {
public:
    SecretText() = default;
    // Takes the text over and wipes the string it came in.
    explicit SecretText(std::string&& text);
    explicit SecretText(std::string_view text) : text_(text) {}
    SecretText(const SecretText& other) = default;
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText other) noexcept;
    ~SecretText();

    std::string_view view() const noexcept { return text_; }
    bool empty() const noexcept { return text_.empty(); }

    friend bool operator==(const SecretText& a, const SecretText& b) noexcept { return a.text_ == b.text_; }

private:
    SecretString text_;
};

} // namespace hoardline
