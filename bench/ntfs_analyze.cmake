# NTFS analysis benchmark (include from bench/CMakeLists.txt):
#   build/bin/bench_ntfs_analyze   (builds its 512 MB image on first run)
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_ntfs_analyze ${CMAKE_CURRENT_LIST_DIR}/ntfs_analyze.cpp)
  target_link_libraries(bench_ntfs_analyze PRIVATE zarnix_ntfs benchmark::benchmark)
  target_compile_definitions(bench_ntfs_analyze PRIVATE ZARNIX_BENCH_DIR="${CMAKE_BINARY_DIR}")
endif()
