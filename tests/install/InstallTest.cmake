# Installs the build of SETTINGS into a temporary prefix, checks the installed files,
# then builds and runs a consumer of every library through its CMake package and
# through its pkg-config module. The temporary directory is removed when all passes.
#   cmake -DSETTINGS=<build>/tests/install/settings.cmake -P InstallTest.cmake
cmake_minimum_required(VERSION 3.25)
include(${SETTINGS})

function(run)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY;EXPECT" "COMMAND" ${ARGN})
  if(NOT DEFINED ARG_EXPECT)
    set(ARG_EXPECT 0)
  endif()
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${work})
  endif()
  execute_process(COMMAND ${ARG_COMMAND} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL ARG_EXPECT)
    string(JOIN " " line ${ARG_COMMAND})
    message(FATAL_ERROR "${line}\nexit status ${rc}, expected ${ARG_EXPECT}\n${out}${err}"
                        "(files kept in ${work})")
  endif()
  string(STRIP "${out}${err}" out)
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(fail text)
  message(FATAL_ERROR "${text}\n(files kept in ${work})")
endfunction()

if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(tmp $ENV{TMPDIR})
else()
  set(tmp /tmp)
endif()
string(RANDOM LENGTH 10 tag)
set(work ${tmp}/suite-install-${tag})
set(prefix ${work}/prefix)
file(MAKE_DIRECTORY ${work})
set(libdir ${prefix}/${CMAKE_INSTALL_LIBDIR})
set(bindir ${prefix}/${CMAKE_INSTALL_BINDIR})
# Nothing may be found through the environment of the caller.
unset(ENV{LD_LIBRARY_PATH})
unset(ENV{CMAKE_PREFIX_PATH})
unset(ENV{PKG_CONFIG_PATH})

run(COMMAND ${CMAKE_COMMAND} --install ${build_dir} --prefix ${prefix})

# Libraries: the file, its soname link and the link for the linker; both packages.
set(version ${PROJECT_VERSION})
foreach(name IN LISTS libraries)
  set(base ${libdir}/lib${name}.so)
  if(NOT IS_SYMLINK ${base} OR NOT IS_SYMLINK ${base}.${PROJECT_VERSION_MAJOR}
     OR IS_SYMLINK ${base}.${version} OR NOT EXISTS ${base}.${version})
    fail("lib${name}.so, .so.${PROJECT_VERSION_MAJOR} (links) and .so.${version} (file) are not installed")
  endif()
  foreach(file IN ITEMS cmake/${name}/${name}Config.cmake cmake/${name}/${name}ConfigVersion.cmake
                        pkgconfig/${name}.pc)
    if(NOT EXISTS ${libdir}/${file})
      fail("${CMAKE_INSTALL_LIBDIR}/${file} is not installed")
    endif()
  endforeach()
endforeach()

# Programs: each finds its libraries by its run path alone.
foreach(name IN LISTS programs)
  if(NOT EXISTS ${bindir}/${name})
    fail("${CMAKE_INSTALL_BINDIR}/${name} is not installed")
  endif()
  run(COMMAND ldd ${bindir}/${name})
  if(run_output MATCHES "not found")
    fail("${name} misses libraries:\n${run_output}")
  endif()
endforeach()
if(dynacore_run IN_LIST programs)
  run(COMMAND ${bindir}/dynacore_run EXPECT 1)
  if(NOT run_output MATCHES "^usage: dynacore_run")
    fail("dynacore_run without arguments printed:\n${run_output}")
  endif()
endif()

if(NOT libraries)
  file(REMOVE_RECURSE ${work})
  return()
endif()

string(JOIN " " flags ${sanitizer_flags} -Wall -Wextra -Werror)
set(sources "")
foreach(name IN LISTS libraries)
  if(EXISTS ${consumer_dir}/${name}.c)
    set(source_${name} ${consumer_dir}/${name}.c)
    set(compiler_${name} ${CMAKE_C_COMPILER})
  elseif(EXISTS ${consumer_dir}/${name}.cpp)
    set(source_${name} ${consumer_dir}/${name}.cpp)
    set(compiler_${name} ${CMAKE_CXX_COMPILER})
  else()
    fail("no consumer for ${name} in ${consumer_dir}")
  endif()
endforeach()

# CMake consumers: one project, each library in a folder of its own so that no package
# sees the targets of another. A package of the next major version must not match.
set(project ${work}/cmake)
file(WRITE ${project}/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.25)\nproject(consumers C CXX)\n")
foreach(name IN LISTS libraries)
  file(APPEND ${project}/CMakeLists.txt "add_subdirectory(${name})\n")
  file(MAKE_DIRECTORY ${project}/${name})
  file(COPY ${source_${name}} DESTINATION ${project}/${name})
  get_filename_component(file ${source_${name}} NAME)
  math(EXPR next_major "${PROJECT_VERSION_MAJOR} + 1")
  file(WRITE ${project}/${name}/CMakeLists.txt "\
find_package(${name} ${next_major} CONFIG QUIET)
if(${name}_FOUND)
  message(FATAL_ERROR \"${name} ${next_major} found\")
endif()
find_package(${name} ${PROJECT_VERSION} CONFIG REQUIRED)
if(NOT ${name}_DIR MATCHES \"^${prefix}/\")
  message(FATAL_ERROR \"${name} found in \${${name}_DIR}\")
endif()
add_executable(consumer_${name} ${file})
target_link_libraries(consumer_${name} PRIVATE ${name}::${name})
")
endforeach()
run(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${project}/build -G ${CMAKE_GENERATOR}
            -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
            -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
            -DCMAKE_C_FLAGS=${flags} -DCMAKE_CXX_FLAGS=${flags}
            -DCMAKE_EXE_LINKER_FLAGS=${flags}
            -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run(COMMAND ${CMAKE_COMMAND} --build ${project}/build)
foreach(name IN LISTS libraries)
  run(COMMAND ${project}/build/${name}/consumer_${name})
  message(STATUS "find_package(${name}): ${run_output}")
endforeach()

# pkg-config consumers: compiled and linked by hand, run with the library path set.
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
separate_arguments(flag_list UNIX_COMMAND "${flags}")
foreach(name IN LISTS libraries)
  run(COMMAND ${PKG_CONFIG_EXECUTABLE} --modversion ${name})
  if(NOT run_output STREQUAL version)
    fail("pkg-config --modversion ${name} gives ${run_output}, not ${version}")
  endif()
  run(COMMAND ${PKG_CONFIG_EXECUTABLE} --cflags --libs ${name})
  separate_arguments(build_flags UNIX_COMMAND "${run_output}")
  run(COMMAND ${compiler_${name}} ${flag_list} ${source_${name}} -o ${work}/pkgconfig_${name}
              ${build_flags})
  set(ENV{LD_LIBRARY_PATH} ${libdir})
  run(COMMAND ${work}/pkgconfig_${name})
  unset(ENV{LD_LIBRARY_PATH})
  message(STATUS "pkg-config ${name}: ${run_output}")
endforeach()

file(REMOVE_RECURSE ${work})
