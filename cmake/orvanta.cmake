# Build conventions shared by every target of the project.

# Compile options and the include root of the mail core (#include "store/store.h").
add_library(orvanta_options INTERFACE)
target_compile_options(orvanta_options INTERFACE -Wall -Wextra $<$<BOOL:${ORVANTA_WERROR}>:-Werror>)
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

# orvanta_test(NAME SOURCES ... [LIBS ...] [LABELS ...]): one GoogleTest executable,
# registered with ctest as one test named NAME. Tests of the mail core carry the
# label "core", which the sanitizer run selects.
function(orvanta_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ORVANTA_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE orvanta_options ${T_LIBS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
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
