# What the program costs in memory once it runs. Its code is mapped from the
# file; the kernel maps the file's pages around each one touched, so in practice
# the whole program file counts, and a smaller file is less memory.

# pkg-config's GLib module flags export every symbol of the program (for
# GtkBuilder's signal lookup by name, which nothing here uses): a larger
# dynamic symbol table for the loader to map, and nothing gained.
function(qel_drop_export_dynamic target)
  get_target_property(options ${target} INTERFACE_LINK_OPTIONS)
  if(options)
    list(REMOVE_ITEM options "-Wl,--export-dynamic" "-rdynamic")
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_OPTIONS "${options}")
  endif()
endfunction()

# Optimized builds: link-time optimization, unused functions and data left out,
# relative relocations packed (glibc 2.36 and binutils 2.38 know them).
option(QEL_LTO "Link-time optimization in optimized builds" ON)
set(qel_optimized "$<NOT:$<CONFIG:Debug>>")
if(QEL_LTO)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT qel_ipo OUTPUT qel_ipo_output LANGUAGES C CXX)
  if(qel_ipo)
    foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
      set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_${config} ON)
    endforeach()
    # Objects keep their machine code too, so that tools that read one object
    # (symbol checks, a single compile) see what it calls.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      add_compile_options("$<${qel_optimized}:-ffat-lto-objects>")
    endif()
  else()
    message(STATUS "No link-time optimization: ${qel_ipo_output}")
  endif()
endif()
add_compile_options("$<${qel_optimized}:-ffunction-sections;-fdata-sections>")
add_link_options("$<${qel_optimized}:LINKER:--gc-sections>")
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" qel_pack_relative_relocs)
if(qel_pack_relative_relocs)
  add_link_options("$<${qel_optimized}:LINKER:-z,pack-relative-relocs>")
endif()
