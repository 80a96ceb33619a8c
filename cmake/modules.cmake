# Modules are object libraries, so that one module and its tests can be built
# and run alone (`ninja orvek_tests_<name>`) while another module is mid-change.
# orvek_finish_targets() gathers them into the two static libraries and the
# test executables once every folder has declared its parts.

# orvek_add_module(<name> SOURCES ... [DEPS <module> ...] [LIBS <library> ...] [PLATFORM | TEST_SUPPORT])
#   DEPS are other orvek modules, LIBS are outside libraries. PLATFORM puts the
#   module into orvek_platform instead of orvek_core; TEST_SUPPORT into neither
#   (only test executables link it).
function(orvek_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 M "PLATFORM;TEST_SUPPORT" "" "SOURCES;DEPS;LIBS")
  add_library(orvek_mod_${name} OBJECT ${M_SOURCES})
  orvek_target_defaults(orvek_mod_${name})
  target_include_directories(orvek_mod_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  foreach(dep IN LISTS M_DEPS)
    target_link_libraries(orvek_mod_${name} PUBLIC orvek_mod_${dep})
  endforeach()
  target_link_libraries(orvek_mod_${name} PUBLIC ${M_LIBS})
  set_property(GLOBAL PROPERTY ORVEK_DEPS_${name} ${M_DEPS})
  if(M_PLATFORM)
    set_property(GLOBAL APPEND PROPERTY ORVEK_PLATFORM_MODULES ${name})
  elseif(M_TEST_SUPPORT)
    orvek_test_code_options(orvek_mod_${name})
    target_link_libraries(orvek_mod_${name} PUBLIC GTest::gmock GTest::gtest)
    set_property(GLOBAL APPEND PROPERTY ORVEK_TEST_SUPPORT_MODULES ${name})
  else()
    set_property(GLOBAL APPEND PROPERTY ORVEK_CORE_MODULES ${name})
  endif()
endfunction()

# Test code itself gains little from -O2 but costs a fifth more to compile
# than at -O1 (GoogleTest's templates); the code under test keeps the build's
# own optimisation. The sanitizer build (Debug) is left at -O0: GCC 12 warns
# falsely about std::function at -O1 under the sanitizers.
function(orvek_test_code_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
endfunction()

# orvek_add_tests(<name> SOURCES ... MODULES <module> ... [LABEL unit|ocr|display])
function(orvek_add_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 T "" "LABEL" "SOURCES;MODULES")
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_library(orvek_test_${name} OBJECT ${T_SOURCES})
  orvek_target_defaults(orvek_test_${name})
  orvek_test_code_options(orvek_test_${name})
  target_link_libraries(orvek_test_${name} PUBLIC orvek_mod_testsupport)
  foreach(mod IN LISTS T_MODULES)
    target_link_libraries(orvek_test_${name} PUBLIC orvek_mod_${mod})
  endforeach()
  set_property(GLOBAL PROPERTY ORVEK_TEST_MODULES_${name} ${T_MODULES} testsupport)
  set_property(GLOBAL APPEND PROPERTY ORVEK_TESTS_${T_LABEL} ${name})
  set_property(GLOBAL APPEND PROPERTY ORVEK_TEST_LABELS ${T_LABEL})
endfunction()

function(_orvek_closure out)
  set(result "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo mod)
    if(mod IN_LIST result)
      continue()
    endif()
    list(APPEND result ${mod})
    get_property(deps GLOBAL PROPERTY ORVEK_DEPS_${mod})
    list(APPEND todo ${deps})
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(_orvek_static_from_modules target property)
  add_library(${target} STATIC ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  get_property(mods GLOBAL PROPERTY ${property})
  foreach(mod IN LISTS mods)
    target_link_libraries(${target} PUBLIC orvek_mod_${mod})
  endforeach()
endfunction()

# Each test program runs as ORVEK_TEST_SHARDS ctest entries, a GoogleTest shard
# each, many tests to a process: one process per test case spent most of the
# sanitizer run starting processes. --gtest_brief=1 keeps a shard's output to
# its failures, and test_main ends a failed run with the command that reruns
# just those tests; a test case that outlives ORVEK_TEST_CASE_LIMIT_S is named
# and its shard aborted.
set(ORVEK_TEST_SHARDS 8 CACHE STRING "ctest entries (GoogleTest shards) per test program")
set(ORVEK_TEST_CASE_LIMIT_S 300 CACHE STRING "Seconds one test case may run before its shard is aborted")

function(_orvek_add_test_shards exe label)
  math(EXPR last "${ORVEK_TEST_SHARDS} - 1")
  foreach(index RANGE ${last})
    set(test_name ${exe}.shard${index}of${ORVEK_TEST_SHARDS})
    add_test(NAME ${test_name} COMMAND ${exe} --gtest_brief=1)
    set_tests_properties(${test_name} PROPERTIES
      LABELS ${label}
      TIMEOUT 1800
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ORVEK_TEST_SHARDS};GTEST_SHARD_INDEX=${index};ORVEK_TEST_CASE_LIMIT_S=${ORVEK_TEST_CASE_LIMIT_S}")
  endforeach()
endfunction()

# The label programs compile their suites' files as one pool, so that unity
# batches fill up across suites: most suites have one to three files, and a
# batch of its own for each spent a large part of the build parsing GoogleTest
# again. The per-suite object libraries stay for the per-suite programs, out of
# the default build. The pool takes over what each suite's folder declared on
# it (definitions, options, libraries); the helper programs a suite's tests
# start become dependencies of the label program, not of the pool, so the
# test files compile beside the modules instead of after every helper has
# been linked (which waited for nearly the whole library build).
function(_orvek_pool_suites pool program)
  set(sources "")
  foreach(suite IN LISTS ARGN)
    set(target orvek_test_${suite})
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(files ${target} SOURCES)
    foreach(file IN LISTS files)
      cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${dir} NORMALIZE)
      list(APPEND sources ${file})
    endforeach()
  endforeach()
  add_library(${pool} OBJECT ${sources})
  foreach(suite IN LISTS ARGN)
    set(target orvek_test_${suite})
    # Read, not linked: linking the suite's object library would build it too.
    foreach(property LINK_LIBRARIES COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES MANUALLY_ADDED_DEPENDENCIES)
      get_target_property(values ${target} ${property})
      if(NOT values)
        continue()
      endif()
      if(property STREQUAL "LINK_LIBRARIES")
        target_link_libraries(${pool} PUBLIC ${values})
      elseif(property STREQUAL "COMPILE_DEFINITIONS")
        target_compile_definitions(${pool} PRIVATE ${values})
      elseif(property STREQUAL "COMPILE_OPTIONS")
        target_compile_options(${pool} PRIVATE ${values})
      elseif(property STREQUAL "INCLUDE_DIRECTORIES")
        target_include_directories(${pool} PRIVATE ${values})
      else()
        add_dependencies(${program} ${values})
      endif()
    endforeach()
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endforeach()
endfunction()

function(orvek_finish_targets)
  _orvek_static_from_modules(orvek_core ORVEK_CORE_MODULES)
  _orvek_static_from_modules(orvek_platform ORVEK_PLATFORM_MODULES)
  target_link_libraries(orvek_platform PUBLIC orvek_core)

  # One compiled entry for every test executable.
  add_library(orvek_test_main OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  orvek_target_defaults(orvek_test_main)
  target_link_libraries(orvek_test_main PUBLIC orvek_mod_core GTest::gmock GTest::gtest)

  get_property(labels GLOBAL PROPERTY ORVEK_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label IN LISTS labels)
    if(label STREQUAL "unit")
      set(exe orvek_tests)
    else()
      set(exe orvek_${label}_tests)
    endif()
    add_executable(${exe})
    orvek_target_defaults(${exe})
    target_link_libraries(${exe} PRIVATE orvek_test_main)
    get_property(suites GLOBAL PROPERTY ORVEK_TESTS_${label})
    _orvek_pool_suites(${exe}_suites ${exe} ${suites})
    target_link_libraries(${exe} PRIVATE ${exe}_suites)
    # Test-support objects are only linked into the executables that list them directly.
    get_property(support GLOBAL PROPERTY ORVEK_TEST_SUPPORT_MODULES)
    foreach(mod IN LISTS support)
      target_link_libraries(${exe} PRIVATE orvek_mod_${mod})
    endforeach()
    target_link_libraries(${exe} PRIVATE orvek_platform orvek_core GTest::gmock GTest::gtest)
    _orvek_add_test_shards(${exe} ${label})
  endforeach()

  # One executable per suite for working on a module alone; not built by default.
  foreach(label IN LISTS labels)
    get_property(suites GLOBAL PROPERTY ORVEK_TESTS_${label})
    foreach(suite IN LISTS suites)
      get_property(mods GLOBAL PROPERTY ORVEK_TEST_MODULES_${suite})
      _orvek_closure(closure ${mods})
      add_executable(orvek_tests_${suite} EXCLUDE_FROM_ALL)
      orvek_target_defaults(orvek_tests_${suite})
      target_link_libraries(orvek_tests_${suite} PRIVATE orvek_test_main orvek_test_${suite} GTest::gmock GTest::gtest)
      foreach(mod IN LISTS closure)
        target_link_libraries(orvek_tests_${suite} PRIVATE orvek_mod_${mod})
      endforeach()
    endforeach()
  endforeach()
endfunction()
