# fenlow_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [GL]): a GoogleTest
# binary registered with CTest, run from the staged run directory.
# GL tests need an X display; `make test` runs the suite under Xvfb.
function(fenlow_add_test name)
  cmake_parse_arguments(T "GL" "" "SOURCES;LIBS" ${ARGN})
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
endfunction()
