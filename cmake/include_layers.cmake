# The direction of the includes below src/: a folder includes only its own layer and the ones
# beneath it, so nothing below the composition root (app/) reaches up into it.
#   platform/            the system facilities
#   ui/                  the page kit every page uses
#   scan/ quarantine/ protection/ cleanup/ settings/ monitor/ logs_help/   engines and pages
#   cli/                 the command-line scanner
#   app/                 the composition root, which nothing includes
# Checked at every configure; an include against it stops the configure, naming it.
set(quillo_layer_platform platform)
set(quillo_layer_ui platform ui)
set(quillo_layer_modules platform ui scan quarantine protection cleanup settings monitor
  logs_help)
set(quillo_layer_cli ${quillo_layer_modules} cli)
set(quillo_layer_app ${quillo_layer_cli} app)

function(quillo_check_include_layers src)
  set(layers platform ui scan quarantine protection cleanup settings monitor logs_help cli app)
  set(wrong "")
  foreach(folder IN LISTS layers)
    if(folder STREQUAL "platform" OR folder STREQUAL "ui" OR folder STREQUAL "cli"
       OR folder STREQUAL "app")
      set(allowed ${quillo_layer_${folder}})
    else()
      set(allowed ${quillo_layer_modules})
    endif()
    file(GLOB_RECURSE files "${src}/${folder}/*.h" "${src}/${folder}/*.cpp")
    foreach(file IN LISTS files)
      file(STRINGS "${file}" includes REGEX "^#include \"[a-z_]+/")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" target "${line}")
        if(NOT target IN_LIST allowed)
          file(RELATIVE_PATH shown "${src}" "${file}")
          list(APPEND wrong "  src/${shown}: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(wrong)
    list(JOIN wrong "\n" text)
    message(FATAL_ERROR "Includes against the layers of src/ (cmake/include_layers.cmake):\n${text}")
  endif()
endfunction()
