# cmake -DLIST=file -P ReadExports.cmake: reads an export list as the build does.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/CheckExports.cmake)
suite_read_exports(${LIST} symbols)
message(STATUS "read: ${symbols}")
