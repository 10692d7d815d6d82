# fenlow_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [GL] [SERIAL]): a
# GoogleTest binary registered with CTest. GL tests need an X display;
# `make test` runs the suite under Xvfb. SERIAL tests run alone (they move
# the pointer or send keys to the shared display).
function(fenlow_add_test name)
  cmake_parse_arguments(T "GL;SERIAL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    FENLOW_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    FENLOW_BINARY_DIR="${CMAKE_BINARY_DIR}"
    FENLOW_RUN_DIR="${FENLOW_RUN_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(T_GL)
    set_tests_properties(${name} PROPERTIES LABELS gl)
  endif()
  if(T_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
