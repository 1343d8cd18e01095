# How the test programs are built, here and in e2e/.

function(ismetles_test_target name)
  target_compile_features(${name} PRIVATE cxx_std_20)
  target_link_libraries(${name} PRIVATE GTest::gtest_main)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${name} PRIVATE
      -Wall -Wextra -Wpedantic
      $<$<BOOL:${ISMETLES_WERROR}>:-Werror>)
  endif()
endfunction()

# The end-to-end tests, run against `program`; `windows` says what text
# mode that program has.
function(ismetles_e2e_target name program windows)
  add_executable(${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/dialogue_test.cpp
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/model_test.cpp ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/passes_test.cpp
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/memory_test.cpp ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/terminal_test.cpp)
  target_compile_definitions(${name} PRIVATE ISMETLES_BIN="${program}"
    ISMETLES_WINDOWS=$<BOOL:${windows}>)
  ismetles_test_target(${name})
  find_package(Threads REQUIRED)
  target_link_libraries(${name} PRIVATE Threads::Threads)
endfunction()
