# Shared build settings and the helpers every folder uses.

set(TARN_WARNINGS -Wall -Wextra)
# CI builds with warnings as errors (make test).
if(TARN_WERROR)
  list(APPEND TARN_WARNINGS -Werror)
endif()
if(TARN_SANITIZE AND TARN_SANITIZE_THREAD)
  message(FATAL_ERROR "TARN_SANITIZE and TARN_SANITIZE_THREAD build separately")
endif()
# ThreadSanitizer build of the libraries that own threads (scripts/run-tsan.sh).
if(TARN_SANITIZE_THREAD)
  # -g1: line tables are enough for its reports and compile a quarter faster.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=thread)
endif()
if(TARN_SANITIZE)
  # No vptr check: libstdc++'s inline shared_ptr code is shared by symbol with
  # JavaScriptCore, whose counted objects then fail our copy's type check.
  set(TARN_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # -O0 -g1: CI's cost is compiling on two cores; unoptimised objects with
  # line tables build in about half the time and still give full reports.
  add_compile_options(${TARN_SAN_FLAGS} -O0 -g1)
  add_link_options(${TARN_SAN_FLAGS})
endif()

# lld links the sanitizer test programs in a third of ld.bfd's time.
option(TARN_LLD "Link with lld when the compiler can" ON)
if(TARN_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld TARN_HAVE_LLD)
  if(TARN_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Each target's sources compile in batches of eight, one translation unit per
# batch: the templates of gtest, Qt and nlohmann-json every file instantiates
# are generated once per batch, which takes the two-core test build to about
# a third of its time. File-local names must therefore be unique within a
# target; a file that cannot share its unit says so with tarn_build_alone().
# Precompiled headers (gtest, Qt, nlohmann-json) do not pay on top of this:
# a target has two or three batches, and its header costs as much as a batch.
option(TARN_UNITY "Compile each target's sources in batches" ON)
set(TARN_BATCH_SIZE 8)
if(TARN_UNITY)
  # A class in a batched .cpp that holds a file-local type is still seen by
  # one unit only; gcc takes the .cpp for a header and warns.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND TARN_WARNINGS -Wno-subobject-linkage)
  endif()
endif()

# tarn_build_alone(FILES...): sources of this folder compiled on their own.
function(tarn_build_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The batch files are our own, not CMake's unity build: CMake's include each
# member by its absolute path, so a clone at another path (CI's) misses every
# batch in the cache. Ours include members relative to the batch file, and
# CCACHE_BASEDIR makes the rest of the command line relative.
# Called once, at the end of the top folder, when every target has its sources.
function(tarn_write_batches)
  if(NOT TARN_UNITY)
    return()
  endif()
  set(pending ${CMAKE_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${sub})
    _tarn_batch_folder(${dir})
  endwhile()
endfunction()

function(_tarn_batch_folder dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(bin DIRECTORY ${dir} PROPERTY BINARY_DIR)
  # Being a batch member is a property of the folder's file, not of one
  # target, so every target batches all its members, even a single one.
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(srcs ${target} SOURCES)
    get_target_property(src_dir ${target} SOURCE_DIR)
    set(members "")
    foreach(src IN LISTS srcs)
      if(src MATCHES "\\$<" OR NOT src MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${src_dir}")
      get_source_file_property(alone "${path}" DIRECTORY ${dir} SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(generated "${path}" DIRECTORY ${dir} GENERATED)
      if(NOT alone AND NOT generated)
        list(APPEND members "${path}")
      endif()
    endforeach()
    set(batch_dir "${bin}/${target}.batches")
    set(batches "")
    set(index 0)
    while(members)
      set(content "")
      foreach(n RANGE 1 ${TARN_BATCH_SIZE})
        if(NOT members)
          break()
        endif()
        list(POP_FRONT members path)
        file(RELATIVE_PATH rel "${batch_dir}" "${path}")
        string(APPEND content "#include \"${rel}\"\n")
        set_source_files_properties("${path}" DIRECTORY ${dir} PROPERTIES HEADER_FILE_ONLY ON)
      endforeach()
      # Rewritten only when it changes, so a configure does not rebuild it.
      file(CONFIGURE OUTPUT "${batch_dir}/batch_${index}.cpp" CONTENT "${content}" @ONLY)
      list(APPEND batches "${batch_dir}/batch_${index}.cpp")
      math(EXPR index "${index} + 1")
    endwhile()
    if(batches)
      target_sources(${target} PRIVATE ${batches})
    endif()
  endforeach()
endfunction()

set(TARN_SANITIZER_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${CMAKE_SOURCE_DIR}/scripts/ubsan.supp"
  "QT_QPA_PLATFORM=offscreen"
  "LIBGL_ALWAYS_SOFTWARE=1"
  "EGL_PLATFORM=surfaceless")

# tarn_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A folder's library; its folder's parent is on the include path so headers
# are included as "core/scheduler.h", "host/module.h", ...
function(tarn_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
  target_compile_options(${name} PRIVATE ${TARN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# tarn_test(NAME SOURCES ... DEPS ...): one test executable per library.
function(tarn_test name)
  if(NOT TARN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TARN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} tarn_testing GTest::gmock GTest::gtest)
  # Each test suite runs as one ctest test, in a process of its own
  # (TarnTestSuites.cmake); ENV adds NAME=value entries to the environment.
  set(env ${TARN_SANITIZER_ENV} ${A_ENV})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(TARN_TEST_NAME [==[${name}]==])
set(TARN_TEST_EXE [==[$<TARGET_FILE:${name}>]==])
set(TARN_TEST_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(TARN_TEST_ENV [==[${env}]==])
set(TARN_TEST_LIST [==[${list_file}]==])
set(TARN_RUN_SUITE [==[${CMAKE_SOURCE_DIR}/scripts/run-test-suite.sh]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/TarnTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# tarn_bench(NAME SOURCES ... DEPS ...)
function(tarn_bench name)
  if(NOT TARN_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
endfunction()
