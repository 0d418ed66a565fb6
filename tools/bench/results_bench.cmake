# The results website benchmark starts a real broker through the test fixture and the built `results`;
# cpp-httplib serves the thread-per-connection alternative in the same run.
pkg_check_modules(RESULTS_BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
volara_bench_link(results_bench volara_testing PkgConfig::RESULTS_BENCH_HTTPLIB)
target_compile_definitions(results_bench PRIVATE VOLARA_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
foreach(program results broker)
  if(TARGET ${program})
    add_dependencies(results_bench ${program})
  endif()
endforeach()
