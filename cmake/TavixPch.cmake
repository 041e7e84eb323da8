# Precompiled headers, for builds configured with -DTAVIX_PCH=ON (`make test` does).
#
# At -O0 much of a file's compile time goes to parsing the same large headers again: the standard
# library, fmt and GoogleTest in every test, Qt Widgets in every widget file. Each set below is
# compiled once and shared by the targets compiled alike. Included before the modules are added;
# the headers are given out once every target is declared (at the end of the top directory).
#
# GCC takes a precompiled header only where every macro defined when it was made is defined the
# same way, and where no macro the header tests is defined differently; a target that differs
# gets a warning (-Winvalid-pch, kept a warning here) and reads the headers as text, slower but
# never wrong. So the shared sets are made by small targets that carry only the macros all their
# users have (fmt's and GoogleTest's), and only targets that link fmt take them.
#
# Off by default: a precompiled header is included in every file, so a file that forgets an
# include still compiles with it; the other builds keep catching that.

option(TAVIX_PCH "Precompile the headers most files include" OFF)

set(TAVIX_PCH_STD <algorithm> <atomic> <chrono> <cstdint> <expected> <functional> <map>
    <memory> <mutex> <optional> <span> <string> <string_view> <thread> <vector>)
set(TAVIX_PCH_QT <QApplication> <QColor> <QComboBox> <QFontMetricsF> <QHBoxLayout> <QLabel>
    <QLineEdit> <QMainWindow> <QPainter> <QPointer> <QPushButton> <QScreen> <QScrollArea>
    <QScrollBar> <QString> <QTimer> <QVBoxLayout> <QWidget>)

# Every target declared in <dir> and below.
function(_tavix_targets_below dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _tavix_targets_below("${sub}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets whose usage requirements (macros, options) reach <target>'s compile lines: the ones
# it links and, through them, the ones they link publicly.
function(_tavix_usage_closure target out)
  set(seen "")
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue "")
  endif()
  while(queue)
    list(POP_FRONT queue t)
    if(t MATCHES "^\\$<LINK_ONLY:")
      continue()
    endif()
    # $<LINK_LIBRARY:WHOLE_ARCHIVE,x> names a target inside an expression.
    string(REGEX REPLACE "^\\$<LINK_LIBRARY:[A-Z_]+,(.+)>$" "\\1" t "${t}")
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      list(APPEND seen ${aliased})
      set(t ${aliased})
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND queue ${iface})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# A target whose only job is to make the precompiled header <name> from <headers>, with the
# macros and options of the targets in <links>.
function(_tavix_pch_maker name links headers)
  set(src "${CMAKE_BINARY_DIR}/pch/${name}.cpp")
  file(CONFIGURE OUTPUT "${src}" CONTENT "// Makes the precompiled header ${name}.\n")
  add_library(${name} OBJECT "${src}")
  target_link_libraries(${name} PRIVATE ${links})
  target_precompile_headers(${name} PRIVATE ${headers})
  target_compile_options(${name} PRIVATE -pthread)
endfunction()

# <target> takes the precompiled header <from> makes. Should its flags still differ, GCC says so
# and reads the headers as text.
#
# glib's flags put -pthread on the files that use it; it defines _REENTRANT, which the standard
# headers test, so the makers and every user take it alike (on glibc it changes nothing else).
function(_tavix_use_pch target from)
  target_precompile_headers(${target} REUSE_FROM ${from})
  target_compile_options(${target} PRIVATE -pthread -Wno-error=invalid-pch)
endfunction()

function(tavix_precompile_headers)
  if(NOT TAVIX_PCH)
    return()
  endif()
  set(lib_headers ${TAVIX_PCH_STD} <fmt/format.h>)
  set(test_headers ${lib_headers} <gtest/gtest.h>)
  _tavix_pch_maker(tavix_pch_lib "fmt::fmt" "${lib_headers}")
  _tavix_pch_maker(tavix_pch_test "fmt::fmt;GTest::gtest" "${test_headers}")
  _tavix_targets_below("${CMAKE_SOURCE_DIR}" targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY)$" OR t MATCHES "^tavix_pch_")
      continue()
    endif()
    _tavix_usage_closure(${t} closure)
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    if("GTest::gtest" IN_LIST closure)
      set(headers ${test_headers})
      set(maker tavix_pch_test)
    else()
      set(headers ${lib_headers})
      set(maker tavix_pch_lib)
    endif()
    if("Qt6::Core" IN_LIST closure)
      # Compiled position-independent, with Qt's macros and each their own test paths: the
      # large widget targets make their own, with the widget headers.
      if("Qt6::Widgets" IN_LIST closure AND count GREATER 4)
        list(APPEND headers ${TAVIX_PCH_QT})
        if("Qt6::Test" IN_LIST closure)
          list(APPEND headers <QTest>)
        endif()
        target_precompile_headers(${t} PRIVATE ${headers})
      endif()
    elseif(NOT "fmt::fmt" IN_LIST closure)
      # Without fmt's macro the shared ones do not fit; too few such files to make another.
    else()
      _tavix_use_pch(${t} ${maker})
    endif()
  endforeach()
endfunction()

cmake_language(DEFER CALL tavix_precompile_headers)
