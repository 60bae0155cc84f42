// The tests' shared precompiled headers are built from this target (see CMakeLists.txt).
