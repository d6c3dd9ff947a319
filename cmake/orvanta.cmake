# Build conventions shared by every target of the project.

# Compile options and the include root of the mail core (#include "store/store.h").
add_library(orvanta_options INTERFACE)
# g++ 12 reports a false mismatched-new-delete in Asio's coroutine frames (every
# file that awaits Asio operations), so that one warning is off for all targets.
target_compile_options(orvanta_options INTERFACE -Wall -Wextra $<$<BOOL:${ORVANTA_WERROR}>:-Werror>
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
# In a unity build each source file is an included file of its batch, so g++ takes
# every class a source file defines over its own anonymous-namespace types for a
# header's, which -Wsubobject-linkage exists to catch; in a source file it is sound.
if(ORVANTA_UNITY)
  target_compile_options(orvanta_options INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()
target_include_directories(orvanta_options INTERFACE ${CMAKE_SOURCE_DIR}/mail-core)
# Asio and Beast are compiled once (in mail_core_runtime) instead of in every file.
target_compile_definitions(orvanta_options INTERFACE
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION BOOST_ASIO_NO_DEPRECATED)

# orvanta_module(NAME SOURCES ... [LIBS ...]): the static library mail_core_NAME.
function(orvanta_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(mail_core_${name} STATIC ${M_SOURCES})
  target_link_libraries(mail_core_${name} PUBLIC orvanta_options ${M_LIBS})
  set_property(GLOBAL APPEND PROPERTY ORVANTA_MODULES mail_core_${name})
endfunction()

# In the sanitiser build a test program's own sources are checked by
# AddressSanitizer alone: the code under test, compiled in the modules, keeps both
# sanitisers, while the tests' scripts, fixtures and GoogleTest's macros, which
# UndefinedBehaviorSanitizer would instrument at a third of the whole build's
# compile time, keep every memory check (and with it the leak check).
function(orvanta_test_sanitizers target)
  if(ORVANTA_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# orvanta_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [SERVER_SUITES ...]): one
# GoogleTest executable whose cases are registered with ctest one by one as
# NAME.Suite.Case, so that `ctest -R` picks a single case (or, with NAME, the whole
# executable). The cases are listed when ctest runs, not at build time. Tests of the
# mail core carry the label "core", which the sanitizer run selects.
#
# SERVER_SUITES names the suites whose cases need the loopback mail servers (Dovecot,
# the SMTP server): they run together in one process, the ctest NAME.servers with the
# label "mailserver" as well, so that the executable starts each server once instead
# of once per case (the suites share a server and reset what they change).
function(orvanta_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;SERVER_SUITES" ${ARGN})
  if(NOT ORVANTA_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE orvanta_options ${T_LIBS} orvanta_test_support GTest::gmock
                        GTest::gtest_main)
  orvanta_test_sanitizers(${name})
  set(discover_filter)
  if(T_SERVER_SUITES)
    list(TRANSFORM T_SERVER_SUITES APPEND ".*" OUTPUT_VARIABLE server_patterns)
    list(JOIN server_patterns ":" server_filter)
    add_test(NAME ${name}.servers COMMAND ${name} --gtest_filter=${server_filter})
    set_tests_properties(${name}.servers PROPERTIES LABELS "${T_LABELS};mailserver")
    set(discover_filter TEST_FILTER "-${server_filter}")
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    TEST_LIST ${name}_cases
    ${discover_filter}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
  # The labels go on the discovered cases from a script of our own that ctest
  # includes after the discovery: CMake 3.25 splits a list given to
  # gtest_discover_tests(PROPERTIES LABELS ...), so every case would keep only the
  # first label and `ctest -L imap` would select nothing.
  if(T_LABELS)
    set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_script}
      "if(${name}_cases)\n"
      "  set_tests_properties(\${${name}_cases} PROPERTIES LABELS \"${T_LABELS}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
  endif()
endfunction()

# orvanta_embed_file(OUT_VAR INPUT SYMBOL): generates a source file that holds the
# bytes of INPUT as `extern const std::string_view SYMBOL` (namespace given in SYMBOL).
function(orvanta_embed_file out_var input symbol)
  string(MAKE_C_IDENTIFIER ${symbol} id)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${id}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
