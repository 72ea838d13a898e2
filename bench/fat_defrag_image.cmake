# Whole-volume FAT defragment on a large fragmented image; driven by
# fat_defrag_image.sh, which also builds the image once.
add_executable(bench_fat_defrag_image ${CMAKE_CURRENT_LIST_DIR}/fat_defrag_image.cpp)
target_compile_options(bench_fat_defrag_image PRIVATE ${ZARNIX_WARNINGS})
target_include_directories(bench_fat_defrag_image PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_fat_defrag_image PRIVATE zarnix_fat zarnix_platform)
