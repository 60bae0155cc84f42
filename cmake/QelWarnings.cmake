# Warnings for our own targets only; third-party headers come in as system includes.
add_library(qel_warnings INTERFACE)
target_compile_options(qel_warnings INTERFACE -Wall -Wextra -Wpedantic
                                              $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
                                              -Wnon-virtual-dtor -Wimplicit-fallthrough)
# GCC 12 reports std::string concatenation as overlapping copies when it
# inlines at -O2 and above (GCC bug 105329): a false positive.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(qel_warnings INTERFACE -Wno-restrict)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(qel_warnings INTERFACE -Wno-shadow-field-in-constructor
                                                -Wno-gnu-zero-variadic-macro-arguments)
endif()
if(QEL_WERROR)
  target_compile_options(qel_warnings INTERFACE -Werror)
endif()
