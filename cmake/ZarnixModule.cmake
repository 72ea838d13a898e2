# One static library per source folder, built from every .cpp below it
# except entry points (files ending in Main.cpp), so new files need no
# build edits.
set(ZARNIX_WARNINGS -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow
    -Wnon-virtual-dtor -Woverloaded-virtual -Wno-missing-field-initializers)
# GCC 12 warns of overlapping copies inside std::string's own code wherever
# inlining reaches it (its -Wrestrict false positive, mended in GCC 13):
# nothing in our code to change, and real warnings drown in it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ZARNIX_WARNINGS -Wno-restrict)
endif()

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

# How many test files share one translation unit: more saves compile time,
# fewer leaves the two or more cores of a build something to run side by
# side. A batch of 1 compiles every file on its own, which shows a file that
# leans on a neighbour's includes or names.
set(ZARNIX_TEST_UNITY_BATCH 8 CACHE STRING "Test files compiled together in one translation unit")

# The headers nearly every test file starts with. Parsing GoogleTest and
# the standard library took most of each test file's compile time; a test
# program parses them once, into its precompiled header.
set(ZARNIX_TEST_PCH
    <gtest/gtest.h> <algorithm> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <map> <memory> <optional> <regex> <set>
    <sstream> <string> <string_view> <thread> <vector> <fcntl.h> <sys/stat.h>
    <sys/wait.h> <unistd.h>)
# The window folders' tests add the Qt widgets they all drive.
set(ZARNIX_TEST_QT_PCH
    <QAbstractButton> <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog>
    <QLabel> <QLineEdit> <QListWidget> <QMenu> <QPushButton> <QTest> <QTimer>
    <QTreeWidget> <QWidget>)

# One test program per tests/<folder>, labelled with the folder's name.
# The program is a unity build: its files are compiled a few at a time in
# one translation unit, so the headers and the templates they share are
# compiled once per group instead of once per file; names a test file
# defines for itself are therefore unique within its program. QT adds the
# Qt headers to the precompiled header.
function(zarnix_test_folder folder)
  cmake_parse_arguments(T "QT" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${folder} ${srcs})
  target_compile_options(test_${folder} PRIVATE ${ZARNIX_WARNINGS} -Wno-sign-conversion -Wno-conversion)
  # GCC 12 also takes a string built with + for a copy of more than half the
  # address space, and a short literal moved into a vector for a read past
  # its end, once a whole group of test files is inlined together (its
  # -Wstringop-overflow, -Wstringop-overread and -Warray-bounds false
  # positives inside std::string, mended in GCC 13).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(test_${folder} PRIVATE -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds)
  endif()
  target_include_directories(test_${folder} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(test_${folder} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  if(T_QT)
    target_precompile_headers(test_${folder} PRIVATE ${ZARNIX_TEST_PCH} ${ZARNIX_TEST_QT_PCH})
  else()
    target_precompile_headers(test_${folder} PRIVATE ${ZARNIX_TEST_PCH})
  endif()
  set_target_properties(test_${folder} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZARNIX_TEST_UNITY_BATCH})
  gtest_discover_tests(test_${folder}
    PROPERTIES LABELS ${folder} TIMEOUT 600
    DISCOVERY_TIMEOUT 60)
endfunction()
