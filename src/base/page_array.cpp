/*
 * Wraps mmap and munmap; an empty request maps nothing, since mmap refuses a zero length, and
 * Unmap skips that null pointer.
 */
#include "base/page_array.h"

#include <sys/mman.h>

#include <new>

namespace tavix::base::pages {

void* Map(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void Unmap(void* p, size_t bytes) {
  if (p != nullptr) ::munmap(p, bytes);
}

}  // namespace tavix::base::pages
