# cmake -P script: install, build the consumer both ways, run it. Fails at the first step
# that does not succeed, with that step's output.
string(RANDOM LENGTH 8 tag)
set(work ${WORK_ROOT}/run-${tag})
set(prefix ${work}/prefix)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

function(step name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name} failed (${rc}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags "-fsanitize=${SANITIZE}")
endif()

step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f include/corbel/corbel.h include/corbel/corbel.hpp lib/libcorbel.so lib/libcorbel.a
          lib/cmake/Corbel/CorbelConfig.cmake share/corbel/storedqueries.xml
          lib/cmake/Corbel/CorbelConfigVersion.cmake lib/pkgconfig/corbel.pc
          share/man/man1/corbel.1 share/corbel/examples/CMakeLists.txt
          share/corbel/examples/shop.c share/corbel/examples/root/data/connparams.txt)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "install: ${f} is missing")
  endif()
endforeach()

# Only the public interface leaves the library: C names, no C++ internals.
step("nm" ${NM} -D --defined-only ${prefix}/lib/libcorbel.so)
string(REGEX MATCHALL "[^\n]+" exported "${step_output}")
list(LENGTH exported exported_count)
string(REGEX MATCHALL " _Z[^\n]*" cxx_names "${step_output}")
if(cxx_names OR exported_count LESS 100)
  message(FATAL_ERROR "libcorbel exports ${exported_count} symbols; C++ names among them:\n${cxx_names}")
endif()
message(STATUS "libcorbel exports ${exported_count} symbols")

# find_package(Corbel)
step("configure with find_package" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${work}/cmake-build
  -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_PREFIX_PATH=${prefix}
  "-DCMAKE_C_FLAGS=${sanitize_flags}" "-DCMAKE_CXX_FLAGS=${sanitize_flags}"
  "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}")
step("build with find_package" ${CMAKE_COMMAND} --build ${work}/cmake-build)
step("run the find_package program" ${work}/cmake-build/corbel_consumer)
message(STATUS "find_package program: ${step_output}")

# The sample dictionary through the public interface, from a directory without ../data so
# that the list is found under the framework root.
file(MAKE_DIRECTORY ${work}/run/bin)
execute_process(COMMAND ${work}/cmake-build/corbel_dictionary_reader ${EXAMPLES_ROOT}
  WORKING_DIRECTORY ${work}/run/bin
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${CONSUMER_DIR}/dictionary_reader.expected expected)
if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "dictionary reader (${rc}):\n${out}\n${err}\nexpected:\n${expected}")
endif()

# A query on SQLite through ODBC and a deliberate failure, from C and from C++ (the test DSN of
# scripts/engines.sh; required when the run requires the engines).
if(DEFINED ENV{CORBEL_SQLITE_DSN})
  foreach(program corbel_sqlite_query corbel_sqlite_query_cpp)
    step("run ${program}" ${work}/cmake-build/${program})
    message(STATUS "${program}: ${step_output}")
  endforeach()
elseif("$ENV{CORBEL_REQUIRE_ENGINES}" STREQUAL "1")
  message(FATAL_ERROR "CORBEL_SQLITE_DSN is not set")
endif()

# The start-up cycle on a fresh SQLite database of its own, through a DSN in an ODBC
# configuration of its own.
file(GLOB sqlite_driver /usr/lib/*/odbc/libsqlite3odbc.so /usr/lib/odbc/libsqlite3odbc.so)
if(NOT sqlite_driver)
  message(FATAL_ERROR "the SQLite ODBC driver (libsqlite3odbc.so) is missing")
endif()
list(GET sqlite_driver 0 sqlite_driver)
file(MAKE_DIRECTORY ${work}/odbc ${work}/app/bin)
file(COPY ${CONSUMER_DIR}/app_root DESTINATION ${work})  # its log goes to app_root/logs
file(WRITE ${work}/odbc/odbcinst.ini "[SQLite3]\nDriver=${sqlite_driver}\n")
file(WRITE ${work}/odbc/odbc.ini "[corbel_app]\nDriver=SQLite3\nDatabase=${work}/app.db\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ODBCSYSINI=${work}/odbc ODBCINI=${work}/odbc/odbc.ini
    "LSAN_OPTIONS=suppressions=${LSAN_SUPPRESSIONS}" ASAN_OPTIONS=fast_unwind_on_malloc=0
    ${work}/cmake-build/corbel_app_cycle ${work}/app_root
  WORKING_DIRECTORY ${work}/app/bin
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "ok\n")
  file(READ ${work}/app_root/logs/corbel.log log)
  message(FATAL_ERROR "app cycle (${rc}):\n${out}\n${err}\nlog:\n${log}")
endif()
message(STATUS "app cycle program: ${out}")

# pkg-config corbel: the compiler needs the package's include directory and nothing else (no
# APR or libxml2 paths, no macros of theirs).
set(pkg_config ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig ${PKG_CONFIG})
step("pkg-config --cflags" ${pkg_config} --cflags corbel)
string(STRIP "${step_output}" cflags)
string(REGEX REPLACE "^-I" "" include_dir "${cflags}")
get_filename_component(include_dir "${include_dir}" REALPATH)
get_filename_component(expected_dir "${prefix}/include" REALPATH)
if(NOT cflags MATCHES "^-I[^ ]+$" OR NOT include_dir STREQUAL expected_dir)
  message(FATAL_ERROR "pkg-config --cflags corbel gives more than the include directory: ${cflags}")
endif()
step("pkg-config --modversion" ${pkg_config} --modversion corbel)
string(STRIP "${step_output}" modversion)
step("corbel --version" ${prefix}/bin/corbel --version)
if(NOT step_output STREQUAL "corbel ${modversion}\n")
  message(FATAL_ERROR "corbel --version says ${step_output}, pkg-config ${modversion}")
endif()
step("pkg-config" ${pkg_config} --cflags --libs corbel)
separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
separate_arguments(extra UNIX_COMMAND "${sanitize_flags}")

# Every function the public headers declare links, from C, against the shared library and
# against the static one with the libraries pkg-config names for a static link.
step("list the declared functions" ${CMAKE_COMMAND} -DC_COMPILER=${C_COMPILER}
  -DINCLUDE_DIR=${prefix}/include -DOUTPUT=${work}/declared.c -P ${DECLARED_SCRIPT})
step("link every declared function" ${C_COMPILER} -std=c11 -pedantic -Wall -Wextra -Werror
  ${extra} ${work}/declared.c -o ${work}/declared ${pc_flags} -Wl,-rpath,${prefix}/lib)
step("run the declared functions program" ${work}/declared)
step("pkg-config --static" ${pkg_config} --static --libs corbel)
string(REPLACE "-lcorbel" "${prefix}/lib/libcorbel.a" static_libs "${step_output}")
separate_arguments(static_libs UNIX_COMMAND "${static_libs}")
step("compile the declared functions" ${C_COMPILER} -std=c11 -c ${extra} -I${prefix}/include
  ${work}/declared.c -o ${work}/declared.o)
step("link every declared function statically" ${CXX_COMPILER} ${extra} ${work}/declared.o
  -o ${work}/declared_static ${static_libs})
step("run the statically linked program" ${work}/declared_static)
step("build with pkg-config" ${C_COMPILER} -std=c11 -pedantic -Wall -Wextra -Werror ${extra}
  ${CONSUMER_DIR}/consumer.c -o ${work}/pc_consumer ${pc_flags})
step("run the pkg-config program" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib
  ${work}/pc_consumer)
message(STATUS "pkg-config program: ${step_output}")

# The installed sample programs, built as their comments say and, alone, with their own
# CMakeLists.txt against the installed package; the installed example root copied and made
# ready by the installed tool as the README shows (native SQLite: no ODBC configuration).
set(examples ${prefix}/share/corbel/examples)
step("build examples/shop.c" ${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${extra}
  ${examples}/shop.c -o ${work}/shop ${pc_flags} -Wl,-rpath,${prefix}/lib)
step("build examples/orders.cpp" ${CXX_COMPILER} -std=c++20 -Wall -Wextra -Werror ${extra}
  ${examples}/orders.cpp -o ${work}/orders ${pc_flags} -Wl,-rpath,${prefix}/lib)
step("build examples/customers.c" ${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${extra}
  ${examples}/customers.c -o ${work}/customers ${pc_flags} -Wl,-rpath,${prefix}/lib)
step("configure the installed examples" ${CMAKE_COMMAND} -S ${examples} -B ${work}/examples-build
  -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_C_FLAGS=${sanitize_flags}"
  "-DCMAKE_CXX_FLAGS=${sanitize_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}")
step("build the installed examples" ${CMAKE_COMMAND} --build ${work}/examples-build)
set(sample_env ${CMAKE_COMMAND} -E env "LSAN_OPTIONS=suppressions=${LSAN_SUPPRESSIONS}")
step("cp -r P/share/corbel/examples/root ./myroot" ${CMAKE_COMMAND} -E chdir ${work}
  cp -r ${examples}/root ./myroot)
step("corbel init ./myroot" ${CMAKE_COMMAND} -E chdir ${work} ${sample_env} ${prefix}/bin/corbel
  init ./myroot)
step("./shop ./myroot" ${CMAKE_COMMAND} -E chdir ${work} ${sample_env}
  ${work}/examples-build/shop ./myroot)
if(NOT step_output MATCHES "sold 10 of BOLT-M6: 4990 left")
  message(FATAL_ERROR "the installed examples/shop.c built alone:\n${step_output}")
endif()
step("the owner of the framework's start" ${sample_env} ${work}/cmake-build/corbel_framework_owner
  ${work}/myroot)
if(NOT step_output STREQUAL "ok\n")
  message(FATAL_ERROR "corbel::Framework:\n${step_output}")
endif()
file(COPY ${examples}/root/ DESTINATION ${work}/shop_root)
step("corbel init" ${sample_env} ${prefix}/bin/corbel init ${work}/shop_root)
step("run examples/shop.c" ${sample_env} ${work}/shop ${work}/shop_root)
message(STATUS "shop: ${step_output}")
if(NOT step_output MATCHES "sold 10 of BOLT-M6: 4990 left" OR
   NOT step_output MATCHES "DRILL-10 costs 98.89 now")
  message(FATAL_ERROR "examples/shop.c did not save its row and its data object")
endif()
step("run examples/orders.cpp" ${sample_env} ${work}/orders ${work}/shop_root)
message(STATUS "orders: ${step_output}")
if(NOT step_output MATCHES "line 1: product 2 x 200" OR
   NOT step_output MATCHES "line 2: product 1 x 5 \\(added\\)")
  message(FATAL_ERROR "examples/orders.cpp did not fetch and save its data object")
endif()
# A second run finds the order paid and the added line stored.
step("run examples/orders.cpp again" ${sample_env} ${work}/orders ${work}/shop_root)
if(step_output MATCHES "order 2")
  message(FATAL_ERROR "the paid order is still open: ${step_output}")
endif()
# Twice: the second run finds the index table of the first and still fetches.
foreach(run 1 2)
  step("run examples/customers.c" ${sample_env} ${work}/customers ${work}/shop_root)
  message(STATUS "customers: ${step_output}")
  if(NOT step_output MATCHES "Ada Workshop +1 order\n.*Cole & Sons +0 orders")
    message(FATAL_ERROR "examples/customers.c listed the customers wrongly:\n${step_output}")
  endif()
endforeach()
step("corbel stored-queries" ${sample_env} ${prefix}/bin/corbel stored-queries ${work}/shop_root
  --run --format csv)
if(NOT step_output MATCHES "Cole & Sons,0")
  message(FATAL_ERROR "corbel stored-queries:\n${step_output}")
endif()
step("run the stored-queries program" ${sample_env} ${work}/cmake-build/corbel_stored_queries
  ${work}/shop_root)
message(STATUS "stored queries program: ${step_output}")

file(REMOVE_RECURSE ${work})
