# Build settings and helpers shared by every folder of the project.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/CheckExports.cmake)

add_compile_options(-Wall -Wextra)
# GCC 12 reports false -Wrestrict overlaps inside std::string at -O2 and above.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()
if(SUITE_WERROR)
  add_compile_options(-Werror)
endif()
if(SUITE_SANITIZE AND SUITE_TSAN)
  message(FATAL_ERROR "SUITE_SANITIZE and SUITE_TSAN exclude each other: choose one")
endif()
if(SUITE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(SUITE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# suite_test(NAME SOURCES src... [LIBS lib...] [PROPERTIES ...])
# One GoogleTest executable; every test in it becomes its own CTest entry.
function(suite_test name)
  if(NOT SUITE_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${ARG_PROPERTIES})
endfunction()

# suite_shared_library(NAME SOURCES src...)
# A shared library with hidden visibility whose dynamic symbols are exactly those that
# NAME.exports in the calling folder lists (the format is in CheckExports.cmake: one
# symbol a line, C++ names mangled, # comments). The version script is made from that
# list when the project is configured, and the test NAME.exports checks the built
# library against the list and against the public headers under the folder's include/.
function(suite_shared_library name)
  cmake_parse_arguments(ARG "" "EXPORTS;VERSION_SCRIPT" "SOURCES" ${ARGN})
  if(ARG_EXPORTS OR ARG_VERSION_SCRIPT)
    message(FATAL_ERROR "suite_shared_library(${name}): the export list is "
                        "${CMAKE_CURRENT_SOURCE_DIR}/${name}.exports, and the version script is made from it")
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  add_library(suite::${name} ALIAS ${name})
  set_target_properties(${name} PROPERTIES
      C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  suite_library_exports(${name} LIST ${CMAKE_CURRENT_SOURCE_DIR}/${name}.exports
                        HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/include)
endfunction()

# suite_library_exports(TARGET LIST file HEADERS dir)
# Keeps the shared library TARGET to the export list LIST through a version script made
# from it, and adds the test TARGET.exports (exports as listed, each declared under HEADERS).
# suite_shared_library uses it; a library built another way from the same list calls it.
function(suite_library_exports target)
  cmake_parse_arguments(ARG "" "LIST;HEADERS" "" ${ARGN})
  cmake_path(ABSOLUTE_PATH ARG_LIST NORMALIZE)
  cmake_path(ABSOLUTE_PATH ARG_HEADERS NORMALIZE)
  suite_read_exports(${ARG_LIST} symbols)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_LIST})
  cmake_path(GET ARG_LIST FILENAME list_name)
  list(JOIN symbols ";\n    " global)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(CONFIGURE OUTPUT ${script} CONTENT
       "/* Made from ${list_name}; edit the list, not this file. */\n{\n  global:\n    ${global};\n  local:\n    *;\n};\n" @ONLY)
  target_link_options(${target} PRIVATE "-Wl,--version-script=${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  if(SUITE_TESTS)
    find_program(SUITE_CXXFILT NAMES c++filt REQUIRED)
    add_test(NAME ${target}.exports
             COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DEXPORTS=${ARG_LIST}
                     -DHEADERS=${ARG_HEADERS} -DNM=${CMAKE_NM} -DCXXFILT=${SUITE_CXXFILT}
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake)
  endif()
endfunction()

# suite_install_library(NAME HEADERS_DIR dir DESCRIPTION text)
# Installs the shared library NAME with its soname links and the header folders under
# HEADERS_DIR, the CMake package NAME (imported target NAME::NAME, with a version file)
# and the pkg-config module NAME. Both packages are relocatable: they find the prefix
# from where they are installed.
function(suite_install_library name)
  cmake_parse_arguments(ARG "" "HEADERS_DIR;DESCRIPTION" "" ${ARGN})
  install(TARGETS ${name} EXPORT ${name}Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${ARG_HEADERS_DIR}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  install(EXPORT ${name}Targets NAMESPACE ${name}:: DESTINATION ${package_dir})
  set(SUITE_PACKAGE ${name})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in
      ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake INSTALL_DESTINATION ${package_dir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
      VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
          DESTINATION ${package_dir})

  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE "${pc_dir}")
    set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH up "/${pc_dir}" "/")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(pc_prefix "\${pcfiledir}/${up}")
  endif()
  foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
       "prefix=${pc_prefix}\n"
       "libdir=${pc_LIBDIR}\n"
       "includedir=${pc_INCLUDEDIR}\n\n"
       "Name: ${name}\n"
       "Description: ${ARG_DESCRIPTION}\n"
       "Version: ${PROJECT_VERSION}\n"
       "Libs: -L\${libdir} -l${name}\n"
       "Cflags: -I\${includedir}\n")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${pc_dir})
  set_property(GLOBAL APPEND PROPERTY SUITE_INSTALLED_LIBRARIES ${name})
endfunction()

# suite_install_program(NAME)
# Installs the program NAME; it finds the project's shared libraries through a run path
# relative to its own place.
function(suite_install_program name)
  file(RELATIVE_PATH to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_lib}")
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set_property(GLOBAL APPEND PROPERTY SUITE_INSTALLED_PROGRAMS ${name})
endfunction()

# Fuzzing: clang's libFuzzer. Every object is built with coverage instrumentation and the
# sanitizers, so the fuzzer sees the library code its targets reach; only the targets link
# libFuzzer's driver. Build the aggregate target `suite_fuzz` to get the targets and what
# they need, nothing else; scripts/fuzz.sh runs them.
option(SUITE_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(SUITE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SUITE_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(suite_fuzz)
endif()

# suite_fuzz_target(NAME SOURCES src... CORPUS dir [LIBS lib...] [INCLUDES dir...])
# One libFuzzer target over LLVMFuzzerTestOneInput and its seed corpus in the source tree.
# With SUITE_FUZZ it links libFuzzer and is listed in <build>/fuzz/NAME.target (the program,
# then the corpus) for scripts/fuzz.sh. In a test build without SUITE_FUZZ it links a
# driver that replays the corpus, every prefix of each input and every one-byte change of
# the short ones, as the test NAME.replay.
set(SUITE_FUZZ_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support/fuzz)
function(suite_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT ARG_CORPUS)
    message(FATAL_ERROR "suite_fuzz_target(${name}): CORPUS is required")
  endif()
  if(SUITE_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(suite_fuzz ${name})
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/${name}.target
         CONTENT "$<TARGET_FILE:${name}>\n${ARG_CORPUS}\n")
  elseif(SUITE_TESTS)
    add_executable(${name} ${ARG_SOURCES} ${SUITE_FUZZ_SUPPORT}/replay_main.cpp)
    add_test(NAME ${name}.replay COMMAND ${name} ${ARG_CORPUS})
    set_tests_properties(${name}.replay PROPERTIES TIMEOUT 300)
  else()
    return()
  endif()
  target_include_directories(${name} PRIVATE ${SUITE_FUZZ_SUPPORT} ${ARG_INCLUDES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# suite_itk_clang(target...)
# Lets clang compile the targets' ITK code when the ITK found is one whose headers refuse
# clang (Debian's 5.2: "Unsupported compiler"); nothing for another compiler or ITK.
function(suite_itk_clang)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT "${ITK_VERSION_MAJOR}.${ITK_VERSION_MINOR}" VERSION_EQUAL 5.2)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE
          "SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/itk_clang.h" -Wno-builtin-macro-redefined)
    endif()
  endforeach()
endfunction()

# suite_umockdev_preload(VAR)
# The LD_PRELOAD value for tests that run against devices emulated by umockdev: the
# sanitizer runtime of this build first (a sanitizer refuses to start when another library
# is preloaded before it), then umockdev's preload library.
function(suite_umockdev_preload var)
  find_library(SUITE_UMOCKDEV_PRELOAD NAMES libumockdev-preload.so.0 umockdev-preload REQUIRED)
  set(preload "")
  set(runtime "")
  if(SUITE_SANITIZE)
    set(runtime libasan.so)
  elseif(SUITE_TSAN)
    set(runtime libtsan.so)
  endif()
  if(runtime)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(preload "${path}:")
  endif()
  set(${var} "${preload}${SUITE_UMOCKDEV_PRELOAD}" PARENT_SCOPE)
endfunction()
