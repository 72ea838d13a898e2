# One static library per source folder, built from every .cpp below it
# except entry points (files ending in Main.cpp), so new files need no
# build edits. Warnings are errors only in CI, where the tree is known.
set(ZARNIX_WARNINGS -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow
    -Wnon-virtual-dtor -Woverloaded-virtual -Wno-missing-field-initializers)

# EXCLUDE names files of the folder that another library of it builds.
function(zarnix_module name)
  cmake_parse_arguments(M "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "Main\\.cpp$")
  foreach(excluded ${M_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(srcs)
    add_library(zarnix_${name} STATIC ${srcs})
    target_compile_options(zarnix_${name} PRIVATE ${ZARNIX_WARNINGS})
    target_include_directories(zarnix_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(zarnix_${name} PUBLIC ${M_DEPS})
  else()
    add_library(zarnix_${name} INTERFACE)
    target_include_directories(zarnix_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(zarnix_${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# One test program per tests/<folder>, labelled with the folder's name.
function(zarnix_test_folder folder)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${folder} ${srcs})
  target_compile_options(test_${folder} PRIVATE ${ZARNIX_WARNINGS} -Wno-sign-conversion -Wno-conversion)
  target_include_directories(test_${folder} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(test_${folder} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${folder}
    PROPERTIES LABELS ${folder} TIMEOUT 600
    DISCOVERY_TIMEOUT 60)
endfunction()
