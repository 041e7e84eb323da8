# Gives every program of the build the AddressSanitizer defaults of asan_default_options.cpp:
# freed memory is filled, so a stale read made inside Qt crashes under the tests rather than
# passing unseen. Included once every target is declared; a program run by hand gets the
# defaults as ctest's runs do.

add_library(tavix_asan_defaults OBJECT "${CMAKE_CURRENT_LIST_DIR}/asan_default_options.cpp")

function(tavix_asan_defaults_under dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE tavix_asan_defaults)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    tavix_asan_defaults_under("${subdir}")
  endforeach()
endfunction()

tavix_asan_defaults_under("${CMAKE_SOURCE_DIR}")
