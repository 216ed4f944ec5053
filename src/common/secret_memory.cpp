/*
 * Gives secrets mapped pages of their own and overwrites their bytes before the storage is let go.
 * Allocation and release round a size the same way, so the length wiped and unmapped is the length
 * mapped. SecretText also wipes by itself when moved from or destroyed, because a short text sits
 * in the string's inline buffer, which never reaches the allocator.
 */
#include "common/secret_memory.hpp"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace hoardline {
namespace {

// With 4096-byte pages, 1 gives 4096 and 4097 gives 8192.
std::size_t whole_pages(std::size_t bytes) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

} // namespace

void wipe_memory(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) {
        ::explicit_bzero(data, size);
    }
}

void wipe_string(std::string& text) noexcept {
    // Capacity rather than size, so the remains of a longer earlier value go too.
    wipe_memory(text.data(), text.capacity());
    text.clear();
}

namespace secret_detail {

void* allocate_pages(std::size_t bytes) {
    const std::size_t length = whole_pages(bytes == 0 ? 1 : bytes);
    void* data = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // Only a hint: a kernel without it still gets the wipe.
    static_cast<void>(::madvise(data, length, MADV_DONTDUMP));
    return data;
}

void release_pages(void* data, std::size_t bytes) noexcept {
    if (data == nullptr) {
        return;
    }
    const std::size_t length = whole_pages(bytes == 0 ? 1 : bytes);
    wipe_memory(data, length);
    ::munmap(data, length);
}

} // namespace secret_detail

SecretText::SecretText(std::string&& text) : text_(text.data(), text.size()) {
    wipe_string(text);
}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
    // A short text moves by copy out of the inline buffer, which would otherwise keep it.
    wipe_memory(other.text_.data(), other.text_.capacity());
    other.text_.clear();
}

SecretText& SecretText::operator=(SecretText other) noexcept {
    // The old value ends up in the by-value parameter, whose destructor wipes it.
    text_.swap(other.text_);
    return *this;
}

SecretText::~SecretText() {
    wipe_memory(text_.data(), text_.capacity());
}

} // namespace hoardline
