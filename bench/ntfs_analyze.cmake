# NTFS analysis benchmark (include from bench/CMakeLists.txt):
#   build/bin/bench_ntfs_analyze        Google Benchmark run
#   bench/ntfs_analyze_bench.sh [BUILD] one timed analysis against `fls -r`
# The image (8 GiB sparse, 1000 folders x 200 files by default) is built
# once with libntfs-3g and cached in /var/tmp/zarnix-bench.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_ntfs_analyze ${CMAKE_CURRENT_LIST_DIR}/ntfs_analyze.cpp)
  target_link_libraries(bench_ntfs_analyze PRIVATE zarnix_ntfs benchmark::benchmark)
endif()
