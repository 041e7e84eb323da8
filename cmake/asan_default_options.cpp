// Linked into every program of a sanitized build (cmake/AsanDefaults.cmake).
//
// AddressSanitizer sees only the reads of code compiled with it. A read through a stale pointer
// made inside a library that is not (Qt walking a widget's children after one of them was
// deleted under it) finds the freed block as it was left, and goes on as if nothing happened.
// Filling every freed block makes such a read find garbage instead: pointers in it point nowhere
// and the program crashes there, where the sanitizer reports it. ASAN_OPTIONS, when set, comes
// on top of these.
extern "C" const char* __asan_default_options() {
  return "max_free_fill_size=2147483647:free_fill_byte=190";
}
