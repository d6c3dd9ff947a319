# Precompiled headers shared by every target of the project.
#
# A unity batch spends a third to a half of its compile time parsing the same
# headers as every other batch: the standard library, Asio's coroutines, fmt,
# spdlog, nlohmann/json and, in the tests, GoogleTest. Each of three small
# targets below compiles them once into a precompiled header, and every target
# that links orvanta_options takes the one that fits it (REUSE_FROM): the
# libraries and modules the position-independent one (-fPIC), the test programs
# the one with GoogleTest and the other programs the one without it (-fPIE).
# g++ takes a precompiled header only where the position-independence and the
# macros its headers test are those it was made with, so orvanta_options carries
# every such macro for all targets; a header it refuses fails the build
# (-Winvalid-pch under -Werror) rather than costing time unseen.
option(ORVANTA_PCH "Compile the shared headers once into precompiled headers" ON)

set(ORVANTA_PCH_HEADERS
  <algorithm> <array> <atomic> <charconv> <chrono> <condition_variable> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <expected> <filesystem> <fstream> <functional> <future>
  <iterator> <limits> <map> <memory> <mutex> <optional> <set> <span> <sstream> <stdexcept>
  <string> <string_view> <system_error> <thread> <tuple> <type_traits> <unordered_map> <utility>
  <variant> <vector> <fmt/format.h> <nlohmann/json.hpp> <spdlog/logger.h>)
set(ORVANTA_PCH_ASIO_HEADERS
  <boost/asio/awaitable.hpp> <boost/asio/bind_cancellation_slot.hpp>
  <boost/asio/cancellation_signal.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/experimental/awaitable_operators.hpp> <boost/asio/io_context.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/this_coro.hpp>
  <boost/asio/thread_pool.hpp> <boost/asio/use_awaitable.hpp> <boost/asio/use_future.hpp>)
set(ORVANTA_PCH_TEST_HEADERS <gmock/gmock.h> <gtest/gtest.h>)

if(ORVANTA_PCH)
  # Macros the shared headers test, the same in every target (some came only with
  # the libraries a target links: spdlog's and fmt's, and -pthread and
  # _LARGEFILE64_SOURCE from GLib's compile flags).
  target_link_libraries(orvanta_options INTERFACE spdlog::spdlog fmt::fmt nlohmann_json::nlohmann_json
                        Threads::Threads)
  target_compile_options(orvanta_options INTERFACE -pthread)
  target_compile_definitions(orvanta_options INTERFACE _LARGEFILE64_SOURCE)

  set(pch_source ${CMAKE_BINARY_DIR}/orvanta_pch.cpp)
  file(CONFIGURE OUTPUT ${pch_source} CONTENT "// The precompiled headers' own translation unit.\n")
  # orvanta_pch_NAME: an object library whose precompiled header holds HEADERS, for
  # targets of KIND (library, program or test) that link LIBS as well. It is never
  # linked: its one object is empty.
  function(orvanta_pch_producer name kind)
    cmake_parse_arguments(P "" "" "HEADERS;LIBS" ${ARGN})
    add_library(orvanta_pch_${name} OBJECT ${pch_source})
    target_link_libraries(orvanta_pch_${name} PRIVATE orvanta_options ${P_LIBS})
    if(kind STREQUAL "library")
      set_target_properties(orvanta_pch_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    else()
      # What CMake gives the objects of a program.
      set_target_properties(orvanta_pch_${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(orvanta_pch_${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    endif()
    if(kind STREQUAL "test")
      target_link_libraries(orvanta_pch_${name} PRIVATE GTest::gmock GTest::gtest)
      orvanta_test_sanitizers(orvanta_pch_${name})
    endif()
    target_precompile_headers(orvanta_pch_${name} PRIVATE ${P_HEADERS})
    set_target_properties(orvanta_pch_${name} PROPERTIES UNITY_BUILD OFF)
  endfunction()
  # Asio's headers give every file that includes them static references to the
  # error categories the runtime module compiles (asio_impl.cpp): only the targets
  # that link it take them.
  orvanta_pch_producer(library library HEADERS ${ORVANTA_PCH_HEADERS})
  orvanta_pch_producer(library_asio library HEADERS ${ORVANTA_PCH_HEADERS} ${ORVANTA_PCH_ASIO_HEADERS}
                       LIBS Boost::headers)
  orvanta_pch_producer(program_asio program HEADERS ${ORVANTA_PCH_HEADERS} ${ORVANTA_PCH_ASIO_HEADERS}
                       LIBS Boost::headers)
  if(ORVANTA_TESTS)
    orvanta_pch_producer(test test HEADERS ${ORVANTA_PCH_HEADERS} ${ORVANTA_PCH_TEST_HEADERS})
    orvanta_pch_producer(test_asio test
      HEADERS ${ORVANTA_PCH_HEADERS} ${ORVANTA_PCH_ASIO_HEADERS} ${ORVANTA_PCH_TEST_HEADERS}
      LIBS Boost::headers)
  endif()
endif()

# orvanta_links(OUT TARGET WANTED): OUT is TRUE when TARGET links WANTED, itself
# or through the targets it links.
function(orvanta_links out target wanted)
  get_target_property(aliased ${wanted} ALIASED_TARGET)
  if(aliased)
    set(wanted ${aliased})
  endif()
  set(pending ${target})
  set(seen)
  while(pending)
    list(POP_FRONT pending t)
    if(TARGET ${t})
      get_target_property(aliased ${t} ALIASED_TARGET)
      if(aliased)
        set(t ${aliased})
      endif()
    endif()
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    if(t STREQUAL wanted)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    set(libs)
    get_target_property(imported ${t} IMPORTED)
    if(NOT imported)
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND libs ${interface})
    endif()
    foreach(lib ${libs})
      if(lib MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
        set(lib ${CMAKE_MATCH_1})
      endif()
      if(NOT lib MATCHES "[$<>]" AND TARGET ${lib})
        list(APPEND pending ${lib})
      endif()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Gives every target of DIR and the folders below it that links orvanta_options
# the precompiled header that fits it. Called once every folder has been read.
function(orvanta_share_pch dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    if(target MATCHES "^orvanta_pch_")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    orvanta_links(uses_options ${target} orvanta_options)
    if(NOT uses_options)
      continue()
    endif()
    orvanta_links(uses_runtime ${target} mail_core_runtime)
    set(producer)
    if(type STREQUAL "EXECUTABLE")
      orvanta_links(is_test ${target} GTest::gtest)
      if(is_test AND TARGET orvanta_pch_test)
        set(producer test)
        # The header was made with a test program's flags.
        orvanta_test_sanitizers(${target})
      elseif(NOT is_test)
        set(producer program)
      endif()
    else()
      set(producer library)
    endif()
    if(producer AND uses_runtime)
      string(APPEND producer _asio)
    endif()
    # The programs without the runtime are a few small build tools.
    if(producer AND TARGET orvanta_pch_${producer})
      target_precompile_headers(${target} REUSE_FROM orvanta_pch_${producer})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    orvanta_share_pch(${subdir})
  endforeach()
endfunction()
