# Helpers shared by every folder: one library per folder, Qt Test executables
# with an isolated home, libFuzzer targets and benchmarks that exist only in
# the builds that ask for them.

# Folders are added only when they exist, so each can grow on its own.
function(bms_add_folders base)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# A freed block waits in a 16 MB quarantine instead of 256 MB, and a block
# keeps its last 10 callers: a use after free is still caught while the block
# is fresh, and the tests' processes spend a fifth less time faulting in new
# pages and unwinding stacks.
set(BMS_SANITIZER_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0:quarantine_size_mb=16:malloc_context_size=10"
  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")

# Each test's time in a whole run ("seconds name" a line), read once.
file(STRINGS ${PROJECT_SOURCE_DIR}/tests/test-costs.txt _bms_cost_lines REGEX "^[0-9]")
foreach(line ${_bms_cost_lines})
  string(REGEX MATCH "^([0-9.]+) (.+)$" _ "${line}")
  set_property(GLOBAL PROPERTY "BMS_TEST_COST_${CMAKE_MATCH_2}" ${CMAKE_MATCH_1})
endforeach()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/test-costs.txt)

# A test run one function (or row) at a time starts a process for each, and
# every start of a sanitized process with Qt costs a second or more of
# processor time: functions and rows that each took little time share a
# process, up to this many seconds of their times in tests/test-costs.txt.
set(BMS_TEST_PROCESS_SECONDS 20 CACHE STRING
  "Seconds of listed test functions that may share a process (0: a process each)")

# bms_add_qtest(name SOURCES a.cpp ... LIBS lib ... [TIMEOUT s] [LABELS l]
#               [FUNCTIONS f[:row] ...] [APART f[:row] ...])
# Every test runs offscreen with its own HOME and XDG folders so that no test
# reads or writes the real user's settings.
# bms_register_qtest(test executable timeout labels [function]): one CTest
# entry with a home of its own.
function(bms_register_qtest test exe timeout labels)
  set(home ${CMAKE_BINARY_DIR}/test-homes/${test})
  file(MAKE_DIRECTORY ${home}/.config ${home}/.local/share ${home}/.cache ${home}/runtime)
  # Shortly before the time-out a hung test prints its threads' stacks.
  math(EXPR stacks_after "${timeout} * 9 / 10")
  add_test(NAME ${test} COMMAND ${PROJECT_SOURCE_DIR}/tests/hang-stacks.sh ${stacks_after} $<TARGET_FILE:${exe}>
    ${ARGN})
  # ctest starts the costliest first, so that a long test does not start
  # last and end the run alone. A COST set here outweighs the times ctest
  # keeps of earlier runs: each test's own time from tests/test-costs.txt,
  # else one by its label.
  get_property(cost GLOBAL PROPERTY "BMS_TEST_COST_${test}")
  if(cost)
  elseif(labels STREQUAL "e2e")
    set(cost 30)
  elseif(labels STREQUAL "link" OR labels STREQUAL "window")
    set(cost 8)
  else()
    set(cost 1)
  endif()
  set_tests_properties(${test} PROPERTIES
    TIMEOUT ${timeout}
    LABELS "${labels}"
    COST ${cost}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_DATA_HOME=${home}/.local/share;XDG_CACHE_HOME=${home}/.cache;XDG_RUNTIME_DIR=${home}/runtime;BMS_TEST_HOME=${home};${BMS_SANITIZER_ENV}")
endfunction()

# One CTest entry for the functions listed after tenths (their time in
# tenths of a second): alone as name.function, together as name.a+b+c.
function(_bms_register_group name timeout labels tenths)
  list(LENGTH ARGN n)
  if(n EQUAL 1)
    bms_register_qtest(${name}.${ARGN} ${name} ${timeout} "${labels}" ${ARGN})
    return()
  endif()
  string(JOIN + test ${ARGN})
  set(test ${name}.${test})
  math(EXPR whole "${tenths} / 10")
  math(EXPR part "${tenths} % 10")
  set_property(GLOBAL PROPERTY "BMS_TEST_COST_${test}" "${whole}.${part}")
  bms_register_qtest(${test} ${name} ${timeout} "${labels}" ${ARGN})
endfunction()

function(bms_add_qtest name)
  if(NOT BMS_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;FUNCTIONS;APART" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
  # The test kit: doubles that hold their caller like a real box.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/kit)
  # Each test is built to take well under 30 s alone under the sanitizers
  # (heavy fixtures once per test function, waits on conditions). The time-out
  # only catches a hang: a test that builds whole pages is bound by the CPU,
  # and on a machine running other builds at five times its cores it took
  # over 100 s, so 300 s.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Labels follow what a test meets, so that `ctest -L unit` runs the fast
  # ones: e2e, the main window on an emulator; link, an emulator through the
  # real transport; window, the main window without an emulator; unit, none
  # of these. The libraries tell all but window (bms_app is linked by tests
  # of its parts too): a test that builds the window without an emulator
  # says LABELS window.
  if(NOT T_LABELS)
    set(T_LABELS unit)
    foreach(lib ${T_LIBS})
      if(lib MATCHES "^bms_sim_")
        set(T_LABELS link)
      endif()
    endforeach()
    if(T_LABELS STREQUAL "link" AND "bms_app" IN_LIST T_LIBS)
      set(T_LABELS e2e)
    endif()
  endif()
  # A test whose functions together take too long for one process runs them
  # apart (FUNCTIONS: a function, or a function's row as function:row), each
  # process with a home of its own. Listed neighbours whose times in
  # tests/test-costs.txt add up to BMS_TEST_PROCESS_SECONDS at most share a
  # process, one after the other as the test would run them, in an entry
  # that names each ("name.a+b:row", 120 characters at most); one not timed
  # yet, or listed in APART (it must not meet another's leftovers), has a
  # process of its own.
  if(T_FUNCTIONS)
    math(EXPR budget "${BMS_TEST_PROCESS_SECONDS} * 10")
    set(group "")
    set(group_tenths 0)
    foreach(fn ${T_FUNCTIONS} "")
      set(tenths "")
      if(NOT fn STREQUAL "")
        get_property(cost GLOBAL PROPERTY "BMS_TEST_COST_${name}.${fn}")
        if(cost MATCHES "^([0-9]+)(\\.([0-9]))?")
          set(tenths "${CMAKE_MATCH_1}0")
          if(CMAKE_MATCH_3)
            math(EXPR tenths "${tenths} + ${CMAKE_MATCH_3}")
          endif()
        endif()
        if(fn IN_LIST T_APART)
          set(tenths "")
        endif()
      endif()
      if(group)
        set(after ${budget})
        if(NOT tenths STREQUAL "")
          math(EXPR after "${group_tenths} + ${tenths}")
        endif()
        # Names short enough for ctest's report to stay readable.
        string(JOIN + joined ${name} ${group} ${fn})
        string(LENGTH "${joined}" length)
        if(tenths STREQUAL "" OR after GREATER budget OR length GREATER 120)
          _bms_register_group(${name} ${T_TIMEOUT} "${T_LABELS}" ${group_tenths} ${group})
          set(group "")
          set(group_tenths 0)
        endif()
      endif()
      if(fn STREQUAL "")
        break()
      endif()
      if(tenths STREQUAL "" OR tenths GREATER budget)
        bms_register_qtest(${name}.${fn} ${name} ${T_TIMEOUT} "${T_LABELS}" ${fn})
      else()
        list(APPEND group ${fn})
        math(EXPR group_tenths "${group_tenths} + ${tenths}")
      endif()
    endforeach()
    # A test function missing from the list would never run.
    set(home ${CMAKE_BINARY_DIR}/test-homes/${name}.everyFunctionListed)
    file(MAKE_DIRECTORY ${home}/runtime)
    add_test(NAME ${name}.everyFunctionListed
      COMMAND ${PROJECT_SOURCE_DIR}/tests/hang-stacks.sh 54 ${PROJECT_SOURCE_DIR}/tests/functions-listed.sh
      $<TARGET_FILE:${name}> ${T_FUNCTIONS})
    set_tests_properties(${name}.everyFunctionListed PROPERTIES TIMEOUT 60 LABELS unit
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_RUNTIME_DIR=${home}/runtime;BMS_TEST_HOME=${home};${BMS_SANITIZER_ENV}")
  else()
    bms_register_qtest(${name} ${name} ${T_TIMEOUT} "${T_LABELS}")
  endif()
endfunction()

add_custom_target(bms_fuzzers)
# bms_add_fuzzer(name SOURCES a.cpp ... LIBS lib ...): a libFuzzer target,
# built only with BMS_FUZZ; ./scripts/fuzz runs every one of them.
function(bms_add_fuzzer name)
  if(NOT BMS_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  add_dependencies(bms_fuzzers ${name})
endfunction()

add_custom_target(bms_benchmarks)
# bms_add_benchmark(name SOURCES a.cpp ... LIBS lib ...): a Google Benchmark
# executable, built only with BMS_BENCH; ./scripts/bench runs every one.
function(bms_add_benchmark name)
  if(NOT BMS_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
  add_dependencies(bms_benchmarks ${name})
endfunction()

# Half of a translation unit's time went into parsing Qt's headers, once per
# file: with clang they are compiled once and every target of the program and
# its emulators that uses Qt starts from that (the tests do not, see below). The one header
# carries Qt's widgets and serial port modules; a target that uses fewer only
# sees more declarations. gcc reads its far larger compiled header whole into
# every file and builds the tree faster without it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(BMS_PCH_DEFAULT ON)
else()
  set(BMS_PCH_DEFAULT OFF)
endif()
option(BMS_PCH "Compile Qt's headers once for every target that uses Qt" ${BMS_PCH_DEFAULT})

function(_bms_uses_qt target out)
  _bms_qt_modules(${target} modules)
  if(modules)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(_bms_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _bms_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once, after every folder is added. With BMS_QUICK_MOC (the test
# build) moc runs without Qt's include paths (see moc-without-includes.in),
# which was a quarter of the build. It then does not register Qt's own types
# used in signals by itself: a test that needs one fails rather than passes,
# and the program as shipped keeps the full moc.
function(bms_quick_moc)
  if(NOT BMS_QUICK_MOC)
    return()
  endif()
  get_target_property(BMS_REAL_MOC Qt5::moc IMPORTED_LOCATION)
  set(wrapper ${CMAKE_BINARY_DIR}/moc-without-includes)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/moc-without-includes.in ${wrapper} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  _bms_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    get_target_property(automoc ${t} AUTOMOC)
    if(automoc)
      set_target_properties(${t} PROPERTIES AUTOMOC_EXECUTABLE ${wrapper})
    endif()
  endforeach()
endfunction()

# Called once, after every folder is added.
function(bms_share_qt_headers)
  if(NOT BMS_PCH)
    return()
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/bms_pch.cpp "")
  add_library(bms_pch STATIC ${CMAKE_BINARY_DIR}/bms_pch.cpp)
  set_target_properties(bms_pch PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  # Qt's include folders without its QT_*_LIB macros: the macros' state is
  # part of the compiled header, and Qt Test's headers choose by them (the
  # application QTEST_MAIN makes). Qt Test stays out for that reason; every
  # target defines its own macros.
  foreach(lib Widgets Gui Core SerialPort)
    target_include_directories(bms_pch PRIVATE $<TARGET_PROPERTY:Qt5::${lib},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  # Qt's own switch for its assertions and debug output, as Qt5::Core sets it.
  target_compile_definitions(bms_pch PRIVATE $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
  target_compile_options(bms_pch PRIVATE -fPIC)
  target_precompile_headers(bms_pch PRIVATE <QtWidgets> <QtSerialPort>)
  set(pch_header ${CMAKE_BINARY_DIR}/CMakeFiles/bms_pch.dir/cmake_pch.hxx)
  _bms_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY)$" OR t STREQUAL "bms_pch")
      continue()
    endif()
    # The tests, fuzz targets and test programs read their headers
    # themselves: the users' build (the system's compiler, no shared header)
    # builds the program, the emulators, the benchmarks and the screenshots
    # but not these, so a file among them that does not include what it
    # uses must fail here (the tests start from Qt Test's own compiled
    # header, see bms_share_test_headers).
    get_target_property(dir ${t} SOURCE_DIR)
    string(FIND "${dir}/" "${PROJECT_SOURCE_DIR}/tests/" in_tests)
    string(FIND "${dir}/" "${PROJECT_SOURCE_DIR}/tests/sim/" in_sims)
    if(in_tests EQUAL 0 AND NOT in_sims EQUAL 0)
      continue()
    endif()
    _bms_uses_qt(${t} qt)
    if(qt)
      target_precompile_headers(${t} REUSE_FROM bms_pch)
      # The shared header holds no class of ours: moc would read all of Qt
      # behind it in every target to find nothing.
      set_source_files_properties(${pch_header} TARGET_DIRECTORY ${t}
        PROPERTIES SKIP_AUTOMOC ON SKIP_AUTOUIC ON)
      # Where the compiled header cannot be used, its text is read instead.
      foreach(lib Widgets Gui Core SerialPort)
        target_include_directories(${t} SYSTEM PRIVATE $<TARGET_PROPERTY:Qt5::${lib},INTERFACE_INCLUDE_DIRECTORIES>)
      endforeach()
    endif()
  endforeach()
endfunction()

# The Qt modules a target reaches through its links (Core, Gui, ...).
function(_bms_qt_modules target out)
  set(seen "")
  set(found "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    if(t MATCHES "^Qt5::(.*)$")
      list(APPEND found ${CMAKE_MATCH_1})
    endif()
    get_target_property(type ${t} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(l ${links})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      list(APPEND queue ${l})
    endforeach()
  endwhile()
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The test executables that link Qt Test, the emulators' own left out.
function(_bms_test_executables out)
  _bms_targets_below(${PROJECT_SOURCE_DIR}/tests targets)
  set(found "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    string(FIND "${dir}/" "${PROJECT_SOURCE_DIR}/tests/sim/" in_sims)
    if(NOT type STREQUAL "EXECUTABLE" OR in_sims EQUAL 0)
      continue()
    endif()
    _bms_qt_modules(${t} modules)
    if("Test" IN_LIST modules)
      list(APPEND found ${t})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Called once, after every folder is added. Qt Test's header, with all of
# Qt it brings, was two fifths of a test file's time: with clang it is
# compiled once for each set of Qt modules the tests link (its macros choose
# what the header declares). A test file sees nothing it did not see
# before, as each includes Qt Test itself or through its rig; a test header
# that the compiled header now precedes is still checked, as every one is
# also compiled alone without it (bms_test_headers).
function(bms_share_test_headers)
  if(NOT BMS_PCH OR NOT BMS_BUILD_TESTS)
    return()
  endif()
  _bms_test_executables(targets)
  set(pch_source ${CMAKE_BINARY_DIR}/bms_test_pch.cpp)
  file(WRITE ${pch_source} "")
  set(all_dirs "")
  foreach(t ${targets})
    _bms_qt_modules(${t} modules)
    list(APPEND all_dirs $<TARGET_PROPERTY:${t},INCLUDE_DIRECTORIES>)
    string(JOIN _ key ${modules})
    set(pch bms_test_pch_${key})
    if(NOT TARGET ${pch})
      add_library(${pch} STATIC ${pch_source})
      set_target_properties(${pch} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
      foreach(m ${modules})
        target_link_libraries(${pch} PRIVATE Qt5::${m})
      endforeach()
      target_precompile_headers(${pch} PRIVATE <QTest>)
    endif()
    target_precompile_headers(${t} REUSE_FROM ${pch})
    set_source_files_properties(${CMAKE_BINARY_DIR}/CMakeFiles/${pch}.dir/cmake_pch.hxx TARGET_DIRECTORY ${t}
      PROPERTIES SKIP_AUTOMOC ON SKIP_AUTOUIC ON)
  endforeach()

  # Every header of the tests compiled alone, without any shared header, so
  # that one that does not include what it uses fails here.
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*.h)
  set(checks "")
  foreach(h ${headers})
    string(FIND "${h}" "${PROJECT_SOURCE_DIR}/tests/sim/" in_sims)
    if(in_sims EQUAL 0)
      continue()
    endif()
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${h})
    string(MAKE_C_IDENTIFIER "${rel}" id)
    set(check ${CMAKE_BINARY_DIR}/test-headers/${id}.cpp)
    file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${h}\"\n")
    list(APPEND checks ${check})
  endforeach()
  add_library(bms_test_headers OBJECT ${checks})
  set_target_properties(bms_test_headers PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  list(REMOVE_DUPLICATES all_dirs)
  target_include_directories(bms_test_headers PRIVATE ${all_dirs})
  target_link_libraries(bms_test_headers PRIVATE Qt5::Test Qt5::Widgets Qt5::SerialPort)
endfunction()

# Called once, after every folder is added. Every sanitized test executable
# that uses Qt's GUI module marks the offscreen platform's screen, which Qt
# never frees, as kept (tests/kit/KeptScreens.cpp): the leak check at its
# exit then has nothing to look up and starts no symbolizer.
function(bms_keep_test_screens)
  if(NOT BMS_SANITIZE OR NOT BMS_BUILD_TESTS)
    return()
  endif()
  _bms_test_executables(targets)
  # Compiled once, its object linked into each.
  add_library(bms_kept_screens OBJECT ${PROJECT_SOURCE_DIR}/tests/kit/KeptScreens.cpp)
  set_target_properties(bms_kept_screens PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  target_link_libraries(bms_kept_screens PRIVATE Qt5::Gui)
  foreach(t ${targets})
    _bms_qt_modules(${t} modules)
    if("Gui" IN_LIST modules)
      target_link_libraries(${t} PRIVATE bms_kept_screens)
    endif()
  endforeach()
endfunction()
