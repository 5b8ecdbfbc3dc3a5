# The Windows cross-build (preset "windows"): what of the platform layer builds for Windows
# today, and its tests, run under Wine. The dependencies come from build/windows-deps
# (scripts/setup.sh windows); nothing is taken from the Linux system's include folders.
#
# The platform layer is built from its shared sources and the Windows halves in
# src/platform/win; the tests run under Wine through scripts/wine_run.sh.

find_package(re2 CONFIG REQUIRED)
find_package(GTest CONFIG REQUIRED)
find_package(Threads REQUIRED)
add_library(quillo_json_headers INTERFACE)
target_include_directories(quillo_json_headers SYSTEM INTERFACE ${QUILLO_WINDOWS_DEPS}/include)
add_library(nlohmann_json::nlohmann_json ALIAS quillo_json_headers)

# Archive reading: libarchive and the libraries it calls, static (scripts/windows_deps.sh).
# Their headers declare DLL imports unless told the library is static.
foreach(name IN ITEMS z bz2 lzma zstd expat archive yara)
  add_library(quillo::${name} STATIC IMPORTED)
  set_target_properties(quillo::${name} PROPERTIES
    IMPORTED_LOCATION ${QUILLO_WINDOWS_DEPS}/lib/lib${name}.a
    INTERFACE_INCLUDE_DIRECTORIES ${QUILLO_WINDOWS_DEPS}/include)
endforeach()
target_compile_definitions(quillo::lzma INTERFACE LZMA_API_STATIC)
target_compile_definitions(quillo::expat INTERFACE XML_STATIC)
target_compile_definitions(quillo::archive INTERFACE LIBARCHIVE_STATIC)
# After libarchive on the link line: what it calls, then Windows' CNG (bcrypt, encrypted zip
# entries) and CryptoAPI (advapi32, the digests its readers check).
target_link_libraries(quillo::archive INTERFACE quillo::z quillo::bz2 quillo::lzma quillo::zstd
  quillo::expat bcrypt advapi32)

set(src ${CMAKE_SOURCE_DIR}/src)
add_library(quillo_platform STATIC
  ${src}/platform/atomic_file_common.cpp
  ${src}/platform/console.cpp
  ${src}/platform/cpu_budget.cpp
  ${src}/platform/desktop_entry.cpp
  ${src}/platform/digest_common.cpp
  ${src}/platform/failure_trace_common.cpp
  ${src}/platform/file_move_common.cpp
  ${src}/platform/file_walker_common.cpp
  ${src}/platform/file_use_common.cpp
  ${src}/platform/fs_common.cpp
  ${src}/platform/json_file.cpp
  ${src}/platform/key_derivation_common.cpp
  ${src}/platform/metrics.cpp
  ${src}/platform/path_names.cpp
  ${src}/platform/result.cpp
  ${src}/platform/text_case.cpp
  ${src}/platform/thread_locale.cpp
  ${src}/platform/time_format_common.cpp
  ${src}/platform/worker.cpp
  ${src}/platform/exit_watchdog.cpp
  ${src}/platform/write_failure_notice.cpp
  ${src}/platform/json_lines.cpp
  ${src}/platform/log_file.cpp
  ${src}/platform/log_tail.cpp
  ${src}/platform/win/atomic_file_win.cpp
  ${src}/platform/win/autostart_win.cpp
  ${src}/platform/win/session_programs_win.cpp
  ${src}/platform/win/removable_volumes_win.cpp
  ${src}/platform/win/key_derivation_win.cpp
  ${src}/platform/session_programs_common.cpp
  ${src}/platform/win/change_watcher_win.cpp
  ${src}/platform/win/console_win.cpp
  ${src}/platform/win/content_file_win.cpp
  ${src}/platform/win/digest_win.cpp
  ${src}/platform/win/failure_trace_win.cpp
  ${src}/platform/win/file_lock_win.cpp
  ${src}/platform/win/file_move_win.cpp
  ${src}/platform/win/file_walker_win.cpp
  ${src}/platform/win/file_use_win.cpp
  ${src}/platform/win/system_files_win.cpp
  ${src}/platform/win/fs_ops_win.cpp
  ${src}/platform/win/known_folders_win.cpp
  ${src}/platform/win/log_append_win.cpp
  ${src}/platform/win/log_reader_win.cpp
  ${src}/platform/win/open_files_win.cpp
  ${src}/platform/win/own_program_win.cpp
  ${src}/platform/win/time_format_win.cpp
  ${src}/platform/win/tree_removal_win.cpp
  ${src}/platform/win/trash_win.cpp
  ${src}/platform/win/win_files.cpp
  ${src}/platform/win/win_util.cpp
  ${src}/platform/win/windows_metrics.cpp
)
target_include_directories(quillo_platform PUBLIC ${src})
# Wide Win32 calls throughout; no min/max macros.
target_compile_definitions(quillo_platform PUBLIC UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
  _WIN32_WINNT=0x0A00)
target_link_libraries(quillo_platform PUBLIC nlohmann_json::nlohmann_json Threads::Threads
  bcrypt shell32 ole32 uuid advapi32 iphlpapi ntdll)

# The engines, as on Linux: plain C++ on the platform layer.
add_library(quillo_engines STATIC
  ${src}/scan/virus_database.cpp
  ${src}/scan/digest_table.cpp
  ${src}/scan/hash_feed.cpp
  ${src}/scan/yara_rules.cpp
  ${src}/scan/archive_scan.cpp
  ${src}/scan/archive_names.cpp
  ${src}/scan/signature_set.cpp
  ${src}/scan/signature_folder.cpp
  ${src}/scan/file_checker.cpp
  ${src}/scan/scan_engine.cpp
  ${src}/scan/scan_schedule.cpp
  ${src}/protection/threat_notifier.cpp
  ${src}/protection/last_check_table.cpp
  ${src}/protection/alert_log.cpp
  ${src}/protection/realtime_protection.cpp
  ${src}/protection/background_walks.cpp
  ${src}/protection/protection_round.cpp
  ${src}/protection/verdict_cache.cpp
  ${src}/protection/verdict_cache_file.cpp
  ${src}/quarantine/quarantine_system.cpp
  ${src}/quarantine/auto_quarantine.cpp
  ${src}/quarantine/quarantine_journal.cpp
  ${src}/quarantine/journal_check.cpp
  ${src}/quarantine/quarantine_origins.cpp
  ${src}/cleanup/cleanup_system.cpp
  ${src}/monitor/system_monitor.cpp
  ${src}/monitor/monitor_texts.cpp
  ${src}/monitor/system_diagnosis.cpp
  ${src}/settings/security_settings.cpp
  ${src}/settings/password_lock.cpp
  ${src}/settings/startup_manager.cpp
  ${src}/settings/settings_form.cpp
  ${src}/settings/settings_schema.cpp
  ${src}/logs_help/program_logs.cpp
  ${src}/logs_help/log_reading.cpp
)
target_include_directories(quillo_engines PUBLIC ${src})
# libyara 4.2.3, static (scripts/windows_deps.sh); its hash module on the CryptoAPI.
target_link_libraries(quillo_engines PUBLIC quillo_platform PRIVATE re2::re2 quillo::archive
  quillo::yara advapi32 crypt32)
target_compile_definitions(quillo_engines PRIVATE QUILLO_PROGRAM_VERSION="${PROJECT_VERSION}")

# The program's application manifest (UTF-8 code page, long paths). Every Windows test
# executable carries it, so the tests run with the settings the program will have.
enable_language(RC)
add_library(quillo_manifest OBJECT ${src}/app/windows/quillo.rc)

# The command-line scanner, a console program with the same manifest.
add_executable(quillo-scan ${src}/cli/quillo_scan_main.cpp ${src}/cli/scan_command.cpp
  $<TARGET_OBJECTS:quillo_manifest>)
target_link_libraries(quillo-scan PRIVATE quillo_engines)

# The runtime every executable of the build needs beside it: the compiler's DLLs (one C++
# runtime in the process, shared with Qt's DLLs) and, with the program, Qt's DLLs and plugins,
# laid out as Windows programs ship (platforms/, styles/, imageformats/ beside the .exe).
set(QUILLO_QT_DIR ${QUILLO_WINDOWS_DEPS}/qt6-mingw64)
set(QUILLO_RUNTIME_DLLS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
set(QUILLO_QT_DLLS Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll)
set(QUILLO_QT_PLUGINS platforms/qwindows.dll platforms/qoffscreen.dll
  styles/qwindowsvistastyle.dll imageformats/qgif.dll imageformats/qico.dll
  imageformats/qjpeg.dll tls/qschannelbackend.dll tls/qcertonlybackend.dll)
foreach(dll IN LISTS QUILLO_RUNTIME_DLLS)
  file(COPY ${QUILLO_QT_DIR}/bin/${dll} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()

if(QUILLO_BUILD_UI)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Network Test)
  foreach(dll IN LISTS QUILLO_QT_DLLS ITEMS Qt6Test.dll)
    file(COPY ${QUILLO_QT_DIR}/bin/${dll} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endforeach()
  foreach(plugin IN LISTS QUILLO_QT_PLUGINS)
    get_filename_component(kind ${plugin} DIRECTORY)
    file(COPY ${QUILLO_QT_DIR}/plugins/${plugin}
      DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${kind})
  endforeach()

  # Qt's own Chinese texts (standard buttons, file dialogs) beside the program, from
  # Debian's qt6-translations-l10n of the same Qt version.
  set(QUILLO_QT_TRANSLATIONS /usr/share/qt6/translations/qtbase_zh_CN.qm)
  file(COPY ${QUILLO_QT_TRANSLATIONS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/translations)

  set(CMAKE_AUTOMOC ON)
  include(${src}/ui_sources.cmake)
  list(TRANSFORM QUILLO_UI_SOURCES PREPEND ${src}/)
  add_library(quillo_ui STATIC ${QUILLO_UI_SOURCES}
    ${src}/platform/qt/display_check_win.cpp
    ${src}/platform/qt/full_screen_win.cpp
    ${src}/platform/qt/tray_notifications_win.cpp
    ${src}/platform/qt/single_instance_win.cpp
    ${src}/app/signal_bridge_win.cpp
  )
  target_include_directories(quillo_ui PUBLIC ${src})
  target_link_libraries(quillo_ui PUBLIC quillo_engines Qt6::Widgets Qt6::Network)
  target_compile_definitions(quillo_ui PRIVATE ${QUILLO_UI_DEFINITIONS})
  include(${CMAKE_SOURCE_DIR}/cmake/translations.cmake)
  quillo_add_translations(quillo_ui)

  # A GUI program: no console window of its own; its lines reach a console or file it is
  # started with.
  add_executable(quillo WIN32 ${src}/app/main.cpp ${src}/app/windows/quillo_program.rc
    $<TARGET_OBJECTS:quillo_manifest>)
  target_link_libraries(quillo PRIVATE quillo_ui)
  # windres loses the quotes of a string given on its command line: the version goes in a
  # header.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/quillo_version.h CONTENT
"#define QUILLO_VERSION_MAJOR ${PROJECT_VERSION_MAJOR}
#define QUILLO_VERSION_MINOR ${PROJECT_VERSION_MINOR}
#define QUILLO_VERSION_TEXT \"${PROJECT_VERSION}\"
")
  target_include_directories(quillo PRIVATE ${CMAKE_BINARY_DIR}/generated)
  include(${CMAKE_SOURCE_DIR}/cmake/packaging_windows.cmake)
endif()

if(QUILLO_BUILD_TESTS)
  enable_testing()
  set(tests ${CMAKE_SOURCE_DIR}/tests)
  # Each test's sandboxes lie in a folder of the Wine prefix's drive C: whose path holds
  # none of the words the signature database flags (Wine's %TEMP% holds "temp").
  set(QUILLO_WINDOWS_TEST_ENV "QUILLO_TEST_SANDBOX=C:\\quillo-sandbox" "TZ=CST-8"
    "QUILLO_TEST_OTHER_DRIVE=D:\\")
  add_library(quillo_test_support STATIC ${tests}/support/sandbox.cpp
    ${tests}/support/sandbox_folders.cpp ${tests}/support/portable.cpp
    ${tests}/support/tree_snapshot.cpp ${tests}/support/archive_maker.cpp)
  target_include_directories(quillo_test_support PUBLIC ${tests})
  target_link_libraries(quillo_test_support PUBLIC quillo_platform PRIVATE quillo::archive)

  # quillo_windows_test(name SOURCES ... LIBS ...)
  function(quillo_windows_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES} $<TARGET_OBJECTS:quillo_manifest>)
    target_link_libraries(${name} PRIVATE ${T_LIBS} quillo_test_support GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS windows TIMEOUT 300
      ENVIRONMENT "${QUILLO_WINDOWS_TEST_ENV}")
  endfunction()

  quillo_windows_test(windows_platform_test
    SOURCES ${tests}/platform/worker_test.cpp ${tests}/platform/windows_files_test.cpp
            ${tests}/platform/file_use_test.cpp
            ${tests}/platform/exit_watchdog_test.cpp
    LIBS quillo_platform)

  quillo_windows_test(windows_system_test
    SOURCES ${tests}/platform/windows/system_win_test.cpp LIBS quillo_platform)
  quillo_windows_test(windows_win32_test
    SOURCES ${tests}/platform/windows/autostart_test.cpp ${tests}/platform/windows/file_lock_test.cpp
            ${tests}/platform/windows/logs_test.cpp ${tests}/platform/windows/trash_test.cpp
            ${tests}/platform/windows/win_files_test.cpp
    LIBS quillo_platform)
  quillo_windows_test(windows_engines_test
    SOURCES ${tests}/windows/windows_paths_test.cpp LIBS quillo_engines)
  # The engine tests shared with Linux; what only Linux can do is marked in the test itself
  # ("needs Linux: ..."). Left out whole, as Linux-only by nature: the walker's and the
  # sampler's own tests (mounts, fork, /proc; their Windows halves are tested above), the
  # fault tests (mount namespaces, tiny tmpfs volumes, the user nobody, killed children) and
  # the cases of the protection tests that need fanotify or inotify.
  quillo_windows_test(windows_shared_platform_test
    SOURCES ${tests}/platform/atomic_file_test.cpp ${tests}/platform/json_file_test.cpp
            ${tests}/platform/log_tail_test.cpp
    LIBS quillo_platform)
  quillo_windows_test(windows_scan_test
    SOURCES ${tests}/scan/virus_database_test.cpp ${tests}/scan/scan_engine_test.cpp
    LIBS quillo_engines)
  # Hash lists, YARA rules, archives and the command-line scanner.
  quillo_windows_test(windows_signatures_test
    SOURCES ${tests}/scan/signature_feeds_test.cpp ${tests}/scan/yara_rules_test.cpp
            ${tests}/scan/archive_scan_test.cpp ${tests}/scan/signature_folder_look_test.cpp
            ${tests}/scan/content_facts_test.cpp
            ${tests}/scan/signature_generation_test.cpp
    LIBS quillo_engines)
  # A program of its own: the scanner sends every console line to standard error for good.
  quillo_windows_test(windows_scan_command_test
    SOURCES ${tests}/cli/scan_command_test.cpp ${src}/cli/scan_command.cpp LIBS quillo_engines)
  quillo_windows_test(windows_quarantine_test
    SOURCES ${tests}/quarantine/quarantine_system_test.cpp LIBS quillo_engines)
  quillo_windows_test(windows_settings_test
    SOURCES ${tests}/settings/security_settings_test.cpp ${tests}/settings/scan_rules_test.cpp
            ${tests}/settings/password_lock_test.cpp
    LIBS quillo_engines)
  quillo_windows_test(windows_cleanup_test
    SOURCES ${tests}/cleanup/cleanup_system_test.cpp ${tests}/cleanup/cleanup_safety_test.cpp
            ${tests}/cleanup/cleanup_age_test.cpp
    LIBS quillo_engines)
  quillo_windows_test(windows_duties_test
    SOURCES ${tests}/scan/scan_schedule_test.cpp ${tests}/protection/threat_notifier_test.cpp
            ${tests}/logs_help/program_logs_test.cpp
    LIBS quillo_engines)
  quillo_windows_test(windows_monitor_test
    SOURCES ${tests}/monitor/monitor_texts_test.cpp ${tests}/monitor/system_diagnosis_test.cpp
    LIBS quillo_engines)
  quillo_windows_test(windows_protection_test
    SOURCES ${tests}/protection/change_driven_test.cpp
            ${tests}/protection/realtime_protection_test.cpp
            ${tests}/protection/events_first_test.cpp
            ${tests}/protection/cached_verdicts_test.cpp
            ${tests}/platform/windows/change_watcher_win_test.cpp
    LIBS quillo_engines)
  quillo_windows_test(windows_startup_manager_test
    SOURCES ${tests}/settings/startup_manager_test.cpp LIBS quillo_engines)
  quillo_windows_test(windows_verdict_cache_test
    SOURCES ${tests}/protection/verdict_cache_test.cpp LIBS quillo_engines)

  if(QUILLO_BUILD_UI)
    # The GUI tests shared with Linux, on the offscreen platform (scripts/wine_qtest.sh).
    # quillo_windows_qtest(name source)
    function(quillo_windows_qtest name source)
      add_executable(${name} ${tests}/${source} $<TARGET_OBJECTS:quillo_manifest>)
      target_link_libraries(${name} PRIVATE quillo_ui quillo_test_support Qt6::Test)
      add_test(NAME ${name}
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine_qtest.sh $<TARGET_FILE:${name}>)
      set_tests_properties(${name} PROPERTIES LABELS "windows;gui" TIMEOUT 300
        ENVIRONMENT "${QUILLO_WINDOWS_TEST_ENV}")
    endfunction()
    quillo_windows_qtest(windows_console_gui_test app/console_gui_test.cpp)
    quillo_windows_qtest(windows_home_floating_gui_test app/home_floating_gui_test.cpp)
    quillo_windows_qtest(windows_single_instance_gui_test platform/single_instance_gui_test.cpp)
    quillo_windows_qtest(windows_translation_gui_test app/translation_gui_test.cpp)
    qt_add_resources(windows_translation_gui_test catalogue PREFIX /catalogue
      BASE ${CMAKE_SOURCE_DIR}/translations FILES ${CMAKE_SOURCE_DIR}/translations/quillo_en_US.ts)
    quillo_windows_qtest(windows_background_duties_gui_test app/background_duties_gui_test.cpp)
    quillo_windows_qtest(windows_program_end_gui_test app/program_end_gui_test.cpp)
    # mingw's GCC 12 at -O1 takes the QString moved out of the scripted password answer
    # (std::optional) for uninitialised in this unit: a false warning.
    target_compile_options(windows_program_end_gui_test PRIVATE -Wno-maybe-uninitialized)
    quillo_windows_qtest(windows_scan_page_gui_test scan/scan_page_gui_test.cpp)
    quillo_windows_qtest(windows_quarantine_page_gui_test quarantine/quarantine_page_gui_test.cpp)
    quillo_windows_qtest(windows_protection_page_gui_test protection/protection_page_gui_test.cpp)
    quillo_windows_qtest(windows_cleanup_page_gui_test cleanup/cleanup_page_gui_test.cpp)
    quillo_windows_qtest(windows_monitor_page_gui_test monitor/monitor_page_gui_test.cpp)
    quillo_windows_qtest(windows_logs_help_gui_test logs_help/logs_help_gui_test.cpp)
    quillo_windows_qtest(windows_program_logs_gui_test logs_help/program_logs_gui_test.cpp)
    quillo_windows_qtest(windows_settings_page_gui_test settings/settings_page_gui_test.cpp)
    # These fill and empty the test prefix's one recycle bin (tests/support/portable.h).
    set_tests_properties(windows_win32_test windows_cleanup_page_gui_test
      windows_program_logs_gui_test PROPERTIES RESOURCE_LOCK recycle_bin)

    # quillo.exe end to end on the windows platform with a display of its own.
    add_test(NAME windows_program_e2e COMMAND ${CMAKE_SOURCE_DIR}/scripts/windows_e2e.sh
      $<TARGET_FILE:quillo> ${CMAKE_BINARY_DIR}/e2e)
    set_tests_properties(windows_program_e2e PROPERTIES LABELS "windows;e2e" TIMEOUT 600
      RESOURCE_LOCK wine_display)
  endif()
endif()
