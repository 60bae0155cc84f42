# nlohmann/json reaches most of the tree's sources; the libraries that use it
# reuse one precompiled copy. -pthread for all, as pkg-config gives it to the
# GTK ones, so that one precompiled header fits every library.
add_library(qel_json_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/json_pch.cpp)
target_link_libraries(qel_json_pch PRIVATE nlohmann_json::nlohmann_json qel_warnings)
target_compile_options(qel_json_pch PRIVATE -pthread)
target_precompile_headers(qel_json_pch PRIVATE <nlohmann/json.hpp>)

function(qel_precompile_json target)
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM qel_json_pch)
endfunction()
