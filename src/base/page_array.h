// A large zero-filled array taken from the system in whole pages rather than from the heap.
//
// A buffer of a megabyte that lives as long as one run of a reader thread would otherwise stay
// behind after the run: the allocator serves it from the arena of the thread that asked, keeps it
// there when freed, and the next run's thread, on another arena, takes a megabyte of its own, so
// resident memory grew with every run. Pages of this array become resident only once written and
// go back to the system when the array goes. For element types whose all-zero bytes are a value
// (integers, bytes). Runs out of memory as operator new does (std::bad_alloc). Not shared between
// threads without the caller's own ordering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace tavix::base {

namespace pages {
// `bytes` of zero-filled memory in whole pages (nullptr for none); throws std::bad_alloc.
void* Map(size_t bytes);
void Unmap(void* p, size_t bytes);
}  // namespace pages

template <class T>
class PageArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);

 public:
  PageArray() = default;
  explicit PageArray(size_t n) : data_(static_cast<T*>(pages::Map(bytes(n)))), size_(n) {}
  ~PageArray() { pages::Unmap(data_, size_ * sizeof(T)); }
  PageArray(PageArray&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  PageArray& operator=(PageArray&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    return *this;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  static size_t bytes(size_t n) {
    // An overflowing size asks for everything, which the system refuses.
    return n > SIZE_MAX / sizeof(T) ? SIZE_MAX : n * sizeof(T);
  }

  T* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tavix::base
