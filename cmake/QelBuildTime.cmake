# What a build costs in time: most of it is the compiler's front end on the same headers and
# templates again and again, in the tests above all.

# Each target's sources compiled together in batches: headers are read and templates
# instantiated once a batch instead of once a file. A source that cannot share its unit (one
# whose system headers define macros that clash with our names) opts out with the source
# property SKIP_UNITY_BUILD_INCLUSION.
# The developer presets turn it on; a package build compiles file by file, as packagers expect.
option(QEL_UNITY_BUILD "Compile each target's sources in batches" OFF)
set(CMAKE_UNITY_BUILD ${QEL_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

# GCC collects its garbage from a small heap on: a larger one saves a tenth of each compile for
# a few hundred MiB more at its peak.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:--param=ggc-min-expand=400;--param=ggc-min-heapsize=1048576>")
endif()

# The debug build links with lld where it is installed: faster than the default linker on
# executables full of debug information. Optimized builds keep the default linker, which runs
# GCC's link-time optimizer.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" qel_has_lld)
if(qel_has_lld)
  add_link_options("$<$<CONFIG:Debug>:-fuse-ld=lld>")
endif()
