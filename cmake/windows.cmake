# The Windows cross-build (preset "windows"): what of the platform layer builds for Windows
# today, and its tests, run under Wine. The dependencies come from build/windows-deps
# (scripts/setup.sh windows); nothing is taken from the Linux system's include folders.
#
# Built so far: the platform sources that need no Windows half (results, text, JSON, console,
# workers, processor budget, desktop entries). The Windows half of the other interfaces, the
# engines and their tests are still to come.

find_package(re2 CONFIG REQUIRED)
find_package(GTest CONFIG REQUIRED)
find_package(Threads REQUIRED)
add_library(quillo_json_headers INTERFACE)
target_include_directories(quillo_json_headers SYSTEM INTERFACE ${QUILLO_WINDOWS_DEPS}/include)
add_library(nlohmann_json::nlohmann_json ALIAS quillo_json_headers)

set(src ${CMAKE_SOURCE_DIR}/src)
add_library(quillo_platform STATIC
  ${src}/platform/console.cpp
  ${src}/platform/cpu_budget.cpp
  ${src}/platform/desktop_entry.cpp
  ${src}/platform/json_file.cpp
  ${src}/platform/result.cpp
  ${src}/platform/text_case.cpp
  ${src}/platform/worker.cpp
  ${src}/platform/json_lines.cpp
  ${src}/platform/log_tail.cpp
  ${src}/platform/win/autostart_win.cpp
  ${src}/platform/win/file_lock_win.cpp
  ${src}/platform/win/log_append_win.cpp
  ${src}/platform/win/log_reader_win.cpp
  ${src}/platform/win/own_program_win.cpp
  ${src}/platform/win/trash_win.cpp
  ${src}/platform/win/win_files.cpp
)
target_include_directories(quillo_platform PUBLIC ${src})
target_link_libraries(quillo_platform PUBLIC nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE shell32 advapi32)

# The settings engine compiles for Windows; the settings store links once the platform
# halves it uses (atomic files, fs_ops, exclusions, time) are there. The startup manager
# goes into its test directly.
add_library(quillo_settings_objects OBJECT
  ${src}/settings/security_settings.cpp
  ${src}/settings/settings_form.cpp
  ${src}/settings/settings_schema.cpp
)
target_link_libraries(quillo_settings_objects PRIVATE quillo_platform re2::re2)

if(QUILLO_BUILD_TESTS)
  enable_testing()
  set(tests ${CMAKE_SOURCE_DIR}/tests)
  add_executable(windows_platform_test ${tests}/platform/worker_test.cpp)
  target_include_directories(windows_platform_test PRIVATE ${tests})
  target_link_libraries(windows_platform_test PRIVATE quillo_platform GTest::gtest_main)
  add_test(NAME windows_platform_test COMMAND windows_platform_test)
  set_tests_properties(windows_platform_test PROPERTIES LABELS windows TIMEOUT 300)

  add_executable(windows_files_test
    ${tests}/platform/windows/autostart_test.cpp
    ${tests}/platform/windows/file_lock_test.cpp
    ${tests}/platform/windows/logs_test.cpp
    ${tests}/platform/windows/trash_test.cpp
    ${tests}/platform/windows/win_files_test.cpp
  )
  target_include_directories(windows_files_test PRIVATE ${tests} ${src})
  target_link_libraries(windows_files_test PRIVATE quillo_platform advapi32 GTest::gtest_main)
  add_test(NAME windows_files_test COMMAND windows_files_test)
  set_tests_properties(windows_files_test PROPERTIES LABELS windows TIMEOUT 300)

  add_executable(windows_startup_manager_test ${tests}/settings/startup_manager_test.cpp
    ${src}/settings/startup_manager.cpp)
  target_include_directories(windows_startup_manager_test PRIVATE ${tests})
  target_link_libraries(windows_startup_manager_test PRIVATE quillo_platform advapi32
    GTest::gtest_main)
  add_test(NAME windows_startup_manager_test COMMAND windows_startup_manager_test)
  set_tests_properties(windows_startup_manager_test PROPERTIES LABELS windows TIMEOUT 300)
endif()
