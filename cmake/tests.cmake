# The tests' build, one block for the Linux build (CMakeLists.txt) and the
# 64-bit Windows build (scripts/windows.cmake): the test host, the entry
# files renamed so that one process holds every function, the unit tests
# and the loader test. Each build calls these with its own GoogleTest, its
# own host library for the loader test and its own link options.

# The test host as a static library (test_host), and the entry file of
# every module other than kelvo compiled again with its mexFunction renamed
# <module>_mexFunction (object library <module>_test_entry).
function(kelvo_add_test_host)
  add_library(test_host STATIC hosts/test/test_host.cpp)
  target_include_directories(test_host PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(module IN LISTS KELVO_MODULES)
    if(NOT module STREQUAL "kelvo")
      add_library(${module}_test_entry OBJECT ${${module}_ENTRY})
      target_include_directories(${module}_test_entry PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
      target_compile_definitions(${module}_test_entry PRIVATE
                                 mexFunction=${module}_mexFunction)
    endif()
  endforeach()
endfunction()

# unit_tests: every tests/unit/*.cpp with the core, kelvo's entry file and
# the renamed entries, the Python entry's host-free conversion
# (python/src/convert.cpp), linked with the test host, its allocation
# counter (the process's operator new and delete: the unit tests' alone)
# and the GoogleTest libraries given; LINK_OPTIONS are added to its link.
function(kelvo_add_unit_tests gtest gtest_main)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LINK_OPTIONS")
  set(renamed_entries)
  foreach(module IN LISTS KELVO_MODULES)
    if(NOT module STREQUAL "kelvo")
      list(APPEND renamed_entries $<TARGET_OBJECTS:${module}_test_entry>)
    endif()
  endforeach()
  file(GLOB unit_test_sources CONFIGURE_DEPENDS tests/unit/*.cpp)
  add_executable(unit_tests ${unit_test_sources} $<TARGET_OBJECTS:kelvo_core>
                 ${kelvo_ENTRY} ${renamed_entries} hosts/test/allocations.cpp
                 python/src/convert.cpp)
  target_include_directories(unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(unit_tests PRIVATE test_host ${gtest} ${gtest_main})

  target_link_options(unit_tests PRIVATE ${arg_LINK_OPTIONS})
  add_test(NAME unit_tests COMMAND unit_tests)
endfunction()

# loader_test (tests/loader): loads kelvo's and kelvo_cv_grid's modules as
# the host does and calls them; the host operations come from the host
# library given. LINK_OPTIONS are added to its link, DEFINITIONS to its
# compilation (the modules' paths where the command line names none).
function(kelvo_add_loader_test host_library)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINK_OPTIONS;DEFINITIONS")
  add_executable(loader_test tests/loader/loader_test.cpp)
  target_link_libraries(loader_test PRIVATE ${host_library} ${CMAKE_DL_LIBS})
  target_link_options(loader_test PRIVATE ${arg_LINK_OPTIONS})
  target_compile_definitions(loader_test PRIVATE ${arg_DEFINITIONS})
  add_test(NAME loader_test COMMAND loader_test)
endfunction()
