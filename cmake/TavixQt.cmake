# Qt for the desktop program (src/app) and the Bluetooth transport.
#
# tavix_qt_target(<target>)
#   Compiles the target's Qt code the one way the program uses: moc run automatically and the
#   `signals`/`slots`/`emit` keywords switched off (QT_NO_KEYWORDS), because glib headers
#   (libsecret) use those words as identifiers.
#
# tavix_qt_test(<name> SOURCES files... [DEPS targets...])
#   A GoogleTest binary of widget tests: a QApplication is made before the tests run
#   (tests/fixtures/qt/gui_test_main.cpp), QTest is linked for synthetic input, and every
#   discovered test runs with QT_QPA_PLATFORM=offscreen so no display is needed.

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Svg Test)

function(tavix_qt_target target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
endfunction()

function(tavix_qt_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET tavix_qt_test_main)
    add_library(tavix_qt_test_main STATIC "${CMAKE_SOURCE_DIR}/tests/fixtures/qt/gui_test_main.cpp")
    tavix_qt_target(tavix_qt_test_main)
    target_link_libraries(tavix_qt_test_main PUBLIC Qt6::Widgets GTest::gtest)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  tavix_qt_target(${name})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tavix_qt_test_main Qt6::Widgets Qt6::Test
                        GTest::gtest GTest::gmock)
  # Listing waits as long as tavix_module's does (cmake/Tavix.cmake).
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
