/*
 * Maps the buffer's pages in the constructor and unmaps them in the destructor; size 0 maps
 * nothing and leaves data_ null.
 */
#include "base/page_buffer.h"

#include <sys/mman.h>

#include <new>

namespace tavix::base {

PageBuffer::PageBuffer(size_t size) : size_(size) {
  if (size_ == 0) return;
  void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(p);
}

PageBuffer::~PageBuffer() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace tavix::base
