# The program's own translations: each translations/quillo_<language>.ts is compiled to a .qm
# with the host's lrelease (the same tool for the Windows cross-build) and embedded in
# `target` as the resource :/i18n/quillo_<language>.qm.
function(quillo_add_translations target)
  find_program(QUILLO_LRELEASE NAMES lrelease lrelease-qt6
    HINTS /usr/lib/qt6/bin "${QT_HOST_PATH}/lib/qt6/bin" NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(GLOB ts_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/translations/quillo_*.ts")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/i18n")
  set(qm_files "")
  foreach(ts IN LISTS ts_files)
    get_filename_component(name "${ts}" NAME_WE)
    set(qm "${out}/${name}.qm")
    add_custom_command(OUTPUT "${qm}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out}"
      COMMAND "${QUILLO_LRELEASE}" -silent "${ts}" -qm "${qm}"
      DEPENDS "${ts}" VERBATIM)
    list(APPEND qm_files "${qm}")
  endforeach()
  set_source_files_properties(${qm_files} PROPERTIES GENERATED TRUE)
  qt_add_resources(${target} quillo_translations PREFIX /i18n BASE "${out}" FILES ${qm_files})
endfunction()
