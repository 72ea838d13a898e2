# Placement speed of the defragment phases on large synthetic volumes.
# Included from bench/CMakeLists.txt: include(fat_defrag.cmake)
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_fat_defrag ${CMAKE_CURRENT_LIST_DIR}/fat_defrag_bench.cpp)
  target_compile_options(bench_fat_defrag PRIVATE ${ZARNIX_WARNINGS})
  target_include_directories(bench_fat_defrag PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_fat_defrag PRIVATE zarnix_engine benchmark::benchmark benchmark::benchmark_main)
endif()
