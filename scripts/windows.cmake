# The 64-bit Windows build (included by CMakeLists.txt when cross-compiling
# with scripts/mingw-w64-x86_64.cmake): every function of gateway/modules.txt
# as NAME.mexw64, and with KELVO_WINDOWS_TESTS the test host as libmx.dll,
# libmex.dll and libut.dll, the loader test and the unit tests, to be run
# under Wine.

# Every binary lands in one folder, where Windows' loader finds the DLLs.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# No MinGW DLL at run time: the C++ runtime, libgcc and the thread library
# are linked into every module and test program.
set(KELVO_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

# Import libraries for the host's three DLLs, made from our own lists of
# the operations the module calls.
set(KELVO_HOST_IMPORTS)
foreach(host IN ITEMS libmx libmex libut)
  set(def ${CMAKE_CURRENT_SOURCE_DIR}/gateway/windows/${host}.def)
  set(implib ${CMAKE_BINARY_DIR}/imports/${host}.a)
  add_custom_command(OUTPUT ${implib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/imports
    COMMAND ${CMAKE_DLLTOOL} -d ${def} -l ${implib}
    DEPENDS ${def} VERBATIM)
  list(APPEND KELVO_HOST_IMPORTS ${implib})
endforeach()
add_custom_target(host_imports DEPENDS ${KELVO_HOST_IMPORTS})

# The second copy of every source, for AVX2 (gateway/windows/dispatch.cpp
# says why): wider lanes only, no fused multiply-adds.
get_target_property(KELVO_CORE_SOURCES kelvo_core SOURCES)
add_library(kelvo_core_wide OBJECT ${KELVO_CORE_SOURCES})
target_include_directories(kelvo_core_wide PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(kelvo_core_wide PRIVATE -mavx2 -mno-fma)

foreach(module IN LISTS KELVO_MODULES)
  # The baseline entry, under the name the dispatcher calls.
  add_library(${module}_base_entry OBJECT ${${module}_ENTRY})
  target_include_directories(${module}_base_entry PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${module}_base_entry PRIVATE
                             mexFunction=kelvo_base_mexFunction)
  add_library(${module}_wide_entry OBJECT ${${module}_ENTRY})
  target_include_directories(${module}_wide_entry PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${module}_wide_entry PRIVATE -mavx2 -mno-fma)

  set(wide_archive ${CMAKE_BINARY_DIR}/wide/${module}_wide.a)
  add_custom_command(OUTPUT ${wide_archive}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/wide
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/wide-copy.sh
            ${CMAKE_NM} ${CMAKE_OBJCOPY} ${CMAKE_AR} ${wide_archive}
            $<TARGET_OBJECTS:kelvo_core_wide> $<TARGET_OBJECTS:${module}_wide_entry>
    DEPENDS kelvo_core_wide ${module}_wide_entry
            $<TARGET_OBJECTS:kelvo_core_wide> $<TARGET_OBJECTS:${module}_wide_entry>
            ${CMAKE_CURRENT_SOURCE_DIR}/scripts/wide-copy.sh
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${module}_wide DEPENDS ${wide_archive})

  add_library(${module}_mexw64 SHARED $<TARGET_OBJECTS:kelvo_core>
              $<TARGET_OBJECTS:${module}_base_entry>
              gateway/windows/dispatch.cpp gateway/windows/module.def)
  target_include_directories(${module}_mexw64 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  add_dependencies(${module}_mexw64 ${module}_wide host_imports)
  target_link_libraries(${module}_mexw64 PRIVATE ${wide_archive}
                        ${KELVO_HOST_IMPORTS})
  target_link_options(${module}_mexw64 PRIVATE ${KELVO_STATIC_RUNTIME} -s)
  set_target_properties(${module}_mexw64 PROPERTIES PREFIX "" SUFFIX ".mexw64"
                        OUTPUT_NAME ${module})
endforeach()

option(KELVO_WINDOWS_TESTS "Build the test host DLLs and the tests for Wine" ON)
if(NOT KELVO_WINDOWS_TESTS)
  return()
endif()

# The test host as MATLAB's libraries: libmx.dll holds every operation and
# the tests' helpers; libmex.dll and libut.dll forward their operations to
# it, so that one state (the console, the interrupt) serves all three.
add_library(test_host_dll SHARED hosts/test/test_host.cpp)
target_include_directories(test_host_dll PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_options(test_host_dll PRIVATE ${KELVO_STATIC_RUNTIME}
                    -Wl,--export-all-symbols
                    -Wl,--exclude-libs,libgcc.a:libgcc_eh.a:libstdc++.a:libwinpthread.a:libmingwex.a:libmingw32.a)
set_target_properties(test_host_dll PROPERTIES PREFIX "" OUTPUT_NAME libmx)
foreach(host IN ITEMS libmex libut)
  add_library(${host}_forward SHARED hosts/test/windows/forward.cpp
              hosts/test/windows/${host}.def)
  target_link_options(${host}_forward PRIVATE -nostdlib -Wl,--entry,0)
  set_target_properties(${host}_forward PROPERTIES PREFIX "" OUTPUT_NAME ${host})
  add_dependencies(${host}_forward test_host_dll)
endforeach()

# The test host, the renamed entries, the unit tests and the loader test
# (which loads kelvo.mexw64 and kelvo_cv_grid.mexw64 with LoadLibrary) as
# in the Linux build (cmake/tests.cmake); GoogleTest built from Debian's
# sources with the same compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
kelvo_add_test_host()
kelvo_add_unit_tests(gtest gtest_main LINK_OPTIONS ${KELVO_STATIC_RUNTIME})
kelvo_add_loader_test(test_host_dll LINK_OPTIONS ${KELVO_STATIC_RUNTIME})
add_dependencies(loader_test kelvo_mexw64 kelvo_cv_grid_mexw64 libmex_forward
                 libut_forward)

# Stand-in modules that the module check must refuse
# (tests/windows/test_module_check.sh), in their own folder: each breaks
# one rule (tests/windows/check_fixture.cpp says how).
set(KELVO_FIXTURE_DIR ${CMAKE_BINARY_DIR}/check-fixtures)
foreach(kind IN ITEMS unlisted ordinal)
  set(def ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/check_${kind}.def)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/imports/check_${kind}.a
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/imports
    COMMAND ${CMAKE_DLLTOOL} -d ${def} -l ${CMAKE_BINARY_DIR}/imports/check_${kind}.a
    DEPENDS ${def} VERBATIM)
  add_custom_target(check_${kind}_imports DEPENDS ${CMAKE_BINARY_DIR}/imports/check_${kind}.a)
endforeach()
# kelvo_check_fixture(NAME [DEFINITIONS ...] [IMPORTS KIND] [RUNTIME SHARED]):
# NAME.mexw64 from the fixture's source with the definitions given, the
# host's import libraries and, with IMPORTS, the fixture's import library
# of that kind; the C++ runtime linked in unless RUNTIME is SHARED.
function(kelvo_check_fixture name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "IMPORTS;RUNTIME" "DEFINITIONS")
  add_library(${name} SHARED tests/windows/check_fixture.cpp gateway/windows/module.def)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  target_link_libraries(${name} PRIVATE ${KELVO_HOST_IMPORTS})
  add_dependencies(${name} host_imports)
  if(arg_IMPORTS)
    target_link_libraries(${name} PRIVATE ${CMAKE_BINARY_DIR}/imports/check_${arg_IMPORTS}.a)
    add_dependencies(${name} check_${arg_IMPORTS}_imports)
  endif()
  if(NOT arg_RUNTIME STREQUAL "SHARED")
    target_link_options(${name} PRIVATE ${KELVO_STATIC_RUNTIME})
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".mexw64"
                        RUNTIME_OUTPUT_DIRECTORY ${KELVO_FIXTURE_DIR})
endfunction()
kelvo_check_fixture(check_extra_export DEFINITIONS FIXTURE_EXTRA_EXPORT)
kelvo_check_fixture(check_runtime DEFINITIONS FIXTURE_RUNTIME RUNTIME SHARED)
kelvo_check_fixture(check_unlisted DEFINITIONS FIXTURE_IMPORT=mxNotListed IMPORTS unlisted)
kelvo_check_fixture(check_ordinal DEFINITIONS FIXTURE_IMPORT=mxNotListed IMPORTS ordinal)

# The benchmark's timer of one call (bench/windows_bench.sh), run by hand.
add_executable(call_time bench/call_time.cpp datafile/read.cpp)
target_include_directories(call_time PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(call_time PRIVATE test_host_dll)
target_link_options(call_time PRIVATE ${KELVO_STATIC_RUNTIME})

# The digest tests once more against the AVX2 copy: the same bits as the
# baseline's.
add_executable(unit_tests_wide tests/unit/digest_test.cpp
               $<TARGET_OBJECTS:kelvo_core_wide> $<TARGET_OBJECTS:kelvo_wide_entry>)
target_include_directories(unit_tests_wide PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(unit_tests_wide PRIVATE -mavx2 -mno-fma)
target_link_libraries(unit_tests_wide PRIVATE test_host gtest gtest_main)
target_link_options(unit_tests_wide PRIVATE ${KELVO_STATIC_RUNTIME})
