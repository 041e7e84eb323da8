// A large zero-filled byte buffer taken from the system in whole pages rather than from the heap.
//
// A buffer of a megabyte that lives as long as one run of a reader thread would otherwise stay
// behind after the run: the allocator serves it from the arena of the thread that asked, keeps it
// there when freed, and the next run's thread, on another arena, takes a megabyte of its own, so
// resident memory grew with every run. Pages of this buffer become resident only once written
// and go back to the system when the buffer goes. Runs out of memory as operator new does
// (std::bad_alloc). Not shared between threads without the caller's own ordering.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavix::base {

class PageBuffer {
 public:
  explicit PageBuffer(size_t size);
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tavix::base
