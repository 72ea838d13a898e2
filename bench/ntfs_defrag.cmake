# NTFS defragment benchmark (include from bench/CMakeLists.txt):
#   build/bin/bench_ntfs_defrag build IMAGE SIZE_GIB   makes a fragmented volume
#   build/bin/bench_ntfs_defrag defrag IMAGE           defragments it, prints figures
# bench/ntfs_defrag_bench.sh runs both and compares with a dd copy.
add_executable(bench_ntfs_defrag ${CMAKE_CURRENT_LIST_DIR}/ntfs_defrag.cpp)
target_link_libraries(bench_ntfs_defrag PRIVATE zarnix_ntfs)
target_compile_features(bench_ntfs_defrag PRIVATE cxx_std_20)
