# Hardening for every target: the flags Debian's own packages are built with.
# The sanitizer presets turn it off (ASan and _FORTIFY_SOURCE check the same
# calls in ways that clash).
if(NOT QEL_HARDENING)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

add_compile_options(-fstack-protector-strong)
add_link_options(LINKER:-z,relro LINKER:-z,now)

# _FORTIFY_SOURCE needs the optimizer, so Debug builds go without it. Level 3
# (sizes known only at run time) needs GCC 12 or clang; a packager's own
# setting in CPPFLAGS is left alone.
if(NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  set(qel_fortify 2)
  if((CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
     OR CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(qel_fortify 3)
  endif()
  set(qel_fortify_flags -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${qel_fortify})
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${qel_fortify_flags}>")
endif()
